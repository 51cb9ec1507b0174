#include "ondrel_core/wifi/networkmanager_wifi_joiner.h"

#include "ondrel_core/utils/app_logger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QCoroSignal>
#include <memory>

namespace ondrel {

namespace {

using ConnectionSettings = QMap<QString, QVariantMap>;

const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr uint kDeviceTypeWifi = 2;
constexpr uint kActiveActivated = 2;
constexpr uint kActiveDeactivating = 3;
constexpr uint kActiveDeactivated = 4;

void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<ConnectionSettings>();
        return true;
    }();
    (void)done;
}

/// The reply of a call; a D-Bus error becomes WifiJoinError(name, message).
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message)
{
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw WifiJoinError(reply.errorName(), reply.errorMessage());
    co_return reply;
}

QCoro::Task<QVariant> property(QDBusConnection bus, QString service, QString path, QString interface, QString name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    m << interface << name;
    const QDBusMessage reply = co_await call(bus, m);
    if (reply.arguments().isEmpty())
        co_return QVariant();
    co_return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    QList<QDBusObjectPath> paths;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg >> paths;
    } else {
        paths = value.value<QList<QDBusObjectPath>>();
    }
    return paths;
}

QByteArray bytes(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) {
        QByteArray b;
        value.value<QDBusArgument>() >> b;
        return b;
    }
    return value.toByteArray();
}

bool matches(const QString &name, const WifiJoinRequest &request)
{
    return request.match == WifiSsidMatch::prefix ? name.startsWith(request.ssid) : name == request.ssid;
}

ConnectionSettings settingsFor(const QString &ssid, const WifiJoinRequest &request)
{
    ConnectionSettings s;
    s[QStringLiteral("connection")] = {{QStringLiteral("id"), ssid},
                                       {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                                       {QStringLiteral("autoconnect"), request.save}};
    s[QStringLiteral("802-11-wireless")] = {{QStringLiteral("ssid"), ssid.toUtf8()},
                                            {QStringLiteral("mode"), QStringLiteral("infrastructure")},
                                            {QStringLiteral("hidden"), request.hidden}};
    switch (request.security) {
    case WifiJoinSecurity::open:
        break;
    case WifiJoinSecurity::wpa2Psk:
        s[QStringLiteral("802-11-wireless-security")] = {{QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")},
                                                         {QStringLiteral("psk"), request.key}};
        break;
    case WifiJoinSecurity::wep:
        s[QStringLiteral("802-11-wireless-security")] = {{QStringLiteral("key-mgmt"), QStringLiteral("none")},
                                                         {QStringLiteral("wep-key-type"), 1u},
                                                         {QStringLiteral("wep-key0"), request.key}};
        break;
    }
    return s;
}

} // namespace

NetworkManagerWifiJoiner::NetworkManagerWifiJoiner(TimerSource &timers, QDBusConnection bus, Options options)
    : m_timers(timers), m_bus(std::move(bus)), m_options(std::move(options))
{
    registerTypes();
}

QCoro::Task<std::optional<bool>> NetworkManagerWifiJoiner::join(WifiJoinRequest request)
{
    const QDBusConnection bus = m_bus;
    const Options o = m_options;
    TimerSource &timers = m_timers;
    if (!bus.isConnected())
        throw WifiJoinError(QStringLiteral("no-bus"), QStringLiteral("The system bus is not reachable"));

    // The first Wi-Fi device.
    const QDBusMessage devicesReply =
        co_await call(bus, QDBusMessage::createMethodCall(o.service, kManagerPath, kManager, QStringLiteral("GetDevices")));
    QString devicePath;
    for (const QDBusObjectPath &p : objectPaths(devicesReply.arguments().value(0))) {
        const QVariant type = co_await property(bus, o.service, p.path(), kDevice, QStringLiteral("DeviceType"));
        if (type.toUInt() == kDeviceTypeWifi) {
            devicePath = p.path();
            break;
        }
    }
    if (devicePath.isEmpty())
        throw WifiJoinError(QStringLiteral("no-wifi-device"), QStringLiteral("No Wi-Fi device"));

    // The network: a hidden one by its exact name, else the first in range that matches.
    QString ssid = request.ssid;
    QString accessPoint = QStringLiteral("/");
    if (!(request.hidden && request.match == WifiSsidMatch::exact)) {
        QDBusMessage scan = QDBusMessage::createMethodCall(o.service, devicePath, kWireless, QStringLiteral("RequestScan"));
        scan << QVariantMap();
        try {
            co_await call(bus, scan);
        } catch (const WifiJoinError &e) {
            // A scan asked for shortly before is refused; the last results still serve.
            AppLogger::debug(QStringLiteral("Wi-Fi scan request refused: %1").arg(e.detail()));
        }
        QString found;
        for (int look = 0; look < o.scanLooks && found.isEmpty(); ++look) {
            if (look > 0)
                co_await timers.sleep(o.scanPause);
            const QDBusMessage aps = co_await call(
                bus, QDBusMessage::createMethodCall(o.service, devicePath, kWireless, QStringLiteral("GetAllAccessPoints")));
            for (const QDBusObjectPath &ap : objectPaths(aps.arguments().value(0))) {
                const QString name = QString::fromUtf8(
                    bytes(co_await property(bus, o.service, ap.path(), kAccessPoint, QStringLiteral("Ssid"))));
                if (matches(name, request)) {
                    found = name;
                    accessPoint = ap.path();
                    break;
                }
            }
        }
        if (found.isEmpty())
            throw WifiJoinError(QStringLiteral("not-found"),
                                QStringLiteral("No Wi-Fi network %1 in range").arg(request.describe()));
        ssid = found;
    }

    QDBusMessage add = QDBusMessage::createMethodCall(o.service, kManagerPath, kManager,
                                                      QStringLiteral("AddAndActivateConnection"));
    add << QVariant::fromValue(settingsFor(ssid, request)) << QVariant::fromValue(QDBusObjectPath(devicePath))
        << QVariant::fromValue(QDBusObjectPath(accessPoint));
    const QDBusMessage added = co_await call(bus, add);
    const QString active = added.arguments().value(1).value<QDBusObjectPath>().path();
    if (active.isEmpty() || active == QStringLiteral("/"))
        co_return std::nullopt;

    // Follow the activation.
    const int looks = int(o.activationLimit / o.statePause);
    for (int i = 0; i < looks; ++i) {
        uint state = 0;
        bool gone = false;
        try {
            state = (co_await property(bus, o.service, active, kActive, QStringLiteral("State"))).toUInt();
        } catch (const WifiJoinError &) {
            gone = true; // the active connection was removed: the activation failed
        }
        if (gone || state == kActiveDeactivating || state == kActiveDeactivated)
            co_return false;
        if (state == kActiveActivated)
            co_return true;
        co_await timers.sleep(o.statePause);
    }
    co_return std::nullopt;
}

} // namespace ondrel
