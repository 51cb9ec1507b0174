// The app ends in order whatever is in flight: started as the program starts it, in a
// process of its own, and closed by its window while the first scan's probes wait on a
// silent host, while an HTTPS probe is in the middle of its handshake with a host that
// never answers it, while the device page waits for its charts, and while a firmware
// update the user confirmed waits out its pause between two readings of the device, and
// while the periphery's waits (the wizard's subnet scan, a meter's connection test over
// Modbus or HTTP) and the computer's credential store wait on peers that take the
// connection and never answer. The process must end with status 0, with no request left
// waiting, no network thread left running and no flow left holding the device repository
// when main returns, without waiting out a silent peer's time-outs; in the sanitizer
// build, with no report either (a coroutine still waiting at exit is a leak there). The
// peers' time-outs that are the app's to set are set long, so that an end that waited on a
// peer would take far longer than any end on a loaded machine.
#include "ondrel_core/tests/support/network_threads.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h" // before the fixture, which uses it
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace ondrel;

namespace {

constexpr int kSilentHost = 5;     // takes connections, never answers
constexpr int kHeldTlsHost = 6;    // a device over HTTP whose HTTPS port holds the handshake
constexpr int kChartsHost = 10;    // a device that never answers its charts
constexpr int kFirmwareHosts = 20; // 20, 21, ...: a device per app whose firmware is updated
constexpr int kWizardDevice = 30;  // the Brenvo 9s the wizard sets up (nothing listens)
constexpr int kLocalHost = 9;      // this computer's address in the scanned block
constexpr int kSilentScanned = 60; // a silent Modbus and HTTP peer the periphery scan finds
constexpr int kSilentMeter = 61;   // a silent meter whose connection is tested

/// The app's time-outs of its waits on the periphery's silent peers (Modbus connections and
/// answers, a live power read's HTTP requests and limit, the mDNS browse's window where the
/// row waits on it): an end that waited on one would take this long.
constexpr std::chrono::minutes kPeerPatience{10};
/// The longest end the test takes: far below kPeerPatience, far above what an end takes
/// beside busy peers on a loaded machine (sanitizers, several apps at once).
constexpr std::chrono::seconds kLongestEnd{60};
/// The computer's credential store is asked over the session bus, whose call time-out
/// (25 s) is not the app's to set: the app must have ended before it, counted from the
/// first call the wallet service received from any of the apps.
constexpr std::chrono::seconds kBusCallTimeout{25};

const QString kInstalledFirmware = QStringLiteral("b0022502");
const QString kOfferedFirmware = QStringLiteral("b0022510");
const QString kInstalledPowerStage = QStringLiteral("p0001203"); // the simulated Brenvo 9s's
const QString kOfferedPowerStage = QStringLiteral("p0001300");

/// What a started app does besides its first scan.
struct AppRun {
    /// Opens the device page of the charts device once the scan found it.
    bool openDevice = false;
    /// Opens the firmware update page of the device at this address once the scan found
    /// it, and updates the part named `firmwarePart` ("controller", "powerStage") as the
    /// user does: its Update button, then Update in the question.
    QString firmwareDevice;
    QString firmwarePart;
    /// Leaves the question open instead, and says so on its output ("question open").
    bool leaveQuestion = false;
    /// Goes through the wizard of a Brenvo 9s with the vendor Aurivane: "scan" to the
    /// discovered devices, where the periphery scan of this computer's block runs (it says
    /// "discovered devices" there); "modbus" or "http" on to the manual address page of a
    /// meter of that protocol at the silent meter's address, where it tests the connection
    /// (and says "connection test"); no scan runs then (no LAN address).
    QString wizard;
    /// Opens the device page of a keyed HTTPS device, over the computer's credential store.
    bool keyedDevice = false;
    /// The periphery scan's mDNS browse listens for kPeerPatience (the row closes the app
    /// during the browse); otherwise for its usual window, after which the scan walks on.
    bool patientBrowse = false;
};

/// What the update-info server offers a Brenvo 9s: a newer controller and power stage.
QList<FwPartStatus> offeredParts()
{
    const QList<FwPartSpec> specs = fwFamilySpecFor(DeviceType::brenvo9s)->parts();
    return {FwPartStatus(specs[0], kInstalledFirmware, kOfferedFirmware),
            FwPartStatus(specs[1], kInstalledPowerStage, kOfferedPowerStage)};
}

/// Clicks `w` where it shows in its window, through the window, as the user's click comes.
void clickThroughWindow(QWidget *w)
{
    QWidget *window = w->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, w->rect().center()));
}

/// The visible Update button of the part's card on the firmware update page, if shown.
QPushButton *updateButtonOf(QWidget *window, const QString &part)
{
    for (QWidget *card : window->findChildren<QWidget *>(QStringLiteral("FwPartCard"))) {
        if (!card->isVisible() || card->property("partKind").toString() != part)
            continue;
        for (QPushButton *b : card->findChildren<QPushButton *>(QStringLiteral("FwUpdateButton")))
            if (b->isVisible())
                return b;
    }
    return nullptr;
}

/// The catalogue's vendor of that name (none before the catalogue is loaded).
std::optional<Vendor> vendorNamed(ProviderContainer &container, const QString &name)
{
    if (const std::optional<VendorsConfig> catalogue = container.read(vendorConfigProvider))
        for (const Vendor &v : catalogue->vendors)
            if (v.name == name)
                return v;
    return std::nullopt;
}

/// What the periphery's flows hold while they wait: once the app has ended, nothing.
struct PeripheryHeld {
    std::weak_ptr<ArpScanner> scanner;
    std::weak_ptr<LivePowerReader> reader;
};

/// One step of the wizard as the user takes it, towards the page `run.wizard` names;
/// false once the wizard is where it should be.
bool stepWizard(testing::AppWindow &window, const AppRun &run, PeripheryHeld &held)
{
    NewProvisionNotifier *wizard = window.container->notifier(newProvisionProvider);
    const NewProvisionState state = window.container->read(newProvisionProvider);
    if (state.depth() == 0)
        return true;
    const std::optional<Vendor> aurivane = vendorNamed(*window.container, QStringLiteral("Aurivane"));
    switch (state.currentPage().value_or(ProvisionStep::upload)) {
    case ProvisionStep::languageSelection:
        wizard->selectLanguage(DeviceLanguage::english);
        wizard->nextStep();
        return true;
    case ProvisionStep::modeSelection:
        wizard->selectMode(MainMode::mode2);
        wizard->nextStep();
        return true;
    case ProvisionStep::vendorSelection:
        if (!aurivane)
            return true; // the catalogue is still loading
        wizard->selectManualVendor(*aurivane);
        wizard->nextStep();
        return true;
    case ProvisionStep::vendorDocumentation:
        wizard->setExternalDocsAcknowledged(true);
        wizard->nextStep();
        return true;
    case ProvisionStep::peripherySelection: {
        if (run.wizard == QLatin1String("scan")) {
            const std::shared_ptr<ArpScanner> &scanner = window.container->notifier(peripheryScannerProvider)->scanner();
            if (!scanner)
                return true; // the page starts its scan
            held.scanner = scanner;
            fprintf(stdout, "discovered devices\n");
            fflush(stdout);
            return false;
        }
        const QString protocol = run.wizard == QLatin1String("modbus") ? QStringLiteral("modbus_tcp")
                                                                       : QStringLiteral("http");
        for (const Product &p : aurivane->products) {
            if (p.protocolName() == protocol) {
                wizard->selectManualProduct(p);
                wizard->setManualIp(testing::testHost(kSilentMeter));
                wizard->nextStep();
                return true;
            }
        }
        qFatal("Aurivane has no %s product", qPrintable(protocol));
    }
    case ProvisionStep::manualIpConfiguration:
        for (QPushButton *test : window.window->findChildren<QPushButton *>(QStringLiteral("testConnection"))) {
            if (test->isVisible() && test->isEnabled()) {
                test->click(); // wherever the page has scrolled it
                const ManualPeripheryConfig *manual =
                    state.peripheryConfig() ? state.peripheryConfig()->asManual() : nullptr;
                if (manual && manual->product)
                    held.reader = window.container
                                      ->notifier(livePowerProvider(
                                          LivePowerKey{testing::testHost(kSilentMeter), *manual->product}))
                                      ->reader();
                fprintf(stdout, "connection test\n");
                fflush(stdout);
                return false;
            }
        }
        return true;
    default:
        qFatal("the wizard went to a page the test does not know: %d", int(*state.currentPage()));
    }
}

/// The app as the program runs it, over the window tests' stand-ins, scanning the test's
/// block; it closes its window when a line "close" comes on its input.
int runApp(int argc, char *argv[], AppRun run)
{
    int status = 0;
    // Whether a flow still holds the device repository once the app has ended.
    std::weak_ptr<DeviceRepository> repository;
    PeripheryHeld waiting;
    QElapsedTimer ending;
    {
        prepareDeviceWebBeforeApplication();
        QApplication app(argc, argv);
        {
            QList<Override> more;
            if (!run.firmwarePart.isEmpty())
                more << fwUpdateStatusProvider.overrideWithBuild(
                    [](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> { co_return offeredParts(); });
            // The periphery scan walks the test's block (from this computer's address in
            // it), unless the wizard only tests a meter's connection.
            const bool periphery = run.wizard == QLatin1String("scan");
            more << peripheryLocalAddressProvider.overrideWithValue(std::function<std::optional<QString>()>(
                [periphery]() -> std::optional<QString> {
                    if (!periphery)
                        return std::nullopt;
                    return testing::testHost(kLocalHost);
                }));
            // The waits on the silent peers are long: an end that waited one out would show.
            // (The scan's HTTP identification keeps its time-outs: the Modbus question the
            // row waits on follows it.)
            const auto patient = [](LivePowerReaderOptions &o) {
                o.timeLimit = kPeerPatience;
                o.httpConnectTimeout = o.httpReceiveTimeout = kPeerPatience;
                o.modbus.connect = o.modbus.response = kPeerPatience;
            };
            ArpScannerOptions scan;
            scan.identifier.modbus.connect = scan.identifier.modbus.response = kPeerPatience;
            patient(scan.livePower);
            if (run.patientBrowse)
                scan.mdnsWindow = kPeerPatience;
            LivePowerSettings live;
            patient(live.reader);
            more << peripheryScannerOptionsProvider.overrideWithValue(scan)
                 << livePowerSettingsProvider.overrideWithValue(live);
            testing::AppWindow window({.localIpAddress = [] { return std::optional<QString>(testing::testHost(1)); },
                                       .scanner = true,
                                       .more = more,
                                       .computersCredentialStore = run.keyedDevice});
            window.startup->showWindow();
            repository = window.container->read(deviceRepositoryProvider);

            QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
                char line[64] = {};
                const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
                if (got <= 0 || QByteArray(line).contains("close")) {
                    input.setEnabled(false);
                    window.window->close(); // as the window's close button does
                }
            });
            QTimer opener;
            QObject::connect(&opener, &QTimer::timeout, &app, [&] {
                const QList<DevDevice> found = window.container->read(networkScannerProvider).devices();
                for (const DevDevice &device : found) {
                    if (run.openDevice && device.ipAddress() == testing::testHost(kChartsHost)) {
                        opener.stop();
                        (void)window.router->push(DeviceRoute{device});
                        return;
                    }
                    if (device.ipAddress() == run.firmwareDevice) {
                        opener.stop();
                        (void)window.router->push(FirmwareUpdateRoute{device});
                        return;
                    }
                }
            });
            // The user's clicks on the firmware update page: the part's Update, then the
            // question's Update, each once it shows.
            QTimer updater;
            QObject::connect(&updater, &QTimer::timeout, &app, [&] {
                if (ConfirmOverlay *question = window.window->findChild<ConfirmOverlay *>()) {
                    if (question->isVisible() && question->confirmButton()->isVisible()) {
                        updater.stop();
                        if (run.leaveQuestion) {
                            fprintf(stdout, "question open\n");
                            fflush(stdout);
                        } else {
                            clickThroughWindow(question->confirmButton());
                        }
                    }
                    return;
                }
                if (QPushButton *update = updateButtonOf(window.window.get(), run.firmwarePart))
                    clickThroughWindow(update);
            });
            if (run.openDevice || !run.firmwareDevice.isEmpty())
                opener.start(20);
            if (!run.firmwarePart.isEmpty())
                updater.start(20);
            // The wizard of a Brenvo 9s, opened as the device page does.
            QTimer stepper;
            QObject::connect(&stepper, &QTimer::timeout, &app, [&] {
                if (!stepWizard(window, run, waiting))
                    stepper.stop();
            });
            if (!run.wizard.isEmpty()) {
                const DevDevice brenvo(sim::SimDevice::defaultModel(QStringLiteral("brenvo9s")), 1,
                                       QStringLiteral("2003000000000042"), kInstalledFirmware,
                                       testing::testHost(kWizardDevice), false);
                (void)window.router->push(NewProvisionRoute{std::any(brenvo)});
                stepper.start(20);
            }
            // A keyed HTTPS device's page: what it reads first is the device's entries in
            // the credential store.
            if (run.keyedDevice)
                (void)window.router->push(DeviceRoute{DevDevice(sim::SimDevice::defaultModel(QStringLiteral("kestro")), 0,
                                                                QStringLiteral("1601000000000042"),
                                                                QStringLiteral("k0000420"),
                                                                testing::testHost(kHeldTlsHost), true)});
            status = app.exec();
            // The app's end: from here to the end of what start-up made.
            ending.start();
        }
        fprintf(stdout, "the end took %lld ms\n", qlonglong(ending.elapsed()));
    }
    // Every flow has ended and let go of what it held.
    const bool held = !repository.expired();
    fprintf(stdout, "device repository held at the end: %s\n", held ? "yes" : "no");
    const bool peripheryHeld = !waiting.scanner.expired() || !waiting.reader.expired();
    fprintf(stdout, "periphery scanner or reader held at the end: %s\n", peripheryHeld ? "yes" : "no");
    // Everything the app started has ended by now; a stopped thread's system thread may
    // still be taking its last steps.
    int threads = testing::networkThreadCount();
    for (int i = 0; i < 200 && threads > 0; ++i) {
        ::usleep(10000);
        threads = testing::networkThreadCount();
    }
    fprintf(stdout, "network threads at the end: %d\n", threads);
    fflush(stdout);
    if (held)
        return 4;
    if (peripheryHeld)
        return 5;
    return threads == 0 ? status : 3;
}

/// A host that takes connections and never answers, counting the bytes it was sent.
class SilentHost : public QTcpServer {
public:
    explicit SilentHost(quint16 port) : SilentHost(port == 443 ? kHeldTlsHost : kSilentHost, port) {}
    SilentHost(int host, quint16 port)
    {
        if (!listen(testing::testAddress(host), port))
            qFatal("cannot listen: %s", qPrintable(errorString()));
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray bytes = s->readAll();
                    received += bytes.size();
                    data += bytes;
                });
            }
        });
    }
    int connections = 0;
    qint64 received = 0;
    /// Everything received, from every connection.
    QByteArray data;
};

/// The computer's credential store (a wallet service on a session bus of the test's own)
/// that takes every call and never answers it, counting them.
class SilentWallet : public QDBusVirtualObject {
public:
    SilentWallet() { clock.start(); }
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++calls;
        qint64 none = -1;
        firstCallAt.compare_exchange_strong(none, clock.elapsed());
        return true; // taken, never answered
    }
    std::atomic<int> calls{0};
    /// When the first call came since firstCallAt was last set to -1, on `clock`.
    std::atomic<qint64> firstCallAt{-1};
    QElapsedTimer clock;
};

} // namespace

class TstAppEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<SilentHost> m_silentModbus;
    std::unique_ptr<SilentHost> m_silentHttp;
    std::unique_ptr<SilentHost> m_silentMeterModbus;
    std::unique_ptr<SilentHost> m_silentMeterHttp;
    QProcess m_bus;
    QString m_busAddress;
    SilentWallet m_wallet;

    std::unique_ptr<SilentHost> m_silent;
    std::unique_ptr<SilentHost> m_heldTls;
    std::unique_ptr<sim::SimDevice> m_httpOnlyKestro;
    std::unique_ptr<sim::SimDevice> m_charts;

private slots:
    void initTestCase()
    {
        m_silent = std::make_unique<SilentHost>(80);
        m_heldTls = std::make_unique<SilentHost>(443);
        sim::SimDeviceConfig kestro;
        kestro.type = QStringLiteral("kestro");
        kestro.address = testing::testAddress(kHeldTlsHost);
        kestro.httpsPort = -1; // the held handshake's host takes the HTTPS port
        kestro.setupDone = true;
        m_httpOnlyKestro = std::make_unique<sim::SimDevice>(kestro);
        m_httpOnlyKestro->start();
        sim::SimDeviceConfig brenvo;
        brenvo.type = QStringLiteral("brenvo9s");
        brenvo.address = testing::testAddress(kChartsHost);
        brenvo.httpsPort = -1;
        brenvo.setupDone = true;
        brenvo.faults = {QStringLiteral("/chart.jsn=hang")};
        m_charts = std::make_unique<sim::SimDevice>(brenvo);
        m_charts->start();
        // The periphery's silent peers: on the ports of the vendor's identification and
        // of its meters (Modbus TCP 502, HTTP 80).
        m_silentModbus = std::make_unique<SilentHost>(kSilentScanned, 502);
        m_silentHttp = std::make_unique<SilentHost>(kSilentScanned, 80);
        m_silentMeterModbus = std::make_unique<SilentHost>(kSilentMeter, 502);
        m_silentMeterHttp = std::make_unique<SilentHost>(kSilentMeter, 80);
        // A session bus of the test's own, where the wallet service never answers.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        QVERIFY2(m_bus.waitForStarted(), qPrintable(m_bus.errorString()));
        QTRY_VERIFY(m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning);
        m_busAddress = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("wallet"));
        QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.kwalletd")));
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/modules/kwalletd"), &m_wallet));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("wallet"));
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished();
        }
    }

    void closesInOrderWhileRequestsWait_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("the first scan's probes wait on a silent host") << QStringLiteral("probes");
        QTest::newRow("an HTTPS probe in the middle of its handshake") << QStringLiteral("handshake");
        QTest::newRow("the device page waits for its charts") << QStringLiteral("charts");
    }

    /// Several apps at a time, each closed at the moment the row names.
    void closesInOrderWhileRequestsWait()
    {
        QFETCH(QString, moment);
        constexpr int kApps = 3;
        const int silentBefore = m_silent->connections;
        const qint64 heldBefore = m_heldTls->received;
        m_charts->clearRequests();
        const auto reached = [&] {
            if (moment == QLatin1String("probes"))
                return m_silent->connections >= silentBefore + kApps;
            if (moment == QLatin1String("handshake"))
                return m_heldTls->received > heldBefore && m_heldTls->connections >= kApps;
            int charts = 0;
            for (const sim::SimRecordedRequest &r : m_charts->requests())
                charts += r.path == QLatin1String("/chart.jsn");
            return charts >= kApps;
        };

        std::vector<std::unique_ptr<QProcess>> apps;
        for (int i = 0; i < kApps; ++i) {
            auto app = std::make_unique<QProcess>();
            app->setProcessChannelMode(QProcess::SeparateChannels);
            QStringList args{QStringLiteral("--run-app")};
            if (moment == QLatin1String("charts"))
                args << QStringLiteral("--open-device");
            app->start(QCoreApplication::applicationFilePath(), args);
            QVERIFY2(app->waitForStarted(), qPrintable(app->errorString()));
            apps.push_back(std::move(app));
        }
        QTRY_VERIFY_WITH_TIMEOUT(reached() || apps.front()->state() == QProcess::NotRunning, 120000);
        if (!reached()) {
            for (auto &app : apps)
                app->kill();
            apps.front()->waitForFinished();
            QFAIL(qPrintable(QStringLiteral("the moment never came; the first app said:\n")
                             + QString::fromLocal8Bit(apps.front()->readAllStandardError().right(8000))));
        }
        for (auto &app : apps)
            app->write("close\n");
        for (auto &app : apps) {
            QTRY_VERIFY(app->state() == QProcess::NotRunning);
            const QString out = QString::fromLocal8Bit(app->readAllStandardOutput());
            const QString err = QString::fromLocal8Bit(app->readAllStandardError());
            const QString what = QStringLiteral("exit %1 (%2)\n%3\n%4")
                                     .arg(app->exitCode())
                                     .arg(app->exitStatus() == QProcess::NormalExit ? "normal" : "crashed", out,
                                          err.right(6000));
            QVERIFY2(app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0, qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("network threads at the end: 0")), qPrintable(what));
            QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
                     qPrintable(what));
        }
    }

    void closesInOrderWhileAFirmwareUpdateWaits_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QByteArray>("moment");
        // The controller's download never moves on: the run reads the device every 4 s
        // until its deadline, 20 minutes on.
        QTest::newRow("a controller download's pause")
            << QStringLiteral("controller") << QByteArray("firmware_download");
        QTest::newRow("a power stage update's pause") << QStringLiteral("powerStage") << QByteArray("ps_fw");
        // The flow that would start the update waits for the question's answer.
        QTest::newRow("the update's question open") << QStringLiteral("controller") << QByteArray("question open");
    }

    /// Several apps at a time, each updating a device of its own, each closed as soon as the
    /// moment came: its device took the step that the run then waits on (the run sleeps
    /// out its pause), or the question is open.
    void closesInOrderWhileAFirmwareUpdateWaits()
    {
        QFETCH(QString, part);
        QFETCH(QByteArray, moment);
        const bool question = moment == "question open";
        constexpr int kApps = 3;
        std::vector<std::unique_ptr<sim::SimDevice>> devices;
        std::vector<std::unique_ptr<QProcess>> apps;
        for (int i = 0; i < kApps; ++i) {
            sim::SimDeviceConfig brenvo;
            brenvo.type = QStringLiteral("brenvo9s");
            brenvo.address = testing::testAddress(kFirmwareHosts + i);
            brenvo.httpsPort = -1;
            brenvo.setupDone = true;
            brenvo.firmware = kInstalledFirmware;
            auto device = std::make_unique<sim::SimDevice>(brenvo);
            device->fwUpdate().setOffer(QStringLiteral("fwversion"), kOfferedFirmware);
            device->fwUpdate().setOffer(QStringLiteral("psversion"), kOfferedPowerStage);
            device->fwUpdate().config().stallDownload = true;
            device->start();
            auto app = std::make_unique<QProcess>();
            app->setProcessChannelMode(QProcess::SeparateChannels);
            QStringList args{QStringLiteral("--run-app"), QStringLiteral("--update-firmware"),
                             testing::testHost(kFirmwareHosts + i), part};
            if (question)
                args << QStringLiteral("--leave-question");
            app->start(QCoreApplication::applicationFilePath(), args);
            QVERIFY2(app->waitForStarted(), qPrintable(app->errorString()));
            devices.push_back(std::move(device));
            apps.push_back(std::move(app));
        }
        const auto received = [&](int i, const QByteArray &key) {
            for (const sim::SimRecordedRequest &r : devices[i]->requests())
                if (r.target.contains(key) || r.body.contains(key))
                    return true;
            return false;
        };
        std::vector<QByteArray> output(kApps);
        const auto came = [&](int i) { return question ? output[i].contains(moment) : received(i, moment); };
        std::vector<bool> closed(kApps, false);
        const auto closeWhoseMomentCame = [&] {
            for (int i = 0; i < kApps; ++i) {
                output[i] += apps[i]->readAllStandardOutput();
                if (!closed[i] && (came(i) || apps[i]->state() == QProcess::NotRunning)) {
                    closed[i] = true;
                    apps[i]->write("close\n");
                }
            }
            return std::all_of(closed.begin(), closed.end(), [](bool c) { return c; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(closeWhoseMomentCame(), 120000);
        for (int i = 0; i < kApps; ++i) {
            QProcess &app = *apps[i];
            QTRY_VERIFY(app.state() == QProcess::NotRunning);
            output[i] += app.readAllStandardOutput();
            const QString out = QString::fromLocal8Bit(output[i]);
            const QString err = QString::fromLocal8Bit(app.readAllStandardError());
            const QString what = QStringLiteral("exit %1 (%2)\n%3\n%4")
                                     .arg(app.exitCode())
                                     .arg(app.exitStatus() == QProcess::NormalExit ? "normal" : "crashed",
                                          out.right(3000), err.right(6000));
            QVERIFY2(came(i), qPrintable(QStringLiteral("the moment never came; ") + what));
            QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("network threads at the end: 0")), qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("device repository held at the end: no")), qPrintable(what));
            QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
                     qPrintable(what));
            if (question) // the question was never answered "yes": nothing was asked of the device
                QVERIFY2(!received(i, "check_fwupd"), qPrintable(what));
        }
    }

    void closesInOrderWhileSilentPeersAreAwaited_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("peer");
        // Aurivane identifies over HTTP (port 80) and Modbus TCP (502); the scan browses
        // mDNS for 5 s first, then walks the block.
        QTest::newRow("the periphery scan's mDNS browse")
            << QStringList{QStringLiteral("--wizard"), QStringLiteral("scan"), QStringLiteral("--patient-browse")}
            << QStringLiteral("discovered devices") << QString();
        QTest::newRow("the periphery scan asks a silent Modbus peer for its model")
            << QStringList{QStringLiteral("--wizard"), QStringLiteral("scan")} << QString()
            << QStringLiteral("scanned modbus");
        QTest::newRow("a Modbus meter's connection test on a silent meter")
            << QStringList{QStringLiteral("--wizard"), QStringLiteral("modbus")} << QStringLiteral("connection test")
            << QStringLiteral("meter modbus");
        QTest::newRow("an HTTP meter's connection test on a silent meter")
            << QStringList{QStringLiteral("--wizard"), QStringLiteral("http")} << QStringLiteral("connection test")
            << QStringLiteral("meter http");
        QTest::newRow("a credential store read that is never answered")
            << QStringList{QStringLiteral("--keyed-device")} << QString() << QStringLiteral("wallet");
    }

    /// Several apps at a time, each closed once its moment came: it said so (`moment`),
    /// and the silent peer (`peer`) has been sent what the app then waits on.
    void closesInOrderWhileSilentPeersAreAwaited()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, moment);
        QFETCH(QString, peer);
        constexpr int kApps = 3;
        const auto sent = [&]() -> qint64 {
            if (peer == QLatin1String("scanned modbus"))
                return m_silentModbus->received;
            if (peer == QLatin1String("meter modbus"))
                return m_silentMeterModbus->received;
            if (peer == QLatin1String("meter http")) // the meter's requests, not the device scan's
                return m_silentMeterHttp->data.count("GET /api/v1/");
            if (peer == QLatin1String("wallet"))
                return m_wallet.calls;
            return 0;
        };
        const bool wallet = peer == QLatin1String("wallet");
        m_wallet.firstCallAt = -1; // the first call of this row's apps
        const qint64 sentBefore = sent();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A desktop whose credential store is the wallet service, on the test's bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("4"));
        std::vector<std::unique_ptr<QProcess>> apps;
        for (int i = 0; i < kApps; ++i) {
            auto app = std::make_unique<QProcess>();
            app->setProcessChannelMode(QProcess::SeparateChannels);
            app->setProcessEnvironment(environment);
            app->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--run-app")} + args);
            QVERIFY2(app->waitForStarted(), qPrintable(app->errorString()));
            apps.push_back(std::move(app));
        }
        std::vector<QByteArray> output(kApps);
        const auto said = [&](int i) { return moment.isEmpty() || output[i].contains(moment.toUtf8()); };
        // Each app's own moment, and what the peer was sent by all of them.
        const auto reached = [&] {
            bool all = true;
            for (int i = 0; i < kApps; ++i) {
                output[i] += apps[i]->readAllStandardOutput();
                all = all && said(i);
            }
            return all && (peer.isEmpty() || sent() >= sentBefore + kApps);
        };
        const auto anyEnded = [&] {
            return std::any_of(apps.begin(), apps.end(),
                               [](const auto &app) { return app->state() == QProcess::NotRunning; });
        };
        (void)QTest::qWaitFor([&] { return reached() || anyEnded(); }, 120000);
        if (!reached()) {
            for (auto &app : apps)
                app->kill();
            for (auto &app : apps)
                app->waitForFinished();
            QFAIL(qPrintable(QStringLiteral("the moment never came; the first app said:\n") +
                             QString::fromLocal8Bit(output[0] + apps.front()->readAllStandardOutput()) +
                             QString::fromLocal8Bit(apps.front()->readAllStandardError().right(8000))));
        }
        // When each app ended, on the wallet's clock.
        std::vector<qint64> endedAfterFirstCall(kApps, -1);
        QObject listening; // gone before what it writes to
        for (int i = 0; i < kApps; ++i)
            connect(apps[i].get(), &QProcess::finished, &listening, [&, i] {
                if (const qint64 first = m_wallet.firstCallAt; first >= 0)
                    endedAfterFirstCall[i] = m_wallet.clock.elapsed() - first;
            });
        for (auto &app : apps)
            app->write("close\n");
        for (int i = 0; i < kApps; ++i) {
            QProcess &app = *apps[i];
            QTRY_VERIFY2_WITH_TIMEOUT(app.state() == QProcess::NotRunning,
                                      "the app still runs long after its close: it waits on a peer",
                                      int(std::chrono::milliseconds(kLongestEnd).count()));
            output[i] += app.readAllStandardOutput();
            const QString out = QString::fromLocal8Bit(output[i]);
            const QString err = QString::fromLocal8Bit(app.readAllStandardError());
            const QString what = QStringLiteral("exit %1 (%2)\n%3\n%4")
                                     .arg(app.exitCode())
                                     .arg(app.exitStatus() == QProcess::NormalExit ? "normal" : "crashed",
                                          out.right(3000), err.right(8000));
            QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("network threads at the end: 0")), qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("device repository held at the end: no")), qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("periphery scanner or reader held at the end: no")), qPrintable(what));
            QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
                     qPrintable(what));
            // Nothing was left behind by the end, and it did not wait out the silent peer's
            // time-outs: it took far less than those set long, and it ended before the
            // bus call's time-out could come.
            QVERIFY2(!err.contains(QLatin1String("The app's end")), qPrintable(what));
            static const QRegularExpression took(QStringLiteral("the end took (\\d+) ms"));
            const QRegularExpressionMatch m = took.match(out);
            QVERIFY2(m.hasMatch() && m.captured(1).toLongLong() < std::chrono::milliseconds(kLongestEnd).count(),
                     qPrintable(what));
            if (wallet)
                QVERIFY2(endedAfterFirstCall[i] >= 0 &&
                             endedAfterFirstCall[i] < std::chrono::milliseconds(kBusCallTimeout).count(),
                         qPrintable(QStringLiteral("ended %1 ms after the wallet's first call; ")
                                        .arg(endedAfterFirstCall[i]) + what));
        }
    }
};

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--run-app") == 0) {
            AppRun run;
            for (int j = 1; j < argc; ++j) {
                run.openDevice = run.openDevice || qstrcmp(argv[j], "--open-device") == 0;
                if (qstrcmp(argv[j], "--update-firmware") == 0 && j + 2 < argc) {
                    run.firmwareDevice = QString::fromLatin1(argv[j + 1]);
                    run.firmwarePart = QString::fromLatin1(argv[j + 2]);
                }
                run.leaveQuestion = run.leaveQuestion || qstrcmp(argv[j], "--leave-question") == 0;
                if (qstrcmp(argv[j], "--wizard") == 0 && j + 1 < argc)
                    run.wizard = QString::fromLatin1(argv[j + 1]);
                run.keyedDevice = run.keyedDevice || qstrcmp(argv[j], "--keyed-device") == 0;
                run.patientBrowse = run.patientBrowse || qstrcmp(argv[j], "--patient-browse") == 0;
            }
            int appArgc = 1;
            return runApp(appArgc, argv, run);
        }
    }
    QCoreApplication app(argc, argv);
    TstAppEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_end.moc"
