// The web pages on a display without OpenGL (an X server without GLX, and no EGL), as in
// many virtual machines and remote desktops: the website and a device's web interface
// open and draw their page, the first time in the program and later again, and the app
// lives on and goes back from them.
//
// The app is started as the program starts it (startup/app_startup.h, after
// prepareDeviceWebBeforeApplication): the web view is a module loaded on first use, and
// this program links none of the web engine (checked before anything else). It runs on an
// X server of its own, without OpenGL, under a window manager (openbox). What the screen
// shows is read by another process (ondrel_screen_reader), as any other client of the
// desktop sees it. The website and the device are served on this test's loopback block,
// their pages answered at once, in a colour of their own.
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/startup/app_startup.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"
#include "ondrel_setup_app/tests/support/screen_reader.h"
#include "ondrel_setup_app/tests/support/window_keys.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// The colour the served pages are drawn in: a reading all in it is the page drawn.
constexpr QRgb kPageColour = 0xff6a1b9a;

QWidget *webViewIn(QWidget *root)
{
    if (!root)
        return nullptr;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->inherits("QWebEngineView") && w->isVisible())
            return w;
    return nullptr;
}

/// Whether a web view finished loading, by its own signal (named: this program does not
/// link the engine).
class LoadWatch : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool ok = false;
    bool watch(QWidget *view) { return connect(view, SIGNAL(loadFinished(bool)), this, SLOT(loaded(bool))); }
public slots:
    void loaded(bool success)
    {
        finished = true;
        ok = success;
    }
};

/// Whether the process has the web engine's library mapped.
bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

} // namespace

class TstWebWithoutOpenGL : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<TestHttpServer> m_device;

    void serve(TestHttpServer &server)
    {
        server.setFallback([](const TestHttpRequest &request) {
            if (request.path == "/favicon.ico")
                return TestHttpResponse::text(404, QStringLiteral("none"));
            return TestHttpResponse::text(
                200,
                QStringLiteral("<!doctype html><html><head><title>page</title><style>html { background: %1; }"
                               "</style></head><body></body></html>")
                    .arg(QColor(kPageColour).name()),
                "text/html");
        });
    }

private slots:
    void initTestCase()
    {
        // Nothing of the web engine before the first web page, as in the program.
        QVERIFY(deviceWebViewIsModule());
        QVERIFY(!deviceWebViewLoaded());
        QVERIFY2(!engineMapped(), "this program must not link the web engine: it would start as the app does not");
        m_reader = std::make_unique<ScreenReader>();
        QVERIFY(m_reader->start(darkTheme().colorScheme.surface.rgb(), kPageColour));
        m_site = std::make_unique<TestHttpServer>(testAddress(2));
        serve(*m_site);
        QVERIFY(m_site->listen(80));
        m_device = std::make_unique<TestHttpServer>(testAddress(3));
        serve(*m_device);
        QVERIFY(m_device->listen(80));
    }

    void cleanupTestCase()
    {
        m_reader.reset();
        testing::endLeftoverWaits();
    }

    // Each row in an app started anew: its window's first web page (the first row's is also
    // the first of the program, which loads the web view and starts the engine), then the
    // same page once more.
    void webPageDrawsWithoutOpenGL_data()
    {
        QTest::addColumn<bool>("website");
        QTest::newRow("the website, from the side menu") << true;
        QTest::newRow("a device's web interface") << false;
    }
    void webPageDrawsWithoutOpenGL()
    {
        QFETCH(bool, website);
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        AppStartup app(*qApp, {.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                               .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.showWindow();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(3), false);
        TestHttpServer &server = website ? *m_site : *m_device;
        for (int round = 1; round <= 2; ++round) {
            const QByteArray where = "web page " + QByteArray::number(round);
            QWidget *start = app.router().currentPage();
            const qsizetype asked = server.requests().size();
            if (website) {
                QVERIFY2(tabTo([](QWidget *w) {
                             auto *tile = qobject_cast<DrawerListTile *>(w);
                             return tile && tile->label() == QLatin1String("Documentation");
                         }),
                         where);
                QVERIFY2(press(Qt::Key_Return), where);
            } else {
                (void)app.router().pushPage(
                    createDeviceWebPage(app.container(), app.router(), device, std::nullopt, false));
            }
            QTRY_VERIFY2(app.router().currentPage() != start && webViewIn(app.router().currentPage()), where);
            QWidget *view = webViewIn(app.router().currentPage());
            LoadWatch load;
            QVERIFY(load.watch(view));
            QTRY_VERIFY2(load.finished, where);
            QVERIFY2(load.ok, where);
            QVERIFY2(server.requests().size() > asked, where);
            // The page is on the screen: the whole view in the page's colour.
            const qsizetype first = m_reader->shots().size();
            m_reader->read(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
            const auto drawn = [&] {
                const QList<Shot> &shots = m_reader->shots();
                for (qsizetype i = first; i < shots.size(); ++i)
                    if (shots[i].area == m_reader->areasGiven() && !shots[i].covered && shots[i].allPage())
                        return true;
                return false;
            };
            if (!QTest::qWaitFor(drawn, 60000)) {
                const QList<Shot> &shots = m_reader->shots();
                QVERIFY2(shots.size() > first, where + ": nothing read of the screen");
                QFAIL(where + ": the page never showed drawn; last reading: " + shots.last().describe().toUtf8());
            }
            m_reader->rest();
            // The app lives on and goes back.
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router().currentPage() == start, where);
        }
    }
};

int main(int argc, char *argv[])
{
    ondrel::testing::OwnXServer server;
    if (!server.start({.screen = "1366x768", .windowManager = true, .openGL = false}))
        return 1;
    // The app's settings, logs and web storage in folders of this run's own.
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    // The texts in English.
    qputenv("LANGUAGE", "en");
    qputenv("LANG", "en_US.UTF-8");
    // As the program starts.
    prepareDeviceWebBeforeApplication();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTEST_SET_MAIN_SOURCE_PATH
    TstWebWithoutOpenGL test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_without_opengl.moc"
