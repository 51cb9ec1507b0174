// The manufacturer and product pages of the wizard against real peers on 127.0.105.N:
// the simulated back-end serves the catalogue (the bundled one, with logo and manual
// addresses pointing at itself), the logos and a manual divided by product under
// "/docs/"; the simulated periphery answers the network scan. Run inside `unshare -rn`.
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/components/vendor_logo.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "ondrel_setup_app/screens/new_provision/product/periphery_scanner_screen.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/new_provision/vendor/vendor_selection.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// Drives the wizard's manufacturer and product pages as real widgets and checks what they draw
// against the state of the run behind them. initTestCase() prepares one simulated back-end and one
// expected catalogue for the whole class, while a page test calls makeContainer() for a container
// of its own and cleanup() drops it again. Tests put a run on the page they need through the
// notifier or the real stepper, act by mouse, key or provider, then compare labels, cards and
// state(). Network scans, logo downloads and some redraws finish later, so those results are
// awaited with QTRY_ macros or spinUntil(). Widgets that a redraw replaces have to be fetched from
// the page again afterwards.
Q_DECLARE_METATYPE(ondrel::Product)

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Goes both into the simulator's configuration and into the cloud client's options; the two sides
// have to be given the same key.
const QByteArray kKey = "0011223344556677889900112233445566778899001122334455667788990011";
const QString kSorvik = QStringLiteral("Sørvik Énergie");
// Tests name a device by its serial number alone: the device type is derived from it through
// deviceType(), so changing a serial can change the type a test runs with.
const QString kBrenvo = QStringLiteral("2001000000000042");
const QString kBrenvo9s = QStringLiteral("2003000000000042");
const QString kTyrmel2 = QStringLiteral("1601500000000042");
const QString kSimHost = QStringLiteral("127.0.105.50");
// Used in three places that must agree: the vendor's identification rule, the Modbus settings of
// "Zähler 3", and the simulated peripheral that listens. As a port above 1023 it needs no special
// privilege to bind.
constexpr quint16 kSimPort = 15105;

// True when no interface other than loopback exists, which is how a fresh network namespace looks.
// One ordinary network card on the host is enough to make it false and have the tests skipped.
bool inPrivateNetwork()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

// Coroutines that finish at once. They stand in for the upload and the provision report, so a run
// that gets that far sends nothing.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

// Only the serial number and the firmware vary, since the gate and the device type depend on those
// two; the name and the address are fixed fillers.
DevDevice device(const QString &sn, const QString &fw)
{
    return DevDevice(QStringLiteral("Device"), 0, sn, fw, QStringLiteral("192.168.1.20"), false);
}

void writeFile(const QString &path, const QByteArray &data)
{
    // QFile::open() does not create missing folders, so the parent path is made first. Opening
    // with WriteOnly replaces what an existing file held.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// Returns a pointer into the list itself, so a caller can edit the vendor in place. It holds only
// as long as the list is not resized or replaced. The first match wins, and an unknown name gives
// nullptr.
Vendor *vendorNamed(VendorsConfig &c, const QString &name)
{
    for (Vendor &v : c.vendors)
        if (v.name == name)
            return &v;
    return nullptr;
}

/// A small manual whose topics are divided by the vendor's products.
void writeSplitManual(const QString &dir)
{
    // The two topics carry different product attributes, and that is what makes the run report a
    // manual split by product in splitManualHidesTheDiscovery(). With the same product on both, or
    // none, there would be nothing to divide.
    writeFile(dir + QStringLiteral("/sorvik/sorvik.ditamap"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<map id=\"sorvik\" xml:lang=\"en-US\">\n"
              "  <title>Sorvik</title>\n"
              "  <topicref href=\"hybrid.dita\" product=\"sorvik-h8\"/>\n"
              "  <topicref href=\"meter.dita\" product=\"sorvik-z3\"/>\n"
              "</map>\n");
    // Writes hybrid.dita and meter.dita, the two files the map's href attributes point to,
    // relative to the map's own folder. A name changed here has to change in the map too.
    for (const char *name : {"hybrid", "meter"})
        writeFile(dir + QStringLiteral("/sorvik/%1.dita").arg(QLatin1String(name)),
                  QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<topic id=\"") + name +
                      "\" deliveryTarget=\"app\"><title>Wiring</title><body><p>Connect the cable.</p></body></topic>\n");
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
QList<QString> namesOf(const QList<Vendor> &vendors)
{
    QList<QString> out;
    for (const Vendor &v : vendors)
        out << v.name;
    return out;
}

// Reads the text from the labels on the cards. Compared with namesOf(), it shows that the drawn
// cards follow the page's vendor list in both content and order.
QList<QString> cardTitles(const QList<CatalogueCard *> &cards)
{
    QList<QString> out;
    for (CatalogueCard *c : cards)
        out << c->titleLabel()->text();
    return out;
}

// Runs the event loop in passes of about 20 ms until the predicate holds or the time is up. The
// predicate is evaluated once more at the end, so a condition met during the last pass still
// counts; it must therefore be harmless to call repeatedly. It allows longer waits than the five
// seconds the QTRY_ macros give by default.
template <class Pred>
bool spinUntil(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

} // namespace

// Members are destroyed in reverse order of declaration: the watches go before the container, and
// the back-end goes before the temporary folder it serves files from. Keep that order when adding
// a member. The back-end and the served catalogue are shared by all tests; the container and its
// two watches belong to a single test.
class TstVendorProductPages : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<BackendSimulator> m_backend;
    // The catalogue exactly as it was handed to the back-end. Expected vendors are taken from
    // here, and makeContainer() waits until the provider's value equals it.
    VendorsConfig m_served;
    std::unique_ptr<ProviderContainer> m_container;
    // Held as optionals so that they can be released by hand before the container they watch.
    std::optional<Watch<std::optional<VendorsConfig>>> m_catalogue;
    std::optional<Watch<NewProvisionState>> m_run;

    QString docsUrl() const
    {
        // The trailing slash is stripped first, otherwise the address would contain "//docs". It
        // needs an existing back-end, so initTestCase() calls it only after the server is
        // listening.
        return m_backend->httpUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/docs");
    }

    /// A container whose catalogue is the back-end's (loaded before the test goes on)
    /// and whose run uploads nothing.
    void makeContainer()
    {
        // Both watches are released before the container they came from; cleanup() keeps the same
        // order.
        m_run.reset();
        m_catalogue.reset();
        m_container.reset();
        // Counts containers over the whole process, giving each its own storage folder:
        // "documents1", "documents2" and so on. A catalogue stored by one test is thus not picked
        // up by the next, which has to get it from the back-end again.
        static int n = 0;
        OndrelCloudClientOptions cloud;
        cloud.baseUrl = m_backend->httpUrl();
        cloud.hmacKey = kKey;
        DocumentationApiOptions docs;
        docs.docsBaseUrl = docsUrl();
        ArpScannerOptions scan;
        // The simulated peripheral sits at host 50, so the range has to reach at least that far.
        // Ending at 60 keeps each sweep short.
        scan.lastHost = 60;
        scan.mdnsWindow = 100ms;
        scan.identifier.modbus.response = 3000ms; // no peer here is silent: room for a loaded machine
        LivePowerSettings live;
        // The same generous response time for the live power reader, which talks to the same
        // simulated peripheral as the scan.
        live.reader.modbus.response = 3000ms;
        live.reader.modbus.connect = 1000ms;
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        // Preferences live in memory and are new for each container, so a switch set in one test
        // does not leak into another. The device repository and the telemetry service are replaced
        // by null, and the local address is fixed to one in the simulated network, so the scan
        // covers the range the peripheral is in.
        m_container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr),
            vendorConfigStorageProvider.overrideWithValue(VendorConfigStorage{
                m_tmp.filePath(QStringLiteral("documents%1").arg(++n)), assets::vendorConfigPath(), 10ms}),
            ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(cloud)),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(docs)),
            peripheryScannerOptionsProvider.overrideWithValue(scan), livePowerSettingsProvider.overrideWithValue(live),
            peripheryLocalAddressProvider.overrideWithValue([] { return std::optional<QString>("127.0.105.9"); })});
        // The callbacks are empty because the values are read on demand. The wait below compares
        // the whole catalogue, since any value at all would also be satisfied by the bundled one,
        // which lacks the logo addresses and Modbus settings the tests expect. It also requires
        // the catalogue to survive the trip through JSON unchanged.
        m_catalogue = m_container->watch(vendorConfigProvider, [] {});
        m_run = m_container->watch(newProvisionProvider, [] {});
        // The bundled catalogue first, then the back-end's.
        QVERIFY(spinUntil([this] { return m_catalogue->value() == std::optional(m_served); }));
    }
    NewProvisionNotifier *run() { return m_container->notifier(newProvisionProvider); }
    // Returns a snapshot by value. Pointers obtained from it, such as the one asManual() gives,
    // point into that snapshot, so tests that keep such a pointer first store the state in a
    // variable.
    NewProvisionState state() { return m_container->read(newProvisionProvider); }
    // Hands out a copy, so a test may alter it without touching the shared catalogue. The name has
    // to exist there, because the lookup result is dereferenced directly.
    Vendor served(const QString &name) { return *vendorNamed(m_served, name); }

    /// Starts a run of `dev` and moves it to the manufacturer page.
    void startAtVendorPage(const DevDevice &dev)
    {
        // deviceType() gives an optional that is dereferenced here, so the serial must be of a
        // known type. Language and mode are then chosen in page order, each before the nextStep()
        // that leaves its page; the final comparison catches a step that was added or did not
        // advance.
        run()->startProvision(dev, *dev.deviceType());
        run()->selectLanguage(DeviceLanguage::english);
        run()->nextStep();
        run()->selectMode(MainMode::mode2);
        run()->nextStep();
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::vendorSelection));
    }

    /// From the manufacturer page to the product page for a vendor without a manual:
    /// the documentation page in between asks for the acknowledgement.
    void toProductPage(const Vendor &vendor)
    {
        // Expects the run to stand on the manufacturer page. For a vendor whose manual is split by
        // product the pages come in another order, and the first comparison below would fail.
        run()->selectManualVendor(vendor);
        run()->nextStep();
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::vendorDocumentation));
        run()->setExternalDocsAcknowledged(true);
        run()->nextStep();
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::peripherySelection));
    }

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase() skips all test functions of the class, so nothing runs
        // against the host's own network.
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QVERIFY(m_tmp.isValid());
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
        const QString docs = m_tmp.filePath(QStringLiteral("docs"));
        // Placed inside the folder the back-end serves as "/docs", so the logo is reachable at
        // docsUrl() plus "/logos/sorvik.svg". The manual is written beside it for the same reason.
        writeFile(docs + QStringLiteral("/logos/sorvik.svg"),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                  "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>");
        writeSplitManual(docs);
        m_backend = std::make_unique<BackendSimulator>(BackendSimConfig{.hmacKey = kKey, .docsDir = docs});
        // Has to succeed before docsUrl() is used for the logo addresses below, since that address
        // is read from the back-end.
        QVERIFY(m_backend->listenHttp(QHostAddress(QStringLiteral("127.0.105.2"))));

        // The bundled catalogue as the back-end serves it: the Sørvik logo from the
        // back-end, the Aurivane logo an address that answers 404; the Sørvik meter is
        // identified over Modbus on the simulated periphery's port.
        QFile asset(assets::vendorConfigPath());
        QVERIFY(asset.open(QIODevice::ReadOnly));
        // The expected vendor names, product counts and firmware minimums in the tests come from
        // this bundled catalogue, so editing that asset can change test results here.
        m_served = VendorsConfig::fromJson(parseJson(asset.readAll()));
        Vendor *sorvik = vendorNamed(m_served, kSorvik);
        QVERIFY(sorvik);
        sorvik->logo = docsUrl() + QStringLiteral("/logos/sorvik.svg");
        // The scan recognises the meter by a text in holding register 300 of unit 2. Four
        // registers of two bytes each hold eight characters, which is just the length of
        // "SORVIKZ3" that the simulated peripheral is given. Address, unit and length must match
        // on both sides or the device is not identified.
        sorvik->identifications = {Identification::modbusTcp(ModbusIdentificationConfig{
            kSimPort, 2, ModbusRegister{300, QStringLiteral("holding"), QStringLiteral("string"), 4}})};
        // withModbusConfig() returns a changed product, which is assigned back through the
        // reference into the catalogue. Only this one product moves to the simulator's port;
        // "Hybrid 8" keeps 502, as the tile test expects.
        for (Product &p : sorvik->products)
            if (p.name() == QStringLiteral("Zähler 3"))
                p = p.withModbusConfig(ModbusConfig{kSimPort, 2, QStringLiteral("big_endian"), QStringLiteral("little_endian")});
        // No such file is written to the docs folder, so this logo fails by an HTTP error, while
        // the remaining vendors' logos fail because the connection is refused.
        vendorNamed(m_served, QStringLiteral("Aurivane"))->logo = docsUrl() + QStringLiteral("/logos/missing.png");
        // The other logos: a port nothing listens on, refused at once (no name look-up).
        for (Vendor &v : m_served.vendors)
            if (v.name != kSorvik && v.name != QStringLiteral("Aurivane"))
                v.logo = QStringLiteral("http://127.0.105.3:1/logo.png");
        // Has to stay the last step: the back-end receives the JSON made at this moment. An edit
        // to m_served after it would leave the two different, and makeContainer() would wait in
        // vain for them to be equal.
        m_backend->setCatalogue(dumpJson(m_served.toJson()));
    }

    // Runs after each test function and each data row, also after a failed one. Pages that are
    // locals of the test are gone by then, so the container outlives the widgets that refer to it.
    void cleanup()
    {
        m_run.reset();
        m_catalogue.reset();
        m_container.reset();
    }

    // ---------------------------------------------------------------- vendor page

    void vendorOrderAndSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Eight vendors: the hidden "Solvenna" is left out, since the switch for hidden products
        // is off in a new container.
        const QStringList all{"Ondrel",      "Aurivane", "Brightmere", "Kelvorn Energy", "Norvalt",
                              "Quellbright", kSorvik,    "Tessaric"};
        // The maker's own vendor leads; the rest by lower-cased name ("sø" before "te").
        QTest::newRow("no query") << QString() << all;
        // A query with nothing but blanks and punctuation has to act like no query at all, rather
        // than match no vendor.
        QTest::newRow("punctuation only keeps every vendor") << QStringLiteral(" -!?. ") << all;
        QTest::newRow("without diacritics") << QStringLiteral("sorvik") << QStringList{kSorvik};
        QTest::newRow("letter case, blanks and punctuation") << QStringLiteral("SØR-VIK  énergie!") << QStringList{kSorvik};
        // The vendor's name does not contain the query. It is found through its product "Zähler
        // 3", with the umlaut typed as a plain letter.
        QTest::newRow("through a product name with an umlaut") << QStringLiteral("zahler 3") << QStringList{kSorvik};
        // No product of the vendor has "H8" in its name, not even "Hybrid 8" with the blank
        // dropped, so the match can only come from a model pattern.
        QTest::newRow("through a model pattern only") << QStringLiteral("H8") << QStringList{kSorvik};
        // "Norvalt" has no "e" in its name and is still expected, so it must match through another
        // searched text. "Ondrel" leads although "Aurivane" would come first by name.
        QTest::newRow("the maker's own stays first") << QStringLiteral("e") << all;
        QTest::newRow("nothing") << QStringLiteral("no such maker") << QStringList{};
    }
    void vendorOrderAndSearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        makeContainer();
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        // The query is given at construction here, the case of a page built while a search is
        // already active; setQuery() below covers a change on a living page.
        VendorSelection page(*m_container, query);
        QCOMPARE(namesOf(page.shownVendors()), expected);
        QCOMPARE(cardTitles(page.vendorCards()), expected);
        // The page is not shown in this test, so isVisible() would be false for all its children.
        // isVisibleTo() tells whether the label would appear if the page were shown.
        QCOMPARE(page.noMatchLabel()->isVisibleTo(&page), expected.isEmpty());
        // Offered even when the search matches no vendor, so the user still has a way to go on.
        QVERIFY(page.otherDeviceCard()->isVisibleTo(&page));
        // A new query from the host redraws the same page.
        page.setQuery(QString());
        QCOMPARE(page.shownVendors().size(), 8);
        QVERIFY(!page.noMatchLabel()->isVisibleTo(&page));
    }

    void hiddenSwitchProductCountsAndLogos()
    {
        makeContainer();
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        VendorSelection page(*m_container);
        page.resize(700, 900);
        page.show();
        QVERIFY(!namesOf(page.shownVendors()).contains(QStringLiteral("Solvenna")));
        // Set on the provider, not on the page, so the test also proves that the page listens to
        // it. The redraw may come later, hence the QTRY_ comparison.
        m_container->notifier(showHiddenProductsProvider)->setState(true);
        QTRY_COMPARE(page.shownVendors().size(), 9);
        // With nine vendors the indices run from 0 to 8. Six names come before "Solvenna", which
        // puts it at 6, "Sørvik Énergie" at 7 and "Tessaric" last.
        QCOMPARE(page.shownVendors().last().name, QStringLiteral("Tessaric"));
        QCOMPARE(page.shownVendors().at(6).name, QStringLiteral("Solvenna")); // "solvenna" < "sørvik"
        QCOMPARE(productCountText(page.shownVendors().at(6)), QStringLiteral("1 product"));
        // Five is the four products the product page normally lists plus the hidden "Hybrid 6
        // Prototype", so the count does not depend on the switch.
        QCOMPARE(productCountText(served(kSorvik)), QStringLiteral("5 products")); // the hidden one counts
        QCOMPARE(productCountText(Vendor{.name = QStringLiteral("Empty")}), QStringLiteral("0 products"));
        m_container->notifier(showHiddenProductsProvider)->setState(false);
        QTRY_COMPARE(page.shownVendors().size(), 8);

        // Logos load over the network; a logo that fails, or an address that cannot be
        // reached, shows the factory fallback.
        auto logoOf = [&page](const QString &name) -> VendorLogo * {
            // Vendor list and cards share their index, so the position of the name finds the card.
            // Both are read anew on each call and no old card is kept. The result is null when the
            // vendor is not listed or the card's leading widget is not a logo.
            const QList<Vendor> vendors = page.shownVendors();
            for (int i = 0; i < vendors.size(); ++i)
                if (vendors[i].name == name)
                    return qobject_cast<VendorLogo *>(page.vendorCards().at(i)->leading());
            return nullptr;
        };
        // Makes sure all three logos exist before the waits below dereference them.
        QVERIFY(logoOf(kSorvik) && logoOf(QStringLiteral("Aurivane")) && logoOf(QStringLiteral("Norvalt")));
        QTRY_COMPARE(logoOf(kSorvik)->state(), VendorLogo::State::Loaded);
        QTRY_COMPARE(logoOf(QStringLiteral("Aurivane"))->state(), VendorLogo::State::Failed);
        QTRY_COMPARE(logoOf(QStringLiteral("Norvalt"))->state(), VendorLogo::State::Failed);
        // The back-end's request log shows that the logo really was fetched from it.
        QVERIFY(!m_backend->requestsTo(QStringLiteral("/docs/logos/sorvik.svg")).isEmpty());
    }

    void choicesReachTheRun()
    {
        makeContainer();
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        VendorSelection page(*m_container, QStringLiteral("sorvik"));
        page.resize(700, 900);
        page.show();
        // With no vendor chosen yet the run may not leave the page.
        QVERIFY(!state().canAdvance());
        CatalogueCard *card = page.vendorCards().first();
        QTest::mouseClick(card, Qt::LeftButton);
        // The state is stored first because manual points into it; a pointer taken from a
        // temporary state would dangle after the statement.
        const NewProvisionState chosen = state();
        const auto *manual = chosen.peripheryConfig()->asManual();
        QVERIFY(manual);
        QCOMPARE(manual->vendor, served(kSorvik));
        // Choosing a vendor leaves the product open, and that is enough to leave this page. The
        // product page asks for more: there the run waits for a product.
        QVERIFY(!manual->product);
        QVERIFY(state().canAdvance());
        QVERIFY(card->isSelected());
        QCOMPARE(card->trailingIcon(), QStringLiteral("check_circle"));
        // A vendor without a manual: the documentation step is off at once.
        QCOMPARE(state().docStepAvailable(), std::optional(false));

        // "Other device" from the keyboard: the hand-entered editor comes next.
        page.otherDeviceCard()->setFocus();
        // Space on the focused card must act like a click, so the card can be used without a
        // mouse.
        QTest::keyClick(page.otherDeviceCard(), Qt::Key_Space);
        QVERIFY(state().peripheryConfig()->isAdvanced());
        QVERIFY(page.otherDeviceCard()->isSelected());
        QVERIFY(!card->isSelected());
        // Switching to the hand-entered kind does not forget the vendor picked before, although
        // only one of the two cards is marked as selected.
        QCOMPARE(state().peripheryVendor(), std::optional(served(kSorvik)));
        run()->nextStep();
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::advancedPeripherySetup));
    }

    void hostSearchFieldFiltersThePage()
    {
        makeContainer();
        PageStack navigator; // the frame's stack of pages, as in the app
        Router router;
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        WizardPages pages;
        // The page takes the host's current query when it is built and follows later changes
        // through the signal. Both are needed: the signal alone would miss a text typed before the
        // page existed. The connection ends when either of the two objects is destroyed.
        pages.set(ProvisionStep::vendorSelection, [](WizardPageContext &c) {
            auto *page = new VendorSelection(c.container, c.host.vendorQuery());
            QObject::connect(&c.host, &NewProvisionStepper::vendorQueryChanged, page, &VendorSelection::setQuery);
            return page;
        });
        // The page table is captured by value, so the builder holds its own copy. The stepper gets
        // the container of the running test.
        router.setPageBuilder(RouteId::NewProvision, [this, pages](const Route &route, Router &r) -> QWidget * {
            return new NewProvisionStepper(*m_container, r, extractDevice(route.extra), pages);
        });
        router.setNavigator(&navigator);
        // Home goes below the wizard first, so the pushed wizard page has a page underneath it.
        router.go(HomeRoute{});
        navigator.resize(1000, 800);
        navigator.show();
        (void)router.push(NewProvisionRoute{std::any(device(kBrenvo, QStringLiteral("b0022000")))});
        auto *host = qobject_cast<NewProvisionStepper *>(router.currentPage());
        QVERIFY(host);
        // The stepper starts the run itself, and not necessarily within push(), so the test waits
        // for a current page before it makes choices.
        QTRY_VERIFY(state().currentPage().has_value());
        run()->selectLanguage(DeviceLanguage::english);
        run()->nextStep();
        run()->selectMode(MainMode::mode2);
        run()->nextStep();
        // The stepper follows the run's step by swapping its page widget; the cast succeeds only
        // once the vendor page is in place.
        QTRY_VERIFY(qobject_cast<VendorSelection *>(host->pageWidget()));
        auto *page = qobject_cast<VendorSelection *>(host->pageWidget());
        QCOMPARE(page->shownVendors().size(), 8);
        // The same action opens and closes the search. It is looked up by object name again for
        // the second click below.
        host->appBar()->findChild<QToolButton *>(QStringLiteral("vendorSearchAction"))->click();
        QTRY_VERIFY(host->searchField()->isVisible());
        QTest::keyClicks(host->searchField(), QStringLiteral("SØRV"));
        QCOMPARE(namesOf(page->shownVendors()), QStringList{kSorvik});
        QTest::mouseClick(page->vendorCards().first(), Qt::LeftButton);
        // The choice made on the page has to reach the host's Next button through the run, as page
        // and button are separate widgets.
        QVERIFY(host->nextButton()->isEnabled());
        // Closing the search shows every vendor again.
        host->appBar()->findChild<QToolButton *>(QStringLiteral("vendorSearchAction"))->click();
        QCOMPARE(page->shownVendors().size(), 8);
        // Next: a vendor without a manual leads to the documentation page, where the
        // user confirms having the instructions from elsewhere.
        host->nextButton()->click();
        QTRY_COMPARE(state().currentPage(), std::optional(ProvisionStep::vendorDocumentation));
    }

    // ---------------------------------------------------------------- product page

    void firmwareGate_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("fw");
        // A data column of this type works only because Product is declared as a metatype at the
        // top.
        QTest::addColumn<Product>("product");
        QTest::addColumn<QString>("gate"); // empty: not gated
        // This product names a minimum for one device family only, so one value serves the gated,
        // the ungated and the no-entry rows.
        ModbusProduct tcp;
        tcp.name = QStringLiteral("Gated");
        tcp.minFw = MinFwMap{{QStringLiteral("brenvo"), QStringLiteral("b0023000")}};
        const Product brenvoOnly(tcp);
        // Carries no minimum of its own. Where the RTU rows expect a gate, it has to come from a
        // rule tied to the device type.
        ModbusRtuProduct rtu;
        rtu.name = QStringLiteral("RTU");
        const Product plainRtu(rtu);
        ModbusProduct letters;
        // A minimum that holds no number to compare with, for the row that expects such an entry
        // to gate nothing.
        letters.minFw = MinFwMap{{QStringLiteral("brenvo"), QStringLiteral("beta")}};
        // One build below the limit, 22999 against 23000. The next row sits exactly on it and
        // passes, so the minimum itself is allowed.
        QTest::newRow("brenvo below the minimum") << kBrenvo << "b0022999" << brenvoOnly << "b0023000";
        QTest::newRow("brenvo at the minimum") << kBrenvo << "b0023000" << brenvoOnly << "";
        QTest::newRow("brenvo9s takes the brenvo entry") << kBrenvo9s << "b0022000" << brenvoOnly << "b0023000";
        QTest::newRow("kestro has no entry") << QStringLiteral("1401000000000042") << "k0000001" << brenvoOnly << "";
        // Here 2406 is below 2408, so the device's own rule gates the product even though the
        // product states no minimum.
        QTest::newRow("tyrmel 2 RTU below stable RTU control") << kTyrmel2 << "t0002406" << plainRtu << "t0002408";
        QTest::newRow("tyrmel 2 RTU at stable RTU control") << kTyrmel2 << "t0002408" << plainRtu << "";
        QTest::newRow("brenvo RTU: its rule has no minimum") << kBrenvo << "b0000001" << plainRtu << "";
        // Firmware that cannot be compared leaves the product open for choice. The same holds in
        // the next two rows, for an unreadable minimum and for a serial of no known type.
        QTest::newRow("device firmware without digits") << kBrenvo << "beta" << brenvoOnly << "";
        QTest::newRow("required firmware without digits") << kBrenvo << "b0000001" << Product(letters) << "";
        QTest::newRow("unknown serial") << QStringLiteral("1201000000000042") << "b0000001" << brenvoOnly << "";
    }
    void firmwareGate()
    {
        QFETCH(QString, sn);
        QFETCH(QString, fw);
        QFETCH(Product, product);
        QFETCH(QString, gate);
        // An empty string in the data stands for "not gated" and becomes an empty optional.
        // Otherwise the function has to return the firmware the user needs, as the page prints it.
        QCOMPARE(productGateFw(product, device(sn, fw)), gate.isEmpty() ? std::nullopt : std::optional(gate));
        // Without a device there is nothing to compare, so no product is gated. It is checked for
        // the product of each row.
        QCOMPARE(productGateFw(product, std::nullopt), std::optional<QString>());
    }

    void protocolLabels()
    {
        // Slave products and plain HTTP show only the kind. Modbus RTU adds the unit and Modbus
        // TCP the port, so the cases below set a distinctive number to see it in the label.
        QCOMPARE(productProtocolLabel(Product(HttpSlaveProduct{})), QStringLiteral("HTTP slave"));
        QCOMPARE(productProtocolLabel(Product(ModbusSlaveProduct{})), QStringLiteral("Modbus slave"));
        QCOMPARE(productProtocolLabel(Product(HttpProduct{})), QStringLiteral("HTTP"));
        ModbusRtuProduct rtu;
        rtu.modbusRtuConfig.unitId = 7;
        QCOMPARE(productProtocolLabel(Product(rtu)), QStringLiteral("Modbus RTU (unit 7)"));
        ModbusProduct tcp;
        tcp.modbusConfig.port = 1502;
        QCOMPARE(productProtocolLabel(Product(tcp)), QStringLiteral("Modbus TCP (port 1502)"));
    }

    void productTilesGateAndHiddenSwitch()
    {
        makeContainer();
        // Firmware b0022000 lies below the b0099000 that "Hybrid 8" asks for, which is why the
        // first tile is gated in the table below.
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        toProductPage(served(kSorvik));
        PeripheryScannerScreen page(*m_container);
        page.resize(700, 1000);
        page.show();
        QCOMPARE(page.vendor(), std::optional(served(kSorvik)));

        struct Row {
            QString name, badge, protocol;
            bool gated;
        };
        // In catalogue order, not sorted by name. Port 15105 for "Zähler 3" is the one put in by
        // initTestCase(), so that row also shows that the served catalogue is in use.
        const QList<Row> rows{
            {QStringLiteral("Hybrid 8"), QStringLiteral("Inverter"), QStringLiteral("Modbus TCP (port 502)"), true},
            {QStringLiteral("Zähler 3"), QStringLiteral("Meter"), QStringLiteral("Modbus TCP (port 15105)"), false},
            {QStringLiteral("Zähler 3 RS485"), QStringLiteral("Meter"), QStringLiteral("Modbus RTU (unit 4)"), false},
            {QStringLiteral("Gateway"), QStringLiteral("Gateway"), QStringLiteral("HTTP slave"), false}};
        QCOMPARE(page.productTiles().size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            ProductTile *tile = page.productTiles().at(i);
            QCOMPARE(tile->product().name(), rows[i].name);
            QCOMPARE(tile->card()->titleLabel()->text(), rows[i].name);
            QCOMPARE(tile->badgeText(), rows[i].badge);
            QCOMPARE(tile->protocolLabel(), rows[i].protocol);
            QCOMPARE(tile->isGated(), rows[i].gated);
            QCOMPARE(tile->card()->isEnabled(), !rows[i].gated);
        }
        ProductTile *gated = page.productTiles().at(0);
        QVERIFY(gated->gateLabel());
        QCOMPARE(gated->gateLabel()->text(), texts().periphery.firmwareTooOld(QStringLiteral("b0099000")));
        QVERIFY(gated->gateLabel()->text().contains(QStringLiteral("b0099000")));
        QCOMPARE(gated->card()->trailingIcon(), QStringLiteral("system_update"));
        // A gated card does not react.
        QTest::mouseClick(gated->card(), Qt::LeftButton);
        // The vendor stays chosen while the product is still open, so the click changed nothing
        // and the run cannot go on from here.
        QVERIFY(!state().peripheryConfig()->asManual()->product);
        QVERIFY(!state().canAdvance());

        // The slave product's note shows only while it is chosen.
        ProductTile *gateway = page.productTiles().at(3);
        QVERIFY(gateway->noteLabel());
        QVERIFY(!gateway->noteLabel()->isVisibleTo(gateway));
        QTest::mouseClick(gateway->card(), Qt::LeftButton);
        QCOMPARE(state().peripheryConfig()->asManual()->product->name(), QStringLiteral("Gateway"));
        QVERIFY(state().canAdvance());
        QVERIFY(gateway->noteLabel()->isVisibleTo(gateway));
        QVERIFY(gateway->isSelected());
        // Choosing another product must take both the selection and the note away from the gateway
        // tile.
        QTest::mouseClick(page.productTiles().at(1)->card(), Qt::LeftButton);
        QVERIFY(!gateway->noteLabel()->isVisibleTo(gateway));
        QVERIFY(page.productTiles().at(1)->isSelected());
        QVERIFY(!gateway->isSelected());

        // The hidden-products switch lists the hidden product and lifts the gate.
        m_container->notifier(showHiddenProductsProvider)->setState(true);
        // The switch redraws the list, so from here on tiles are taken from the page again; the
        // pointers gated and gateway are not used any more.
        QTRY_COMPARE(page.productTiles().size(), 5);
        for (ProductTile *tile : page.productTiles())
            QVERIFY2(!tile->isGated() && tile->card()->isEnabled(), qPrintable(tile->product().name()));
        // The hidden product comes after the four others, so their indices stay as they were.
        QCOMPARE(page.productTiles().at(4)->product().name(), QStringLiteral("Hybrid 6 Prototype"));
        QVERIFY(page.productTiles().at(1)->isSelected()); // the choice survives the redraw
        // The click that had no effect earlier now picks the product, because the switch lifted
        // its gate.
        QTest::mouseClick(page.productTiles().at(0)->card(), Qt::LeftButton);
        QCOMPARE(state().peripheryConfig()->asManual()->product->name(), QStringLiteral("Hybrid 8"));
        m_container->notifier(showHiddenProductsProvider)->setState(false);
        QTRY_COMPARE(page.productTiles().size(), 4);
        // Switching back restores the gate, even though the gated product was chosen in the
        // meantime.
        QVERIFY(page.productTiles().at(0)->isGated());

        // "Other device" at the end of the product page too.
        QTest::mouseClick(page.otherDeviceCard(), Qt::LeftButton);
        QVERIFY(state().peripheryConfig()->isAdvanced());
        QVERIFY(page.otherDeviceCard()->isSelected());
        // The page keeps its vendor although the choice changed.
        QCOMPARE(page.vendor(), std::optional(served(kSorvik)));
    }

    void tyrmelRtuGateOnThePage()
    {
        makeContainer();
        const DevDevice tyrmel = device(kTyrmel2, QStringLiteral("t0002406"));
        // No wizard steps are taken: the screen needs only a device and a vendor in the run, and
        // reads both when it is built.
        run()->startProvision(tyrmel, DeviceType::actyrmel2);
        run()->selectManualVendor(served(kSorvik));
        PeripheryScannerScreen page(*m_container);
        // Index 2 is the RS485 variant, as in the table of the tile test. The catalogue is the
        // same there, where a device of another type leaves this tile open.
        ProductTile *rtu = page.productTiles().at(2);
        QCOMPARE(rtu->product().name(), QStringLiteral("Zähler 3 RS485"));
        QVERIFY(rtu->isGated());
        QCOMPARE(rtu->gateLabel()->text(), texts().periphery.firmwareTooOld(QStringLiteral("t0002408")));
    }

    void discoveryPanelSelectAndRescan()
    {
        // Listens at host 50 on the port and unit from the served catalogue. It is up before the
        // page exists, so the first scan can already find it.
        SimModbusPeripheral sim(QHostAddress(kSimHost), kSimPort, 2);
        QVERIFY(sim.listen());
        sim.setText(ModbusRegisterRange::holding, 300, 4, QStringLiteral("SORVIKZ3"));
        makeContainer();
        const Vendor sorvik = served(kSorvik);
        Product meter;
        for (const Product &p : sorvik.products)
            if (p.name() == QStringLiteral("Zähler 3"))
                meter = p;
        // Takes the product's own Modbus description, so the simulated registers are filled the
        // way this product is read. The loop above must have found the meter, as its settings are
        // dereferenced here.
        simulateLivePower(sim, *meter.asModbusTcp(), 1234);

        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        toProductPage(sorvik);
        PeripheryScannerScreen page(*m_container);
        page.resize(700, 1000);
        page.show();
        PeripheryAutoDiscovery *panel = page.discoveryPanel();
        QVERIFY(panel);
        QCOMPARE(page.productHeading()->text(), texts().periphery.selectModel());
        QVERIFY(page.refreshButton());
        QVERIFY(!page.refreshButton()->accessibleName().isEmpty());
        // The state says the scan is over before the panel has necessarily redrawn, so the tile is
        // awaited separately below.
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        QTRY_COMPARE(panel->deviceTiles().size(), 1);
        PeripheryListTile *tile = panel->deviceTiles().first();
        QCOMPARE(tile->titleLabel()->text(), QStringLiteral("Zähler 3"));

        // Choosing the discovered device: the automatic kind; Next is allowed.
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->titleLabel()->mapTo(tile, tile->titleLabel()->rect().center()));
        // Stored for the same reason as in choicesReachTheRun(): found points into this state.
        const NewProvisionState chosen = state();
        const AutoPeripheryConfig *found = chosen.peripheryConfig()->asAuto();
        QVERIFY(found);
        QCOMPARE(found->device.ip, kSimHost);
        QVERIFY(state().canAdvance());
        // The tile is fetched from the panel again, because choosing a device makes the panel draw
        // new tiles and the old pointer may be gone.
        QTRY_VERIFY(!panel->deviceTiles().isEmpty() && panel->deviceTiles().first()->isSelected());
        // The found device is a "Zähler 3", yet the product tile of that name must not look
        // chosen: the run holds a discovered device, not a manual product.
        for (ProductTile *t : page.productTiles())
            QVERIFY(!t->isSelected());

        // F5 scans again: a new scanner runs and finds the device again.
        const auto firstScanner = m_container->notifier(peripheryScannerProvider)->scanner();
        // The focus is put on a product card to show that F5 works from elsewhere on the page, not
        // just from the discovery panel.
        page.productTiles().at(1)->card()->setFocus();
        QTest::keyClick(page.productTiles().at(1)->card(), Qt::Key_F5);
        QTRY_VERIFY(m_container->read(peripheryScannerProvider).isScanning);
        QVERIFY(m_container->notifier(peripheryScannerProvider)->scanner() != firstScanner);
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        QCOMPARE(m_container->read(peripheryScannerProvider).devices.size(), 1);
        // The Refresh button beside the heading does the same.
        const auto secondScanner = m_container->notifier(peripheryScannerProvider)->scanner();
        // The button is awaited and read from the page again, since it need not be there right
        // after a scan has ended.
        QTRY_VERIFY(page.refreshButton());
        page.refreshButton()->click();
        QTRY_VERIFY(m_container->notifier(peripheryScannerProvider)->scanner() != secondScanner);
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));

        // The discovered device's vendor decides the page's vendor on the way back.
        PeripheryScannerScreen again(*m_container);
        // The run holds only a discovered device at this point, with no manual vendor, so the new
        // screen must take its vendor from that device.
        QCOMPARE(again.vendor(), std::optional(sorvik));
    }

    // The refresh button beside the heading keeps the focus while the scan it started
    // runs and after it found nothing; Tab goes on from there into the list.
    void discoveryRefreshKeepsTheFocus()
    {
        makeContainer(); // nothing answers for the vendor this time
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        toProductPage(served(kSorvik));
        PeripheryScannerScreen page(*m_container);
        page.resize(700, 1000);
        page.show();
        // QApplication::focusWidget() gives a widget only while one of the application's windows
        // is active.
        QApplication::setActiveWindow(&page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        PeripheryAutoDiscovery *panel = page.discoveryPanel();
        QVERIFY(panel);
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        QTRY_VERIFY(panel->isNoneDiscoveredShown() && page.refreshButton());
        page.refreshButton()->setFocus(Qt::TabFocusReason);
        // The key is sent from the event loop, as real input would be, and the focus widget is
        // looked up at that moment. With the page as context, the timer does nothing once the page
        // is gone.
        QTimer::singleShot(0, &page, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
        QTRY_VERIFY(m_container->read(peripheryScannerProvider).isScanning);
        // refreshButton() is evaluated on each try, so the check also holds if the heading was
        // rebuilt with a new button; what counts is that the current one has the focus.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(page.refreshButton()));
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        QTRY_VERIFY(panel->isNoneDiscoveredShown());
        // A short pause for late redraws. The next check compares once without retrying, because a
        // QTRY_ macro could pass on its first look, before the focus had moved away.
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(page.refreshButton()));
        QTimer::singleShot(0, &page, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); });
        // With nothing found there is no device tile to stop at, so the next stop is the panel's
        // button for tips.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(panel->tipsButton()));
        QVERIFY(!panel->tipsButton()->accessibleName().isEmpty());
    }

    // A found device is picked from the keyboard in the wizard: Tab goes from the heading's
    // refresh button to its tile, which shows the focus ring and bears the product's name;
    // Space or Enter picks it as a click does (Next may go on), and the focus stays on the
    // device's tile through the panel's redraws, from where Tab goes on to the products.
    void foundDeviceIsPickedWithTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void foundDeviceIsPickedWithTheKeyboard()
    {
        QFETCH(int, key);
        // Applied to the whole application, since the ring's colour is read from the current theme
        // further down and compared pixel by pixel.
        applyTheme(*qApp, darkTheme()); // the main window's look, focus ring included
        SimModbusPeripheral sim(QHostAddress(kSimHost), kSimPort, 2);
        QVERIFY(sim.listen());
        sim.setText(ModbusRegisterRange::holding, 300, 4, QStringLiteral("SORVIKZ3"));
        makeContainer();
        const Vendor sorvik = served(kSorvik);
        for (const Product &p : sorvik.products)
            if (p.name() == QStringLiteral("Zähler 3"))
                simulateLivePower(sim, *p.asModbusTcp(), 1234);

        PageStack navigator; // the frame's stack of pages, as in the app
        Router router;
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        WizardPages pages;
        // Only the product page gets a builder. The earlier steps are passed through the notifier,
        // so their widgets are not needed here.
        pages.set(ProvisionStep::peripherySelection,
                  [](WizardPageContext &c) { return new PeripheryScannerScreen(c.container); });
        router.setPageBuilder(RouteId::NewProvision, [this, pages](const Route &route, Router &r) -> QWidget * {
            return new NewProvisionStepper(*m_container, r, extractDevice(route.extra), pages);
        });
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(1000, 800);
        navigator.show();
        QApplication::setActiveWindow(&navigator);
        QVERIFY(QTest::qWaitForWindowActive(&navigator));
        (void)router.push(NewProvisionRoute{std::any(device(kBrenvo, QStringLiteral("b0022000")))});
        auto *host = qobject_cast<NewProvisionStepper *>(router.currentPage());
        QVERIFY(host);
        QTRY_VERIFY(state().currentPage().has_value());
        run()->selectLanguage(DeviceLanguage::english);
        run()->nextStep();
        run()->selectMode(MainMode::mode2);
        run()->nextStep();
        toProductPage(sorvik);
        QTRY_VERIFY(qobject_cast<PeripheryScannerScreen *>(host->pageWidget()));
        auto *page = qobject_cast<PeripheryScannerScreen *>(host->pageWidget());
        PeripheryAutoDiscovery *panel = page->discoveryPanel();
        QVERIFY(panel);
        // Checked together in one condition: the scan has ended, the panel has drawn the single
        // device, and the heading has its button, which the next steps dereference.
        QTRY_VERIFY(!m_container->read(peripheryScannerProvider).isScanning && panel->deviceTiles().size() == 1 &&
                    page->refreshButton());
        // A found device is only an offer; Next stays disabled until the user picks it.
        QVERIFY(!host->nextButton()->isEnabled());

        const auto press = [](int k) {
            // Queues the key, so it goes to whichever widget has the focus when the event loop
            // runs, not when press() is called.
            QTimer::singleShot(0, qApp, [k] { QTest::keyClick(QApplication::focusWidget(), Qt::Key(k)); });
        };
        const auto focusedTile = [panel]() -> PeripheryListTile * {
            // The focus sits on the tap area inside the tile, not on the tile itself. The tiles
            // are listed anew on each call, as redraws replace them.
            for (PeripheryListTile *t : panel->deviceTiles())
                if (t->tapArea()->hasFocus())
                    return t;
            return nullptr;
        };
        page->refreshButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Tab);
        QTRY_VERIFY(focusedTile());
        // A guarded pointer turns null when the tile is deleted, and that is how the test notices
        // below that the panel has really redrawn.
        QPointer<PeripheryListTile> tile = focusedTile();
        QCOMPARE(tile->tapArea()->accessibleName(), QStringLiteral("Zähler 3"));
        QVERIFY(tile->tapArea()->accessibleDescription().contains(kSimHost));
        // The ring: the area's edge in the theme's focus colour (not so without the focus).
        const auto edge = [](QWidget *w) {
            // Samples the second pixel from the left at half height, where the focus ring is drawn
            // over the area's edge. The match with the theme colour is exact.
            const QImage look = w->grab().toImage();
            return QColor(look.pixel(1, look.height() / 2));
        };
        const QColor ring = currentTheme().colorScheme.primary;
        QCOMPARE(edge(tile->tapArea()), ring);

        press(key);
        // Both parts are needed: first that a choice exists at all, then that it is of the
        // automatic kind.
        QTRY_VERIFY(state().peripheryConfig() && state().peripheryConfig()->asAuto());
        QCOMPARE(state().peripheryConfig()->asAuto()->device.ip, kSimHost);
        QTRY_VERIFY(host->nextButton()->isEnabled());
        // The panel drew itself anew for the choice: the new tile of the device has the focus.
        QTRY_VERIFY(!tile);
        QVERIFY(panel->deviceTiles().first()->isSelected());
        QTRY_COMPARE(focusedTile(), panel->deviceTiles().first());
        // The guard is set on the new tile, so the next redraw can be detected in the same way.
        tile = focusedTile();
        QCOMPARE(edge(tile->tapArea()), ring);

        // Another redraw (hidden products shown): still the device's tile.
        m_container->notifier(showHiddenProductsProvider)->setState(true);
        QTRY_VERIFY(!tile);
        QTRY_COMPARE(focusedTile(), panel->deviceTiles().first());
        QVERIFY(panel->deviceTiles().first()->isSelected());

        // Tab goes on in reading order: the first product below; Shift+Tab comes back.
        press(Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(page->productTiles().first()->card()));
        // The counter-check to the comparisons above: without the focus the edge has another
        // colour, so those really measured the ring.
        QVERIFY(edge(panel->deviceTiles().first()->tapArea()) != ring);
        QTimer::singleShot(0, qApp,
                           [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier); });
        QTRY_COMPARE(focusedTile(), panel->deviceTiles().first());
    }

    void splitManualHidesTheDiscovery()
    {
        // A manual divided by the vendor's products: the product comes first, so no scan
        // is offered and the heading reads "Select a model".
        makeContainer();
        // A copy with a manual added. The served catalogue keeps its vendor without one, which the
        // other tests rely on.
        Vendor sorvik = served(kSorvik);
        sorvik.manual = QStringLiteral("sorvik/sorvik.ditamap");
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        run()->selectManualVendor(sorvik);
        // The map has to be fetched from the back-end before it is known to be split, so the
        // answer is awaited; until then the value is not yet true.
        QTRY_COMPARE(state().docsProductSplit(), std::optional(true));
        QCOMPARE(state().docStepAvailable(), std::optional(true));
        run()->nextStep();
        // The reverse of the order in toProductPage(): the product decides which part of the
        // manual applies, so its page comes before the documentation.
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::peripherySelection));
        PeripheryScannerScreen page(*m_container);
        page.show();
        QVERIFY(!page.discoveryPanel());
        QCOMPARE(page.productHeading()->text(), texts().periphery.selectModelOnly());
        QVERIFY(!m_container->read(peripheryScannerProvider).isScanning);
        // A product tap starts a new pre-scan; the panel does not flash up meanwhile.
        QTest::mouseClick(page.productTiles().at(1)->card(), Qt::LeftButton);
        // Checked straight after the click, while the new answer may still be pending, and again
        // once it has arrived, so a panel that showed up only in between would be noticed too.
        QVERIFY(!page.discoveryPanel());
        QTRY_COMPARE(state().docsProductSplit(), std::optional(true));
        QVERIFY(!page.discoveryPanel());
        QVERIFY(!m_container->read(peripheryScannerProvider).isScanning);
        QCOMPARE(state().peripheryConfig()->asManual()->product->name(), QStringLiteral("Zähler 3"));
        // The documentation follows the product page.
        run()->nextStep();
        QCOMPARE(state().currentPage(), std::optional(ProvisionStep::vendorDocumentation));
    }

    // ---------------------------------------------------------------- "/periphery-scan"

    void peripheryScanRoute()
    {
        makeContainer();
        // Outside a run: an empty page under its own title bar.
        {
            // The page is owned here and destroyed at the end of the block, before a run is
            // started for the second half.
            std::unique_ptr<QWidget> page(buildPeripheryScanPage(*m_container));
            auto *scaffold = qobject_cast<PageScaffold *>(page.get());
            QVERIFY(scaffold);
            QCOMPARE(scaffold->appBar()->title(), texts().router.discoverInverters());
            auto *screen = page->findChild<PeripheryScannerScreen *>();
            QVERIFY(screen);
            // Without a run there is no vendor, so the list is empty and neither the "other
            // device" card nor an enabled refresh is offered.
            QVERIFY(!screen->vendor());
            QVERIFY(screen->productTiles().isEmpty());
            QVERIFY(!screen->otherDeviceCard());
            auto *refresh = page->findChild<QToolButton *>(QStringLiteral("peripheryScanRefresh"));
            QVERIFY(refresh);
            QVERIFY(!refresh->isEnabled());
        }
        // Inside a run (the wizard underneath): the run's vendor, and F5 or the Refresh
        // action scan again.
        SimModbusPeripheral sim(QHostAddress(kSimHost), kSimPort, 2);
        QVERIFY(sim.listen());
        // The identification text is enough for the scan to list the device. Live power is left
        // out here, as nothing below looks at it.
        sim.setText(ModbusRegisterRange::holding, 300, 4, QStringLiteral("SORVIKZ3"));
        startAtVendorPage(device(kBrenvo, QStringLiteral("b0022000")));
        // The run stays on the manufacturer page. This route needs only a chosen vendor, not the
        // wizard's product step.
        run()->selectManualVendor(served(kSorvik));
        std::unique_ptr<QWidget> page(buildPeripheryScanPage(*m_container));
        page->resize(600, 800);
        page->show();
        auto *screen = page->findChild<PeripheryScannerScreen *>();
        QCOMPARE(screen->vendor(), std::optional(served(kSorvik)));
        QVERIFY(screen->discoveryPanel());
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        QCOMPARE(m_container->read(peripheryScannerProvider).devices.size(), 1);
        const auto first = m_container->notifier(peripheryScannerProvider)->scanner();
        screen->otherDeviceCard()->setFocus();
        // The key goes to a card at the end of the list, so F5 is handled by the screen as a
        // whole.
        QTest::keyClick(screen->otherDeviceCard(), Qt::Key_F5);
        QTRY_VERIFY(m_container->notifier(peripheryScannerProvider)->scanner() != first);
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
        // Still one device, not two: a repeated scan replaces the earlier result instead of adding
        // to it.
        QCOMPARE(m_container->read(peripheryScannerProvider).devices.size(), 1);
        const auto second = m_container->notifier(peripheryScannerProvider)->scanner();
        auto *refresh = page->findChild<QToolButton *>(QStringLiteral("peripheryScanRefresh"));
        QVERIFY(refresh->isEnabled());
        refresh->click();
        QTRY_VERIFY(m_container->notifier(peripheryScannerProvider)->scanner() != second);
        QVERIFY(spinUntil([&] { return !m_container->read(peripheryScannerProvider).isScanning; }, 20000));
    }
};

// With the widgets module in use this creates a QApplication, which the pages need. The moc file
// is included after it because the test class, with its Q_OBJECT macro, is defined in this source
// file and not in a header.
QTEST_MAIN(TstVendorProductPages)
#include "tst_vendor_product_pages.moc"
