/*
 * Joins a Wi-Fi network by asking NetworkManager over D-Bus, in coroutines that suspend rather
 * than block while a reply is due. join() finds the first Wi-Fi device, reads the saved
 * connections, settles on a network name, activates the saved connection for it or adds a new one,
 * and then polls the activation. It yields true when activated, false when the activation failed
 * and no value when the outcome stays open. Every request goes through call(), which turns a D-Bus
 * error into WifiJoinError; a refused scan, an unreadable connection or key and a vanished
 * activation are caught, other errors leave join(). The helpers keep no state and get bus and
 * service as arguments.
 */
#include "ondrel_core/wifi/networkmanager_wifi_joiner.h"

#include "ondrel_core/utils/app_logger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <memory>

namespace ondrel {

namespace {

using ConnectionSettings = QMap<QString, QVariantMap>;

// The service name is not among these constants: it comes from Options::service, so the same paths
// and interfaces can be addressed on another service.
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");

constexpr uint kDeviceTypeWifi = 2;
// These are NetworkManager's own activation states. The lower values, 0 for unknown and 1 for
// activating, have no constant because join() simply goes on polling on them.
constexpr uint kActiveActivated = 2;
constexpr uint kActiveDeactivating = 3;
constexpr uint kActiveDeactivated = 4;

void registerTypes()
{
    // A local static is initialised once, even with several threads. Without the registration, Qt
    // could not marshal the nested settings map that Update and AddAndActivateConnection send.
    static const bool done = [] {
        qDBusRegisterMetaType<ConnectionSettings>();
        return true;
    }();
    (void)done;
}

/// The reply of a call; a D-Bus error becomes WifiJoinError(name, message). The wait for
/// the reply is one of `timers`' waits (the app's end ends it).
QCoro::Task<QDBusMessage> call(TimerSource *timers, QDBusConnection bus, QDBusMessage message)
{
    // The coroutine frame owns the watcher, so it lives across the suspension and is freed however
    // the coroutine ends. Bus and message are taken by value for the same reason: they must not
    // refer to something the caller has let go.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message));
    if (!watcher->isFinished())
        co_await timers->nextSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw WifiJoinError(reply.errorName(), reply.errorMessage());
    co_return reply;
}

QCoro::Task<QVariant> property(TimerSource *timers, QDBusConnection bus, QString service, QString path,
                               QString interface, QString name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    m << interface << name;
    const QDBusMessage reply = co_await call(timers, bus, m);
    // The invalid QVariant reads as 0 through toUInt() and as an empty array through bytes(), so
    // callers need no check of their own.
    if (reply.arguments().isEmpty())
        co_return QVariant();
    // Properties.Get wraps every value in a D-Bus variant, which is taken off here.
    co_return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    QList<QDBusObjectPath> paths;
    // The array can arrive still packed in a QDBusArgument or already as a typed list, and both
    // are read. An invalid value, as arguments().value(0) gives for a reply without arguments,
    // yields an empty list.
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
    // An SSID is a byte array on the bus and can arrive packed or unpacked, as in objectPaths(). A
    // setting that is absent yields an empty array.
    if (value.canConvert<QDBusArgument>()) {
        QByteArray b;
        value.value<QDBusArgument>() >> b;
        return b;
    }
    return value.toByteArray();
}

bool matches(const QString &name, const WifiJoinRequest &request)
{
    // Both comparisons are case-sensitive: the prefix "Cam-" takes "Cam-1234" but not "cam-1234".
    return request.match == WifiSsidMatch::prefix ? name.startsWith(request.ssid) : name == request.ssid;
}

// NetworkManager uses this one string both as the connection's type and as the name of its
// settings section, and the code below uses it for both.
const QString kWifiSection = QStringLiteral("802-11-wireless");
const QString kSecuritySection = QStringLiteral("802-11-wireless-security");

/// The security section the request asks for; empty for an open network.
QVariantMap securityFor(const WifiJoinRequest &request)
{
    // An open network falls through to the empty map, which settingsFor() and hotspotSettings()
    // read as "no security section at all".
    switch (request.security) {
    case WifiJoinSecurity::open:
        break;
    case WifiJoinSecurity::wpa2Psk:
        return {{QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")}, {QStringLiteral("psk"), request.key}};
    case WifiJoinSecurity::wep:
        // To NetworkManager, key management "none" together with a WEP key means static WEP, not
        // an open network. The key type is written as 1u because D-Bus types are strict and this
        // property is unsigned.
        return {{QStringLiteral("key-mgmt"), QStringLiteral("none")},
                {QStringLiteral("wep-key-type"), 1u},
                {QStringLiteral("wep-key0"), request.key}};
    }
    return {};
}

/// The field of the security section that holds the key.
QString keyField(WifiJoinSecurity security)
{
    // Must name the field that securityFor() fills for the same mode, since hotspotSettings()
    // compares and overwrites the key under it. The answer for an open network has no use: it is
    // not asked for there.
    return security == WifiJoinSecurity::wep ? QStringLiteral("wep-key0") : QStringLiteral("psk");
}

ConnectionSettings settingsFor(const QString &ssid, const WifiJoinRequest &request)
{
    ConnectionSettings s;
    // `save` decides only about autoconnect. The connection is added either way, but without it
    // NetworkManager does not join the network by itself later.
    s[QStringLiteral("connection")] = {{QStringLiteral("id"), ssid},
                                       {QStringLiteral("type"), kWifiSection},
                                       {QStringLiteral("autoconnect"), request.save}};
    // The SSID goes out as a byte array, the type NetworkManager expects; a QString would be
    // marshalled as a D-Bus string and not fit.
    s[kWifiSection] = {{QStringLiteral("ssid"), ssid.toUtf8()},
                       {QStringLiteral("mode"), QStringLiteral("infrastructure")},
                       {QStringLiteral("hidden"), request.hidden}};
    const QVariantMap security = securityFor(request);
    if (!security.isEmpty())
        s[kSecuritySection] = security;
    return s;
}

/// A Wi-Fi connection NetworkManager has saved, as its settings read (without secrets).
struct SavedConnection {
    // A D-Bus object path, not a file: GetSecrets, Update and ActivateConnection address the
    // connection by it.
    QString path;
    QString id;
    // Kept as raw bytes, because an SSID need not be valid UTF-8; savedFor() encodes the name it
    // looks for instead of decoding this.
    QByteArray ssid;
    /// When it was last activated successfully (seconds since 1970; 0: never).
    quint64 timestamp = 0;
    // Kept whole because Update replaces the connection: a section left out of the map sent would
    // be lost.
    ConnectionSettings settings;
};

/// The saved connections that join a network as a client, in NetworkManager's order.
/// A connection whose settings cannot be read (another user's) is passed over.
QCoro::Task<QList<SavedConnection>> savedWifiConnections(TimerSource *timers, QDBusConnection bus, QString service)
{
    const QDBusMessage listed = co_await call(
        timers, bus,
        QDBusMessage::createMethodCall(service, kSettingsPath, kSettings, QStringLiteral("ListConnections")));
    QList<SavedConnection> out;
    for (const QDBusObjectPath &p : objectPaths(listed.arguments().value(0))) {
        QDBusMessage reply;
        try {
            reply = co_await call(
                timers, bus,
                QDBusMessage::createMethodCall(service, p.path(), kConnection, QStringLiteral("GetSettings")));
        } catch (const WifiJoinError &e) {
            AppLogger::debug(QStringLiteral("Saved connection %1 not readable: %2").arg(p.path(), e.detail()));
            continue;
        }
        SavedConnection c;
        c.path = p.path();
        c.settings = qdbus_cast<ConnectionSettings>(reply.arguments().value(0));
        const QVariantMap connection = c.settings.value(QStringLiteral("connection"));
        const QVariantMap wifi = c.settings.value(kWifiSection);
        // A connection without a mode counts as infrastructure, which is NetworkManager's default.
        const QString mode = wifi.value(QStringLiteral("mode")).toString();
        if (connection.value(QStringLiteral("type")).toString() != kWifiSection ||
            !(mode.isEmpty() || mode == u"infrastructure"))
            continue; // not Wi-Fi, or a hotspot this computer offers
        c.id = connection.value(QStringLiteral("id")).toString();
        c.ssid = bytes(wifi.value(QStringLiteral("ssid")));
        c.timestamp = connection.value(QStringLiteral("timestamp")).toULongLong();
        // Without an SSID there is no network that savedFor() could match the connection to.
        if (!c.ssid.isEmpty())
            out.append(std::move(c));
    }
    co_return out;
}

/// The saved connection for the network named `ssid`: of several, the one used last, and
/// of those used equally, the first NetworkManager lists.
const SavedConnection *savedFor(const QList<SavedConnection> &saved, const QString &ssid)
{
    const QByteArray name = ssid.toUtf8();
    // The strict comparison keeps the earlier one on a tie: of timestamps 0, 50, 50 the second
    // connection is chosen. The result points into `saved`, which must outlive it, and is null
    // when no connection has that SSID.
    const SavedConnection *best = nullptr;
    for (const SavedConnection &c : saved)
        if (c.ssid == name && (!best || c.timestamp > best->timestamp))
            best = &c;
    return best;
}

/// The saved connection's key for the network, when NetworkManager gives it out.
QCoro::Task<std::optional<QString>> savedKey(TimerSource *timers, QDBusConnection bus, QString service, QString path,
                                             QString field)
{
    // GetSettings leaves secrets out, so the key takes a call of its own. A refusal and a reply
    // without the field both give no value, and neither ends the join.
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, kConnection, QStringLiteral("GetSecrets"));
    m << kSecuritySection;
    try {
        const QDBusMessage reply = co_await call(timers, bus, m);
        const ConnectionSettings secrets = qdbus_cast<ConnectionSettings>(reply.arguments().value(0));
        const QVariantMap section = secrets.value(kSecuritySection);
        if (section.contains(field))
            co_return section.value(field).toString();
    } catch (const WifiJoinError &e) {
        AppLogger::debug(QStringLiteral("Saved Wi-Fi key not readable: %1").arg(e.detail()));
    }
    co_return std::nullopt;
}

/// A device's hotspot joins with the security and key the request gives: the saved
/// connection's settings as they should be for it, or none when they already are.
/// Everything else the connection holds stays as saved.
QCoro::Task<std::optional<ConnectionSettings>> hotspotSettings(TimerSource *timers, QDBusConnection bus,
                                                               QString service, SavedConnection saved,
                                                               WifiJoinRequest request)
{
    ConnectionSettings s = saved.settings;
    bool changed = false;
    // The reference stays valid while the security section is added or removed below, because QMap
    // leaves its other nodes in place as long as `s` shares its data with no copy.
    QVariantMap &wifi = s[kWifiSection];
    // The flag is only switched on. A connection saved as hidden stays so when the request does
    // not ask for it.
    if (request.hidden && !wifi.value(QStringLiteral("hidden")).toBool()) {
        wifi[QStringLiteral("hidden")] = true;
        changed = true;
    }
    const QVariantMap wanted = securityFor(request);
    if (wanted.isEmpty()) {
        if (s.contains(kSecuritySection)) {
            s.remove(kSecuritySection);
            // This entry refers to the security section and would otherwise point at one that is
            // gone.
            wifi.remove(QStringLiteral("security"));
            changed = true;
        }
    } else {
        const QString mgmt = wanted.value(QStringLiteral("key-mgmt")).toString();
        const QString field = keyField(request.security);
        QVariantMap &section = s[kSecuritySection];
        // With another kind of key management the section is replaced whole, so that fields of the
        // old kind do not mix with the new. With the same kind, only the key can change and the
        // other saved fields stay.
        if (section.value(QStringLiteral("key-mgmt")).toString() != mgmt) {
            section = wanted;
            changed = true;
        } else if (co_await savedKey(timers, bus, service, saved.path, field) != request.key) {
            // Also reached when the saved key could not be read: an empty optional is unequal to
            // every key, so the given one is written.
            changed = true;
        }
        // An update carries the key in any case: the settings read come without it.
        section[field] = request.key;
    }
    // Putting the key in above is no change by itself. When it equals the saved one, the caller
    // activates the connection without writing to it.
    if (!changed)
        co_return std::nullopt;
    co_return s;
}

} // namespace

NetworkManagerWifiJoiner::NetworkManagerWifiJoiner(TimerSource &timers, QDBusConnection bus, Options options)
    : m_timers(timers), m_bus(std::move(bus)), m_options(std::move(options))
{
    registerTypes();
}

QCoro::Task<std::optional<bool>> NetworkManagerWifiJoiner::join(WifiJoinRequest request)
{
    // After these copies join() touches no member, so it does not depend on the joiner while
    // suspended. The TimerSource is only pointed to and must outlive the whole join.
    const QDBusConnection bus = m_bus;
    const Options o = m_options;
    TimerSource *timers = &m_timers;
    if (!bus.isConnected())
        throw WifiJoinError(QStringLiteral("no-bus"), QStringLiteral("The system bus is not reachable"));

    // The first Wi-Fi device.
    const QDBusMessage devicesReply = co_await call(
        timers, bus, QDBusMessage::createMethodCall(o.service, kManagerPath, kManager, QStringLiteral("GetDevices")));
    QString devicePath;
    for (const QDBusObjectPath &p : objectPaths(devicesReply.arguments().value(0))) {
        const QVariant type =
            co_await property(timers, bus, o.service, p.path(), kDevice, QStringLiteral("DeviceType"));
        if (type.toUInt() == kDeviceTypeWifi) {
            devicePath = p.path();
            break;
        }
    }
    if (devicePath.isEmpty())
        throw WifiJoinError(QStringLiteral("no-wifi-device"), QStringLiteral("No Wi-Fi device"));

    // Read once and kept to the end of join(), because `existing` below points into this list.
    const QList<SavedConnection> saved = co_await savedWifiConnections(timers, bus, o.service);

    // The network: a hidden one by its exact name, else the first in range that matches
    // (for the user's own network, the first that has a saved connection, if one has).
    QString ssid = request.ssid;
    // "/" stands for "no object" in NetworkManager's calls: it then picks the access point itself.
    QString accessPoint = QStringLiteral("/");
    // A hidden network does not announce its name, so a search for it could fail though it is
    // there. With a prefix the full name is unknown and the search has to be made all the same.
    if (!(request.hidden && request.match == WifiSsidMatch::exact)) {
        QDBusMessage scan = QDBusMessage::createMethodCall(o.service, devicePath, kWireless, QStringLiteral("RequestScan"));
        scan << QVariantMap();
        try {
            co_await call(timers, bus, scan);
        } catch (const WifiJoinError &e) {
            // A scan asked for shortly before is refused; the last results still serve.
            AppLogger::debug(QStringLiteral("Wi-Fi scan request refused: %1").arg(e.detail()));
        }
        QString found;
        // RequestScan returns before the results are in, so the list is read several times with a
        // pause before each look but the first: 5 looks make at most 4 pauses.
        for (int look = 0; look < o.scanLooks && found.isEmpty(); ++look) {
            if (look > 0)
                co_await timers->sleep(o.scanPause);
            const QDBusMessage aps = co_await call(
                timers, bus,
                QDBusMessage::createMethodCall(o.service, devicePath, kWireless, QStringLiteral("GetAllAccessPoints")));
            for (const QDBusObjectPath &ap : objectPaths(aps.arguments().value(0))) {
                const QString name = QString::fromUtf8(
                    bytes(co_await property(timers, bus, o.service, ap.path(), kAccessPoint, QStringLiteral("Ssid"))));
                if (!matches(name, request))
                    continue;
                const bool savedOne = savedFor(saved, name) != nullptr;
                // The first match is a fallback that a saved network may replace. With A unsaved
                // and B and C saved, all matching and listed in that order, `found` becomes A,
                // then B, and the break below stops before C. For a hotspot the first match ends
                // the search.
                if (found.isEmpty() || (request.keepSavedNetwork && savedOne)) {
                    found = name;
                    accessPoint = ap.path();
                }
                if (!request.keepSavedNetwork || savedOne)
                    break;
            }
        }
        if (found.isEmpty())
            throw WifiJoinError(QStringLiteral("not-found"),
                                QStringLiteral("No Wi-Fi network %1 in range").arg(request.describe()));
        ssid = found;
    }

    // A network NetworkManager has saved is joined with that connection, never with a
    // second one: the user's own network as saved, a device's hotspot with the key given.
    QString active;
    if (const SavedConnection *existing = savedFor(saved, ssid)) {
        const std::optional<ConnectionSettings> updated =
            request.keepSavedNetwork ? std::nullopt
                                     : co_await hotspotSettings(timers, bus, o.service, *existing, request);
        AppLogger::info(QStringLiteral("Joining Wi-Fi %1: network \"%2\", saved connection \"%3\" %4")
                            .arg(request.describe(), ssid, existing->id,
                                 updated ? QStringLiteral("with the security and key given") : QStringLiteral("as saved")));
        if (updated) {
            QDBusMessage update =
                QDBusMessage::createMethodCall(o.service, existing->path, kConnection, QStringLiteral("Update"));
            update << QVariant::fromValue(*updated);
            // The reply is awaited before the activation is asked for, so that NetworkManager does
            // not connect with the old key.
            co_await call(timers, bus, update);
        }
        QDBusMessage activate =
            QDBusMessage::createMethodCall(o.service, kManagerPath, kManager, QStringLiteral("ActivateConnection"));
        activate << QVariant::fromValue(QDBusObjectPath(existing->path)) << QVariant::fromValue(QDBusObjectPath(devicePath))
                 << QVariant::fromValue(QDBusObjectPath(accessPoint));
        const QDBusMessage activated = co_await call(timers, bus, activate);
        active = activated.arguments().value(0).value<QDBusObjectPath>().path();
    } else {
        AppLogger::info(
            QStringLiteral("Joining Wi-Fi %1: network \"%2\", a new saved connection").arg(request.describe(), ssid));
        QDBusMessage add = QDBusMessage::createMethodCall(o.service, kManagerPath, kManager,
                                                          QStringLiteral("AddAndActivateConnection"));
        add << QVariant::fromValue(settingsFor(ssid, request)) << QVariant::fromValue(QDBusObjectPath(devicePath))
            << QVariant::fromValue(QDBusObjectPath(accessPoint));
        const QDBusMessage added = co_await call(timers, bus, add);
        // This call returns the new settings path first and the active connection second, hence
        // index 1 where ActivateConnection has index 0.
        active = added.arguments().value(1).value<QDBusObjectPath>().path();
    }
    // Without an active connection there is nothing to poll, so the outcome stays open.
    if (active.isEmpty() || active == QStringLiteral("/"))
        co_return std::nullopt;

    // Follow the activation.
    const int looks = int(o.activationLimit / o.statePause);
    // A limit of 30 s with a pause of 500 ms, for example, gives 60 looks. The time the calls
    // themselves take is not counted, so the wait can last longer than the limit.
    for (int i = 0; i < looks; ++i) {
        uint state = 0;
        bool gone = false;
        try {
            state = (co_await property(timers, bus, o.service, active, kActive, QStringLiteral("State"))).toUInt();
        } catch (const WifiJoinError &) {
            gone = true; // the active connection was removed: the activation failed
        }
        if (gone || state == kActiveDeactivating || state == kActiveDeactivated)
            co_return false;
        if (state == kActiveActivated)
            co_return true;
        co_await timers->sleep(o.statePause);
    }
    // The limit ran out while the activation was still going on. It is not cancelled and may yet
    // succeed, so neither true nor false would be right.
    co_return std::nullopt;
}

} // namespace ondrel
