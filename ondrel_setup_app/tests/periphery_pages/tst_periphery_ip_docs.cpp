// The wizard's periphery address page (connection test, overrides, RTU variant) and the
// vendor documentation page (tabs, acknowledgement, no-manual view, load failure), run
// through a real provisioning run against the simulated back-end's manuals, simulated
// periphery devices and a pymodbus server on 127.0.97.N.
#include "ondrel_capabilities/capability.h"
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/tests/support/button_ink.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_dita/view/dita_text_widget.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/new_provision/upload_config.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/screens/new_provision/documentation/vendor_documentation.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QModbusTcpServer>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

const QString kTestData = QStringLiteral(ONDREL_WIZARD_DOCS_TESTDATA);
const QString kDeviceIp = QStringLiteral("192.168.1.20");

// One interface without the loopback flag makes this false; an empty list gives true. init() asks
// it before each test, because the tests take fixed addresses and the ports 80 and 502.
bool inPrivateNetwork()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

// Handles events in slices of up to 20 ms until the predicate holds or the limit passes, then asks
// it a last time, so the answer reflects the state on return. Simulators, sockets and pages share
// this thread and make progress while it spins.
template <class Pred>
bool spinUntil(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// Asks whether the widget would be visible once its window is, so the answer depends on hide and
// show calls up to the window and not on the window being on screen. A null widget counts as not
// shown.
bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// Both coroutines finish at once and ignore their arguments, so a run can be given upload
// operations without a device repository behind it.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

/// The catalogue vendors whose manuals the simulated back-end serves.
QList<Vendor> wizardVendors()
{
    QFile f(kTestData + QStringLiteral("/vendors-wizard-docs.json"));
    // An unreadable catalogue gives an empty list instead of ending the program, so that
    // initTestCase can report it as a failed check with a message.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return VendorsConfig::fromJson(parseJson(f.readAll())).vendors;
}

// Reads the catalogue from disk on each call, so a test may alter its copy without touching what
// the next one gets. An unknown name ends the program instead of handing back an empty vendor.
Vendor vendorNamed(const QString &name)
{
    for (const Vendor &v : wizardVendors())
        if (v.name == name)
            return v;
    qFatal("no vendor %s in the test catalogue", qPrintable(name));
}

Product productNamed(const Vendor &vendor, const QString &name)
{
    for (const Product &p : vendor.products)
        if (p.name() == name)
            return p;
    qFatal("no product %s", qPrintable(name));
}

// A key that is not there gives "<absent>", which keeps it apart from a key with an empty value.
// The RTU test relies on this when it expects an empty address. If a key occurs twice, the first
// value wins.
QString paramOf(const DeviceParams &params, const QString &key)
{
    for (const auto &kv : params)
        if (kv.first == key)
            return kv.second;
    return QStringLiteral("<absent>");
}

/// Types an address into the four boxes as a user would.
void typeAddress(IpAddressField *field, const QString &address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    // Each box is cleared with a key press before its part is typed, so old digits cannot remain
    // in front of new ones. An address with fewer than four parts leaves the remaining boxes
    // empty.
    for (int i = 0; i < 4; ++i) {
        QLineEdit *box = field->box(i);
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        if (i < parts.size())
            QTest::keyClicks(box, parts.at(i));
    }
}

// Uses key presses because setText would bypass the field's validator and emit no textEdited
// signal. An empty text leaves the field cleared, which is how the tests check what an empty
// override does.
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    if (!text.isEmpty())
        QTest::keyClicks(edit, text);
}

/// The texts under `root` that are not shown whole: a label or button narrower than its
/// text (a one-line label that holds a shortened text of its tooltip's, or whose text is
/// wider than the label; a wrapping label lower than its lines; a button narrower than it
/// asks to be).
QStringList cutTexts(QWidget *root)
{
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Hidden widgets are passed over, as their geometry may never have been laid out and would
        // give false reports.
        if (!w->isVisibleTo(root->window()))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            const int room = label->contentsRect().width();
            // A wrapping label can always be made narrower, so its width says nothing. What counts
            // is whether it is as high as its text needs at its present width.
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    out << QStringLiteral("\"%1\" is %2 px high, its lines %3 px")
                               .arg(text)
                               .arg(label->height())
                               .arg(label->heightForWidth(label->width()));
            } else if (!label->toolTip().isEmpty() && label->toolTip() != text) {
                // This check has to come before the width check: a text that was already shortened
                // fits its label and would pass there. A tooltip that differs from the text gives
                // the shortening away.
                out << QStringLiteral("\"%1\" shows \"%2\"").arg(label->toolTip(), text);
            } else if (label->fontMetrics().horizontalAdvance(text) > room) {
                out << QStringLiteral("\"%1\" needs %2 px, has %3")
                           .arg(text)
                           .arg(label->fontMetrics().horizontalAdvance(text))
                           .arg(room);
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w); button && !button->text().isEmpty()) {
            // The size hint includes the icon and the padding around the text, so a button is
            // reported even when the bare text would just fit.
            if (button->width() < button->sizeHint().width())
                out << QStringLiteral("\"%1\" is %2 px wide, asks for %3")
                           .arg(button->text())
                           .arg(button->width())
                           .arg(button->sizeHint().width());
        }
    }
    return out;
}

/// The plain text of every rendered block of a documentation view.
QString textOf(QWidget *view)
{
    // findChildren also returns hidden widgets and those still waiting for deletion, so their text
    // is included. A test that expects a text to be gone after a change has to wait for the old
    // views to be destroyed.
    QStringList parts;
    for (DitaTextWidget *w : view->findChildren<DitaTextWidget *>())
        parts << w->plainText();
    for (QLabel *l : view->findChildren<QLabel *>())
        parts << l->text();
    return parts.join(QLatin1Char('\n'));
}

QStringList topicFiles(ManualView *view)
{
    QStringList out;
    // Takes what follows the last slash, so a topic's address ending in "/topics/tcp.dita" gives
    // "tcp.dita". The order is that of the views on the page.
    for (DitaView *v : view->topicViews())
        out << v->baseUrl().section(QLatin1Char('/'), -1);
    return out;
}

/// A back-end, a container and one provisioning run of a Brenvo at 192.168.1.20.
struct Env {
    // Destruction runs in reverse order of declaration: the watch goes before the container it
    // came from, and the container before the back-end that its documentation API talks to. Keep
    // this order when adding members.
    std::unique_ptr<sim::BackendSimulator> backend;
    std::unique_ptr<ProviderContainer> container;

    // The defaults suit most tests: the shared manuals, and polls so far apart that one is
    // unlikely to disturb a check. The load failure test passes its own folder and address, and
    // the NaN test a short poll interval.
    explicit Env(const QString &docsDir = kTestData + QStringLiteral("/docs"), const QString &backendIp = QStringLiteral("127.0.97.1"),
                 std::chrono::milliseconds pollInterval = 60000ms)
    {
        sim::BackendSimConfig cfg;
        cfg.docsDir = docsDir;
        backend = std::make_unique<sim::BackendSimulator>(cfg);
        if (!backend->listenHttp(QHostAddress(backendIp)))
            qFatal("back-end simulator cannot listen on %s", qPrintable(backendIp));
        DocumentationApiOptions docs;
        // The leading slash replaces the whole path of the back-end's address, leaving its host
        // and port followed by /docs.
        docs.docsBaseUrl = backend->httpUrl().resolved(QUrl(QStringLiteral("/docs"))).toString();
        LivePowerSettings live;
        // Failures here are refused ports or bad values; a slow peer (pymodbus under load) still answers.
        live.reader.timeLimit = 30000ms;
        live.pollInterval = pollInterval;
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr),
            documentationApiProvider.overrideWithValue(std::make_shared<DocumentationApi>(docs)),
            livePowerSettingsProvider.overrideWithValue(live)});
        m_watch = container->watch(newProvisionProvider);
        // The device's address is kDeviceIp, the value that the own-address warning has to
        // recognise when it is entered for the periphery.
        run()->startProvision(DevDevice(QStringLiteral("Brenvo"), 0, QStringLiteral("2001000000000042"),
                                        QStringLiteral("b0020800"), kDeviceIp, false),
                              DeviceType::brenvo);
    }

    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    NewProvisionState state() { return container->read(newProvisionProvider); }
    // state() returns a temporary, so a pointer into it would not outlast the statement; the
    // configuration is copied into m_manual instead. The next call overwrites that copy, so a
    // reference kept from an earlier call changes with it. A manual configuration must exist, as
    // nothing is checked before it is dereferenced.
    const ManualPeripheryConfig &manual() { m_manual = *state().peripheryConfig()->asManual(); return m_manual; }
    IpProbe probe() { return manual().probe; }

    /// Picks the vendor on the manufacturer page and waits for its documentation scan.
    bool chooseVendor(const Vendor &vendor)
    {
        run()->selectManualVendor(vendor);
        // The value is empty while the scan runs. Both answers, true and false, end the wait, so a
        // true return means "answered" and not "has documentation".
        return spinUntil([&] { return state().docStepAvailable().has_value(); });
    }

    /// Walks the wizard from the first page to `target` with `vendor` and `product` chosen
    /// the way the manufacturer and product pages choose them. The pages visited, in order.
    QList<ProvisionStep> walkTo(ProvisionStep target, const Vendor &vendor, const std::optional<Product> &product)
    {
        // Language and mode must be chosen before nextStep() can leave their pages. An empty list
        // is returned if the documentation scan gives no answer in time, so a comparison with an
        // expected order then fails.
        run()->selectLanguage(DeviceLanguage::english);
        run()->nextStep();
        run()->selectMode(MainMode::mode1);
        run()->nextStep();
        if (!chooseVendor(vendor))
            return {};
        // Reacts to whichever page is current, because the manual decides whether the product page
        // comes before or after the documentation. At most three steps lead from the manufacturer
        // page to the address page, so eight turns are ample and a page that refuses to advance
        // cannot hang the test.
        for (int guard = 0; guard < 8 && state().currentPage() != target; ++guard) {
            const std::optional<ProvisionStep> page = state().currentPage();
            if (page == ProvisionStep::peripherySelection && product) {
                // The product is chosen after the vendor, as on the real pages. The walk then
                // waits again for the documentation answer, since the next step depends on it.
                run()->selectManualVendor(vendor);
                run()->selectManualProduct(*product);
                spinUntil([&] { return state().docStepAvailable().has_value(); });
            } else if (page == ProvisionStep::vendorDocumentation && vendorNeedsExternalDocs(vendor)) {
                run()->setExternalDocsAcknowledged(true);
            }
            run()->nextStep();
        }
        return state().pageStack();
    }

private:
    Watch<NewProvisionState> m_watch;
    ManualPeripheryConfig m_manual;
};

/// A page in a window of its own, shown.
template <class Page>
struct Shown {
    // The window is declared before the page because the page takes it as its parent on
    // construction. It also owns the page, so the raw pointer is valid for as long as this object
    // lives.
    QWidget window;
    Page *page;
    explicit Shown(ProviderContainer &container) : page(new Page(container, &window))
    {
        auto *l = new QVBoxLayout(&window);
        // Without margins the page gets the full width of the window, so the widths in the layout
        // tests are those of the page itself.
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(page);
        window.resize(900, 800);
        window.show();
    }
};

} // namespace

class TstPeripheryIpDocs : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;
    // Addresses that the pages asked to open. init() empties the list before each test, so first()
    // belongs to the test that reads it.
    QList<QUrl> m_opened;
    DocLinkOpener m_previousOpener;

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
        // Records links instead of opening a browser and reports success. The lambda captures this
        // object, so cleanupTestCase must put the previous opener back before the object goes.
        m_previousOpener = setDocLinkOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        QVERIFY2(!wizardVendors().isEmpty(), "the test catalogue is missing");
    }
    void cleanupTestCase() { setDocLinkOpener(m_previousOpener); }
    // Runs before each data row. A QSKIP here skips that one row, so the suite goes through its
    // list and reports each test as skipped.
    void init()
    {
        m_opened.clear();
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
    }

    // ---------------------------------------------------------------- address page

    void verifiedReading_data()
    {
        // One row for each kind of product that can be tested over the network. The Modbus row
        // uses a negative value, so a lost sign would show both in the reading and in the readout.
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("watts");
        QTest::addColumn<QString>("readout");
        QTest::newRow("Modbus TCP") << "Ferrolux" << "FM-3 TCP" << "127.0.97.10" << -850.0 << "-850 W";
        QTest::newRow("HTTP") << "Gridmoor" << "GM Link" << "127.0.97.11" << 1234.0 << "1234 W";
    }
    void verifiedReading()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        QFETCH(QString, address);
        QFETCH(double, watts);
        QFETCH(QString, readout);
        const Vendor v = vendorNamed(vendor);
        const Product p = productNamed(v, product);
        // Just one of the two is filled, depending on the product's variant. Both are declared
        // before Env, so the device is still there when the page and the container shut down.
        std::unique_ptr<SimModbusPeripheral> meter;
        std::unique_ptr<SimHttpPeripheral> http;
        if (const ModbusProduct *tcp = p.asModbusTcp()) {
            // The unit comes from the catalogue product, so the simulator answers the request that
            // the page will build from the same product. The HTTP device takes port 80.
            meter = std::make_unique<SimModbusPeripheral>(QHostAddress(address), 502, tcp->modbusConfig.unitId);
            QVERIFY(meter->listen());
            simulateLivePower(*meter, *tcp, watts);
        } else {
            http = std::make_unique<SimHttpPeripheral>(QHostAddress(address), 80);
            QVERIFY(http->listen());
            simulateLivePower(*http, *p.asHttp(), watts);
        }

        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        QCOMPARE(env.state().currentPage(), std::optional<ProvisionStep>(ProvisionStep::manualIpConfiguration));
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        QCOMPARE(page->view(), ManualIpConfiguration::View::Address);
        QVERIFY(!page->discoveryPanel()); // the manual is not divided by product
        QCOMPARE(page->descriptionLabel()->text(),
                 QStringLiteral("Enter the IP address of your %1 %2 and verify that it is reachable.").arg(vendor, product));
        // Port and unit ID can be overridden for a Modbus TCP product; for the HTTP product the
        // section does not exist, so its getter returns null.
        QCOMPARE(page->advancedSection() != nullptr, p.asModbusTcp() != nullptr);
        QVERIFY(!env.state().canAdvance());

        typeAddress(page->ipField(), address);
        // The typed address is in the run's state before any test. It does not yet allow Next,
        // which waits for a verified or a forced probe.
        QCOMPARE(env.probe().ip, address);
        QVERIFY(!page->resultCard());
        page->testButton()->click();
        // These three checks run without a turn of the event loop: the click itself must create
        // the card and put the button into its busy state, so that a second click cannot start
        // another test.
        QVERIFY(page->resultCard());
        QCOMPARE(page->testButton()->text(), QStringLiteral("Testing connection..."));
        QVERIFY(!page->testButton()->isEnabled());
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Responding; }));
        // The result and the end of the busy state are waited for separately, because the card may
        // change first.
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        QVERIFY(env.probe().verified);
        QVERIFY(!env.probe().forced);
        // Both test values are whole numbers that the transfer formats hold exactly, so the
        // doubles can be compared without a tolerance.
        QCOMPARE(env.probe().readValue, std::optional<double>(watts));
        QVERIFY(env.state().canAdvance());
        QVERIFY(page->resultCard()->tone() == ContainerTone::Primary);
        QCOMPARE(page->resultCard()->readout()->valueLabelText(), readout);
        QCOMPARE(page->resultCard()->detail()->text(), QStringLiteral("%1 is responding at this address.").arg(product));
        QVERIFY(!shown(page->resultCard()->forceBox()));

        // A page shown again after the successful test shows its result again.
        {
            // A second page on the same container has no history of its own. What it shows must
            // come from the run and the providers, as it does when the user leaves the step and
            // returns.
            Shown<ManualIpConfiguration> again(*env.container);
            QCOMPARE(again.page->testedAddress(), std::optional<QString>(address));
            QVERIFY(again.page->resultCard());
            QCOMPARE(again.page->ipField()->address(), address);
        }

        // Another address drops the result: the card goes and Next waits for a new test.
        typeAddress(page->ipField(), QStringLiteral("127.0.97.99"));
        QVERIFY(!page->testedAddress());
        QVERIFY(!page->resultCard());
        QVERIFY(!env.probe().verified);
        QVERIFY(!env.state().canAdvance());
    }

    // While a test runs, the ring stands in the button's icon place, right before
    // "Testing connection...", never on its first letters.
    void busyRingStandsBeforeTheText_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 900;
        QTest::newRow("narrow") << 360;
    }
    void busyRingStandsBeforeTheText()
    {
        QFETCH(int, width);
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        const Product p = productNamed(v, QStringLiteral("FM-3 TCP"));
        // A meter that takes the connection and never answers: the test stays running.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.97.16")), 502));
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        s.window.setStyleSheet(styleSheetFor(lightTheme()));
        s.window.resize(width, 800);
        // The ring's place is measured on the laid-out button, so the window has to be on screen
        // at its final width first.
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), QStringLiteral("127.0.97.16"));
        page->testButton()->click();
        // A pending connection shows that the request has really gone out; nobody answers it, so
        // the busy state lasts through the measurement.
        QVERIFY(spinUntil([&] { return silent.hasPendingConnections(); }));
        QCoreApplication::processEvents(); // laid out in the busy state
        QCOMPARE(page->testButton()->text(), QStringLiteral("Testing connection..."));
        QVERIFY(!page->testButton()->isEnabled());
        // The helper returns a description of what is wrong, and an empty text when the ring
        // stands where it should. The description becomes the failure message.
        const QString wrong = testing::ringBeforeText(page->testButton());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Goes through one address in three stages: a failed test, the user's decision to continue
    // anyway, and a new test once the device answers. The page and the run stay the same
    // throughout, so each stage starts from what the one before left behind.
    void failedThenForcedThenRetest()
    {
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        const Product p = productNamed(v, QStringLiteral("FM-3 TCP"));
        const QString address = QStringLiteral("127.0.97.12"); // nobody listens there yet
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), address);
        page->testButton()->click();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        QVERIFY(!env.probe().verified);
        QVERIFY(!env.probe().forced);
        // The prefix tells the kinds of failure apart: "connect:" means that no connection came
        // about, while a register that cannot be requested gives "config:".
        QVERIFY(env.probe().error && env.probe().error->startsWith(QStringLiteral("connect:")));
        QVERIFY(page->resultCard()->tone() == ContainerTone::Error);
        QCOMPARE(page->resultCard()->detail()->text(), QStringLiteral("No FM-3 TCP responded at this address."));
        QCOMPARE(page->resultCard()->readout()->valueLabelText(), QStringLiteral("Couldn't read live power"));
        QVERIFY(shown(page->resultCard()->forceBox()));
        QVERIFY(!env.state().canAdvance());

        // Continue anyway: forced, and Next is allowed; unticking takes it back.
        page->resultCard()->forceBox()->click();
        QVERIFY(env.probe().forced);
        QVERIFY(env.state().canAdvance());
        // Ticks, unticks and ticks again. The last tick matters for what follows: the retest has
        // to find a forced probe, or its clearing could not be observed.
        page->resultCard()->forceBox()->click();
        QVERIFY(!env.state().canAdvance());
        page->resultCard()->forceBox()->click();
        QVERIFY(env.state().canAdvance());

        // The device comes up; the same address is tested again: the forced mark goes at
        // once, the existing entry reads again and the reading verifies the probe.
        SimModbusPeripheral meter(QHostAddress(address), 502, 1);
        // The meter has to listen before the button is clicked, or the new test would be refused
        // like the first one.
        QVERIFY(meter.listen());
        simulateLivePower(meter, *p.asModbusTcp(), 420.0);
        page->testButton()->click();
        // Checked directly after the click, before any answer can arrive. The old error and the
        // forced mark must go when the test starts; otherwise Next would stay allowed on the
        // strength of a decision about the previous result.
        QVERIFY(!env.probe().forced);
        QVERIFY(!env.probe().error);
        QVERIFY(!page->resultCard()->forceBox()->isChecked());
        QVERIFY(!env.state().canAdvance());
        QVERIFY(!page->testButton()->isEnabled());
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Responding; }));
        QVERIFY(env.probe().verified);
        QCOMPARE(env.probe().readValue, std::optional<double>(420.0));
        QVERIFY(!shown(page->resultCard()->forceBox()));
        QVERIFY(env.state().canAdvance());
    }

    // The connection test's status in every language, at the narrow windows' widths and a
    // wide one: each text of the result is shown whole. The first test after a port that no
    // request can use (70000) fails before anything is sent, as the result card is made;
    // then the meter answers on its port.
    void statusTextsShowWhole_data()
    {
        QTest::addColumn<int>("locale");
        QTest::addColumn<int>("width");
        // Seven languages at three widths give 21 rows, named like "de 480". The locale travels as
        // an int and is cast back in the test.
        for (const AppLocale l : {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::it,
                                  AppLocale::nl, AppLocale::pt})
            for (const int width : {480, 600, 1280})
                QTest::addRow("%s %d", qPrintable(languageCode(l)), width) << int(l) << width;
    }
    void statusTextsShowWhole()
    {
        QFETCH(int, locale);
        QFETCH(int, width);
        m_texts->settings().setLocale(AppLocale(locale));
        // The translations are shared by all tests, and the others compare English texts. The
        // guard restores English even when a failed check returns early.
        const auto english = qScopeGuard([this] { m_texts->settings().setLocale(AppLocale::en); });
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        const Product p = productNamed(v, QStringLiteral("FM-3 TCP"));
        const QString address = QStringLiteral("127.0.97.30");
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        s.window.resize(width, 800);
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), address);
        page->advancedSection()->header()->click();
        QVERIFY(page->portEdit());
        // Ports end at 65535, so 70000 lets the test fail without waiting for a network answer.
        retype(page->portEdit(), QStringLiteral("70000"));
        page->testButton()->click();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        // As the window draws it once the result has come: the turn of the event loop that
        // lays out the page after the result is the one that draws it.
        QTest::qWait(0);
        // The button's parent is searched as well, so that texts beside the button are covered.
        // The lists are joined and must both be empty.
        QStringList cut = cutTexts(page->resultCard()) + cutTexts(page->testButton()->parentWidget());
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("failed: ") + cut.join(QStringLiteral("; "))));

        SimModbusPeripheral meter(QHostAddress(address), 502, 1);
        QVERIFY(meter.listen());
        simulateLivePower(meter, *p.asModbusTcp(), -1850.0);
        // Changing the port drops the failed result, so the wait below cannot be met by the old
        // card. The page is thereby measured with both kinds of result in one run.
        retype(page->portEdit(), QStringLiteral("502"));
        page->testButton()->click();
        QVERIFY(spinUntil(
            [&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Responding; }));
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        QTest::qWait(0);
        cut = cutTexts(page->resultCard()) + cutTexts(page->testButton()->parentWidget());
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("responding: ") + cut.join(QStringLiteral("; "))));
    }

    void nonFiniteReadingNeverVerifies_data()
    {
        // NaN and infinity are both legal float32 patterns, so the meter's answer is valid Modbus.
        // They are separate rows because a check for NaN alone would let infinity through.
        QTest::addColumn<double>("value");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    }
    void nonFiniteReadingNeverVerifies()
    {
        QFETCH(double, value);
        // Calvento's manual is divided by product: the discovery panel and "or" come first.
        const Vendor v = vendorNamed(QStringLiteral("Calvento"));
        const Product p = productNamed(v, QStringLiteral("CV-20"));
        const QString address = QStringLiteral("127.0.97.13");
        SimModbusPeripheral meter(QHostAddress(address), 502, 1);
        QVERIFY(meter.listen());
        // Register 30200 is the one from which the catalogue reads CV-20's live power, so the
        // device does respond at the right place. The failure has to come from the value.
        meter.setNumber(ModbusRegisterRange::holding, 30200, QStringLiteral("float32"), value);

        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        QCOMPARE(env.state().currentPage(), std::optional<ProvisionStep>(ProvisionStep::manualIpConfiguration));
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        QVERIFY(page->discoveryPanel());
        QVERIFY(page->orSeparator());
        QCOMPARE(page->orSeparator()->label()->text(), QStringLiteral("OR"));

        typeAddress(page->ipField(), address);
        page->testConnection();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        QVERIFY(!env.probe().verified);
        // The bad number must not be stored as a reading, not even next to the error, since other
        // code may take a present readValue as a measurement.
        QVERIFY(!env.probe().readValue);
        QVERIFY(env.probe().error && env.probe().error->contains(QStringLiteral("not a finite number")));
        QVERIFY(page->resultCard()->tone() == ContainerTone::Error);
        QCOMPARE(page->resultCard()->readout()->valueLabelText(), QStringLiteral("Couldn't read live power"));
        QCOMPARE(page->resultCard()->detail()->text(), QStringLiteral("No CV-20 responded at this address."));
        QVERIFY(shown(page->resultCard()->forceBox()));
        QVERIFY(!env.state().canAdvance());
        // The user may still continue past a device that answers with an unusable value, just as
        // past one that does not answer at all.
        page->resultCard()->forceBox()->click();
        QVERIFY(env.state().canAdvance());
    }

    // A meter that keeps answering NaN, polled every 200 ms: the ticked "continue anyway"
    // box and Next stay through every poll.
    void nanReadingKeepsContinueAnyway()
    {
        const Vendor v = vendorNamed(QStringLiteral("Calvento"));
        const Product p = productNamed(v, QStringLiteral("CV-20"));
        const QString address = QStringLiteral("127.0.97.14");
        SimModbusPeripheral meter(QHostAddress(address), 502, 1);
        QVERIFY(meter.listen());
        // The counter rises with each connection the meter gets, and the test takes its growth as
        // the sign that polls keep happening.
        const std::shared_ptr<int> reads = countModbusConnections(meter);
        meter.setNumber(ModbusRegisterRange::holding, 30200, QStringLiteral("float32"),
                        std::numeric_limits<double>::quiet_NaN());

        Env env(kTestData + QStringLiteral("/docs"), QStringLiteral("127.0.97.1"), 200ms);
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), address);
        page->testButton()->click();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(!env.state().canAdvance());
        page->resultCard()->forceBox()->click();
        QVERIFY(env.state().canAdvance());

        // Joins the stored decision, the box the user sees and the permission to go on, as each of
        // them could be lost separately. The card is tested for null before its box is used.
        auto ticked = [&] {
            return env.probe().forced && page->resultCard() && page->resultCard()->forceBox()->isChecked() &&
                   shown(page->resultCard()->forceBox()) && env.state().canAdvance();
        };
        const int before = *reads;
        // Ends early as soon as the choice is lost, even if only for a moment between two polls,
        // or else after five more connections. At 200 ms per poll that takes about a second, so 15
        // seconds leave ample room. The next two checks tell which of the outcomes occurred.
        QVERIFY(spinUntil([&] { return !ticked() || *reads >= before + 5; }, 15000));
        QVERIFY2(ticked(), "a NaN poll took the ticked box back");
        QVERIFY(*reads >= before + 5);
        QVERIFY(env.probe().error && env.probe().error->contains(QStringLiteral("not a finite number")));

        // An edit of the address clears the choice.
        typeAddress(page->ipField(), QStringLiteral("127.0.97.98"));
        QVERIFY(!env.probe().forced);
        QVERIFY(!env.state().canAdvance());
    }

    // A catalogue product whose live power register no Modbus request can name: the test
    // fails at once, without a connection, names the register, and the override stays.
    void unaddressableCatalogueRegister()
    {
        const Vendor v = vendorNamed(QStringLiteral("Calvento"));
        Product p = productNamed(v, QStringLiteral("CV-20"));
        ModbusProduct tcp = *p.asModbusTcp();
        // The nested values are copied out, changed and put back from the inside out: the point
        // into the product, the product into its wrapper. Changing a copy alone would leave p with
        // the catalogue's register.
        ModbusDataPoint point = *tcp.registers.livePower.asModbus();
        point.reg->address = 95736; // 30200 + 65536: cut to 16 bits it would be the served one
        tcp.registers.livePower = DataPoint(point);
        p = Product(tcp);
        const QString address = QStringLiteral("127.0.97.15");
        SimModbusPeripheral meter(QHostAddress(address), 502, 1);
        QVERIFY(meter.listen());
        const std::shared_ptr<int> connections = countModbusConnections(meter);
        // The meter serves 500 at register 30200, which is 95736 - 65536. If the address were cut
        // to 16 bits, the test would succeed with that reading instead of failing, so the failure
        // below proves that the range is checked.
        meter.setNumber(ModbusRegisterRange::holding, 30200, QStringLiteral("float32"), 500);

        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), address);
        page->testButton()->click();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        QVERIFY(spinUntil([&] { return page->testButton()->isEnabled(); }));
        QCOMPARE(page->resultCard()->detail()->text(),
                 QStringLiteral("Register 95736 cannot be tested: Modbus reaches only registers 0 to 65535, and a "
                                "32-bit value takes two of them."));
        QVERIFY(env.probe().error && env.probe().error->startsWith(QStringLiteral("config: register 95736")));
        QVERIFY(!env.probe().verified);
        // Retries with the event loop running, so the box may become visible a little after the
        // button is free.
        QTRY_VERIFY(shown(page->resultCard()->forceBox()));
        page->resultCard()->forceBox()->click();
        QVERIFY(env.state().canAdvance());
        // No connection was made, so the message comes from checking the configuration and not
        // from an error that the meter returned.
        QCOMPARE(*connections, 0);
    }

    void overridesReachUploadParameters()
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        QProcess check;
        check.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
        // Covers a python that is absent, one that hangs and one without the module: each of them
        // skips the test instead of failing it.
        if (!check.waitForFinished(10000) || check.exitCode() != 0)
            QSKIP("python3-pymodbus is not installed");
        // Ferrolux FM-3 TCP reads holding register 100 (int16) on port 502, unit 1; this
        // one answers on port 1502 as unit 4.
        const QString address = QStringLiteral("127.0.97.20");
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(python, {QStringLiteral(ONDREL_PYMODBUS_METER), address, QStringLiteral("1502"), QStringLiteral("4"),
                              QStringLiteral("100"), QStringLiteral("64036")}); // -1500 as int16
        QVERIFY(server.waitForStarted());
        // Stops the server on every way out, including a failed check that returns early. Waiting
        // for the end lets the process finish before its QProcess is destroyed.
        auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(3000);
        });
        // Tries to connect until the port accepts, since a started process does not yet mean a
        // listening one. The loop also ends if the process has died; the check after it separates
        // the two cases.
        QVERIFY(spinUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(address, 1502);
            return probe.waitForConnected(200) || server.state() == QProcess::NotRunning;
        }, 120000));
        QVERIFY2(server.state() == QProcess::Running, "the pymodbus meter ended early");

        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        const Product p = productNamed(v, QStringLiteral("FM-3 TCP"));
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        typeAddress(page->ipField(), address);
        page->testButton()->click();
        // Nobody listens on the catalogue's port 502, so this first test fails. That gives the
        // test a forced probe and a visible card, whose removal by the override can then be
        // observed.
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Failed; }));
        page->resultCard()->forceBox()->click();
        QVERIFY(env.probe().forced);

        // The fields for port and unit ID are looked up after the section has been opened, and
        // start with the catalogue's values.
        page->advancedSection()->header()->click();
        QVERIFY(page->portEdit() && page->unitIdEdit());
        QCOMPARE(page->portEdit()->text(), QStringLiteral("502"));
        QCOMPARE(page->unitIdEdit()->text(), QStringLiteral("1"));
        // An empty field stores nothing.
        retype(page->portEdit(), QString());
        QCOMPARE(env.manual().product->asModbusTcp()->modbusConfig.port, 502);
        // An empty port field changed nothing in the product, so the earlier decision still
        // applies. A real change, as below, has to withdraw it, because the old result belonged to
        // another port.
        QVERIFY(env.probe().forced);
        retype(page->portEdit(), QStringLiteral("1502"));
        QCOMPARE(env.manual().product->asModbusTcp()->modbusConfig.port, 1502);
        // The override resets the probe and drops the old result.
        QVERIFY(!env.probe().forced);
        QVERIFY(!page->resultCard());
        QVERIFY(!page->testedAddress());
        QVERIFY(!env.state().canAdvance());
        retype(page->unitIdEdit(), QStringLiteral("4"));
        QCOMPARE(env.manual().product->asModbusTcp()->modbusConfig.unitId, 4);
        // Editing two settings must not reset the others: the byte order still comes from the
        // catalogue.
        QCOMPARE(env.manual().product->asModbusTcp()->modbusConfig.byteOrder, QStringLiteral("big_endian"));

        page->testButton()->click();
        QVERIFY(spinUntil([&] { return page->resultCard() && page->resultCard()->outcome() == ProbeOutcome::Responding; }));
        // The register holds 64036, and read as a signed 16-bit number that is 64036 - 65536 =
        // -1500. A reading of 64036 would mean that the sign was lost.
        QCOMPARE(env.probe().readValue, std::optional<double>(-1500.0));
        QVERIFY(env.state().canAdvance());

        // The parameters are built from the run's state, so this checks that the overridden
        // product, and not the catalogue's one, is what gets sent to the device.
        const DeviceParams params = setupParameters(env.state(), {});
        QCOMPARE(paramOf(params, QStringLiteral("iip")), address);
        QCOMPARE(paramOf(params, QStringLiteral("amp")), QStringLiteral("1502"));
        QCOMPARE(paramOf(params, QStringLiteral("amid")), QStringLiteral("4"));
        // The catalogue itself keeps its own settings.
        QCOMPARE(productNamed(vendorNamed(QStringLiteral("Ferrolux")), QStringLiteral("FM-3 TCP"))
                     .asModbusTcp()->modbusConfig.port,
                 502);
    }

    void rtuVariant()
    {
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        const Product p = productNamed(v, QStringLiteral("FM-3 RS485"));
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, p);
        QCOMPARE(env.state().currentPage(), std::optional<ProvisionStep>(ProvisionStep::manualIpConfiguration));
        Shown<ManualIpConfiguration> s(*env.container);
        ManualIpConfiguration *page = s.page;
        // A serial product gets a view of its own, without an address field or a test button; both
        // getters return null there. The probe therefore must not hold back Next.
        QCOMPARE(page->view(), ManualIpConfiguration::View::Rtu);
        QVERIFY(!page->ipField());
        QVERIFY(!page->testButton());
        QVERIFY(env.state().canAdvance()); // the serial line cannot be tested
        QCOMPARE(page->descriptionLabel()->text(),
                 QStringLiteral("Your Ferrolux FM-3 RS485 is wired to Ondrel over Modbus RTU (RS485). Set the "
                                "Modbus unit ID below."));
        QCOMPARE(page->rtuUnitIdEdit()->text(), QStringLiteral("7"));
        // Zero is stored like any other unit ID. It must not be taken for "nothing entered", which
        // is the case that the next lines check with an empty field.
        retype(page->rtuUnitIdEdit(), QStringLiteral("0"));
        QCOMPARE(env.manual().product->asModbusRtu()->modbusRtuConfig.unitId, 0);
        retype(page->rtuUnitIdEdit(), QString()); // the run keeps the last unit ID
        QCOMPARE(env.manual().product->asModbusRtu()->modbusRtuConfig.unitId, 0);
        // The field is empty at this point. The x is refused and the digits that follow are still
        // taken, so the text and the stored unit both become 12.
        QTest::keyClicks(page->rtuUnitIdEdit(), QStringLiteral("x12")); // digits only
        QCOMPARE(page->rtuUnitIdEdit()->text(), QStringLiteral("12"));
        QCOMPARE(env.manual().product->asModbusRtu()->modbusRtuConfig.unitId, 12);
        QCOMPARE(env.manual().product->asModbusRtu()->modbusRtuConfig.baud, 9600);

        const DeviceParams params = setupParameters(env.state(), {});
        QCOMPARE(paramOf(params, QStringLiteral("amid")), QStringLiteral("12"));
        // The key is present with an empty value. Had it been left out, paramOf would return
        // "<absent>" and the comparison would fail.
        QCOMPARE(paramOf(params, QStringLiteral("iip")), QString()); // no address over the serial line
    }

    void ownAddressWarning_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("warning");
        // The row with blanks shows that the comparison ignores them. A near miss that differs in
        // the last digit and an empty address must both stay without a warning.
        QTest::newRow("the device itself") << kDeviceIp << true;
        QTest::newRow("with blanks around") << QStringLiteral(" 192.168.1.20 ") << true;
        QTest::newRow("another address") << QStringLiteral("192.168.1.21") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void ownAddressWarning()
    {
        QFETCH(QString, typed);
        QFETCH(bool, warning);
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        Env env;
        env.walkTo(ProvisionStep::manualIpConfiguration, v, productNamed(v, QStringLiteral("FM-3 TCP")));
        Shown<ManualIpConfiguration> s(*env.container);
        // The address is set through the run instead of being typed, so that it arrives exactly as
        // given, blanks included. This also shows that the warning follows the run's state and not
        // just the page's own fields.
        env.run()->setManualIp(typed);
        QCOMPARE(s.page->ownIpWarning()->isWarning(), warning);
        QCOMPARE(shown(s.page->ownIpWarning()), warning);
    }

    // ---------------------------------------------------------------- documentation page

    void documentationTabs_data()
    {
        QTest::addColumn<QString>("product"); // empty: none chosen yet
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<QStringList>("topics");
        QTest::addColumn<QString>("hiddenText");
        // Each row names the topics expected and a phrase that belongs to the other connection
        // variant. "terminals A and B" is from the RTU topic and "network cable" from the TCP
        // topic; overview.dita is shared by both.
        QTest::newRow("no product: tabs, TCP first") << QString() << QStringList{"modbus-tcp-read", "modbus-rtu"}
                                                     << QStringList{"overview.dita", "tcp.dita"} << "terminals A and B";
        QTest::newRow("TCP product") << "FM-3 TCP" << QStringList{"modbus-tcp-read"}
                                     << QStringList{"overview.dita", "tcp.dita"} << "terminals A and B";
        QTest::newRow("RTU product") << "FM-3 RS485" << QStringList{"modbus-rtu"}
                                     << QStringList{"overview.dita", "rtu.dita"} << "network cable";
    }
    void documentationTabs()
    {
        QFETCH(QString, product);
        QFETCH(QStringList, modes);
        QFETCH(QStringList, topics);
        QFETCH(QString, hiddenText);
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        Env env;
        QVERIFY(env.chooseVendor(v));
        QCOMPARE(env.state().docStepAvailable(), std::optional<bool>(true));
        QCOMPARE(env.state().docsProductSplit(), std::optional<bool>(false));
        // An empty product name leaves the run without a product, so the manual is not narrowed
        // and both variants remain.
        if (!product.isEmpty())
            env.run()->selectManualProduct(productNamed(v, product));
        Shown<VendorDocumentation> s(*env.container);
        QCOMPARE(s.page->form(), VendorDocumentation::Form::Manual);
        ManualView *view = s.page->manualView();
        QVERIFY(spinUntil([&] { return view->shown() == ManualView::Shown::Topics; }));
        QCOMPARE(view->modes(), modes);
        // Tabs exist only where there is something to switch between; with a single mode the
        // getter returns null.
        QCOMPARE(view->tabs() != nullptr, modes.size() == 2);
        QCOMPARE(topicFiles(view), topics);
        QVERIFY(!textOf(view).contains(hiddenText));
        // This phrase is expected in each row. It also gives the check above its weight, since a
        // page without any text would lack the hidden phrase as well.
        QVERIFY(textOf(view).contains(QStringLiteral("measures the grid power")));

        if (modes.size() == 2) {
            QVERIFY(view->tabs()->segment(0)->isChecked());
            QCOMPARE(view->tabs()->segment(0)->text(), QStringLiteral("Modbus TCP"));
            QCOMPARE(view->tabs()->segment(1)->text(), QStringLiteral("Modbus RTU"));
            view->tabs()->segment(1)->click();
            QVERIFY(spinUntil([&] { return view->modeUsed() == QStringLiteral("modbus-rtu"); }));
            // The mode changes first and the topics follow once loaded, so each is waited for.
            // After that textOf may still find the old tab's text until its widgets are destroyed.
            QVERIFY(spinUntil([&] { return topicFiles(view) == QStringList{"overview.dita", "rtu.dita"}; }));
            QVERIFY(view->tabs()->segment(1)->isChecked());
            // The TCP tab's views go with the next turns of the event loop.
            QVERIFY(spinUntil([&] { return !textOf(view).contains(QStringLiteral("network cable")); }));
            QVERIFY(textOf(view).contains(QStringLiteral("terminals A and B")));
        }

        // A link in a manual opens only through the documentation links.
        DitaView *overview = view->topicViews().first();
        // The view is fetched after a possible change of tab, because the switch replaces the
        // topic views. Calling tap() on the link's recognizer spares the test from finding the
        // link's place on the page.
        QVERIFY(!overview->recognizers().empty());
        overview->recognizers().front()->tap();
        QVERIFY(spinUntil([&] { return !m_opened.isEmpty(); }, 2000));
        QCOMPARE(m_opened.first(), QUrl(QStringLiteral("https://ferrolux.example/fm3")));
    }

    void pageForms_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("nextAllowed");
        // Without a manual the user has to confirm having read the external documentation, so Next
        // is closed at first. The maker's own entry has nothing to confirm, and a vendor with a
        // manual needs no confirmation.
        QTest::newRow("vendor without manual") << "Gridmoor" << int(VendorDocumentation::Form::NoManual) << false;
        QTest::newRow("the maker without manual") << "Ondrel" << int(VendorDocumentation::Form::Nothing) << true;
        QTest::newRow("vendor with manual") << "Ferrolux" << int(VendorDocumentation::Form::Manual) << true;
    }
    void pageForms()
    {
        QFETCH(QString, vendor);
        QFETCH(int, form);
        QFETCH(bool, nextAllowed);
        Vendor v;
        if (vendor == QStringLiteral("Ondrel"))
            v.name = vendor; // the maker's own entry, here without a manual
        else
            v = vendorNamed(vendor);
        Env env;
        // The walk stops on reaching the documentation page and does not acknowledge it there,
        // which is why the vendor without a manual still blocks Next.
        env.walkTo(ProvisionStep::vendorDocumentation, v, std::nullopt);
        Shown<VendorDocumentation> s(*env.container);
        QCOMPARE(int(s.page->form()), form);
        // Next on the documentation page (the maker's entry never gets there: nothing to show).
        QList<ProvisionStep> stack = env.state().pageStack();
        // For the maker's entry the documentation page is not the last one, so a stack that ends
        // there is put together by hand. withPageStack gives a state to ask canAdvance() on, while
        // the run itself stays as it is.
        if (stack.isEmpty() || stack.last() != ProvisionStep::vendorDocumentation)
            stack = {ProvisionStep::languageSelection, ProvisionStep::modeSelection, ProvisionStep::vendorSelection,
                     ProvisionStep::vendorDocumentation};
        QCOMPARE(env.state().withPageStack(stack).canAdvance(), nextAllowed);
    }

    void acknowledgementGatesNext()
    {
        const Vendor v = vendorNamed(QStringLiteral("Gridmoor"));
        Env env;
        env.walkTo(ProvisionStep::vendorDocumentation, v, std::nullopt);
        env.run()->setExternalDocsAcknowledged(false);
        QCOMPARE(env.state().currentPage(), std::optional<ProvisionStep>(ProvisionStep::vendorDocumentation));
        QVERIFY(!env.state().canAdvance());
        Shown<VendorDocumentation> s(*env.container);
        NoManualView *view = s.page->noManualView();
        QVERIFY(view);
        // The label contains the vendor's name from the catalogue. As plain text, any characters
        // in it that look like markup are shown as they are.
        QCOMPARE(view->bodyLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view->bodyLabel()->text().contains(QStringLiteral("The in-app guide for Gridmoor is still being written.")));
        QVERIFY(!view->confirmBox()->isChecked());

        // The box writes to the run. The checks after this go the other way, where a change in the
        // run has to move the box without a click; both directions are needed for a page that is
        // shown again.
        view->confirmBox()->click();
        QVERIFY(env.state().externalDocsAcknowledged());
        QVERIFY(env.state().canAdvance());
        view->confirmBox()->click();
        QVERIFY(!env.state().canAdvance());
        // The run's state drives the box (e.g. a page shown again).
        env.run()->setExternalDocsAcknowledged(true);
        QVERIFY(view->confirmBox()->isChecked());
        // Choosing the vendor anew clears the acknowledgement.
        env.run()->selectManualVendor(v);
        QVERIFY(!view->confirmBox()->isChecked());

        view->openButton()->click();
        QVERIFY(spinUntil([&] { return !m_opened.isEmpty(); }, 2000));
        const QUrl url = m_opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/de/info/downloads/"));
        // The query is parsed, so the order and the encoding of its items do not matter. The
        // search has to carry the vendor's name; for the other two items their presence is enough.
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("search")), QStringLiteral("Gridmoor"));
        QVERIFY(query.hasQueryItem(QStringLiteral("docart")));
        QVERIFY(query.hasQueryItem(QStringLiteral("product")));
    }

    void manualLoadFailureAndRetry()
    {
        // A copy of the manuals without Ferrolux's map: its manual fails to load.
        QTemporaryDir docs;
        QVERIFY(docs.isValid());
        const QString source = kTestData + QStringLiteral("/docs/ferrolux");
        QVERIFY(QDir().mkpath(docs.filePath(QStringLiteral("ferrolux/topics"))));
        // Only the topics are copied. The map that ties them together stays out until the retry,
        // so the failure comes from that one file.
        for (const QString &f : QDir(source + QStringLiteral("/topics")).entryList(QDir::Files))
            QVERIFY(QFile::copy(source + QStringLiteral("/topics/") + f, docs.filePath(QStringLiteral("ferrolux/topics/") + f)));
        Env env(docs.path(), QStringLiteral("127.0.97.2"));
        const Vendor v = vendorNamed(QStringLiteral("Ferrolux"));
        QVERIFY(env.chooseVendor(v));
        // The value is false and not empty: the scan has answered, and the answer is that the step
        // is not available.
        QCOMPARE(env.state().docStepAvailable(), std::optional<bool>(false)); // the pre-scan failed
        // Shown anyway (e.g. reached before the pre-scan's answer): the error with Retry.
        env.run()->selectManualVendor(v);
        // The page is built directly after the vendor is chosen again, without waiting for the new
        // answer. It has to show the error itself instead of staying in its loading state.
        Shown<VendorDocumentation> s(*env.container);
        ManualView *view = s.page->manualView();
        QVERIFY(spinUntil([&] { return view->shown() == ManualView::Shown::Failed; }));
        QCOMPARE(view->errorLabel()->text(),
                 QStringLiteral("Couldn't load the setup documentation. Check your connection and try again."));
        QVERIFY(spinUntil([&] { return env.state().docStepAvailable() == std::optional<bool>(false); }));
        QCOMPARE(env.state().docsProductSplit(), std::optional<bool>(false));

        // The manual is back: Retry loads it; the step stays marked unavailable for the run.
        QVERIFY(QFile::copy(source + QStringLiteral("/ferrolux.ditamap"), docs.filePath(QStringLiteral("ferrolux/ferrolux.ditamap"))));
        view->retryButton()->click();
        QVERIFY(spinUntil([&] { return view->shown() == ManualView::Shown::Topics; }));
        QCOMPARE(topicFiles(view), (QStringList{"overview.dita", "tcp.dita"}));
        // The page now shows the manual, but the run keeps its earlier answer, so the sequence of
        // steps does not change under a user who is already past that decision.
        QCOMPARE(env.state().docStepAvailable(), std::optional<bool>(false));
    }

    void splitByProductOrder_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QList<ProvisionStep>>("order");
        QTest::addColumn<QStringList>("topics");
        using S = ProvisionStep;
        // The two rows differ in the order of the product and documentation pages and agree on the
        // rest. A divided manual needs the product first to know which part to show; a common
        // manual can be read before the product is chosen.
        QTest::newRow("divided by product: product first")
            << "Calvento" << "CV-10"
            << QList<S>{S::languageSelection, S::modeSelection, S::vendorSelection, S::peripherySelection,
                        S::vendorDocumentation, S::manualIpConfiguration}
            << QStringList{"overview.dita", "cv10.dita"};
        QTest::newRow("one manual for all: documentation first")
            << "Ferrolux" << "FM-3 TCP"
            << QList<S>{S::languageSelection, S::modeSelection, S::vendorSelection, S::vendorDocumentation,
                        S::peripherySelection, S::manualIpConfiguration}
            << QStringList{"overview.dita", "tcp.dita"};
    }
    void splitByProductOrder()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        QFETCH(QList<ProvisionStep>, order);
        QFETCH(QStringList, topics);
        const Vendor v = vendorNamed(vendor);
        Env env;
        // The page stack holds the visited pages from first to last, so one comparison covers both
        // the order and the fact that no page was left out or visited twice.
        QCOMPARE(env.walkTo(ProvisionStep::manualIpConfiguration, v, productNamed(v, product)), order);
        // The documentation page, narrowed to the chosen product.
        Shown<VendorDocumentation> s(*env.container);
        ManualView *view = s.page->manualView();
        QVERIFY(view);
        QVERIFY(spinUntil([&] { return view->shown() == ManualView::Shown::Topics; }));
        // With a product chosen one connection variant is left, so there are no tabs, even for
        // Ferrolux, whose manual has two.
        QVERIFY(!view->tabs());
        QCOMPARE(topicFiles(view), topics);
    }
};

// The test class is defined in this .cpp, so its moc output is included below it; without that the
// test slots would not be found.
QTEST_MAIN(TstPeripheryIpDocs)
#include "tst_periphery_ip_docs.moc"
