// Renders the wizard's upload page inside its host page into docs/screenshots
// (upload-*-WxH.png), wide and narrow: in progress, success, success with the partner
// inverter's instructions (the test manuals served on a loopback address), failure with
// the device's text and failure for want of a device key. Run it in a private network
// namespace with the loopback interface up:
//   unshare -rn sh -c 'ip link set lo up; QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/new_provision/upload_screenshots docs/screenshots'
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_dita/tests/support/manual_server.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_pictures.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"

#include <QApplication>
#include <QCoroTimer>
#include <QPushButton>
#include <QStackedWidget>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;
using ondrel::testing::ManualServer;

namespace {

// The value chosen here decides what the fake upload in opsFor does, and with it which state of
// the upload page is drawn. The upload either hangs, returns normally, or throws one of two
// exceptions.
enum class Outcome { busy, success, failure, keyRequired };

ProvisionUploadOps opsFor(Outcome outcome)
{
    ProvisionUploadOps ops;
    ops.reportProvision = noReport;
    // The captured outcome lives in the closure, not in the coroutine's frame, so it is read in
    // the switch before the first suspension. Code added after the sleep must not read it unless
    // the closure is sure to be alive. The state is taken by value and stays valid in the frame.
    ops.uploadConfig = [outcome](NewProvisionState state, std::shared_ptr<DeviceRepository>) -> QCoro::Task<> {
        switch (outcome) {
        case Outcome::busy:
            // An hour is far longer than the fraction of a second shoot() waits, so the picture is
            // taken while the upload is still pending.
            co_await QCoro::sleepFor(1h);
            break;
        case Outcome::success:
            break;
        case Outcome::failure:
            throw Exception(QStringLiteral("Device returned status 500"));
        case Outcome::keyRequired:
            // The device is dereferenced, so the run must hold one; Scene pushes the route with a
            // device for that reason.
            throw DeviceAuthRequiredException(*state.device());
        }
    };
    return ops;
}

/// The user cancels the key prompt.
class CancellingPrompts final : public DeviceAuthPrompts {
public:
    // An empty optional means that no key was given. The task completes at once, so nothing waits
    // for a dialog that nobody would answer.
    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest) override { co_return std::nullopt; }
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override { co_return false; }
};

// Members are destroyed in reverse order: the router, which holds the navigator's address, goes
// before the navigator, and the container goes last, because the wizard's pages are built on a
// reference to it. Keep this order when adding members.
struct Scene {
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    Router router;
    // Not owned. It is set once the route has been pushed, and stays null if the current page is
    // not a stepper; walkToUpload() dereferences it without asking.
    NewProvisionStepper *host = nullptr;

    Scene(const QString &sn, QSize size, Outcome outcome, const QString &docsBase)
    {
        DocumentationApiOptions docs;
        docs.docsBaseUrl = docsBase;
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(opsFor(outcome)),
            telemetryApiProvider.overrideWithValue(nullptr),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(docs)),
            deviceAuthPromptsProvider.overrideWithValue(
                std::shared_ptr<DeviceAuthPrompts>(std::make_shared<CancellingPrompts>()))});
        // The builder captures this, so a Scene has to stay where it was built. Just the upload
        // step gets a page; the steps before it are answered through the notifier in
        // walkToUpload().
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::upload, [](WizardPageContext &c) { return new UploadScreen(c.container); });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router.setNavigator(&navigator);
        // Home goes in first so that the wizard is pushed on top of a page, as in a running app.
        // The window already has its size when the wizard is built.
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        const DevDevice device(QStringLiteral("Device"), 1, sn, QStringLiteral("B0022500"),
                               QStringLiteral("192.168.1.20"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        host = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(100);
    }
    ~Scene()
    {
        // Done in the destructor's body because container, router and pages still exist here while
        // the remaining events are handled.
        navigator.hide();
        settle(20);
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }

    /// Walks the run to the upload page, choosing what each step needs.
    void walkToUpload(const Vendor &vendor)
    {
        // The bound keeps a step that refuses to advance from looping forever. A pass settles for
        // 30 + 60 ms, so 16 passes give up after about 1.4 s, without an error; the picture then
        // shows the page that was reached.
        for (int guard = 0; guard < 16; ++guard) {
            // Read anew on every pass, since the click at the end of the previous one may have
            // changed the step.
            const std::optional<ProvisionStep> step = container->read(newProvisionProvider).currentPage();
            if (!step || *step == ProvisionStep::upload)
                return;
            switch (*step) {
            case ProvisionStep::languageSelection:
                run()->selectLanguage(DeviceLanguage::english);
                break;
            case ProvisionStep::modeSelection:
                run()->selectMode(MainMode::mode1);
                break;
            case ProvisionStep::vendorSelection:
                run()->selectManualVendor(vendor);
                break;
            case ProvisionStep::vendorDocumentation:
                run()->setExternalDocsAcknowledged(true);
                break;
            // Needs a vendor with at least one product, as first() may not be called on an empty
            // list. partnerVendor() has one; a device walked with Vendor{} must have no such step.
            case ProvisionStep::peripherySelection:
                run()->selectManualProduct(vendor.products.first());
                break;
            case ProvisionStep::manualIpConfiguration:
                run()->setManualIp(QStringLiteral("192.168.1.50"));
                run()->setManualIpForced(true);
                break;
            case ProvisionStep::networkSetup:
                run()->setNetworkMode(NetworkMode::ethernet);
                break;
            default:
                break;
            }
            // The choice has to reach the host before the click, so that the Next button acts on
            // the new state.
            settle(30);
            host->nextButton()->click();
            settle(60);
        }
    }

    void shoot(const QString &out, const QString &name, int wait = 300)
    {
        settle(wait);
        // Ends the animation so that the picture does not catch a half-drawn frame. Pages without
        // the check give null and are left alone.
        if (auto *check = navigator.findChild<SuccessCheckAnimation *>())
            check->finish();
        settle(50);
        shootWidget(navigator, out, QStringLiteral("upload-") + name);
    }
};

Vendor partnerVendor()
{
    Vendor v;
    v.name = QStringLiteral("Voltaris");
    v.manual = QStringLiteral("voltaris/root.ditamap");
    ModbusSlaveProduct p;
    p.name = QStringLiteral("Voltaris X200");
    p.modelMatch = QStringLiteral("^x200");
    p.note = QStringLiteral("Writes the power limit over Modbus TCP");
    v.products = {Product(p)};
    return v;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ScreenshotApp shots(app, argc, argv, darkTheme());
    const QString &out = shots.out;
    ManualServer manuals(QString(), QHostAddress(QStringLiteral("127.0.108.250")));
    if (!manuals.listen())
        qWarning("The test manuals cannot be served; the partner instructions will be missing");
    const QString wifiMeter = QStringLiteral("1234567890");
    const QString brenvo9s = QStringLiteral("2003000000000042");
    for (const QSize size : screenshotSizes()) {
        // A new Scene per picture gives every outcome its own container and run, so no state
        // carries over from one upload to the next.
        const auto simple = [&](Outcome outcome, const QString &name) {
            Scene s(wifiMeter, size, outcome, manuals.docsBase());
            s.run()->setNetworkMode(NetworkMode::wifi);
            s.run()->setWifiCredentials(QStringLiteral("Home"), QStringLiteral("secret-pw"));
            s.walkToUpload(Vendor{});
            s.shoot(out, name);
        };
        simple(Outcome::busy, QStringLiteral("progress"));
        simple(Outcome::success, QStringLiteral("success"));
        simple(Outcome::failure, QStringLiteral("failure"));
        simple(Outcome::keyRequired, QStringLiteral("failure-key"));
        {
            Scene s(brenvo9s, size, Outcome::success, manuals.docsBase());
            s.walkToUpload(partnerVendor());
            // The instructions are loaded from the manual server after the upload has succeeded,
            // hence 1500 ms instead of the default 300.
            s.shoot(out, QStringLiteral("success-partner"), 1500);
        }
    }
    return 0;
}
