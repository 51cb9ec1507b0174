#pragma once
// The back-end clients of the run, held in the state container.
//
//   std::shared_ptr<OndrelCloudClient> c = container.read(ondrelCloudClientProvider);
//   co_await container.read(telemetryApiProvider)->submitFeedback(body);
//   DitaMapLoader loader([api = container.read(documentationApiProvider)](QString u) {
//       return api->fetchManual(u); });
//
// Tests point them at a simulated back-end:
//   ProviderContainer c({ondrelCloudClientProvider.overrideWithValue(
//                            std::make_shared<OndrelCloudClient>(options))});
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/state/provider.h"

#include <memory>

namespace ondrel {

/// Keep-alive: the one signed back-end client (address and key from the build
/// settings); closed when the provider is disposed.
extern const Provider<std::shared_ptr<OndrelCloudClient>> ondrelCloudClientProvider;

/// Keep-alive: feedback and telemetry over the client of ondrelCloudClientProvider.
extern const Provider<std::shared_ptr<TelemetryApi>> telemetryApiProvider;

/// Keep-alive: the documentation client (unsigned, base from the build settings);
/// closed when the provider is disposed.
extern const Provider<std::shared_ptr<DocumentationApi>> documentationApiProvider;

} // namespace ondrel
