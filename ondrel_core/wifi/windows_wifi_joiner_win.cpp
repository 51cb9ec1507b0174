// The Native Wifi API joiner; the whole file is built for Windows only.
#include "ondrel_core/wifi/windows_wifi_joiner.h"

#ifdef _WIN32

#include "ondrel_core/utils/app_logger.h"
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

namespace ondrel {

namespace {

/// One notification of the auto-configuration module, copied off the system's thread.
struct WlanEvent {
    DWORD code = 0;
    DWORD reason = 0;
    QString profile;
};

/// Lives on the UI thread; the system's callback queues events into it.
class WlanEvents : public QObject {
public:
    QList<WlanEvent> queue;
    void add(WlanEvent e) { queue.append(std::move(e)); }
};

constexpr std::chrono::milliseconds kEventPoll{100};
constexpr DWORD kReasonSuccess = 0; // WLAN_REASON_CODE_SUCCESS

struct CallbackContext {
    QPointer<WlanEvents> events;
};

void WINAPI onNotification(PWLAN_NOTIFICATION_DATA data, PVOID context)
{
    if (!data || !context || data->NotificationSource != WLAN_NOTIFICATION_SOURCE_ACM)
        return;
    WlanEvent e;
    e.code = data->NotificationCode;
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
    if (receiver)
        QMetaObject::invokeMethod(receiver, [receiver, e] { receiver->add(e); }, Qt::QueuedConnection);
}

QString reasonText(DWORD reason)
{
    wchar_t buffer[512] = {};
    if (WlanReasonCodeToString(reason, 512, buffer, nullptr) == ERROR_SUCCESS)
        return QString::fromWCharArray(buffer);
    return QStringLiteral("reason %1").arg(reason);
}

[[noreturn]] void fail(const char *call, DWORD rc)
{
    throw WifiJoinError(QString::number(rc), QStringLiteral("%1 failed").arg(QLatin1String(call)));
}

/// An open client handle with the notification registration; both undone on the way out.
struct WlanSession {
    HANDLE handle = nullptr;
    CallbackContext *context = nullptr;
    ~WlanSession()
    {
        if (handle) {
            WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr, nullptr);
            WlanCloseHandle(handle, nullptr);
        }
        delete context;
    }
};

bool ssidMatches(const DOT11_SSID &ssid, const WifiJoinRequest &request, QString *name)
{
    const ULONG length = ssid.uSSIDLength <= DOT11_SSID_MAX_LENGTH ? ssid.uSSIDLength : DOT11_SSID_MAX_LENGTH;
    if (length == 0)
        return false;
    *name = QString::fromUtf8(reinterpret_cast<const char *>(ssid.ucSSID), int(length));
    return request.match == WifiSsidMatch::prefix ? name->startsWith(request.ssid) : *name == request.ssid;
}

/// Takes the first queued event that `accept` takes, waiting up to `limit` for it.
template <class Accept>
QCoro::Task<std::optional<WlanEvent>> nextEvent(TimerSource &timers, WlanEvents *events, Accept accept,
                                                std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (!events->queue.isEmpty()) {
            WlanEvent e = events->queue.takeFirst();
            if (accept(e))
                co_return e;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return std::nullopt;
        co_await timers.sleep(std::min(left, kEventPoll));
    }
}

class WindowsWifiJoiner final : public WifiJoiner {
public:
    WindowsWifiJoiner(TimerSource &timers, WindowsWifiJoinerOptions options) : m_timers(timers), m_options(options) {}

    QCoro::Task<std::optional<bool>> join(WifiJoinRequest request) override
    {
        const WindowsWifiJoinerOptions o = m_options;
        auto events = std::make_unique<WlanEvents>();
        WlanSession session;
        DWORD version = 0;
        DWORD rc = WlanOpenHandle(2, nullptr, &version, &session.handle);
        if (rc != ERROR_SUCCESS)
            fail("WlanOpenHandle", rc);
        session.context = new CallbackContext{events.get()};
        rc = WlanRegisterNotification(session.handle, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, &onNotification,
                                      session.context, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            fail("WlanRegisterNotification", rc);

        PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
        rc = WlanEnumInterfaces(session.handle, nullptr, &interfaces);
        if (rc != ERROR_SUCCESS)
            fail("WlanEnumInterfaces", rc);
        if (!interfaces || interfaces->dwNumberOfItems == 0) {
            if (interfaces)
                WlanFreeMemory(interfaces);
            throw WifiJoinError(QStringLiteral("no-wifi-device"), QStringLiteral("No wireless interface"));
        }
        const GUID guid = interfaces->InterfaceInfo[0].InterfaceGuid;
        WlanFreeMemory(interfaces);

        QString ssid = request.ssid;
        if (!(request.hidden && request.match == WifiSsidMatch::exact)) {
            if (WlanScan(session.handle, &guid, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                co_await nextEvent(
                    m_timers, events.get(),
                    [](const WlanEvent &e) {
                        return e.code == wlan_notification_acm_scan_complete || e.code == wlan_notification_acm_scan_fail;
                    },
                    o.scanLimit);
            PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
            rc = WlanGetAvailableNetworkList(session.handle, &guid, 0, nullptr, &networks);
            if (rc != ERROR_SUCCESS)
                fail("WlanGetAvailableNetworkList", rc);
            QString found;
            for (DWORD i = 0; networks && i < networks->dwNumberOfItems && found.isEmpty(); ++i) {
                QString name;
                if (ssidMatches(networks->Network[i].dot11Ssid, request, &name))
                    found = name;
            }
            if (networks)
                WlanFreeMemory(networks);
            if (found.isEmpty())
                throw WifiJoinError(QStringLiteral("not-found"),
                                    QStringLiteral("No Wi-Fi network %1 in range").arg(request.describe()));
            ssid = found;
        }

        const QString xml = wlanProfileXml({.ssid = ssid,
                                            .security = request.security,
                                            .key = request.key,
                                            .hidden = request.hidden,
                                            .autoConnect = request.save});
        const std::wstring profileXml = xml.toStdWString();
        DWORD reason = 0;
        rc = WlanSetProfile(session.handle, &guid, 0, profileXml.c_str(), nullptr, TRUE, nullptr, &reason);
        if (rc != ERROR_SUCCESS)
            throw WifiJoinError(QString::number(rc), QStringLiteral("WlanSetProfile failed: %1").arg(reasonText(reason)));

        const std::wstring profileName = ssid.toStdWString();
        WLAN_CONNECTION_PARAMETERS params{};
        params.wlanConnectionMode = wlan_connection_mode_profile;
        params.strProfile = profileName.c_str();
        params.pDot11Ssid = nullptr;
        params.pDesiredBssidList = nullptr;
        params.dot11BssType = dot11_BSS_type_infrastructure;
        params.dwFlags = request.hidden ? WLAN_CONNECTION_HIDDEN_NETWORK : 0;
        rc = WlanConnect(session.handle, &guid, &params, nullptr);
        if (rc != ERROR_SUCCESS)
            fail("WlanConnect", rc);

        const std::optional<WlanEvent> done = co_await nextEvent(
            m_timers, events.get(),
            [&ssid](const WlanEvent &e) {
                return (e.code == wlan_notification_acm_connection_complete ||
                        e.code == wlan_notification_acm_connection_attempt_fail) &&
                       e.profile == ssid;
            },
            o.connectLimit);
        if (!done)
            co_return std::nullopt;
        if (done->code == wlan_notification_acm_connection_complete && done->reason == kReasonSuccess)
            co_return true;
        AppLogger::info(QStringLiteral("Wi-Fi connection to \"%1\" failed: %2").arg(ssid, reasonText(done->reason)));
        co_return false;
    }

private:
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
