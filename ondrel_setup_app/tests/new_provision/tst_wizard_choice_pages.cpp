// The language, compatibility, network and cloud pages against a real run: what each
// shows on entry, what a tap or a typed value stores, and when Next may go on.
#include "ondrel_core/components/switch.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QtTest>

using namespace ondrel;

namespace {

// Finishes as soon as it is awaited, so a run that reaches its upload sends nothing. The co_return
// is what makes the empty body a coroutine.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

// One wizard run with its own provider container. Members are destroyed in reverse order, so the
// watch goes before the container it was taken from; keep them declared this way round.
struct Run {
    std::unique_ptr<ProviderContainer> container;
    Watch<NewProvisionState> watch;

    // Starts a run for a device with this serial number; the tests vary nothing else about the
    // device, so the serial decides which pages and choices they see.
    explicit Run(const QString &sn)
    {
        ProvisionUploadOps ops{.uploadConfig = noUpload, .reportProvision = noReport};
        // Preferences live in memory, so nothing one run stores reaches the next. The repository
        // and telemetry providers yield null, which leaves the run without a device connection.
        container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
            provisionUploadOpsProvider.overrideWithValue(ops), deviceRepositoryProvider.overrideWithValue(nullptr),
            telemetryApiProvider.overrideWithValue(nullptr)});
        // Must come before the first run() or state() call, since both go through this watch.
        watch = container->watch(newProvisionProvider);
        const DevDevice device(QStringLiteral("Device"), 0, sn, QStringLiteral("B0012000"),
                               QStringLiteral("192.168.1.20"), false);
        // The type is dereferenced without a check, so a serial given to Run has to be one that
        // yields a device type.
        run()->startProvision(device, *device.deviceType());
    }
    // The cast is unchecked; it holds because the watch was made from newProvisionProvider in the
    // constructor.
    NewProvisionNotifier *run() { return static_cast<NewProvisionNotifier *>(watch.notifierBase()); }
    // Returns by value: each call reads the run afresh, and a result that is kept stays as it was
    // when later taps change the run.
    NewProvisionState state() { return watch.value(); }
    /// Moves the run on to `step` (filling what the pages before it need).
    void goTo(ProvisionStep step)
    {
        // Ten rounds at most, so a step this device's run does not contain ends in the failed
        // comparison below instead of an endless loop.
        for (int i = 0; i < 10 && state().currentPage() != step; ++i) {
            switch (*state().currentPage()) {
            case ProvisionStep::languageSelection:
                run()->selectLanguage(DeviceLanguage::english);
                break;
            case ProvisionStep::modeSelection:
                run()->selectMode(MainMode::mode1);
                break;
            case ProvisionStep::networkSetup:
                // Ethernet, because it lets the run go on at once; Wi-Fi would also need a network
                // name.
                run()->setNetworkMode(NetworkMode::ethernet);
                break;
            // Pages without a case here are left as they stand and simply passed, as the
            // compatibility page can be with its default.
            default:
                break;
            }
            run()->nextStep();
        }
        // A failed QCOMPARE returns only from goTo(): the test is marked as failed, but the
        // calling test function carries on.
        QCOMPARE(state().currentPage(), step);
    }
};

// The serials choose the run: this one has a network page with three modes and none chosen.
const QString kKestro = QStringLiteral("1401000000000042");
// Used wherever the compatibility page is needed.
const QString kTyrmel2 = QStringLiteral("1601500000000042");
// With this serial the network page shows no mode tiles and sets Wi-Fi by itself.
const QString kWifiMeter = QStringLiteral("1234567890");
const QString kDravik = QStringLiteral("2103000000000042");

// Gives the checked flags in tile order, so a single comparison proves both that the right tile is
// on and that the others are off.
QList<bool> checks(const QList<ChoiceTile *> &tiles)
{
    QList<bool> out;
    for (ChoiceTile *t : tiles)
        out << t->isChecked();
    return out;
}

} // namespace

// Every test builds its own Run and then its page. The page is declared later and so destroyed
// first, while the container it refers to still exists.
class TestWizardChoicePages : public QObject {
    Q_OBJECT
    TranslationProvider m_translations;
private slots:
    // The run is not moved on here: the tap on a language is the one thing that turns canAdvance()
    // from false to true.
    void languageNoneChosenUntilTapped()
    {
        Run r(kKestro);
        LanguageSelection page(*r.container);
        QCOMPARE(page.tiles().size(), 7);
        // Ties index 3 to French, which the tap and the expected list below rely on.
        QCOMPARE(page.tiles().at(3)->text(), texts().language.francais());
        QCOMPARE(checks(page.tiles()), QList<bool>(7, false));
        QVERIFY(!r.state().canAdvance());
        page.tiles().at(3)->click();
        // Compared without waiting, because the click has to store the choice before it returns.
        // The tiles follow later, hence the QTRY on the next check.
        QCOMPARE(r.state().languageConfig()->selectedLanguage, DeviceLanguage::francais);
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas in the list would split the macro's arguments.
        QTRY_COMPARE(checks(page.tiles()), (QList<bool>{false, false, false, true, false, false, false}));
        QVERIFY(r.state().canAdvance());
    }

    // Unlike the language page, this one has a chosen tile on entry, so Next is open before any
    // tap.
    void compatibilityStartsOnTheDefault()
    {
        Run r(kTyrmel2);
        r.goTo(ProvisionStep::compatibilityModeSelection);
        CompatibilityModeSelection page(*r.container);
        QCOMPARE(checks(page.tiles()), (QList<bool>{true, false, false, false}));
        QVERIFY(r.state().canAdvance());
        QCOMPARE(page.tiles().at(1)->subtitle(), texts().compatibilityMode.tyrmelEHeaterSubtitle());
        page.tiles().at(2)->click();
        QCOMPARE(r.state().compatibilityModeConfig().selectedMode, CompatibilityMode::tyrmelEImitation);
        QTRY_COMPARE(checks(page.tiles()), (QList<bool>{false, false, true, false}));
        QVERIFY(r.state().canAdvance());
    }

    // The page is built without moving the run to it; it reads and writes the cloud setting
    // whatever step the run is on.
    void cloudSwitchStartsOn()
    {
        Run r(kDravik);
        CloudSetup page(*r.container);
        QVERIFY(page.cloudSwitch()->isChecked());
        page.cloudSwitch()->click();
        QCOMPARE(r.state().cloudConfig().enabled, false);
        // Waiting here also ensures that the second click starts from a switch that already shows
        // off.
        QTRY_VERIFY(!page.cloudSwitch()->isChecked());
        page.cloudSwitch()->click();
        QCOMPARE(r.state().cloudConfig().enabled, true);
    }

    // With no tiles to tap, the mode has to come from the page itself, and the fields appear as a
    // result.
    void wifiMeterGetsWifiAtOnce()
    {
        Run r(kWifiMeter);
        NetworkSetup page(*r.container);
        page.show();
        QVERIFY(page.tiles().isEmpty());
        // The mode may arrive only once events are processed, so this polls. The condition keeps
        // an absent config from being dereferenced on the early rounds.
        QTRY_COMPARE(r.state().networkConfig() ? r.state().networkConfig()->mode : std::nullopt,
                     std::optional(NetworkMode::wifi));
        QTRY_VERIFY(page.ssidField()->isVisible());
        // Wi-Fi alone is not enough for Next; the name is still empty.
        QVERIFY(!r.state().canAdvance());
        // The name is stored trimmed, the password exactly as typed.
        QTest::keyClicks(page.ssidField(), QStringLiteral("  Home Net "));
        QTest::keyClicks(page.passwordField(), QStringLiteral(" pw 1 "));
        QCOMPARE(r.state().networkConfig()->wifiSsid, QStringLiteral("Home Net"));
        QCOMPARE(r.state().networkConfig()->wifiPassword, QStringLiteral(" pw 1 "));
        // The field keeps what was typed although the stored name is trimmed. If the trimmed text
        // were written back after each key, "Home " would shrink to "Home" and the next letter
        // would give "HomeN".
        QCOMPARE(page.ssidField()->text(), QStringLiteral("  Home Net "));
        QVERIFY(r.state().canAdvance());
        QCOMPARE(page.passwordField()->echoMode(), QLineEdit::Password);
    }

    // Three spaces trim to nothing, so they count as no name. A null QString equals an empty one,
    // so the comparison accepts either.
    void blankNameKeepsNextDisabled()
    {
        Run r(kWifiMeter);
        NetworkSetup page(*r.container);
        page.show();
        QTRY_VERIFY(page.ssidField()->isVisible());
        QTest::keyClicks(page.ssidField(), QStringLiteral("   "));
        // A password is given so that the blank name is the only thing left to hold Next back.
        QTest::keyClicks(page.passwordField(), QStringLiteral("secret"));
        QCOMPARE(r.state().networkConfig()->wifiSsid, QString());
        QVERIFY(!r.state().canAdvance());
    }

    void threeModesNoneChosen()
    {
        Run r(kKestro);
        r.goTo(ProvisionStep::networkSetup);
        NetworkSetup page(*r.container);
        page.show();
        QCOMPARE(page.tiles().size(), 3);
        QCOMPARE(page.tiles().at(0)->text(), texts().network.wifi());
        QCOMPARE(page.tiles().at(2)->text(), texts().network.ap());
        // Gives a choice made late, such as the Wi-Fi meter's automatic one, the chance to happen
        // before the page is checked for having none.
        QCoreApplication::processEvents();
        QCOMPARE(checks(page.tiles()), (QList<bool>{false, false, false}));
        QVERIFY(!r.state().canAdvance());
        QVERIFY(!page.ssidField()->isVisible());

        page.tiles().at(0)->click();
        QTRY_VERIFY(page.ssidField()->isVisible());
        QTest::keyClicks(page.ssidField(), QStringLiteral("Net"));
        QTest::keyClicks(page.passwordField(), QStringLiteral("pw"));
        page.tiles().at(1)->click(); // Ethernet: Next at once, typed values kept
        QVERIFY(r.state().canAdvance());
        QTRY_VERIFY(!page.ssidField()->isVisible());
        // Back to Wi-Fi: the name and password were kept in the config while Ethernet was chosen,
        // so Next is open again without typing.
        page.tiles().at(0)->click();
        QCOMPARE(r.state().networkConfig()->wifiSsid, QStringLiteral("Net"));
        QCOMPARE(r.state().networkConfig()->wifiPassword, QStringLiteral("pw"));
        QCOMPARE(page.ssidField()->text(), QStringLiteral("Net"));
        QVERIFY(r.state().canAdvance());
    }

    // The tiles are radio buttons: pressing the chosen tile again, by click or by Space,
    // keeps it chosen, and the run keeps the choice.
    void chosenTileStaysChosen_data()
    {
        // The "page" value selects the branch in the test; anything other than "language" or
        // "compatibility" builds the network page.
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("tile");
        QTest::addColumn<bool>("space");
        QTest::newRow("language, click") << "language" << 2 << false;
        QTest::newRow("language, Space") << "language" << 2 << true;
        // Tile 0 is already chosen on entry, so in this row even the first press is a repeated
        // one.
        QTest::newRow("compatibility default, click") << "compatibility" << 0 << false;
        QTest::newRow("compatibility default, Space") << "compatibility" << 0 << true;
        QTest::newRow("compatibility other, click") << "compatibility" << 3 << false;
        // The test expects Ethernet for each network row, so these rows have to use tile 1.
        QTest::newRow("network mode, click") << "network" << 1 << false;
        QTest::newRow("network mode, Space") << "network" << 1 << true;
    }
    void chosenTileStaysChosen()
    {
        QFETCH(QString, page);
        QFETCH(int, tile);
        QFETCH(bool, space);
        Run r(page == "compatibility" ? kTyrmel2 : kKestro);
        // Declared after the run, so the page is deleted before the container, also when a failed
        // check returns early.
        std::unique_ptr<QWidget> shown;
        QList<ChoiceTile *> tiles;
        if (page == "language") {
            auto *p = new LanguageSelection(*r.container);
            tiles = p->tiles();
            shown.reset(p);
        } else if (page == "compatibility") {
            r.goTo(ProvisionStep::compatibilityModeSelection);
            auto *p = new CompatibilityModeSelection(*r.container);
            tiles = p->tiles();
            shown.reset(p);
        } else {
            r.goTo(ProvisionStep::networkSetup);
            auto *p = new NetworkSetup(*r.container);
            tiles = p->tiles();
            shown.reset(p);
        }
        shown->show();
        // The presses below are simulated input events on real widgets, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        // Presses a tile the way the row asks, then processes events so that a redraw has happened
        // before the flags are read.
        const auto press = [&](ChoiceTile *t) {
            if (space) {
                t->setFocus(Qt::TabFocusReason);
                QTest::keyClick(t, Qt::Key_Space);
            } else {
                QTest::mouseClick(t, Qt::LeftButton);
            }
            QCoreApplication::processEvents();
        };
        QList<bool> expected(tiles.size(), false);
        expected[tile] = true;
        press(tiles.at(tile)); // chooses (or keeps the default)
        QCOMPARE(checks(tiles), expected);
        // A copy, unaffected by the presses that follow.
        const NewProvisionState before = r.state();
        // Checked after each press, not just at the end: a tile that toggled would be off after
        // the first repeat and on again after the second.
        for (int again = 0; again < 2; ++again) {
            press(tiles.at(tile));
            QCOMPARE(checks(tiles), expected);
            QVERIFY(tiles.at(tile)->isChecked());
        }
        QCOMPARE(r.state().languageConfig().has_value(), before.languageConfig().has_value());
        if (page == "language")
            QCOMPARE(r.state().languageConfig()->selectedLanguage, before.languageConfig()->selectedLanguage);
        // Here the tile's index doubles as the enum value, so the order of the tiles has to match
        // CompatibilityMode.
        if (page == "compatibility")
            QCOMPARE(r.state().compatibilityModeConfig().selectedMode, CompatibilityMode(tile));
        if (page == "network")
            QCOMPARE(r.state().networkConfig()->mode, std::optional(NetworkMode::ethernet));
        QVERIFY(r.state().canAdvance());
        // Another tile still moves the choice.
        const int other = (tile + 1) % int(tiles.size());
        // The neighbour wraps round at the end: compatibility tile 3 of 4 gives (3 + 1) % 4 = 0,
        // the default.
        press(tiles.at(other));
        QTRY_VERIFY(tiles.at(other)->isChecked());
        QVERIFY(!tiles.at(tile)->isChecked());
    }

    // The password's show/hide button is a Tab stop with a name that says what it does;
    // both fields keep their visible name once they hold text.
    void passwordToggleAndLabels()
    {
        Run r(kWifiMeter);
        // The window owns the page through its parent, so the page is not deleted by hand. It
        // stands after the run and is destroyed before it.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *page = new NetworkSetup(*r.container, &window);
        layout->addWidget(page);
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Keyboard focus is only given inside an active window, and the hasFocus() and
        // focusWidget() checks below depend on it.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(page->ssidField()->isVisible());
        QTest::keyClicks(page->ssidField(), QStringLiteral("Home Net"));
        QTest::keyClicks(page->passwordField(), QStringLiteral("pw"));
        // Labels stay shown with text in the fields, and name their field.
        QVERIFY(page->ssidLabel() && page->ssidLabel()->isVisible());
        QVERIFY(page->passwordLabel() && page->passwordLabel()->isVisible());
        QCOMPARE(page->ssidLabel()->text(), texts().network.wifiSsid());
        QCOMPARE(page->passwordLabel()->text(), texts().network.wifiPassword());
        // The buddy link is what connects a label to its field for accessibility tools and
        // shortcuts.
        QCOMPARE(page->ssidLabel()->buddy(), page->ssidField());
        QCOMPARE(page->passwordLabel()->buddy(), page->passwordField());

        QToolButton *eye = page->passwordToggle();
        QVERIFY(eye && eye->isVisible());
        // The name tells what a press will do, not the present state: "show" while the text is
        // hidden, "hide" while it is visible.
        QCOMPARE(eye->accessibleName(), texts().network.showPassword());
        // Tab from the password lands on the toggle; Space there shows the password.
        page->passwordField()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(page->passwordField()->hasFocus());
        QTest::keyClick(page->passwordField(), Qt::Key_Tab);
        // The cast gives both sides the same pointer type, which the comparison needs.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(eye));
        QTest::keyClick(eye, Qt::Key_Space);
        QCOMPARE(page->passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->accessibleName(), texts().network.hidePassword());
        eye->click();
        QCOMPARE(page->passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->accessibleName(), texts().network.showPassword());
        // The stored password is untouched by showing it.
        QCOMPARE(r.state().networkConfig()->wifiPassword, QStringLiteral("pw"));
    }

    // The mode is set on the run before the page exists, as it is when the user returns to a page
    // filled in earlier.
    void comingBackKeepsTheMode()
    {
        Run r(kKestro);
        r.goTo(ProvisionStep::networkSetup);
        r.run()->setNetworkMode(NetworkMode::ap);
        NetworkSetup page(*r.container);
        page.show();
        // Lets anything the page does on entry take effect, so a default that overwrote the stored
        // mode would show up.
        QCoreApplication::processEvents();
        QCOMPARE(checks(page.tiles()), (QList<bool>{false, false, true}));
        QCOMPARE(r.state().networkConfig()->mode, NetworkMode::ap);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated moc code has to be included after
// it.
QTEST_MAIN(TestWizardChoicePages)
#include "tst_wizard_choice_pages.moc"
