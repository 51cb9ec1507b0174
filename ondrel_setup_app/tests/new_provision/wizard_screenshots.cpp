// Renders the wizard's host page into docs/screenshots (wizard-*-WxH.png), wide and
// narrow: a step, the manufacturer search, the discard question and the view of a
// device without a wizard. Runs without network access:
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/new_provision/wizard_screenshots docs/screenshots'
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// The serial number passed in decides which steps the wizard offers, so main picks a device per
// block to reach the page it wants. The container is declared first and destroyed last, since the
// pages refer to it, and the router goes before the navigator it was given.
struct Scene {
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    Router router;
    NewProvisionStepper *page = nullptr;

    Scene(const QString &sn, QSize size)
    {
        const ProvisionUploadOps ops = noUploadOps();
        // Without a repository or telemetry the pages have nothing to contact, so the pictures
        // depend on the run's state alone.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr)});
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            // Pages are registered for these four steps. A block that stops at another step, such
            // as the manufacturer search, shows what the host itself draws there.
            WizardPages pages;
            pages.set(ProvisionStep::languageSelection, [](WizardPageContext &c) { return new LanguageSelection(c.container); });
            pages.set(ProvisionStep::compatibilityModeSelection,
                      [](WizardPageContext &c) { return new CompatibilityModeSelection(c.container); });
            pages.set(ProvisionStep::networkSetup, [](WizardPageContext &c) { return new NetworkSetup(c.container); });
            pages.set(ProvisionStep::cloudSetup, [](WizardPageContext &c) { return new CloudSetup(c.container); });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        // Home lies under the wizard, so that going back has a page to return to and the discard
        // question can come up.
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        const DevDevice device(QStringLiteral("Device"), 0, sn, QStringLiteral("B0012000"),
                               QStringLiteral("192.168.1.20"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(100);
    }
    ~Scene()
    {
        navigator.hide();
        settle(20);
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    // Clicks the host's real button, so the step's choice must have been made first, through run()
    // or the page's fields.
    void next()
    {
        page->nextButton()->click();
        settle(50);
    }
    void shoot(const QString &out, const QString &name)
    {
        settle(200);
        // The "Discard setup?" question lies over the window, so it is in the picture.
        QPixmap shot = navigator.window()->grab();
        // The name takes the navigator's size in logical pixels, not the pixmap's. On a screen
        // with a scale of 2, a window of 400 x 800 gives a pixmap of 800 x 1600 but is still named
        // after 400 x 800.
        saveShot(shot, shotPath(out, QStringLiteral("wizard-") + name, navigator.size()));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before the first widget, and so before any Scene, whose navigator is a widget.
    QApplication app(argc, argv);
    const ScreenshotApp shots(app, argc, argv, darkTheme());
    const QString &out = shots.out;
    // The blocks below are scopes of their own, so a Scene and its window are gone before the next
    // one opens.
    for (const QSize size : screenshotSizes()) {
        {   // A Dravik IoT: network (nothing chosen), Wi-Fi fields, cloud, discard question.
            Scene s(QStringLiteral("2103000000000042"), size);
            s.shoot(out, QStringLiteral("network"));
            s.run()->setNetworkMode(NetworkMode::wifi);
            s.shoot(out, QStringLiteral("network-wifi"));
            // The fields are reached through the concrete page type; on any other page the cast
            // gives null and both filled pictures are skipped.
            if (auto *network = qobject_cast<NetworkSetup *>(s.page->pageWidget())) {
                // Typed as a user would; the focus rests on the show/hide button.
                network->ssidField()->setText(QStringLiteral("Home Network"));
                network->passwordField()->setText(QStringLiteral("correct-horse-7"));
                // QLineEdit::setText() emits textChanged but not textEdited, which is kept for the
                // user's typing. The signals are sent by hand so that slots listening for edits
                // see the new text.
                emit network->ssidField()->textEdited(network->ssidField()->text());
                emit network->passwordField()->textEdited(network->passwordField()->text());
                // A widget gets keyboard focus only in the active window. The tab reason makes the
                // focus look as if it came from the keyboard.
                s.navigator.activateWindow();
                network->passwordToggle()->setFocus(Qt::TabFocusReason);
                s.shoot(out, QStringLiteral("network-wifi-filled"));
                // Same page and same text as in the picture before; the click changes whether the
                // password can be read.
                network->passwordToggle()->click();
                s.shoot(out, QStringLiteral("network-wifi-shown"));
            }
            // Switches the same run to Ethernet, which is also the choice that the following step
            // to the cloud page is made with.
            s.run()->setNetworkMode(NetworkMode::ethernet);
            s.shoot(out, QStringLiteral("network-ethernet"));
            s.next();
            s.page->backButton()->setFocus(Qt::TabFocusReason); // its focus ring shows
            s.shoot(out, QStringLiteral("cloud"));
            // Leaving a run that has been started brings up the question instead of closing the
            // wizard, and shoot() captures it because it grabs the whole window.
            s.router.back();
            s.shoot(out, QStringLiteral("discard"));
        }
        {   // A Wi-Fi meter: Wi-Fi at once, no mode tiles.
            Scene s(QStringLiteral("1234567890"), size);
            s.shoot(out, QStringLiteral("network-wifimeter"));
        }
        {   // A Brenvo: language, then the manufacturer page with the search open.
            Scene s(QStringLiteral("2001000000000042"), size);
            s.run()->selectLanguage(DeviceLanguage::english);
            s.shoot(out, QStringLiteral("language"));
            s.next();
            // The mode leads this device on to the manufacturer step, where the app bar offers the
            // search.
            s.run()->selectMode(MainMode::mode1);
            s.next();
            // The search action belongs to the app bar, not to the step's page, so it is looked up
            // there by object name.
            if (auto *search = s.page->appBar()->findChild<QToolButton *>(QStringLiteral("vendorSearchAction")))
                search->click();
            s.shoot(out, QStringLiteral("vendor-search"));
        }
        {   // A Tyrmel 2: the compatibility page.
            Scene s(QStringLiteral("1601500000000042"), size);
            s.run()->selectLanguage(DeviceLanguage::deutsch);
            s.next();
            // Language and mode come first here as well; the compatibility page follows the mode
            // step for this device.
            s.run()->selectMode(MainMode::mode1);
            s.next();
            s.shoot(out, QStringLiteral("compatibility"));
        }
        {
            // A device without a wizard: the view is there as soon as the route is opened, so
            // nothing is chosen and next() is not called.
            Scene s(QStringLiteral("1201000000000042"), size);
            s.shoot(out, QStringLiteral("not-supported"));
        }
    }
    return 0;
}
