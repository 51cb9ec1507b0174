// The first frames of a web page: from the first frame in which its view is on screen
// until the page has drawn, the view's area shows the app's background, never a white
// frame or strip first (the load bar at its top going away included). What the screen
// shows is read from the X server, frame by frame, while the event loop runs; the program
// runs on an X server of its own (Xvfb, started by main below), with OpenGL, where the
// engine draws as on a user's desktop and the window's first web view makes its native
// window anew. (Until the new native window is exposed, no frame of the app's is read here:
// tst_first_web_page reads the screen through that.) The website and the devices
// are served on this test's loopback block; their pages are held back until the test
// has seen the view on screen for a while, then drawn all in one colour.
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/own_x_server.h"
#include "ondrel_setup_app/tests/support/window_keys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <cstdlib>
#include <functional>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// The colour of the served pages: a frame of it is the page drawn.
constexpr QRgb kPageColour = 0xff2e7d32;
/// Frames the window presents with the engine's widget on screen before the page is let
/// go: the moving load bar has the window present one every few dozen milliseconds, so
/// this is well past the time the engine takes to start its renderer and draw.
constexpr int kHeldFrames = 20;

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

/// What the screen shows of a web view's area, frame by frame: read from the X server
/// after each frame its window presents (an update request or an exposure handled) and,
/// between them, on each turn of a short timer; from the first frame the window presents
/// on screen (exposed) with a web view shown, until the view's area is all in the page's
/// colour (the page has drawn). The view is the one `find` gives.
class ViewFrames : public QObject {
public:
    struct Frame {
        qint64 ms = 0;
        int background = 0;
        int page = 0;
        int other = 0;
        QRgb otherColour = 0;
        QRect area;
        bool released = false;
        /// The clear colour of the engine's widget (none before it is there).
        QColor engineClear;
        QString describe() const
        {
            QString text = QStringLiteral("%1 ms%2, engine's widget %3, area %4,%5 %6x%7: %8 background, %9 page, "
                                          "%10 other")
                               .arg(ms)
                               .arg(released ? QStringLiteral(" (page let go)") : QString())
                               .arg(engineClear.isValid() ? QStringLiteral("clearing in ") + engineClear.name()
                                                          : QStringLiteral("not there"))
                               .arg(area.x())
                               .arg(area.y())
                               .arg(area.width())
                               .arg(area.height())
                               .arg(background)
                               .arg(page)
                               .arg(other);
            if (other > 0)
                text += QStringLiteral(" (e.g. %1)").arg(QColor(otherColour).name());
            return text;
        }
    };

    ViewFrames(std::function<QWebEngineView *()> find, QRgb background)
        : m_find(std::move(find)), m_background(background)
    {
        qApp->installEventFilter(this);
        m_timer.setInterval(4);
        connect(&m_timer, &QTimer::timeout, this, [this] { sample(false); });
        m_timer.start();
        m_clock.start();
    }
    ~ViewFrames() override { qApp->removeEventFilter(this); }

    /// The page is let go from now on.
    void released() { m_released = true; }
    /// Frames the window presented on screen with the engine's own widget in the view.
    int enginePresents() const { return m_enginePresents; }
    bool pageDrawn() const { return m_pageDrawn; }

    /// The frames that show anything but the app's background (the last one, all in the
    /// page's colour, aside).
    QStringList wrongFrames() const
    {
        QStringList wrong;
        for (const Frame &f : m_frames) {
            if (f.other > 0 || (f.page > 0 && f.background > 0))
                wrong << f.describe();
        }
        return wrong;
    }
    QByteArray timeline() const
    {
        QStringList lines;
        for (const Frame &f : m_frames)
            lines << f.describe();
        return lines.join(QLatin1Char('\n')).toUtf8();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::UpdateRequest && event->type() != QEvent::Expose)
            return false;
        if (!m_view)
            m_view = m_find();
        if (!m_view || m_pageDrawn || !m_view->isVisible())
            return false;
        QWidget *window = m_view->window();
        QWindow *native = window->windowHandle();
        if ((watched != window && watched != native) || !native || !native->isExposed())
            return false;
        // Read once the window has handled it (and presented what it painted).
        QMetaObject::invokeMethod(this, [this] { sample(true); }, Qt::QueuedConnection);
        return false;
    }

private:
    void sample(bool presented)
    {
        if (!m_view || m_pageDrawn || !m_view->isVisible())
            return;
        if (presented)
            m_onScreen = true;
        if (!m_onScreen)
            return;
        auto *engine = m_view->findChild<QQuickWidget *>();
        if (presented && engine && engine->isVisible())
            ++m_enginePresents;
        Frame f;
        f.ms = m_clock.elapsed();
        f.area = QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
        f.released = m_released;
        if (engine && engine->isVisible())
            f.engineClear = engine->quickWindow()->color();
        const QImage shot = m_view->screen()
                                ->grabWindow(0, f.area.x(), f.area.y(), f.area.width(), f.area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        // Every other pixel of every other line: a frame of other colours shows in many.
        for (int y = 0; y < shot.height(); y += 2) {
            const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); x += 2) {
                if (near(line[x], m_background)) {
                    ++f.background;
                } else if (near(line[x], kPageColour)) {
                    ++f.page;
                } else if (f.other++ == 0) {
                    f.otherColour = line[x];
                }
            }
        }
        m_frames.append(f);
        if (f.page > 0 && f.background == 0 && f.other == 0) {
            m_pageDrawn = true;
            m_timer.stop();
        }
    }

    std::function<QWebEngineView *()> m_find;
    QPointer<QWebEngineView> m_view;
    const QRgb m_background;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<Frame> m_frames;
    bool m_onScreen = false;
    bool m_released = false;
    int m_enginePresents = 0;
    bool m_pageDrawn = false;
};

/// The share of `view`'s area that the screen shows in `colour`.
double shareIn(QWebEngineView *view, QRgb colour)
{
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    const QImage shot =
        view->screen()->grabWindow(0, at.x(), at.y(), view->width(), view->height()).toImage().convertToFormat(
            QImage::Format_RGB32);
    qint64 in = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            in += near(line[x], colour) ? 1 : 0;
    }
    return shot.isNull() ? 0.0 : double(in) / (double(shot.width()) * shot.height());
}

/// A page all in kPageColour.
TestHttpResponse heldPage()
{
    TestHttpResponse page = TestHttpResponse::text(
        200,
        QStringLiteral("<!doctype html><html style=\"background:%1\"><head><title>page</title></head>"
                       "<body></body></html>")
            .arg(QColor(kPageColour).name()),
        "text/html");
    page.held = true;
    return page;
}

} // namespace

class TstWebFirstFrames : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<TestHttpServer> m_device;
    std::unique_ptr<TestHttpServer> m_httpsDevice;

    static void serveHeldPages(TestHttpServer &server)
    {
        server.setFallback([](const TestHttpRequest &request) {
            if (request.path == "/favicon.ico")
                return TestHttpResponse::text(404, QStringLiteral("none"));
            return heldPage();
        });
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_site = std::make_unique<TestHttpServer>(testAddress(2));
        serveHeldPages(*m_site);
        QVERIFY(m_site->listen(80));
        m_device = std::make_unique<TestHttpServer>(testAddress(3));
        serveHeldPages(*m_device);
        QVERIFY(m_device->listen(80));
        m_httpsDevice = std::make_unique<TestHttpServer>(testAddress(4), TestCertificate::a());
        serveHeldPages(*m_httpsDevice);
        QVERIFY(m_httpsDevice->listen(443));
    }

    void cleanupTestCase() { testing::endLeftoverWaits(); }

    // Each case in a window of its own: its first web page (the first case's is also the
    // first of the program, which starts the engine), then another one.
    void webPageOpensInTheAppsBackground_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("the website, from the side menu") << "website";
        QTest::newRow("a device's web interface") << "device";
        QTest::newRow("a device's web interface over https") << "https device";
    }
    void webPageOpensInTheAppsBackground()
    {
        QFETCH(QString, page);
        AppWindow app({.websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.window->resize(1280, 800);
        app.window->show();
        app.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        const QRgb background = currentTheme().colorScheme.surface.rgb();
        TestHttpServer &server = page == QLatin1String("website") ? *m_site
                                 : page == QLatin1String("device") ? *m_device
                                                                   : *m_httpsDevice;
        const bool https = page == QLatin1String("https device");
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(https ? 4 : 3), https);
        if (https) {
            bool pinned = false;
            auto pin = [&]() -> QCoro::Task<> {
                co_await app.container->read(devicePasswordCacheProvider)
                    ->writeFingerprint(device.sn(), TestCertificate::a().sha256());
                pinned = true;
            };
            (void)pin();
            QTRY_VERIFY(pinned);
        }
        for (int round = 1; round <= 2; ++round) {
            const QByteArray where = "web page " + QByteArray::number(round);
            QWidget *start = app.router->currentPage();
            const qsizetype asked = server.requests().size();
            ViewFrames frames(
                [&app]() -> QWebEngineView * {
                    for (QWebEngineView *view : app.window->findChildren<QWebEngineView *>())
                        if (view->isVisible())
                            return view;
                    return nullptr;
                },
                background);
            if (page == QLatin1String("website")) {
                QVERIFY2(tabTo([](QWidget *w) {
                             auto *tile = qobject_cast<DrawerListTile *>(w);
                             return tile && tile->label() == QLatin1String("Documentation");
                         }),
                         where);
                QVERIFY2(press(Qt::Key_Return), where);
            } else {
                (void)app.router->pushPage(createDeviceWebPage(*app.container, *app.router, device, std::nullopt,
                                                               false));
            }
            QTRY_VERIFY2(app.router->currentPage() != start && app.router->currentPage()->findChild<QWebEngineView *>(),
                         where);
            // The page is held back until the engine's widget has been on screen for some
            // frames; then it is drawn.
            QTRY_VERIFY2(server.heldCount() > 0 && server.requests().size() > asked, where);
            QTRY_VERIFY2(frames.enginePresents() >= kHeldFrames, where + "\n" + frames.timeline());
            frames.released();
            server.releaseHeld();
            QTRY_VERIFY2(frames.pageDrawn(), where + "\n" + frames.timeline());
            const QStringList wrong = frames.wrongFrames();
            QVERIFY2(wrong.isEmpty(), where + ": frames not in the app's background before the page drew:\n" +
                                          wrong.join(QLatin1Char('\n')).toUtf8());
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router->currentPage() == start, where);
        }
    }

    // Once loaded, a page shows its own background, and one without any is white, as in a
    // browser; what the engine shows where it has nothing of the page stays the app's.
    void pageShowsItsOwnBackgroundOrWhite_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("none") << "/plain" << QString() << QColor(Qt::white);
        QTest::newRow("on its root") << "/root" << "html { background: #2e7d32; }" << QColor(kPageColour);
        QTest::newRow("on its body") << "/body" << "body { background: #2e7d32; }" << QColor(kPageColour);
    }
    void pageShowsItsOwnBackgroundOrWhite()
    {
        QFETCH(QString, path);
        QFETCH(QString, style);
        QFETCH(QColor, shown);
        m_site->route("GET", path.toUtf8(), [style](const TestHttpRequest &) {
            return TestHttpResponse::text(200,
                                          QStringLiteral("<!doctype html><html><head><title>styled</title><style>%1"
                                                         "</style></head><body><p>text</p></body></html>")
                                              .arg(style),
                                          "text/html");
        });
        AppWindow app({.websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.window->resize(1280, 800);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window.get()));
        app.router->hooks().openInApp(QUrl(QStringLiteral("http://%1%2").arg(testHost(2), path)),
                                      QStringLiteral("Documentation"), *app.router);
        QWebEngineView *view = nullptr;
        QTRY_VERIFY((view = app.router->currentPage()->findChild<QWebEngineView *>()) && view->isVisible());
        QTRY_VERIFY2(shareIn(view, shown.rgb()) > 0.9, qPrintable(QString::number(shareIn(view, shown.rgb()))));
        QCOMPARE(view->page()->backgroundColor(), currentTheme().colorScheme.surface);
    }
};

int main(int argc, char *argv[])
{
    ondrel::testing::OwnXServer server;
    if (!server.start())
        return 1;
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TstWebFirstFrames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_first_frames.moc"
