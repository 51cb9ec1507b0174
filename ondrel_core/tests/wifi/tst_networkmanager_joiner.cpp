// The NetworkManager joiner against a NetworkManager stand-in on a private message bus
// (a dbus-daemon this test starts): the device and access point it picks, the
// connection settings it sends, how it follows the activation, and the D-Bus failures.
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
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");

/// Answers the calls the joiner makes, from a script, and records what it was sent.
class FakeNetworkManager final : public QDBusVirtualObject {
public:
    QStringList ssids;         // access points in range, in order
    uint wifiDeviceType = 2;   // DeviceType of the second device (the first is Ethernet)
    QList<uint> activeStates;  // State of the active connection, in turn (the last repeats)
    QString addError;          // an error name for AddAndActivateConnection
    int scans = 0;
    int apLists = 0;
    int stateReads = 0;
    Settings settings;
    QString device;
    QString accessPoint;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &bus) override
    {
        const QString member = m.member();
        QDBusMessage reply;
        if (member == u"GetDevices") {
            reply = m.createReply(QVariant::fromValue(QList<QDBusObjectPath>{
                QDBusObjectPath(kRoot + QStringLiteral("/Devices/1")), QDBusObjectPath(kRoot + QStringLiteral("/Devices/2"))}));
        } else if (member == u"Get") {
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
            settings = qdbus_cast<Settings>(m.arguments().value(0));
            device = m.arguments().value(1).value<QDBusObjectPath>().path();
            accessPoint = m.arguments().value(2).value<QDBusObjectPath>().path();
            if (!addError.isEmpty())
                reply = m.createErrorReply(addError, QStringLiteral("Not allowed"));
            else
                reply = m.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(kRoot + QStringLiteral("/Settings/7"))),
                                                   QVariant::fromValue(QDBusObjectPath(kRoot + QStringLiteral("/ActiveConnection/3")))});
        } else {
            return false;
        }
        bus.send(reply);
        return true;
    }

private:
    QVariant property(const QString &path, const QString &name)
    {
        if (name == u"DeviceType")
            return path.endsWith(u"/Devices/1") ? 1u : wifiDeviceType;
        if (name == u"Ssid")
            return ssids.value(path.section(u'/', -1).toInt()).toUtf8();
        if (name == u"State") {
            const uint s = activeStates.isEmpty() ? 0u : activeStates.value(qMin(stateReads, int(activeStates.size()) - 1));
            ++stateReads;
            return s;
        }
        return {};
    }
};

} // namespace

class TestNetworkManagerJoiner : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<FakeNetworkManager> m_nm;
    SystemTimerSource m_timers;
    int m_round = 0;

    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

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
        [&] {
            QVERIFY(s.isConnected());
            QVERIFY(s.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
            QVERIFY(s.registerVirtualObject(kRoot, m_nm.get(), QDBusConnection::SubPath));
        }();
        QString result;
        try {
            const std::optional<bool> a = waitForTask(joiner(connect(client))->join(request));
            result = a ? (*a ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("none");
        } catch (const WifiJoinError &e) {
            result = QStringLiteral("error ") + e.code();
        }
        s.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        s.unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
        QDBusConnection::disconnectFromBus(server);
        QDBusConnection::disconnectFromBus(client);
        return result;
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<Settings>();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY2(m_daemon.waitForStarted(5000), "dbus-daemon (package dbus-daemon) is needed");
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
        m_nm->activeStates = {1, 1, 2};
        QCOMPARE(join({.ssid = QStringLiteral("ondrelMeter_"), .match = WifiSsidMatch::prefix}), QStringLiteral("true"));
        QCOMPARE(m_nm->scans, 1);
        QCOMPARE(m_nm->device, kRoot + QStringLiteral("/Devices/2")); // the Wi-Fi device, not the first one
        QCOMPARE(m_nm->accessPoint, kRoot + QStringLiteral("/AccessPoint/1"));
        const Settings &s = m_nm->settings;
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
        m_nm->activeStates = {2};
        QCOMPARE(join({.ssid = QStringLiteral("Lab"), .hidden = true}), QStringLiteral("true"));
        QCOMPARE(m_nm->scans, 0);
        QCOMPARE(m_nm->apLists, 0);
        QCOMPARE(m_nm->accessPoint, QStringLiteral("/"));
        QCOMPARE(m_nm->settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("hidden")).toBool(), true);
    }

    void activationOutcomes_data()
    {
        QTest::addColumn<QList<uint>>("states");
        QTest::addColumn<QString>("answer");
        QTest::newRow("deactivated") << QList<uint>{1, 4} << "false";
        QTest::newRow("deactivating") << QList<uint>{3} << "false";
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
        QTest::newRow("no network in range") << QStringList{QStringLiteral("Home")} << 2u << "" << "error not-found" << 3;
        QTest::newRow("no Wi-Fi device") << QStringList{QStringLiteral("Home")} << 1u << "" << "error no-wifi-device" << 0;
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
};

QTEST_GUILESS_MAIN(TestNetworkManagerJoiner)
#include "tst_networkmanager_joiner.moc"
