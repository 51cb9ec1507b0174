// NetworkScannerNotifier with an injected environment: a fixed LAN address, a fake
// sleeper, a connectivity source the test triggers, and real scanners against simulated
// devices on 127.0.N.M (ports 80/443). Run inside a private network namespace.
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QPointer>
#include <QTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Emits the monitor's signal on demand, so a test decides when a network change arrives and which
// connection kinds it names.
class FakeConnectivity : public ConnectivityMonitor {
public:
    void fire(const QStringList &kinds) { emit connectivityChanged(kinds); }
};

// The environment's callbacks capture this, and the environment holds a bare pointer to sleeper,
// so a Fixture has to stay at its address once built. Members are destroyed in reverse order: the
// simulated devices go first, then the container, and after it the environment, sleeper and cache
// that its providers use.
struct Fixture {
    std::shared_ptr<MemoryPreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    std::shared_ptr<DevicePasswordCache> cache =
        std::make_shared<DevicePasswordCache>(std::make_shared<MemoryCredentialStore>());
    FakeSleeper sleeper;
    std::optional<QString> address;
    int lookups = 0;
    // The unique_ptr made in createConnectivityMonitor goes to the caller. This pointer only
    // observes, and turns null when the monitor is destroyed.
    QPointer<FakeConnectivity> connectivity;
    std::shared_ptr<ScanEnvironment> env = std::make_shared<ScanEnvironment>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<SimDevice>> devices;

    explicit Fixture(std::optional<QString> lanAddress) : address(std::move(lanAddress))
    {
        // Reads address at the time of the call, so a test moves the machine to another subnet by
        // assigning f.address between two lookups.
        env->localIpAddress = [this] {
            ++lookups;
            return address;
        };
        env->sleeper = &sleeper;
        env->createScanner = [this](std::shared_ptr<KnownDeviceIpStore> store) {
            DeviceScannerOptions o;
            o.connectTimeout = 1500ms;
            o.receiveTimeout = 1500ms;
            // The options take a bare pointer; the Fixture's shared pointer keeps the cache alive
            // behind it.
            o.certificateStore = cache.get();
            return std::make_shared<DeviceScanner>(std::move(store), o);
        };
        env->createConnectivityMonitor = [this] {
            auto monitor = std::make_unique<FakeConnectivity>();
            // Noted before the return, which moves the monitor out of this function.
            connectivity = monitor.get();
            return monitor;
        };
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs), scanEnvironmentProvider.overrideWithValue(env)});
    }

    // Without https the HTTPS port is set to -1 instead of 443. The Fixture owns the device, so it
    // lives until the test function ends.
    void addDevice(const QString &ip, const QString &type, bool https = false)
    {
        SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = QHostAddress(ip);
        cfg.httpsPort = https ? 443 : -1;
        devices.push_back(std::make_unique<SimDevice>(cfg));
        devices.back()->start();
    }

    NetworkScannerNotifier *notifier() { return container->notifier(networkScannerProvider); }
    std::shared_ptr<SettingsStore> settings() { return container->read(settingsStoreProvider); }
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList addresses(const QList<DevDevice> &devices)
{
    QStringList l;
    for (const DevDevice &d : devices)
        l << d.ipAddress();
    return l;
}

} // namespace

// The tests start a scan through the notifier, let waitForTask wait until its task has ended, and
// then judge the published ScanState and the addresses stored in the settings. Each test uses a
// subnet number of its own under 127.0.
class TestNetworkScannerNotifier : public QObject {
    Q_OBJECT

private slots:
    void scanOfTheOwnSubnet()
    {
        Fixture f(QStringLiteral("127.0.123.10"));
        f.addDevice(QStringLiteral("127.0.123.20"), QStringLiteral("brenvo9s"), true);
        f.addDevice(QStringLiteral("127.0.123.1"), QStringLiteral("kestro"));
        QList<ScanState> states;
        // Reads the state again at each notification, which gives the history checked below. The
        // handle also keeps the provider in use while it lives.
        auto watch = f.container->watch(networkScannerProvider, [&] { states.append(f.container->read(networkScannerProvider)); });
        QCOMPARE(watch.value(), ScanState());

        waitForTask(f.notifier()->resolveAndScan());
        const ScanState end = watch.value();
        QVERIFY(!end.isScanning());
        QCOMPARE(end.subnet(), QStringLiteral("127.0.123"));
        // Hosts .1 to .254 make 254 addresses. The machine's own address .10 is one of them and is
        // not probed, which leaves 253.
        QCOMPARE(end.scannedCount(), 253);
        QCOMPARE(end.totalCount(), 254);
        QCOMPARE(addresses(end.devices()), (QStringList{"127.0.123.20", "127.0.123.1"})); // .1 last
        QVERIFY(end.devices().first().isHttps());
        QCOMPARE(end.error(), std::nullopt);
        QVERIFY(!end.requiresLan());

        // Every probed address and every device was published while scanning.
        QVERIFY(states.size() > 253);
        QVERIFY(states.first().isScanning());
        // The first notification is the start of the scan, before any probe has been counted.
        QCOMPARE(states.first().scannedCount(), 0);
        // The found addresses are remembered under their subnet, in the order of the device list.
        QCOMPARE(f.settings()->knownDeviceIps(QStringLiteral("127.0.123")), (QStringList{"127.0.123.20", "127.0.123.1"}));
        QVERIFY(end.toString().startsWith(QStringLiteral("ScanState(devices: [DevDevice(")));
        QVERIFY(end.toString().endsWith(QStringLiteral("subnet: 127.0.123, requiresLan: false, localNetworkDenied: false, error: null)")));
    }

    void noLanAddressAfterThreeLookups()
    {
        Fixture f(std::nullopt);
        auto watch = f.container->watch(networkScannerProvider);
        waitForTask(f.notifier()->resolveAndScan());
        QCOMPARE(f.lookups, 3);
        // Three lookups have two gaps between them: a pause of 1500 ms is recorded for each gap
        // and none after the last failed lookup.
        QCOMPARE(f.sleeper.sleeps(), (QList<std::chrono::milliseconds>{1500ms, 1500ms}));
        const ScanState s = watch.value();
        QVERIFY(s.requiresLan());
        QVERIFY(!s.isScanning());
        // A missing subnet is an empty string in the state, but nullopt from the notifier.
        QCOMPARE(s.subnet(), QString());
        QCOMPARE(f.notifier()->currentSubnet(), std::nullopt);
    }

    void demoDevicesFollowTheSwitch()
    {
        Fixture f(QStringLiteral("127.0.124.10"));
        f.addDevice(QStringLiteral("127.0.124.9"), QStringLiteral("brenvo"));
        f.addDevice(QStringLiteral("127.0.124.100"), QStringLiteral("kestro"));
        bool switched = false;
        auto watch = f.container->watch(networkScannerProvider);
        auto dummies = f.container->watch(showDebugDummiesProvider);
        // Turns the switch on from inside the notification of the first found device, so the
        // change falls into a running scan. The flag is set before setState, so a notification
        // raised by that call does not switch again.
        Subscription sub = f.container->listen(networkScannerProvider, [&](const ScanState *, const ScanState &s) {
            if (!switched && s.devices().size() == 1) {
                switched = true;
                f.container->notifier(showDebugDummiesProvider)->setState(true);
            }
        });
        waitForTask(f.notifier()->resolveAndScan());
        QVERIFY(switched);
        // The demonstration devices join the running scan without dropping what it has found or
        // still finds: two real and two demonstration addresses are in the final list.
        QCOMPARE(addresses(watch.value().devices()), (QStringList{"127.0.124.9", "192.0.2.10", "11.11.11.2", "127.0.124.100"}));
        QVERIFY(watch.value().devices().at(1).isDummy());

        // A new scan starts with the demonstration devices; switching off removes them.
        f.notifier()->reset();
        QCOMPARE(addresses(watch.value().devices()), (QStringList{"192.0.2.10", "11.11.11.2"}));
        f.container->notifier(showDebugDummiesProvider)->setState(false);
        QVERIFY(watch.value().devices().isEmpty());
    }

    void connectivityChangeRestartsOnlyForAnotherSubnet()
    {
        Fixture f(QStringLiteral("127.0.14.10"));
        // The device is on subnet 15 while the machine starts on 14, so only the scan after the
        // change can find it.
        f.addDevice(QStringLiteral("127.0.15.7"), QStringLiteral("brenvo"));
        auto watch = f.container->watch(networkScannerProvider);
        waitForTask(f.notifier()->resolveAndScan());
        const ScanState before = watch.value();
        QCOMPARE(before.subnet(), QStringLiteral("127.0.14"));

        // Same subnet: nothing happens.
        QVERIFY(f.connectivity);
        f.connectivity->fire({QStringLiteral("wifi")});
        // The first lookup of the initial scan succeeded and needed no pause. The one recorded
        // sleep therefore comes from this event and shows that the notifier reacted to it.
        QTRY_COMPARE(f.sleeper.sleeps().size(), 1);
        QCOMPARE(watch.value(), before);

        // Another subnet: reset and a scan of the new one.
        f.address = QStringLiteral("127.0.15.10");
        f.connectivity->fire({QStringLiteral("ethernet"), QStringLiteral("wifi")});
        // The subnet is part of the condition because the finished state of the old scan is not
        // scanning either.
        QTRY_VERIFY(watch.value().subnet() == QStringLiteral("127.0.15") && !watch.value().isScanning());
        QCOMPARE(addresses(watch.value().devices()), QStringList{"127.0.15.7"});
        QCOMPARE(f.notifier()->currentSubnet(), std::optional<QString>(QStringLiteral("127.0.15")));
    }

    void aReplacedScanNeitherPublishesNorRemembers()
    {
        Fixture f(QStringLiteral("127.0.16.10"));
        f.addDevice(QStringLiteral("127.0.16.11"), QStringLiteral("brenvo"));
        f.addDevice(QStringLiteral("127.0.17.11"), QStringLiteral("kestro"));
        // No device answers at .99. The entry is a marker: if the replaced scan stored its result,
        // the list would no longer be exactly this one.
        waitForTask(f.settings()->rememberDeviceIps(QStringLiteral("127.0.16"), {QStringLiteral("127.0.16.99")}));
        auto watch = f.container->watch(networkScannerProvider);
        QCoro::Task<> first = f.notifier()->startScan(QStringLiteral("127.0.16"));
        // Starts while the first scan is still under way and takes its place. The blanks around
        // the subnet are trimmed, as the states and settings below show.
        QCoro::Task<> second = f.notifier()->startScan(QStringLiteral(" 127.0.17 "));
        waitForTask(std::move(second));
        // The replaced task has to end too. It is awaited before the checks, so that nothing it
        // does late is missed.
        waitForTask(std::move(first));
        const ScanState s = watch.value();
        QCOMPARE(s.subnet(), QStringLiteral("127.0.17"));
        QCOMPARE(addresses(s.devices()), QStringList{"127.0.17.11"});
        QCOMPARE(s.scannedCount(), 254); // own address elsewhere: every address probed
        QCOMPARE(f.settings()->knownDeviceIps(QStringLiteral("127.0.16")), QStringList{"127.0.16.99"});
        QCOMPARE(f.settings()->knownDeviceIps(QStringLiteral("127.0.17")), QStringList{"127.0.17.11"});
    }

    void leavingTheScreensAbortsTheScan()
    {
        Fixture f(QStringLiteral("127.0.18.10"));
        waitForTask(f.settings()->rememberDeviceIps(QStringLiteral("127.0.18"), {QStringLiteral("127.0.18.99")}));
        // Optional, so that the watch can be given up in the middle of the scan.
        std::optional<Watch<ScanState>> watch = f.container->watch(networkScannerProvider);
        bool dropped = false;
        QCoro::Task<> scan = f.notifier()->resolveAndScan();
        Subscription sub = f.container->listen(networkScannerProvider, [&](const ScanState *, const ScanState &s) {
            if (!dropped && s.scannedCount() == 5) {
                dropped = true;
                // Runs from the event loop, because resetting here would destroy the subscription
                // while its own callback is running. At five counted addresses the scan still has
                // most of the subnet ahead.
                QTimer::singleShot(0, [&] {
                    sub.reset();
                    watch.reset();
                });
            }
        });
        waitForTask(std::move(scan));
        QTRY_VERIFY(!f.container->exists(networkScannerProvider));
        // The aborted scan leaves the remembered list as it was planted.
        QCOMPARE(f.settings()->knownDeviceIps(QStringLiteral("127.0.18")), QStringList{"127.0.18.99"});
    }

    void aFailingStoreEndsTheScanWithItsError()
    {
        Fixture f(QStringLiteral("127.0.19.10"));
        f.addDevice(QStringLiteral("127.0.19.30"), QStringLiteral("brenvo"));
        auto watch = f.container->watch(networkScannerProvider);
        // From here on saving fails, so the scan finds its device but cannot remember the address.
        // The task still ends normally; the error is put into the state next to the devices found.
        f.prefs->setFailSaves(true);
        waitForTask(f.notifier()->resolveAndScan());
        const ScanState s = watch.value();
        QVERIFY(!s.isScanning());
        QVERIFY(s.error().has_value());
        QCOMPARE(addresses(s.devices()), QStringList{"127.0.19.30"});
    }
};

// Runs on a QCoreApplication: the scan needs an event loop but no windows.
QTEST_GUILESS_MAIN(TestNetworkScannerNotifier)
#include "tst_network_scanner_notifier.moc"
