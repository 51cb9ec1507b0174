// The first web page of a window, opened from the keyboard in the real window: the
// window stays the active one, the focus comes to the new page, and Tab and Alt+Left
// work on without a click; the window keeps its state (maximised, full screen), place and
// size, and the screen never shows black or the desktop where it stands meanwhile. Every
// key goes where the window system sends it: to the application's focus window, or
// nowhere when it has none. The program runs on an X server of its own (Xvfb, with a
// window manager, openbox), since only where the window system offers OpenGL does the
// first web view make the window's native window anew. The website is served and the
// device simulated on this test's loopback block.
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/root/window_place.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/support/x_window_tools.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "ondrel_setup_app/tests/support/reading_order.h"
#include "ondrel_setup_app/tests/support/web_page_script.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLabel>
#include <QMargins>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <xcb/xcb.h>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// The window's state as the window manager keeps it (_NET_WM_STATE), its atoms sorted.
QString netWmState(WId id)
{
    const QString out = xTool(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(id), QStringLiteral("_NET_WM_STATE")});
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    QStringList atoms;
    for (const QString &atom : out.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString a = atom.trimmed();
        // Focus and attention come and go with the activation.
        if (a != QLatin1String("_NET_WM_STATE_FOCUSED") && a != QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION"))
            atoms << a;
    }
    atoms.sort();
    return atoms.join(QLatin1Char(','));
}

/// The frame the window manager draws around the window (left, right, top, bottom).
QMargins frameExtents(WId id)
{
    const QString out = xTool(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(id), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList n = out.mid(out.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
    if (n.size() != 4)
        return {};
    return QMargins(n[0].trimmed().toInt(), n[2].trimmed().toInt(), n[1].trimmed().toInt(), n[3].trimmed().toInt());
}

/// Asks the window manager, as its title bar or keyboard would, to change the window.
bool windowManagerDoes(WId id, const QStringList &what)
{
    QProcess p;
    p.start(QStringLiteral("wmctrl"), QStringList{QStringLiteral("-i"), QStringLiteral("-r"), hexId(id)} + what);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// Reads what the X server shows at some points of the screen, over and over, on a thread
/// and a connection of its own (the app's thread is busy while its native window is made
/// anew), from start() until stop(): every reading whose colour is none of the allowed
/// ones for its point is kept.
class ScreenWatch {
public:
    ScreenWatch(QList<QPoint> points, QList<QList<QRgb>> allowed)
        : m_points(std::move(points)), m_allowed(std::move(allowed))
    {
    }
    ~ScreenWatch() { (void)stop(); }

    bool start()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (!m_connection || xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_running = true;
        m_thread = std::thread([this] { watch(); });
        return true;
    }
    /// The foreign readings ("x,y #colour"), and how many readings were made in all.
    QStringList stop()
    {
        if (m_thread.joinable()) {
            m_running = false;
            m_thread.join();
        }
        if (m_connection) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
        return m_foreign;
    }
    int readings() const { return m_readings; }

private:
    void watch()
    {
        while (m_running) {
            for (qsizetype i = 0; i < m_points.size(); ++i) {
                const QPoint p = m_points[i];
                xcb_get_image_reply_t *reply = xcb_get_image_reply(
                    m_connection,
                    xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(p.x()), int16_t(p.y()), 1,
                                  1, ~0u),
                    nullptr);
                if (!reply)
                    continue;
                quint32 pixel = 0;
                if (xcb_get_image_data_length(reply) >= 4)
                    std::memcpy(&pixel, xcb_get_image_data(reply), 4);
                std::free(reply);
                const QRgb colour = 0xff000000u | (pixel & 0xffffffu);
                if (!m_allowed[i].contains(colour) && m_foreign.size() < 20)
                    m_foreign << QStringLiteral("%1,%2 %3").arg(p.x()).arg(p.y()).arg(QColor(colour).name());
                ++m_readings;
            }
        }
    }

    const QList<QPoint> m_points;
    const QList<QList<QRgb>> m_allowed;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    QStringList m_foreign;
    std::atomic<int> m_readings{0};
};

/// Whether a window that no window manager handles is shown over the screen's rectangle
/// `rect` (a picture standing in for the app's window).
bool unmanagedWindowOver(const QRect &rect)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    bool found = false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto *attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            auto *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
            found = attributes && geometry && attributes->override_redirect &&
                    attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    QRect(geometry->x, geometry->y, geometry->width, geometry->height).intersects(rect);
            std::free(attributes);
            std::free(geometry);
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return found;
}

} // namespace

class TstFirstWebPage : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<sim::SimDevice> m_device;
    std::unique_ptr<TestHttpServer> m_plainDevice;

    /// Makes the page with the entry to the web page `from` the current one and gives the
    /// test for that entry.
    bool readyToOpen(AppWindow &app, const QString &from, std::function<bool(QWidget *)> &entry)
    {
        if (from == QLatin1String("device")) {
            (void)app.router->push(DeviceRoute{deviceOf(*m_device)});
            auto *screen = qobject_cast<DeviceScreen *>(app.router->currentPage());
            if (!screen)
                return false;
            if (!QTest::qWaitFor([&] { return screen->model().webOffered; }, 60000))
                return false;
            entry = [](QWidget *w) {
                auto *tile = qobject_cast<ActionTile *>(w);
                return tile && tile->titleLabel()->text() == QLatin1String("Web Interface");
            };
        } else if (from == QLatin1String("side menu")) {
            entry = [](QWidget *w) {
                auto *tile = qobject_cast<DrawerListTile *>(w);
                return tile && tile->label() == QLatin1String("Documentation");
            };
        } else {
            entry = [](QWidget *w) {
                return w->objectName() == QLatin1String("LandingpageButtonTile") &&
                       w->accessibleName() == QLatin1String("Documentation");
            };
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_site = std::make_unique<TestHttpServer>(testAddress(2));
        m_site->route("GET", "/de/info/downloads", [](const TestHttpRequest &) {
            return TestHttpResponse::text(
                200,
                QStringLiteral("<!doctype html><html><head><title>downloads</title></head>"
                               "<body><a href=\"/de/info/downloads\">downloads</a></body></html>"),
                "text/html");
        });
        QVERIFY(m_site->listen(80));
        // A page without anything to Tab to, on the website and on a device.
        const auto plain = [](const TestHttpRequest &) {
            return TestHttpResponse::text(
                200, QStringLiteral("<!doctype html><html><head><title>plain</title></head><body><p>text</p></body></html>"),
                "text/html");
        };
        m_site->route("GET", "/plain", plain);
        m_plainDevice = std::make_unique<TestHttpServer>(testAddress(3));
        m_plainDevice->setFallback(plain);
        QVERIFY(m_plainDevice->listen(80));
        sim::SimDeviceConfig cfg;
        // A firmware with the device's own web interface: its page, with links, opens in the view.
        cfg.type = QStringLiteral("kestro");
        cfg.firmware = QStringLiteral("k0000411");
        cfg.address = testAddress(20);
        cfg.setupDone = true;
        m_device = std::make_unique<sim::SimDevice>(cfg);
        m_device->start();
    }

    void cleanupTestCase() { testing::endLeftoverWaits(); }

    // Each case in a window of its own, where its first web page makes the window's native
    // window anew.
    void firstWebPageKeepsTheWindowAndTheKeyboard_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("width");
        QTest::newRow("Documentation in the side menu") << "side menu" << 1280;
        QTest::newRow("Documentation tile on the narrow Home") << "home tile" << 600;
        QTest::newRow("the device's web interface") << "device" << 1280;
    }
    void firstWebPageKeepsTheWindowAndTheKeyboard()
    {
        QFETCH(QString, from);
        QFETCH(int, width);
        AppWindow app({.websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.window->resize(width, 800);
        app.window->show();
        app.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        std::function<bool(QWidget *)> entry;
        QVERIFY(readyToOpen(app, from, entry));
        const QString pageName =
            from == QLatin1String("device") ? QStringLiteral("DeviceWebScreen") : QStringLiteral("SiteWebScreen");
        // The window's first web page, then its second one: both alike.
        for (int round = 1; round <= 2; ++round) {
            const QByteArray where = "web page " + QByteArray::number(round);
            QVERIFY2(tabTo(entry), where);
            QWidget *start = app.router->currentPage();
            QVERIFY2(press(Qt::Key_Return), where);
            QTRY_VERIFY2(app.router->currentPage() && app.router->currentPage()->objectName() == pageName, where);
            QWidget *page = app.router->currentPage();

            // The window is still the one that takes the keys, with the focus on the new page.
            QTRY_VERIFY2(QApplication::activeWindow() == app.window.get(), where);
            QTRY_VERIFY2(page->isAncestorOf(QApplication::focusWidget()),
                         where + ": " + describeControl(QApplication::focusWidget()).toUtf8());
            // The page opens with the focus on its content, the view, as a browser's page has
            // it (not on the app bar's Back). Once the page has loaded, Tab there gives its first
            // link the focus and shows it (unless the link took it as the view took the focus
            // from the page stack), and Shift+Tab from there leaves the page for the Tab stop
            // before it, the app bar's.
            auto *view = page->findChild<QWebEngineView *>();
            QVERIFY2(view, where);
            QTRY_VERIFY2_WITH_TIMEOUT(
                runInPage(view->page(), QStringLiteral("document.readyState == 'complete' && "
                                                      "document.querySelector('a') !== null"))
                    .toBool(),
                where, 30000);
            QTRY_VERIFY2(view->focusProxy(), where);
            QWidget *inPage = view->focusProxy();
            QTRY_VERIFY2(QApplication::focusWidget() == inPage,
                         where + ": " + describeControl(QApplication::focusWidget()).toUtf8());
            if (runInPage(view->page(), QStringLiteral("document.activeElement.tagName")).toString() !=
                QLatin1String("A"))
                QVERIFY2(press(Qt::Key_Tab), where);
            QTRY_COMPARE_WITH_TIMEOUT(
                runInPage(view->page(),
                         QStringLiteral("[document.hasFocus(), document.activeElement.tagName,"
                                        " document.activeElement.matches(':focus-visible')].join(' ')"))
                    .toString(),
                QStringLiteral("true A true"), 10000);
            QCOMPARE(QApplication::focusWidget(), inPage);
            const QList<QWidget *> order = readingOrder(page);
            const qsizetype at = order.indexOf(inPage);
            QVERIFY2(at > 0, where + describeControls(order).toUtf8());
            QVERIFY2(press(Qt::Key_Backtab, Qt::ShiftModifier), where);
            QTRY_COMPARE(QApplication::focusWidget(), order.at(at - 1));
            // Alt+Left goes back to the page it was opened from.
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router->currentPage() == start, where);
            QCOMPARE(QApplication::activeWindow(), app.window.get());
        }
    }

    // The web pages' own controls and the web view meet Tab in reading order, and Shift+Tab
    // the other way round; the view is one stop where the page has nothing to Tab to.
    void webPageTabsInReadingOrder_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("the website") << "website";
        QTest::newRow("the website, not reached") << "website failed";
        QTest::newRow("a device's web interface") << "device";
    }
    void webPageTabsInReadingOrder()
    {
        QFETCH(QString, page);
        AppWindow app({.websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.window->resize(1280, 720);
        app.window->show();
        app.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QWidget *start = app.router->currentPage();
        if (page == QLatin1String("device")) {
            const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00005678"), QStringLiteral("k0000411"),
                                   testHost(3), false);
            (void)app.router->pushPage(createDeviceWebPage(*app.container, *app.router, device, std::nullopt, false));
        } else {
            // A closed port of this test's block for the site that is not reached.
            const QString address = page == QLatin1String("website")
                                        ? QStringLiteral("http://%1/plain").arg(testHost(2))
                                        : QStringLiteral("http://%1:9/").arg(testHost(2));
            app.router->hooks().openInApp(QUrl(address), QStringLiteral("Documentation"), *app.router);
        }
        QTRY_VERIFY(app.router->currentPage() != start);
        QWidget *shown = app.router->currentPage();
        auto *view = shown->findChild<QWebEngineView *>();
        QVERIFY(view);
        if (page == QLatin1String("website failed")) {
            QTRY_VERIFY(!view->isVisible());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                runInPage(view->page(), QStringLiteral("document.readyState == 'complete' && "
                                                      "document.querySelector('p') !== null"))
                    .toBool(),
                30000);
            QTRY_VERIFY(view->isVisible() && view->focusProxy());
        }
        const QList<QWidget *> expected = readingOrder(shown);
        QVERIFY2(expected.size() >= 2, qPrintable(describeControls(expected)));
        // Each key waits for the focus to move: the page hands it back on its own time.
        const auto step = [](Qt::Key key) {
            QWidget *before = QApplication::focusWidget();
            if (!press(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier))
                return false;
            return QTest::qWaitFor([before] { return QApplication::focusWidget() != before; }, 60000);
        };
        expected.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> tabbed{QApplication::focusWidget()};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QVERIFY(step(Qt::Key_Tab));
            tabbed << QApplication::focusWidget();
        }
        QVERIFY2(tabbed == expected, qPrintable(QStringLiteral("Tab:") + describeControls(tabbed) +
                                                QStringLiteral("\nreading order:") + describeControls(expected)));
        // On into the frame, and back the same way.
        QVERIFY(step(Qt::Key_Tab));
        QVERIFY2(!shown->isAncestorOf(QApplication::focusWidget()), qPrintable(describeControl(QApplication::focusWidget())));
        QList<QWidget *> backtabbed;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY(step(Qt::Key_Backtab));
            backtabbed.prepend(QApplication::focusWidget());
        }
        QVERIFY2(backtabbed == expected, qPrintable(QStringLiteral("Shift+Tab (read backwards):") + describeControls(backtabbed) +
                                                    QStringLiteral("\nreading order:") + describeControls(expected)));
    }

    // The first window fits the screen's free area, its frame included, on a screen
    // smaller than the preferred size as on a larger one.
    void firstWindowFitsTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::newRow("a common laptop") << QRect(0, 0, 1366, 768);
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800);
        QTest::newRow("a panel on top") << QRect(0, 32, 1920, 1048);
        QTest::newRow("a small screen") << QRect(0, 0, 1024, 600);
    }
    void firstWindowFitsTheScreen()
    {
        QFETCH(QRect, available);
        const QRect inner = firstWindowGeometry(available);
        QVERIFY(available.contains(inner.marginsAdded(kFrameAllowance)));
        QVERIFY(inner.width() <= 1280 && inner.height() <= 800);
        QVERIFY(inner.width() == 1280 || inner.width() == available.width() - 16);
        // The real window on this test's screen, in the real window manager's frame.
        if (available != QRect(0, 0, 1366, 768))
            return;
        AppWindow app;
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), available);
        placeFirstWindow(*app.window);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window.get()));
        const WId id = app.window->internalWinId();
        QTRY_VERIFY(shownRect(id).isValid());
        const QRect framed = shownRect(id).marginsAdded(frameExtents(id));
        QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                            .arg(framed.x())
                                                            .arg(framed.y())
                                                            .arg(framed.width())
                                                            .arg(framed.height())));
    }

    // The first web page of a window makes its native window anew; the window keeps what
    // the user gave it: its state, place and size, as the window manager shows them.
    void firstWebPageKeepsTheWindowsPlace_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("how");
        for (const char *from : {"side menu", "device"}) {
            for (const char *how : {"maximised", "placed", "full screen"})
                QTest::addRow("%s, %s", from, how) << QString::fromLatin1(from) << QString::fromLatin1(how);
        }
    }
    void firstWebPageKeepsTheWindowsPlace()
    {
        QFETCH(QString, from);
        QFETCH(QString, how);
        AppWindow app({.websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        // Sized only: the window manager places it, and the user moves it.
        app.window->resize(1100, 700);
        app.window->show();
        app.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        const WId first = app.window->internalWinId();
        QTRY_VERIFY(shownRect(first).isValid());
        // What the user does with the window, through the window manager alone.
        QStringList ask;
        if (how == QLatin1String("maximised"))
            ask = {QStringLiteral("-b"), QStringLiteral("add,maximized_vert,maximized_horz")};
        else if (how == QLatin1String("full screen"))
            ask = {QStringLiteral("-b"), QStringLiteral("add,fullscreen")};
        else
            ask = {QStringLiteral("-e"), QStringLiteral("0,140,50,1000,680")};
        QVERIFY(windowManagerDoes(first, ask));
        const Qt::WindowState wantedState = how == QLatin1String("maximised")    ? Qt::WindowMaximized
                                            : how == QLatin1String("full screen") ? Qt::WindowFullScreen
                                                                                  : Qt::WindowNoState;
        QTRY_COMPARE(app.window->windowState() & ~Qt::WindowActive, Qt::WindowStates(wantedState));
        if (how == QLatin1String("placed"))
            QTRY_COMPARE(shownRect(first).size(), QSize(1000, 680));
        else
            QTRY_VERIFY(!netWmState(first).isEmpty());
        // Settled: the same two answers in a row.
        QRect rect;
        QTRY_VERIFY(std::exchange(rect, shownRect(first)) == shownRect(first) && rect.isValid());
        const QString state = netWmState(first);
        const QRect geometry = app.window->geometry();

        std::function<bool(QWidget *)> entry;
        QVERIFY(readyToOpen(app, from, entry));
        QVERIFY(tabTo(entry));
        // The side menu's margin, left of its entries, stays as it is on screen, or in the
        // window's background while the new native window is not drawn yet: never black,
        // nor what lies beneath the window.
        SideMenu *menu = app.window->shell()->sideMenu();
        QList<QPoint> points;
        QList<QList<QRgb>> allowed;
        const QImage shown = app.window->screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 120; y < menu->height() - 60; y += 40) {
            const QPoint p = menu->mapToGlobal(QPoint(3, y));
            points << p;
            allowed << QList<QRgb>{shown.pixel(p), app.window->palette().color(QPalette::Window).rgb()};
        }
        ScreenWatch watch(points, allowed);
        QVERIFY(watch.start());
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY(app.router->currentPage() && app.router->currentPage()->objectName().endsWith(QLatin1String("WebScreen")));
        // The native window made anew, shown by the window manager in its frame.
        QTRY_VERIFY(app.window->internalWinId() != first && app.window->internalWinId() != 0);
        const WId second = app.window->internalWinId();
        QTRY_VERIFY(shownRect(second).isValid());
        // Until the new native window has drawn (its side menu as before) with nothing over
        // it, and for some hundred readings more.
        QTRY_VERIFY(QTest::qWaitForWindowExposed(app.window.get()) && !unmanagedWindowOver(app.window->frameGeometry()) &&
                    app.window->screen()->grabWindow(0).toImage().pixel(points.first()) == allowed.first().first());
        const int readings = watch.readings();
        QTRY_VERIFY(watch.readings() > readings + 20 * int(points.size()));
        const QStringList foreign = watch.stop();
        QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(QLatin1Char('\n'))));
        QTRY_COMPARE(netWmState(second), state);
        QTRY_COMPARE(shownRect(second), rect);
        QTRY_COMPARE(app.window->windowState() & ~Qt::WindowActive, Qt::WindowStates(wantedState));
        QTRY_COMPARE(app.window->geometry(), geometry);
        QTRY_VERIFY(QApplication::activeWindow() == app.window.get());
    }
};

int main(int argc, char *argv[])
{
    ondrel::testing::OwnXServer server;
    if (!server.start({.screen = "1366x768", .windowManager = true}))
        return 1;
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TstFirstWebPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_first_web_page.moc"
