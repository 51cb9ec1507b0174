// Every button that is busy with the work it started shows it the same way: the button
// spinner stands in its icon's place (before the label, or in place of a label the
// button drops while busy, or in the middle of an icon-only tool button), in the label's
// colour, and is gone again once the work has ended. One row per busy button, each
// pressed in the real window; the look is checked while the work is still under way
// (before the event loop runs again), then the work is let end. The two Test Connection
// buttons of the wizard's address pages are checked with their pages' own tests.
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/tests/support/button_ink.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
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
#include "tools/device-simulator/core/sim_device.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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
    App()
        : AppWindow(
              {.hmacKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", // signed calls go out
               .scanner = true})
    {
        window->resize(1100, 800);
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

/// Starts the work of one busy button in `app` and gives the button.
using Press = std::function<QAbstractButton *(App &)>;

} // namespace

class TstBusyButtons : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<sim::SimDevice> m_meter;
    std::unique_ptr<sim::SimDevice> m_brenvo;
    std::map<QString, Press> m_presses;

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

        m_presses[QStringLiteral("manual setup: Check Connection")] = [](App &app) -> QAbstractButton * {
            (void)app.router->push(ManualSetupRoute{});
            auto *page = app.shown<ManualSetupPage>();
            if (!page)
                return nullptr;
            page->address().setText(testHost(1)); // nothing answers there
            page->checkButton()->click();
            return page->checkButton();
        };
        m_presses[QStringLiteral("meter settings: Save")] = [this](App &app) -> QAbstractButton * {
            (void)app.router->push(WifiMeterSettingsRoute{deviceOf(*m_meter)});
            // The form, once the meter's settings have been read.
            if (!QTest::qWaitFor([&] { return app.shown<QPushButton>(QStringLiteral("MeterSave")) != nullptr; }, 60000))
                return nullptr;
            QPushButton *save = app.shown<QPushButton>(QStringLiteral("MeterSave"));
            save->click();
            return save;
        };
        m_presses[QStringLiteral("feedback: Submit")] = [](App &app) -> QAbstractButton * {
            auto *dialog = new FeedbackDialog(app.window.get(), *app.container);
            dialog->messageField()->setPlainText(QStringLiteral("Setup was easy"));
            dialog->submitButton()->click();
            return dialog->submitButton();
        };
        m_presses[QStringLiteral("device key: Verify")] = [](App &app) -> QAbstractButton * {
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
            dialog->verifyButton()->click();
            return dialog->verifyButton();
        };
        m_presses[QStringLiteral("wizard: Next during the manual's pre-scan")] = [this](App &app) -> QAbstractButton * {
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
            stepper->nextButton()->click();
            return stepper->nextButton();
        };
        m_presses[QStringLiteral("debug log: Share")] = [](App &app) -> QAbstractButton * {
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
            screen->shareButton()->click();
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
        QPointer<QAbstractButton> pressed = m_presses.at(button)(app);
        QVERIFY2(pressed, "the button was not reached");
        // The work is under way until the event loop runs again; its layout is done.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(!pressed->isEnabled());
        const QString wrong = labelled ? ringBeforeText(pressed) : ringInTheMiddle(pressed);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(ringOn(pressed)->isTurning());

        // The work ends (it fails or is answered): no ring any more.
        QTRY_VERIFY(!pressed || !ringOn(pressed));

        if (button == QLatin1String("wizard: Next during the manual's pre-scan")) {
            // Next waits for the pre-scan only so long; on a slow machine the scan goes on
            // after it. The run ends once the scan has read the manual and landed.
            const Vendor vendor = gridmoorVendor(true);
            const ManualMapKey key{*vendor.manual, docLanguageCode(), QStringLiteral("brenvo9s")};
            QTRY_VERIFY([&] {
                const auto map = app.container->peek(manualMapProvider(key));
                return map && !map->isLoading();
            }());
            testing::endLeftoverWaits();
        }
    }
};

QTEST_MAIN(TstBusyButtons)
#include "tst_busy_buttons.moc"
