// QR onboarding: the scan flow with detections from a scripted source, against simulated
// devices on the hotspot address 11.11.11.2 (and 11.11.11.1) and on 127.0.31.x, with a
// scripted joiner, user and scan list, and timers a hundred times faster; the status
// card, the aiming frame, and the routes of the onboarding screens.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/qr_scan/qr_scan_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/ap_connect/ap_hotspot_connect_page.h"
#include "ondrel_setup_app/screens/qr_scan/device_qr_scanner.h"
#include "ondrel_setup_app/screens/qr_scan/qr_scan_widgets.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// The same two ports go into the scanner options and into each simulated device, so the flow
// probes exactly where the devices listen. Changing one side alone would make every probe fail.
constexpr int kHttpPort = 8280;
constexpr int kHttpsPort = 8643;
const QString kAp1 = QStringLiteral("11.11.11.1");
const QString kAp2 = QStringLiteral("11.11.11.2");
// Used both as the devices' own key and as the password inside the scanned codes, so a test that
// also lists it in the repository's accepted keys gets through without a prompt.
const QString kKey = QStringLiteral("dev-key-123");

/// Detections as the test fires them.
/// Starts and stops of the detection sources, kept by the test: a source goes with its page.
struct DetectionCounts {
    int starts = 0;
    int stops = 0;
};

// Stands in for the camera. The counts are shared with the test rather than kept here, because the
// source is destroyed with its page and some checks run after that.
class ScriptedDetections final : public QrDetectionSource {
public:
    explicit ScriptedDetections(std::shared_ptr<DetectionCounts> counts) : m_counts(std::move(counts)) {}
    void start() override
    {
        ++m_counts->starts;
        m_running = true;
    }
    void stop() override
    {
        // Counts the call even when the source is already stopped, which is why a run that stops
        // on a taken code and again on the page's end counts two.
        ++m_counts->stops;
        m_running = false;
    }
    bool isRunning() const override { return m_running; }
    QWidget *createView(QWidget *parent) override { return new QWidget(parent); }
    // Emits whether or not the source is running, as a list with one text. A code that has no
    // effect in a test was therefore turned away by the flow, not by this class.
    void fire(const QString &text) { emit detected({text}); }

private:
    std::shared_ptr<DetectionCounts> m_counts;
    bool m_running = false;
};

/// The own-device scan list, as the test publishes it.
class ScriptedScan final : public NetworkScannerNotifier {
public:
    // Replaces the whole scan state at once. The scanning flag matters as much as the list: with
    // it set, the key-code flow keeps looking for its serial, and without it the flow looks once.
    void put(QList<DevDevice> devices, bool scanning)
    {
        setState(ScanState(std::move(devices), scanning, 0, ScanState::kTotalCount, QStringLiteral("192.168.1"), false,
                           false, std::nullopt));
    }

protected:
    ScanState build() override { return ScanState::initial(); }
};

// Everything one test needs: the scripted services, the container that hands them to the code
// under test, and the simulated devices. The overrides share their objects with the fields here,
// so a test sets up answers and reads back calls through the same pointers. The lambdas in the
// constructor capture this, so an Env must stay where it was built.
struct Env {
    // A 1500 ms wait really takes 15 ms, but countOf() and onStart work with the unscaled
    // duration, so tests name the times the flow asks for. Declared before the container, which
    // keeps a pointer to it, so it is destroyed later.
    ScaledTimerSource timers{100};
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    std::shared_ptr<ScriptedKeyPrompts> prompts = std::make_shared<ScriptedKeyPrompts>();
    std::shared_ptr<KeyCheckRepository> repo = std::make_shared<KeyCheckRepository>();
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<Haptics> haptics = std::make_shared<Haptics>();
    std::shared_ptr<QrScanEnvironment> env = std::make_shared<QrScanEnvironment>();
    // Read each time the flow asks for the local address, so a test may change it after the page
    // is open. An empty optional means there is no LAN.
    std::optional<QString> lanAddress = QStringLiteral("192.168.1.10");
    // Points to the source made last, which belongs to whoever called createDetectionSource. It is
    // valid only while that source lives; once the page may be gone, use counts instead.
    ScriptedDetections *detections = nullptr;
    std::shared_ptr<DetectionCounts> counts = std::make_shared<DetectionCounts>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;

    Env()
    {
        env->localIpAddress = [this] { return lanAddress; };
        env->scannerOptions.httpPort = kHttpPort;
        env->scannerOptions.httpsPort = kHttpsPort;
        env->scannerOptions.connectTimeout = 1000ms;
        env->scannerOptions.receiveTimeout = 2000ms;
        // The raw pointer is taken before ownership is handed over, since the test has no other
        // way to reach the source the page creates.
        env->createDetectionSource = [this] {
            auto s = std::make_unique<ScriptedDetections>(counts);
            detections = s.get();
            return s;
        };
        // Shared services are overridden by value so the test keeps hold of them. The scan list is
        // overridden by a factory instead, because its notifier is created by the container;
        // scanList() fetches it from there.
        container = std::make_unique<ProviderContainer>(
            QList<Override>{
                wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(joiner)),
                qrScanEnvironmentProvider.overrideWithValue(env),
                deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts)),
                deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
                credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(store)),
                hapticsProvider.overrideWithValue(haptics),
                sharedPreferencesProvider.overrideWithValue(
                    std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
                networkScannerProvider.overrideWith([] { return std::make_unique<ScriptedScan>(); })},
            &timers);
    }
    ~Env()
    {
        // The container goes first, while the services and timers it refers to still exist. Only
        // then are pending joins answered.
        container.reset();
        joiner->release(std::nullopt); // joins left waiting end, so their frames go
    }

    // Adds a device on the test ports and starts it unless told otherwise. The returned reference
    // stays valid when more devices are added, because the vector holds pointers and only those
    // move.
    sim::SimDevice &addDevice(const QString &ip, const QString &type, const QString &serial, bool https,
                              bool start = true)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.serial = serial;
        cfg.address = QHostAddress(ip);
        cfg.httpPort = kHttpPort;
        // A port of -1 leaves the device without HTTPS, so it can be found over plain HTTP only.
        cfg.httpsPort = https ? kHttpsPort : -1;
        cfg.deviceKey = kKey;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        if (start)
            devices.back()->start();
        return *devices.back();
    }
    std::optional<QString> cachedKey(const QString &serial)
    {
        // The cache is read through a coroutine, so this waits for it to finish and gives the test
        // a plain value. An empty optional means no key is kept for the serial.
        return waitForTask(container->read(devicePasswordCacheProvider)->read(serial));
    }
};

// Global because the log sink is installed once for the whole run, while the lines are cleared
// before each test.
QStringList g_logs;

// Compares as text so that a failing QCOMPARE prints stage names instead of numbers.
QStringList names(const QList<QrScanStage> &stages)
{
    QStringList out;
    for (QrScanStage s : stages)
        out << toString(s);
    return out;
}

// Counts lines, not occurrences: a line that holds the text twice still adds one.
int logCount(const QString &needle)
{
    int n = 0;
    for (const QString &l : g_logs)
        n += l.contains(needle) ? 1 : 0;
    return n;
}

} // namespace

class TestQrScan : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<Env> m;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<QStackedWidget> m_navigator;
    // Becomes null when the page is deleted, which happens as the flow moves on. state() and
    // cardText() dereference it unchecked, so call them only while the scanner is still open.
    QPointer<DeviceQrScanner> m_page;
    QList<QrScanStage> m_stages;
    // Keeps the scan provider watched for the length of a test. It refers to the container, so
    // cleanup() resets it before the Env.
    Watch<ScanState> m_scanWatch;

    /// The scanner screen as the route builds it, over the home page.
    void openScanner()
    {
        m_router = std::make_unique<Router>();
        m_navigator = std::make_unique<QStackedWidget>();
        m_router->setNavigator(m_navigator.get());
        ProviderContainer &c = *m->container;
        // The targets of the flow are plain labels, so a test can check where it ended and with
        // which route data without building the real screens.
        for (RouteId id : {RouteId::Home, RouteId::Device, RouteId::ManualSetup})
            m_router->setPageBuilder(id, [](const Route &route, Router &) -> QWidget * {
                return new QLabel(route.location());
            });
        // Capturing c by reference is fine after this function returns, because c is itself a
        // reference to the container owned by the Env.
        m_router->setPageBuilder(RouteId::DeviceQrScan, [&c](const Route &, Router &r) -> QWidget * {
            return new DeviceQrScanner(c, r);
        });
        // Home goes in first so that the scanner is pushed on top of a page, as it is in use.
        m_router->go(HomeRoute{});
        m_router->push(DeviceQrScanRoute{});
        m_navigator->resize(480, 800);
        m_navigator->show();
        m_page = qobject_cast<DeviceQrScanner *>(m_router->currentPage());
        // On failure this returns from openScanner() only, but since init() calls it, QtTest then
        // skips the test function.
        QVERIFY(m_page);
        connect(m_page->notifier(), &NotifierBase::stateChanged, this, [this] {
            // Every stage the flow moves to after the first one (scanning).
            const QrScanStage before = m_stages.isEmpty() ? QrScanStage::scanning : m_stages.last();
            // Records a stage only when it differs from the last one. Two state changes within
            // probing, say for an address and then a flag, give one entry, so tests can compare
            // the exact sequence.
            if (m_page && m_page->state().stage != before)
                m_stages << m_page->state().stage;
        });
    }
    QrScanState state() const { return m_page->state(); }
    ScriptedScan *scanList()
    {
        // Watching creates the notifier and keeps it alive. The cast holds because Env overrides
        // this provider with a ScriptedScan.
        m_scanWatch = m->container->watch(networkScannerProvider, [] {});
        return static_cast<ScriptedScan *>(m_scanWatch.notifierBase());
    }
    QString cardText() const { return m_page->statusCard()->textLabel()->text(); }
    // Asks the router rather than the page, so it still works after the page has been deleted.
    bool left() const { return m_router->currentRoute().id != RouteId::DeviceQrScan; }

private slots:
    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
        QVERIFY2(addLoopbackAddress(kAp1) && addLoopbackAddress(kAp2),
                 "run inside a private network namespace (scripts/run-tests.sh)");
        AppLogger::setConsoleSink([](const QString &) {});
        // Log lines are collected because several tests check steps that show nowhere else, such
        // as a second join round.
        AppLogger::init({}, [](LogLevel, const QStringList &lines) { g_logs << lines; });
    }

    void init()
    {
        // Cleared before the new Env is built, so lines logged while the previous test was torn
        // down are not counted in this one.
        g_logs.clear();
        m_stages.clear();
        m = std::make_unique<Env>();
        openScanner();
    }

    void cleanup()
    {
        // The order matters: the watch and the scanner page both refer to the container, and the
        // router points at the navigator. So the watch goes first, the router before the
        // navigator, and the Env with its container last.
        m_scanWatch.reset();
        m_router.reset();
        m_navigator.reset();
        m.reset();
    }

    void wifiCodeJoinsTheHotspotAndOpensTheDevice()
    {
        m->addDevice(kAp2, QStringLiteral("dravikIot35"), QStringLiteral("2500000000000042"), true);
        m->repo->accepted = {kKey};
        QCOMPARE(cardText(), texts().qrScan.hint());
        QVERIFY(m->detections->isRunning());
        m->detections->fire(QStringLiteral("WIFI:S:DRAVIK-IOT-42;T:WPA;P:dev-key-123;;"));
        QTRY_VERIFY_WITH_TIMEOUT(left(), 10000);
        QCOMPARE(m_router->currentRoute().id, RouteId::Device);
        const DevDevice d = extractDevice(m_router->currentRoute().extra);
        QCOMPARE(d.ipAddress(), kAp2);
        QCOMPARE(d.password(), std::optional<QString>(kKey));
        QCOMPARE(names(m_stages), names({QrScanStage::connectingWifi, QrScanStage::probing,
                                               QrScanStage::authenticating}));
        // value(0) gives a default request when none was made, so the comparisons below fail
        // cleanly instead of reading past the end of the list.
        const WifiJoinRequest r = m->joiner->requests().value(0);
        QCOMPARE(r.ssid, QStringLiteral("DRAVIK-IOT-42"));
        QCOMPARE(r.match, WifiSsidMatch::exact);
        QCOMPARE(r.security, WifiJoinSecurity::wpa2Psk);
        QCOMPARE(r.key, kKey);
        QVERIFY(r.save);
        QCOMPARE(m->prompts->keyPrompts, 0);
        // The key is kept under the serial the device reported, not under the network name from
        // the code.
        QCOMPARE(m->cachedKey(QStringLiteral("2500000000000042")), std::optional<QString>(kKey));
        QCOMPARE(m->container->read(provisionEntryPathProvider)->value, QStringLiteral("qr"));
        // A light impact comes first and a medium one last on success; the failing run below ends
        // with a heavy one.
        QCOMPARE(m->haptics->impacts(), (QList<HapticImpact>{HapticImpact::light, HapticImpact::medium}));
        // Stopped when the code was taken and never started again; the page's end stops it too.
        QCOMPARE(m->counts->starts, 1);
        QCOMPARE(m->counts->stops, 2);
        QCOMPARE(logCount(QStringLiteral("Scanned a Wi-Fi QR for \"DRAVIK-IOT-42\" — joining its AP")), 1);
        QCOMPARE(logCount(QStringLiteral("Join of \"DRAVIK-IOT-42\" reported true")), 1);
    }

    // The device is silent during the first pass and comes up only with the second join, so the
    // flow can succeed only by joining again.
    void wifiCodeJoinsAgainForASecondPass()
    {
        sim::SimDevice &late = m->addDevice(kAp2, QStringLiteral("wifimeter"), QStringLiteral("3100000000000011"), false,
                                            false);
        // Relies on the joiner recording a request before it calls back: the size is already 2
        // while the second join is being handled.
        m->joiner->onJoin([&](const WifiJoinRequest &) {
            if (m->joiner->requests().size() == 2)
                late.start();
        });
        m->detections->fire(QStringLiteral("WIFI:S:ondrelMeter_11;T:nopass;H:true;;"));
        QTRY_VERIFY_WITH_TIMEOUT(left(), 10000);
        QCOMPARE(m_router->currentRoute().id, RouteId::Device);
        QCOMPARE(m->joiner->requests().size(), 2);
        QCOMPARE(m->joiner->requests().first().security, WifiJoinSecurity::open);
        QVERIFY(m->joiner->requests().first().hidden);
        // The second pass finds the device at its first attempt and adds no further wait; a pass
        // that also failed would bring the count to 8.
        QCOMPARE(m->timers.countOf(1500ms), 4); // four attempts of the first pass
        QCOMPARE(logCount(QStringLiteral("Probe failed — reconnecting wifi to refresh the network bind (round 2)")), 1);
    }

    // A join reported as failed does not end the flow. It still probes, joins once more and probes
    // again, and only then shows the error.
    void wifiCodeWithoutDeviceFails()
    {
        m->joiner->answerWith(false);
        m->detections->fire(QStringLiteral("WIFI:S:Lab;T:WEP;P:12345;;"));
        QTRY_COMPARE_WITH_TIMEOUT(toString(state().stage), toString(QrScanStage::error), 10000);
        QCOMPARE(m->joiner->requests().size(), 2);
        QCOMPARE(m->joiner->requests().first().security, WifiJoinSecurity::wep);
        // Two passes of four attempts, each with a 1500 ms wait: 12 s nominal, about 120 ms at the
        // scaled rate.
        QCOMPARE(m->timers.countOf(1500ms), 8);
        QCOMPARE(cardText(), texts().qrScan.deviceNotFound(kAp2));
        QVERIFY(m_page->statusCard()->isErrorTinted());
        // isVisibleTo() tells whether the button would show if the card did, so the check does not
        // depend on the window being on screen.
        QVERIFY(m_page->statusCard()->scanAgainButton()->isVisibleTo(m_page->statusCard()));
        QCOMPARE(logCount(QStringLiteral("Wifi plugin reported failure for \"Lab\" — probing anyway")), 2);
        QCOMPARE(m->haptics->impacts().last(), HapticImpact::heavy);
        // Scan again: everything held is forgotten and the camera runs again.
        m_page->statusCard()->scanAgainButton()->click();
        QCOMPARE(toString(state().stage), toString(QrScanStage::scanning));
        QVERIFY(!state().wifi && !state().targetAddress && !state().proceeding);
        QVERIFY(m->detections->isRunning());
        QCOMPARE(cardText(), texts().qrScan.hint());
    }

    // A URL code goes straight to its address, with no join and so no connectingWifi stage. Its
    // token is exchanged for the device key, which the repository then accepts, so no prompt
    // appears.
    void urlCodeProbesItsAddress()
    {
        const QString ip = QStringLiteral("127.0.31.5");
        m->addDevice(ip, QStringLiteral("brenvo9s"), QStringLiteral("4200000000000005"), true);
        m->repo->tokens.insert(QStringLiteral("TOK12345"), kKey);
        m->repo->accepted = {kKey};
        // The URL names no port; the device is reached because the scanner options carry the test
        // ports.
        m->detections->fire(QStringLiteral("https://127.0.31.5/?token=TOK12345"));
        QTRY_VERIFY_WITH_TIMEOUT(left(), 10000);
        const DevDevice d = extractDevice(m_router->currentRoute().extra);
        QCOMPARE(d.ipAddress(), ip);
        QCOMPARE(d.password(), std::optional<QString>(kKey));
        QCOMPARE(m->repo->exchanged, QStringList{QStringLiteral("TOK12345")});
        QCOMPARE(m->joiner->requests().size(), 0);
        QCOMPARE(m->prompts->keyPrompts, 0);
        QCOMPARE(names(m_stages), names({QrScanStage::probing, QrScanStage::authenticating}));
    }

    void urlCodeWithoutDevice()
    {
        m->detections->fire(QStringLiteral("http://127.0.31.9/"));
        QTRY_COMPARE_WITH_TIMEOUT(toString(state().stage), toString(QrScanStage::error), 10000);
        QCOMPARE(m->timers.countOf(1500ms), 8);
        QCOMPARE(cardText(), texts().qrScan.deviceNotFound(QStringLiteral("127.0.31.9")));
    }

    void urlCodeForTheHotspot_data()
    {
        QTest::addColumn<QString>("lan");
        QTest::addColumn<bool>("probes");
        QTest::newRow("on the hotspot: probes it") << "11.11.11.50" << true;
        QTest::newRow("on another network: join first") << "192.168.1.10" << false;
        QTest::newRow("no LAN: join first") << "" << false;
    }

    void urlCodeForTheHotspot()
    {
        QFETCH(QString, lan);
        QFETCH(bool, probes);
        // Set after the page has opened, which works because the environment reads the field only
        // when asked.
        m->lanAddress = lan.isEmpty() ? std::nullopt : std::optional<QString>(lan);
        m->addDevice(kAp1, QStringLiteral("wifimeter"), QStringLiteral("3100000000000001"), false);
        m->detections->fire(QStringLiteral("http://11.11.11.1/"));
        if (probes) {
            QTRY_VERIFY_WITH_TIMEOUT(left(), 10000);
            QCOMPARE(extractDevice(m_router->currentRoute().extra).ipAddress(), kAp1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(toString(state().stage), toString(QrScanStage::error), 5000);
            QCOMPARE(cardText(), texts().qrScan.joinApFirst(kAp1));
            // The device is up and would have answered, so zero requests shows that the flow
            // stopped before probing and did not merely fail to connect.
            QCOMPARE(m->devices[0]->requests().size(), 0);
            QCOMPARE(logCount(QStringLiteral("URL QR points at the AP address 11.11.11.1 but the phone is on %1")
                                  .arg(lan.isEmpty() ? QStringLiteral("no LAN") : QStringLiteral("192.168.1"))),
                     1);
        }
    }

    // The notice lasts 2000 ms, or 20 ms at the scaled rate. No event loop runs between the two
    // codes, so the notice is certain to be showing when the second one arrives.
    void unrecognisedCodeShowsForTwoSeconds()
    {
        m->detections->fire(QStringLiteral("hello"));
        QCOMPARE(toString(state().stage), toString(QrScanStage::notRecognized));
        QCOMPARE(cardText(), texts().qrScan.notOndrelQr());
        QVERIFY(m_page->statusCard()->isErrorTinted());
        m->detections->fire(QStringLiteral("http://127.0.31.9/")); // ignored meanwhile
        QVERIFY(!state().targetAddress);
        QTRY_COMPARE_WITH_TIMEOUT(toString(state().stage), toString(QrScanStage::scanning), 2000);
        QCOMPARE(m->timers.countOf(2000ms), 1);
        QVERIFY(!m_page->statusCard()->isErrorTinted());
    }

    // A key code holds a serial and a key but no address, so the flow has to wait for the scan to
    // report that serial. It looks again every 500 ms while the scan is running.
    void keyCodeFindsTheDeviceTheScanReportsLater()
    {
        ScriptedScan *scan = scanList();
        // Must come before the code is fired: with an idle scan the flow would give up after one
        // look and ask for the address.
        scan->put({}, true);
        const DevDevice found(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("2103000000000001"), QStringLiteral("b0022500"),
                              QStringLiteral("127.0.31.7"), false);
        // Ties the device's appearance to the flow's own waits instead of the clock, so the result
        // does not depend on how fast the machine is. The count equals 6 for one 500 ms timer
        // only, so the device is published once.
        m->timers.onStart = [&](std::chrono::milliseconds d) {
            if (d == 500ms && m->timers.countOf(500ms) == 6) // 3 s in
                scan->put({found}, true);
        };
        m->detections->fire(QStringLiteral("2103000000000001 abcdefgh"));
        QTRY_VERIFY_WITH_TIMEOUT(left(), 10000);
        QCOMPARE(m_router->currentRoute().id, RouteId::Device);
        QCOMPARE(extractDevice(m_router->currentRoute().extra), found);
        QCOMPARE(m->cachedKey(QStringLiteral("2103000000000001")), std::optional<QString>(QStringLiteral("abcdefgh")));
        QCOMPARE(toString(m_stages.first()), toString(QrScanStage::locating));
        QCOMPARE(logCount(QStringLiteral("Device key QR: found 2103000000000001 at 127.0.31.7")), 1);
    }

    // No scan is started here, so the flow goes straight to manual setup and hands over the
    // serial. The key is cached all the same, ready for when the address is known.
    void keyCodeWithoutScanAsksForTheAddress()
    {
        m->detections->fire(QStringLiteral("2103000000000002 abcdefgh"));
        QTRY_VERIFY_WITH_TIMEOUT(left(), 5000);
        QCOMPARE(m_router->currentRoute().id, RouteId::ManualSetup);
        QCOMPARE(m_router->currentRoute().sn, std::optional<QString>(QStringLiteral("2103000000000002")));
        QCOMPARE(m->timers.countOf(500ms), 0); // no scan running: looked up once
        QCOMPARE(m->cachedKey(QStringLiteral("2103000000000002")), std::optional<QString>(QStringLiteral("abcdefgh")));
    }

    // No accepted key is set up, so the flow asks for one; the prompt ends without a key and the
    // camera runs again instead of an error being shown.
    void cancelledKeyReturnsToScanning()
    {
        m->addDevice(QStringLiteral("127.0.31.6"), QStringLiteral("brenvo9s"), QStringLiteral("4200000000000006"), true);
        m->detections->fire(QStringLiteral("http://127.0.31.6/"));
        // Both halves are needed: scanning is also the stage before the code is handled, so
        // waiting for the stage alone could pass at once.
        QTRY_VERIFY_WITH_TIMEOUT(m->prompts->keyPrompts == 1 && state().stage == QrScanStage::scanning, 10000);
        QVERIFY(!left());
        QVERIFY(m->detections->isRunning());
        QVERIFY(!state().proceeding);
    }

    // The network name looks like a key code and the password like a URL, yet the text must be
    // read as a Wi-Fi code. The join is never answered, which holds the flow at connectingWifi
    // while the checks run.
    void wifiTextWinsOverOtherKinds()
    {
        m->joiner->neverAnswer();
        m->detections->fire(QStringLiteral("WIFI:S:2103000000000001 abcdefgh;P:http://127.0.31.9/;;"));
        QCOMPARE(toString(state().stage), toString(QrScanStage::connectingWifi));
        QCOMPARE(m->joiner->requests().size(), 1);
        QCOMPARE(cardText(), texts().qrScan.connecting(QStringLiteral("2103000000000001 abcdefgh")));
        // Joining alone leaves the entry path untouched; in the test that goes on to open the
        // device it reads "qr".
        QCOMPARE(m->container->read(provisionEntryPathProvider)->value, QStringLiteral("unknown"));
    }

    // Checks the card on its own, without a page. One card takes all the rows in turn, so each row
    // also proves that nothing stays behind from the one before, such as the progress bar of a
    // verifying card on the error card after it.
    void statusCardTexts()
    {
        QrScanStatusCard card;
        const Translations &t = texts();
        struct Row {
            QrScanCardContent content;
            QString text;
            bool progress;
            bool tinted;
        };
        const QList<Row> rows{
            {{.stage = QrScanStage::scanning}, t.qrScan.hint(), false, false},
            {{.stage = QrScanStage::scanning, .hint = QStringLiteral("custom")}, QStringLiteral("custom"), false, false},
            {{.stage = QrScanStage::notRecognized}, t.qrScan.notOndrelQr(), false, true},
            {{.stage = QrScanStage::connectingWifi, .networkName = QStringLiteral("Net")}, t.qrScan.connecting(QStringLiteral("Net")), true, false},
            {{.stage = QrScanStage::connectingWifi}, t.qrScan.connecting(QString()), true, false},
            {{.stage = QrScanStage::locating}, t.qrScan.locating(), true, false},
            {{.stage = QrScanStage::probing, .targetAddress = QStringLiteral("10.0.0.2")}, t.qrScan.probing(QStringLiteral("10.0.0.2")), true, false},
            {{.stage = QrScanStage::authenticating}, t.qrScan.verifying(), true, false},
            {{.stage = QrScanStage::error, .networkName = QStringLiteral("Net")}, t.qrScan.connectFailed(QStringLiteral("Net")), false, true},
            {{.stage = QrScanStage::error, .errorText = QStringLiteral("boom")}, QStringLiteral("boom"), false, true},
        };
        for (const Row &r : rows) {
            card.setContent(r.content);
            QCOMPARE(card.textLabel()->text(), r.text);
            QCOMPARE(card.progress()->isVisibleTo(&card), r.progress);
            QCOMPARE(card.isErrorTinted(), r.tinted);
            QVERIFY(!card.scanAgainButton()->isVisibleTo(&card)); // no callback given
        }
        int again = 0;
        // The button depends on the callback as well as the stage: the error rows above had none
        // and showed no button.
        card.setContent({.stage = QrScanStage::error, .onScanAgain = [&again] { ++again; }});
        QVERIFY(card.scanAgainButton()->isVisibleTo(&card));
        card.scanAgainButton()->click();
        QCOMPARE(again, 1);
    }

    void frameShape()
    {
        const QRectF bounds(0, 0, 400, 800);
        const QRectF square = ScannerFrameShape::frameRect(bounds);
        // 0.65 of 400 is 260, which leaves (400 - 260) / 2 = 70 at the sides and (800 - 260) / 2 =
        // 270 above and below.
        QCOMPARE(square, QRectF(70, 270, 260, 260)); // 0.65 of the shorter side, centred
        const QPainterPath brackets = ScannerFrameShape::bracketPath(bounds);
        // Each corner is one move and two lines, three elements, and four corners make 12.
        QCOMPARE(brackets.elementCount(), 12); // four strokes of two segments each
        QCOMPARE(brackets.boundingRect(), square);
        QVERIFY(!brackets.contains(square.center()));
        // The first stroke starts on the left edge, one corner length below the top, and runs up
        // to the corner itself, which is element 1.
        QCOMPARE(brackets.elementAt(1).x, 70.0);
        QCOMPARE(brackets.elementAt(0).y, 270.0 + ScannerFrameShape::kCornerLength);
        QCOMPARE(ScannerFrameShape::outerPath(bounds).boundingRect(), bounds);
        ScannerFrameOverlay overlay(m_page->shell()->cameraView());
        // The overlay covers the whole camera view, so without this attribute it would take the
        // clicks meant for what lies under it.
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(overlay.geometry(), m_page->shell()->cameraView()->rect());
    }

    // The registered screens: the onboarding routes build their pages.
    void routesBuildTheScreens()
    {
        // Uses its own router with the real registration, unlike openScanner(), which sets its
        // page builders by hand and would not notice a missing route.
        Router router;
        QStackedWidget navigator;
        router.setNavigator(&navigator);
        registerScreens(router, *m->container);
        QVERIFY(router.goLocation(QStringLiteral("/device-qr-scan")));
        QVERIFY(qobject_cast<DeviceQrScanner *>(router.currentPage()));
        QVERIFY(router.goLocation(QStringLiteral("/ap-hotspot-connect?device=dravikIot")));
        auto *ap = qobject_cast<ApHotspotConnectPage *>(router.currentPage());
        QVERIFY(ap);
        QCOMPARE(ap->kind(), DeviceApKind(DeviceApKind::dravikIot));
        // An unknown device name still builds the page and falls back to the wifiMeter kind.
        QVERIFY(router.goLocation(QStringLiteral("/ap-hotspot-connect?device=nothing")));
        ap = qobject_cast<ApHotspotConnectPage *>(router.currentPage());
        QVERIFY(ap);
        QCOMPARE(ap->kind(), DeviceApKind(DeviceApKind::wifiMeter));
    }
};

// Makes a QApplication when Qt Widgets is linked, which the widgets here need. The moc include
// that follows is required because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestQrScan)
#include "tst_qr_scan.moc"
