#include "ondrel_setup_app/providers/device_data/device_services_providers.h"

#include "ondrel_device_api/keys/fallback_credential_store.h"
#include "ondrel_device_api/keys/keychain_credential_store.h"
#include "ondrel_device_api/repository/device_http_client.h"

namespace ondrel {

const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider{
    QStringLiteral("credentialStoreProvider"), Lifetime::KeepAlive, [](Ref &ref) -> std::shared_ptr<CredentialStore> {
        // Its waits are the container's, so that the app's end ends them.
        return std::make_shared<FallbackCredentialStore>(
            std::make_shared<KeychainCredentialStore>(ref.container().timers()));
    }};

const Provider<std::shared_ptr<DevicePasswordCache>> devicePasswordCacheProvider{
    QStringLiteral("devicePasswordCacheProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return std::make_shared<DevicePasswordCache>(ref.watch(credentialStoreProvider)); }};

const Provider<std::shared_ptr<DeviceAccessBook>> deviceAccessProvider{
    QStringLiteral("deviceAccessProvider"), Lifetime::KeepAlive,
    [](Ref &ref) {
        // The key cache's own book: whatever holds the cache (the repository, the flows)
        // reads the same objects.
        const std::shared_ptr<DevicePasswordCache> cache = ref.watch(devicePasswordCacheProvider);
        return std::shared_ptr<DeviceAccessBook>(cache, &cache->access());
    }};

const Provider<std::shared_ptr<HttpClient>> deviceHttpClientProvider{
    QStringLiteral("deviceHttpClientProvider"), Lifetime::KeepAlive,
    [](Ref &) -> std::shared_ptr<HttpClient> { return DeviceHttpClient::createClient(); }};

} // namespace ondrel
