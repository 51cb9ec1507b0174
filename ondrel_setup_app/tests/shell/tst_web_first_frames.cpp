// The first frames of a web page in the app as users start it: from the first frame in
// which a web view's area is on screen until the page has drawn, the area shows the app's
// background, never a white frame first; a page without a background of its own appears
// white together with its text, as in a browser.
//
// The app is started here exactly as the program starts it (startup/app_startup.h, after
// prepareDeviceWebBeforeApplication): the web view is a module loaded on first use, and
// this program links none of the web engine (checked before anything else). It runs on an
// X server of its own (Xvfb with OpenGL) under a window manager (openbox), where the
// window's first web view makes its native window anew as on a user's desktop. What the
// screen shows is read by another process (ondrel_screen_reader), as any other client of
// the desktop sees it, as often as the X server answers. The website and the devices are
// served on this test's loopback block; their pages are held back until the engine's
// widget has been on screen for a while, then drawn, or (white pages, opened again and
// again, narrow and wide, and over another page) answered at once: a white page shows
// white only together with its text, never blank first.
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/startup/app_startup.h"
#include "ondrel_setup_app/tests/support/app_as_shipped.h"
#include "ondrel_setup_app/tests/support/screen_reader.h"
#include "ondrel_setup_app/tests/support/window_keys.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <csignal>
#include <functional>
#include <memory>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// The colour the held pages are drawn in: a shot all in it is the page drawn.
constexpr QRgb kPageColour = 0xff2e7d32;
/// Frames the window presents with the engine's widget on screen, and readings of the
/// screen after that, before the page is let go: well past the time the engine takes to
/// start its renderer and draw its first frame.
constexpr int kHeldFrames = 20;
constexpr int kHeldShots = 15;
/// Openings of a white page in one window.
constexpr int kWhiteOpenings = 8;

/// The engine's own widget in a web view (the one it draws into).
QWidget *engineWidgetIn(QWidget *view)
{
    for (QWidget *w : view->findChildren<QWidget *>())
        if (w->inherits("QQuickWidget"))
            return w;
    return nullptr;
}

/// Follows one opening of a web page in `window`: once the window presents a frame in which
/// a web view is painted (its native window exposed), the reader reads the view's area, and
/// follows it as it moves; frames presented with the engine's widget shown are counted. The
/// web views in the window when the opening begins (the page it opens over) are not followed.
class Opening : public QObject {
public:
    Opening(QWidget *window, ScreenReader &reader) : m_window(window), m_reader(reader)
    {
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->inherits("QWebEngineView"))
                m_earlier.append(w);
        // Nothing read of an earlier opening (one that failed before it ended) counts here.
        reader.rest();
        m_firstShot = reader.shots().size();
        qApp->installEventFilter(this);
    }
    ~Opening() override { qApp->removeEventFilter(this); }

    int enginePresents() const { return m_enginePresents; }
    /// Readings of the view's area since the engine's widget was first presented.
    qsizetype shotsSinceEngine() const
    {
        return m_engineShot < 0 ? 0 : m_reader.shots().size() - m_engineShot;
    }
    /// The readings of this opening (taken while the area was read), not covered.
    QList<Shot> shots() const
    {
        QList<Shot> out;
        for (qsizetype i = m_firstShot; i < m_reader.shots().size(); ++i) {
            const Shot &s = m_reader.shots().at(i);
            if (s.area >= m_firstArea && m_firstArea > 0 && !s.covered)
                out.append(s);
        }
        return out;
    }
    QByteArray timeline() const
    {
        QStringList lines;
        for (const Shot &s : shots())
            lines << s.describe();
        return lines.join(QLatin1Char('\n')).toUtf8();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && m_window) {
            // The view, or a part of it, is painted: the frame this goes into shows it.
            QWidget *view = webViewIn(m_window, m_earlier);
            auto *widget = static_cast<QWidget *>(watched);
            m_viewPainted = m_viewPainted || (view && (widget == view || view->isAncestorOf(widget)));
            return false;
        }
        if (event->type() != QEvent::UpdateRequest && event->type() != QEvent::Expose)
            return false;
        if (!m_window || (watched != m_window && watched != m_window->windowHandle()))
            return false;
        QMetaObject::invokeMethod(this, [this] { presented(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void presented()
    {
        QWidget *view = m_window ? webViewIn(m_window, m_earlier) : nullptr;
        QWindow *native = m_window ? m_window->windowHandle() : nullptr;
        if (!view || !native || !native->isExposed() || !m_viewPainted)
            return;
        m_reader.read(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
        if (m_firstArea == 0)
            m_firstArea = m_reader.areasGiven();
        QWidget *engine = engineWidgetIn(view);
        if (engine && engine->isVisible()) {
            ++m_enginePresents;
            if (m_engineShot < 0)
                m_engineShot = m_reader.shots().size();
        }
    }
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_earlier;
    ScreenReader &m_reader;
    qsizetype m_firstShot = 0;
    int m_firstArea = 0;
    int m_enginePresents = 0;
    qsizetype m_engineShot = -1;
    bool m_viewPainted = false;
};

/// Whether a web view finished loading, by its own signal (named: this program does not
/// link the engine).
class LoadWatch : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool watch(QWidget *view) { return connect(view, SIGNAL(loadFinished(bool)), this, SLOT(loaded())); }
public slots:
    void loaded() { finished = true; }
};

/// Presses Tab until the focus is on a control that `wanted` accepts (at most a round), also
/// across a web page of this test (one without stops of its own): Tab pressed in a page
/// leaves it once the page has looked for a stop after the focused one, which it answers
/// later, so the focus is awaited there before the next press.
bool tabAcrossPagesTo(const std::function<bool(QWidget *)> &wanted)
{
    const auto inPage = [] {
        return QApplication::focusWidget() && QApplication::focusWidget()->inherits("QQuickWidget");
    };
    for (int i = 0; i < 200; ++i) {
        if (QApplication::focusWidget() && wanted(QApplication::focusWidget()))
            return true;
        const bool leaving = inPage();
        if (!press(Qt::Key_Tab))
            return false;
        if (leaving && !QTest::qWaitFor([&] { return !inPage(); }, 10000))
            return false;
    }
    return false;
}

/// Watches the web views of the application while their cover (the app's background over a
/// page that has not drawn yet) is up: whenever the engine's widget in a view is shown, and
/// whenever the window is drawn or exposed, the cover must lie over every engine's widget
/// beside it, or the window shows the engine's widget (its first frames, drawn in its clear
/// colour before the page) in place of the app's background. Each time it does not is noted.
class CoverWatch : public QObject {
public:
    CoverWatch() { qApp->installEventFilter(this); }
    ~CoverWatch() override { qApp->removeEventFilter(this); }
    const QStringList &faults() const { return m_faults; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("QQuickWidget")) {
            check(static_cast<QWidget *>(watched)->parentWidget(), "the engine's widget shown");
        } else if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose) &&
                   watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            for (QWidget *view : static_cast<QWidget *>(watched)->findChildren<QWidget *>())
                if (view->inherits("QWebEngineView"))
                    check(view, event->type() == QEvent::Expose ? "the window exposed" : "the window drawn");
        }
        return false;
    }

private:
    void check(QWidget *view, const char *when)
    {
        if (!view || !view->inherits("QWebEngineView"))
            return;
        const QObjectList &children = view->children();
        qsizetype cover = -1;
        for (qsizetype i = 0; i < children.size(); ++i)
            if (children[i]->objectName() == QLatin1String("WebViewCover") &&
                !static_cast<QWidget *>(children[i])->isHidden())
                cover = i;
        if (cover < 0)
            return; // the page has drawn: no cover
        for (qsizetype i = cover + 1; i < children.size(); ++i)
            if (children[i]->inherits("QQuickWidget") && !static_cast<QWidget *>(children[i])->isHidden())
                m_faults << QStringLiteral("%1: the engine's widget over the cover").arg(QLatin1String(when));
    }
    QStringList m_faults;
};

TestHttpResponse pageIn(const QString &style, const QString &body, bool held)
{
    TestHttpResponse page = TestHttpResponse::text(
        200,
        QStringLiteral("<!doctype html><html><head><title>page</title><style>%1</style></head><body>%2</body></html>")
            .arg(style, body),
        "text/html");
    page.held = held;
    return page;
}

} // namespace

class TstWebFirstFrames : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<TestHttpServer> m_site;
    std::unique_ptr<TestHttpServer> m_device;
    std::unique_ptr<TestHttpServer> m_httpsDevice;
    QRgb m_background = 0;

    /// Where the served pages have their background: "root", "body" or "none".
    QString m_style = QStringLiteral("root");
    /// Whether the pages are held back until the test lets them go, or answered at once.
    bool m_held = true;

    void serve(TestHttpServer &server)
    {
        server.setFallback([this](const TestHttpRequest &request) {
            if (request.path == "/favicon.ico")
                return TestHttpResponse::text(404, QStringLiteral("none"));
            // None: white in a browser, with a line of text in black.
            if (m_style == QLatin1String("none"))
                return pageIn(QStringLiteral("p { font-size: 40px; color: #000; }"),
                              QStringLiteral("<p>Downloads and manuals</p>"), m_held);
            return pageIn(QStringLiteral("%1 { background: %2; }")
                              .arg(m_style == QLatin1String("body") ? QStringLiteral("body") : QStringLiteral("html"),
                                   QColor(kPageColour).name()),
                          QString(), m_held);
        });
    }

    /// Whether the screen shows `widget`'s area as `wanted` within a minute (`last`: the last
    /// reading).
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
        m_background = darkTheme().colorScheme.surface.rgb();
        m_reader = std::make_unique<ScreenReader>();
        QVERIFY(m_reader->start(m_background, kPageColour));
        m_site = std::make_unique<TestHttpServer>(testAddress(2));
        serve(*m_site);
        QVERIFY(m_site->listen(80));
        m_device = std::make_unique<TestHttpServer>(testAddress(3));
        serve(*m_device);
        QVERIFY(m_device->listen(80));
        m_httpsDevice = std::make_unique<TestHttpServer>(testAddress(4), TestCertificate::a());
        serve(*m_httpsDevice);
        QVERIFY(m_httpsDevice->listen(443));
    }

    void cleanupTestCase()
    {
        m_reader.reset();
        testing::endLeftoverWaits();
    }

    // Each row in an app started anew: its window's first web page (the first row's is also
    // the first of the program, which loads the web view and starts the engine), then
    // another one.
    void webPageOpensInTheAppsBackground_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("style");
        QTest::newRow("the website, from the side menu") << "website" << "root";
        QTest::newRow("a device's web interface") << "device" << "root";
        QTest::newRow("a device's web interface over https") << "https device" << "root";
        QTest::newRow("a device's web interface, its background on its body") << "device" << "body";
        QTest::newRow("the website, a page without a background of its own") << "website" << "none";
    }
    void webPageOpensInTheAppsBackground()
    {
        QFETCH(QString, page);
        QFETCH(QString, style);
        m_style = style;
        m_held = true;
        const bool website = page == QLatin1String("website");
        const bool https = page == QLatin1String("https device");
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        AppStartup app(*qApp, {.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                               .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.showWindow();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        TestHttpServer &server = website ? *m_site : https ? *m_httpsDevice : *m_device;
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(https ? 4 : 3), https);
        if (https) {
            bool pinned = false;
            auto pin = [&]() -> QCoro::Task<> {
                co_await app.container().read(devicePasswordCacheProvider)
                    ->writeFingerprint(device.sn(), TestCertificate::a().sha256());
                pinned = true;
            };
            (void)pin();
            QTRY_VERIFY(pinned);
        }
        const bool plain = style == QLatin1String("none");
        for (int round = 1; round <= 2; ++round) {
            const QByteArray where = "web page " + QByteArray::number(round);
            QWidget *start = app.router().currentPage();
            const qsizetype asked = server.requests().size();
            Opening opening(&app.window(), *m_reader);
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
            // The page is held back until the engine's widget has been on screen for some
            // frames and the screen was read meanwhile; then it is drawn.
            QTRY_VERIFY2(server.heldCount() > 0 && server.requests().size() > asked, where);
            QTRY_VERIFY2(opening.enginePresents() >= kHeldFrames && opening.shotsSinceEngine() >= kHeldShots,
                         where + "\n" + opening.timeline());
            server.releaseHeld();
            QTRY_VERIFY2(load.finished, where);
            // Drawn: all in the page's colour, or white with its text.
            const auto drawn = [plain](const Shot &s) {
                return plain ? s.white > 0 && s.other > 0 && s.background == 0 && s.page == 0
                             : s.page > 0 && s.background + s.white + s.other == 0;
            };
            const auto drawnShot = [&]() -> qsizetype {
                const QList<Shot> shots = opening.shots();
                for (qsizetype i = 0; i < shots.size(); ++i)
                    if (drawn(shots[i]))
                        return i;
                return -1;
            };
            (void)QTest::qWaitFor([&] { return drawnShot() >= 0; }, 60000);
            if (drawnShot() < 0)
                qInfo("%s: the readings of the screen:\n%s", where.constData(), opening.timeline().constData());
            QVERIFY2(drawnShot() >= 0, where + ": the page never showed drawn");
            const QList<Shot> shots = opening.shots();
            QStringList wrong;
            for (qsizetype i = 0; i < drawnShot(); ++i)
                if (!shots[i].allBackground())
                    wrong << shots[i].describe();
            if (!wrong.isEmpty())
                qInfo("%s: the readings of the screen until the page drew:\n%s", where.constData(),
                      opening.timeline().constData());
            QVERIFY2(wrong.isEmpty(), where + ": " + QByteArray::number(wrong.size()) +
                                          " readings not in the app's background before the page drew, first:\n" +
                                          wrong.value(0).toUtf8());
            const long span = shots[drawnShot()].ms - shots.first().ms;
            qInfo("%s: %lld readings in the app's background over %ld ms (%.0f a second) before the page drew",
                  where.constData(), drawnShot(), span, span > 0 ? 1000.0 * double(drawnShot()) / double(span) : 0.0);
            m_reader->rest();
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router().currentPage() == start, where);
        }
    }

    // The area where a web page opens, read from before the click (Documentation on Home's
    // tile or in the side menu, or a device's web page pushed) until the page has drawn, page
    // after page in one window with Alt+Left between, the page answered at once: no reading of
    // it is white, also not before the app has painted the web view for the first time (the
    // page is in a colour of its own, so any white is the engine's or the window's, never the
    // page's). And from the moment the engine's widget is shown until the page has drawn, the
    // cover lies over it in every frame of the window.
    void webAreaIsNeverWhiteFromTheClick_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("openings");
        QTest::newRow("the website from Home's tile, narrow") << "website" << 600 << 12;
        QTest::newRow("a device's web page, narrow") << "device" << 600 << 6;
        QTest::newRow("the website from the side menu, wide") << "website" << 1280 << 4;
        QTest::newRow("a device's web page, wide") << "device" << 1280 << 4;
    }
    void webAreaIsNeverWhiteFromTheClick()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(int, openings);
        m_style = QStringLiteral("root");
        m_held = false;
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        AppStartup app(*qApp, {.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                               .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.showWindow();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        app.window().resize(width, 700);
        QTRY_COMPARE(app.window().width(), width);
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(3), false);
        QWidget *home = app.router().currentPage();
        QStringList white;
        QStringList uncovered;
        for (int n = 1; n <= openings; ++n) {
            CoverWatch cover;
            const QByteArray where = "opening " + QByteArray::number(n);
            // The area the page takes: Home's, read before anything is clicked.
            QTRY_VERIFY2(home->isVisible(), where);
            const QRect area(home->mapToGlobal(QPoint(0, 0)), home->size());
            m_reader->rest();
            const qsizetype first = m_reader->shots().size();
            m_reader->read(area);
            QTRY_VERIFY2(m_reader->shots().size() > first && m_reader->shots().last().area == m_reader->areasGiven(),
                         where);
            const long clickedAt = m_reader->shots().last().ms;
            if (page == QLatin1String("device")) {
                (void)app.router().pushPage(
                    createDeviceWebPage(app.container(), app.router(), device, std::nullopt, false));
            } else {
                // Home's tile where Home has one (a narrow window), else the side menu's entry.
                QWidget *tile = nullptr;
                for (QWidget *w : app.window().findChildren<QWidget *>()) {
                    if (!w->isVisible() || tile)
                        continue;
                    if (w->objectName() == QLatin1String("LandingpageButtonTile") &&
                        w->accessibleName() == QLatin1String("Documentation"))
                        tile = w;
                    else if (auto *entry = qobject_cast<DrawerListTile *>(w);
                             entry && entry->label() == QLatin1String("Documentation"))
                        tile = w;
                }
                QVERIFY2(tile, where);
                QTest::mouseClick(tile, Qt::LeftButton);
            }
            QTRY_VERIFY2(app.router().currentPage() != home && webViewIn(app.router().currentPage()), where);
            // Drawn: the page's colour over most of the area.
            const auto readings = [&] {
                QList<Shot> out;
                for (qsizetype i = first; i < m_reader->shots().size(); ++i)
                    if (m_reader->shots()[i].area == m_reader->areasGiven() && !m_reader->shots()[i].covered)
                        out.append(m_reader->shots()[i]);
                return out;
            };
            const auto total = [](const Shot &s) { return s.background + s.page + s.white + s.other; };
            const auto drawnAt = [&]() -> qsizetype {
                const QList<Shot> shots = readings();
                for (qsizetype i = 0; i < shots.size(); ++i)
                    if (2 * shots[i].page > total(shots[i]))
                        return i;
                return -1;
            };
            (void)QTest::qWaitFor([&] { return drawnAt() >= 0; }, 60000);
            const QList<Shot> shots = readings();
            const qsizetype drawn = drawnAt();
            QStringList lines;
            int whiteShots = 0;
            for (qsizetype i = 0; i < (drawn < 0 ? shots.size() : drawn + 1); ++i) {
                const bool isWhite = 4 * shots[i].white > total(shots[i]);
                whiteShots += isWhite ? 1 : 0;
                lines << QStringLiteral("%1+%2 ms: %3")
                             .arg(isWhite ? QStringLiteral("WHITE ") : QString())
                             .arg(shots[i].ms - clickedAt)
                             .arg(shots[i].describe());
            }
            qInfo("%s: %lld readings before the page drew over %ld ms, %d white",
                  where.constData(), drawn, drawn > 0 ? shots[drawn].ms - clickedAt : -1L, whiteShots);
            if (whiteShots > 0 || drawn < 0)
                qInfo("%s: the readings from the click:\n%s", where.constData(), qPrintable(lines.join('\n')));
            QVERIFY2(drawn >= 0, where + ": the page never showed drawn");
            if (whiteShots > 0)
                white << QStringLiteral("opening %1: %2 white").arg(n).arg(whiteShots);
            if (!cover.faults().isEmpty())
                uncovered << QStringLiteral("opening %1: %2").arg(n).arg(cover.faults().first());
            m_reader->rest();
            QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
            QTRY_VERIFY2(app.router().currentPage() == home, where);
        }
        QVERIFY2(uncovered.isEmpty(), qPrintable(QStringLiteral("the cover under the engine's widget in %1 of %2 "
                                                                "openings: %3")
                                                     .arg(uncovered.size())
                                                     .arg(openings)
                                                     .arg(uncovered.join(QStringLiteral("; ")))));
        QVERIFY2(white.isEmpty(), qPrintable(QStringLiteral("white in the web area in %1 of %2 openings: %3")
                                                 .arg(white.size())
                                                 .arg(openings)
                                                 .arg(white.join(QStringLiteral("; ")))));
    }

    // A page whose process ends while the cover still waits for it to draw (its answer held
    // back): its area shows the failure view, and Try again shows the page drawn, never the
    // app's background alone for good.
    void pageLostWhileCoveredShowsFailureThenPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("the website") << "website";
        QTest::newRow("a device's web interface") << "device";
    }
    void pageLostWhileCoveredShowsFailureThenPage()
    {
        QFETCH(QString, page);
        m_style = QStringLiteral("root");
        m_held = true;
        const bool website = page == QLatin1String("website");
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        AppStartup app(*qApp, {.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                               .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.showWindow();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        TestHttpServer &server = website ? *m_site : *m_device;
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(3), false);
        QWidget *start = app.router().currentPage();
        const qsizetype asked = server.requests().size();
        {
            Opening opening(&app.window(), *m_reader);
            if (website) {
                QVERIFY(tabTo([](QWidget *w) {
                    auto *tile = qobject_cast<DrawerListTile *>(w);
                    return tile && tile->label() == QLatin1String("Documentation");
                }));
                QVERIFY(press(Qt::Key_Return));
            } else {
                (void)app.router().pushPage(
                    createDeviceWebPage(app.container(), app.router(), device, std::nullopt, false));
            }
            QTRY_VERIFY(app.router().currentPage() != start && webViewIn(app.router().currentPage()));
            // The cover is up and asks the page meanwhile.
            QTRY_VERIFY(server.heldCount() > 0 && server.requests().size() > asked);
            QTRY_VERIFY2(opening.enginePresents() >= kHeldFrames && opening.shotsSinceEngine() >= kHeldShots,
                         opening.timeline());
            m_reader->rest();
        }
        QWidget *shown = app.router().currentPage();
        QWidget *view = webViewIn(shown);
        const qint64 pid = pageProcessOf(view);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        auto *failure = shown->findChild<QWidget *>(QStringLiteral("WebFailure"));
        QVERIFY(failure);
        QTRY_VERIFY(failure->isVisible());
        QString last;
        QVERIFY2(screenShows(failure, [](const Shot &s) { return s.background > 0 && s.other > 0 && s.page == 0; },
                             last),
                 "the failure view never showed: " + last.toUtf8());
        // Answered at once from now on; Try again has the focus.
        m_held = false;
        server.releaseHeld();
        QVERIFY(QApplication::focusWidget() && failure->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(press(Qt::Key_Space));
        QTRY_VERIFY(view->isVisible());
        QVERIFY2(screenShows(view, &Shot::allPage, last), "the page never showed drawn: " + last.toUtf8());
        QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
        QTRY_COMPARE(app.router().currentPage(), start);
    }

    // Pages that a browser shows white (no background of their own), answered at once: from
    // the first frame in which the view is on screen until the page has drawn its text, the
    // area shows the app's background, never a blank white page first. Each row in an app
    // started anew, in a window of the row's width, where the page is opened again and again
    // (the first time as the window's first web page): the white came in some openings only.
    void whitePageShowsWithItsText_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::newRow("the website, narrow") << "website" << 600;
        QTest::newRow("the website, wide") << "website" << 1280;
        QTest::newRow("a device page, narrow") << "device" << 600;
        QTest::newRow("a device page, wide") << "device" << 1280;
        QTest::newRow("Documentation and Compatible Vendors, each over the other") << "over" << 1280;
    }
    void whitePageShowsWithItsText()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        m_style = QStringLiteral("none");
        m_held = false;
        auto credentials = std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>());
        AppStartup app(*qApp, {.overrides = {credentialStoreProvider.overrideWithValue(credentials)},
                               .websiteUrl = QUrl(QStringLiteral("http://%1").arg(testHost(2)))});
        app.showWindow();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        app.window().resize(width, 700);
        QTRY_COMPARE(app.window().width(), width);
        const DevDevice device(QStringLiteral("Kestro"), 0, QStringLiteral("KE00001234"), QStringLiteral("k0000411"),
                               testHost(3), false);
        QWidget *home = app.router().currentPage();
        QStringList blank;
        for (int n = 1; n <= kWhiteOpenings; ++n) {
            const QByteArray where = "opening " + QByteArray::number(n);
            QWidget *start = app.router().currentPage();
            Opening opening(&app.window(), *m_reader);
            if (page == QLatin1String("device")) {
                (void)app.router().pushPage(
                    createDeviceWebPage(app.container(), app.router(), device, std::nullopt, false));
            } else {
                // From the side menu, or Home's tile in a narrow window (where the side menu
                // is a drawer); each page of the site over the other one.
                const QString name = page == QLatin1String("over") && n % 2 == 1 ? QStringLiteral("Compatible Vendors")
                                                                                 : QStringLiteral("Documentation");
                QVERIFY2(tabAcrossPagesTo([&](QWidget *w) {
                             if (auto *entry = qobject_cast<DrawerListTile *>(w))
                                 return entry->label() == name;
                             return w->objectName() == QLatin1String("LandingpageButtonTile") &&
                                    w->accessibleName() == name;
                         }),
                         where);
                QVERIFY2(press(Qt::Key_Return), where);
            }
            QTRY_VERIFY2(app.router().currentPage() != start && webViewIn(app.router().currentPage()), where);
            // Drawn: white with its text.
            const auto drawnShot = [&]() -> qsizetype {
                const QList<Shot> shots = opening.shots();
                for (qsizetype i = 0; i < shots.size(); ++i)
                    if (shots[i].white > 0 && shots[i].other > 0 && shots[i].background == 0 && shots[i].page == 0)
                        return i;
                return -1;
            };
            (void)QTest::qWaitFor([&] { return drawnShot() >= 0; }, 60000);
            if (drawnShot() < 0)
                qInfo("%s: the readings of the screen:\n%s", where.constData(), opening.timeline().constData());
            QVERIFY2(drawnShot() >= 0, where + ": the page never showed drawn");
            const QList<Shot> shots = opening.shots();
            const qsizetype drawn = drawnShot();
            int blankShots = 0;
            int otherShots = 0;
            for (qsizetype i = 0; i < drawn; ++i) {
                if (shots[i].blankWhite())
                    ++blankShots;
                else if (!shots[i].allBackground())
                    ++otherShots;
            }
            qInfo("%s: %lld readings over %ld ms before the page drew: %lld in the app's background, %d blank white, "
                  "%d other",
                  where.constData(), drawn, shots[drawn].ms - shots.first().ms, drawn - blankShots - otherShots,
                  blankShots, otherShots);
            if (blankShots + otherShots > 0) {
                qInfo("%s: the readings until the page drew:\n%s", where.constData(), opening.timeline().constData());
            }
            if (blankShots > 0)
                blank << QStringLiteral("opening %1: %2 blank white").arg(n).arg(blankShots);
            m_reader->rest();
            if (page != QLatin1String("over") || n == kWhiteOpenings) {
                QVERIFY2(press(Qt::Key_Left, Qt::AltModifier), where);
                QTRY_VERIFY2(app.router().currentPage() == home, where);
            }
        }
        QVERIFY2(blank.isEmpty(), qPrintable(QStringLiteral("a blank white page before the text, in %1 of %2 openings: %3")
                                                 .arg(blank.size())
                                                 .arg(kWhiteOpenings)
                                                 .arg(blank.join(QStringLiteral("; ")))));
    }
};

int main(int argc, char *argv[])
{
    return ondrel::testing::runAsShipped<TstWebFirstFrames>(argc, argv,
                                                            {.screen = "1366x768", .windowManager = true});
}

#include "tst_web_first_frames.moc"
