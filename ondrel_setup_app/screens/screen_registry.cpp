/*
 * Supplies the router with a page builder for each route and the shell with its hooks.
 * registerScreens() works in two passes: a generic placeholder builder for every entry of the
 * route table, then specific builders for the routes that have a screen here. Builders run later,
 * when a page is needed, and take the device or serial from the route they are given. Most
 * builders and several hooks hold the provider container by reference, so it must outlive the
 * router that uses them.
 */
#include "ondrel_setup_app/screens/screen_registry.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/shell_hooks.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/ap_connect/ap_hotspot_connect_page.h"
#include "ondrel_setup_app/screens/qr_scan/device_qr_scanner.h"
#include "ondrel_setup_app/screens/debug_log/debug_log_screen.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/screens/firmware_update/firmware_update_screen.h"
#include "ondrel_setup_app/screens/settings/settings_screen.h"
#include "ondrel_setup_app/screens/device_search/network_scanner_page.h"
#include "ondrel_setup_app/screens/home/landing_page.h"
#include "ondrel_setup_app/screens/manual_setup/manual_setup_page.h"
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/advanced_periphery_setup.h"
#include "ondrel_setup_app/screens/new_provision/ap_handover/ap_network_handover.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_setup_app/screens/new_provision/documentation/vendor_documentation.h"
#include "ondrel_setup_app/screens/new_provision/modbus_review/advanced_review.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/new_provision/product/periphery_scanner_screen.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/new_provision/vendor/vendor_selection.h"
#include "ondrel_setup_app/screens/new_provision/upload/upload_screen.h"
#include "ondrel_setup_app/screens/wifi_meter_settings/wifi_meter_settings_screen.h"
#include "ondrel_settings.h"

#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

/// Shows the drawer button of an app bar only on narrow windows.
class DrawerButtonVisibility : public QObject {
public:
    // The button is the parent, so this helper is deleted with it; callers create it with new and
    // keep no pointer.
    DrawerButtonVisibility(QToolButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The top-level window is not known when the button is created and changes when the button
        // moves to another parent. It is therefore looked up again on these two events, and the
        // resize filter moves from the old window to the new one.
        if (watched == m_button && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
            if (m_window != m_button->window()) {
                // The QPointer is null if the old window has been destroyed, in which case there
                // is no filter left to remove.
                if (m_window)
                    m_window->removeEventFilter(this);
                m_window = m_button->window();
                m_window->installEventFilter(this);
            }
            sync();
        } else if (watched == m_window && event->type() == QEvent::Resize) {
            sync();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // isVisibleTo() tells whether the button would show once its parent does, so the comparison
    // also works while the page is still hidden. Changing only on a difference matters because
    // setVisible(true) can send another Show event, which leads back here; the second call finds
    // both sides equal and stops.
    void sync()
    {
        const bool mobile = ResponsiveExt::mobile(m_button);
        if (m_button->isVisibleTo(m_button->parentWidget()) != mobile)
            m_button->setVisible(mobile);
    }
    QToolButton *m_button;
    QPointer<QWidget> m_window;
};

// The two routes in the switch have titles of their own. For the others the breadcrumb label of
// the path comes first, and the name in the route table is the last resort.
QString titleOf(const Route &route)
{
    const Translations &t = texts();
    switch (route.id) {
    case RouteId::WifiMeterSettings:
        return t.apConnect.wifiMeter();
    case RouteId::ApHotspotConnect:
        return apKindOf(route).label(t);
    default:
        break;
    }
    if (const auto crumb = crumbFor(route.path()))
        return crumb->label;
    return routeInfo(route.id).name;
}

// Home and Settings have the side menu as a drawer, so their placeholder gets the button as well.
// If the page built is not a PageScaffold it is returned without one.
QWidget *placeholder(const Route &route, Router &router)
{
    if (route.id == RouteId::Home || route.id == RouteId::Settings) {
        QWidget *page = Router::buildPlaceholderPage(route, titleOf(route));
        if (auto *scaffold = qobject_cast<PageScaffold *>(page)) {
            new DrawerButtonVisibility(addDrawerButton(scaffold->appBar(), scaffold, router));
        }
        return page;
    }
    return Router::buildPlaceholderPage(route, titleOf(route));
}

QWidget *devicePlaceholder(const Route &route, Router &router)
{
    const DevDevice device = extractDevice(route.extra);
    if ((route.id == RouteId::Device || route.id == RouteId::NewProvision) &&
        device.deviceType() == DeviceType::actyrmelE)
        return new UnsupportedDeviceScreen(device, router.hooks().openExternal);
    QWidget *page = placeholder(route, router);
    if (auto *scaffold = qobject_cast<PageScaffold *>(page)) {
        scaffold->appBar()->setTitle(titleOf(route) + QStringLiteral(" \u00b7 ") + device.displayName());
        scaffold->appBar()->setLeading(QStringLiteral("arrow_back"), [&router] { router.pop(); });
    }
    return page;
}

/// The wizard pages of this build; a step without an entry shows a "not available" view.
WizardPages wizardPages()
{
    WizardPages pages;
    using S = ProvisionStep;
    pages.set(S::languageSelection, [](WizardPageContext &c) { return new LanguageSelection(c.container); });
    pages.set(S::modeSelection, [](WizardPageContext &c) { return new ModeSelection(c.container); });
    pages.set(S::compatibilityModeSelection,
              [](WizardPageContext &c) { return new CompatibilityModeSelection(c.container); });
    pages.set(S::networkSetup, [](WizardPageContext &c) { return new NetworkSetup(c.container); });
    pages.set(S::apNetworkHandover, [](WizardPageContext &c) {
        // The callback outlives this call, while the context is only passed in for it. So the
        // router's address is captured and not the context.
        Router *router = &c.router;
        return new ApNetworkHandover(c.container, [router] { router->pop(); });
    });
    pages.set(S::cloudSetup, [](WizardPageContext &c) { return new CloudSetup(c.container); });
    pages.set(S::advancedPeripherySetup, [](WizardPageContext &c) { return new AdvancedPeripherySetup(c.container); });
    pages.set(S::advancedReview, [](WizardPageContext &c) { return new AdvancedReview(c.container); });
    pages.set(S::vendorSelection, [](WizardPageContext &c) {
        // The page starts with the query the stepper already holds and then follows its changes;
        // without the first value, text entered earlier would be missed until the next change. As
        // the page is the receiver, the connection ends when the page is destroyed.
        auto *page = new VendorSelection(c.container, c.host.vendorQuery());
        QObject::connect(&c.host, &NewProvisionStepper::vendorQueryChanged, page, &VendorSelection::setQuery);
        return page;
    });
    pages.set(S::peripherySelection, [](WizardPageContext &c) { return new PeripheryScannerScreen(c.container); });
    pages.set(S::manualIpConfiguration, [](WizardPageContext &c) { return new ManualIpConfiguration(c.container); });
    pages.set(S::vendorDocumentation, [](WizardPageContext &c) { return new VendorDocumentation(c.container); });
    pages.set(S::upload, [](WizardPageContext &c) { return new UploadScreen(c.container); });
    return pages;
}

} // namespace

// Gives code outside this unit the same table that the NewProvision route hands to its stepper.
WizardPages provisionWizardPages()
{
    return wizardPages();
}

ShellHooks appShellHooks(ProviderContainer &container)
{
    // Starting from the defaults means that a hook not assigned below keeps its default behaviour.
    ShellHooks hooks = ShellHooks::defaults();
    hooks.openFeedback = [&container](QWidget *context) { (void)showFeedbackDialog(context, container); };
    // The maker's documentation and vendor list: a page of the app on the web view.
    hooks.openInApp = [&container](const QUrl &url, const QString &title, Router &router) {
        openSiteWebPage(container, router, url, title);
    };
    // Once, after the user came back from a device.
    hooks.maybeShowFeedbackPrompt = [&container](QWidget *page) { return maybeShowFeedbackPrompt(page, container); };
    // When the platform throws an Exception, the failure is logged and the app's own version
    // setting is used with fixed values, so the caller still gets a PackageInfo. The platform is
    // asked at each call, so one failure does not stick.
    hooks.packageInfo = [] {
        try {
            return platformServices().packageInfo();
        } catch (const Exception &e) {
            AppLogger::warn(QStringLiteral("Package info unavailable: %1").arg(describeFailure(e)));
            return PackageInfo{QString::fromLatin1(settings::appVersion), QStringLiteral("1"), {}};
        }
    };
    return hooks;
}

// The drawer button belongs to the scaffold's app bar, so the scaffold is created first. The
// visibility helper then shows the button only while the window counts as mobile.
QWidget *buildDrawerPage(const QString &title, QWidget *body, Router &router)
{
    auto *page = new PageScaffold(title, body);
    new DrawerButtonVisibility(addDrawerButton(page->appBar(), page, router));
    return page;
}

void registerScreens(Router &router, ProviderContainer &container)
{
    // This pass comes first because the calls below set builders for some of the same ids; run
    // afterwards, it would put the placeholders back.
    for (const RouteInfo &info : routeTable()) {
        if (info.takesDevice)
            router.setPageBuilder(info.id, devicePlaceholder);
        else
            router.setPageBuilder(info.id, placeholder);
    }
    router.setPageBuilder(RouteId::Home, [&container](const Route &, Router &r) -> QWidget * {
        return new LandingPage(container, r);
    });
    router.setPageBuilder(RouteId::Setup, [&container](const Route &, Router &r) -> QWidget * {
        return new NetworkScannerPage(container, r);
    });
    // The serial travels in the route itself. The QR scan screen comes this way when its flow ends
    // with a serial and no opened device.
    router.setPageBuilder(RouteId::ManualSetup, [&container](const Route &route, Router &r) -> QWidget * {
        return new ManualSetupPage(container, r, route.sn);
    });
    router.setPageBuilder(RouteId::ApHotspotConnect, [&container](const Route &route, Router &r) -> QWidget * {
        return new ApHotspotConnectPage(container, r, apKindOf(route));
    });
    router.setPageBuilder(RouteId::DeviceQrScan, [&container](const Route &, Router &r) -> QWidget * {
        return new DeviceQrScanner(container, r);
    });
    router.setPageBuilder(RouteId::Settings, [&container](const Route &, Router &r) -> QWidget * {
        return buildDrawerPage(texts().settings.title(), new SettingsScreen(container), r);
    });
    router.setPageBuilder(RouteId::DebugLog, [&container](const Route &, Router &r) -> QWidget * {
        return new DebugLogScreen(container, &r);
    });
    // The device is extracted when the page is built, not at registration, so each visit uses the
    // device that its own route carries.
    router.setPageBuilder(RouteId::Device, [&container](const Route &route, Router &r) -> QWidget * {
        return buildDevicePage(container, r, extractDevice(route.extra), firmwareStatusFromFamily(fwUpdateStatusProvider));
    });
    // The screen gets a callback that pops the router, so it can close itself without knowing
    // about routing. The callback holds the router by reference, so the router must outlive the
    // page.
    router.setPageBuilder(RouteId::FirmwareUpdate, [&container](const Route &route, Router &r) -> QWidget * {
        return new FirmwareUpdateScreen(container, extractDevice(route.extra), [&r] { r.pop(); });
    });
    router.setPageBuilder(RouteId::WifiMeterSettings, [&container](const Route &route, Router &r) -> QWidget * {
        return new WifiMeterSettingsScreen(container, extractDevice(route.extra), [&r] { r.pop(); });
    });
    // wizardPages() runs for each stepper, so every wizard gets a fresh table of its own.
    router.setPageBuilder(RouteId::NewProvision, [&container](const Route &route, Router &r) -> QWidget * {
        return new NewProvisionStepper(container, r, extractDevice(route.extra), wizardPages());
    });
    // This page needs neither the route nor the router, only the container.
    router.setPageBuilder(RouteId::PeripheryScan, [&container](const Route &, Router &) -> QWidget * {
        return buildPeripheryScanPage(container);
    });
}

} // namespace ondrel
