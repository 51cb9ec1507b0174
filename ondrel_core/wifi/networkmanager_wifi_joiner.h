#pragma once
// Linux: joins through NetworkManager on the system bus (D-Bus calls only, no command
// line). The first Wi-Fi device is used; for a prefix (or a visible network) it asks for
// a fresh scan and looks through the access points for the first matching name (for the
// user's own network, WifiJoinRequest::keepSavedNetwork, the first that is saved, if one
// is). A network NetworkManager has saved a connection for is joined with that connection
// (of several, the one used last), never with a second one: the user's own network with
// its settings as they stand, a device's hotspot after its connection was given the
// request's security and key where they differ. Only a network without one gets a new
// saved connection. The join follows the active connection's state until it is activated
// (true) or gone (false); after `activationLimit` it answers nothing.
//
//   auto joiner = std::make_shared<NetworkManagerWifiJoiner>(timers);
#include "ondrel_core/wifi/wifi_joiner.h"

#include <QDBusConnection>
#include <QString>
#include <chrono>

namespace ondrel {

struct NetworkManagerJoinerOptions {
    QString service = QStringLiteral("org.freedesktop.NetworkManager");
    /// Looks through the scan results this often, `scanPause` apart.
    int scanLooks = 5;
    std::chrono::milliseconds scanPause{2000};
    std::chrono::milliseconds statePause{500};
    std::chrono::milliseconds activationLimit{60000};
};

class NetworkManagerWifiJoiner final : public WifiJoiner {
public:
    using Options = NetworkManagerJoinerOptions;

    /// `timers` must outlive the joiner's joins.
    explicit NetworkManagerWifiJoiner(TimerSource &timers, QDBusConnection bus = QDBusConnection::systemBus(),
                                      Options options = {});

    QCoro::Task<std::optional<bool>> join(WifiJoinRequest request) override;

private:
    TimerSource &m_timers;
    QDBusConnection m_bus;
    Options m_options;
};

} // namespace ondrel
