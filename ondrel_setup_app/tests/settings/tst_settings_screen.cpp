// The settings page: telemetry switch stored before shown, the saved-keys tile with a
// fake key store (count, confirmation, clearing) and with a failing one, and the key
// counting over a real (in-memory) credential store. The confirmation itself: every way of
// answering reaches the waiting flow once, answered while the event loop runs as a user's
// input arrives, and in the navigation frame it holds the keyboard and the window.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/screens/settings/settings_screen.h"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace ondrel;

namespace {

/// Keys counted and cleared from a number; either step can be made to fail.
class FakeKeys : public SavedDeviceKeys {
public:
    // The number of saved keys. Set it before open(), because the screen reads the count when it
    // is created.
    int keys = 0;
    bool failCount = false;
    bool failClear = false;
    // Counts the calls of clearAll, including those that fail, so a test can show that the step
    // was never tried.
    int clears = 0;

    QCoro::Task<int> count() override
    {
        // Thrown inside a coroutine, the exception stays in the task and comes out where the
        // caller awaits it.
        if (failCount)
            throw Exception(QStringLiteral("keychain locked"));
        co_return keys;
    }
    QCoro::Task<int> clearAll() override
    {
        // Counted before the failure is raised. A failing call leaves the number of keys as it
        // was.
        ++clears;
        if (failClear)
            throw Exception(QStringLiteral("keychain locked"));
        // Remembered before the reset, because the result is the number removed: 2 keys give 2 and
        // leave 0.
        const int n = keys;
        keys = 0;
        co_return n;
    }
};

/// Records every answer the question hands to the flow that waits for it.
QCoro::Task<> askInto(QWidget *page, QList<bool> *answers)
{
    // A QCoro task starts at once, so the question is already open when the caller gets control
    // back. The list must outlive the answer.
    const Translations &t = texts();
    // Gives true for the confirming button and false for every other way out. The cancel text
    // comes before the confirm text.
    const bool yes = co_await askConfirmation(page, t.settings.clearConfirmTitle(), t.settings.clearConfirmBody(),
                                              t.settings.clearCancel(), t.settings.clear());
    answers->append(yes);
}

/// Runs `input` from the event loop, as a user's input arrives while the app waits (not at
/// all when `context` is gone first).
void postInput(QObject *context, std::function<void()> input)
{
    // A zero timer fires on the next turn of the event loop, when the caller is already waiting.
    // Whatever the input refers to must still be alive then.
    QTimer::singleShot(0, context, std::move(input));
}

/// The focused control of `window` (also while the window is not the active one).
QWidget *focusIn(QWidget *window)
{
    // Unlike the application-wide focus, this remembers the control inside the window that would
    // get the keyboard.
    return window->focusWidget();
}

/// German texts while it lives, English again afterwards.
struct GermanTexts {
    // Needs the TranslationProvider that initTestCase makes. Create this before the screen, so
    // that the screen is built with German texts.
    GermanTexts() { TranslationProvider::of().settings().setLocale(AppLocale::de); }
    // Runs also when a failed check leaves the test early, so the language does not leak into the
    // next test.
    ~GermanTexts() { TranslationProvider::of().settings().setLocale(AppLocale::en); }
    // A copy would switch back to English when it ends, while the first object still stands for
    // German.
    GermanTexts(const GermanTexts &) = delete;
    GermanTexts &operator=(const GermanTexts &) = delete;
};

} // namespace

// Tests the settings page and the question it asks before clearing saved keys. init() gives each
// test a new window with a toast host, empty preferences and a FakeKeys. Most tests then call
// open() to put a SettingsScreen into that window and wait for its key count; others ask the
// question directly, or build a whole navigation frame. Answers are often posted through the event
// loop, so they arrive while the asking coroutine is suspended. The last test leaves the widgets
// aside and checks the key counting itself.
class TstSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    std::shared_ptr<MemoryPreferencesStore> m_prefs;
    std::unique_ptr<ProviderContainer> m_container;
    // Shared with the screen, so a test can set it up beforehand and read afterwards what the page
    // did with it.
    std::shared_ptr<FakeKeys> m_keys;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ToastHost> m_toasts;
    // Owned by the window. It is valid from open() until the window goes, so a test that uses it
    // must call open() first.
    SettingsScreen *m_screen = nullptr;

    // Set the keys, the failures and the language before this call; the screen starts reading when
    // it is created.
    void open()
    {
        m_screen = new SettingsScreen(*m_container, m_keys, m_window.get());
        m_screen->resize(m_window->size());
        m_screen->show();
        // The count arrives asynchronously. When it is set to fail no value will ever come, so the
        // wait is skipped for that case.
        QTRY_VERIFY(m_screen->keyCount() || m_keys->failCount);
        QTest::qWait(1);
    }
    // Searches the whole tree below the window and gives null while no question is open.
    ConfirmOverlay *confirmation() const { return m_window->findChild<ConfirmOverlay *>(); }

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
    }

    void init()
    {
        // Everything the page touches is made new, so consent, keys and toasts of one test cannot
        // be seen by the next.
        m_prefs = std::make_shared<MemoryPreferencesStore>();
        m_container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(std::static_pointer_cast<PreferencesStore>(m_prefs))});
        m_keys = std::make_shared<FakeKeys>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 600);
        m_toasts = std::make_unique<ToastHost>(m_window.get());
        m_window->show();
    }

    void cleanup()
    {
        // Toast host, window, container, in this order: the screen inside the window refers to the
        // container and must go before it. Pointers already emptied by a test are no problem,
        // since resetting them again does nothing.
        m_toasts.reset();
        m_window.reset();
        m_container.reset();
    }

    void telemetrySwitchStoresConsent()
    {
        open();
        QVERIFY(m_screen->telemetrySwitch()->isChecked()); // absent means true
        m_screen->telemetrySwitch()->click();
        // The switch moves once the value is stored, not on the click itself, hence the polling.
        QTRY_VERIFY(!m_screen->telemetrySwitch()->isChecked());
        QCOMPARE(m_prefs->getBool(SettingsStore::kTelemetryEnabled), std::optional<bool>(false));
        // A failing save leaves the switch as it was and says so.
        m_prefs->setFailSaves(true);
        // This click asks for "on" again. As the save fails, the switch stays off and a toast
        // appears.
        m_screen->telemetrySwitch()->click();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QVERIFY(!m_screen->telemetrySwitch()->isChecked());
    }

    void noKeys()
    {
        open();
        QCOMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheEmpty());
        QVERIFY(!m_screen->keysDeleteIcon()->isVisible());
        // With no keys the tile does nothing: no question opens and no clearing is tried.
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        // Gives a wrongly opened question the time to appear before its absence is checked.
        QTest::qWait(10);
        QVERIFY(!confirmation());
        QCOMPARE(m_keys->clears, 0);
    }

    void cancelKeepsKeys()
    {
        m_keys->keys = 3;
        open();
        // The subtitle carries the count, 3 here, and the delete button is shown along with it.
        QCOMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheSubtitle(3));
        QVERIFY(m_screen->keysDeleteIcon()->isVisible());
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        QTRY_VERIFY(confirmation());
        confirmation()->cancelButton()->click();
        QTest::qWait(10);
        QCOMPARE(m_keys->clears, 0);
        // A click beside the card is a "no" as well.
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        QTRY_VERIFY(confirmation());
        // A point near the corner of the overlay, which covers the window, lies outside the card
        // in its middle.
        QTest::mouseClick(confirmation(), Qt::LeftButton, {}, QPoint(2, 2));
        QTest::qWait(10);
        QCOMPARE(m_keys->clears, 0);
        QCOMPARE(m_keys->keys, 3);
        // Declining is silent: there is neither a success nor an error to report.
        QVERIFY(m_toasts->visibleTexts().isEmpty());
    }

    void clearReportsCountAndRereads()
    {
        m_keys->keys = 2;
        open();
        m_screen->tapKeysTile();
        QTRY_VERIFY(confirmation());
        confirmation()->confirmButton()->click();
        // The 2 comes from the result of clearAll, as by now the fake itself holds 0 keys.
        QTRY_COMPARE(m_toasts->visibleTexts(), QStringList{texts().settings.clearedToast(2)});
        // The page reads the count again after clearing, which brings the subtitle for an empty
        // store.
        QTRY_COMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheEmpty());
        QCOMPARE(m_toasts->visibleKinds(), QList<ToastKind>{ToastKind::Success});
    }

    // The failures are told in the current language (German here), from the text tables.
    void failingClearIsNoSuccess()
    {
        // Declared before open(), so both the page and the toasts use German; leaving the test
        // restores English.
        const GermanTexts german;
        m_keys->keys = 2;
        m_keys->failClear = true;
        open();
        m_screen->tapKeysTile();
        QTRY_VERIFY(confirmation());
        confirmation()->confirmButton()->click();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QCOMPARE(m_toasts->visibleKinds().first(), ToastKind::Error);
        // Compared with the German table directly and not through texts(), so an English message
        // would fail here.
        QCOMPARE(m_toasts->visibleTexts().first(), TranslationsDe().settings.clearFailed());
        // A failure must not be reported as a success with nothing cleared.
        QVERIFY(!m_toasts->visibleTexts().contains(texts().settings.clearedToast(0)));
        // The fake throws before it touches its number, so the page still shows 2 keys.
        QTRY_COMPARE(m_screen->keysSubtitle(), TranslationsDe().settings.passwordCacheSubtitle(2));
    }

    void failingCountIsNoEmptyCache()
    {
        const GermanTexts german;
        m_keys->keys = 4;
        m_keys->failCount = true;
        open();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QCOMPARE(m_toasts->visibleKinds().first(), ToastKind::Error);
        QCOMPARE(m_toasts->visibleTexts().first(), TranslationsDe().settings.readFailed());
        // The tile says that reading failed. Showing the text for an empty store would hide the 4
        // keys that are there.
        QCOMPARE(m_screen->keysSubtitle(), TranslationsDe().settings.readFailed());
        QVERIFY(!m_screen->keysDeleteIcon()->isVisible());
        // An unknown count is an empty optional and not 0, and the delete button stays hidden with
        // it.
        QVERIFY(!m_screen->keyCount());
    }

    // Each way of answering, given while the event loop runs (as a user's input arrives),
    // reaches the flow that waits exactly once, whatever is deleted when.
    void everyAnswerReachesTheWaitOnce_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("click Clear cache") << true;
        // The focus starts on Cancel, so one Tab moves it to the confirming button. Without the
        // Tab the same keys mean "no", as in the rows further down.
        QTest::newRow("Tab Space") << true;
        QTest::newRow("Tab Return") << true;
        QTest::newRow("Tab Enter") << true;
        QTest::newRow("click Cancel") << false;
        QTest::newRow("Space") << false;
        QTest::newRow("Enter") << false;
        QTest::newRow("Return") << false;
        QTest::newRow("Escape") << false;
        QTest::newRow("click beside") << false;
        QTest::newRow("Alt+Left") << false;
        QTest::newRow("Back") << false;
        QTest::newRow("mouse back") << false;
        // In the last four rows nobody presses a button: the page or its window goes away, and the
        // waiting flow still has to get its "no".
        QTest::newRow("page hidden") << false;
        QTest::newRow("page deleted") << false;
        QTest::newRow("window closed") << false;
        QTest::newRow("window deleted") << false;
    }
    void everyAnswerReachesTheWaitOnce()
    {
        const QString way = QString::fromLatin1(QTest::currentDataTag()); // the row says the way
        QFETCH(bool, yes);
        // Key presses go to the focused control of an active window, so the test cannot start
        // before the window is active.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // Guarded, because some rows delete the page, either directly or along with its window.
        QPointer<QWidget> page = new QWidget(m_window.get());
        page->resize(m_window->size());
        page->show();
        QList<bool> answers;
        // Comes back as soon as the question is open, which is why the overlay can be looked up in
        // the next line without polling.
        askInto(page, &answers);
        QPointer<ConfirmOverlay> overlay = confirmation();
        QVERIFY(overlay && overlay->isVisible());
        // Cancel holds the focus at the start, so a key pressed without thinking keeps the keys.
        QCOMPARE(focusIn(m_window.get()), overlay->cancelButton());
        // Input goes to the native window and not to a widget, so Qt's own routing decides who
        // gets it, as with real input.
        QWindow *window = m_window->windowHandle();
        auto centreOf = [this](QWidget *w) { return w->mapTo(m_window.get(), w->rect().center()); };
        // Tied to the application and not to the window, because one row deletes the window inside
        // this very function.
        postInput(qApp, [&, window] {
            if (way == QLatin1String("click Clear cache"))
                QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(overlay->confirmButton()));
            else if (way == QLatin1String("click Cancel"))
                QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(overlay->cancelButton()));
            else if (way == QLatin1String("click beside"))
                QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(2, 2));
            else if (way == QLatin1String("mouse back"))
                QTest::mouseClick(window, Qt::BackButton, {}, QPoint(2, 2));
            else if (way == QLatin1String("Alt+Left"))
                QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
            else if (way == QLatin1String("page hidden"))
                page->hide();
            else if (way == QLatin1String("page deleted"))
                delete page;
            else if (way == QLatin1String("window closed"))
                m_window->close();
            else if (way == QLatin1String("window deleted")) {
                // The toast host goes before the window it was made for, as in cleanup().
                m_toasts.reset();
                m_window.reset();
            } else {
                // The remaining rows name their keys, separated by blanks: "Tab Space" presses Tab
                // and then Space. A new row that is not made of these names needs a branch of its
                // own above.
                static const QHash<QString, Qt::Key> keys{{QStringLiteral("Tab"), Qt::Key_Tab},
                                                          {QStringLiteral("Space"), Qt::Key_Space},
                                                          {QStringLiteral("Enter"), Qt::Key_Enter},
                                                          {QStringLiteral("Return"), Qt::Key_Return},
                                                          {QStringLiteral("Escape"), Qt::Key_Escape},
                                                          {QStringLiteral("Back"), Qt::Key_Back}};
                for (const QString &key : way.split(QLatin1Char(' ')))
                    QTest::keyClick(window, keys.value(key));
            }
        });
        // Polling runs the event loop, which delivers the posted input and then resumes the
        // waiting coroutine.
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), yes);
        // The overlay deletes itself after the answer; the guarded pointer shows when that has
        // happened.
        QTRY_VERIFY(!overlay);
        // Nothing answers a second time: not the deletions still due, not the window going.
        testing::endLeftoverWaits();
        m_toasts.reset();
        m_window.reset();
        testing::endLeftoverWaits();
        // The list would hold a second entry if taking down the window had answered the question
        // again.
        QCOMPARE(answers.size(), 1);
    }

    // The question of the delete button, answered as the user's click arrives: "Clear cache"
    // clears the keys and the page shows it; Cancel keeps them. The focus goes back to the
    // delete button, or to the page once the button has gone with the keys.
    void clearingAnsweredWhileTheLoopRuns_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::newRow("Clear cache") << true;
        QTest::newRow("Cancel") << false;
    }
    void clearingAnsweredWhileTheLoopRuns()
    {
        QFETCH(bool, clear);
        m_keys->keys = 2;
        open();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QToolButton *trash = m_screen->keysDeleteIcon();
        QVERIFY(trash->isVisible());
        QCOMPARE(trash->accessibleName(), texts().settings.clear());
        QWindow *window = m_window->windowHandle();
        // The button gets the focus first and is then pressed by key, so there is a defined place
        // for the focus to return to.
        postInput(m_window.get(), [trash, window] {
            trash->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window, Qt::Key_Space);
        });
        // The question opens inside the posted input, so it is not there yet when this line is
        // reached.
        QTRY_VERIFY(confirmation() && confirmation()->isVisible());
        QPointer<ConfirmOverlay> overlay = confirmation();
        // The row decides which of the two buttons is clicked; both belong to the overlay and are
        // used before it goes.
        QPushButton *answer = clear ? overlay->confirmButton() : overlay->cancelButton();
        postInput(m_window.get(), [this, answer, window] {
            QTest::mouseClick(window, Qt::LeftButton, {}, answer->mapTo(m_window.get(), answer->rect().center()));
        });
        QTRY_VERIFY(!overlay);
        if (clear) {
            QTRY_COMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheEmpty());
            QCOMPARE(m_keys->keys, 0);
            QCOMPARE(m_toasts->visibleTexts(), QStringList{texts().settings.clearedToast(2)});
            // The delete button is hidden once no keys are left and cannot take the focus back, so
            // the page itself gets it.
            QCOMPARE(focusIn(m_window.get()), m_screen);
        } else {
            // After Cancel the button is still there and receives the focus again; no clearing was
            // tried and the count stays 2.
            QTRY_COMPARE(focusIn(m_window.get()), trash);
            QCOMPARE(m_keys->clears, 0);
            QCOMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheSubtitle(2));
        }
    }

    // In the navigation frame the open question holds the keyboard and the window: Tab and
    // Shift+Tab go round its card, the side menu takes neither the focus nor a click, and
    // closing it gives the focus back to the delete button.
    void questionHoldsTheFrame()
    {
        m_keys->keys = 2;
        QList<QUrl> opened;
        // The three hooks that lead out of the frame are replaced by recorders, so any menu entry
        // that fires by mistake leaves a trace in the list.
        ShellHooks hooks = ShellHooks::defaults();
        hooks.openExternal = [&opened](const QUrl &url) { opened.append(url); };
        hooks.openInApp = [&opened](const QUrl &url, const QString &, Router &) { opened.append(url); };
        hooks.openFeedback = [&opened](QWidget *) { opened.append(QUrl(QStringLiteral("feedback:"))); };
        // Declared before the frame, so it outlives the shell, which refers to it.
        Router router(hooks);
        // Filled when the router builds the page, not before; the wait further down checks it for
        // null.
        QPointer<SettingsScreen> screen;
        router.setPageBuilder(RouteId::Settings, [&](const Route &, Router &) -> QWidget * {
            screen = new SettingsScreen(*m_container, m_keys);
            return new PageScaffold(texts().settings.title(), screen);
        });
        QWidget frame;
        auto *column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        auto *shell = new MenuShell(router, &frame);
        column->addWidget(shell);
        router.go(SettingsRoute{});
        frame.resize(1280, 800);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        QTRY_VERIFY(screen && screen->keyCount() == 2);
        QWindow *window = frame.windowHandle();
        QToolButton *trash = screen->keysDeleteIcon();
        // Reads the frame's focus on each call and is false when nothing has the focus.
        auto inSideMenu = [&] { return shell->sideMenu()->isAncestorOf(frame.focusWidget()); };
        auto ask = [&] {
            postInput(&frame, [trash, window] {
                trash->setFocus(Qt::TabFocusReason);
                QTest::keyClick(window, Qt::Key_Space);
            });
        };

        ask();
        ConfirmOverlay *overlay = nullptr;
        // The assignment is repeated at each attempt, so the pointer is that of the overlay
        // finally found.
        QTRY_VERIFY((overlay = frame.findChild<ConfirmOverlay *>()) && overlay->isVisible());
        QCOMPARE(frame.focusWidget(), overlay->cancelButton());
        for (int i = 1; i <= 5; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            // The card has two stops and starts on Cancel: odd steps land on the confirming
            // button, even ones on Cancel. After five steps the focus is on the confirming button.
            QCOMPARE(frame.focusWidget(), i % 2 ? overlay->confirmButton() : overlay->cancelButton());
        }
        for (int i = 1; i <= 5; ++i) {
            QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
            // Starts from the confirming button, so the odd steps backwards land on Cancel, and
            // the fifth leaves the focus there for the checks that follow.
            QCOMPARE(frame.focusWidget(), i % 2 ? overlay->cancelButton() : overlay->confirmButton());
        }
        // The focus put behind the card comes back to it.
        shell->sideMenu()->tiles().first()->setFocus(Qt::OtherFocusReason);
        QVERIFY(overlay->isAncestorOf(frame.focusWidget()));
        // Tab Tab Space from Cancel presses Cancel, nothing in the side menu.
        QCOMPARE(frame.focusWidget(), overlay->cancelButton());
        // Cancel, confirming button, Cancel: the second Tab closes the circle, so Space presses
        // Cancel.
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY(!frame.findChild<ConfirmOverlay *>());
        // Neither the route nor the list of opened targets has changed, so no key got through to
        // the side menu.
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        QCOMPARE(frame.focusWidget(), trash);
        QVERIFY(opened.isEmpty());

        // A click on the side menu answers "no" and reaches nothing behind the card, also
        // when the button comes up only after everything due was deleted.
        ask();
        // Looked up again, because the first overlay has been deleted and its pointer is stale.
        QTRY_VERIFY((overlay = frame.findChild<ConfirmOverlay *>()) && overlay->isVisible());
        DrawerListTile *home = shell->sideMenu()->tile(texts().menu.home());
        QVERIFY(home);
        // The centre of the Home tile in frame coordinates, where the overlay lies above it.
        const QPoint onHome = home->mapTo(&frame, home->rect().center());
        // Press and release are sent apart, so that something can happen between them.
        QTest::mousePress(window, Qt::LeftButton, {}, onHome);
        // Carries out the deletions due at this moment. If the press alone removed the overlay,
        // the release would now land on the Home tile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseRelease(window, Qt::LeftButton, {}, onHome);
        QTRY_VERIFY(!frame.findChild<ConfirmOverlay *>());
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        QVERIFY(!inSideMenu());
        QCOMPARE(frame.focusWidget(), trash);
        // Covers both rounds: Cancel by key and the click beside the card.
        QCOMPARE(m_keys->clears, 0);
        QVERIFY(opened.isEmpty());
        testing::endLeftoverWaits();
    }

    // The report of the cleared keys stands at the bottom right of the window, clear of
    // the side menu, at any width.
    void clearedToastStandsBottomRight_data()
    {
        QTest::addColumn<int>("width");
        // A narrow and a wide frame, since the side menu may be hidden in one of them.
        QTest::newRow("700 px") << 700;
        QTest::newRow("1280 px") << 1280;
    }
    void clearedToastStandsBottomRight()
    {
        QFETCH(int, width);
        m_keys->keys = 2;
        Router router(ShellHooks::defaults());
        QPointer<SettingsScreen> screen;
        router.setPageBuilder(RouteId::Settings, [&](const Route &, Router &) -> QWidget * {
            screen = new SettingsScreen(*m_container, m_keys);
            return new PageScaffold(texts().settings.title(), screen);
        });
        QWidget frame;
        // This test needs a toast host on its own frame; the one from init() belongs to another
        // window.
        ToastHost toasts(&frame);
        auto *column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        auto *shell = new MenuShell(router, &frame);
        column->addWidget(shell);
        router.go(SettingsRoute{});
        frame.resize(width, 800);
        frame.show();
        // Being on screen is enough here, as no key presses are sent and the window need not be
        // active.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QTRY_VERIFY(screen && screen->keyCount() == 2);
        // The tile is triggered by a direct call, so the test does not depend on where it lies at
        // either width.
        postInput(&frame, [screen] {
            if (screen)
                screen->tapKeysTile();
        });
        ConfirmOverlay *overlay = nullptr;
        QTRY_VERIFY((overlay = frame.findChild<ConfirmOverlay *>()) && overlay->isVisible());
        QPushButton *confirm = overlay->confirmButton();
        // Posted, so the answer arrives while the flow that opened the question is suspended.
        postInput(&frame, [confirm] { confirm->click(); });
        QTRY_COMPARE(toasts.visibleTexts(), QStringList{texts().settings.clearedToast(2)});
        // Found by its object name, so renaming the toast's frame breaks this search.
        QFrame *toast = frame.findChild<QFrame *>(QStringLiteral("Toast"));
        QVERIFY(toast && toast->isVisible());
        const QRect at = toast->geometry();
        // Added to the failure messages, so a failed check shows the position and both sizes.
        const QString where = QStringLiteral("toast at %1,%2 %3 x %4 in %5 x %6")
                                  .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                  .arg(frame.width()).arg(frame.height());
        QVERIFY2(frame.rect().contains(at), qPrintable(where));
        // QRect::right() is the last pixel inside, hence the minus 1. In a frame 700 wide, a toast
        // ending at pixel 683 leaves 700 - 1 - 683 = 16, within the limit of 32. The bottom is
        // measured likewise.
        QVERIFY2(frame.width() - 1 - at.right() <= 32 && frame.height() - 1 - at.bottom() <= 32, qPrintable(where));
        QVERIFY2(at.center().x() > frame.width() / 2, qPrintable(where));
        QWidget *menu = shell->sideMenu();
        // A hidden menu covers nothing, so the overlap is checked only while it is visible. Its
        // rectangle is first moved into frame coordinates, as it is not a direct child.
        if (menu->isVisible())
            QVERIFY2(!QRect(menu->mapTo(&frame, QPoint(0, 0)), menu->size()).intersects(at), qPrintable(where));
        testing::endLeftoverWaits();
    }

    void keysOverCredentialStore()
    {
        auto store = std::make_shared<MemoryCredentialStore>();
        // Four entries that count as two keys: the "device_fp_1" entry adds nothing to the number,
        // and "other" does not belong to the saved keys.
        waitForTask(store->write(QStringLiteral("device_pw_1"), QStringLiteral("a")));
        waitForTask(store->write(QStringLiteral("device_fp_1"), QStringLiteral("ff")));
        waitForTask(store->write(QStringLiteral("device_pw_2"), QStringLiteral("b")));
        waitForTask(store->write(QStringLiteral("other"), QStringLiteral("c")));
        auto keys = savedDeviceKeysOver(store);
        QCOMPARE(waitForTask(keys->count()), 2);

        store->setFailing(true);
        // A store that cannot be read raises an exception instead of reporting 0 keys.
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->count()));
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->clearAll()));
        store->setFailing(false);
        QCOMPARE(waitForTask(keys->count()), 2); // a failure is not remembered

        // One removal goes through and the next fails, so clearing stops halfway and reports it as
        // an exception.
        store->failRemovalsAfter(1);
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->clearAll()));
        store->failRemovalsAfter(-1);
        // After the interrupted attempt one key is left, and the result counts what this call
        // removed and not the 2 from the start.
        QCOMPARE(waitForTask(keys->clearAll()), 1);
        QCOMPARE(waitForTask(keys->count()), 0);
        // Four entries were written and one remains, so the "device_fp_1" entry has gone along
        // with the passwords.
        QCOMPARE(store->entries().size(), 1); // "other" stays
    }
};

// Creates the application that the widgets need and runs the slots above in their declared order.
QTEST_MAIN(TstSettingsScreen)
#include "tst_settings_screen.moc"
