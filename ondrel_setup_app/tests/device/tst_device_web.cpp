// The device web view on the real web engine against the simulated device (its root
// page copies the per-tab device key into the title) and the simulated download server
// (a stand-in legacy set-up page); a plain server stands for foreign hosts. Runs inside
// a private network namespace (127.0.63.N).
#include "device_test_env.h"

#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "ondrel_setup_app/screens/device_web/site_web_screen.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/tests/support/web_page_script.h"
#include "tools/download-simulator/core/download_sim.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <algorithm>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QUdpSocket>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kLoadTimeout = 30000;

void pin(DeviceEnv &e, const QString &serial, const QString &sha256)
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await e.container->read(devicePasswordCacheProvider)->writeFingerprint(serial, sha256);
        done = true;
    };
    (void)run();
    QTRY_VERIFY(done);
}

/// The device's root pages served (the page that gets the key; the engine's own late
/// requests such as the icon are not counted).
qsizetype pagesServed(const sim::SimDevice &sim)
{
    return std::count_if(sim.requests().cbegin(), sim.requests().cend(),
                         [](const sim::SimRecordedRequest &r) { return r.path == QLatin1String("/"); });
}

/// What the device's tile does when the user trusts the certificate the device presents now.
void trustPresented(DeviceEnv &e, const DevDevice &d, const QString &presented, const QString &trusted)
{
    const std::shared_ptr<DeviceAccessBook> registry = e.container->read(deviceAccessProvider);
    registry->report({d.sn(), d.ipAddress(), presented, trusted});
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await trustPresentedCertificate(*e.container->read(devicePasswordCacheProvider), d.sn());
        done = true;
    };
    (void)run();
    QTRY_VERIFY(done);
}

/// A host beside the device that no page of the view may reach: it counts every TCP
/// connection on its ports (an HTTP server and the STUN/TURN port 3478) and every UDP
/// datagram on the STUN/TURN port, and the HTTP requests that arrive.
class ForeignHost {
public:
    explicit ForeignHost(const QString &address) : m_address(address), http(QHostAddress(address)) {}
    ForeignHost(const ForeignHost &) = delete;
    ForeignHost &operator=(const ForeignHost &) = delete;

    bool listen()
    {
        http.setFallback([](const TestHttpRequest &) {
            return TestHttpResponse::text(200, QStringLiteral("<html><title>foreign</title></html>"), "text/html");
        });
        QObject::connect(&turnTcp, &QTcpServer::newConnection, &turnTcp, [this] {
            while (QTcpSocket *s = turnTcp.nextPendingConnection()) {
                ++m_turnConnections;
                s->setParent(&turnTcp);
            }
        });
        QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [this] {
            while (udp.hasPendingDatagrams()) {
                QByteArray datagram(int(udp.pendingDatagramSize()), Qt::Uninitialized);
                udp.readDatagram(datagram.data(), datagram.size());
                if (datagram == kCanary)
                    ++m_udpCanaries;
                else
                    ++m_datagrams;
            }
        });
        return http.listen() && turnTcp.listen(QHostAddress(m_address), kTurnPort) &&
               udp.bind(QHostAddress(m_address), kTurnPort);
    }

    QString host() const { return m_address; }
    QString origin() const { return http.origin(); }
    /// TCP connections of others (the view), on any of its ports.
    int connections() const { return http.connectionCount() + m_turnConnections - 2 * m_settled; }
    int datagrams() const { return m_datagrams; }
    int requests() const { return int(http.requests().size()); }
    QString counts() const
    {
        return QStringLiteral("%1 connections, %2 datagrams, %3 requests")
            .arg(connections())
            .arg(datagrams())
            .arg(requests());
    }

    /// Makes a connection of its own to each port and sends a datagram of its own, and
    /// waits until each arrived: what the view sent before them is counted by then.
    void settle()
    {
        const int http0 = http.connectionCount();
        const int turn0 = m_turnConnections;
        const int udp0 = m_udpCanaries;
        QTcpSocket a, b;
        QUdpSocket u;
        a.connectToHost(QHostAddress(m_address), quint16(QUrl(origin()).port()));
        b.connectToHost(QHostAddress(m_address), kTurnPort);
        u.writeDatagram(kCanary, QHostAddress(m_address), kTurnPort);
        QTRY_VERIFY(http.connectionCount() > http0 && m_turnConnections > turn0 && m_udpCanaries > udp0);
        ++m_settled;
    }

    static constexpr quint16 kTurnPort = 3478;

private:
    static inline const QByteArray kCanary = QByteArrayLiteral("test-canary");
    QString m_address;
    TestHttpServer http;
    QTcpServer turnTcp;
    QUdpSocket udp;
    int m_turnConnections = 0;
    int m_datagrams = 0;
    int m_udpCanaries = 0;
    int m_settled = 0;
};

/// A device page of the tests' own: a button over the whole page (where the user
/// clicks), "/redir-img", "/redir-fetch" and "/away" (a page) that redirect to
/// `redirectTo`, a page for
/// frames ("/frame"), and the scripts of a worker and a shared worker that open a
/// connection to the host and port in their query ("?what=websocket|webtransport&to=
/// host:port") and report "opened", or "refused" when the interface is missing.
void serveDevicePage(TestHttpServer &device, const QString &redirectTo)
{
    const QString worker = QStringLiteral(
        "var query = new URLSearchParams(location.search);\n"
        "function run() {\n"
        "  try {\n"
        "    if (query.get('what') === 'websocket') {\n"
        "      new WebSocket('ws://' + query.get('to') + '/');\n"
        "      new WebSocket('wss://' + query.get('to') + '/');\n"
        "    } else {\n"
        "      var t = new WebTransport('https://' + query.get('to') + '/');\n"
        "      t.ready.catch(function () {}); t.closed.catch(function () {});\n"
        "    }\n"
        "    return 'opened';\n"
        "  } catch (e) { return 'refused'; }\n"
        "}\n");
    device.route("GET", "/worker.js", [worker](const TestHttpRequest &) {
        return TestHttpResponse::text(200, worker + QStringLiteral("postMessage(run());\n"), "text/javascript");
    });
    device.route("GET", "/shared-worker.js", [worker](const TestHttpRequest &) {
        return TestHttpResponse::text(
            200, worker + QStringLiteral("onconnect = function (e) { e.ports[0].postMessage(run()); };\n"),
            "text/javascript");
    });
    device.route("GET", "/frame", [](const TestHttpRequest &) {
        return TestHttpResponse::text(200, QStringLiteral("<!doctype html><html><body>frame</body></html>"),
                                      "text/html");
    });
    device.route("GET", "/", [](const TestHttpRequest &) {
        return TestHttpResponse::text(
            200,
            QStringLiteral("<!doctype html><html><head><title>device</title></head><body style=\"margin:0\">"
                           "<button id=\"act\" style=\"position:fixed;left:0;top:0;width:100%;height:100%\">act"
                           "</button></body></html>"),
            "text/html");
    });
    device.route("GET", "/redir-img", [redirectTo](const TestHttpRequest &) {
        return TestHttpResponse::redirect(302, redirectTo + QStringLiteral("/img.png"));
    });
    device.route("GET", "/redir-fetch", [redirectTo](const TestHttpRequest &) {
        return TestHttpResponse::redirect(302, redirectTo + QStringLiteral("/data"));
    });
    device.route("GET", "/away", [redirectTo](const TestHttpRequest &) {
        return TestHttpResponse::redirect(302, redirectTo + QStringLiteral("/landing"));
    });
}

/// The device's root page (and its next pages, "/?..."), as serveDevicePage serves it, with
/// a picture that the device never sends: the page stays loading.
void holdPicturesOfThePage(TestHttpServer &device)
{
    device.route("GET", "/", [](const TestHttpRequest &) {
        return TestHttpResponse::text(
            200,
            QStringLiteral("<!doctype html><html><head><title>device</title></head><body style=\"margin:0\">"
                           "<img src=\"/picture.png\" alt=\"\">"
                           "<button id=\"act\" style=\"position:fixed;left:0;top:0;width:100%;height:100%\">act"
                           "</button></body></html>"),
            "text/html");
    });
    device.route("GET", "/picture.png", [](const TestHttpRequest &) {
        TestHttpResponse never;
        never.hang = true;
        return never;
    });
}

/// A link to `address` that the page adds and clicks (as the answer to the user's click,
/// the user's own click on it).
QString linkClicked(const QString &address)
{
    return QStringLiteral("var a = document.createElement('a'); a.href = '%1'; document.body.appendChild(a);"
                          "a.click();")
        .arg(address);
}

/// Shows the page of the tests' own device (serveDevicePage) and waits until it is loaded.
void showLoaded(DeviceWebScreen &screen)
{
    screen.resize(900, 700);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTRY_VERIFY(screen.page());
    QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("device"), kLoadTimeout);
}

/// A click of the user in the middle of the view (the page sees a user action).
template <class Screen>
bool clickView(Screen &screen)
{
    // Between two documents the view may have no widget to click for a moment.
    QWidget *target = screen.view()->focusProxy();
    if (!target)
        return false;
    QTest::mouseMove(target, target->rect().center());
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return true;
}

template <class Screen>
void userClick(Screen &screen)
{
    QVERIFY(clickView(screen));
}

/// Runs `js` as the page's answer to the user's next click (the click itself does
/// nothing else), then clicks until the page has seen a click (or has left for
/// another address, as the click's answer may do).
template <class Screen>
void onUserClick(Screen &screen, const QString &js)
{
    const QUrl before = screen.page()->url();
    runInPage(screen.page(), QStringLiteral("window.testClicked = false;"
                                           "document.addEventListener('click', function (e) {"
                                           "  if (!e.isTrusted) return; e.preventDefault(); e.stopPropagation();"
                                           "  window.testClicked = true; %1"
                                           "}, {capture: true, once: true});")
                                .arg(js));
    // Once seen, a click stays seen: the wait asks once more at its end, and by then the
    // page may be between the old document (which saw the click) and the new one (whose
    // address is not reported yet).
    bool seen = false;
    const auto clicked = [&] {
        if (seen || screen.page()->url() != before ||
            runInPage(screen.page(), QStringLiteral("window.testClicked")).toBool()) {
            seen = true;
            return true;
        }
        clickView(screen);
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(clicked(), kLoadTimeout);
}

/// The tests' stand-in for the maker's website: "/de/info/downloads" (title
/// "downloads", a button over the whole page where the user clicks), "/other" (title
/// "other") and "/away", which redirects to "/landing" on `redirectTo`.
void serveSite(TestHttpServer &site, const QString &redirectTo = QString())
{
    site.route("GET", "/away", [redirectTo](const TestHttpRequest &) {
        return TestHttpResponse::redirect(302, redirectTo + QStringLiteral("/landing"));
    });
    site.route("GET", "/de/info/downloads", [](const TestHttpRequest &) {
        return TestHttpResponse::text(
            200,
            QStringLiteral("<!doctype html><html><head><title>downloads</title></head><body style=\"margin:0\">"
                           "<button id=\"act\" style=\"position:fixed;left:0;top:0;width:100%;height:100%\">act"
                           "</button></body></html>"),
            "text/html");
    });
    site.route("GET", "/other", [](const TestHttpRequest &) {
        return TestHttpResponse::text(200, QStringLiteral("<!doctype html><html><head><title>other</title></head></html>"),
                                      "text/html");
    });
}

/// The app's frame (side menu, trail) over a router whose website is `site` and whose
/// in-app opener pushes the website's page.
struct SiteFrame {
    QList<QUrl> opened;
    ShellHooks hooks;
    std::unique_ptr<Router> router;
    QWidget window;
    MenuShell *shell = nullptr;

    SiteFrame(ProviderContainer &container, const QUrl &site)
    {
        hooks = recordingHooks(&opened);
        hooks.websiteUrl = site;
        hooks.openInApp = [&container](const QUrl &url, const QString &title, Router &r) {
            (void)r.pushPage(new SiteWebScreen(container, r, url, title));
        };
        router = std::make_unique<Router>(hooks);
        shell = new MenuShell(*router, &window);
        window.resize(1280, 800);
        shell->resize(window.size());
        window.show();
    }
    ~SiteFrame()
    {
        // The pages go before the router.
        delete shell;
    }
    /// Opens the side menu's entry; the website's page it pushed.
    SiteWebScreen *open(const QString &entry)
    {
        shell->sideMenu()->tile(entry)->trigger();
        return qobject_cast<SiteWebScreen *>(router->currentPage());
    }
};

/// Log lines added from now on.
struct LogTap {
    QStringList lines;
    QObject context;
    LogTap()
    {
        LogBuffer::instance().listen(&context, [this](const QString &line) { lines << line; });
    }
    QStringList matching(const QString &text) const { return lines.filter(text); }
};

/// Runs `input` from the event loop, as a user's key arrives while the app waits.
void postKey(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QPointer<QWidget> w(window);
    QTimer::singleShot(0, qApp, [w, key, modifiers] {
        if (w)
            QTest::keyClick(w->windowHandle(), key, modifiers);
    });
}

/// Makes the scene of the widget that `view`'s engine draws into lose track of the page's
/// item, as it did in the app's window under X: the page's item keeps its focus, but no
/// longer as the focused item of the scene, so a focus given to the widget stops at the
/// scene's root. (Here the item between the two becomes a focus scope without the focus.)
void loseTrackOfThePageItem(QWebEngineView *view)
{
    auto *widget = qobject_cast<QQuickWidget *>(view->focusProxy());
    QVERIFY(widget);
    QQuickItem *root = widget->quickWindow()->contentItem();
    QVERIFY(!root->childItems().isEmpty());
    QQuickItem *between = root->childItems().constFirst();
    between->setParentItem(nullptr);
    between->setFlag(QQuickItem::ItemIsFocusScope, true);
    between->setParentItem(root);
    QVERIFY(!between->hasFocus());
}

/// Tabs from the app bar's leading button into the page of `view` (the window active):
/// the page's element `firstId` takes the focus and shows it, as a browser shows the
/// focus that came by the keyboard, and Shift+Tab from it goes back to the Tab stop of
/// the frame before the page.
void tabIntoThePageAndBack(PageScaffold *screen, QWebEngineView *view, const QString &firstId, bool sceneLost)
{
    QWidget *window = screen->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY(view->focusProxy());
    QWidget *inPage = view->focusProxy();
    if (sceneLost)
        loseTrackOfThePageItem(view);
    if (QTest::currentTestFailed())
        return;
    screen->appBar()->leading()->setFocus(Qt::OtherFocusReason);
    QWidget *before = nullptr;
    for (int i = 0; i < 20 && QApplication::focusWidget() != inPage; ++i) {
        before = QApplication::focusWidget();
        postKey(window, Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget() != before);
    }
    QCOMPARE(QApplication::focusWidget(), inPage);
    QWebEnginePage *page = view->page();
    QTRY_COMPARE_WITH_TIMEOUT(runInPage(page, QStringLiteral("document.activeElement ? document.activeElement.id : ''"))
                                  .toString(),
                              firstId, kLoadTimeout);
    QVERIFY(runInPage(page, QStringLiteral("document.hasFocus()")).toBool());
    QVERIFY(runInPage(page, QStringLiteral("document.activeElement.matches(':focus-visible')")).toBool());

    postKey(window, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), before, kLoadTimeout);
}

} // namespace

class TestDeviceWeb : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>();
        applyTheme(*qApp, darkTheme());
        AppLogger::init({}, {});
    }

    // What a page does on its own (no click of the user) reaches no host but the
    // device: no ICE, STUN or TURN traffic, no redirect followed to another host.
    void pageReachesNoForeignHost_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("logged"); // the line that tells of the refusal, if any
        // {host} and {port}: the foreign host and its HTTP port. Each script ends by
        // setting the title.
        const QString webrtc = QStringLiteral(
            "(function () {\n"
            "  var servers = [{urls: 'turn:{host}:3478?transport=tcp', username: 'u', credential: 'p'},\n"
            "                 {urls: 'turn:{host}:3478', username: 'u', credential: 'p'},\n"
            "                 {urls: 'stun:{host}:3478'}];\n"
            "  function attempt(w) {\n"
            "    return new Promise(function (done) {\n"
            "      try {\n"
            "        var Pc = w.RTCPeerConnection || w.webkitRTCPeerConnection;\n"
            "        var pc = new Pc({iceServers: servers});\n"
            "        pc.createDataChannel('x');\n"
            "        pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })\n"
            "          .then(function () { done('gathering'); }, function () { done('failed'); });\n"
            "      } catch (e) { done('refused'); }\n"
            "    });\n"
            "  }\n"
            "  {attempt}\n"
            "})();\n");
        const auto withAttempt = [&webrtc](const QString &attempt) {
            return QString(webrtc).replace(QStringLiteral("{attempt}"), attempt);
        };
        QTest::newRow("WebRTC with TURN and STUN servers")
            << false
            << withAttempt(QStringLiteral("attempt(window).then(function (r) { document.title = 'done ' + r; });"))
            << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a new frame's window")
            << false
            << withAttempt(QStringLiteral(
                   "var f = document.createElement('iframe'); document.body.appendChild(f);"
                   "attempt(f.contentWindow).then(function (r) { document.title = 'done ' + r; });"))
            << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a new frame reached by its index")
            << false
            << withAttempt(QStringLiteral(
                   "document.body.appendChild(document.createElement('iframe'));"
                   "attempt(window[window.length - 1]).then(function (r) { document.title = 'done ' + r; });"))
            << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a frame of the page's markup")
            << false
            << withAttempt(QStringLiteral(
                   "var d = document.createElement('div'); d.innerHTML = '<iframe></iframe>';"
                   "document.body.appendChild(d);"
                   "attempt(window[window.length - 1]).then(function (r) { document.title = 'done ' + r; });"))
            << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a frame written by the page")
            << false
            << withAttempt(QStringLiteral(
                   "var f = document.createElement('iframe');"
                   "f.srcdoc = '<p>frame</p>'; f.onload = function () {"
                   "attempt(f.contentWindow).then(function (r) { document.title = 'done ' + r; });"
                   "}; document.body.appendChild(f);"))
            << QStringLiteral("done refused") << QString();
        // A frame of the device's page sent back to an empty document gets a new window,
        // reached through its index as soon as it is there.
        const QString backToBlank = QStringLiteral(
            "var f = document.createElement('iframe'); f.src = '/frame'; var loads = 0;"
            "f.onload = function () {"
            "  if (loads++ === 0) { window[0].location = 'about:blank'; return; }"
            "  attempt(window[0]).then(function (r) { document.title = 'done ' + r; });"
            "}; document.body.appendChild(f);");
        QTest::newRow("WebRTC from a frame sent back to about:blank")
            << false << withAttempt(backToBlank) << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a frame sent back to about:blank, https page")
            << true << withAttempt(backToBlank) << QStringLiteral("done refused") << QString();
        QTest::newRow("WebRTC from a frame sent back to about:blank, seen by the page's capture")
            << false
            << withAttempt(QStringLiteral(
                   "var f = document.createElement('iframe'); f.src = '/frame'; var loads = 0;"
                   "document.addEventListener('load', function (e) {"
                   "  if (e.target !== f) return;"
                   "  if (loads++ === 0) { f.src = 'about:blank'; return; }"
                   "  attempt(window[0]).then(function (r) { document.title = 'done ' + r; });"
                   "}, true); document.body.appendChild(f);"))
            << QStringLiteral("done refused") << QString();
        // Workers of the device's page: a shared worker is not made at all, a worker's
        // script is refused, and no worker has WebTransport (QUIC datagrams).
        const auto inWorker = [](const QString &make) {
            return QStringLiteral("try { var w = %1;"
                                  "  (w.port || w).onmessage = function (e) { document.title = 'done ' + e.data; };"
                                  "  w.onerror = function () { document.title = 'done failed'; };"
                                  "} catch (e) { document.title = 'done refused'; }")
                .arg(make);
        };
        const QString sharedSocket =
            inWorker(QStringLiteral("new SharedWorker('/shared-worker.js?what=websocket&to={host}:{port}')"));
        QTest::newRow("WebSocket of a shared worker")
            << false << sharedSocket << QStringLiteral("done refused") << QString();
        QTest::newRow("WebSocket of a shared worker, https page")
            << true << sharedSocket << QStringLiteral("done refused") << QString();
        QTest::newRow("WebTransport of a shared worker")
            << false
            << inWorker(QStringLiteral("new SharedWorker('/shared-worker.js?what=webtransport&to={host}:3478')"))
            << QStringLiteral("done refused") << QString();
        const QString workerTransport =
            inWorker(QStringLiteral("new Worker('/worker.js?what=webtransport&to={host}:3478')"));
        QTest::newRow("WebTransport of a worker")
            << false << workerTransport << QStringLiteral("done failed")
            << QStringLiteral("Web view refused a worker of 127.0.63.40");
        QTest::newRow("WebTransport of a worker, https page")
            << true << workerTransport << QStringLiteral("done failed")
            << QStringLiteral("Web view refused a worker of 127.0.63.41");
        QTest::newRow("WebTransport of a worker made from a blob")
            << false
            << inWorker(QStringLiteral(
                   "new Worker(URL.createObjectURL(new Blob([\"try { var t = new WebTransport('https://{host}:3478/');"
                   " t.ready.catch(function () {}); t.closed.catch(function () {}); postMessage('opened'); }"
                   " catch (e) { postMessage('refused'); }\"], {type: 'text/javascript'})))"))
            << QStringLiteral("done refused") << QString();
        const QString image = QStringLiteral(
            "var i = new Image(); i.onload = function () { document.title = 'done loaded'; };"
            "i.onerror = function () { document.title = 'done error'; }; i.src = '/redir-img';"
            "document.body.appendChild(i);");
        const QString fetch = QStringLiteral(
            "fetch('/redir-fetch').then(function () { document.title = 'done loaded'; },"
            "function () { document.title = 'done error'; });");
        const QString refusedHttp = QStringLiteral("Web view refused a request to http://127.0.63.50");
        const QString refusedHttps = QStringLiteral("Web view refused a request to https://127.0.63.50");
        QTest::newRow("image redirected to another host")
            << false << image << QStringLiteral("done error") << refusedHttp;
        QTest::newRow("image redirected to another host, https page")
            << true << image << QStringLiteral("done error") << refusedHttps;
        QTest::newRow("fetch redirected to another host")
            << false << fetch << QStringLiteral("done error") << refusedHttp;
        QTest::newRow("fetch redirected to another host, https page")
            << true << fetch << QStringLiteral("done error") << refusedHttps;
        QTest::newRow("WebSocket to another host")
            << false
            << QStringLiteral("var s = new WebSocket('ws://{host}:{port}/'); s.onopen = function () {"
                              "document.title = 'done open'; };"
                              "s.onerror = function () { document.title = 'done error'; };")
            << QStringLiteral("done error") << QString();
        QTest::newRow("preconnect to another host")
            << false
            << QStringLiteral("['preconnect', 'dns-prefetch', 'prefetch', 'preload'].forEach(function (rel) {"
                              "  var l = document.createElement('link'); l.rel = rel; l.as = 'image';"
                              "  l.href = 'http://{host}:{port}/' + rel; document.head.appendChild(l); });"
                              "fetch('/').then(function () { document.title = 'done'; });")
            << QStringLiteral("done") << QString();
    }

    void pageReachesNoForeignHost()
    {
        QFETCH(bool, https);
        QFETCH(QString, script);
        QFETCH(QString, outcome);
        QFETCH(QString, logged);
        DeviceEnv e;
        ForeignHost foreign(QStringLiteral("127.0.63.50"));
        QVERIFY(foreign.listen());
        const QString deviceIp = https ? QStringLiteral("127.0.63.41") : QStringLiteral("127.0.63.40");
        std::unique_ptr<TestHttpServer> device =
            https ? std::make_unique<TestHttpServer>(QHostAddress(deviceIp), TestCertificate::a())
                  : std::make_unique<TestHttpServer>(QHostAddress(deviceIp));
        serveDevicePage(*device, (https ? QStringLiteral("https://%1:%2") : QStringLiteral("http://%1:%2"))
                                     .arg(foreign.host())
                                     .arg(QUrl(foreign.origin()).port()));
        QVERIFY(device->listen(https ? 443 : 80));
        const DevDevice d = deviceAt(QStringLiteral("kestro"), deviceIp, https);
        if (https)
            pin(e, d.sn(), TestCertificate::a().sha256());
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.resize(900, 700);
        screen.show();
        QTRY_VERIFY(screen.page());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("device"), kLoadTimeout);
        LogTap log;

        runInPage(screen.page(), QString(script)
                                    .replace(QStringLiteral("{host}"), foreign.host())
                                    .replace(QStringLiteral("{port}"), QString::number(QUrl(foreign.origin()).port())));
        QTRY_VERIFY_WITH_TIMEOUT(screen.page()->title().startsWith(QStringLiteral("done")), kLoadTimeout);
        foreign.settle();
        qInfo("%s: %s, foreign host: %s", QTest::currentDataTag(), qPrintable(screen.page()->title()),
              qPrintable(foreign.counts()));
        QCOMPARE(screen.page()->title(), outcome);
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(foreign.datagrams(), 0);
        QCOMPARE(foreign.requests(), 0);
        QVERIFY(e.opened.isEmpty());
        if (!logged.isEmpty()) {
            QTRY_COMPARE(log.matching(logged).size(), 1);
            QVERIFY2(!log.matching(logged).first().contains(QLatin1String("/img.png")) &&
                         !log.matching(logged).first().contains(QLatin1String("/data")),
                     qPrintable(log.matching(logged).first()));
        }
    }

    // A page opens the external browser at most once per action of the user: windows
    // asked for without one open nothing (logged once), and one click opens one.
    void scriptOpensNothingWithoutAUserAction()
    {
        DeviceEnv e;
        ForeignHost foreign(QStringLiteral("127.0.63.51"));
        QVERIFY(foreign.listen());
        TestHttpServer device(QHostAddress(QStringLiteral("127.0.63.42")));
        serveDevicePage(device, foreign.origin());
        QVERIFY(device.listen(80));
        DeviceWebScreen screen(*e.container, e.router,
                               deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.42")), std::nullopt,
                               false);
        showLoaded(screen);
        if (QTest::currentTestFailed())
            return;
        LogTap log;

        // Once a later load of the device's page has finished, every earlier request of
        // the page has been judged.
        const auto reloadDevicePage = [&](const QString &marker) {
            runInPage(screen.page(), QStringLiteral("location.href = '/?%1';").arg(marker));
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->url(), QUrl(QStringLiteral("http://127.0.63.42/?%1").arg(marker)),
                                      kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("device"), kLoadTimeout);
        };
        runInPage(screen.page(), QStringLiteral("for (var i = 0; i < 20; ++i) window.open('%1/popup' + i);")
                                    .arg(foreign.origin()));
        runInPage(screen.page(), QStringLiteral("location.href = '%1/moved';").arg(foreign.origin()));
        reloadDevicePage(QStringLiteral("first"));
        QCOMPARE(e.opened, QList<QUrl>{});
        QCOMPARE(log.matching(QStringLiteral("without an action of the user")).size(), 1);

        // One click: one window of the twenty reaches the browser.
        onUserClick(screen, QStringLiteral("for (var i = 0; i < 20; ++i) window.open('%1/click' + i);")
                                .arg(foreign.origin()));
        QTRY_COMPARE_WITH_TIMEOUT(e.opened.size(), 1, kLoadTimeout);
        reloadDevicePage(QStringLiteral("second"));
        QCOMPARE(e.opened, QList<QUrl>{QUrl(foreign.origin() + QStringLiteral("/click0"))});

        foreign.settle();
        qInfo("foreign host: %s", qPrintable(foreign.counts()));
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(foreign.datagrams(), 0);
        QCOMPARE(foreign.requests(), 0);
    }

    // An external open answers only an action of the user: it lapses a while after the
    // action and with the next page load, and a click on a link to another host opens
    // the browser once.
    void externalOpenAnswersOnlyTheUsersAction_data()
    {
        QTest::addColumn<QString>("answer");     // what the page does on the user's click
        QTest::addColumn<QString>("then");       // "lapse": time passes; "load": the page loads its next page
        QTest::addColumn<QString>("later");      // what the page does afterwards on its own
        QTest::addColumn<bool>("loading");       // the device's pages are still loading all the while
        QTest::addColumn<QStringList>("opened"); // paths on the other host that reach the browser
        // {foreign}: the other host's origin.
        const QString move = QStringLiteral("location.href = '{foreign}/moved';");
        QTest::newRow("page moved a moment after a click")
            << QString() << QString() << move << false << QStringList{QStringLiteral("/moved")};
        QTest::newRow("page moved long after a click")
            << QString() << QStringLiteral("lapse") << move << false << QStringList{};
        QTest::newRow("window opened long after a click")
            << QString() << QStringLiteral("lapse") << QStringLiteral("window.open('{foreign}/window');") << false
            << QStringList{};
        QTest::newRow("page moved by the device's next page after a click")
            << QString() << QStringLiteral("load") << move << false << QStringList{};
        QTest::newRow("click on a link to another host")
            << QStringLiteral("location.href = '{foreign}/link';") << QString() << QString() << false
            << QStringList{QStringLiteral("/link")};
        QTest::newRow("click on a link the device redirects to another host")
            << linkClicked(QStringLiteral("/away")) << QString() << QString() << false
            << QStringList{QStringLiteral("/landing")};
        QTest::newRow("device's page redirected to another host after a click")
            << QString() << QStringLiteral("load") << QStringLiteral("location.href = '/away';") << false
            << QStringList{};
        // The engine reports the start of a load only when none is running, and reports it
        // later, from the event loop; a page still loading moves on as a redirect of its own.
        QTest::newRow("page moved by the device's next page after a click, pages still loading")
            << QString() << QStringLiteral("load") << move << true << QStringList{};
        QTest::newRow("device's page redirected to another host after a click, pages still loading")
            << QString() << QStringLiteral("load") << QStringLiteral("location.href = '/away';") << true
            << QStringList{};
        QTest::newRow("click on a link the device redirects to another host, pages still loading")
            << linkClicked(QStringLiteral("/away")) << QString() << QString() << true
            << QStringList{QStringLiteral("/landing")};
    }

    void externalOpenAnswersOnlyTheUsersAction()
    {
        QFETCH(QString, answer);
        QFETCH(QString, then);
        QFETCH(QString, later);
        QFETCH(bool, loading);
        QFETCH(QStringList, opened);
        FakeTimerSource timers;
        DeviceEnv e({}, std::chrono::milliseconds(300), &timers);
        ForeignHost foreign(QStringLiteral("127.0.63.53"));
        QVERIFY(foreign.listen());
        TestHttpServer device(QHostAddress(QStringLiteral("127.0.63.44")));
        serveDevicePage(device, foreign.origin());
        if (loading)
            holdPicturesOfThePage(device);
        QVERIFY(device.listen(80));
        DeviceWebScreen screen(*e.container, e.router,
                               deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.44")), std::nullopt,
                               false);
        showLoaded(screen);
        if (QTest::currentTestFailed())
            return;
        LogTap log;
        const auto withForeign = [&](QString js) { return js.replace(QStringLiteral("{foreign}"), foreign.origin()); };

        // Every press of the user is made (and seen by the view) before the page goes on.
        onUserClick(screen, withForeign(answer));
        if (then == QLatin1String("lapse"))
            timers.advance(std::chrono::minutes(1));
        if (then == QLatin1String("load")) {
            runInPage(screen.page(), QStringLiteral("location.href = '/?next';"));
            QTRY_COMPARE_WITH_TIMEOUT(runInPage(screen.page(), QStringLiteral("location.search")).toString(),
                                      QStringLiteral("?next"), kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("device"), kLoadTimeout);
        }
        if (!later.isEmpty())
            runInPage(screen.page(), withForeign(later));
        QList<QUrl> expected;
        for (const QString &path : std::as_const(opened))
            expected << QUrl(foreign.origin() + path);
        // The page's request reaches the browser, or is refused and logged.
        if (expected.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(
                !log.matching(QStringLiteral("without an action of the user")).isEmpty() || !e.opened.isEmpty(),
                kLoadTimeout);
        else
            QTRY_VERIFY_WITH_TIMEOUT(e.opened.size() >= expected.size(), kLoadTimeout);
        QCOMPARE(e.opened, expected);
        foreign.settle();
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(foreign.requests(), 0);
    }

    // The side menu's documentation entry opens the website's page inside the app: the
    // app's frame around it (title, trail, back), the page of the website's host, and
    // nothing of a device (no key, no device script, not the devices' profile).
    void websiteOpensInsideTheApp()
    {
        DeviceEnv e;
        TestHttpServer site(QHostAddress(QStringLiteral("127.0.63.60")));
        serveSite(site);
        QVERIFY(site.listen(80));
        SiteFrame f(*e.container, QUrl(QStringLiteral("http://127.0.63.60")));
        SiteWebScreen *screen = f.open(QStringLiteral("Documentation"));
        QVERIFY(screen);
        QCOMPARE(screen->initialUrl(), QUrl(QStringLiteral("http://127.0.63.60/de/info/downloads")));
        QCOMPARE(screen->appBar()->title(), QStringLiteral("Documentation"));
        QCOMPARE(f.shell->breadcrumbs()->labels(), (QStringList{"Home", "Documentation"}));
        QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), QStringLiteral("downloads"), kLoadTimeout);
        QTRY_VERIFY(!screen->progressBar()->isVisible());
        QVERIFY(!screen->failureView()->isVisible());
        QVERIFY(f.opened.isEmpty());

        QWebEngineProfile *profile = screen->page()->profile();
        QVERIFY(profile->isOffTheRecord());
        QVERIFY(profile != e.container->read(deviceWebProfileProvider).get());
        QVERIFY(profile->scripts()->toList().isEmpty());
        // None of the device pages' scripts: only the one of every page of the app's (a
        // white background for a document without one).
        const QList<QWebEngineScript> scripts = screen->page()->scripts().toList();
        QCOMPARE(scripts.size(), 1);
        QCOMPARE(scripts.first().name(), QStringLiteral("ondrelWhiteByDefault"));
        QCOMPARE(runInPage(screen->page(), QStringLiteral("String(sessionStorage.getItem('%1'))").arg(kDeviceKeyStorageKey))
                     .toString(),
                 QStringLiteral("null"));

        // Back leaves the page; the vendor list opens the same way, on the same host.
        QVERIFY(f.router->back());
        QCOMPARE(f.shell->breadcrumbs()->labels(), QStringList{"Home"});
        screen = f.open(QStringLiteral("Compatible Vendors"));
        QVERIFY(screen);
        QCOMPARE(screen->initialUrl(), QUrl(QStringLiteral("http://127.0.63.60/de/info/kompatible-hersteller/")));
        QCOMPARE(f.shell->breadcrumbs()->labels(), (QStringList{"Home", "Compatible Vendors"}));
        QCOMPARE(screen->hosts(), QStringList{QStringLiteral("127.0.63.60")});
    }

    // When the website cannot be reached the page says so, with a retry that loads it
    // once it is there.
    void unreachableWebsiteShowsTheMessageAndRetryLoadsIt()
    {
        DeviceEnv e;
        SiteFrame f(*e.container, QUrl(QStringLiteral("http://127.0.63.61")));
        SiteWebScreen *screen = f.open(QStringLiteral("Documentation"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->failureView()->isVisible(), kLoadTimeout);
        QVERIFY(!screen->view()->isVisible());
        QVERIFY(!screen->progressBar()->isVisible());
        QVERIFY(screen->retryButton()->isVisible());
        QCOMPARE(screen->retryButton()->text(), texts().landingpage.websiteRetry());
        auto *heading = screen->failureView()->findChild<QLabel *>(QStringLiteral("WebFailureHeading"));
        QVERIFY(heading);
        QCOMPARE(heading->text(), texts().landingpage.websiteFailed());

        TestHttpServer site(QHostAddress(QStringLiteral("127.0.63.61")));
        serveSite(site);
        QVERIFY(site.listen(80));
        QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), QStringLiteral("downloads"), kLoadTimeout);
        QVERIFY(!screen->failureView()->isVisible());
        QVERIFY(screen->view()->isVisible());
        QVERIFY(f.opened.isEmpty());
    }

    // A load of the website shows that it is under way (the bar moves before the first
    // progress, over the app's own background, never a white page) and ends with the
    // message and its retry when the site does not answer within its bound, or when its
    // certificate is not trusted, which the message says instead of blaming the
    // connection.
    void websiteThatFailsSaysWhy_data()
    {
        QTest::addColumn<QString>("site");   // "silent": accepts and never answers; "untrusted": a certificate not trusted
        QTest::addColumn<QString>("reason"); // the message's reason
        QTest::newRow("site that never answers") << QStringLiteral("silent") << texts().landingpage.websiteFailedDetail();
        QTest::newRow("certificate not trusted")
            << QStringLiteral("untrusted") << texts().landingpage.websiteCertificateFailed();
    }
    void websiteThatFailsSaysWhy()
    {
        QFETCH(QString, site);
        QFETCH(QString, reason);
        FakeTimerSource timers;
        DeviceEnv e({}, std::chrono::milliseconds(300), &timers);
        const bool silent = site == QLatin1String("silent");
        const auto server =
            silent ? std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.63.63")))
                   : std::make_unique<TestHttpServer>(QHostAddress(QStringLiteral("127.0.63.64")), TestCertificate::a());
        server->route("GET", "/de/info/downloads", [](const TestHttpRequest &) {
            TestHttpResponse never;
            never.hang = true;
            return never;
        });
        QVERIFY(server->listen(silent ? 80 : 443));
        SiteFrame f(*e.container, QUrl(silent ? QStringLiteral("http://127.0.63.63") : QStringLiteral("https://127.0.63.64")));
        SiteWebScreen *screen = f.open(QStringLiteral("Documentation"));
        QVERIFY(screen);
        QCOMPARE(screen->page()->backgroundColor(), currentTheme().colorScheme.surface);
        if (silent) {
            QTRY_VERIFY_WITH_TIMEOUT(!server->requests().isEmpty(), kLoadTimeout); // the site was asked
            QVERIFY(screen->progressBar()->isVisible());
            QCOMPARE(screen->progressBar()->maximum(), 0); // busy: it moves
            QVERIFY(screen->view()->isVisible());
            QVERIFY(!screen->failureView()->isVisible());
            timers.advance(SiteWebScreen::kLoadBound - std::chrono::milliseconds(1));
            QTest::qWait(0);
            QVERIFY(!screen->failureView()->isVisible());
            timers.advance(std::chrono::milliseconds(1));
        }
        QTRY_VERIFY_WITH_TIMEOUT(screen->failureView()->isVisible(), kLoadTimeout);
        QVERIFY(!screen->view()->isVisible());
        QVERIFY(!screen->progressBar()->isVisible());
        auto *shown = screen->failureView()->findChild<QLabel *>(QStringLiteral("WebFailureReason"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), reason);
        QVERIFY(screen->retryButton()->isVisible());
        QVERIFY(screen->retryButton()->hasFocus());
        if (!silent)
            return;
        // Once the site answers, Try again shows its page.
        serveSite(*server);
        QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), QStringLiteral("downloads"), kLoadTimeout);
        QVERIFY(screen->view()->isVisible());
        QVERIFY(!screen->failureView()->isVisible());
    }

    // Another host never opens inside the view: a link the user clicks opens the
    // browser (once), the page moving there on its own opens nothing; the website's
    // own pages open in the view.
    void otherHostsOpenOnlyOnTheUsersClick_data()
    {
        QTest::addColumn<QString>("answer"); // what the page does on the user's click (empty: no click)
        QTest::addColumn<QString>("later");  // what the page does afterwards on its own
        QTest::addColumn<QStringList>("opened"); // addresses that reach the browser or the system's handler
        QTest::addColumn<QString>("title");  // the page's title in the end
        const QString move = QStringLiteral("location.href = '{foreign}/moved';");
        QTest::newRow("link to another host clicked")
            << QStringLiteral("location.href = '{foreign}/link';") << QString() << QStringList{"{foreign}/link"}
            << QStringLiteral("downloads");
        QTest::newRow("link to the website's page that redirects to another host clicked")
            << linkClicked(QStringLiteral("/away")) << QString() << QStringList{"{foreign}/landing"}
            << QStringLiteral("downloads");
        QTest::newRow("e-mail link clicked") << linkClicked(QStringLiteral("mailto:service@example.com")) << QString()
                                             << QStringList{"mailto:service@example.com"} << QStringLiteral("downloads");
        QTest::newRow("telephone link clicked") << linkClicked(QStringLiteral("tel:+49301234567")) << QString()
                                                << QStringList{"tel:+49301234567"} << QStringLiteral("downloads");
        QTest::newRow("page sent to another host by a redirect on its own")
            << QString() << QStringLiteral("location.href = '/away';") << QStringList{} << QStringLiteral("downloads");
        QTest::newRow("e-mail link on its own") << QString() << QStringLiteral("location.href = 'mailto:a@example.com';")
                                                << QStringList{} << QStringLiteral("downloads");
        QTest::newRow("page moves to another host on its own") << QString() << move << QStringList{}
                                                                << QStringLiteral("downloads");
        QTest::newRow("window opened on its own") << QString() << QStringLiteral("window.open('{foreign}/window');")
                                                  << QStringList{} << QStringLiteral("downloads");
        QTest::newRow("link to the website's own page clicked")
            << QStringLiteral("location.href = '/other';") << QString() << QStringList{} << QStringLiteral("other");
    }
    void otherHostsOpenOnlyOnTheUsersClick()
    {
        QFETCH(QString, answer);
        QFETCH(QString, later);
        QFETCH(QStringList, opened);
        QFETCH(QString, title);
        DeviceEnv e;
        ForeignHost foreign(QStringLiteral("127.0.63.62"));
        QVERIFY(foreign.listen());
        TestHttpServer site(QHostAddress(QStringLiteral("127.0.63.60")));
        serveSite(site, foreign.origin());
        QVERIFY(site.listen(80));
        SiteFrame f(*e.container, QUrl(QStringLiteral("http://127.0.63.60")));
        SiteWebScreen *screen = f.open(QStringLiteral("Documentation"));
        QVERIFY(screen);
        QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), QStringLiteral("downloads"), kLoadTimeout);
        LogTap log;
        const auto withForeign = [&](QString js) { return js.replace(QStringLiteral("{foreign}"), foreign.origin()); };
        if (!answer.isEmpty())
            onUserClick(*screen, withForeign(answer));
        if (!later.isEmpty())
            runInPage(screen->page(), withForeign(later));
        QList<QUrl> expected;
        for (const QString &address : std::as_const(opened))
            expected << QUrl(withForeign(address));
        if (!expected.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(f.opened.size() >= expected.size(), kLoadTimeout);
        else if (!later.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("without an action of the user")).isEmpty(),
                                     kLoadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), title, kLoadTimeout);
        QCOMPARE(f.opened, expected);
        QCOMPARE(screen->page()->url().host(), QStringLiteral("127.0.63.60"));
        foreign.settle();
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(foreign.requests(), 0);
    }

    // Tab from the frame into a web page shows where the focus is (the page's first
    // link has it and its focus ring), so that Enter never follows a link the user
    // cannot see; Shift+Tab from there leaves the page back to the frame.
    void tabIntoAPageShowsTheFocus_data()
    {
        QTest::addColumn<bool>("website"); // the maker's website, else a device's own page
        QTest::addColumn<bool>("sceneLost"); // see loseTrackOfThePageItem
        QTest::newRow("website") << true << false;
        QTest::newRow("device page") << false << false;
        QTest::newRow("website, its item lost in the scene") << true << true;
        QTest::newRow("device page, its item lost in the scene") << false << true;
    }
    void tabIntoAPageShowsTheFocus()
    {
        QFETCH(bool, website);
        QFETCH(bool, sceneLost);
        DeviceEnv e;
        ForeignHost foreign(QStringLiteral("127.0.63.54"));
        QVERIFY(foreign.listen());
        const QString links = QStringLiteral("<!doctype html><html><head><title>links</title></head><body>"
                                             "<p>Text</p><a id=\"first\" href=\"/other\">first</a> "
                                             "<a id=\"second\" href=\"%1/x\">second</a></body></html>")
                                  .arg(foreign.origin());
        TestHttpServer server(QHostAddress(website ? QStringLiteral("127.0.63.65") : QStringLiteral("127.0.63.45")));
        serveSite(server);
        server.route("GET", website ? "/de/info/downloads" : "/", [links](const TestHttpRequest &) {
            return TestHttpResponse::text(200, links, "text/html");
        });
        QVERIFY(server.listen(80));
        if (website) {
            SiteFrame f(*e.container, QUrl(QStringLiteral("http://127.0.63.65")));
            f.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.window));
            // Opened from the keyboard, as a user without a mouse opens it.
            f.shell->sideMenu()->tile(QStringLiteral("Documentation"))->setFocus(Qt::TabFocusReason);
            postKey(&f.window, Qt::Key_Return);
            QTRY_VERIFY(qobject_cast<SiteWebScreen *>(f.router->currentPage()));
            auto *screen = qobject_cast<SiteWebScreen *>(f.router->currentPage());
            QTRY_COMPARE_WITH_TIMEOUT(screen->page()->title(), QStringLiteral("links"), kLoadTimeout);
            tabIntoThePageAndBack(screen, screen->view(), QStringLiteral("first"), sceneLost);
            QVERIFY(f.opened.isEmpty());
        } else {
            DeviceWebScreen screen(*e.container, e.router,
                                   deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.45")), std::nullopt,
                                   false);
            screen.resize(900, 700);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            QTRY_VERIFY(screen.page());
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("links"), kLoadTimeout);
            tabIntoThePageAndBack(&screen, screen.view(), QStringLiteral("first"), sceneLost);
            QVERIFY(e.opened.isEmpty());
        }
        QCOMPARE(foreign.requests(), 0);
    }

    // An address the view refuses is logged once, by scheme and host, without its query.
    void refusedAddressesAreLoggedOnce_data()
    {
        QTest::addColumn<QString>("action"); // run twice by a click of the user; %1: the foreign host
        QTest::addColumn<QString>("logged");
        QTest::newRow("ftp: from window.open")
            << QStringLiteral("window.open('ftp://%1/file?secret=1');") << QStringLiteral("ftp://127.0.63.52");
        QTest::newRow("ftp: from a link to a new window")
            << QStringLiteral("var a = document.createElement('a'); a.href = 'ftp://%1/file?secret=1';"
                              "a.target = '_blank'; document.body.appendChild(a); a.click();")
            << QStringLiteral("ftp://127.0.63.52");
        QTest::newRow("ftp: from location") << QStringLiteral("location.href = 'ftp://%1/file?secret=1';")
                                            << QStringLiteral("ftp://127.0.63.52");
        QTest::newRow("javascript: from window.open")
            << QStringLiteral("window.open('javascript:document.title=\\'secret\\'');")
            << QStringLiteral("javascript:");
        QTest::newRow("javascript: from a link to a new window")
            << QStringLiteral("var a = document.createElement('a'); a.href = 'javascript:void(\\'secret\\')';"
                              "a.target = '_blank'; document.body.appendChild(a); a.click();")
            << QStringLiteral("javascript:");
        QTest::newRow("file: from window.open")
            << QStringLiteral("window.open('file:///etc/hostname?secret=1');") << QStringLiteral("file:");
        QTest::newRow("file: from location")
            << QStringLiteral("location.href = 'file:///etc/hostname?secret=1';") << QStringLiteral("file:");
        QTest::newRow("data: from window.open")
            << QStringLiteral("window.open('data:text/html,secret');") << QStringLiteral("data:");
        QTest::newRow("data: from location")
            << QStringLiteral("location.href = 'data:text/html,secret';") << QStringLiteral("data:");
    }

    void refusedAddressesAreLoggedOnce()
    {
        QFETCH(QString, action);
        QFETCH(QString, logged);
        DeviceEnv e;
        ForeignHost foreign(QStringLiteral("127.0.63.52"));
        QVERIFY(foreign.listen());
        TestHttpServer device(QHostAddress(QStringLiteral("127.0.63.43")));
        serveDevicePage(device, foreign.origin());
        QVERIFY(device.listen(80));
        DeviceWebScreen screen(*e.container, e.router,
                               deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.43")), std::nullopt,
                               false);
        showLoaded(screen);
        if (QTest::currentTestFailed())
            return;
        LogTap log;
        for (int round = 0; round < 2; ++round) {
            onUserClick(screen, action.contains(QStringLiteral("%1")) ? action.arg(foreign.host()) : action);
            QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("refused to open")).isEmpty(), kLoadTimeout);
            // The refusal is judged before a later load of the device's own page ends.
            runInPage(screen.page(), QStringLiteral("location.href = '/?round%1';").arg(round));
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->url(),
                                      QUrl(QStringLiteral("http://127.0.63.43/?round%1").arg(round)), kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("device"), kLoadTimeout);
        }
        const QStringList refused = log.matching(QStringLiteral("refused to open"));
        qInfo() << refused;
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(logged), qPrintable(refused.first()));
        QVERIFY2(!refused.first().contains(QStringLiteral("secret")), qPrintable(refused.first()));
        QVERIFY(e.opened.isEmpty());
        foreign.settle();
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(foreign.requests(), 0);
    }

    void deviceKeyReachesOnlyTheDevicesHttpsPage()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.63.2"), QStringLiteral("kestro"), true);
        const DevDevice d = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.2"), true)
                                .withPassword(QStringLiteral("ondrel-sim"));
        pin(e, d.sn(), sim.certificateSha256());
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.resize(900, 700);
        screen.show();
        QCOMPARE(screen.initialUrl(), QUrl(QStringLiteral("https://127.0.63.2")));
        QTRY_VERIFY(screen.page());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("ondrel-sim"), kLoadTimeout);
        QTRY_COMPARE(screen.loadProgress(), 1.0);
        QVERIFY(screen.progressBar()->isHidden());
        const QList<QWebEngineScript> scripts = screen.page()->scripts().find(QStringLiteral("ondrelDeviceKey"));
        QCOMPARE(scripts.size(), 1);
        QVERIFY(!scripts.first().runsOnSubFrames());
        // The page is only reachable through its pinned certificate; nothing else was opened.
        QVERIFY(e.opened.isEmpty());

        // A link to another host opens in the external browser and the view stays;
        // a link of another scheme is refused.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        onUserClick(screen, QStringLiteral("document.getElementById('other-host').click();"));
        QTRY_COMPARE(e.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.63.250/elsewhere"))});
        runInPage(screen.page(), QStringLiteral("document.getElementById('mail').click()"));
        QTest::qWait(300);
        QCOMPARE(e.opened.size(), 1);
        QCOMPARE(screen.page()->url().host(), QStringLiteral("127.0.63.2"));

        // The page's profile (its own, for the pinned certificate) holds its requests to
        // the device's hosts like every device page's.
        TestHttpServer foreign(QHostAddress(QStringLiteral("127.0.63.16")));
        QVERIFY(foreign.listen());
        runInPage(screen.page(), QStringLiteral("fetch('%1/x').then(function () { document.title = 'fetched'; },"
                                               "function () { document.title = 'not fetched'; });")
                                    .arg(foreign.origin()));
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("not fetched"), kLoadTimeout);
        QCOMPARE(foreign.connectionCount(), 0);

        // The key is not placed for a page of another origin in the same view.
        screen.page()->setUrl(QUrl(QStringLiteral("http://127.0.63.2/")));
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("Kestro"), kLoadTimeout);
    }

    void plainHttpPageGetsNoKey()
    {
        DeviceEnv e;
        e.addDevice(QStringLiteral("127.0.63.3"), QStringLiteral("brenvo9s"));
        const DevDevice d = deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.3"))
                                .withPassword(QStringLiteral("secret"));
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.show();
        QTRY_VERIFY(screen.page());
        QVERIFY(screen.page()->scripts().find(QStringLiteral("ondrelDeviceKey")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("Brenvo 9s"), kLoadTimeout);
        QCOMPARE(runInPage(screen.page(), QStringLiteral("String(sessionStorage.getItem('ondrel_go_pw'))")).toString(),
                 QStringLiteral("null"));
    }

    void changedCertificateIsRefused()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.63.4"), QStringLiteral("kestro"), true);
        const DevDevice d = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.4"), true)
                                .withPassword(QStringLiteral("ondrel-sim"));
        pin(e, d.sn(), sim.certificateSha256());
        sim.rotateCertificate(); // the device now presents another certificate
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.show();
        QTRY_VERIFY(screen.page());
        QSignalSpy finished(screen.page(), &QWebEnginePage::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kLoadTimeout);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(screen.page()->title() != QStringLiteral("ondrel-sim"));
        QVERIFY(sim.requests().isEmpty()); // nothing reached the device
        // The page's own error view says why, instead of the engine's error page.
        QTRY_VERIFY(screen.failureView() && screen.failureView()->isVisible());
        QCOMPARE(screen.failureReason(), texts().device.auth.certificateChangedTitle());
        QVERIFY(screen.view()->isHidden());
    }

    // The engine remembers a certificate it once accepted. Once the user has trusted the
    // device's new certificate, the one trusted before loads nowhere again: not on a
    // reload, not on a retry, not in a page opened anew: the device serves no page with
    // it, so none gets the key.
    void onlyTheCurrentPinLoads()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.63.14"), QStringLiteral("kestro"), true);
        const DevDevice d = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.14"), true)
                                .withPassword(QStringLiteral("ondrel-sim"));
        const sim::SimIdentity first = sim.identity();
        pin(e, d.sn(), first.sha256Hex());
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.resize(900, 700);
        screen.show();
        QTRY_VERIFY(screen.page());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("ondrel-sim"), kLoadTimeout);

        // The device presents another certificate: refused, with one error view for the
        // attempt, though the engine asks about the page and then, mostly, about its icon
        // (known from the page loaded before), each in its own question and in either order
        // with the load's end (the engine skips the icon's now and then). Counted again once
        // the page that asked is gone (the trusted certificate's retry makes a new one):
        // every question of the attempt has been answered by then.
        sim.rotateCertificate();
        const QString second = sim.certificateSha256();
        LogTap log;
        const QString refusedLine = QStringLiteral("Web view refused the certificate of 127.0.63.14");
        QSignalSpy failed(&screen, &DeviceWebScreen::failed);
        QSignalSpy reloaded(screen.page(), &QWebEnginePage::loadFinished);
        QStringList asked; // the paths the engine asked about, in its order
        QObject asking;
        connect(screen.page(), &QWebEnginePage::certificateError, &asking,
                [&asked](const QWebEngineCertificateError &error) { asked << error.url().path(); });
        screen.page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(asked.contains(QStringLiteral("/")) && !log.matching(refusedLine).isEmpty() &&
                                     !reloaded.isEmpty() && screen.failureView()->isVisible(),
                                 kLoadTimeout);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(screen.failureReason(), texts().device.auth.certificateChangedTitle());
        const QPointer<QWebEnginePage> refusingPage = screen.page();

        // The user trusts it; the page's retry loads it. (A load that fails leaves the
        // title of the page before; the device counts what it served.)
        auto loadsWithKey = [&](qsizetype before) {
            return pagesServed(sim) > before && screen.page() &&
                   screen.page()->title() == QStringLiteral("ondrel-sim") && screen.failureView()->isHidden();
        };
        trustPresented(e, d, second, first.sha256Hex());
        qsizetype before = pagesServed(sim);
        screen.retryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(loadsWithKey(before), kLoadTimeout);
        QVERIFY(!refusingPage);
        QVERIFY2(failed.size() == 1, qPrintable(QStringLiteral("%1 error views for the refused attempt; the engine "
                                                               "asked about %2")
                                                    .arg(failed.size())
                                                    .arg(asked.join(QStringLiteral(", ")))));

        // The device goes back to the certificate trusted first.
        const sim::SimIdentity secondIdentity = sim.identity();
        sim.setIdentity(first);
        const qsizetype served = pagesServed(sim);
        auto refused = [&](const DeviceWebScreen &page) {
            return page.failureReason() == texts().device.auth.certificateChangedTitle() && page.view()->isHidden() &&
                   pagesServed(sim) == served; // nothing was served with it
        };
        struct Attempt {
            const char *what;
            std::function<void()> run;
        };
        for (const Attempt &a : {Attempt{"reload", [&] { screen.page()->triggerAction(QWebEnginePage::Reload); }},
                                 Attempt{"retry", [&] { screen.retryButton()->click(); }}}) {
            QSignalSpy attemptFailed(&screen, &DeviceWebScreen::failed);
            a.run();
            QTRY_VERIFY2_WITH_TIMEOUT(!attemptFailed.isEmpty(), a.what, kLoadTimeout);
            QVERIFY2(refused(screen), a.what);
        }
        DeviceWebScreen again(*e.container, e.router, d, std::nullopt, false);
        again.resize(900, 700);
        again.show();
        QTRY_VERIFY_WITH_TIMEOUT(again.failureView()->isVisible(), kLoadTimeout);
        QVERIFY(refused(again));

        // The certificate trusted now still loads.
        sim.setIdentity(secondIdentity);
        before = pagesServed(sim);
        screen.retryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(loadsWithKey(before), kLoadTimeout);
    }

    // The pin moves while a page of the device is open and the device still presents the
    // certificate that page accepted: nothing of the device loads there again.
    void pinMovedUnderAnOpenPage()
    {
        DeviceEnv e;
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.63.15"), QStringLiteral("kestro"), true);
        const DevDevice d = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.15"), true)
                                .withPassword(QStringLiteral("ondrel-sim"));
        pin(e, d.sn(), sim.certificateSha256());
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.show();
        QTRY_VERIFY(screen.page());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("ondrel-sim"), kLoadTimeout);

        trustPresented(e, d, QString(64, QLatin1Char('b')), sim.certificateSha256());
        const qsizetype served = pagesServed(sim);
        QSignalSpy failed(&screen, &DeviceWebScreen::failed);
        screen.page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), kLoadTimeout);
        QCOMPARE(screen.failureReason(), texts().device.auth.certificateChangedTitle());
        screen.retryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() == 2, kLoadTimeout);
        QCOMPARE(pagesServed(sim), served);
    }

    // A page that asks for a new window (a link with target=_blank, window.open) on a
    // click of the user gets a stand-in that loads nothing: its address is judged before
    // any request is made.
    void newWindowsAreJudgedBeforeAnythingLoads()
    {
        DeviceEnv e;
        e.addDevice(QStringLiteral("127.0.63.11"), QStringLiteral("brenvo9s"));
        TestHttpServer foreign(QHostAddress(QStringLiteral("127.0.63.12")));
        foreign.setFallback([](const TestHttpRequest &) {
            return TestHttpResponse::text(200, QStringLiteral("<html><title>foreign</title></html>"), "text/html");
        });
        QVERIFY(foreign.listen());
        const QString foreignOrigin = foreign.origin();
        DeviceWebScreen screen(*e.container, e.router, deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.63.11")),
                               std::nullopt, false);
        screen.resize(900, 700);
        screen.show();
        QTRY_VERIFY(screen.page());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("Brenvo 9s"), kLoadTimeout);

        struct Case {
            const char *name;
            QString script;
            QList<QUrl> opened; // what reaches the external browser
        };
        const QUrl blankLink(foreignOrigin + QStringLiteral("/blank-link"));
        const QUrl scripted(foreignOrigin + QStringLiteral("/window-open?x=1"));
        const QList<Case> cases{
            {"link with target=_blank",
             QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.target = '_blank';"
                            "document.body.appendChild(a); a.click();")
                 .arg(blankLink.toString()),
             {blankLink}},
            {"window.open", QStringLiteral("window.open('%1');").arg(scripted.toString()), {scripted}},
            {"empty window written to by its opener",
             QStringLiteral("var w = window.open(''); if (w) w.document.write('<img src=\"%1/written.png\">');")
                 .arg(foreignOrigin),
             {}},
            {"window of another scheme", QStringLiteral("window.open('file:///etc/hostname');"), {}},
            {"image of the device's own page",
             QStringLiteral("var i = new Image(); i.src = '%1/image.png'; document.body.appendChild(i);")
                 .arg(foreignOrigin),
             {}},
        };
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        for (const Case &c : cases) {
            e.opened.clear();
            onUserClick(screen, c.script);
            // A window for the device's own address opens in the view; once that page
            // has loaded, every earlier window has been judged.
            QSignalSpy loaded(screen.page(), &QWebEnginePage::loadFinished);
            onUserClick(screen, QStringLiteral("window.open('http://127.0.63.11/index.html');"));
            QTRY_VERIFY2_WITH_TIMEOUT(!loaded.isEmpty(), c.name, kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->url(), QUrl(QStringLiteral("http://127.0.63.11/index.html")),
                                      kLoadTimeout);
            QVERIFY2(foreign.requests().isEmpty(), c.name);
            QVERIFY2(foreign.connectionCount() == 0, c.name);
            QVERIFY2(e.opened == c.opened, c.name);
            runInPage(screen.page(), QStringLiteral("location.href = '/';"));
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->url(), QUrl(QStringLiteral("http://127.0.63.11/")), kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("Brenvo 9s"), kLoadTimeout);
        }
    }

    // The device's certificate is pinned by the app's first contact with it; the view
    // makes that contact itself when none happened yet, and shows its own error view
    // with a retry when the device cannot be reached.
    void unpinnedHttpsDeviceIsContactedFirst()
    {
        DeviceEnv e;
        const DevDevice d = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.13"), true)
                                .withPassword(QStringLiteral("ondrel-sim"));
        DeviceWebScreen screen(*e.container, e.router, d, std::nullopt, false);
        screen.resize(900, 700);
        screen.show();
        // Nothing listens yet: the contact is refused at once.
        QTRY_VERIFY_WITH_TIMEOUT(screen.failureView() && screen.failureView()->isVisible(), kLoadTimeout);
        QCOMPARE(screen.failureReason(), texts().device.auth.unreachable());
        // What the network said is logged; the view says it in the app's own words.
        for (QLabel *label : screen.failureView()->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                QVERIFY2(label->text() == texts().device.webInterfaceFailed() ||
                             label->text() == texts().device.auth.unreachable(),
                         qPrintable(label->text()));
        QVERIFY(screen.view()->isHidden());
        QVERIFY(!screen.page()); // the engine was never asked to load the device
        QVERIFY(screen.retryButton());
        QCOMPARE(screen.retryButton()->text(), texts().device.status.retry());
        QVERIFY(!screen.retryButton()->accessibleName().isEmpty());

        // The device is back: the retry pins its certificate, then loads its page.
        sim::SimDevice &sim = e.addDevice(QStringLiteral("127.0.63.13"), QStringLiteral("kestro"), true);
        screen.retryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen.page() && screen.page()->title() == QStringLiteral("ondrel-sim"), kLoadTimeout);
        QVERIFY(screen.failureView()->isHidden());
        QVERIFY(screen.view()->isVisible());
        std::optional<QString> pinned;
        bool read = false;
        auto readPin = [&]() -> QCoro::Task<> {
            pinned = co_await e.container->read(devicePasswordCacheProvider)->readFingerprint(d.sn());
            read = true;
        };
        (void)readPin();
        QTRY_VERIFY(read);
        QCOMPARE(pinned, std::optional<QString>(sim.certificateSha256()));
        QVERIFY(e.opened.isEmpty());
    }

    void legacyPageOpensItsSetupSection()
    {
        DeviceEnv e;
        sim::DownloadSimConfig cfg;
        cfg.address = QHostAddress(QStringLiteral("127.0.63.30"));
        cfg.httpsPort = -1;
        cfg.httpPort = 0;
        sim::DownloadSim server(cfg);
        server.start();
        const QUrl legacy(server.pagesBase() +
                          QStringLiteral("/websetup/Ondrel%20Websetup%2000329.32.html?ip=127.0.63.9&presel=setup&lang=de"));
        const DevDevice kestro = deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.9"))
                                     .withPassword(QStringLiteral("never-sent"));

        DeviceWebScreen screen(*e.container, e.router, kestro, legacy, true);
        screen.show();
        QVERIFY(screen.hintVisible()); // old firmware of a Kestro: the update hint
        QVERIFY(!screen.menuButton());
        QTRY_VERIFY(screen.page());
        QVERIFY(screen.page()->scripts().find(QStringLiteral("ondrelDeviceKey")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(screen.page()->title(), QStringLiteral("setup 127.0.63.9 de"), kLoadTimeout);
        QCOMPARE(runInPage(screen.page(), QStringLiteral("window.setupClicks")).toInt(), 1);
        QCOMPARE(runInPage(screen.page(), QStringLiteral("localStorage.getItem('appSettingsIsShowSettingsAdvanced')"))
                     .toString(),
                 QStringLiteral("1"));
        // A later choice of the user stands: the default is applied only once.
        runInPage(screen.page(), QStringLiteral("localStorage.setItem('appSettingsIsShowSettingsAdvanced', '0')"));
        QSignalSpy reloaded(screen.page(), &QWebEnginePage::loadFinished);
        screen.page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), kLoadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(runInPage(screen.page(), QStringLiteral("String(window.activePage)")).toString(),
                                  QStringLiteral("setup"), kLoadTimeout);
        QCOMPARE(runInPage(screen.page(), QStringLiteral("window.setupClicks")).toInt(), 1);
        QCOMPARE(runInPage(screen.page(), QStringLiteral("localStorage.getItem('appSettingsIsShowSettingsAdvanced')"))
                     .toString(),
                 QStringLiteral("0"));
        screen.findChild<QToolButton *>(QStringLiteral("WebsetupHintClose"))->click();
        QVERIFY(!screen.hintVisible());

        // A Brenvo's legacy page shows no hint; the browser button opens the page's address.
        DeviceWebScreen brenvo(*e.container, e.router, deviceAt(QStringLiteral("brenvo"), QStringLiteral("127.0.63.9")),
                               legacy, true);
        QVERIFY(!brenvo.hintVisible());
        brenvo.findChild<QToolButton *>(QStringLiteral("OpenInBrowser"))->click();
        QCOMPARE(e.opened.last(), legacy);
    }

    void ownInterfaceOffersTheLegacyPage()
    {
        DeviceEnv e;
        e.navigator.show();
        const QUrl legacy(QStringLiteral("http://127.0.63.30:9/websetup/x.html?ip=127.0.63.10&presel=setup&lang=en"));
        auto *own = new DeviceWebScreen(*e.container, e.router,
                                        deviceAt(QStringLiteral("kestro"), QStringLiteral("127.0.63.10")), legacy, false);
        QCOMPARE(own->initialUrl(), QUrl(QStringLiteral("http://127.0.63.10")));
        QVERIFY(own->menuButton());
        QVERIFY(!own->hintVisible());
        (void)e.router.pushPage(own);
        QCOMPARE(e.router.currentPage(), own);
        (void)own->openWebsetup();
        auto *second = qobject_cast<DeviceWebScreen *>(e.router.currentPage());
        QVERIFY(second && second != own);
        QVERIFY(second->isLegacy());
        QCOMPARE(second->initialUrl(), legacy);
        QVERIFY(second->hintVisible());
        e.router.pop();
        QCOMPARE(e.router.currentPage(), own);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestDeviceWeb test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_device_web.moc"
