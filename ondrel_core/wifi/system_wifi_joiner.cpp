/*
 * Picks the Wi-Fi joiner for the platform at compile time, with a fallback that refuses each join.
 */
#include "ondrel_core/wifi/networkmanager_wifi_joiner.h"
#include "ondrel_core/wifi/windows_wifi_joiner.h"
#include "ondrel_core/wifi/wifi_joiner.h"

namespace ondrel {

namespace {

class UnsupportedWifiJoiner final : public WifiJoiner {
public:
    QCoro::Task<std::optional<bool>> join(WifiJoinRequest) override
    {
        throw WifiJoinError(QStringLiteral("unsupported"), QStringLiteral("Joining Wi-Fi networks is not supported here"));
        // Never reached, but it makes this function a coroutine, so the error is raised when the
        // task is awaited, not by the call.
        co_return std::nullopt;
    }
};

} // namespace

std::shared_ptr<WifiJoiner> createSystemWifiJoiner(TimerSource &timers)
{
#if defined(_WIN32)
    return createWindowsWifiJoiner(timers);
#elif defined(Q_OS_LINUX)
    return std::make_shared<NetworkManagerWifiJoiner>(timers);
#else
    (void)timers;
    return std::make_shared<UnsupportedWifiJoiner>();
#endif
}

} // namespace ondrel
