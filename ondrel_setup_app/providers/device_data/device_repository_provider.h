#pragma once
// The one DeviceRepository of the application, held for the whole run.
//
//   std::shared_ptr<DeviceRepository> repo = container.read(deviceRepositoryProvider);
//   HttpResponse r = co_await repo->readData(device);
//
// Tests override it with a scripted repository:
//   ProviderContainer c({deviceRepositoryProvider.overrideWithValue(fake)});
#include "ondrel_core/state/provider.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <memory>

namespace ondrel {

/// Keep-alive, named "deviceRepositoryProvider": an HttpDeviceRepository over
/// deviceHttpClientProvider and devicePasswordCacheProvider, built at its first read. A
/// changed device certificate that any of its calls meets is reported to
/// deviceAccessProvider.
extern const Provider<std::shared_ptr<DeviceRepository>> deviceRepositoryProvider;

} // namespace ondrel
