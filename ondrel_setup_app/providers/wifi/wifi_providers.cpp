/*
 * Defines two keep-alive providers, each with a factory that makes its shared object.
 */
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"

namespace ondrel {

// The joiner runs on the container's timers, so a container with fake timers controls it.
const Provider<std::shared_ptr<WifiJoiner>> wifiJoinerProvider{
    QStringLiteral("wifiJoinerProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return createSystemWifiJoiner(ref.container().timers()); }};

const Provider<std::shared_ptr<Haptics>> hapticsProvider{QStringLiteral("hapticsProvider"), Lifetime::KeepAlive,
                                                         [](Ref &) { return std::make_shared<Haptics>(); }};

} // namespace ondrel
