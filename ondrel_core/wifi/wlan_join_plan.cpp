/*
 * Decides how to join a network without touching the system: a request and the scan lists go in,
 * and one plan or a WifiJoinError comes out. planWlanJoin goes through up to three searches and
 * the first hit wins: a saved profile on any interface, then a hidden network taken by name alone,
 * then the first matching entry in range. savedPlan and newProfilePlan build the two sorts of
 * result. Nothing is kept between calls.
 */
#include "ondrel_core/wifi/wlan_join_plan.h"

namespace ondrel {

namespace {

// Both comparisons are case-sensitive. With the prefix "DRAVIK-", the name "DRAVIK-IOT-01" matches
// and "dravik-iot-01" does not. Entries without a name are refused first, since an empty
// request.ssid would otherwise match them.
bool matches(const WifiJoinRequest &request, const QString &ssid)
{
    if (ssid.isEmpty())
        return false;
    return request.match == WifiSsidMatch::prefix ? ssid.startsWith(request.ssid) : ssid == request.ssid;
}

/// The first entry of `networks` named `ssid` that has a saved profile.
const WlanSeenNetwork *savedEntry(const QList<WlanSeenNetwork> &networks, const QString &ssid)
{
    // The pointer refers into the caller's list and is good only as long as that list is
    // unchanged; savedPlan copies what it needs from it.
    for (const WlanSeenNetwork &n : networks)
        if (n.ssid == ssid && !n.profileName.isEmpty())
            return &n;
    return nullptr;
}

/// The scan's report of the network's security, from the first entry that has one.
std::optional<WlanSecurity> scannedSecurity(const QList<WlanSeenNetwork> &networks, const QString &ssid)
{
    for (const WlanSeenNetwork &n : networks)
        if (n.ssid == ssid && n.security)
            return n.security;
    return std::nullopt;
}

// profileXml stays empty on purpose: that is what makes usesSavedProfile() true and tells the
// caller to store nothing.
WlanJoinPlan savedPlan(int index, const WlanSeenNetwork &entry)
{
    WlanJoinPlan plan;
    plan.interfaceIndex = index;
    plan.ssid = entry.ssid;
    plan.profileName = entry.profileName;
    plan.description = QStringLiteral("saved profile \"%1\"").arg(entry.profileName);
    return plan;
}

WlanJoinPlan newProfilePlan(int index, const WifiJoinRequest &request, const QString &ssid,
                            const WlanSecurity &security)
{
    WlanJoinPlan plan;
    plan.interfaceIndex = index;
    plan.ssid = ssid;
    plan.profileName = ssid;
    // A key given for a network without encryption is dropped here. The profile connects by itself
    // later only if the request asked to save it.
    plan.profileXml = wlanProfileXml({.ssid = ssid,
                                      .security = security,
                                      .key = security.needsKey() ? request.key : QString(),
                                      .hidden = request.hidden,
                                      .autoConnect = request.save});
    plan.description = QStringLiteral("new profile %1").arg(describeWlanSecurity(security));
    return plan;
}

} // namespace

WlanJoinPlan planWlanJoin(const WifiJoinRequest &request, const QList<QList<WlanSeenNetwork>> &interfaces)
{
    if (interfaces.isEmpty())
        throw WifiJoinError(QStringLiteral("no-wifi-device"), QStringLiteral("No wireless interface"));

    // The user's own network, saved on an interface that sees it: joined as saved.
    if (request.keepSavedNetwork) {
        // All interfaces are searched for a saved profile before a new one is considered: if
        // interface 0 sees "Home" unsaved and interface 1 has it saved, the plan names interface
        // 1. savedEntry cannot return null here, because n itself qualifies.
        for (int i = 0; i < interfaces.size(); ++i)
            for (const WlanSeenNetwork &n : interfaces[i])
                if (matches(request, n.ssid) && !n.profileName.isEmpty())
                    return savedPlan(i, *savedEntry(interfaces[i], n.ssid));
    }

    // A hidden network is not seen by a scan: the first interface stores its profile.
    if (request.hidden && request.match == WifiSsidMatch::exact)
        return newProfilePlan(0, request, request.ssid, wlanSecurityFor(request.security));

    for (int i = 0; i < interfaces.size(); ++i) {
        for (const WlanSeenNetwork &n : interfaces[i]) {
            if (!matches(request, n.ssid))
                continue;
            // Here the security comes from the request, and what the scan reports is not
            // consulted.
            if (!request.keepSavedNetwork)
                return newProfilePlan(i, request, n.ssid, wlanSecurityFor(request.security));
            // The lookup goes by name over this interface's whole list, so an entry without
            // security can borrow it from another entry of the same name.
            const std::optional<WlanSecurity> security = scannedSecurity(interfaces[i], n.ssid);
            if (!security)
                throw WifiJoinError(
                    QStringLiteral("unsupported-security"),
                    QStringLiteral("The Wi-Fi network \"%1\" needs a sign-in that cannot be set up here").arg(n.ssid));
            // Both values go into one arg call, so a network name that contains "%2" is kept as it
            // is and not filled in.
            if (security->needsKey() && request.key.isEmpty())
                throw WifiJoinError(QStringLiteral("key-required"),
                                    QStringLiteral("The Wi-Fi network \"%1\" is secured (%2) and no key was given")
                                        .arg(n.ssid, describeWlanSecurity(*security)));
            return newProfilePlan(i, request, n.ssid, *security);
        }
    }
    throw WifiJoinError(QStringLiteral("not-found"),
                        QStringLiteral("No Wi-Fi network %1 in range").arg(request.describe()));
}

} // namespace ondrel
