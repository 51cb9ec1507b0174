// The wizard's host page against a real run notifier and router: views per device
// type, step indicator, Back/Next/Finish with the typed result, and the discard
// question on every way out other than Back.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/theme/return_press.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace ondrel;

namespace {

// Builds a device that differs from the others mainly by serial number. The defaults cover tests
// where address and firmware do not matter; tests that depend on the options of the real pages
// pass their own firmware text.
DevDevice deviceWith(const QString &sn, const QString &ip = QStringLiteral("192.168.1.20"),
                     const QString &fw = QStringLiteral("B0012000"))
{
    return DevDevice(QStringLiteral("Device"), 0, sn, fw, ip, false);
}

// The serial number alone steers which view a device gets, since the rest of deviceWith() is the
// same for all rows of viewPerDeviceType. kBrenvo and kDravik start different wizards: the first
// begins with the language, the second with the network.
const QString kBrenvo = QStringLiteral("2001000000000042");
const QString kDravik = QStringLiteral("2103000000000042");
const QString kWifiMeter = QStringLiteral("1234567890");
const QString kDcTyrmel = QStringLiteral("1202000000000042");
const QString kTyrmelE = QStringLiteral("1601200000000042");
const QString kUnknown = QStringLiteral("1201000000000042");

// These two replace the device upload and the report. Each is a coroutine that ends at once, so a
// run never waits for a device or a server; the tests call markUploadComplete() themselves when
// the upload step has to count as done.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

/// A router with a home page, and a container whose run uploads nothing.
struct Env {
    // Shared between the container's override and visited(), so a flag that the wizard writes
    // through its providers can be read back here.
    std::shared_ptr<MemoryPreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    // Declared before the navigator and the router, so it is destroyed after both. The wizard page
    // is built with a reference to this container and must not outlive it.
    std::unique_ptr<ProviderContainer> container;
    /// The frame's stack of pages, which puts the page's Tab stops in reading order.
    PageStack navigator;
    Router router;
    // Two levels with different meanings: the outer one is empty while the pushed route is still
    // open, the inner one is empty when the wizard was left without a device. After Finish both
    // hold a value.
    std::optional<std::optional<DevDevice>> result;

    // With no pages given, each wizard step shows its placeholder, which is enough for tests that
    // drive the run through the notifier. Tests that need real controls pass choicePages().
    explicit Env(WizardPages pages = {})
    {
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        // The overrides are given when the container is created, before anything is read from it.
        // The repository and the telemetry interface are null, so a run here has no device
        // connection to work with.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs)),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr)});
        router.setPageBuilder(RouteId::Home, [](const Route &route, Router &) -> QWidget * {
            return Router::buildPlaceholderPage(route, QStringLiteral("Home"));
        });
        // The page list is captured by value because this builder runs later, when the route is
        // pushed and the constructor argument is gone. extractDevice() takes back out the device
        // that open() packed into the route's std::any.
        router.setPageBuilder(RouteId::NewProvision, [this, pages](const Route &route, Router &r) -> QWidget * {
            return new NewProvisionStepper(*container, r, extractDevice(route.extra), pages);
        });
        // The navigator and both page builders are in place before the first go(), so the home
        // page already has somewhere to be shown.
        router.setNavigator(&navigator);
        router.go(HomeRoute{});
        navigator.resize(1000, 800);
        // The window has to be shown for the isVisible() checks and for keyboard focus; a fixed
        // size keeps the layout the same between runs.
        navigator.show();
    }

    // Pushes the wizard route and returns its page while the push is still pending. The coroutine
    // is not awaited: it runs up to its suspension inside this call, and fills `result` later,
    // when the route closes. Returns null if the router shows some other page.
    NewProvisionStepper *open(const DevDevice &device)
    {
        // The lambda captures nothing and takes its data as parameters. Parameters are copied into
        // the coroutine frame, while captures would live in the temporary lambda object, which is
        // gone after this statement although the coroutine is still suspended.
        [](Env *env, DevDevice d) -> QCoro::Task<> {
            env->result = co_await env->router.push(NewProvisionRoute{std::any(d)});
        }(this, device);
        auto *page = qobject_cast<NewProvisionStepper *>(router.currentPage());
        // A page of another type makes the cast null. Its name and error text are printed here
        // because the caller would otherwise see just a failed check.
        if (!page && router.currentPage())
            qWarning() << "not the wizard:" << router.currentPage()->objectName()
                       << router.currentPage()->property("errorMessage").toString();
        // Let the scheduled start run.
        QCoreApplication::processEvents();
        // A second turn, for work that was queued during the first.
        QCoreApplication::processEvents();
        return page;
    }
    // Returns a copy of the state at this moment. Read it again after a step or a choice; a stored
    // copy does not follow the run.
    NewProvisionState state() { return container->read(newProvisionProvider); }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    bool onHome() { return router.currentRoute().id == RouteId::Home; }
    // Reads through a fresh SettingsStore, so the answer comes from the stored preference and not
    // from an object the wizard holds.
    bool visited() { return SettingsStore(prefs).provisioningWizardVisited(); }
};

// Exact match on the whole text. isVisibleTo(root) skips labels hidden inside the page, yet does
// not require the window itself to be on screen.
bool hasLabelText(QWidget *root, const QString &text)
{
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

/// Waits for the abort dialog of `page` and answers it.
bool answerAbort(NewProvisionStepper *page, const char *button)
{
    // The dialog may open in a later turn of the event loop, so it is waited for. False on timeout
    // lets the caller's QVERIFY fail in place of a crash on a null dialog.
    if (!QTest::qWaitFor([page] { return page->abortDialog() != nullptr; }, testing::kWaitFloorMs))
        return false;
    // The buttons are found by object name, "abortCancel" to keep editing and "abortConfirm" to
    // leave, so the helper does not depend on the language of the texts.
    auto *b = page->abortDialog()->findChild<QPushButton *>(QLatin1String(button));
    if (!b)
        return false;
    b->click();
    return true;
}

/// The language and mode pages, as the application plugs them in.
WizardPages choicePages()
{
    // Steps that are not set here, such as the vendor selection, keep the placeholder page. Tests
    // can still walk over them, but have to make the choices through the notifier.
    WizardPages pages;
    pages.set(ProvisionStep::languageSelection, [](WizardPageContext &c) { return new LanguageSelection(c.container); });
    pages.set(ProvisionStep::modeSelection, [](WizardPageContext &c) { return new ModeSelection(c.container); });
    pages.set(ProvisionStep::networkSetup, [](WizardPageContext &c) { return new NetworkSetup(c.container); });
    pages.set(ProvisionStep::cloudSetup, [](WizardPageContext &c) { return new CloudSetup(c.container); });
    pages.set(ProvisionStep::manualIpConfiguration,
              [](WizardPageContext &c) { return new ManualIpConfiguration(c.container); });
    return pages;
}

/// A catalogue vendor without a manual (so the run knows at once that it has no
/// documentation step) and its one HTTP meter.
Vendor vendorWithoutManual()
{
    const QByteArray json = R"({"schema_version": 1, "vendors": [{"name": "Gridmoor", "logo": "", "mac_prefixes": [], "identification": [],
        "products": [{"protocol": "http", "name": "GM Link", "model_match": "^gm ?link",
                      "http_config": {"base_path": "/api/"}, "device_type": "meter", "discoverable": false,
                      "registers": {"live_power": {"source": "http", "http_path": "power.json", "unit": "W",
                                                   "scale": 1, "json_path": "grid.power"}}}]}]})";
    // value(0) gives a default vendor if the catalogue comes out empty, instead of reading past
    // the end. The test that uses it therefore checks that the vendor has products first.
    return VendorsConfig::fromJson(parseJson(json)).vendors.value(0);
}

/// The widgets that Tab visits from the current focus, `n` presses.
QList<QWidget *> tabWalk(QWidget *window, int n, Qt::Key key = Qt::Key_Tab)
{
    // The result starts with the widget reached by the first press and leaves out the starting
    // one: from A, three presses in the order A, B, C, D give B, C, D. The key goes to the current
    // focus widget each time, because the previous press has moved it.
    QList<QWidget *> out;
    for (int i = 0; i < n; ++i) {
        QTest::keyClick(window->focusWidget(), key);
        out << window->focusWidget();
    }
    return out;
}

// Text for failure messages: the accessible name, or the object name where that is empty, and "-"
// for a null widget.
QString names(const QList<QWidget *> &widgets)
{
    QStringList out;
    for (QWidget *w : widgets)
        out << (w ? (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()) : QStringLiteral("-"));
    return out.join(QStringLiteral(" | "));
}

} // namespace

// Tests with a page build their own Env, so the run, the preferences and the router start fresh in
// each data row and the order of the tests does not matter.
class TestNewProvisionStepper : public QObject {
    Q_OBJECT
    TranslationProvider m_translations;
private slots:
    void initTestCase()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        installReturnPress(*qApp); // Return presses the focused button, as in the app
    }

    // `steps` is compared for wizard rows only; the 0 in the other rows is a filler. `visited` is
    // the stored flag that the wizard was seen, which the Wi-Fi meter leaves unset although it
    // does get a wizard.
    void viewPerDeviceType_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("view");   // wizard, notSupported, unsupportedScreen
        QTest::addColumn<bool>("visited");
        QTest::addColumn<int>("steps");
        QTest::newRow("Brenvo") << kBrenvo << "wizard" << true << 7;
        QTest::newRow("Dravik IoT") << kDravik << "wizard" << true << 3; // no hand-over on a LAN address
        QTest::newRow("Wi-Fi meter") << kWifiMeter << "wizard" << false << 2;
        QTest::newRow("unknown type") << kUnknown << "notSupported" << true << 0;
        QTest::newRow("DC Tyrmel") << kDcTyrmel << "notSupported" << true << 0;
        QTest::newRow("Tyrmel-E") << kTyrmelE << "unsupportedScreen" << true << 0;
    }
    void viewPerDeviceType()
    {
        QFETCH(QString, sn);
        QFETCH(QString, view);
        QFETCH(bool, visited);
        QFETCH(int, steps);
        Env env;
        NewProvisionStepper *page = env.open(deviceWith(sn));
        QVERIFY(page);
        // Polled, since the flag may be written after the page is already up.
        QTRY_COMPARE(env.visited(), visited);
        const bool unsupportedScreen = page->findChild<UnsupportedDeviceScreen *>() != nullptr;
        // The three views exclude one another. Each of these comparisons also runs for the rows
        // that expect a different view, so a page showing two of them at once fails.
        QCOMPARE(unsupportedScreen, view == "unsupportedScreen");
        QCOMPARE(hasLabelText(page, texts().device.notSupported()), view == "notSupported");
        QCOMPARE(page->pageWidget() != nullptr, view == "wizard");
        if (view == "wizard") {
            QCOMPARE(page->indicator()->count(), steps);
            // -1 means that no node is reached: the first page is open and nothing has been chosen
            // on it.
            QCOMPARE(page->indicator()->current(), -1);
            QVERIFY(!page->backButton()->isEnabled());
            // Reads as an implication: if Next is enabled, the run must be able to advance. A
            // disabled Next passes without looking at the state.
            QVERIFY(!page->nextButton()->isEnabled() || env.state().canAdvance());
            QCOMPARE(page->appBar()->title(), texts().scanner.setupTitle());
            // No page is plugged in here: the step says so instead of failing.
            QCOMPARE(page->pageWidget()->objectName(), QStringLiteral("wizardPageUnavailable"));
        }
        if (view == "unsupportedScreen") // the run still starts in the background
            QTRY_VERIFY(env.state().depth() > 0);
        // Without a run, back leaves at once without a question.
        if (view != "wizard") {
            QVERIFY(env.router.back());
            QTRY_VERIFY(env.onHome());
            // The route has closed, so the outer optional is set, and the inner one is empty
            // because no device was handed back.
            QTRY_VERIFY(env.result.has_value());
            QVERIFY(!env.result->has_value());
        }
    }

    // The expected node is depth - 1 on a valid page and depth - 2 on an invalid one, limited to
    // count - 1. Third page, invalid: 3 - 2 = 1. Depth 9, valid, 4 steps: 8 is cut to 3. Without
    // steps the limit itself is -1, so no node is lit.
    void indicatorNode_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("canAdvance");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("node");
        QTest::newRow("first page, invalid") << 1 << false << 4 << -1;
        QTest::newRow("first page, valid") << 1 << true << 4 << 0;
        QTest::newRow("third page, invalid") << 3 << false << 4 << 1;
        QTest::newRow("beyond the count") << 9 << true << 4 << 3;
        QTest::newRow("no steps") << 1 << true << 0 << -1;
    }
    void indicatorNode()
    {
        QFETCH(int, depth);
        QFETCH(bool, canAdvance);
        QFETCH(int, count);
        QFETCH(int, node);
        QCOMPARE(currentStepNode(depth, canAdvance, count), node);
    }

    // Walks a whole run with placeholder pages. The choices go in through the notifier, while
    // Back, Next and Finish are the host's real buttons, so the test covers how the host follows
    // the state and what it returns.
    void nextBackAndFinishReturnTheDevice()
    {
        Env env;
        const DevDevice device = deviceWith(kDravik);
        NewProvisionStepper *page = env.open(device);
        QCOMPARE(env.state().currentPage(), ProvisionStep::networkSetup);
        QCOMPARE(page->stepLabelWidget()->text(), texts().stepper.network());
        QVERIFY(!page->nextButton()->isEnabled());
        env.run()->setNetworkMode(NetworkMode::ethernet);
        // The host learns of the change through the state, so the button is polled and not read at
        // once.
        QTRY_VERIFY(page->nextButton()->isEnabled());
        QCOMPARE(page->indicator()->current(), 0);
        // The key is sent to the page, not to the Next button, so the step must come from the
        // page's own handling of Return.
        QTest::keyClick(page, Qt::Key_Return); // Enter acts as Next
        QTRY_COMPARE(env.state().depth(), 2);
        QVERIFY(page->backButton()->isEnabled());
        // Going back from depth 2 to 1 is an ordinary step and raises no question; on the first
        // page the button is disabled again.
        page->backButton()->click();
        QTRY_COMPARE(env.state().depth(), 1);
        QVERIFY(!page->backButton()->isEnabled());

        // Walk to the end, choosing what each step needs.
        for (int guard = 0; guard < 10 && page->nextButton()->text() != texts().stepper.finish(); ++guard) {
            const NewProvisionState s = env.state();
            if (s.currentPage() == ProvisionStep::upload)
                env.run()->markUploadComplete();
            if (s.currentPage() == ProvisionStep::networkSetup)
                env.run()->setNetworkMode(NetworkMode::ethernet);
            QTRY_VERIFY(page->nextButton()->isEnabled());
            // Looked at again because the wait above runs the event loop, in which the text can
            // change. Clicking Finish here would close the page inside the loop.
            if (page->nextButton()->text() == texts().stepper.finish())
                break;
            const int depth = env.state().depth();
            page->nextButton()->click();
            // One click must move exactly one step: from depth 1 to 2, not to 3. The depth is
            // taken before the click for this reason.
            QTRY_COMPARE(env.state().depth(), depth + 1);
            QCOMPARE(page->stepLabelWidget()->text(), stepLabel(*env.state().currentPage()));
        }
        QCOMPARE(env.state().currentPage(), ProvisionStep::upload);
        // The loop stops as soon as the text is Finish, which can be before its body has marked
        // the upload as complete. It is made up for here, or Finish would stay disabled.
        if (!env.state().canAdvance())
            env.run()->markUploadComplete();
        QTRY_VERIFY(page->nextButton()->isEnabled());
        QCOMPARE(page->nextButton()->text(), texts().stepper.finish());
        page->nextButton()->click();
        QTRY_VERIFY(env.onHome());
        QTRY_VERIFY(env.result.has_value());
        QVERIFY(env.result->has_value());
        // The device comes back with the address and serial number it was opened with.
        QCOMPARE((*env.result)->ipAddress(), device.ipAddress());
        QCOMPARE((*env.result)->sn(), device.sn());
    }

    // Every way out other than Back asks; "Keep editing" keeps the run and the page.
    void abortOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("back action (Alt+Left, title bar arrow)") << "back";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("breadcrumbs or side menu") << "go";
    }
    // Leaves twice in the same way. The first answer keeps the run, the second discards it, which
    // also shows that a cancelled question is asked again next time.
    void abortOnEveryWayOut()
    {
        QFETCH(QString, way);
        Env env;
        NewProvisionStepper *page = env.open(deviceWith(kDravik));
        env.run()->setNetworkMode(NetworkMode::ethernet);
        QTRY_VERIFY(page->nextButton()->isEnabled());
        // One step forward first, so that a kept run (depth 2) can be told from one that was
        // started anew (depth 1).
        page->nextButton()->click();
        QTRY_COMPARE(env.state().depth(), 2);
        // A failed QVERIFY in this lambda returns from the lambda alone. The failure is still
        // recorded, and the answerAbort() that follows runs regardless.
        const auto leave = [&] {
            if (way == "back")
                QVERIFY(env.router.back());
            else if (way == "go")
                env.router.go(HomeRoute{});
            else {
                page->activateWindow();
                // Escape goes to a focused button inside the page, as from a keyboard, so the page
                // must catch it although a child has the focus.
                page->nextButton()->setFocus();
                QTest::keyClick(page->nextButton(), Qt::Key_Escape);
            }
        };
        leave();
        QVERIFY(answerAbort(page, "abortCancel"));
        QTRY_VERIFY(!page->abortDialog());
        // After "Keep editing" the same page object is still current, the depth is unchanged and
        // the push is still pending, hence the empty outer optional.
        QCOMPARE(env.router.currentPage(), page);
        QCOMPARE(env.state().depth(), 2);
        QVERIFY(!env.result.has_value());

        leave();
        QVERIFY(answerAbort(page, "abortConfirm"));
        // After the confirmation the router is home and the push ends with no device.
        QTRY_VERIFY(env.onHome());
        QTRY_VERIFY(env.result.has_value());
        QVERIFY(!env.result->has_value());
    }

    // Tab follows the page: its controls top to bottom, then Back and Next; Backtab
    // goes the same way back.
    void tabFollowsThePage_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("page");
        QTest::newRow("language page") << kBrenvo << "language";
        QTest::newRow("mode page with options") << kBrenvo << "mode";
        QTest::newRow("network page with Wi-Fi fields") << kDravik << "network";
    }
    // Builds the expected order from the page's own accessors, waits until the layout has settled
    // in that order, then walks it with Tab and back with Backtab. Disabled controls take no part
    // in the walk, so each branch first makes the page valid to have Next included.
    void tabFollowsThePage()
    {
        QFETCH(QString, sn);
        QFETCH(QString, page);
        Env env(choicePages());
        // Keyboard focus and Tab need an active window, so this comes before anything is focused.
        env.navigator.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&env.navigator));
        NewProvisionStepper *host = env.open(deviceWith(sn, QStringLiteral("192.168.1.20"), QStringLiteral("b0022300")));
        QVERIFY(host);
        QList<QWidget *> expected;
        // On the first page Back is disabled and Tab passes it by, so it is not in the expected
        // list. The same holds for the network page below.
        if (page == "language") {
            env.run()->selectLanguage(DeviceLanguage::english);
            auto *p = qobject_cast<LanguageSelection *>(host->pageWidget());
            QVERIFY(p);
            for (ChoiceTile *t : p->tiles())
                expected << t;
        } else if (page == "mode") {
            env.run()->selectLanguage(DeviceLanguage::english);
            env.run()->nextStep();
            QTRY_VERIFY(qobject_cast<ModeSelection *>(host->pageWidget()));
            env.run()->selectMode(MainMode::mode3);
            env.run()->setM3RelayMode(1);
            auto *p = qobject_cast<ModeSelection *>(host->pageWidget());
            // The meter field belongs to the relay option chosen just above. It is waited for
            // because it may be created or shown later than the state changes.
            QTRY_VERIFY(p->meterIdField() && p->meterIdField()->isVisibleTo(p));
            env.run()->setM3RelayMeterId(1234567);
            const QList<MainMode> modes = {MainMode::mode1, MainMode::mode2, MainMode::mode3};
            // The chosen mode opens its options directly under its own tile, so they stand between
            // tiles: modes 1 to 3, then the tolerance field, the relay options and the meter
            // field, then the tiles of the higher modes.
            for (MainMode m : modes)
                expected << p->tile(m)->row();
            expected << p->controlToleranceField()->lineEdit() << p->relayOption(0)->row()
                     << p->relayOption(1)->row() << p->meterIdField()->lineEdit();
            for (ModeTile *t : p->tiles())
                if (t->mode() > MainMode::mode3)
                    expected << t->row();
            // This is the second page, so Back is enabled and is visited before Next.
            expected << host->backButton();
        } else {
            env.run()->setNetworkMode(NetworkMode::wifi);
            auto *p = qobject_cast<NetworkSetup *>(host->pageWidget());
            QVERIFY(p);
            // The text fields appear with the Wi-Fi choice; typing into them earlier would not
            // test what a user can reach.
            QTRY_VERIFY(p->ssidField()->isVisibleTo(p));
            QTest::keyClicks(p->ssidField(), QStringLiteral("Net"));
            QTest::keyClicks(p->passwordField(), QStringLiteral("pw"));
            for (ChoiceTile *t : p->tiles())
                expected << t;
            expected << p->ssidField() << p->passwordField() << p->passwordToggle();
        }
        QTRY_VERIFY(host->nextButton()->isEnabled());
        expected << host->nextButton();
        // The page may still be opening its options (the chosen mode's body grows over
        // 180 ms, and its layout follows in later turns): wait until its controls stand
        // where they stay, in reading order, before walking them.
        QList<QWidget *> onPage = expected;
        // Back and Next belong to the host and not to the page widget, so they are taken out
        // before comparing with the stops inside the page.
        onPage.removeAll(host->backButton());
        onPage.removeAll(host->nextButton());
        QTRY_VERIFY2(
            tabStopsInReadingOrder(host->pageWidget()) == onPage,
            qPrintable(names(tabStopsInReadingOrder(host->pageWidget())) + QStringLiteral("\n!=\n") + names(onPage)));
        expected.first()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(env.navigator.focusWidget(), expected.first());
        // The walk leaves out its starting widget, so that is put in front; n expected stops then
        // need n - 1 presses.
        const QList<QWidget *> walked = QList<QWidget *>{expected.first()} + tabWalk(&env.navigator, expected.size() - 1);
        QVERIFY2(walked == expected, qPrintable(names(walked) + QStringLiteral("\n!=\n") + names(expected)));
        // Starts on the last stop, where the walk above ended. With stops A, B, C, D the presses
        // give C, B, A; reversed this is A, B, C, the expected list without its last entry.
        QList<QWidget *> back = tabWalk(&env.navigator, expected.size() - 1, Qt::Key_Backtab);
        std::reverse(back.begin(), back.end());
        QCOMPARE(back, expected.mid(0, expected.size() - 1));
        // Every stop of the walk must have a name that a screen reader can announce.
        for (QWidget *w : expected)
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->metaObject()->className()));
    }

    // Space chooses, Enter goes on from anywhere in the page (and the focus goes on
    // into the next page), Escape asks before anything is lost.
    void enterAndEscapeAct()
    {
        Env env(choicePages());
        env.navigator.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&env.navigator));
        NewProvisionStepper *host = env.open(deviceWith(kBrenvo, QStringLiteral("192.168.1.20"), QStringLiteral("b0022300")));
        auto *language = qobject_cast<LanguageSelection *>(host->pageWidget());
        QVERIFY(language);
        ChoiceTile *german = language->tiles().first();
        german->setFocus(Qt::TabFocusReason);
        QTest::keyClick(german, Qt::Key_Return); // Next is disabled: nothing happens
        QCoreApplication::processEvents();
        QCOMPARE(env.state().depth(), 1);
        QTest::keyClick(german, Qt::Key_Space);
        QTRY_COMPARE(env.state().languageConfig()->selectedLanguage, std::optional(DeviceLanguage::deutsch));
        QTRY_VERIFY(host->nextButton()->isEnabled());
        // The same key on the same tile as before, but now Next is enabled, so it goes on.
        QTest::keyClick(german, Qt::Key_Return);
        QTRY_COMPARE(env.state().currentPage(), ProvisionStep::modeSelection);
        auto *mode = qobject_cast<ModeSelection *>(host->pageWidget());
        QVERIFY(mode);
        // The tile that had the focus belonged to the page just left. The focus must land on the
        // first mode, or a keyboard user would have to find the page again.
        QTRY_COMPARE(env.navigator.focusWidget(), mode->tiles().first()->row());
        // Sent to whatever has the focus, so this choice works without the test touching the tile
        // directly.
        QTest::keyClick(env.navigator.focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(env.state().modeConfig()->selectedMode, std::optional(MainMode::mode1));
        QTRY_VERIFY(host->nextButton()->isEnabled());

        // Escape from a field of the page: the question, and Escape again keeps the run.
        mode->tiles().at(2)->row()->click();
        // The tolerance field comes with the third mode's options and may not exist until that
        // tile is opened.
        QTRY_VERIFY(mode->controlToleranceField());
        QLineEdit *field = mode->controlToleranceField()->lineEdit();
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(host->abortDialog());
        // Waits until the dialog is really on screen, so that the next Escape meets an open
        // dialog.
        QTRY_VERIFY(host->abortDialog()->isVisible());
        QTest::keyClick(host->abortDialog(), Qt::Key_Escape);
        QTRY_VERIFY(!host->abortDialog());
        QCOMPARE(env.router.currentPage(), host);
        QCOMPARE(env.state().currentPage(), ProvisionStep::modeSelection);
        // Enter in a field goes on as well.
        field->setFocus(Qt::TabFocusReason);
        // Key_Enter is the keypad key, a different code from the Key_Return used above; both have
        // to go on.
        QTest::keyClick(field, Qt::Key_Enter);
        QTRY_COMPARE(env.state().currentPage(), ProvisionStep::vendorSelection);
    }

    // Enter on the real host page, by page and focused control: a focused button does what
    // it does; a field, a choice or the page itself goes on only while Next may.
    void enterOnTheFocusedControl_data()
    {
        // "network" and "network-empty" are the same page with and without stored Wi-Fi
        // credentials, which decides whether Next is enabled. The outcome is worked out after the
        // press from the depth, the password field and the click count.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("outcome"); // back, next, stays, toggled, tested
        QTest::newRow("cloud: Back") << "cloud" << "back" << "back";
        QTest::newRow("cloud: Next") << "cloud" << "next" << "next";
        QTest::newRow("cloud: the switch") << "cloud" << "switch" << "next";
        QTest::newRow("cloud: the page itself") << "cloud" << "page" << "next";
        QTest::newRow("network: name field, Next enabled") << "network" << "ssid" << "next";
        QTest::newRow("network: password field, Next disabled") << "network-empty" << "password" << "stays";
        QTest::newRow("network: the page itself, Next disabled") << "network-empty" << "page" << "stays";
        QTest::newRow("network: show/hide password") << "network" << "eye" << "toggled";
        QTest::newRow("language: the chosen tile") << "language" << "tile" << "next";
        QTest::newRow("address: Test Connection") << "address" << "test" << "tested";
        QTest::newRow("address: Back") << "address" << "back" << "back";
    }
    void enterOnTheFocusedControl()
    {
        QFETCH(QString, page);
        QFETCH(QString, focus);
        QFETCH(QString, outcome);
        Env env(choicePages());
        env.navigator.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&env.navigator));
        // The network and cloud steps are reached in the Dravik run, the language and address
        // steps in the Brenvo run.
        const bool dravik = page.startsWith(QLatin1String("network")) || page == "cloud";
        NewProvisionStepper *host =
            env.open(deviceWith(dravik ? kDravik : kBrenvo, QStringLiteral("192.168.1.20"), QStringLiteral("b0022300")));
        QVERIFY(host);
        // Walk to the page, filling what the pages before it need.
        if (page.startsWith(QLatin1String("network"))) {
            // The credentials are stored while Wi-Fi is chosen. The mode then changes to ethernet,
            // with which the run can step on even when there are no credentials, goes from depth 1
            // to 2 and back, and returns to Wi-Fi on the newly shown page.
            env.run()->setNetworkMode(NetworkMode::wifi);
            if (page == "network")
                env.run()->setWifiCredentials(QStringLiteral("Home"), QStringLiteral("secret"));
            // Shown again so that the fields hold the stored text.
            env.run()->setNetworkMode(NetworkMode::ethernet);
            env.run()->nextStep();
            env.run()->previousStep();
            env.run()->setNetworkMode(NetworkMode::wifi);
        } else if (page == "cloud") {
            env.run()->setNetworkMode(NetworkMode::ethernet);
            env.run()->nextStep();
        } else if (page == "language") {
            env.run()->selectLanguage(DeviceLanguage::english);
        } else if (page == "address") {
            const Vendor vendor = vendorWithoutManual();
            QVERIFY(!vendor.products.isEmpty());
            env.run()->selectLanguage(DeviceLanguage::english);
            env.run()->nextStep();
            env.run()->selectMode(MainMode::mode1);
            env.run()->nextStep();
            env.run()->selectManualVendor(vendor);
            // Whether a documentation step exists is unknown until this optional has a value.
            // Stepping on earlier could follow a different list of steps.
            QTRY_VERIFY(env.state().docStepAvailable().has_value());
            // Steps until the address page is reached, making the choice that a page on the way
            // needs. The guard of 6 ends the loop if the run gets stuck, and the comparison after
            // it reports where.
            for (int guard = 0; guard < 6 && env.state().currentPage() != ProvisionStep::manualIpConfiguration;
                 ++guard) {
                if (env.state().currentPage() == ProvisionStep::vendorDocumentation)
                    env.run()->setExternalDocsAcknowledged(true);
                if (env.state().currentPage() == ProvisionStep::peripherySelection)
                    env.run()->selectManualProduct(vendor.products.first());
                env.run()->nextStep();
            }
            QCOMPARE(env.state().currentPage(), std::optional(ProvisionStep::manualIpConfiguration));
        }
        QTRY_VERIFY(host->pageWidget());
        // Taken after the walk, because moving between steps replaces the page widget.
        QWidget *content = host->pageWidget();
        QTest::qWait(50); // let the page lay itself out
        const int depth = env.state().depth();
        // Checks the starting condition of the row: Next is disabled on the address page and on
        // the network page without credentials, so a "next" there would be wrong.
        QCOMPARE(host->nextButton()->isEnabled(), page == "cloud" || page == "network" || page == "language");

        QWidget *target = nullptr;
        // Set for the Test Connection row alone and doubles as the mark for that row; `spy` owns
        // the object.
        QSignalSpy *tested = nullptr;
        std::unique_ptr<QSignalSpy> spy;
        if (focus == "back")
            target = host->backButton();
        else if (focus == "next")
            target = host->nextButton();
        else if (focus == "page")
            target = host;
        else if (focus == "switch")
            target = qobject_cast<CloudSetup *>(content)->cloudSwitch();
        else if (focus == "ssid")
            target = qobject_cast<NetworkSetup *>(content)->ssidField();
        else if (focus == "password")
            target = qobject_cast<NetworkSetup *>(content)->passwordField();
        else if (focus == "eye")
            target = qobject_cast<NetworkSetup *>(content)->passwordToggle();
        else if (focus == "tile")
            target = qobject_cast<LanguageSelection *>(content)->tiles().at(1);
        else if (focus == "test") {
            auto *address = qobject_cast<ManualIpConfiguration *>(content);
            QVERIFY(address);
            target = address->testButton();
            // The address is left empty: the press is seen, and nothing is read.
            spy = std::make_unique<QSignalSpy>(address->testButton(), &QPushButton::clicked);
            tested = spy.get();
        }
        QVERIFY2(target, qPrintable(focus));
        QVERIFY(target->isVisible());
        if (target != host) {
            target->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(env.navigator.focusWidget(), target);
        } else {
            // No focus check for the host: the key below is sent to it directly, whichever widget
            // holds the focus.
            host->setFocus(Qt::OtherFocusReason);
        }
        // Noted before the press to compare with afterwards. On other pages the first condition is
        // false and the cast, which would give null there, is not used.
        const bool passwordHidden = page.startsWith(QLatin1String("network"))
            && qobject_cast<NetworkSetup *>(content)->passwordField()->echoMode() == QLineEdit::Password;
        QTest::keyClick(target, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Leaves time for a delayed step, so that "stays" is not concluded too early.
        QTest::qWait(50);

        // The depth tells the direction: from depth 2, Back gives 1 and Next gives 3. An equal
        // depth counts as "stays", which the checks below can refine.
        const int now = env.state().depth();
        QString happened = now < depth ? "back" : now > depth ? "next" : "stays";
        // `content` is looked at only if the step did not change, as a page that was left may have
        // been replaced.
        if (happened == "stays" && focus == "eye") {
            auto *network = qobject_cast<NetworkSetup *>(content);
            const bool hiddenNow = network->passwordField()->echoMode() == QLineEdit::Password;
            if (hiddenNow != passwordHidden)
                happened = "toggled";
        }
        // Exactly one click: if Return were handled twice, the count would be 2, the result would
        // remain "stays" and the row would fail.
        if (happened == "stays" && tested && tested->count() == 1)
            happened = "tested";
        QCOMPARE(happened, outcome);
        if (tested) // nothing else moved
            QCOMPARE(env.state().currentPage(), std::optional(ProvisionStep::manualIpConfiguration));
    }

    // A focused button shows a ring: its frame differs from the unfocused one.
    void focusedButtonsShowARing()
    {
        Env env(choicePages());
        env.navigator.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&env.navigator));
        env.navigator.setStyleSheet(styleSheetFor(darkTheme())); // the app's look
        NewProvisionStepper *host = env.open(deviceWith(kDravik));
        env.run()->setNetworkMode(NetworkMode::ethernet);
        // On the second step with a valid choice both buttons are enabled. A disabled button
        // cannot take the focus, so neither could show a ring.
        env.run()->nextStep();
        QTRY_VERIFY(host->backButton()->isEnabled() && host->nextButton()->isEnabled());
        for (QPushButton *button : {host->backButton(), host->nextButton()}) {
            // Moves the focus away first, so the plain picture is really of the unfocused button.
            host->setFocus();
            QTRY_VERIFY(!button->hasFocus());
            const QSize size = button->size();
            const QImage plain = button->grab().toImage();
            // Focus arrives as from the keyboard, in case the look depends on how it was gained.
            button->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->hasFocus());
            QCoreApplication::processEvents();
            const QImage ringed = button->grab().toImage();
            QVERIFY2(plain != ringed, qPrintable(button->objectName()));
            QCOMPARE(button->size(), size); // the ring takes no room of its own
            // The ring runs round the button (at its edge, or on a filled button round its
            // label, inside the fill): halfway down, a pixel left of the label changes.
            const int y = ringed.height() / 2;
            bool sideChanged = false;
            // Scans the left quarter of the middle row, for example x from 0 to 29 at a width of
            // 120. A change elsewhere, such as a line under the text, does not satisfy this check.
            for (int x = 0; x < ringed.width() / 4 && !sideChanged; ++x)
                sideChanged = plain.pixel(x, y) != ringed.pixel(x, y);
            QVERIFY2(sideChanged, qPrintable(button->objectName()));
        }
    }

    // The indicator's highlight slides to the new node without holding anything up.
    void indicatorAnimates()
    {
        Env env(choicePages());
        NewProvisionStepper *host = env.open(deviceWith(kBrenvo));
        StepIndicator *indicator = host->indicator();
        // Waits for the resting place before the first node, so the animation below has a known
        // start.
        QTRY_COMPARE(indicator->shownPosition(), -1.0);
        env.run()->selectLanguage(DeviceLanguage::english);
        // The state is taken at once; the drawing follows within 150 ms.
        QCOMPARE(indicator->current(), 0);
        QVERIFY(indicator->isAnimating());
        QVERIFY(indicator->shownPosition() < 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!indicator->isAnimating(), 1000);
        QCOMPARE(indicator->shownPosition(), 0.0);
        // Next: the page is invalid until a mode is chosen, so the node stays.
        host->nextButton()->click();
        QTRY_COMPARE(env.state().depth(), 2);
        QCOMPARE(indicator->current(), 0);
        QVERIFY(!indicator->isAnimating());
        // On page two the node was 2 - 2 = 0 while the page was invalid; with a mode chosen it
        // becomes 2 - 1 = 1.
        env.run()->selectMode(MainMode::mode2);
        QCOMPARE(indicator->current(), 1);
        QTRY_COMPARE(indicator->shownPosition(), 1.0);
        // Hidden, it jumps.
        host->hide();
        // click() works on a hidden button as long as it is enabled, so the step can be made while
        // nothing is drawn.
        host->backButton()->click();
        QTRY_COMPARE(env.state().depth(), 1);
        // Read once, with no wait for the drawing: the shown position must already equal the
        // current node.
        QCOMPARE(indicator->shownPosition(), double(indicator->current()));
    }

    // An open search takes the router's back action for itself, and the discard question comes
    // with the next one. The wizard's own Back button differs: one click both closes the search
    // and moves to the previous step.
    void searchClosesBeforeTheQuestion()
    {
        Env env;
        NewProvisionStepper *page = env.open(deviceWith(kBrenvo));
        // Walk to the manufacturer page.
        env.run()->selectLanguage(DeviceLanguage::deutsch);
        QTRY_VERIFY(page->nextButton()->isEnabled());
        page->nextButton()->click();
        QTRY_COMPARE(env.state().currentPage(), ProvisionStep::modeSelection);
        env.run()->selectMode(MainMode::mode1);
        QTRY_VERIFY(page->nextButton()->isEnabled());
        page->nextButton()->click();
        QTRY_COMPARE(env.state().currentPage(), ProvisionStep::vendorSelection);
        QCOMPARE(page->stepLabelWidget()->text(), texts().stepper.configure());

        // The action is part of the app bar and is looked up by its object name; it has to be
        // visible on the manufacturer page.
        auto *search = page->appBar()->findChild<QToolButton *>(QStringLiteral("vendorSearchAction"));
        QVERIFY(search && search->isVisibleTo(page));
        search->click();
        QVERIFY(page->searchOpen());
        QVERIFY(page->searchField()->isVisibleTo(page));
        QSignalSpy queries(page, &NewProvisionStepper::vendorQueryChanged);
        QTest::keyClicks(page->searchField(), QStringLiteral("sol"));
        QCOMPARE(page->vendorQuery(), QStringLiteral("sol"));
        // Typing may report several partial queries, so the last one is compared: it must carry
        // the full text.
        QCOMPARE(queries.last().at(0).toString(), QStringLiteral("sol"));

        QVERIFY(env.router.back()); // closes the search only
        QVERIFY(!page->searchOpen());
        // Closing the search also clears the query, so the list is not left filtered by a text no
        // longer on screen.
        QCOMPARE(page->vendorQuery(), QString());
        QVERIFY(!page->abortDialog());
        QCOMPARE(env.router.currentPage(), page);

        QVERIFY(env.router.back()); // now it asks
        QVERIFY(answerAbort(page, "abortCancel"));
        QCOMPARE(env.state().currentPage(), ProvisionStep::vendorSelection);

        // Back closes an open search and goes one step back.
        search->click();
        // Some text is typed so that the empty query after Back shows a real reset.
        QTest::keyClicks(page->searchField(), QStringLiteral("x"));
        page->backButton()->click();
        QVERIFY(!page->searchOpen());
        QCOMPARE(page->vendorQuery(), QString());
        QTRY_COMPARE(env.state().currentPage(), ProvisionStep::modeSelection);
    }
};

// Creates the application object and runs the private slots. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNewProvisionStepper)
#include "tst_new_provision_stepper.moc"
