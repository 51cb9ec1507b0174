#pragma once
// How the Windows joiner joins a network, decided from what the system's wireless
// interfaces report: which interface (the one that sees the network), which network
// (for a prefix, the first match in range), and whether it connects with the profile
// the system has already saved for that network or stores a new one first (with the
// security that the scan reports, for the user's own networks). Plain data in, plan out,
// on every platform; the Native Wifi calls around it live in windows_wifi_joiner_win.cpp.
//
//   QList<QList<WlanSeenNetwork>> seen = ...;          // per interface, in the system's order
//   WlanJoinPlan plan = planWlanJoin(request, seen);    // throws WifiJoinError
//   if (!plan.usesSavedProfile()) store(plan.profileXml);
//   connect(interfaces[plan.interfaceIndex], plan.profileName);
#include "ondrel_core/wifi/wifi_joiner.h"
#include "ondrel_core/wifi/wlan_profile.h"

#include <QList>
#include <QString>
#include <optional>

namespace ondrel {

/// One network an interface reports in range (for a hidden network: the saved profile of
/// that name, when there is one).
struct WlanSeenNetwork {
    QString ssid{};
    /// The system's saved profile for the network; empty when it has none.
    QString profileName{};
    /// The network's security as the scan reports it; none for a kind that needs more
    /// than a key (enterprise sign-in) or that a profile of ours cannot describe.
    std::optional<WlanSecurity> security{};
};

struct WlanJoinPlan {
    /// Index into the interfaces given to planWlanJoin.
    int interfaceIndex = 0;
    /// The network's exact name.
    QString ssid{};
    /// The profile to connect with.
    QString profileName{};
    /// The new profile to store before connecting; empty: the saved profile as it stands.
    QString profileXml{};
    /// For log lines (never the key): "saved profile "Home"" or "new profile WPA2PSK/AES".
    QString description{};

    bool usesSavedProfile() const { return profileXml.isEmpty(); }
};

/// The plan for `request` over the interfaces' reports, in the system's order.
/// Raises WifiJoinError: "no-wifi-device" without interfaces, "not-found" when no
/// interface sees the network, and for the user's own network without a saved profile
/// "key-required" (secured, no key given) or "unsupported-security".
WlanJoinPlan planWlanJoin(const WifiJoinRequest &request, const QList<QList<WlanSeenNetwork>> &interfaces);

} // namespace ondrel
