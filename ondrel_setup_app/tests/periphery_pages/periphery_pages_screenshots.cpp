// Renders the wizard's periphery address page and vendor documentation page, framed by
// the host page, into docs/screenshots (wizard-*-WxH.png), wide and narrow: the address
// page verified, failed and forced, the RTU variant, the manual split by product with the
// discovery panel, the documentation with Modbus TCP / RTU tabs and the no-manual view.
// Serves the manuals and a simulated meter on 127.0.97.N, so it runs with loopback up:
//   unshare -rn sh -c 'ip link set lo up; QT_QPA_PLATFORM=offscreen \
//       build/ondrel_setup_app/tests/periphery_pages/periphery_pages_screenshots docs/screenshots'
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/screens/new_provision/documentation/vendor_documentation.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

const QString kTestData = QStringLiteral(ONDREL_WIZARD_DOCS_TESTDATA);

// Parses the catalogue anew on each call and returns a copy, because the parsed configuration ends
// with the function. A file that cannot be opened and a name that is not found both end the
// program through qFatal, so callers need no check.
Vendor vendorNamed(const QString &name)
{
    QFile f(kTestData + QStringLiteral("/vendors-wizard-docs.json"));
    if (f.open(QIODevice::ReadOnly))
        for (const Vendor &v : VendorsConfig::fromJson(parseJson(f.readAll())).vendors)
            if (v.name == name)
                return v;
    qFatal("no vendor %s", qPrintable(name));
}

// Returns a copy of the first product with exactly this name; an unknown name ends the program.
Product productNamed(const Vendor &vendor, const QString &name)
{
    for (const Product &p : vendor.products)
        if (p.name() == name)
            return p;
    qFatal("no product %s", qPrintable(name));
}

// One wizard run in a window of its own. Members are destroyed in reverse order: the router before
// the navigator it points to, and the navigator with its pages before the container those pages
// refer to. Keep the container first.
struct Scene {
    std::unique_ptr<ProviderContainer> container;
    QStackedWidget navigator;
    Router router;
    NewProvisionStepper *page = nullptr;

    // The page builders are registered before the first navigation, because go() and push() need
    // them to create the pages. The wizard's builder uses the container and captures this, so the
    // container is made first and the Scene must not be moved.
    Scene(const QUrl &docsBase, QSize size)
    {
        DocumentationApiOptions docs;
        // An absolute path replaces the path of the server's address, so the base becomes its host
        // and port followed by /docs.
        docs.docsBaseUrl = docsBase.resolved(QUrl(QStringLiteral("/docs"))).toString();
        LivePowerSettings live;
        // Two seconds bound a connection test against a device that stays silent. Polls a minute
        // apart keep a finished result from changing between two shots.
        live.reader.timeLimit = 2000ms;
        live.pollInterval = 60000ms;
        const ProvisionUploadOps ops = noUploadOps();
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(docs)),
            livePowerSettingsProvider.overrideWithValue(live)});
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::manualIpConfiguration,
                      [](WizardPageContext &c) { return new ManualIpConfiguration(c.container); });
            pages.set(ProvisionStep::vendorDocumentation,
                      [](WizardPageContext &c) { return new VendorDocumentation(c.container); });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        const DevDevice device(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000042"),
                               QStringLiteral("b0020800"), QStringLiteral("192.168.1.20"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        // The cast gives null if another page is current. walkTo does not need the pointer, but
        // shown() and the Next click dereference it.
        page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(100);
    }
    // The body runs before any member is destroyed, so events still queued after hiding are
    // handled while the container, router and pages exist.
    ~Scene()
    {
        navigator.hide();
        settle(20);
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    NewProvisionState state() { return container->read(newProvisionProvider); }

    /// Walks to `target` with the vendor and product chosen; `ip` typed on the way.
    void walkTo(ProvisionStep target, const Vendor &vendor, const std::optional<Product> &product,
                const QString &ip = {})
    {
        run()->selectLanguage(DeviceLanguage::english);
        run()->nextStep();
        run()->selectMode(MainMode::mode1);
        run()->nextStep();
        run()->selectManualVendor(vendor);
        // The order of the documentation and product pages depends on the manual, so the walk
        // waits until the run knows whether there is a documentation step. An answer of false ends
        // the wait too.
        settleUntil([&] { return state().docStepAvailable().has_value(); });
        // Looks at the current page on each turn instead of assuming an order, since a manual
        // divided by product puts the product page before the documentation and a common manual
        // puts it after. The limit of eight turns ends the walk if a page refuses to advance.
        for (int guard = 0; guard < 8 && state().currentPage() != target; ++guard) {
            if (state().currentPage() == ProvisionStep::peripherySelection && product) {
                run()->selectManualVendor(vendor);
                run()->selectManualProduct(*product);
                settleUntil([&] { return state().docStepAvailable().has_value(); });
                if (!ip.isEmpty())
                    run()->setManualIp(ip);
            } else if (state().currentPage() == ProvisionStep::vendorDocumentation && vendorNeedsExternalDocs(vendor)) {
                run()->setExternalDocsAcknowledged(true);
            }
            run()->nextStep();
        }
        // The documentation page is shot with its confirmation box unticked, so the
        // acknowledgement is set back to false on arrival.
        if (target == ProvisionStep::vendorDocumentation && vendorNeedsExternalDocs(vendor))
            run()->setExternalDocsAcknowledged(false);
        settle(100);
    }
    // Null when the wizard shows a page of another type.
    template <class P>
    P *shown() { return qobject_cast<P *>(page->pageWidget()); }

    // Grabs the navigator, not just the page, so the shot includes the host page's frame. The wait
    // lets layout and repaint finish after the last change.
    void shoot(const QString &out, const QString &name)
    {
        settle(250);
        shootWidget(navigator, out, QStringLiteral("wizard-") + name);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const ScreenshotApp shots(app, argc, argv, darkTheme());
    const QString &out = shots.out;

    sim::BackendSimConfig cfg;
    cfg.docsDir = kTestData + QStringLiteral("/docs");
    sim::BackendSimulator backend(cfg);
    if (!backend.listenHttp(QHostAddress(QStringLiteral("127.0.97.50"))))
        qFatal("Loopback is down: run with `ip link set lo up` inside the namespace");
    const Vendor ferrolux = vendorNamed(QStringLiteral("Ferrolux"));
    const Vendor calvento = vendorNamed(QStringLiteral("Calvento"));
    const Vendor gridmoor = vendorNamed(QStringLiteral("Gridmoor"));
    const Product fm3 = productNamed(ferrolux, QStringLiteral("FM-3 TCP"));
    // Port 502 and unit 1 are what the catalogue gives for FM-3 TCP, so the page reaches this
    // meter without overrides. Ports below 1024 normally need root, which `unshare -r` gives
    // inside the namespace.
    SimModbusPeripheral meter(QHostAddress(QStringLiteral("127.0.97.51")), 502, 1);
    if (!meter.listen())
        qFatal("The simulated meter cannot listen");
    simulateLivePower(meter, *fm3.asModbusTcp(), -1234.0);

    // Each block builds its own Scene, so a typed address, a test result or a ticked box cannot
    // leak from one shot into the next.
    for (const QSize size : screenshotSizes()) {
        {   // Address page: typed, verified.
            Scene s(backend.httpUrl(), size);
            s.walkTo(ProvisionStep::manualIpConfiguration, ferrolux, fm3, QStringLiteral("127.0.97.51"));
            s.shoot(out, QStringLiteral("address"));
            auto *p = s.shown<ManualIpConfiguration>();
            p->testConnection();
            settleUntil([&] { return p->resultCard() && p->resultCard()->outcome() == ProbeOutcome::Responding; });
            s.shoot(out, QStringLiteral("address-verified"));
        }
        {   // Address page: the test running (the meter takes the connection, never answers).
            // The system completes the connection for a listening socket even though nobody
            // accepts or answers it. A pending connection thus shows that the test is under way,
            // and the shot has to be taken within the reader's limit of two seconds. The socket is
            // declared before the Scene and outlives it.
            QTcpServer silent;
            if (!silent.listen(QHostAddress(QStringLiteral("127.0.97.53")), 502))
                qFatal("The silent meter cannot listen");
            Scene s(backend.httpUrl(), size);
            s.walkTo(ProvisionStep::manualIpConfiguration, ferrolux, fm3, QStringLiteral("127.0.97.53"));
            auto *p = s.shown<ManualIpConfiguration>();
            p->testConnection();
            settleUntil([&] { return silent.hasPendingConnections(); });
            s.shoot(out, QStringLiteral("address-testing"));
        }
        {   // Address page: nobody answers, then "Continue anyway"; the own-address warning.
            Scene s(backend.httpUrl(), size);
            s.walkTo(ProvisionStep::manualIpConfiguration, ferrolux, fm3, QStringLiteral("127.0.97.52"));
            auto *p = s.shown<ManualIpConfiguration>();
            p->testConnection();
            settleUntil([&] { return p->resultCard() && p->resultCard()->outcome() == ProbeOutcome::Failed; });
            // The card can show the failure before the button is free again, so both are waited
            // for. Otherwise the shot could show a failed card beside a busy button.
            settleUntil([&] { return p->testButton()->isEnabled(); });
            s.shoot(out, QStringLiteral("address-failed"));
            p->resultCard()->forceBox()->click();
            s.shoot(out, QStringLiteral("address-forced"));
        }
        {
            Scene s(backend.httpUrl(), size);
            // The device's own address brings up the warning without a connection test, so none is
            // run here.
            s.walkTo(ProvisionStep::manualIpConfiguration, ferrolux, fm3, QStringLiteral("192.168.1.20"));
            if (auto *p = s.shown<ManualIpConfiguration>(); p && p->advancedSection())
                p->advancedSection()->setExpanded(true);
            s.shoot(out, QStringLiteral("address-own-ip"));
        }
        {   // RTU variant.
            Scene s(backend.httpUrl(), size);
            s.walkTo(ProvisionStep::manualIpConfiguration, ferrolux, productNamed(ferrolux, QStringLiteral("FM-3 RS485")));
            s.shoot(out, QStringLiteral("address-rtu"));
        }
        {   // Manual split by product: documentation of the chosen product, then the address
            // page with the discovery panel and "or".
            Scene s(backend.httpUrl(), size);
            // Calvento's manual is divided by product, so CV-10 is chosen before the documentation
            // page and the page shows that product's part. Next then leads straight to the address
            // page.
            s.walkTo(ProvisionStep::vendorDocumentation, calvento, productNamed(calvento, QStringLiteral("CV-10")));
            s.shoot(out, QStringLiteral("documentation-product"));
            s.page->nextButton()->click();
            // A fixed wait gives the discovery panel time to work; no particular result is
            // required before the shot.
            settle(1500);
            s.shoot(out, QStringLiteral("address-discovery"));
        }
        {   // Documentation with Modbus TCP / RTU tabs.
            Scene s(backend.httpUrl(), size);
            // Without a chosen product both connection variants remain, which is what brings up
            // the tabs. A product would narrow the manual to one of them.
            s.walkTo(ProvisionStep::vendorDocumentation, ferrolux, std::nullopt);
            s.shoot(out, QStringLiteral("documentation-tabs"));
        }
        {   // A vendor without manual.
            Scene s(backend.httpUrl(), size);
            s.walkTo(ProvisionStep::vendorDocumentation, gridmoor, std::nullopt);
            s.shoot(out, QStringLiteral("documentation-none"));
        }
    }
    return 0;
}
