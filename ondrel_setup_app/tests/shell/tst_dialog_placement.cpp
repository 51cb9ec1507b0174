// Every dialog of the app opens centred on the app's window and wholly on the screen, the
// window manager's frame included: on an X server of the test's own with a window manager
// (the frames, their sizes and the placing are the window manager's), the 1280x800 window
// at the screen's corner, away from it, and partly past the screen's lower right edge. The
// key and certificate questions come as the app asks them, through its key prompts over
// the window. And the window itself, narrowed by the window manager from 1280 px to 480 or
// 512 px on each kind of page (Home, settings, device search and manual set-up, a device,
// its firmware update, the log, the wizard's steps), in German and French, takes the width
// asked in one step.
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
#include "ondrel_setup_app/tests/support/page_tour.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QProcess>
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
