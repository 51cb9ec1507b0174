// The web pages on a display without OpenGL (an X server without GLX, and no EGL), as in
// many virtual machines and remote desktops: the website and a device's web interface
// open and draw their page, the first time in the program and later again, and the app
// lives on and goes back from them. A page that cannot be shown (its process ended) says
// so in its area, in the user's language (here German), and shows the page again on Try
// again.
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
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/startup/app_startup.h"
#include "ondrel_setup_app/tests/support/app_as_shipped.h"
#include "ondrel_setup_app/tests/support/screen_reader.h"
#include "ondrel_setup_app/tests/support/window_keys.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// The colour the served pages are drawn in: a reading all in it is the page drawn.
constexpr QRgb kPageColour = 0xff6a1b9a;

} // namespace

class TstWebWithoutOpenGL : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<TestHttpServer> m_device;
    const DevDevice m_simulated{QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                                testHost(3), false};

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

    /// An app as the program starts it, its window shown and active; in the system's
    /// language, or the first of `languages`.
    std::unique_ptr<AppStartup> startApp(const QStringList &languages = {})
    {
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        std::function<QStringList()> preferred;
        if (!languages.isEmpty())
            preferred = [languages] { return languages; };
        auto app = std::make_unique<AppStartup>(
            *qApp, AppStartOptions{.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                                   .preferredLocales = preferred,
                                   .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app->showWindow();
        app->window().activateWindow();
        return app;
    }

    /// Opens the website (from the side menu, by keys) or the simulated device's web page
    /// (as its device page does); true once the web page is the current one.
    bool open(AppStartup &app, bool website)
    {
        QWidget *start = app.router().currentPage();
        if (website) {
            if (!tabTo([](QWidget *w) {
                    auto *tile = qobject_cast<DrawerListTile *>(w);
                    return tile && tile->label() == texts().landingpage.documentation();
                }) ||
                !press(Qt::Key_Return))
                return false;
        } else {
            (void)app.router().pushPage(
                createDeviceWebPage(app.container(), app.router(), m_simulated, std::nullopt, false));
        }
        return QTest::qWaitFor(
            [&] { return app.router().currentPage() != start && webViewIn(app.router().currentPage()); }, 60000);
    }

    /// Reads `widget`'s area of the screen until a reading is `wanted` (false after a minute,
    /// with the last reading in `last`).
    bool screenShows(QWidget *widget, const std::function<bool(const Shot &)> &wanted, QString &last)
    {
        return m_reader->shows(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()), wanted, last);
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

    void pages_data()
    {
        QTest::addColumn<bool>("website");
        QTest::newRow("the website, from the side menu") << true;
        QTest::newRow("a device's web interface") << false;
    }

    // Each row in an app started anew: its window's first web page (the first row's is also
    // the first of the program, which loads the web view and starts the engine), then the
    // same page once more. Each is drawn on the screen, and the app goes back from it.
    void webPageDrawsWithoutOpenGL_data() { pages_data(); }
    void webPageDrawsWithoutOpenGL()
    {
        QFETCH(bool, website);
        const std::unique_ptr<AppStartup> app = startApp();
        QVERIFY(QTest::qWaitForWindowActive(&app->window()));
        TestHttpServer &server = website ? *m_site : *m_device;
        for (int round = 1; round <= 2; ++round) {
            const QByteArray where = "web page " + QByteArray::number(round);
            QWidget *start = app->router().currentPage();
            const qsizetype asked = server.requests().size();
            QVERIFY2(open(*app, website), where);
            QWidget *view = webViewIn(app->router().currentPage());
            // Named: this program does not link the engine.
            QSignalSpy loaded(view, SIGNAL(loadFinished(bool)));
            QTRY_VERIFY2(!loaded.isEmpty(), where);
            QVERIFY2(loaded.first().first().toBool(), where);
            QVERIFY2(server.requests().size() > asked, where);
            // The page is on the screen: the whole view in the page's colour.
            QString last;
            QVERIFY2(screenShows(view, &Shot::allPage, last),
                     where + ": the page never showed drawn; last reading: " + last.toUtf8());
            // The app lives on and goes back.
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app->router().currentPage() == start, where);
        }
    }

    // A page whose process ends (here it is killed) cannot be shown: its area says so in the
    // app's words, in the user's language (German here; how the process ended is logged),
    // with Try again, which shows the page again.
    void pageWithoutItsProcessSaysSo_data() { pages_data(); }
    void pageWithoutItsProcessSaysSo()
    {
        QFETCH(bool, website);
        const std::unique_ptr<AppStartup> app = startApp({QStringLiteral("de")});
        QVERIFY(TranslationProvider::of().locale() == AppLocale::de);
        QVERIFY(QTest::qWaitForWindowActive(&app->window()));
        QWidget *start = app->router().currentPage();
        QVERIFY(open(*app, website));
        QWidget *page = app->router().currentPage();
        QWidget *view = webViewIn(page);
        QSignalSpy loaded(view, SIGNAL(loadFinished(bool)));
        QTRY_VERIFY(!loaded.isEmpty() && loaded.first().first().toBool());
        QString last;
        QVERIFY2(screenShows(view, &Shot::allPage, last), "the page never showed drawn: " + last.toUtf8());

        const qint64 pid = pageProcessOf(view);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

        auto *failure = page->findChild<QWidget *>(QStringLiteral("WebFailure"));
        QVERIFY(failure);
        QTRY_VERIFY(failure->isVisible());
        auto *heading = failure->findChild<QLabel *>(QStringLiteral("WebFailureHeading"));
        QVERIFY(heading);
        const Translations &t = texts();
        QCOMPARE(heading->text(), website ? t.landingpage.websiteFailed() : t.device.webInterfaceFailed());
        // Nothing else is said but Try again.
        const QStringList own = website ? QStringList{t.landingpage.websiteFailed(), t.landingpage.websiteRetry()}
                                        : QStringList{t.device.webInterfaceFailed(), t.device.status.retry()};
        for (QWidget *w : failure->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            QString text;
            if (auto *label = qobject_cast<QLabel *>(w))
                text = label->text();
            else if (auto *button = qobject_cast<QPushButton *>(w))
                text = button->text();
            QVERIFY2(text.isEmpty() || own.contains(text), qPrintable(QStringLiteral("not the app's words: ") + text));
        }
        QVERIFY2(screenShows(failure, [](const Shot &s) { return s.background > 0 && s.page == 0; }, last),
                 "the failure never showed: " + last.toUtf8());
        // Try again has the focus and shows the page again.
        auto *retry = qobject_cast<QPushButton *>(QApplication::focusWidget());
        QVERIFY(retry && failure->isAncestorOf(retry));
        loaded.clear();
        QVERIFY(press(Qt::Key_Space));
        QTRY_VERIFY(!loaded.isEmpty() && loaded.first().first().toBool());
        QVERIFY(view->isVisible());
        QVERIFY2(screenShows(view, &Shot::allPage, last), "the page never showed again: " + last.toUtf8());
        QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
        QTRY_COMPARE(app->router().currentPage(), start);
    }
};

int main(int argc, char *argv[])
{
    return ondrel::testing::runAsShipped<TstWebWithoutOpenGL>(
        argc, argv, {.screen = "1366x768", .windowManager = true, .openGL = false});
}

#include "tst_web_without_opengl.moc"
