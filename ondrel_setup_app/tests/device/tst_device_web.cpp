// The device web view on the real web engine against the simulated device (its root
// page copies the per-tab device key into the title) and the simulated download server
// (a stand-in legacy set-up page); a plain server stands for foreign hosts. Runs inside
// a private network namespace (127.0.63.N).
#include "device_test_env.h"

#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "tools/download-simulator/core/download_sim.h"

#include <QProgressBar>
#include <algorithm>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kLoadTimeout = 30000;

QVariant evaluate(QWebEnginePage *page, const QString &js)
{
    QVariant out;
    bool done = false;
    page->runJavaScript(js, [&](const QVariant &v) {
        out = v;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000)
        QTest::qWait(10);
    return out;
}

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
    const std::shared_ptr<CertificateChangeRegistry> registry = e.container->read(certificateChangeRegistryProvider);
    registry->report({d.sn(), d.ipAddress(), presented, trusted});
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await acceptChangedCertificate(*registry, *e.container->read(devicePasswordCacheProvider), d.sn());
        done = true;
    };
    (void)run();
    QTRY_VERIFY(done);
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
        evaluate(screen.page(), QStringLiteral("document.getElementById('other-host').click()"));
        QTRY_COMPARE(e.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.63.250/elsewhere"))});
        evaluate(screen.page(), QStringLiteral("document.getElementById('mail').click()"));
        QTest::qWait(300);
        QCOMPARE(e.opened.size(), 1);
        QCOMPARE(screen.page()->url().host(), QStringLiteral("127.0.63.2"));

        // The page's profile (its own, for the pinned certificate) holds its requests to
        // the device's hosts like every device page's.
        TestHttpServer foreign(QHostAddress(QStringLiteral("127.0.63.16")));
        QVERIFY(foreign.listen());
        evaluate(screen.page(), QStringLiteral("fetch('%1/x').then(function () { document.title = 'fetched'; },"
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
        QCOMPARE(evaluate(screen.page(), QStringLiteral("String(sessionStorage.getItem('ondrel_go_pw'))")).toString(),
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

        // The device presents another certificate: refused.
        sim.rotateCertificate();
        const QString second = sim.certificateSha256();
        QSignalSpy failed(&screen, &DeviceWebScreen::failed);
        screen.page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), kLoadTimeout);
        QCOMPARE(screen.failureReason(), texts().device.auth.certificateChangedTitle());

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

    // A page that asks for a new window (a link with target=_blank, window.open) gets a
    // stand-in that loads nothing: its address is judged before any request is made.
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
        for (const Case &c : cases) {
            e.opened.clear();
            evaluate(screen.page(), c.script);
            // A window for the device's own address opens in the view; once that page
            // has loaded, every earlier window has been judged.
            QSignalSpy loaded(screen.page(), &QWebEnginePage::loadFinished);
            evaluate(screen.page(), QStringLiteral("window.open('http://127.0.63.11/index.html');"));
            QTRY_VERIFY2_WITH_TIMEOUT(!loaded.isEmpty(), c.name, kLoadTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page()->url(), QUrl(QStringLiteral("http://127.0.63.11/index.html")),
                                      kLoadTimeout);
            QVERIFY2(foreign.requests().isEmpty(), c.name);
            QVERIFY2(foreign.connectionCount() == 0, c.name);
            QVERIFY2(e.opened == c.opened, c.name);
            screen.page()->setUrl(QUrl(QStringLiteral("http://127.0.63.11/")));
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
        QVERIFY(!screen.failureDetail().isEmpty());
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
        QCOMPARE(evaluate(screen.page(), QStringLiteral("window.setupClicks")).toInt(), 1);
        QCOMPARE(evaluate(screen.page(), QStringLiteral("localStorage.getItem('appSettingsIsShowSettingsAdvanced')"))
                     .toString(),
                 QStringLiteral("1"));
        // A later choice of the user stands: the default is applied only once.
        evaluate(screen.page(), QStringLiteral("localStorage.setItem('appSettingsIsShowSettingsAdvanced', '0')"));
        QSignalSpy reloaded(screen.page(), &QWebEnginePage::loadFinished);
        screen.page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), kLoadTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(screen.page(), QStringLiteral("String(window.activePage)")).toString(),
                                  QStringLiteral("setup"), kLoadTimeout);
        QCOMPARE(evaluate(screen.page(), QStringLiteral("window.setupClicks")).toInt(), 1);
        QCOMPARE(evaluate(screen.page(), QStringLiteral("localStorage.getItem('appSettingsIsShowSettingsAdvanced')"))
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
