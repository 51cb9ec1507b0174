#pragma once
// The device services of the run, held by the state container (keep-alive, built on
// first read):
//
//   credentialStoreProvider            the computer's credential store, kept in memory
//                                      when it is missing (FallbackCredentialStore)
//   devicePasswordCacheProvider        the device keys and trusted certificates over it
//   deviceAccessProvider               each device's access: certificate in question,
//                                      key standing (the key cache's book, device_access.h)
//   deviceHttpClientProvider           the device HTTP client (connect 5 s, receive 10 s)
//
// deviceRepositoryProvider (device_repository_provider.h) is built over the client and
// the key cache. Tests override what they need:
//
//   ProviderContainer c({credentialStoreProvider.overrideWithValue(std::make_shared<MemoryCredentialStore>())});
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/device_access.h"

#include <memory>

namespace ondrel {

extern const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider;
extern const Provider<std::shared_ptr<DevicePasswordCache>> devicePasswordCacheProvider;
extern const Provider<std::shared_ptr<DeviceAccessBook>> deviceAccessProvider;
extern const Provider<std::shared_ptr<HttpClient>> deviceHttpClientProvider;

} // namespace ondrel
