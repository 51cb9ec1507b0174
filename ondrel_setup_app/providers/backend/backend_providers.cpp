/*
 * Builds the app's long-lived service clients: telemetry runs over the shared cloud client, while
 * documentation has a client of its own.
 */
#include "ondrel_setup_app/providers/backend/backend_providers.h"

namespace ondrel {

const Provider<std::shared_ptr<OndrelCloudClient>> ondrelCloudClientProvider{
    QStringLiteral("ondrelCloudClientProvider"), Lifetime::KeepAlive, [](Ref &ref) {
        // Its waits before signing again are the container's timers, which the app's end ends.
        OndrelCloudClientOptions options = OndrelCloudClientOptions::fromSettings();
        // A pointer to the container's own sleeper, set before the options are moved into the
        // client.
        options.sleeper = &ref.container().timers().sleeper();
        auto client = std::make_shared<OndrelCloudClient>(std::move(options));
        // The callback's copy of the shared pointer keeps the client alive until it has been
        // disposed, even if nobody else holds it.
        ref.onDispose([client] { client->dispose(); });
        return client;
    }};

const Provider<std::shared_ptr<TelemetryApi>> telemetryApiProvider{
    QStringLiteral("telemetryApiProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return std::make_shared<TelemetryApi>(ref.watch(ondrelCloudClientProvider)); }};

const Provider<std::shared_ptr<DocumentationApi>> documentationApiProvider{
    QStringLiteral("documentationApiProvider"), Lifetime::KeepAlive, [](Ref &ref) {
        auto api = std::make_shared<DocumentationApi>();
        ref.onDispose([api] { api->dispose(); });
        return api;
    }};

} // namespace ondrel
