// Every button that is busy with the work it started shows it the same way: the button
// spinner stands in its icon's place (before the label, or in place of a label the
// button drops while busy, or in the middle of an icon-only tool button), in the label's
// colour, and is gone again once the work has ended. Pressed from the keyboard, it keeps
// the focus while it is busy. One row per busy button, each pressed in the real window;
// the look and the focus are checked while the work is still under way (before the event
// loop runs again), then the work is let end. The two Test Connection buttons of the
// wizard's address pages are checked with their pages' own tests (and in
// tst_focus_and_edges, held busy across many turns of the event loop).
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/tests/support/button_ink.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/screens/debug_log/debug_log_screen.h"
#include "ondrel_setup_app/screens/manual_setup/manual_setup_page.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoroTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

/// The visible ring on `button`, if any.
Spinner *ringOn(QAbstractButton *button)
{
    for (Spinner *s : button->findChildren<Spinner *>())
        if (s->isVisible())
            return s;
    return nullptr;
}

/// Empty when the button's visible ring stands alone in its middle (a button without a
/// label), in the colour of its label; else what is wrong.
QString ringInTheMiddle(QAbstractButton *button)
{
    Spinner *ring = ringOn(button);
    if (!ring)
        return QStringLiteral("no ring is shown");
    const QRect at = ring->geometry();
    const QString figures = QStringLiteral("ring %1..%2 x %3..%4 in a button of %5 x %6")
                                .arg(at.left()).arg(at.right()).arg(at.top()).arg(at.bottom())
                                .arg(button->width()).arg(button->height());
    if (!button->text().isEmpty())
        return QStringLiteral("the button keeps its label \"%1\": ").arg(button->text()) + figures;
    if (!button->rect().contains(at) || (at.center() - button->rect().center()).manhattanLength() > 2)
        return QStringLiteral("the ring is not in the middle: ") + figures;
    const QPalette::ColorGroup group = button->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (ring->color() != button->palette().color(group, QPalette::ButtonText))
        return QStringLiteral("the ring's colour %1 is not the label's %2")
            .arg(ring->color().name(QColor::HexArgb),
                 button->palette().color(group, QPalette::ButtonText).name(QColor::HexArgb));
    return {};
}

/// The app's window, shown; the back-end points at a closed port of the test's block, so
/// what is asked of it fails, but only once the event loop runs.
struct App : AppWindow {
    explicit App(const QString &language = QStringLiteral("en"), QSize size = QSize(1100, 800))
        : AppWindow(
              {.hmacKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", // signed calls go out
               .scanner = true,
               .language = language})
    {
        // The one-time feedback prompt has been seen: it would open over the window and take
        // the keys.
        (void)container->read(sharedPreferencesProvider)->setBool(SettingsStore::kFeedbackPromptShown, true);
        window->resize(size);
        window->show();
    }
    template <class T>
    T *shown(const QString &name = {}) const
    {
        for (T *w : window->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
};

/// Opens where one busy button is in `app` and gives the button, ready to be pressed.
using Reach = std::function<QAbstractButton *(App &)>;

} // namespace

class TstBusyButtons : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<sim::SimDevice> m_meter;
    std::unique_ptr<sim::SimDevice> m_brenvo;
    std::map<QString, Reach> m_reaches;

    static std::unique_ptr<sim::SimDevice> simulated(int host, const QString &type)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = testAddress(host);
        cfg.setupDone = true;
        auto device = std::make_unique<sim::SimDevice>(cfg);
        device->start();
        return device;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_meter = simulated(20, QStringLiteral("wifimeter"));
        m_brenvo = simulated(21, QStringLiteral("brenvo9s"));

        m_reaches[QStringLiteral("manual setup: Check Connection")] = [](App &app) -> QAbstractButton * {
            (void)app.router->push(ManualSetupRoute{});
            auto *page = app.shown<ManualSetupPage>();
            if (!page)
                return nullptr;
            page->address().setText(testHost(1)); // nothing answers there
            return page->checkButton();
        };
        m_reaches[QStringLiteral("meter settings: Save")] = [this](App &app) -> QAbstractButton * {
            (void)app.router->push(WifiMeterSettingsRoute{deviceOf(*m_meter)});
            // The form, once the meter's settings have been read.
            if (!QTest::qWaitFor([&] { return app.shown<QPushButton>(QStringLiteral("MeterSave")) != nullptr; }, 60000))
                return nullptr;
            return app.shown<QPushButton>(QStringLiteral("MeterSave"));
        };
        m_reaches[QStringLiteral("feedback: Submit")] = [](App &app) -> QAbstractButton * {
            auto *dialog = new FeedbackDialog(app.window.get(), *app.container);
            dialog->messageField()->setPlainText(QStringLiteral("Setup was easy"));
            return dialog->submitButton();
        };
        m_reaches[QStringLiteral("device key: Verify")] = [](App &app) -> QAbstractButton * {
            DevicePasswordDialogSpec spec;
            spec.verify = [](QString) -> QCoro::Task<DeviceKeyCheck> {
                QTimer later;
                later.setSingleShot(true);
                later.start(0);
                co_await later; // the device answers in a later turn
                co_return DeviceKeyCheck::Rejected;
            };
            auto *dialog = new DevicePasswordDialog(spec, app.window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            dialog->field()->setText(QStringLiteral("secret"));
            return dialog->verifyButton();
        };
        m_reaches[QStringLiteral("wizard: Next during the manual's pre-scan")] = [this](App &app) -> QAbstractButton * {
            const DevDevice brenvo = deviceOf(*m_brenvo);
            app.router->go(HomeRoute{});
            (void)app.router->push(NewProvisionRoute{std::any(brenvo)});
            auto *stepper = app.shown<NewProvisionStepper>();
            if (!stepper)
                return nullptr;
            settle(100); // the run starts
            NewProvisionNotifier *run = app.container->notifier(newProvisionProvider);
            run->selectLanguage(DeviceLanguage::english);
            run->nextStep();
            run->selectMode(MainMode::mode1);
            run->nextStep();
            if (run->state().currentPage() != ProvisionStep::vendorSelection)
                return nullptr;
            run->selectManualVendor(gridmoorVendor(true)); // the pre-scan runs from here
            return stepper->nextButton();
        };
        m_reaches[QStringLiteral("debug log: Share")] = [](App &app) -> QAbstractButton * {
            AppLogger::init(
                []() -> QCoro::Task<QString> {
                    QTimer later;
                    later.setSingleShot(true);
                    later.start(0);
                    co_await later; // the archive is made in a later turn
                    throw StateError(QStringLiteral("no room for the archive"));
                },
                {});
            app.router->go(DebugLogRoute{});
            auto *screen = app.shown<DebugLogScreen>();
            if (!screen)
                return nullptr;
            return screen->shareButton();
        };
    }

    void cleanupTestCase()
    {
        AppLogger::init(nullptr, {});
        testing::endLeftoverWaits();
    }

    void busyButtonShowsTheButtonSpinner_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("labelled"); // keeps its label while busy
        const auto row = [](const char *button, bool labelled) {
            QTest::newRow(button) << QString::fromLatin1(button) << labelled;
        };
        row("manual setup: Check Connection", true);
        row("meter settings: Save", true);
        row("feedback: Submit", false); // the ring in place of the label
        row("device key: Verify", true);
        row("wizard: Next during the manual's pre-scan", true);
        row("debug log: Share", false); // an icon-only tool button
    }

    void busyButtonShowsTheButtonSpinner()
    {
        QFETCH(QString, button);
        QFETCH(bool, labelled);
        App app;
        settle(100);
        QPointer<QAbstractButton> pressed = m_reaches.at(button)(app);
        QVERIFY2(pressed, "the button was not reached");
        pressed->click();
        // The work is under way until the event loop runs again; its layout is done.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(!pressed->isEnabled());
        const QString wrong = labelled ? ringBeforeText(pressed) : ringInTheMiddle(pressed);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(ringOn(pressed)->isTurning());

        // The work ends (it fails or is answered): no ring any more.
        QTRY_VERIFY(!pressed || !ringOn(pressed));

        if (button == QLatin1String("wizard: Next during the manual's pre-scan"))
            waitForThePreScan(app);
    }

    // Each busy button pressed with Return while the keyboard's focus is on it, in English
    // and Dutch at 1024x600 and 1280x800: while it is busy (disabled for its work) the focus
    // stays on it, as the bus reads it too, and once the work has ended it is on a control
    // that takes it.
    void busyButtonKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char *button :
             {"manual setup: Check Connection", "meter settings: Save", "feedback: Submit", "device key: Verify",
              "wizard: Next during the manual's pre-scan", "debug log: Share"})
            for (const QString language : {"en", "nl"})
                for (const QSize size : {QSize(1024, 600), QSize(1280, 800)})
                    QTest::addRow("%s, %s %dx%d", button, qPrintable(language), size.width(), size.height())
                        << QString::fromLatin1(button) << language << size;
    }
    void busyButtonKeepsTheFocus()
    {
        QFETCH(QString, button);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        m_locales.setLocale(language == QLatin1String("nl") ? AppLocale::nl : AppLocale::en);
        const auto english = qScopeGuard([this] { m_locales.setLocale(AppLocale::en); });
        App app(language, size);
        settle(100);
        QPointer<QAbstractButton> pressed = m_reaches.at(button)(app);
        QVERIFY2(pressed, "the button was not reached");
        QTRY_VERIFY(pressed->isEnabled() && pressed->isVisible());
        // The keys go to the button's window (a dialog's own, or the app's).
        QWidget *window = pressed->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window->windowHandle());
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        pressed->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pressed.data()));
        // Return goes down and up where the keyboard's focus is, each time, before the event
        // loop runs again (QTest's keys to a window let it run after each).
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
        // The work is under way until the event loop runs again.
        QVERIFY(!pressed->isEnabled());
        QVERIFY(ringOn(pressed));
        QVERIFY2(QApplication::focusWidget() == pressed,
                 qPrintable(QStringLiteral("the focus went to %1").arg(describe(QApplication::focusWidget()))));
        QAccessibleInterface *bus = QAccessible::queryAccessibleInterface(pressed);
        QVERIFY(bus && bus->state().focused);

        // The work ends: the focus is on a control that takes it, in the same window.
        QTRY_VERIFY(!pressed || !ringOn(pressed));
        settle(50);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(focus && focus->isEnabled() && focus->isVisible(),
                 qPrintable(QStringLiteral("the focus is on %1").arg(describe(focus))));
        if (button == QLatin1String("wizard: Next during the manual's pre-scan"))
            waitForThePreScan(app);
    }

private:
    /// Next waits for the wizard's pre-scan only so long; on a slow machine the scan goes on
    /// after it. The run ends once the scan has read the manual and landed.
    void waitForThePreScan(App &app)
    {
        const Vendor vendor = gridmoorVendor(true);
        const ManualMapKey key{*vendor.manual, docLanguageCode(), QStringLiteral("brenvo9s")};
        QTRY_VERIFY([&] {
            const auto map = app.container->peek(manualMapProvider(key));
            return map && !map->isLoading();
        }());
        testing::endLeftoverWaits();
    }
};

QTEST_MAIN(TstBusyButtons)
#include "tst_busy_buttons.moc"
