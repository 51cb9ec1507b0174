// Renders the wizard's hand-over page into docs/screenshots (handover-*-WxH.png), wide and
// narrow: each running stage, the success, the Ethernet view, not found (with and without
// the address error) and the failed push. Timers are faked, so each stage holds still.
// Runs without network access:
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/ap_handover/handover_screenshots docs/screenshots'
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/wifi/scripted_wifi_joiner.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/ap_handover/ap_handover_notifier.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/wifi/wifi_providers.h"
#include "ondrel_setup_app/screens/new_provision/ap_handover/ap_network_handover.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/ap_test_support.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// The push outcome picks the stage a scene can reach: an answer lets the flow go on, a hang keeps
// it at pushing, and a failure ends it at failed.
enum class Push { answers, hangs, fails };

class ShotRepository final : public KeyCheckRepository {
public:
    Push push = Push::answers;
    // Borrowed from the Scene, which sets it in its constructor; the hanging push dereferences it.
    TimerSource *timers = nullptr;
    QCoro::Task<HttpResponse> sendSetup(DevDevice, DeviceParams) override
    {
        if (push == Push::fails)
            throw Exception(QStringLiteral("Connection refused"));
        // The sleep runs on the faked timers, so it lasts until somebody advances them by 24
        // hours. The pushing scene never advances them.
        if (push == Push::hangs)
            co_await timers->sleep(24h);
        co_return HttpResponse{};
    }
};

// One complete wizard with its own faked surroundings. Member order matters: timers comes first
// and so is destroyed last, because the container keeps using its address.
struct Scene {
    FakeTimerSource timers;
    std::shared_ptr<ScriptedWifiJoiner> joiner = std::make_shared<ScriptedWifiJoiner>();
    std::shared_ptr<ShotRepository> repo = std::make_shared<ShotRepository>();
    std::shared_ptr<ApHandoverEnvironment> env = std::make_shared<ApHandoverEnvironment>();
    // The hotspot address at first. The environment's callback reads it afresh on each call, so a
    // scene moves the computer to another network by assigning it midway.
    std::optional<QString> localIp = QStringLiteral("11.11.11.5");
    bool bindHangs = false;
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    Router router;
    NewProvisionStepper *page = nullptr;

    explicit Scene(QSize size)
    {
        repo->timers = &timers;
        // A refused join leaves localIp as it is, so a scene that stays on the hotspot runs on to
        // not found.
        joiner->answerWith(false);
        env->localAddress = [this] { return localIp; };
        env->bindToCurrentWifi = [this]() -> QCoro::Task<bool> {
            if (bindHangs)
                co_await timers.sleep(24h);
            co_return true;
        };
        env->unbindProcessFromWifi = []() -> QCoro::Task<> { co_return; };
        // In the private namespace only the simulated device answers; every other probe
        // fails at once.
        env->scannerOptions.httpPort = 8189;
        // The success scene gives its simulated device the same two port values; change them
        // together, or the search probes where nothing listens.
        env->scannerOptions.httpsPort = -1;
        const ProvisionUploadOps ops = noUploadOps();
        container = std::make_unique<ProviderContainer>(
            QList<Override>{sharedPreferencesProvider.overrideWithValue(
                                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
                            provisionUploadOpsProvider.overrideWithValue(ops),
                            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(repo)),
                            telemetryApiProvider.overrideWithValue(nullptr),
                            wifiJoinerProvider.overrideWithValue(std::shared_ptr<WifiJoiner>(joiner)),
                            apHandoverEnvironmentProvider.overrideWithValue(env)},
            &timers);
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::apNetworkHandover, [](WizardPageContext &c) {
                // The close callback outlives this call, so it copies the router's address instead
                // of capturing the context reference.
                Router *router = &c.router;
                return new ApNetworkHandover(c.container, [router] { router->pop(); });
            });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        // The page builders have to be registered before go() and push() ask for pages. Home goes
        // in first, so the wizard has a page beneath it to pop back to.
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        // The serial number must equal that of the success scene's simulated device, because the
        // search passes over devices with another one.
        const DevDevice device(QStringLiteral("Dravik IoT 3.5"), 0, QStringLiteral("2103000000000042"),
                               QStringLiteral("d0000035"), QStringLiteral("11.11.11.2"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(50);
    }
    // The pages are deleted by hand while everything they refer to still exists. Left to the
    // members, router would be destroyed before navigator and the pages in it.
    ~Scene()
    {
        navigator.hide();
        settle(20);
        // Deleting a page also takes it out of the stack, so index 0 is then the next page, and
        // null once the stack is empty.
        while (QWidget *w = navigator.widget(0))
            delete w;
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    // Null while the wizard shows some other page, hence the checks in the callers.
    ApNetworkHandover *handover() const { return qobject_cast<ApNetworkHandover *>(page->pageWidget()); }
    /// Chooses the network and moves on to the hand-over page.
    void open(NetworkMode mode)
    {
        run()->setNetworkMode(mode);
        // An Ethernet run gets no Wi-Fi name, so there is no network to join and it stops at
        // ethernetManual.
        if (mode == NetworkMode::wifi)
            run()->setWifiCredentials(QStringLiteral("Home Net"), QStringLiteral("secret-wifi"));
        run()->nextStep();
        settle(50);
    }
    /// Lets the fake time pass in steps until the stage is reached.
    void advanceUntil(HandoverStage stage)
    {
        // The stage is checked before each step, so time stops as soon as it shows. The limit is
        // 80 steps of 2 s, 160 s of fake time; the pause after each step gives resumed tasks and
        // network replies real time to run.
        for (int i = 0; i < 80 && handover() && handover()->state().stage != stage; ++i) {
            timers.advance(2s);
            settle(30);
        }
        // Only a warning: the caller still takes its picture, which then shows another stage than
        // its name says, and the program still returns 0.
        if (!handover() || handover()->state().stage != stage)
            qWarning("Stage %s not reached", qPrintable(toString(stage)));
    }
    void shoot(const QString &out, const QString &name)
    {
        settle(150);
        shootWidget(navigator, out, QStringLiteral("handover-") + name);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ScreenshotApp shots(app, argc, argv, darkTheme());
    const QString &out = shots.out;
    for (const QSize size : screenshotSizes()) {
        {
            Scene s(size);
            // Has to be set before open(), which already lets the push start.
            s.repo->push = Push::hangs;
            s.open(NetworkMode::wifi);
            s.shoot(out, QStringLiteral("pushing"));
        }
        {
            Scene s(size);
            s.open(NetworkMode::wifi);
            s.advanceUntil(HandoverStage::rebooting);
            s.shoot(out, QStringLiteral("rebooting"));
            // Covers the 12 s restart wait in one jump. The address is still the hotspot's, so the
            // flow then holds at rejoining.
            s.timers.advance(12s);
            s.advanceUntil(HandoverStage::rejoining);
            s.shoot(out, QStringLiteral("rejoining"));
            // Set before the address changes: the next look finds the computer off the hotspot,
            // and the hanging bind then keeps the search from finishing.
            s.bindHangs = true;
            s.localIp = QStringLiteral("192.168.1.20");
            s.advanceUntil(HandoverStage::scanning);
            s.shoot(out, QStringLiteral("scanning"));
        }
        {   // The device restarted onto the home network, where the computer is too.
            sim::SimDeviceConfig cfg;
            cfg.type = QStringLiteral("dravikIot35");
            cfg.serial = QStringLiteral("2103000000000042");
            cfg.address = QHostAddress(QStringLiteral("10.47.9.37"));
            cfg.httpPort = 8189;
            cfg.httpsPort = -1;
            sim::SimDevice device(cfg);
            // The address must exist on the loopback interface before the device starts listening
            // on it.
            if (!testing::addLoopbackAddress(cfg.address.toString()))
                qWarning("Run inside a private network namespace (unshare -rn)");
            device.start();
            // Declared after the device, so the scene is torn down while the device still runs.
            Scene s(size);
            // Shares 10.47.9 with the device and is set before the push, so the flow finds the
            // computer at home without a join.
            s.localIp = QStringLiteral("10.47.9.20");
            s.open(NetworkMode::wifi);
            s.timers.advance(12s);
            s.advanceUntil(HandoverStage::success);
            s.shoot(out, QStringLiteral("success"));
        }
        {
            Scene s(size);
            s.open(NetworkMode::wifi);
            // Takes about 60 s of fake time: 12 s for the restart, twelve looks 2 s apart, the
            // refused join, then twelve more looks.
            s.advanceUntil(HandoverStage::notFound);
            s.shoot(out, QStringLiteral("not-found"));
            // Connect with empty boxes brings up the address error and leaves the stage at not
            // found. Without the button, the second picture would repeat the first.
            if (ApNetworkHandover *h = s.handover())
                if (auto *b = h->footer()->findChild<QPushButton *>(QStringLiteral("connectButton")))
                    b->click();
            s.shoot(out, QStringLiteral("not-found-ip-required"));
        }
        {
            Scene s(size);
            s.open(NetworkMode::ethernet);
            // Reached after about 36 s: the restart wait and one round of twelve looks.
            s.advanceUntil(HandoverStage::ethernetManual);
            s.shoot(out, QStringLiteral("ethernet"));
        }
        {
            Scene s(size);
            // The throw ends the flow at its first task, before any restart wait.
            s.repo->push = Push::fails;
            s.open(NetworkMode::wifi);
            s.advanceUntil(HandoverStage::failed);
            s.shoot(out, QStringLiteral("failed"));
        }
    }
    return 0;
}
