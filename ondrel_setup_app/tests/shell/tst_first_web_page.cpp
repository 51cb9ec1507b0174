// The first web page of a window, opened from the keyboard in the real window: the
// window stays the active one, the focus comes to the new page, and Tab and Alt+Left
// work on without a click. Every key goes where the window system sends it: to the
// application's focus window, or nowhere when it has none. The program runs on an X
// server of its own (Xvfb, started by main below), since only where the window system
// offers OpenGL does the first web view make the window's native window anew. The website
// is served and the device simulated on this test's loopback block.
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"
#include "ondrel_setup_app/tests/support/web_page_script.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <functional>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("(nothing)");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" \"") + w->accessibleName() + QLatin1Char('"');
    return name;
}

/// One key press and release, sent to the window that has the keyboard (none: lost).
bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window)
        return false;
    QTest::keyClick(window, key, modifiers);
    return true;
}

/// Presses Tab until the focus is on a control that `wanted` accepts (at most a round).
bool tabTo(const std::function<bool(QWidget *)> &wanted)
{
    for (int i = 0; i < 200; ++i) {
        if (QApplication::focusWidget() && wanted(QApplication::focusWidget()))
            return true;
        if (!press(Qt::Key_Tab))
            return false;
    }
    return false;
}

} // namespace

class TstFirstWebPage : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<sim::SimDevice> m_device;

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
        if (from == QLatin1String("device")) {
            (void)app.router->push(DeviceRoute{deviceOf(*m_device)});
            auto *screen = qobject_cast<DeviceScreen *>(app.router->currentPage());
            QVERIFY(screen);
            QTRY_VERIFY(screen->model().webOffered);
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
                         where + ": " + describe(QApplication::focusWidget()).toUtf8());
            // Tab goes on, into the page once it has loaded: its first link takes the focus and
            // shows it (the page has the focus as a browser's page has), and Shift+Tab from
            // there leaves the page for the frame's Tab stop before it.
            auto *view = page->findChild<QWebEngineView *>();
            QVERIFY2(view, where);
            QTRY_VERIFY2_WITH_TIMEOUT(
                runInPage(view->page(), QStringLiteral("document.readyState == 'complete' && "
                                                      "document.querySelector('a') !== null"))
                    .toBool(),
                where, 30000);
            QTRY_VERIFY2(view->focusProxy(), where);
            QWidget *inPage = view->focusProxy();
            QWidget *before = nullptr;
            for (int i = 0; i < 40 && QApplication::focusWidget() != inPage; ++i) {
                before = QApplication::focusWidget();
                QVERIFY2(press(Qt::Key_Tab), where);
                QTRY_VERIFY2(QApplication::focusWidget() != before, where);
                QCOMPARE(QApplication::focusWidget()->window(), app.window.get());
            }
            QCOMPARE(QApplication::focusWidget(), inPage);
            QVERIFY2(before, where);
            QTRY_COMPARE_WITH_TIMEOUT(
                runInPage(view->page(),
                         QStringLiteral("[document.hasFocus(), document.activeElement.tagName,"
                                        " document.activeElement.matches(':focus-visible')].join(' ')"))
                    .toString(),
                QStringLiteral("true A true"), 10000);
            QVERIFY2(press(Qt::Key_Backtab, Qt::ShiftModifier), where);
            QTRY_COMPARE(QApplication::focusWidget(), before);
            // Alt+Left goes back to the page it was opened from.
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router->currentPage() == start, where);
            QCOMPARE(QApplication::activeWindow(), app.window.get());
        }
    }
};

int main(int argc, char *argv[])
{
    ondrel::testing::OwnXServer server;
    if (!server.start())
        return 1;
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TstFirstWebPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_first_web_page.moc"
