// The Native Wifi API joiner; the whole file is built for Windows only.
#include "ondrel_core/wifi/windows_wifi_joiner.h"

#ifdef _WIN32

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/wifi/wlan_join_plan.h"
#include "ondrel_core/wifi/wlan_profile.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

// clang-format off
#include <windows.h>
#include <wlanapi.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

namespace ondrel {

namespace {

/// One notification of the auto-configuration module, copied off the system's thread.
struct WlanEvent {
    DWORD code = 0;
    // Filled for connection events and failed scans; stays 0 for other codes, or when the payload
    // is absent or too small.
    DWORD reason = 0;
    QString profile;
    GUID interfaceGuid{};
};

/// Lives on the UI thread; the system's callback queues events into it.
class WlanEvents : public QObject {
public:
    // Filled by add() and emptied from the front by nextEvent(), so events are seen in order of
    // arrival.
    QList<WlanEvent> queue;
    void add(WlanEvent e) { queue.append(std::move(e)); }
};

// The longest nextEvent() sleeps between two looks at the queue, so an event may be noticed about
// this much late.
constexpr std::chrono::milliseconds kEventPoll{100};
constexpr DWORD kReasonSuccess = 0; // WLAN_REASON_CODE_SUCCESS

// Handed to the system as an opaque pointer. WlanSession owns it and must keep it until the
// registration is gone.
struct CallbackContext {
    QPointer<WlanEvents> events;
};

// Called by the system on a thread of its own. The data belongs to the system and lasts only for
// the call, so whatever the join needs is copied into a WlanEvent by value.
void WINAPI onNotification(PWLAN_NOTIFICATION_DATA data, PVOID context)
{
    if (!data || !context || data->NotificationSource != WLAN_NOTIFICATION_SOURCE_ACM)
        return;
    WlanEvent e;
    e.code = data->NotificationCode;
    e.interfaceGuid = data->InterfaceGuid;
    // The payload's type depends on the code, so it is cast only when the code fits and the size
    // covers the whole structure.
    if ((e.code == wlan_notification_acm_connection_complete || e.code == wlan_notification_acm_connection_attempt_fail) &&
        data->pData && data->dwDataSize >= sizeof(WLAN_CONNECTION_NOTIFICATION_DATA)) {
        const auto *c = static_cast<const WLAN_CONNECTION_NOTIFICATION_DATA *>(data->pData);
        e.reason = c->wlanReasonCode;
        e.profile = QString::fromWCharArray(c->strProfileName);
    } else if (e.code == wlan_notification_acm_scan_fail && data->pData && data->dwDataSize >= sizeof(DWORD)) {
        e.reason = *static_cast<const DWORD *>(data->pData);
    }
    // The receiver lives on the UI thread: the event is handed over there.
    auto *ctx = static_cast<CallbackContext *>(context);
    WlanEvents *receiver = ctx->events.data();
    // The receiver is also the context object of the queued call, so Qt drops the call if the
    // receiver is destroyed before it runs.
    if (receiver)
        QMetaObject::invokeMethod(receiver, [receiver, e] { receiver->add(e); }, Qt::QueuedConnection);
}

QString reasonText(DWORD reason)
{
    // The size passed below counts characters, not bytes. If the lookup fails, the bare number is
    // used, such as "reason 5".
    wchar_t buffer[512] = {};
    if (WlanReasonCodeToString(reason, 512, buffer, nullptr) == ERROR_SUCCESS)
        return QString::fromWCharArray(buffer);
    return QStringLiteral("reason %1").arg(reason);
}

// Turns a failed API call into the joiner's error: fail("WlanConnect", 5) gives code "5" and
// message "WlanConnect failed", which detail() joins as "5: WlanConnect failed".
[[noreturn]] void fail(const char *call, DWORD rc)
{
    throw WifiJoinError(QString::number(rc), QStringLiteral("%1 failed").arg(QLatin1String(call)));
}

/// An open client handle with the notification registration; both undone on the way out.
struct WlanSession {
    HANDLE handle = nullptr;
    CallbackContext *context = nullptr;
    // The order matters: the callback reads the context, so the registration is ended and the
    // handle closed before the context is deleted. After a failed open the handle is null and
    // there is nothing to undo.
    ~WlanSession()
    {
        if (handle) {
            WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr, nullptr);
            WlanCloseHandle(handle, nullptr);
        }
        delete context;
    }
};

// Values newer than some SDK headers.
constexpr DWORD kAuthWpa3Sae = 9; // DOT11_AUTH_ALGO_WPA3_SAE

QString ssidText(const DOT11_SSID &ssid)
{
    // An SSID is a counted run of bytes without a terminator. The reported length is capped at the
    // array's size, so a larger value cannot read past it.
    const ULONG length = ssid.uSSIDLength <= DOT11_SSID_MAX_LENGTH ? ssid.uSSIDLength : DOT11_SSID_MAX_LENGTH;
    return QString::fromUtf8(reinterpret_cast<const char *>(ssid.ucSSID), int(length));
}

QString profileNameOf(const WCHAR (&name)[256])
{
    // The search for the terminator stops at 256, so a name that fills the whole array is still
    // read within bounds.
    return QString::fromWCharArray(name, int(wcsnlen(name, 256)));
}

/// The security the scan reports, as a profile can state it; none for enterprise sign-in
/// and for pairs a profile of ours does not describe.
std::optional<WlanSecurity> scannedSecurity(const WLAN_AVAILABLE_NETWORK &n)
{
    // Two steps: the cipher is mapped first, then checked together with the authentication method.
    // WPA2 personal with CCMP gives {wpa2Psk, aes}, while WPA2 personal with WEP matches no pair
    // and gives none.
    std::optional<WlanCipher> cipher;
    switch (n.dot11DefaultCipherAlgorithm) {
    case DOT11_CIPHER_ALGO_NONE:
        cipher = WlanCipher::none;
        break;
    case DOT11_CIPHER_ALGO_WEP40:
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP:
        cipher = WlanCipher::wep;
        break;
    case DOT11_CIPHER_ALGO_TKIP:
        cipher = WlanCipher::tkip;
        break;
    case DOT11_CIPHER_ALGO_CCMP:
        cipher = WlanCipher::aes;
        break;
    default:
        break;
    }
    if (!cipher)
        return std::nullopt;
    // Compared as a plain number because kAuthWpa3Sae is our own constant, not an enumerator that
    // each SDK has.
    const DWORD auth = DWORD(n.dot11DefaultAuthAlgorithm);
    // Open authentication covers two cases: no encryption at all, and WEP with open-system
    // authentication.
    if (auth == DWORD(DOT11_AUTH_ALGO_80211_OPEN) && (*cipher == WlanCipher::none || *cipher == WlanCipher::wep))
        return WlanSecurity{WlanAuth::open, *cipher};
    if (auth == DWORD(DOT11_AUTH_ALGO_80211_SHARED_KEY) && *cipher == WlanCipher::wep)
        return WlanSecurity{WlanAuth::shared, *cipher};
    const bool wpaCipher = *cipher == WlanCipher::tkip || *cipher == WlanCipher::aes;
    if (auth == DWORD(DOT11_AUTH_ALGO_WPA_PSK) && wpaCipher)
        return WlanSecurity{WlanAuth::wpaPsk, *cipher};
    if (auth == DWORD(DOT11_AUTH_ALGO_RSNA_PSK) && wpaCipher)
        return WlanSecurity{WlanAuth::wpa2Psk, *cipher};
    if (auth == kAuthWpa3Sae && *cipher == WlanCipher::aes)
        return WlanSecurity{WlanAuth::wpa3Sae, *cipher};
    return std::nullopt;
}

/// What one interface sees in range, with the saved profile of each network.
QList<WlanSeenNetwork> networksInRange(HANDLE handle, const GUID &guid)
{
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    const DWORD rc = WlanGetAvailableNetworkList(handle, &guid, 0, nullptr, &networks);
    if (rc != ERROR_SUCCESS)
        fail("WlanGetAvailableNetworkList", rc);
    QList<WlanSeenNetwork> out;
    for (DWORD i = 0; networks && i < networks->dwNumberOfItems; ++i) {
        const WLAN_AVAILABLE_NETWORK &n = networks->Network[i];
        // Ad hoc networks are left out, since join() connects in infrastructure mode only.
        if (n.dot11BssType != dot11_BSS_type_infrastructure)
            continue;
        out.append({ssidText(n.dot11Ssid), profileNameOf(n.strProfileName), scannedSecurity(n)});
    }
    // The entries were copied into Qt types above, so nothing in the result points into the freed
    // list.
    if (networks)
        WlanFreeMemory(networks);
    return out;
}

/// A hidden network is not in the scan: its saved profile of that name, if there is one.
QList<WlanSeenNetwork> savedHiddenNetwork(HANDLE handle, const GUID &guid, const QString &ssid)
{
    const std::wstring name = ssid.toStdWString();
    LPWSTR xml = nullptr;
    DWORD flags = 0;
    // Only the profile's existence matters; its XML is freed unread. Whatever the failure, it
    // counts as "no saved profile" rather than as an error.
    if (WlanGetProfile(handle, &guid, name.c_str(), nullptr, &xml, &flags, nullptr) != ERROR_SUCCESS)
        return {};
    if (xml)
        WlanFreeMemory(xml);
    // The lookup was by profile name, so the SSID serves as both network name and profile name.
    // For "Home" the entry is {"Home", "Home", none}; without a scan result there is no security
    // to report.
    return {WlanSeenNetwork{ssid, ssid, std::nullopt}};
}

/// Takes the first queued event that `accept` takes, waiting up to `limit` for it.
template <class Accept>
QCoro::Task<std::optional<WlanEvent>> nextEvent(TimerSource &timers, WlanEvents *events, Accept accept,
                                                std::chrono::milliseconds limit)
{
    // A steady clock, so changing the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (!events->queue.isEmpty()) {
            // Events that are not accepted are dropped, not put back, so a later call cannot find
            // them. The queue is looked through before the time is checked, so an event already
            // there is returned even when the limit has run out.
            WlanEvent e = events->queue.takeFirst();
            if (accept(e))
                co_return e;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return std::nullopt;
        // Sleeping lets the thread's event loop deliver queued events. With 30 ms left it sleeps
        // 30 ms, not the full poll interval.
        co_await timers.sleep(std::min(left, kEventPoll));
    }
}

// Each join opens its own session and event queue, so joins running side by side share only the
// timers and the options.
class WindowsWifiJoiner final : public WifiJoiner {
public:
    WindowsWifiJoiner(TimerSource &timers, WindowsWifiJoinerOptions options) : m_timers(timers), m_options(options) {}

    QCoro::Task<std::optional<bool>> join(WifiJoinRequest request) override
    {
        const WindowsWifiJoinerOptions o = m_options;
        // Declared before the session so that it is destroyed after it: the callback is
        // unregistered while its receiver still exists.
        auto events = std::make_unique<WlanEvents>();
        WlanSession session;
        DWORD version = 0;
        DWORD rc = WlanOpenHandle(2, nullptr, &version, &session.handle);
        if (rc != ERROR_SUCCESS)
            fail("WlanOpenHandle", rc);
        session.context = new CallbackContext{events.get()};
        // Registered before any scan or connect, so that a quick result is not missed.
        rc = WlanRegisterNotification(session.handle, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, &onNotification,
                                      session.context, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            fail("WlanRegisterNotification", rc);

        PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
        rc = WlanEnumInterfaces(session.handle, nullptr, &interfaces);
        if (rc != ERROR_SUCCESS)
            fail("WlanEnumInterfaces", rc);
        // The order of this list is kept from here on: entry i of `seen` belongs to guids[i], and
        // the plan's interface index refers to both.
        std::vector<GUID> guids;
        for (DWORD i = 0; interfaces && i < interfaces->dwNumberOfItems; ++i)
            guids.push_back(interfaces->InterfaceInfo[i].InterfaceGuid);
        if (interfaces)
            WlanFreeMemory(interfaces);
        if (guids.empty())
            throw WifiJoinError(QStringLiteral("no-wifi-device"), QStringLiteral("No wireless interface"));

        // Every interface looks; the plan takes the one that sees the network.
        QList<QList<WlanSeenNetwork>> seen;
        // A scan would not show this network's name, so none is made. Each interface still gets an
        // entry, if only an empty one, to keep the indexes aligned. A hidden prefix request takes
        // the scanning branch.
        if (request.hidden && request.match == WifiSsidMatch::exact) {
            for (const GUID &guid : guids)
                seen.append(request.keepSavedNetwork ? savedHiddenNetwork(session.handle, guid, request.ssid)
                                                     : QList<WlanSeenNetwork>{});
        } else {
            // Counts only scans that were accepted. An interface that refused is not waited for,
            // but its list of networks is still read below.
            int scanning = 0;
            for (const GUID &guid : guids)
                scanning += WlanScan(session.handle, &guid, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? 1 : 0;
            // One deadline for all interfaces together. With 4000 ms, if the first scan ends after
            // 1500 ms, the second has 2500 ms left.
            const auto scanDeadline = std::chrono::steady_clock::now() + o.scanLimit;
            for (; scanning > 0; --scanning) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    scanDeadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                const std::optional<WlanEvent> scanned = co_await nextEvent(
                    m_timers, events.get(),
                    [](const WlanEvent &e) {
                        return e.code == wlan_notification_acm_scan_complete || e.code == wlan_notification_acm_scan_fail;
                    },
                    left);
                // Running out of time is not an error: the join goes on with the networks the
                // system knows by now.
                if (!scanned)
                    break;
            }
            for (const GUID &guid : guids)
                seen.append(networksInRange(session.handle, guid));
        }
        const WlanJoinPlan plan = planWlanJoin(request, seen);
        const GUID guid = guids[size_t(plan.interfaceIndex)];
        AppLogger::info(QStringLiteral("Joining Wi-Fi %1 on interface %2 of %3 with the %4")
                            .arg(request.describe())
                            .arg(plan.interfaceIndex + 1)
                            .arg(guids.size())
                            .arg(plan.description));

        if (!plan.usesSavedProfile()) {
            const std::wstring profileXml = plan.profileXml.toStdWString();
            DWORD reason = 0;
            // The user's own network is never overwritten: a profile of that name that
            // appeared meanwhile is used as it stands.
            const BOOL overwrite = request.keepSavedNetwork ? FALSE : TRUE;
            rc = WlanSetProfile(session.handle, &guid, 0, profileXml.c_str(), nullptr, overwrite, nullptr, &reason);
            // Only the user's own network may go on with an existing profile. For other requests
            // this result is raised as an error like any other.
            if (rc == ERROR_ALREADY_EXISTS && request.keepSavedNetwork)
                AppLogger::info(QStringLiteral("Wi-Fi profile \"%1\" already saved; joining with it").arg(plan.profileName));
            else if (rc != ERROR_SUCCESS)
                throw WifiJoinError(QString::number(rc),
                                    QStringLiteral("WlanSetProfile failed: %1").arg(reasonText(reason)));
        }

        const QString profile = plan.profileName;
        // A named variable because params.strProfile points into it, so it has to live until
        // WlanConnect returns.
        const std::wstring profileName = profile.toStdWString();
        WLAN_CONNECTION_PARAMETERS params{};
        params.wlanConnectionMode = wlan_connection_mode_profile;
        params.strProfile = profileName.c_str();
        // Without an SSID or a list of access points here, the profile alone decides what to
        // connect to.
        params.pDot11Ssid = nullptr;
        params.pDesiredBssidList = nullptr;
        params.dot11BssType = dot11_BSS_type_infrastructure;
        params.dwFlags = request.hidden ? WLAN_CONNECTION_HIDDEN_NETWORK : 0;
        rc = WlanConnect(session.handle, &guid, &params, nullptr);
        if (rc != ERROR_SUCCESS)
            fail("WlanConnect", rc);

        const std::optional<WlanEvent> done = co_await nextEvent(
            m_timers, events.get(),
            [&profile, &guid](const WlanEvent &e) {
                // Other interfaces and profiles report through the same registration, so both the
                // profile name and the interface must match.
                return (e.code == wlan_notification_acm_connection_complete ||
                        e.code == wlan_notification_acm_connection_attempt_fail) &&
                       e.profile == profile && IsEqualGUID(e.interfaceGuid, guid);
            },
            o.connectLimit);
        // Only the waiting ends here; the connection attempt itself is not cancelled, which is why
        // the answer is none rather than false.
        if (!done)
            co_return std::nullopt;
        // The completion event alone does not mean success; it can carry a failure reason, so the
        // reason must be checked too.
        if (done->code == wlan_notification_acm_connection_complete && done->reason == kReasonSuccess)
            co_return true;
        AppLogger::info(QStringLiteral("Wi-Fi connection to \"%1\" failed: %2").arg(plan.ssid, reasonText(done->reason)));
        co_return false;
    }

private:
    // Held by reference and used after each suspension, so the timer source must outlive the joins
    // that are still running.
    TimerSource &m_timers;
    WindowsWifiJoinerOptions m_options;
};

} // namespace

std::shared_ptr<WifiJoiner> createWindowsWifiJoiner(TimerSource &timers, WindowsWifiJoinerOptions options)
{
    return std::make_shared<WindowsWifiJoiner>(timers, options);
}

} // namespace ondrel

#endif // _WIN32
