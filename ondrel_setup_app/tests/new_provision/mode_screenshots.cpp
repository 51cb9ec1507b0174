// Renders the operating-mode page inside the wizard's host page into docs/screenshots
// (wizard-mode-*-WxH.png), wide and narrow, for a Brenvo 9s and a Kestro. Runs without
// network access:
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/new_provision/mode_screenshots docs/screenshots'
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/int_field.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// One wizard run with its own providers, window and router, so selections made in one scene can't
// reach the next. Member order matters: members are destroyed in reverse, so the router and the
// navigator go before the container, which the wizard page was given by reference.
struct Scene {
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    Router router;
    // Not owned here; it points at the page the router built and is valid only while that page
    // exists.
    NewProvisionStepper *page = nullptr;

    Scene(const QString &sn, const QString &fw, QSize size)
    {
        const ProvisionUploadOps ops = noUploadOps();
        // Preferences live in memory and the repository and telemetry API are null, so a scene
        // neither reads nor leaves saved settings.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr)});
        // The builders must be registered before the first navigation below. This one captures
        // this, so the Scene has to stay at the same address while the router can still build
        // pages. Only the mode step gets a page of its own.
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::modeSelection, [](WizardPageContext &c) { return new ModeSelection(c.container); });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router.setNavigator(&navigator);
        // Home goes in first so that the wizard is pushed on top of an existing route.
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        // The device travels as std::any in the route, and extractDevice unpacks it in the builder
        // above.
        const DevDevice device(QStringLiteral("Device"), 0, sn, fw, QStringLiteral("192.168.1.20"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(100);
        // The wizard reaches the mode page by way of the language choice, so a language is set
        // before Next is clicked.
        run()->selectLanguage(DeviceLanguage::english);
        page->nextButton()->click();
        settle(100);
    }
    ~Scene()
    {
        // Hiding and settling run before any member is destroyed, so pending events are handled
        // while the page and its providers still exist.
        navigator.hide();
        settle(20);
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    // Null when the step on display isn't the mode page, hence the checks in reveal and main.
    ModeSelection *mode() { return qobject_cast<ModeSelection *>(page->pageWidget()); }
    /// Scrolls the page so that `w` is in view.
    void reveal(QWidget *w)
    {
        // Keeps a vertical margin of 24 pixels around the widget; without a scroll area nothing
        // happens.
        if (auto *area = mode() ? mode()->findChild<QScrollArea *>() : nullptr)
            area->ensureWidgetVisible(w, 0, 24);
    }
    void shoot(const QString &out, const QString &name)
    {
        // Settles first so that the latest selection and scroll position are drawn. The whole
        // navigator is captured, not just the mode page.
        settle(400);
        shootWidget(navigator, out, QStringLiteral("wizard-mode-") + name);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ScreenshotApp shots(app, argc, argv, darkTheme());
    // A reference into shots, which therefore has to outlive the loop.
    const QString &out = shots.out;
    // Each size builds three new scenes and takes six shots: four, one and one.
    for (const QSize size : screenshotSizes()) {
        {   // A Brenvo 9s with the Tuxhorn firmware: eight modes, then mode 3 and mode 4.
            Scene s(QStringLiteral("2003000000000042"), QStringLiteral("b0022300"), size);
            s.shoot(out, QStringLiteral("brenvo9s"));
            s.run()->selectMode(MainMode::mode3);
            s.run()->setM3RelayMode(1);
            s.run()->setM3RelayMeterId(12345678);
            // The calls above change the notifier's state, not the widgets, so the page gets time
            // to follow before the field is looked up and scrolled to.
            settle(300);
            if (s.mode() && s.mode()->meterIdField())
                s.reveal(s.mode()->meterIdField());
            s.shoot(out, QStringLiteral("brenvo9s-mode3-meter"));
            // Mode 3 is still selected from the previous shot, so only the relay mode changes.
            s.run()->setM3RelayMode(0);
            settle(300);
            if (s.mode() && s.mode()->relayLoadField())
                s.reveal(s.mode()->relayLoadField());
            s.shoot(out, QStringLiteral("brenvo9s-mode3-load"));
            s.run()->selectMode(MainMode::mode4);
            settle(300);
            if (s.mode() && s.mode()->schaltT3Field())
                s.reveal(s.mode()->schaltT3Field());
            s.shoot(out, QStringLiteral("brenvo9s-mode4"));
        }
        {   // A Kestro: two modes; mode 1 with the AUX relay on.
            Scene s(QStringLiteral("1401000000000042"), QStringLiteral("k0000400"), size);
            s.run()->selectMode(MainMode::mode1);
            // No settling is needed here, because shoot does its own before the capture.
            s.run()->setAuxRelayEnabled(true);
            s.shoot(out, QStringLiteral("kestro-mode1"));
        }
        {   // A Tyrmel 2: mode 3 with the tolerance alone.
            Scene s(QStringLiteral("1601500000000042"), QStringLiteral("t0002300"), size);
            // The relay mode is left untouched, and the new Scene carries nothing over from the
            // mode 3 shots above.
            s.run()->selectMode(MainMode::mode3);
            s.shoot(out, QStringLiteral("tyrmel2-mode3"));
        }
    }
    return 0;
}
