// Renders the wizard's manufacturer and product pages and the "/periphery-scan" page
// into docs/screenshots (wizard-vendor*-WxH.png, wizard-product*-WxH.png,
// periphery-scan-WxH.png), wide and narrow, from the bundled catalogue. Runs without
// network access (logos show their fallback, the scan finds nothing):
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/tests/new_provision/vendor_product_screenshots docs/screenshots'
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "ondrel_setup_app/screens/new_provision/product/periphery_scanner_screen.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/new_provision/vendor/vendor_selection.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// Scene::vendor() compares names exactly, so this must match the catalogue's spelling, accents
// included. The search further down types the start of the same name.
const QString kSorvik = QStringLiteral("Sørvik Énergie");

// The declaration order matters for destruction: the catalogue watch is released before the
// container it came from, and the temporary directory is removed last, after the container whose
// storage was given its path. Once constructed, a Scene has answered the language and mode steps,
// so callers can go straight on to choosing a manufacturer.
struct Scene {
    QTemporaryDir documents;
    std::unique_ptr<ProviderContainer> container;
    Watch<std::optional<VendorsConfig>> catalogue;
    QStackedWidget navigator;
    Router router;
    // Not owned; the constructor sets it after the push and its own next() calls already rely on
    // it.
    NewProvisionStepper *page = nullptr;

    explicit Scene(QSize size)
    {
        const ProvisionUploadOps ops = noUploadOps();
        // The overrides keep the run off the device and the network: there is no repository and no
        // telemetry, the catalogue storage works in the temporary directory with the bundled file,
        // and the scanner gets no local address to start from.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr),
            vendorConfigStorageProvider.overrideWithValue(
                VendorConfigStorage{documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
            peripheryLocalAddressProvider.overrideWithValue([] { return std::optional<QString>(); })});
        // Watched before the wizard opens, so that the catalogue can load during the settling
        // below. The callback is empty because vendor() reads the current value when it needs it.
        catalogue = container->watch(vendorConfigProvider, [] {});
        router.setPageBuilder(RouteId::NewProvision, [this](const Route &route, Router &r) -> QWidget * {
            WizardPages pages;
            pages.set(ProvisionStep::vendorSelection, [](WizardPageContext &c) {
                // The page starts with the host's current query and then follows its changes. As p
                // is the connection's context object, the connection ends when the page is
                // deleted.
                auto *p = new VendorSelection(c.container, c.host.vendorQuery());
                QObject::connect(&c.host, &NewProvisionStepper::vendorQueryChanged, p, &VendorSelection::setQuery);
                return p;
            });
            pages.set(ProvisionStep::peripherySelection,
                      [](WizardPageContext &c) { return new PeripheryScannerScreen(c.container); });
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(size);
        navigator.show();
        // The device decides which steps the wizard has; this one must lead through language and
        // mode to the manufacturer step, as the calls below assume.
        const DevDevice device(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000042"),
                               QStringLiteral("b0022000"), QStringLiteral("192.168.1.20"), false);
        (void)router.push(NewProvisionRoute{std::any(device)});
        page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        settle(100);
        run()->selectLanguage(DeviceLanguage::english);
        next();
        // The mode can be chosen once the language step has been left, so the order of these four
        // calls follows the wizard's own.
        run()->selectMode(MainMode::mode2);
        next();
    }
    ~Scene()
    {
        navigator.hide();
        settle(20);
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    // Returns a copy, or a default Vendor if the catalogue has not loaded or has no such name. A
    // misspelt name therefore raises no error here and shows up as a wrong picture.
    Vendor vendor(const QString &name)
    {
        const std::optional<VendorsConfig> loaded = catalogue.value();
        for (const Vendor &v : loaded ? loaded->vendors : QList<Vendor>())
            if (v.name == name)
                return v;
        return {};
    }
    // The caller must have made the choice the current step asks for. Settling afterwards lets the
    // next page be in place before pageWidget() or another click is used.
    void next()
    {
        page->nextButton()->click();
        settle(80);
    }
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
    for (const QSize size : screenshotSizes()) {
        {   // The manufacturer list with one chosen, then the search with diacritics.
            Scene s(size);
            // Chosen through the notifier, not by a click, so the list is drawn with its selection
            // already made.
            s.run()->selectManualVendor(s.vendor(kSorvik));
            s.shoot(out, QStringLiteral("vendor"));
            // The button is found by its object name. If that name changes, the search is not
            // opened and no error is raised.
            if (auto *search = s.page->appBar()->findChild<QToolButton *>(QStringLiteral("vendorSearchAction")))
                search->click();
            settle(50);
            QTest::keyClicks(s.page->searchField(), QStringLiteral("sør"));
            s.shoot(out, QStringLiteral("vendor-search-query"));
            // Typed after the text already in the field, so the query becomes "sørxx", which is
            // meant to match no manufacturer.
            QTest::keyClicks(s.page->searchField(), QStringLiteral("xx"));
            s.shoot(out, QStringLiteral("vendor-search-none"));
        }
        {   // The product page: a gated product, the chosen slave product with its note,
            // and the discovery panel that found nothing.
            Scene s(size);
            s.run()->selectManualVendor(s.vendor(kSorvik));
            s.next(); // the documentation page: no manual, so the user confirms
            s.run()->setExternalDocsAcknowledged(true);
            s.next();
            // The cast gives null if the wizard is on another page; the tap is then left out and
            // the picture still taken.
            if (auto *screen = qobject_cast<PeripheryScannerScreen *>(s.page->pageWidget()))
                for (ProductTile *tile : screen->productTiles())
                    if (tile->product().name() == QStringLiteral("Gateway"))
                        tile->card()->tap();
            s.shoot(out, QStringLiteral("product-gated"));
            // Changed in the same Scene, so both pictures show the same run and differ by this
            // switch.
            s.container->notifier(showHiddenProductsProvider)->setState(true);
            s.shoot(out, QStringLiteral("product-hidden-switch"));
        }
        {   // "/periphery-scan" over a run whose manufacturer was chosen.
            Scene s(size);
            s.run()->selectManualVendor(s.vendor(QStringLiteral("Kelvorn Energy")));
            // Declared after s, so the page is deleted before the container it was built on. It is
            // a window of its own outside the navigator, which is why it is sized, shown and
            // captured here and not through s.shoot().
            std::unique_ptr<QWidget> scan(buildPeripheryScanPage(*s.container));
            scan->resize(size);
            scan->show();
            settle(300);
            shootWidget(*scan, out, QStringLiteral("periphery-scan"));
        }
    }
    return 0;
}
