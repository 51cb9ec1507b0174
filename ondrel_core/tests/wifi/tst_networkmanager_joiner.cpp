// The NetworkManager joiner against a NetworkManager stand-in on a private message bus
// (a dbus-daemon this test starts): the device and access point it picks, the
// connection settings it sends, which saved connection it joins with (and what it changes
// in it), how it follows the activation, and the D-Bus failures.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_core/wifi/networkmanager_wifi_joiner.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

using Settings = QMap<QString, QVariantMap>;
// The devices, access points, saved connections and the active connection are all paths below this
// one, which lets a single registration of the fake serve them all.
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
// The settings section that holds key management and key. A connection without this section is an
// open network.
const QString kSecurity = QStringLiteral("802-11-wireless-security");
// The one error name the fake uses to refuse GetSettings, GetSecrets and Update. The row for a
// refused update expects it back as the code of the join's error.
const QString kDenied = QStringLiteral("org.freedesktop.NetworkManager.Settings.PermissionDenied");

/// A connection NetworkManager keeps, secrets included.
struct SavedConnection {
    // Holds the key as well; the fake removes it when it answers GetSettings and hands it out
    // through GetSecrets.
    Settings settings;
    bool readable = true;        // GetSettings answers (else: another user's connection)
    bool secretsReadable = true; // GetSecrets answers
    bool updatable = true;       // Update is allowed
};
using SavedConnections = QList<SavedConnection>;

/// A saved client connection for `ssid`; `keyMgmt` empty: open. It also holds settings of
/// its own (an id, a DNS list) that an update has to keep.
SavedConnection savedWifi(const QString &ssid, const QString &keyMgmt = {}, const QString &key = {},
                      quint64 timestamp = 0)
{
    // The id differs from the network's name on purpose: "Home" is kept as "Home (mine)". A joiner
    // that matched by id instead of by ssid would miss it, and an update that rewrote the id would
    // show.
    SavedConnection c;
    c.settings[QStringLiteral("connection")] = {{QStringLiteral("id"), ssid + QStringLiteral(" (mine)")},
                                                {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                                                {QStringLiteral("timestamp"), QVariant::fromValue(timestamp)}};
    // The name goes in as bytes, so that it travels over D-Bus as a byte array and not as a
    // string.
    c.settings[QStringLiteral("802-11-wireless")] = {{QStringLiteral("ssid"), ssid.toUtf8()},
                                                     {QStringLiteral("mode"), QStringLiteral("infrastructure")}};
    c.settings[QStringLiteral("ipv4")] = {{QStringLiteral("method"), QStringLiteral("auto")},
                                          {QStringLiteral("dns"), QVariant::fromValue(QList<uint>{16909060u})}};
    // Without key management the section is left out altogether, which is what makes the
    // connection open. The key's field follows the key management: "none" puts it in wep-key0,
    // other values, "sae" among them, in psk.
    if (!keyMgmt.isEmpty())
        c.settings[kSecurity] = {{QStringLiteral("key-mgmt"), keyMgmt},
                                 {keyMgmt == u"none" ? QStringLiteral("wep-key0") : QStringLiteral("psk"), key}};
    return c;
}

// Works on its own copy and returns it, so a row can take a savedWifi() and change one value in
// place. A section or name that does not exist yet is created.
SavedConnection with(SavedConnection c, const QString &section, const QString &name, const QVariant &value)
{
    c.settings[section][name] = value;
    return c;
}

/// "open" or the key management with the key, and ", hidden" for a hidden network.
QString describeSecurity(const Settings &s)
{
    // value() gives an empty map when the section is missing, which leaves the text at "open". A
    // map with key-mgmt "wpa-psk" and psk "k" becomes "wpa-psk psk=k", with ", hidden" behind it
    // if the network is marked so. The expected call lists are written in this form.
    const QVariantMap sec = s.value(kSecurity);
    QString text = QStringLiteral("open");
    if (sec.contains(QStringLiteral("key-mgmt"))) {
        text = sec.value(QStringLiteral("key-mgmt")).toString();
        for (const QString &field : {QStringLiteral("psk"), QStringLiteral("wep-key0")})
            if (sec.contains(field))
                text += QStringLiteral(" %1=%2").arg(field, sec.value(field).toString());
    }
    if (s.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("hidden")).toBool())
        text += QStringLiteral(", hidden");
    return text;
}

/// Answers the calls the joiner makes, from a script, and records what it was sent.
class FakeNetworkManager final : public QDBusVirtualObject {
public:
    // The position is the access point's number, counted from 0: the second name is served as
    // /AccessPoint/1. Saved connections, by contrast, are counted from 1.
    QStringList ssids;         // access points in range, in order
    uint wifiDeviceType = 2;   // DeviceType of the second device (the first is Ethernet)
    QList<uint> activeStates;  // State of the active connection, in turn (the last repeats)
    QString addError;          // an error name for AddAndActivateConnection
    int scans = 0;
    int apLists = 0;
    // Counts the reads and is also the position in activeStates, so the script starts over only
    // with a new fake.
    int stateReads = 0;
    // What the last AddAndActivateConnection sent. The device and access point below are also set
    // by ActivateConnection.
    Settings settings;
    QString device;
    QString accessPoint;
    SavedConnections saved;    // at .../Settings/1, /2, ...; a new connection is added to them
    QStringList calls;         // the changes asked for: add, update, activate

    QString introspect(const QString &) const override { return {}; }

    // Chooses the answer by the method's name alone; the interface is not looked at. Returning
    // false leaves the call to Qt, which answers it with a D-Bus error, so a call the script does
    // not know fails for the joiner instead of hanging.
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &bus) override
    {
        const QString member = m.member();
        QDBusMessage reply;
        // The Ethernet device comes first, so a joiner that took the first device without asking
        // its type would be caught.
        if (member == u"GetDevices") {
            reply = m.createReply(QVariant::fromValue(QList<QDBusObjectPath>{
                QDBusObjectPath(kRoot + QStringLiteral("/Devices/1")), QDBusObjectPath(kRoot + QStringLiteral("/Devices/2"))}));
        } else if (member == u"Get") {
            // The arguments of Get are the interface and then the property's name. The value is
            // wrapped in a QDBusVariant because the reply's signature is a variant, not the bare
            // type.
            reply = m.createReply(QVariant::fromValue(QDBusVariant(property(m.path(), m.arguments().value(1).toString()))));
        } else if (member == u"RequestScan") {
            ++scans;
            reply = m.createReply();
        } else if (member == u"GetAllAccessPoints") {
            ++apLists;
            QList<QDBusObjectPath> aps;
            for (int i = 0; i < ssids.size(); ++i)
                aps << QDBusObjectPath(kRoot + QStringLiteral("/AccessPoint/%1").arg(i));
            reply = m.createReply(QVariant::fromValue(aps));
        } else if (member == u"AddAndActivateConnection") {
            // The nested map arrives as a QDBusArgument that still has to be unpacked; this works
            // because initTestCase registered Settings.
            settings = qdbus_cast<Settings>(m.arguments().value(0));
            device = m.arguments().value(1).value<QDBusObjectPath>().path();
            accessPoint = m.arguments().value(2).value<QDBusObjectPath>().path();
            // Recorded before the error is considered, so a refused call is listed as well.
            calls << QStringLiteral("add %1 %2 at %3")
                         .arg(QString::fromUtf8(settings.value(QStringLiteral("802-11-wireless"))
                                                    .value(QStringLiteral("ssid"))
                                                    .toByteArray()),
                              describeSecurity(settings), where(accessPoint));
            if (!addError.isEmpty()) {
                reply = m.createErrorReply(addError, QStringLiteral("Not allowed"));
            } else {
                // Appended first, so that size() - 1 is the new entry's index: with an empty list
                // that is 0, served as /Settings/1. A later join with the same fake finds this
                // connection among the saved ones.
                saved.append({.settings = settings});
                reply = m.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(connectionPath(saved.size() - 1))),
                                                   QVariant::fromValue(QDBusObjectPath(kRoot + QStringLiteral("/ActiveConnection/3")))});
            }
        } else if (member == u"ActivateConnection") {
            const QString path = m.arguments().value(0).value<QDBusObjectPath>().path();
            device = m.arguments().value(1).value<QDBusObjectPath>().path();
            accessPoint = m.arguments().value(2).value<QDBusObjectPath>().path();
            // Shortened to the last part of the path: /Settings/2 at /AccessPoint/1 is recorded as
            // "activate 2 at ap 1".
            calls << QStringLiteral("activate %1 at %2").arg(path.section(u'/', -1), where(accessPoint));
            reply = m.createReply(QVariant::fromValue(QDBusObjectPath(kRoot + QStringLiteral("/ActiveConnection/3"))));
        } else if (member == u"ListConnections") {
            QList<QDBusObjectPath> paths;
            for (int i = 0; i < saved.size(); ++i)
                paths << QDBusObjectPath(connectionPath(i));
            reply = m.createReply(QVariant::fromValue(paths));
        } else if (member == u"GetSettings" || member == u"GetSecrets" || member == u"Update") {
            // Paths count from 1 and the list from 0, so /Settings/2 is index 1. A last part that
            // is not a number converts to 0 and ends up as -1, which the range check turns away.
            const int i = m.path().section(u'/', -1).toInt() - 1;
            if (i < 0 || i >= saved.size())
                return false;
            SavedConnection &c = saved[i];
            if (member == u"GetSettings") {
                // A copy, because the key is removed from the answer while the stored connection
                // has to keep it for GetSecrets and for later joins.
                Settings s = c.settings; // as NetworkManager gives them: without secrets
                if (s.contains(kSecurity)) {
                    s[kSecurity].remove(QStringLiteral("psk"));
                    s[kSecurity].remove(QStringLiteral("wep-key0"));
                }
                reply = c.readable ? m.createReply(QVariant::fromValue(s)) : m.createErrorReply(kDenied, QStringLiteral("No"));
            } else if (member == u"GetSecrets") {
                // Holds nothing but the key fields that are present, so an open connection is
                // answered with an empty map.
                Settings secrets;
                for (const QString &field : {QStringLiteral("psk"), QStringLiteral("wep-key0")})
                    if (c.settings.value(kSecurity).contains(field))
                        secrets[kSecurity][field] = c.settings.value(kSecurity).value(field);
                reply = c.secretsReadable ? m.createReply(QVariant::fromValue(secrets))
                                          : m.createErrorReply(kDenied, QStringLiteral("No"));
            } else {
                const Settings updated = qdbus_cast<Settings>(m.arguments().value(0));
                // Also recorded before the permission is looked at, so that the row with the
                // refused update can show that it was tried and that nothing followed it.
                calls << QStringLiteral("update %1 to %2").arg(i + 1).arg(describeSecurity(updated));
                // The sent settings replace the stored ones as a whole and are not merged.
                // Whatever the joiner leaves out is lost here, and savedConnections() notices it
                // by the id, the timestamp and the DNS list.
                if (c.updatable)
                    c.settings = updated;
                reply = c.updatable ? m.createReply() : m.createErrorReply(kDenied, QStringLiteral("No"));
            }
        } else {
            return false;
        }
        // Reached with a reply set by one of the branches above; the others have already returned
        // false.
        bus.send(reply);
        return true;
    }

private:
    static QString connectionPath(qsizetype index) { return kRoot + QStringLiteral("/Settings/%1").arg(index + 1); }
    static QString where(const QString &accessPoint)
    {
        // The path "/" stands for no particular access point and is written as "any"; a path
        // ending in /AccessPoint/2 becomes "ap 2".
        return accessPoint == u"/" ? QStringLiteral("any") : QStringLiteral("ap ") + accessPoint.section(u'/', -1);
    }

    QVariant property(const QString &path, const QString &name)
    {
        // Both results are unsigned, so the value keeps the D-Bus type uint32 whichever device is
        // asked.
        if (name == u"DeviceType")
            return path.endsWith(u"/Devices/1") ? 1u : wifiDeviceType;
        if (name == u"Ssid")
            return ssids.value(path.section(u'/', -1).toInt()).toUtf8();
        if (name == u"State") {
            // Steps through the script and stays on its last entry: {1, 1, 2} gives 1, 1, 2 and
            // then 2 for further reads. Without a script the state is 0.
            const uint s = activeStates.isEmpty() ? 0u : activeStates.value(qMin(stateReads, int(activeStates.size()) - 1));
            ++stateReads;
            return s;
        }
        return {};
    }
};

} // namespace

// Lets the two types be columns of the test data. The macro needs the complete type and has to
// stand outside any namespace.
Q_DECLARE_METATYPE(SavedConnections)
Q_DECLARE_METATYPE(ondrel::WifiJoinRequest)

class TestNetworkManagerJoiner : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    // Replaced before each test by init(). The bus refers to it by a plain pointer, so join()
    // unregisters it before it returns.
    std::unique_ptr<FakeNetworkManager> m_nm;
    SystemTimerSource m_timers;
    // Numbers the joins, which gives each its own connection names. Under a name already in use,
    // connectToBus() would hand back the existing connection.
    int m_round = 0;

    // Hides QObject::connect inside this class; a signal connection here would have to name
    // QObject.
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

    // Short pauses and limits keep the tests fast, and two of the values show up in expected
    // results: three looks in the row where no network is in range, and 200 ms before an
    // activation that never completes is given up.
    std::shared_ptr<NetworkManagerWifiJoiner> joiner(const QDBusConnection &client)
    {
        NetworkManagerJoinerOptions o;
        o.scanLooks = 3;
        o.scanPause = 10ms;
        o.statePause = 10ms;
        o.activationLimit = 200ms;
        return std::make_shared<NetworkManagerWifiJoiner>(m_timers, client, o);
    }

    /// One join through a fresh pair of connections; the answer, or the error's code.
    QString join(const WifiJoinRequest &request)
    {
        const QString server = QStringLiteral("nm-server-%1").arg(++m_round);
        const QString client = QStringLiteral("nm-client-%1").arg(m_round);
        QDBusConnection s = connect(server);
        // The checks stand in a lambda because a failing QVERIFY returns without a value, which
        // this function, returning a QString, could not do. A failure therefore leaves just the
        // lambda; the join below still runs, with the test already marked as failed.
        [&] {
            QVERIFY(s.isConnected());
            QVERIFY(s.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
            // SubPath sends calls for the paths below kRoot to the same object, which then tells
            // them apart by the message's path.
            QVERIFY(s.registerVirtualObject(kRoot, m_nm.get(), QDBusConnection::SubPath));
        }();
        QString result;
        try {
            // The joiner is a temporary that lives to the end of this statement, and so until the
            // wait is over.
            const std::optional<bool> a = waitForTask(joiner(connect(client))->join(request));
            // Keeps the three answers apart: activated is "true", ended without success is
            // "false", and an empty optional, when the limit has passed, is "none".
            result = a ? (*a ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("none");
        } catch (const WifiJoinError &e) {
            result = QStringLiteral("error ") + e.code();
        }
        // Gives the service name back so that the next round's server can claim it, and takes the
        // fake off the bus while it still exists.
        s.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        s.unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
        QDBusConnection::disconnectFromBus(server);
        QDBusConnection::disconnectFromBus(client);
        return result;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first message that carries Settings; without it QtDBus can
        // neither send nor unpack the nested map.
        qDBusRegisterMetaType<Settings>();
        AppLogger::init({}, {});
        // --nofork keeps the daemon as this process's own child, so that cleanupTestCase can end
        // it. --print-address makes it write the address of its bus to the output read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon (package dbus-daemon) is needed");
        // Waits for a complete line, so the address is not read while only part of it has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 5000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    void init() { m_nm = std::make_unique<FakeNetworkManager>(); }

    void prefixTakesTheFirstMatchingNetwork()
    {
        m_nm->ssids = {QStringLiteral("Home"), QStringLiteral("ondrelMeter_A1"), QStringLiteral("ondrelMeter_B2")};
        // Two reads of 1 keep the joiner waiting and the 2 ends the join. The three reads expected
        // below show that it stops asking once the connection is active.
        m_nm->activeStates = {1, 1, 2};
        QCOMPARE(join({.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix}), QStringLiteral("true"));
        QCOMPARE(m_nm->scans, 1);
        QCOMPARE(m_nm->device, kRoot + QStringLiteral("/Devices/2")); // the Wi-Fi device, not the first one
        // "Home" is access point 0 and does not fit the prefix; ondrelMeter_A1 at 1 comes before
        // ondrelMeter_B2 at 2.
        QCOMPARE(m_nm->accessPoint, kRoot + QStringLiteral("/AccessPoint/1"));
        const Settings &s = m_nm->settings;
        // The new connection is named after the network that was found, not after the prefix that
        // was asked for.
        QCOMPARE(s.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString(), QStringLiteral("ondrelMeter_A1"));
        QCOMPARE(s.value(QStringLiteral("connection")).value(QStringLiteral("type")).toString(),
                 QStringLiteral("802-11-wireless"));
        QCOMPARE(s.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray(),
                 QByteArray("ondrelMeter_A1"));
        QVERIFY(!s.contains(QStringLiteral("802-11-wireless-security"))); // open
        QCOMPARE(m_nm->stateReads, 3);
    }

    void securedNetworksCarryTheirKey_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("keyMgmt");
        QTest::addColumn<QString>("keyField");
        QTest::newRow("wpa2") << int(WifiJoinSecurity::wpa2Psk) << "wpa-psk" << "psk";
        // WEP has no key management of its own, so it is sent as "none", and the key moves to
        // another field.
        QTest::newRow("wep") << int(WifiJoinSecurity::wep) << "none" << "wep-key0";
    }

    void securedNetworksCarryTheirKey()
    {
        QFETCH(int, security);
        QFETCH(QString, keyMgmt);
        QFETCH(QString, keyField);
        m_nm->ssids = {QStringLiteral("DRAVIK-IOT-9")};
        m_nm->activeStates = {2};
        QCOMPARE(join({.ssid = QStringLiteral("DRAVIK-IOT-"), .match = WifiSsidMatch::prefix,
                       .security = WifiJoinSecurity(security), .key = QStringLiteral("dev-key-123")}),
                 QStringLiteral("true"));
        const QVariantMap sec = m_nm->settings.value(QStringLiteral("802-11-wireless-security"));
        QCOMPARE(sec.value(QStringLiteral("key-mgmt")).toString(), keyMgmt);
        QCOMPARE(sec.value(keyField).toString(), QStringLiteral("dev-key-123"));
    }

    void hiddenNetworkIsJoinedByNameWithoutScan()
    {
        // No access points are set, so a joiner that searched the list would not find "Lab" and
        // the join would fail.
        m_nm->activeStates = {2};
        QCOMPARE(join({.ssid = QStringLiteral("Lab"), .hidden = true}), QStringLiteral("true"));
        QCOMPARE(m_nm->scans, 0);
        QCOMPARE(m_nm->apLists, 0);
        // The root path leaves the choice of access point to NetworkManager, as a hidden network
        // is not looked up first.
        QCOMPARE(m_nm->accessPoint, QStringLiteral("/"));
        QCOMPARE(m_nm->settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("hidden")).toBool(), true);
    }

    void activationOutcomes_data()
    {
        QTest::addColumn<QList<uint>>("states");
        QTest::addColumn<QString>("answer");
        QTest::newRow("deactivated") << QList<uint>{1, 4} << "false";
        QTest::newRow("deactivating") << QList<uint>{3} << "false";
        // The single 1 repeats for as long as it is read, so the join ends through the 200 ms
        // limit and has no answer.
        QTest::newRow("never activated within the limit") << QList<uint>{1} << "none";
    }

    void activationOutcomes()
    {
        QFETCH(QList<uint>, states);
        m_nm->ssids = {QStringLiteral("Home")};
        m_nm->activeStates = states;
        QTEST(join({.ssid = QStringLiteral("Home")}), "answer");
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("ssids");
        QTest::addColumn<uint>("wifiType");
        QTest::addColumn<QString>("addError");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("looks");
        // Looks three times, the number set in joiner(), before it reports that nothing matches.
        QTest::newRow("no network in range") << QStringList{QStringLiteral("Home")} << 2u << "" << "error not-found" << 3;
        // With type 1 the second device is no Wi-Fi device either, so the join ends before an
        // access point list is asked for.
        QTest::newRow("no Wi-Fi device") << QStringList{QStringLiteral("Home")} << 1u << "" << "error no-wifi-device" << 0;
        // The network is found at the first look, and the D-Bus error's name becomes the code of
        // the join's error.
        QTest::newRow("refused by NetworkManager")
            << QStringList{QStringLiteral("ondrelMeter_1")} << 2u << "org.freedesktop.NetworkManager.PermissionDenied"
            << "error org.freedesktop.NetworkManager.PermissionDenied" << 1;
    }

    void failures()
    {
        QFETCH(QStringList, ssids);
        QFETCH(uint, wifiType);
        QFETCH(QString, addError);
        m_nm->ssids = ssids;
        m_nm->wifiDeviceType = wifiType;
        m_nm->addError = addError;
        QTEST(join({.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix}), "result");
        QTEST(m_nm->apLists, "looks");
    }

    // Which connection a join uses, with the networks "Neighbour", "Home", "DRAVIK-IOT-07",
    // "ondrelMeter_A1" and "ondrelMeter_B2" in range (access points 0 to 4): a saved one is
    // activated, never added again; the user's own network keeps its saved settings, a
    // device's hotspot gets the security and key the request gives where they differ.
    void savedConnections_data()
    {
        QTest::addColumn<SavedConnections>("saved");
        QTest::addColumn<WifiJoinRequest>("request");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("answer");

        const WifiJoinRequest home{.ssid = QStringLiteral("Home"), .security = WifiJoinSecurity::wpa2Psk,
                                   .key = QStringLiteral("typed-key"), .keepSavedNetwork = true};
        const WifiJoinRequest dravik{.ssid = QStringLiteral("DRAVIK-IOT-"), .match = WifiSsidMatch::prefix,
                                     .security = WifiJoinSecurity::wpa2Psk, .key = QStringLiteral("dev-key-123")};
        const WifiJoinRequest meter{.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix};
        // The same request as the open hotspot except for keepSavedNetwork, so rows using the two
        // differ by that flag alone.
        WifiJoinRequest ownByPrefix = meter;
        ownByPrefix.keepSavedNetwork = true;
        const WifiJoinRequest attic{.ssid = QStringLiteral("Attic"), .security = WifiJoinSecurity::wpa2Psk,
                                    .key = QStringLiteral("typed-key"), .hidden = true, .keepSavedNetwork = true};
        const WifiJoinRequest hiddenHotspot{.ssid = QStringLiteral("DRAVIK-IOT-07"), .security = WifiJoinSecurity::wpa2Psk,
                                            .key = QStringLiteral("dev-key-123"), .hidden = true};
        const QString wpa = QStringLiteral("wpa-psk");
        SavedConnection foreign = savedWifi(QStringLiteral("Home"), wpa, QStringLiteral("theirs"));
        foreign.readable = false;
        // The stored key already equals the one requested. The update its row expects can
        // therefore come only from the key being unreadable.
        SavedConnection secretKept = savedWifi(QStringLiteral("DRAVIK-IOT-07"), wpa, QStringLiteral("dev-key-123"));
        secretKept.secretsReadable = false;
        // Its key differs from the request's, which forces the update that is then refused.
        SavedConnection locked = savedWifi(QStringLiteral("DRAVIK-IOT-07"), wpa, QStringLiteral("old-key"));
        locked.updatable = false;
        const QStringList activateHome{QStringLiteral("activate 1 at ap 1")};

        QTest::newRow("own network, nothing saved: a new connection")
            << SavedConnections{} << home << QStringList{QStringLiteral("add Home wpa-psk psk=typed-key at ap 1")}
            << "true";
        QTest::newRow("own network saved: joined as saved, its key untouched")
            << SavedConnections{savedWifi(QStringLiteral("Home"), wpa, QStringLiteral("saved-key"))} << home
            << activateHome << "true";
        // The request asks for WPA2 and the saved connection has "sae", yet no update is expected:
        // keepSavedNetwork puts the saved settings before the given ones.
        QTest::newRow("own network saved with other security: as saved")
            << SavedConnections{savedWifi(QStringLiteral("Home"), QStringLiteral("sae"), QStringLiteral("saved-key"))}
            << home << activateHome << "true";
        // The timestamps are 100, 300 and 200, so the second connection wins although it is
        // neither first nor last in the list.
        QTest::newRow("own network saved three times: the one used last")
            << SavedConnections{savedWifi(QStringLiteral("Home"), wpa, QStringLiteral("a"), 100),
                                savedWifi(QStringLiteral("Home"), wpa, QStringLiteral("b"), 300),
                                savedWifi(QStringLiteral("Home"), wpa, QStringLiteral("c"), 200)}
            << home << QStringList{QStringLiteral("activate 2 at ap 1")} << "true";
        // All timestamps are 0, so the order of the list decides. "Neighbour" takes number 1,
        // which makes the first "Home" number 2.
        QTest::newRow("own network saved twice, never used: the first listed")
            << SavedConnections{savedWifi(QStringLiteral("Neighbour")), savedWifi(QStringLiteral("Home"), wpa, "a"),
                                savedWifi(QStringLiteral("Home"), wpa, "b")}
            << home << QStringList{QStringLiteral("activate 2 at ap 1")} << "true";
        // Each saved entry fails in one respect: the name merely begins like "Home", the mode is
        // "ap", or the type is Ethernet. None is activated, and a new connection is added.
        QTest::newRow("connections of another name, kind or mode are no match")
            << SavedConnections{savedWifi(QStringLiteral("Home2"), wpa, "a"),
                                with(savedWifi(QStringLiteral("Home")), QStringLiteral("802-11-wireless"),
                                     QStringLiteral("mode"), QStringLiteral("ap")),
                                with(savedWifi(QStringLiteral("Home")), QStringLiteral("connection"),
                                     QStringLiteral("type"), QStringLiteral("802-3-ethernet"))}
            << home << QStringList{QStringLiteral("add Home wpa-psk psk=typed-key at ap 1")} << "true";
        QTest::newRow("another user's connection is passed over")
            << SavedConnections{foreign} << home << QStringList{QStringLiteral("add Home wpa-psk psk=typed-key at ap 1")}
            << "true";
        // The unrelated "Home" comes first, so the expected 2 shows that the connection was found
        // by its name. The equal key means no update is sent.
        QTest::newRow("hotspot saved with the key given: joined as saved")
            << SavedConnections{savedWifi(QStringLiteral("Home"), wpa, "a"),
                                savedWifi(QStringLiteral("DRAVIK-IOT-07"), wpa, QStringLiteral("dev-key-123"))}
            << dravik << QStringList{QStringLiteral("activate 2 at ap 2")} << "true";
        QTest::newRow("hotspot saved with another key: the key is replaced")
            << SavedConnections{savedWifi(QStringLiteral("DRAVIK-IOT-07"), wpa, QStringLiteral("old-key"))} << dravik
            << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123"), QStringLiteral("activate 1 at ap 2")}
            << "true";
        QTest::newRow("hotspot whose saved key cannot be read: the key is set")
            << SavedConnections{secretKept} << dravik
            << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123"), QStringLiteral("activate 1 at ap 2")}
            << "true";
        QTest::newRow("hotspot saved open, now secured")
            << SavedConnections{savedWifi(QStringLiteral("DRAVIK-IOT-07"))} << dravik
            << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123"), QStringLiteral("activate 1 at ap 2")}
            << "true";
        // The key's text is the same as in the request, but it is stored for WEP. The difference
        // in key management alone has to cause the update.
        QTest::newRow("hotspot saved with WEP, now WPA2")
            << SavedConnections{savedWifi(QStringLiteral("DRAVIK-IOT-07"), QStringLiteral("none"), "dev-key-123")}
            << dravik
            << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123"), QStringLiteral("activate 1 at ap 2")}
            << "true";
        QTest::newRow("open hotspot saved open")
            << SavedConnections{savedWifi(QStringLiteral("ondrelMeter_A1"))} << meter
            << QStringList{QStringLiteral("activate 1 at ap 3")} << "true";
        // The request has no security, so the update has to drop the whole section and not just
        // the key.
        QTest::newRow("open hotspot saved secured: the security is dropped")
            << SavedConnections{savedWifi(QStringLiteral("ondrelMeter_A1"), wpa, "k")} << meter
            << QStringList{QStringLiteral("update 1 to open"), QStringLiteral("activate 1 at ap 3")} << "true";
        // A saved connection does not draw the choice to its network: ondrelMeter_B2 at access
        // point 4 is saved, but ondrelMeter_A1 at 3 comes first and gets a new connection.
        QTest::newRow("hotspot by prefix: the first in range, saved or not")
            << SavedConnections{savedWifi(QStringLiteral("ondrelMeter_B2"))} << meter
            << QStringList{QStringLiteral("add ondrelMeter_A1 open at ap 3")} << "true";
        // The opposite of the row above with the same saved list: for the user's own network the
        // saved ondrelMeter_B2 goes before the unsaved ondrelMeter_A1.
        QTest::newRow("own network by prefix: the first in range that is saved")
            << SavedConnections{savedWifi(QStringLiteral("ondrelMeter_B2"))} << ownByPrefix
            << QStringList{QStringLiteral("activate 1 at ap 4")} << "true";
        QTest::newRow("own network by prefix, none saved: the first in range")
            << SavedConnections{} << ownByPrefix << QStringList{QStringLiteral("add ondrelMeter_A1 open at ap 3")}
            << "true";
        // The saved connection is not marked hidden and has another key, and still no update is
        // sent, since the user's own settings are kept.
        QTest::newRow("hidden own network saved")
            << SavedConnections{savedWifi(QStringLiteral("Attic"), wpa, QStringLiteral("saved-key"))} << attic
            << QStringList{QStringLiteral("activate 1 at any")} << "true";
        QTest::newRow("hidden own network not saved")
            << SavedConnections{} << attic
            << QStringList{QStringLiteral("add Attic wpa-psk psk=typed-key, hidden at any")} << "true";
        // Key and key management already agree; the missing hidden mark alone leads to the update.
        QTest::newRow("hidden hotspot saved as visible: marked hidden")
            << SavedConnections{savedWifi(QStringLiteral("DRAVIK-IOT-07"), wpa, QStringLiteral("dev-key-123"))}
            << hiddenHotspot
            << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123, hidden"), QStringLiteral("activate 1 at any")}
            << "true";
        QTest::newRow("hotspot update refused: no join, no second connection")
            << SavedConnections{locked} << dravik << QStringList{QStringLiteral("update 1 to wpa-psk psk=dev-key-123")}
            << "error " + kDenied;
    }

    void savedConnections()
    {
        QFETCH(SavedConnections, saved);
        QFETCH(WifiJoinRequest, request);
        m_nm->ssids = {QStringLiteral("Neighbour"), QStringLiteral("Home"), QStringLiteral("DRAVIK-IOT-07"),
                       QStringLiteral("ondrelMeter_A1"), QStringLiteral("ondrelMeter_B2")};
        // Active at the first read, so the rows differ in the choice of connection and not in how
        // the activation is followed.
        m_nm->activeStates = {2};
        // The fake gets its own copy to change, while `saved` stays as it was for the comparison
        // below.
        m_nm->saved = saved;
        QTEST(join(request), "answer");
        // The full list is compared in order, so a missing or extra call fails the row, and so
        // does an activation before its update.
        QTEST(m_nm->calls, "calls");
        // An update keeps everything else the connection holds.
        for (qsizetype i = 0; i < saved.size(); ++i) {
            // Pairing by position works because the fake appends new connections at the end and
            // never removes one; an added connection lies past this loop.
            const Settings &before = saved[i].settings;
            const Settings &after = m_nm->saved[i].settings;
            QCOMPARE(after.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString(),
                     before.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString());
            QCOMPARE(after.value(QStringLiteral("connection")).value(QStringLiteral("timestamp")).toULongLong(),
                     before.value(QStringLiteral("connection")).value(QStringLiteral("timestamp")).toULongLong());
            // After an update the list may still be a packed QDBusArgument, otherwise it is a
            // plain list; qdbus_cast reads both.
            QCOMPARE(qdbus_cast<QList<uint>>(after.value(QStringLiteral("ipv4")).value(QStringLiteral("dns"))),
                     QList<uint>{16909060u});
        }
    }

    // Joining one hotspot again and again leaves one saved connection for it, which
    // follows the key entered last; the key is in no log line.
    void repeatedJoinsKeepOneConnection()
    {
        QStringList lines;
        // The sink collects log lines from the three joins for the check at the end.
        AppLogger::setConsoleSink([&lines](const QString &line) { lines << line; });
        m_nm->ssids = {QStringLiteral("DRAVIK-IOT-07")};
        m_nm->activeStates = {2};
        WifiJoinRequest r{.ssid = QStringLiteral("DRAVIK-IOT-"), .match = WifiSsidMatch::prefix,
                          .security = WifiJoinSecurity::wpa2Psk, .key = QStringLiteral("first-secret")};
        // The fake stays the same across the three joins, so what the first one adds is saved for
        // the second. That one finds an equal key and just activates; the third brings another key
        // and updates first.
        QCOMPARE(join(r), QStringLiteral("true"));
        QCOMPARE(join(r), QStringLiteral("true"));
        r.key = QStringLiteral("second-secret");
        QCOMPARE(join(r), QStringLiteral("true"));
        // Replaces the sink, which refers to the local list, once the joins are done.
        AppLogger::setConsoleSink({});
        QCOMPARE(m_nm->calls, (QStringList{QStringLiteral("add DRAVIK-IOT-07 wpa-psk psk=first-secret at ap 0"),
                                           QStringLiteral("activate 1 at ap 0"),
                                           QStringLiteral("update 1 to wpa-psk psk=second-secret"),
                                           QStringLiteral("activate 1 at ap 0")}));
        QCOMPARE(m_nm->saved.size(), 1);
        // Without any lines the loop below would check nothing and pass.
        QVERIFY(!lines.isEmpty());
        // Both keys contain the word "secret", so one search covers the first and the second.
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.contains(u"secret"), qPrintable(line));
    }
};

// Needs no display: the main function creates a QCoreApplication, whose event loop is enough for
// D-Bus and the timers.
QTEST_GUILESS_MAIN(TestNetworkManagerJoiner)
#include "tst_networkmanager_joiner.moc"
