// Every dialog of the app opens centred on the app's window and wholly on the screen, the
// window manager's frame included: on an X server of the test's own with a window manager
// (the frames, their sizes and the placing are the window manager's), the 1280x800 window
// at the screen's corner, away from it, and partly past the screen's lower right edge. The
// key and certificate questions come as the app asks them, through its key prompts over
// the window. The key prompt that grows (a wrong key's error line) stays centred. Dialogs
// over dialogs hold the keys: the certificate question that opens over the date picker or
// over the key prompt (a simulated device on this test's block restarts with a new
// certificate), and after a click on the wizard's Next, takes the keys; when it closes, the
// dialog beneath has them back. Keys as a user types them, the focus read as the bus reads it.
// And the window itself, narrowed by the window manager from 1280 px to 480 or 512 px on each
// kind of page (Home, settings, device search and manual set-up, a device, its firmware update,
// the log, the wizard's steps), in German and French, takes the width asked in one step.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"
#include "ondrel_setup_app/screens/device/device_dialogs.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"
#include "ondrel_setup_app/tests/support/x_window_tools.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"
#include "ondrel_setup_app/tests/support/bus_focus.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "tools/device-simulator/core/sim_device.h"
#include "ondrel_setup_app/tests/support/page_tour.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QLineEdit>
#include <QTableView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("[%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

/// The rectangle of the window `id` on the screen with the window manager's frame around
/// it, as the X server shows it; empty until the window manager has framed and shown it.
QRect framedRect(WId id)
{
    const QString extents =
        xTool(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(id), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList n = extents.mid(extents.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
    if (!extents.contains(QLatin1Char('=')) || n.size() != 4)
        return {};
    const QRect inner = shownRect(id);
    if (inner.isEmpty())
        return {};
    return inner.marginsAdded(
        QMargins(n[0].trimmed().toInt(), n[2].trimmed().toInt(), n[1].trimmed().toInt(), n[3].trimmed().toInt()));
}

/// The shown dialog.
QDialog *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

/// What is wrong with where the dialog's frame `dialog` stands over the window's frame
/// `window` on a screen whose free area is `screen`: it must lie wholly on the screen, and
/// centred on the window as far as the screen lets it (where it does not, it stands at the
/// screen's edge).
QString misplaced(const QRect &dialog, const QRect &window, const QRect &screen)
{
    QStringList out;
    if (!screen.contains(dialog))
        out << QStringLiteral("it reaches past the screen %1").arg(rectText(screen));
    const auto axis = [&](const char *name, int dialogCentre, int windowCentre, int low, int high, int edgeLow,
                          int edgeHigh) {
        if (std::abs(dialogCentre - windowCentre) <= 1)
            return;
        // Off the centre only where it would reach past the screen's edge, and then at it.
        const bool heldAtEdge = (dialogCentre < windowCentre && high == edgeHigh) ||
                                (dialogCentre > windowCentre && low == edgeLow);
        if (!heldAtEdge)
            out << QStringLiteral("its centre's %1 is %2, the window's %3")
                       .arg(QLatin1String(name))
                       .arg(dialogCentre)
                       .arg(windowCentre);
    };
    axis("x", dialog.center().x(), window.center().x(), dialog.left(), dialog.right(), screen.left(), screen.right());
    axis("y", dialog.center().y(), window.center().y(), dialog.top(), dialog.bottom(), screen.top(), screen.bottom());
    if (out.isEmpty())
        return {};
    return QStringLiteral("the dialog %1 over the window %2: %3")
        .arg(rectText(dialog), rectText(window), out.join(QStringLiteral("; ")));
}


/// A device of the statistics' kind over HTTPS on this test's block, its page open in the
/// app's window (shown at 1280x800, active) in `language`, read with the device's key and
/// its statistics shown; the page reads the device every 200 ms, so a new certificate is met
/// at once. With `keyCached` false the key is not kept: the next question after Trust asks
/// for it.
struct DevicePageWindow {
    std::unique_ptr<sim::SimDevice> sim;
    std::unique_ptr<AppWindow> app;
    DevDevice device;
    DeviceStatisticsSection *stats = nullptr;

    DevicePageWindow(const QString &language, int host, const QString &type = QStringLiteral("brenvo9s"),
                     bool keyCached = true, bool uploads = false,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(200))
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = testAddress(host);
        cfg.setupDone = true;
        cfg.rebootDowntimeMs = 0;
        sim = std::make_unique<sim::SimDevice>(cfg);
        sim->start();
        device = deviceOf(*sim, true).withPassword(sim->deviceKey());
        app = std::make_unique<AppWindow>(AppWindowOptions{
            .more = {deviceDataTimingProvider.overrideWithValue(
                DeviceDataTiming{poll, std::chrono::minutes(2)})},
            .language = language,
            .uploadOps = uploads ? std::optional(applicationUploadOps()) : std::nullopt});
        if (keyCached)
            waitForTask(cache()->write(sim->serial(), sim->deviceKey()));
    }
    std::shared_ptr<DevicePasswordCache> cache() { return app->container->read(devicePasswordCacheProvider); }
    QWidget *window() { return app->window.get(); }

    /// Shows the window and opens the device page; false when it is not read.
    bool open()
    {
        window()->resize(1280, 800);
        window()->move(160, 120);
        window()->show();
        if (!QTest::qWaitForWindowActive(window()))
            return false;
        (void)app->router->push(DeviceRoute{device});
        return QTest::qWaitFor(
            [&] {
                stats = window()->findChild<DeviceStatisticsSection *>();
                return stats && stats->isVisible() && stats->view() == DeviceStatisticsSection::View::Data;
            },
            60000);
    }
};

template <class D>
D *shownDialogOf()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<D *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

/// Where the keys are: the window that has them and the control in it, as the bus reads it.
QString whereTheKeysAre()
{
    QWindow *window = QGuiApplication::focusWindow();
    QWidget *focus = QApplication::focusWidget();
    return QStringLiteral("the keys go to %1, the focus is on %2")
        .arg(window ? window->objectName() : QStringLiteral("no window"),
             focus ? QString::fromLatin1(focus->metaObject()->className()) + QStringLiteral(" \"") +
                         (focus->accessibleName().isEmpty() ? focus->property("text").toString() : focus->accessibleName()) +
                         QLatin1Char('"')
                   : QStringLiteral("nothing"));
}

/// What is wrong with the keys while `dialog` should have them: the window that takes them is
/// the dialog's, the focus is in it (on `control` when given), and the bus reports it there.
QString keysFault(QWidget *dialog, QWidget *control = nullptr)
{
    if (!dialog || !dialog->isVisible())
        return QStringLiteral("the dialog is not shown; ") + whereTheKeysAre();
    QWidget *focus = QApplication::focusWidget();
    if (QGuiApplication::focusWindow() != dialog->windowHandle() || !focus || !dialog->isAncestorOf(focus) ||
        (control && focus != control))
        return whereTheKeysAre();
    const QString bus = busFocusFault(dialog);
    return bus.isEmpty() ? QString() : QStringLiteral("on the bus: ") + bus;
}

/// Asks the window manager, as a drag of the window's edge or a snap would, to make the
/// window `id` `width` pixels wide, its place and height kept.
bool windowManagerResizes(WId id, int width)
{
    QProcess p;
    p.start(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"), hexId(id), QStringLiteral("-e"),
                                       QStringLiteral("0,-1,-1,%1,-1").arg(width)});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// What differs from the window of `app` having taken the width `asked` for good, as the X
/// server shows it and the app lays it out: the layout for that width shown, and the
/// window's minimum width no wider than asked (nothing sets the window back) and, unless
/// `minimum` is 0, that minimum: what it was in the other layout.
QString widthNotTaken(TourApp &app, int asked, int minimum)
{
    // The layouts settled first: a change of one sets the window's minimum only once its
    // request, waiting in the event queue, has gone up to the window.
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *window = app.window.get();
    const int shown = shownRect(window->winId()).width();
    const bool desktop = app.window->shell()->isDesktopLayout();
    const int own = window->minimumWidth();
    if (shown == asked && window->width() == asked && own <= asked && (minimum == 0 || own == minimum) &&
        desktop == breakpoints::isDesktop(asked))
        return {};
    return QStringLiteral("asked %1 px: the window is %2 px wide on the screen, %3 px in the app, its minimum %4 px%5, "
                          "the %6 layout shown")
        .arg(asked)
        .arg(shown)
        .arg(window->width())
        .arg(own)
        .arg(minimum ? QStringLiteral(" (%1 px in the other layout)").arg(minimum) : QString())
        .arg(QLatin1String(desktop ? "wide" : "narrow"));
}

} // namespace

class TstDialogPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void dialogsOpenCentredOnTheWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QPoint>("at");
        const QList<std::pair<const char *, QPoint>> places{
            {"at the screen's corner", QPoint(0, 0)},
            {"away from the corner", QPoint(170, 130)},
            {"partly past the screen's edge", QPoint(900, 640)}};
        for (const char *dialog : {"device key", "certificate changed", "device action result", "discovery tips",
                                   "periphery tips", "date picker"})
            for (const auto &[place, at] : places)
                QTest::addRow("%s, %s", dialog, place) << QString::fromLatin1(dialog) << at;
    }
    void dialogsOpenCentredOnTheWindow()
    {
        QFETCH(QString, dialog);
        QFETCH(QPoint, at);
        AppWindow app;
        app.window->resize(1280, 800);
        app.window->move(at);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QWidget *window = app.window.get();
        QRect framed;
        QTRY_COMPARE((framed = framedRect(window->winId())).topLeft(), at);
        const QRect screen = window->screen()->availableGeometry();
        std::optional<QCoro::Task<>> asking;
        // Where the dialog stands on the screen, once the window manager shows it.
        const auto fault = [&](QDialog *d) {
            const QRect r = framedRect(d->winId());
            return r.isEmpty() ? QStringLiteral("not shown yet") : misplaced(r, framed, screen);
        };
        if (dialog == QLatin1String("periphery tips")) {
            // This one runs a loop of its own while it is open: it is read and closed from
            // there, once it stands where it belongs or after 300 readings.
            QString last;
            int readings = 0;
            QTimer watch;
            connect(&watch, &QTimer::timeout, this, [&] {
                QDialog *d = shownDialog();
                if (!d)
                    return;
                last = fault(d);
                if (last.isEmpty() || ++readings >= 300)
                    d->reject();
            });
            watch.start(20);
            showDiscoveryTipsDialog(window);
            QVERIFY2(last.isEmpty(), qPrintable(last));
            return;
        }
        if (dialog == QLatin1String("device key")) {
            asking = [](QWidget *w) -> QCoro::Task<> { (void)co_await promptForDeviceKey(w); }(window);
        } else if (dialog == QLatin1String("certificate changed")) {
            const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("9001000000000061"),
                                   QStringLiteral("k0010.02"), QStringLiteral("10.77.0.61"), true);
            asking = [](std::shared_ptr<DeviceAuthPrompts> prompts, DevDevice d) -> QCoro::Task<> {
                (void)co_await prompts->askToTrustNewCertificate(d);
            }(app.container->read(deviceAuthPromptsProvider), device);
        } else if (dialog == QLatin1String("device action result")) {
            asking = showDeviceActionResult(window, DeviceActionOutcome{.ok = false, .error = QStringLiteral("status 500")});
        } else if (dialog == QLatin1String("discovery tips")) {
            asking = showDiscoveryInfoDialog(window);
        } else if (dialog == QLatin1String("date picker")) {
            auto *picker = new ChartDatePicker(ChartTimespan::day, QDate(2026, 3, 14), QDate(2026, 3, 20), window);
            picker->setAttribute(Qt::WA_DeleteOnClose);
            picker->open();
        } else {
            QFAIL(qPrintable(dialog));
        }
        QPointer<QDialog> d;
        QTRY_VERIFY((d = shownDialog()));
        QTRY_VERIFY2(d && fault(d).isEmpty(), qPrintable(d ? fault(d) : QStringLiteral("the dialog closed")));
        d->reject();
        if (asking)
            QCoro::waitFor(std::move(*asking));
    }

    // The key prompt that grows while shown (the error line of a wrong key, typed and sent
    // with Return) stays centred on the window, or held at the screen's edge where the
    // window reaches past it, in English and German.
    void grownKeyPromptStaysCentred_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QPoint>("at");
        for (const char *language : {"en", "de"}) {
            QTest::addRow("%s, away from the corner", language) << QString::fromLatin1(language) << QPoint(170, 130);
            QTest::addRow("%s, partly past the screen's edge", language) << QString::fromLatin1(language) << QPoint(900, 640);
        }
    }
    void grownKeyPromptStaysCentred()
    {
        QFETCH(QString, language);
        QFETCH(QPoint, at);
        AppWindow app({.language = language});
        QWidget *window = app.window.get();
        window->resize(1280, 800);
        window->move(at);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QRect framed;
        QTRY_COMPARE((framed = framedRect(window->winId())).topLeft(), at);
        const QRect screen = window->screen()->availableGeometry();
        DeviceKeyRequest request;
        request.verify = [](QString) -> QCoro::Task<DeviceKeyCheck> { co_return DeviceKeyCheck::Rejected; };
        QCoro::Task<std::optional<QString>> asking = app.container->read(deviceAuthPromptsProvider)->askForKey(request);
        DevicePasswordDialog *prompt = nullptr;
        QTRY_VERIFY((prompt = shownDialogOf<DevicePasswordDialog>()));
        QTRY_VERIFY2(keysFault(prompt, prompt->field()).isEmpty(), qPrintable(keysFault(prompt, prompt->field())));
        QRect before;
        QTRY_VERIFY((before = framedRect(prompt->winId())).isValid() && misplaced(before, framed, screen).isEmpty());
        QVERIFY(typeKeys(QStringLiteral("wrong-key")) && press(Qt::Key_Return));
        QTRY_COMPARE(prompt->errorText(), texts().device.auth.wrongPassword());
        const auto fault = [&] {
            const QRect now = framedRect(prompt->winId());
            if (now.height() <= before.height())
                return QStringLiteral("not grown yet: %1, opened %2").arg(rectText(now), rectText(before));
            return misplaced(now, framed, screen);
        };
        // Each look asks the X server (two programs run): the wait is bounded by time, not by looks.
        (void)QTest::qWaitFor([&] { return fault().isEmpty(); }, kWaitFloorMs);
        QVERIFY2(fault().isEmpty(), qPrintable(fault()));
        QVERIFY(press(Qt::Key_Escape));
        QCOMPARE(QCoro::waitFor(std::move(asking)), std::optional<QString>());
    }

    // The certificate question that opens over the date picker (opened with the keys on the
    // device page; the device restarts with a new certificate, which the page's next reading
    // meets) has the keys, on Cancel, as the bus reads it. Answered with Escape, with Trust
    // and the key (the key prompt has the keys in turn), or with a click on Cancel, it gives
    // them back to the picker, on its day; Escape then closes the picker, and the date has them.
    void questionOverTheDatePicker_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("host");
        QTest::newRow("en, Escape") << QStringLiteral("en") << QStringLiteral("Escape") << 11;
        QTest::newRow("de, Escape") << QStringLiteral("de") << QStringLiteral("Escape") << 12;
        QTest::newRow("en, Trust and the key") << QStringLiteral("en") << QStringLiteral("Trust") << 13;
        QTest::newRow("de, Trust and the key") << QStringLiteral("de") << QStringLiteral("Trust") << 14;
        QTest::newRow("en, Cancel by mouse") << QStringLiteral("en") << QStringLiteral("mouse") << 15;
    }
    void questionOverTheDatePicker()
    {
        QFETCH(QString, language);
        QFETCH(QString, answer);
        QFETCH(int, host);
        DevicePageWindow page(language, host);
        QVERIFY(page.open());
        ChartDateNavigator *navigator = page.stats->navigator();
        QVERIFY(tabTo([&](QWidget *w) { return w == navigator->labelButton(); }));
        QVERIFY(press(Qt::Key_Space));
        ChartDatePicker *picker = nullptr;
        QTRY_VERIFY((picker = navigator->picker()) && picker->isVisible());
        QTRY_VERIFY2(keysFault(picker, picker->dayGrid()).isEmpty(), qPrintable(keysFault(picker, picker->dayGrid())));

        page.sim->rotateCertificate(); // restarted with a new certificate
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = shownDialogOf<CertificateChangedDialog>()));
        QTRY_VERIFY2(keysFault(notice, notice->cancelButton()).isEmpty(),
                     qPrintable(QStringLiteral("the question: ") + keysFault(notice, notice->cancelButton())));
        if (answer == QLatin1String("Escape")) {
            QVERIFY(press(Qt::Key_Escape));
        } else if (answer == QLatin1String("mouse")) {
            QTest::mouseClick(notice->cancelButton(), Qt::LeftButton);
        } else {
            QVERIFY(tabTo([&](QWidget *w) { return w == notice->trustButton(); }));
            QVERIFY(press(Qt::Key_Return));
            DevicePasswordDialog *prompt = nullptr;
            QTRY_VERIFY((prompt = shownDialogOf<DevicePasswordDialog>()));
            QTRY_VERIFY2(keysFault(prompt, prompt->field()).isEmpty(),
                         qPrintable(QStringLiteral("the key prompt: ") + keysFault(prompt, prompt->field())));
            QVERIFY(typeKeys(page.sim->deviceKey()) && press(Qt::Key_Return));
            QTRY_VERIFY(!shownDialogOf<DevicePasswordDialog>());
        }
        QTRY_VERIFY(!shownDialogOf<CertificateChangedDialog>());
        QTRY_VERIFY2(keysFault(picker, picker->dayGrid()).isEmpty(),
                     qPrintable(QStringLiteral("the picker again: ") + keysFault(picker, picker->dayGrid())));
        QVERIFY(press(Qt::Key_Escape));
        QTRY_VERIFY(!navigator->picker());
        QTRY_VERIFY2(keysFault(page.window(), navigator->labelButton()).isEmpty(),
                     qPrintable(keysFault(page.window(), navigator->labelButton())));
    }

    // The certificate question that opens over the key prompt, after a wrong key (the device
    // restarts with a new certificate while the prompt is open, and the page's reading meets
    // it), has the keys. Escape gives them back to the prompt's field; Trust leads to the key
    // prompt of the page's own reading (no key is kept), over the first, which has the keys
    // and gives them back to the first once the key is taken. Escape then closes the first.
    void questionOverTheKeyPrompt_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<int>("host");
        QTest::newRow("en, Escape") << QStringLiteral("en") << false << 21;
        QTest::newRow("de, Escape") << QStringLiteral("de") << false << 22;
        QTest::newRow("en, Trust and a second key prompt") << QStringLiteral("en") << true << 23;
        QTest::newRow("de, Trust and a second key prompt") << QStringLiteral("de") << true << 24;
    }
    void questionOverTheKeyPrompt()
    {
        QFETCH(QString, language);
        QFETCH(bool, trust);
        QFETCH(int, host);
        DevicePageWindow page(language, host, QStringLiteral("brenvo9s"), false);
        QVERIFY(page.open());
        // A key prompt as the app's key flow opens it, each entry checked with the device.
        DeviceKeyRequest request;
        request.device = page.device;
        request.verify = deviceKeyVerifier(page.app->container->read(deviceRepositoryProvider), page.device);
        QCoro::Task<std::optional<QString>> asking =
            page.app->container->read(deviceAuthPromptsProvider)->askForKey(request);
        DevicePasswordDialog *prompt = nullptr;
        QTRY_VERIFY((prompt = shownDialogOf<DevicePasswordDialog>()));
        QTRY_VERIFY2(keysFault(prompt, prompt->field()).isEmpty(), qPrintable(keysFault(prompt, prompt->field())));
        QVERIFY(typeKeys(QStringLiteral("wrong-key")) && press(Qt::Key_Return));
        QTRY_COMPARE(prompt->errorText(), texts().device.auth.wrongPassword());
        QTRY_VERIFY2(keysFault(prompt, prompt->field()).isEmpty(), qPrintable(keysFault(prompt, prompt->field())));

        page.sim->rotateCertificate();
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = shownDialogOf<CertificateChangedDialog>()));
        QTRY_VERIFY2(keysFault(notice, notice->cancelButton()).isEmpty(),
                     qPrintable(QStringLiteral("the question: ") + keysFault(notice, notice->cancelButton())));
        if (trust) {
            QVERIFY(tabTo([&](QWidget *w) { return w == notice->trustButton(); }));
            QVERIFY(press(Qt::Key_Return));
            DevicePasswordDialog *second = nullptr;
            QTRY_VERIFY((second = [prompt]() -> DevicePasswordDialog * {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<DevicePasswordDialog *>(w); d && d != prompt && d->isVisible())
                        return d;
                return nullptr;
            }()));
            QTRY_VERIFY2(keysFault(second, second->field()).isEmpty(),
                         qPrintable(QStringLiteral("the second key prompt: ") + keysFault(second, second->field())));
            const QPointer<DevicePasswordDialog> held(second);
            QVERIFY(typeKeys(page.sim->deviceKey()) && press(Qt::Key_Return));
            QTRY_VERIFY(!held || !held->isVisible());
        } else {
            QVERIFY(press(Qt::Key_Escape));
        }
        QTRY_VERIFY(!shownDialogOf<CertificateChangedDialog>());
        QTRY_VERIFY2(keysFault(prompt, prompt->field()).isEmpty(),
                     qPrintable(QStringLiteral("the first key prompt again: ") + keysFault(prompt, prompt->field())));
        QVERIFY(press(Qt::Key_Escape));
        QCOMPARE(QCoro::waitFor(std::move(asking)), std::optional<QString>());
        QTRY_VERIFY2(keysFault(page.window()).isEmpty(), qPrintable(keysFault(page.window())));
    }

    // The question that opens right after a click on the wizard's Next (the upload meets
    // the device's new certificate) has the keys, on Cancel; Escape gives them back to the
    // window.
    void questionAfterAClickOnNext_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("host");
        QTest::newRow("en") << QStringLiteral("en") << 31;
        QTest::newRow("de") << QStringLiteral("de") << 32;
    }
    void questionAfterAClickOnNext()
    {
        QFETCH(QString, language);
        QFETCH(int, host);
        // The page under the wizard reads the device once only: the upload meets the change.
        DevicePageWindow page(language, host, QStringLiteral("kestro"), true, true, std::chrono::hours(1));
        QVERIFY(page.open());
        (void)page.app->router->push(NewProvisionRoute{std::any(page.device)});
        NewProvisionStepper *wizard = nullptr;
        QTRY_VERIFY((wizard = page.window()->findChild<NewProvisionStepper *>()) && wizard->isVisible() &&
                    wizard->pageWidget());
        NewProvisionNotifier *run = page.app->container->notifier(newProvisionProvider);
        run->selectLanguage(DeviceLanguage::english);
        run->nextStep();
        run->selectMode(MainMode::mode1);
        for (int guard = 0; guard < 8 && run->state().currentPage() != ProvisionStep::cloudSetup; ++guard) {
            if (run->state().currentPage() == ProvisionStep::networkSetup)
                run->setNetworkMode(NetworkMode::ethernet);
            run->nextStep();
        }
        QCOMPARE(run->state().currentPage(), std::optional(ProvisionStep::cloudSetup));
        QTRY_VERIFY(wizard->nextButton()->isVisible() && wizard->nextButton()->isEnabled());
        page.sim->rotateCertificate();
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        CertificateChangedDialog *notice = nullptr;
        QTRY_VERIFY((notice = shownDialogOf<CertificateChangedDialog>()));
        QTRY_VERIFY2(keysFault(notice, notice->cancelButton()).isEmpty(),
                     qPrintable(QStringLiteral("the question: ") + keysFault(notice, notice->cancelButton())));
        QVERIFY(press(Qt::Key_Escape));
        QTRY_VERIFY(!shownDialogOf<CertificateChangedDialog>());
        QTRY_VERIFY2(keysFault(page.window()).isEmpty(), qPrintable(keysFault(page.window())));
    }
    // A page that is open when the window manager narrows a wide window (a drag of its edge,
    // a snap to half of a small screen) takes the width asked at once: the narrow layout is
    // chosen for that width, and nothing holds the window at the wide layout's minimum.
    void windowTakesTheWidthAskedInOneStep_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("language");
        for (const QString language : {"de", "fr"})
            for (const QString page :
                 {"home", "settings", "device search", "manual setup", "device brenvo9s", "firmware update offer",
                  "log", "periphery scan", "wizard language", "wizard vendor", "wizard upload", "wizard unsupported"})
                QTest::addRow("%s %s", qPrintable(page), qPrintable(language)) << page << language;
    }
    void windowTakesTheWidthAskedInOneStep()
    {
        QFETCH(QString, page);
        QFETCH(QString, language);
        if (!m_tour)
            m_tour = std::make_unique<PageTour>();
        TourApp app(m_tour->overridesOf(page), language);
        app.window->resize(1280, 800);
        app.window->move(100, 100);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        m_tour->pages.at(page)(app);
        if (QTest::currentTestFailed())
            return;
        const WId id = app.window->winId();
        // The page settles in the wide layout; then each narrowing and widening keeps the
        // window's minimum width (the wide layout's, then the narrow one's).
        QString last;
        QTRY_VERIFY2((last = widthNotTaken(app, 1280, 0)).isEmpty(), qPrintable(last));
        int minimum = 0;
        for (const int width : {480, 512}) {
            QVERIFY(windowManagerResizes(id, width));
            QTRY_VERIFY2((last = widthNotTaken(app, width, minimum)).isEmpty(), qPrintable(last));
            minimum = app.window->minimumWidth();
            QVERIFY(windowManagerResizes(id, 1280));
            QTRY_VERIFY2((last = widthNotTaken(app, 1280, minimum)).isEmpty(), qPrintable(last));
        }
    }

private:
    std::unique_ptr<PageTour> m_tour;
};

int main(int argc, char *argv[])
{
    ondrel::testing::OwnXServer server;
    if (!server.start({.screen = "1600x1200", .windowManager = true, .openGL = false}))
        return 1;
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TstDialogPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog_placement.moc"
