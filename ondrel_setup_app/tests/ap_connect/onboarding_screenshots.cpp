// Renders every stage of the access-point connection screen and of the QR scanner into
// docs/screenshots (onboarding-*.png). Needs a private network namespace: the devices
// are simulated on 11.11.11.2 and 127.0.60.N, and 10.78.0.0/24 is routed into the
// loopback so that probes there stay silent:
//   unshare -rn sh -c 'ip link set lo up; ip route add 10.78.0.0/24 dev lo;
//     QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/ap_connect/onboarding_screenshots docs/screenshots'
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/ap_connect/ap_connect_notifier.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/qr_scan/qr_scan_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/ap_connect/ap_hotspot_connect_page.h"
#include "ondrel_setup_app/screens/qr_scan/device_qr_scanner.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

/// Answers the screen's own key dialog at once, and never answers a later one (the
/// screen then stays in its authenticating stage).
class StallingPrompts final : public DeviceAuthPrompts {
public:
    // Goes up with each call, because the increment stands before the verify test in the same
    // condition. A scene may preset it to 1, so that the very next question already counts as the
    // second one and stalls.
    int asked = 0;
    // Only question 1, and only when it brings no verify check, gets a key at once; any other call
    // falls through to the wait. The timer lives in the coroutine's frame and is a plain QTimer,
    // so a Scene's time scale does not shorten its hour: a factor of 1000 speeds up the flow but
    // leaves the question open.
    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override
    {
        if (++asked == 1 && !request.verify)
            co_return QStringLiteral("wrong-key-1");
        QTimer never;
        never.setSingleShot(true);
        never.start(std::chrono::hours(1));
        co_await qCoro(&never, &QTimer::timeout);
        co_return std::nullopt;
    }
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override { co_return false; }
};

/// A camera that the renderer fires by hand.
class HandDetections final : public QrDetectionSource {
public:
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    // The label belongs to its Qt parent. The styled-background attribute lets a style sheet paint
    // the area where the camera picture would be.
    QWidget *createView(QWidget *parent) override
    {
        auto *v = new QLabel(parent);
        v->setObjectName(QStringLiteral("QrCameraView"));
        v->setAttribute(Qt::WA_StyledBackground);
        return v;
    }
    // Does not look at m_running, so a scene must first give the scanner time to make and start
    // its source.
    void fire(const QString &text) { emit detected({text}); }

private:
    bool m_running = false;
};

/// An own-device scan that runs and never finds anything.
class EndlessScan final : public NetworkScannerNotifier {
protected:
    ScanState build() override
    {
        return ScanState({}, true, 0, ScanState::kTotalCount, QStringLiteral("192.168.1"), false, false, std::nullopt);
    }
};

// The world of one picture, built anew each time so that no state carries over to the next. The
// timers are declared before the container, which keeps a pointer to them, and so outlive it. A
// scene scripts its joiner and environment before it pushes a route, because the pushed page
// starts its run by itself.
struct Scene {
    ScaledTimerSource timers{1};
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    std::shared_ptr<StallingPrompts> prompts = std::make_shared<StallingPrompts>();
    std::shared_ptr<KeyCheckRepository> repo = std::make_shared<KeyCheckRepository>();
    std::shared_ptr<ApConnectEnvironment> ap = std::make_shared<ApConnectEnvironment>();
    std::shared_ptr<QrScanEnvironment> qr = std::make_shared<QrScanEnvironment>();
    // Not owned: the scanner gets the source as a unique_ptr, and this pointer is good only as
    // long as that lives. Null until the factory set in the constructor has run.
    HandDetections *camera = nullptr;
    std::unique_ptr<ProviderContainer> container;
    Watch<ScanState> scan;
    Router router;
    QStackedWidget navigator;

    // The factor replaces the default of 1. At 1 the flow's waits take their real time, so a stage
    // stands still long enough to be pictured; at 1000 the join's limit of 90 s passes in 90 ms,
    // which brings the error stages within reach.
    explicit Scene(int timeScale) : timers(timeScale)
    {
        ap->pickerSupported = []() -> QCoro::Task<bool> { co_return true; };
        // A minute is far longer than the wait before a picture, so a probe to a silent address is
        // still open when the picture is taken.
        ap->scannerOptions.connectTimeout = 60000ms;
        qr->localIpAddress = [] { return std::optional<QString>(QStringLiteral("192.168.1.10")); };
        qr->scannerOptions.connectTimeout = 60000ms;
        qr->createDetectionSource = [this] {
            auto c = std::make_unique<HandDetections>();
            camera = c.get();
            return c;
        };
        container = std::make_unique<ProviderContainer>(
            QList<Override>{wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(joiner)),
                            apConnectEnvironmentProvider.overrideWithValue(ap),
                            qrScanEnvironmentProvider.overrideWithValue(qr),
                            deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts)),
                            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
                            credentialStoreProvider.overrideWithValue(
                                std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>())),
                            networkScannerProvider.overrideWith([] { return std::make_unique<EndlessScan>(); })},
            &timers);
        router.setNavigator(&navigator);
        ProviderContainer &c = *container;
        for (RouteId id : {RouteId::Home, RouteId::Device, RouteId::ManualSetup})
            router.setPageBuilder(id, [](const Route &, Router &) -> QWidget * { return new QLabel; });
        // The builder holds the container by reference, so the pages it makes must be gone before
        // the container is; the destructor keeps that order.
        router.setPageBuilder(RouteId::ApHotspotConnect, [&c](const Route &route, Router &r) -> QWidget * {
            return new ApHotspotConnectPage(c, r, apKindOf(route));
        });
        router.setPageBuilder(RouteId::DeviceQrScan, [&c](const Route &, Router &r) -> QWidget * {
            return new DeviceQrScanner(c, r);
        });
        router.go(HomeRoute{});
        navigator.resize(600, 800);
        navigator.show();
    }
    // Going home takes the pictured page off the router while the container it refers to still
    // exists, and the settle lets pending events run. The watch was handed out by the container
    // and is given back before it ends.
    ~Scene()
    {
        navigator.hide();
        router.go(HomeRoute{});
        settle(50);
        scan.reset();
        container.reset();
    }
    void shoot(const QString &out, const QString &name)
    {
        // Besides the layout, this gives the flow its last 300 ms to reach the stage. The size in
        // the file name repeats the navigator's size from the constructor, so the two change
        // together.
        settle(300);
        saveShot(navigator.grab(), shotPath(out, QStringLiteral("onboarding-") + name, QSize(600, 800)));
    }
};

// The device answers until the returned pointer is dropped. A port of -1 leaves HTTPS off. The
// scenes' addresses name no port, hence the standard 443, which is a privileged port and needs the
// root rights of the private namespace.
std::unique_ptr<sim::SimDevice> startDevice(const QString &ip, const QString &type, bool https)
{
    sim::SimDeviceConfig cfg;
    cfg.type = type;
    cfg.address = QHostAddress(ip);
    cfg.httpsPort = https ? 443 : -1;
    auto d = std::make_unique<sim::SimDevice>(cfg);
    d->start();
    return d;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = screenshotFolder(argc, argv);
    AppLogger::init(nullptr, nullptr);
    if (!addLoopbackAddress(QStringLiteral("11.11.11.2"))) {
        qWarning("Run inside a private network namespace");
        return 1;
    }
    TranslationProvider translations;
    applyTheme(app, darkTheme());
    // Not const, unlike the second device, because it has to vanish halfway: the authenticating
    // picture needs it, the probing and error pictures need its address to be without a device.
    auto dravik = startDevice(QStringLiteral("11.11.11.2"), QStringLiteral("dravikIot35"), true);
    const auto brenvo = startDevice(QStringLiteral("127.0.60.5"), QStringLiteral("brenvo9s"), true);

    {   // Connecting: the join has not answered yet.
        Scene s(1);
        s.joiner->neverAnswer();
        s.router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        s.shoot(out, QStringLiteral("ap-connecting"));
    }
    {   // Authenticating: the Dravik's key is refused, the shared key dialog is pending.
        // The first question gets "wrong-key-1", the device check refuses it, and the flow's
        // second question never ends. The join and the check need more than shoot's own 300 ms,
        // hence the extra settle.
        Scene s(1);
        s.router.push(ApHotspotConnectRoute{QStringLiteral("dravikIot")});
        settle(1500);
        s.shoot(out, QStringLiteral("ap-authenticating"));
    }
    dravik.reset();
    {   // Probing: nothing answers on the meter's addresses.
        Scene s(1);
        s.router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        s.shoot(out, QStringLiteral("ap-probing"));
    }
    {   // Error with the join's detail: the join timed out, nothing answered.
        // Both limits shrink a thousandfold: the 90 s join becomes 90 ms and a 1.5 s pause 1.5 ms.
        // With a single round the error stage is there well within the settle.
        Scene s(1000);
        s.joiner->neverAnswer();
        s.ap->rounds = 1;
        s.router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        settle(1500);
        s.shoot(out, QStringLiteral("ap-error"));
    }
    {   // Error of a secured kind, without join detail.
        Scene s(1000);
        s.ap->rounds = 1;
        s.router.push(ApHotspotConnectRoute{QStringLiteral("dravikIot")});
        settle(800);
        s.shoot(out, QStringLiteral("ap-error-secured"));
    }
    {   // Unsupported picker: the manual join.
        Scene s(1);
        // Must replace the constructor's answer before the push, as the run asks for it on its way
        // to the join.
        s.ap->pickerSupported = []() -> QCoro::Task<bool> { co_return false; };
        s.router.push(ApHotspotConnectRoute{QStringLiteral("wifiMeter")});
        s.shoot(out, QStringLiteral("ap-unsupported"));
    }

    // Opens the scanner, waits until its camera source exists, lets the scene act on it and takes
    // the picture. The act must not run before the settle, since it uses Scene::camera.
    const auto qrScene = [&](int scale, const std::function<void(Scene &)> &act, const QString &name) {
        Scene s(scale);
        s.router.push(DeviceQrScanRoute{});
        settle(100);
        act(s);
        s.shoot(out, name);
    };
    qrScene(1, [](Scene &) {}, QStringLiteral("qr-scanning"));
    qrScene(1, [](Scene &s) { s.camera->fire(QStringLiteral("hello")); }, QStringLiteral("qr-not-recognized"));
    // The text has the common Wi-Fi code form: S is the network name, T the security and P the
    // password. The joiner is silenced before the code is fired, so the join stays pending.
    qrScene(1, [](Scene &s) {
        s.joiner->neverAnswer();
        s.camera->fire(QStringLiteral("WIFI:S:DRAVIK-IOT-42;T:WPA;P:secret-key;;"));
    }, QStringLiteral("qr-connecting-wifi"));
    qrScene(1, [](Scene &s) { s.camera->fire(QStringLiteral("http://10.78.0.9/")); }, QStringLiteral("qr-probing"));
    qrScene(1, [](Scene &s) {
        s.scan = s.container->watch(networkScannerProvider, [] {});
        s.camera->fire(QStringLiteral("2103000000000001 abcdefgh"));
    }, QStringLiteral("qr-locating"));
    // With the counter preset to 1, the flow's first question counts as number 2 and stalls.
    // Without it the prompt could hand out its wrong key first.
    qrScene(1, [](Scene &s) {
        s.prompts->asked = 1;
        s.camera->fire(QStringLiteral("http://127.0.60.5/"));
        settle(1500);
    }, QStringLiteral("qr-authenticating"));
    qrScene(1000, [](Scene &s) {
        s.camera->fire(QStringLiteral("http://11.11.11.1/"));
    }, QStringLiteral("qr-error"));
    return 0;
}
