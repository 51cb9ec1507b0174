// The signed back-end client and its service clients against the simulated back-end
// on 127.0.132.N (run inside a private network namespace).
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/api/vendor_config_api.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Used by simulator and client alike unless a test passes another. The literal signatures in
// signatureForFixedClock depend on this key and on kNow, so changing either means computing them
// anew.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const QDateTime kNow(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC); // 1767225600

// A minimal catalogue with a single vendor, whose name lets a test tell which document came back.
QByteArray catalogueBytes(const QString &vendorName)
{
    VendorsConfig c;
    c.schemaVersion = 3;
    c.vendors = {Vendor{.name = vendorName}};
    return dumpJson(c.toJson());
}

// The log buffer belongs to the whole process and keeps lines from earlier tests, so exact counts
// are mostly taken as a difference between before and after. A line that holds the text twice
// counts once.
int countLines(const QString &needle)
{
    int n = 0;
    for (const QString &l : LogBuffer::instance().lines())
        n += l.contains(needle) ? 1 : 0;
    return n;
}

// Turns the recorded durations into plain numbers, so a failed QCOMPARE against a list is easy to
// read.
QList<qint64> sleepMs(const FakeSleeper &s)
{
    QList<qint64> out;
    for (auto d : s.sleeps())
        out << d.count();
    return out;
}

/// A simulator on 127.0.132.N and a client pointed at it with a fixed clock, r = 0.5
/// (no jitter) and sleeps that complete at once.
struct Fixture {
    // The clock, sleeper and random source are declared before the simulator and the client, which
    // are given pointers to them. Members are destroyed in reverse order, so those pointers stay
    // valid to the end.
    FakeClock clock{kNow};
    FakeSleeper sleeper;
    FixedRandom random{{0.5}};
    BackendSimulator sim;
    std::shared_ptr<OndrelCloudClient> client;

    // Two different keys make the simulator refuse each signed request, which is how the tests
    // provoke refusals that no time sync can cure.
    explicit Fixture(QByteArray simKey = kKey, QByteArray clientKey = kKey, const char *address = "127.0.132.4")
        : sim(BackendSimConfig{.hmacKey = simKey, .catalogue = catalogueBytes(QStringLiteral("Backend"))}, &clock)
    {
        // Aborts the whole run, since no test using this fixture would mean anything without its
        // simulator.
        if (!sim.listenHttp(QHostAddress(QString::fromLatin1(address))))
            qFatal("cannot bind the simulated back-end");
        client = std::make_shared<OndrelCloudClient>(options(sim.httpUrl(), clientKey));
    }

    OndrelCloudClientOptions options(const QUrl &base, const QByteArray &key)
    {
        // The options point into this fixture, so a client built from them must not outlive it.
        // Such a client shares the fixture's sleeper, and its waits show up in sleepMs() as well.
        OndrelCloudClientOptions o;
        o.baseUrl = base;
        o.hmacKey = key;
        o.clock = &clock;
        o.sleeper = &sleeper;
        o.random = &random;
        return o;
    }

    int timeRequests() const { return int(sim.requestsTo(QStringLiteral("/api/v1/time")).size()); }
};

} // namespace

// Tests build their own simulator and client, so requests, time offsets and failure counts start
// fresh. The log buffer and Qt's default TLS configuration are shared by the process and carry
// over from one test to the next.
class TstBackendClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppLogger::init({}, {}); }

    void signatureForFixedClock()
    {
        Fixture f;
        QCOMPARE(f.client->authorizationHeader(),
                 QByteArray("HMAC b1879a7ff577707bb1d3fceef2d66bb21576be9d0884a6ed0013ad986ed3b6c6"));
        // The same key an hour earlier gives another digest, which pins the time as part of what
        // is signed.
        QCOMPARE(OndrelCloudClient::signature(kKey, 1767225600 - 3600),
                 QByteArray("1dcc2fe4bc883251f8df591ac9a2b94fee96435b0cece49728afbfb349b3aee4"));
        // What goes over the wire is the same text.
        waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors")));
        // Building the header again after the call gives the same text only because the clock
        // stands still.
        QCOMPARE(f.sim.requests().last().header("authorization"), f.client->authorizationHeader());
    }

    // Two refusals, one time sync, then the answer; the third attempt carries the new offset.
    void refusedTwiceThenAcceptedSyncsOnce_data()
    {
        QTest::addColumn<qint64>("skew");
        // One row for each direction, so an offset applied with the wrong sign is caught.
        QTest::newRow("server behind by an hour") << qint64(-3600);
        QTest::newRow("server ahead by ten minutes") << qint64(600);
    }
    void refusedTwiceThenAcceptedSyncsOnce()
    {
        QFETCH(qint64, skew);
        Fixture f;
        // Moves the simulator's time away from the client's. With -3600 it stands at 1767222000
        // while the client still signs for 1767225600, so the first attempts are refused.
        f.sim.setClockSkew(skew);
        const int warnsBefore = countLines(QStringLiteral("Auth failed ("));
        const HttpResponse r = waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors")));
        QCOMPARE(r.status(), 200);
        const auto vendors = f.sim.requestsTo(QStringLiteral("/api/v1/vendors"));
        // All three attempts of the one call reach the same path: two refused, one accepted.
        QCOMPARE(vendors.size(), 3);
        QCOMPARE(vendors[0].status, 401);
        QCOMPARE(vendors[1].status, 401);
        QCOMPARE(f.timeRequests(), 1);
        // The requests are listed in order of arrival: refusals at 0 and 1, the time request at 2,
        // the accepted attempt at 3.
        QVERIFY(f.sim.requests()[2].path == QStringLiteral("/api/v1/time")); // before the third attempt
        // The time request goes out unsigned; a client whose clock is off could not sign it
        // acceptably.
        QVERIFY(f.sim.requestsTo(QStringLiteral("/api/v1/time"))[0].header("authorization").isEmpty());
        QCOMPARE(f.client->serverTimeOffset(), skew);
        // The last attempt is signed for the server's time, for example 1767225600 + 600 =
        // 1767226200 in the second row.
        QCOMPARE(vendors[2].header("authorization"),
                 "HMAC " + OndrelCloudClient::signature(kKey, kNow.toSecsSinceEpoch() + skew));
        // A successful call leaves no failures behind for the next one.
        QCOMPARE(f.client->authFailureCount(), 0);
        // One wait between each pair of attempts, 200 ms × 2^k for k = 1 and 2; the fixture's r =
        // 0.5 makes the jitter factor exactly 1.
        QCOMPARE(sleepMs(f.sleeper), (QList<qint64>{400, 800}));
        QCOMPARE(countLines(QStringLiteral("Auth failed (")) - warnsBefore, 2);
        // Searches the whole process's log, hence "at least one" and not an exact count.
        QVERIFY(countLines(QStringLiteral("Auth failed (2), retrying")) >= 1);
    }

    void fiveRefusalsFail()
    {
        // The client signs with a key the simulator does not share, so a correct time offset
        // cannot help and the call runs through all its attempts.
        Fixture f(kKey, QByteArray(64, 'f'));
        try {
            waitForTask(f.client->authedPost(QStringLiteral("/api/v1/feedback"), Json{{"text", "hi"}}));
            QFAIL("no failure");
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), HttpFailureType::BadResponse);
            QCOMPARE(e.status(), std::optional<int>(401));
        }
        QCOMPARE(f.sim.requestsTo(QStringLiteral("/api/v1/feedback")).size(), 5);
        // A sync that succeeds starts the count of refusals again, so the syncs follow the second
        // and the fourth refusal.
        QCOMPARE(f.timeRequests(), 2);
        // Five attempts have four waits between them; there is none after the last refusal.
        QCOMPARE(sleepMs(f.sleeper), (QList<qint64>{400, 800, 1600, 3200}));
        // The refusals counted since the last sync: five in all, less the four that the two syncs
        // cleared.
        QCOMPARE(f.client->authFailureCount(), 1);
        // The request arrived five times, yet nothing may be stored from a refused one.
        QVERIFY(f.sim.feedback().isEmpty());
    }

    void backoffFollowsTheRandomSource()
    {
        Fixture f(kKey, QByteArray(64, 'f'));
        // Replaced in place, because the client holds a pointer to this member. The first wait
        // uses 0.0 and gives 400 × 0.75 = 300; the later ones use 0.999999, the last value serving
        // again once the list is used up, so 800, 1600 and 3200 grow by almost a quarter. 800
        // comes out a shade under 1000, so the result has to be rounded, not cut off.
        f.random = FixedRandom({0.0, 0.999999});
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors"))));
        // 200 ms × 2^k × (1 ± 0.25)
        QCOMPARE(sleepMs(f.sleeper), (QList<qint64>{300, 1000, 2000, 4000}));
    }

    void failedTimeSyncKeepsRepeating()
    {
        Fixture f(kKey, QByteArray(64, 'f'));
        // Ten scripted failures are more than the call can use up, so no sync in this test
        // succeeds.
        f.sim.scriptNext(QStringLiteral("/api/v1/time"), BackendSimAnswer{503, "down", "text/plain", {}}, 10);
        const int before = countLines(QStringLiteral("Time sync failed: "));
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors"))));
        // A failed sync neither ends the call nor costs an attempt: there are still five.
        QCOMPARE(f.sim.requestsTo(QStringLiteral("/api/v1/vendors")).size(), 5);
        // The counter stays at 2 after a failed sync, so the next refusal syncs again.
        QCOMPARE(f.timeRequests(), 3);
        // One log line for each failed sync, after the second, third and fourth refusal.
        QCOMPARE(countLines(QStringLiteral("Time sync failed: ")) - before, 3);
        // A failed sync leaves the offset as it was.
        QCOMPARE(f.client->serverTimeOffset(), 0);
    }

    void timeAnswerWithoutIntegerTimestampEndsTheCall()
    {
        Fixture f(kKey, QByteArray(64, 'f'));
        // The sync itself succeeds with status 200, but its timestamp is text. Unlike a 503, this
        // is an error the call does not carry on from.
        f.sim.scriptNext(QStringLiteral("/api/v1/time"), BackendSimAnswer{200, R"({"timestamp":"soon"})", "application/json", {}});
        QVERIFY_THROWS_EXCEPTION(BackendAnswerTypeError,
                                 waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors"))));
        // The two refusals that led to the sync; no third attempt follows.
        QCOMPARE(f.sim.requestsTo(QStringLiteral("/api/v1/vendors")).size(), 2);
        // Only the wait between the first two attempts. The sync comes before the second wait, so
        // its error leaves that one out.
        QCOMPARE(sleepMs(f.sleeper).size(), 1);
    }

    // The accepted statuses depend on the kind of call: a POST may answer 201 or 204, while a
    // download takes neither 204, which has no content, nor 206, which is only part of a file.
    void statusesOutsideTheAcceptedSetFailAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("GET 500") << "get" << 500 << false;
        QTest::newRow("GET 404") << "get" << 404 << false;
        QTest::newRow("POST 204") << "post" << 204 << true;
        QTest::newRow("POST 201") << "post" << 201 << true;
        QTest::newRow("POST 400") << "post" << 400 << false;
        // The scripted answer carries no Location header, so there is nowhere to go and the
        // redirect counts as a failure.
        QTest::newRow("POST 302") << "post" << 302 << false;
        QTest::newRow("download 206") << "download" << 206 << false;
        QTest::newRow("download 204") << "download" << 204 << false;
    }
    void statusesOutsideTheAcceptedSetFailAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        Fixture f;
        const QString path = QStringLiteral("/api/v1/x");
        // A 204 answer must not have a body, so that row sends none.
        f.sim.scriptNext(path, BackendSimAnswer{status, status == 204 ? QByteArray() : QByteArray("{}"), "application/json", {}});
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("pkg.msix"));
        bool ok = true;
        try {
            if (kind == QLatin1String("get"))
                waitForTask(f.client->authedGet(path));
            else if (kind == QLatin1String("post"))
                QCOMPARE(waitForTask(f.client->authedPost(path, Json::object())).status(), status);
            else
                waitForTask(f.client->authedDownload(path, file));
        } catch (const HttpException &e) {
            // Only HttpException is caught here; any other type would escape and fail the test, so
            // the kind of error is checked too.
            ok = false;
            QCOMPARE(e.status(), std::optional<int>(status));
        }
        QCOMPARE(ok, succeeds);
        // One request and no waits: unlike a 401, these statuses are not tried again.
        QCOMPARE(f.sim.requestsTo(path).size(), 1);
        QVERIFY(f.sleeper.sleeps().isEmpty());
        QCOMPARE(countLines(QStringLiteral("Auth failed (0)")), 0);
        // A refused download must not leave a file behind, not even an empty one. In the GET and
        // POST rows nothing writes to this path.
        QVERIFY(!QFile::exists(file));
    }

    void transportFailureReachesTheCallerAtOnce()
    {
        Fixture f;
        // Port 1 on the simulator's own address, where the connection is expected to be refused.
        // The options come from the fixture, so the check of the sleeper below covers this second
        // client.
        OndrelCloudClientOptions o = f.options(QUrl(QStringLiteral("http://127.0.132.4:1")), kKey);
        OndrelCloudClient client(o);
        try {
            waitForTask(client.authedGet(QStringLiteral("/api/v1/vendors")));
            QFAIL("no failure");
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), HttpFailureType::ConnectionError);
            QVERIFY(!e.message().isEmpty());
        }
        // A failed connection is not repeated by this client; whether to try again is left to the
        // caller.
        QVERIFY(f.sleeper.sleeps().isEmpty());
    }

    void buildWithoutKeyFailsClearlyAndSendsNothing()
    {
        // The simulator has its key and would answer, so the failure can only come from the
        // client's empty one.
        Fixture f(kKey, QByteArray());
        QVERIFY(!f.client->hasKey());
        QVERIFY_THROWS_EXCEPTION(BackendKeyMissingException,
                                 waitForTask(f.client->authedGet(QStringLiteral("/api/v1/vendors"))));
        // The service client lets the same exception through and does not wrap it, so callers can
        // tell a missing key from a failed request.
        TelemetryApi telemetry(f.client);
        QVERIFY_THROWS_EXCEPTION(BackendKeyMissingException, waitForTask(telemetry.submitFeedback(Json::object())));
        // The key is checked before anything is sent: neither the GET nor the feedback reached the
        // simulator.
        QVERIFY(f.sim.requests().isEmpty());
        QVERIFY(f.sleeper.sleeps().isEmpty());
    }

    void downloadWritesTheFileWithProgress()
    {
        QTemporaryDir tmp;
        // The size and the pattern make faults visible: i * 7 cut to a byte passes through all 256
        // values before it repeats, so zero and line-end bytes are in the file as well.
        QByteArray pkg(200000, 'x');
        for (int i = 0; i < pkg.size(); ++i)
            pkg[i] = char(i * 7);
        const QString src = tmp.filePath(QStringLiteral("ondrel_setup_app_2.0.0.msix"));
        QFile s(src);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(pkg);
        // Closed before the simulator is asked for it, so that all bytes are on disk.
        s.close();
        FakeClock clock(kNow);
        FakeSleeper sleeper;
        // Set up by hand, because Fixture has no way to pass an installer file or build numbers.
        BackendSimulator sim(BackendSimConfig{.hmacKey = kKey, .installerFile = src, .build = 7, .minSupportedBuild = 5},
                             &clock);
        QVERIFY(sim.listenHttp(QHostAddress(QStringLiteral("127.0.132.5"))));
        // No random source is set here, so this test does not compare the lengths of the waits.
        OndrelCloudClientOptions o;
        o.baseUrl = sim.httpUrl();
        o.hmacKey = kKey;
        o.clock = &clock;
        o.sleeper = &sleeper;
        OndrelCloudClient client(o);
        sim.setClockSkew(900); // the download itself goes through a refusal-and-sync round
        const HttpResponse latest = waitForTask(
            client.authedGet(QStringLiteral("/api/v1/app/windows/latest"), std::nullopt,
                             {{QStringLiteral("channel"), QStringLiteral("stable")}}));
        // Looks at the last request for this path, as the ones before it were refused because of
        // the skew.
        QCOMPARE(sim.requestsTo(QStringLiteral("/api/v1/app/windows/latest")).last().query.queryItemValue(
                     QStringLiteral("channel")),
                 QStringLiteral("stable"));
        const Json &release = latest.json();
        QCOMPARE(release["build"].get<int>(), 7);
        // The path comes from the server's answer and is passed on unchanged to the download.
        const QString path = QString::fromStdString(release["downloadPath"].get<std::string>());
        QVERIFY(path.startsWith(QStringLiteral("/api/v1/app/windows/download/")));
        // The client has just learned an offset of +900, so this puts it 1800 seconds off and
        // forces the download through a new sync.
        sim.setClockSkew(-900);
        const QString target = tmp.filePath(QStringLiteral("out.msix"));
        qint64 lastGot = 0, lastTotal = 0;
        // Keeps only the latest report; the final one has to name the full size both as received
        // and as total.
        waitForTask(client.authedDownload(path, target, [&](qint64 got, qint64 total) {
            lastGot = got;
            lastTotal = total;
        }));
        QFile out(target);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), pkg);
        QCOMPARE(lastGot, qint64(pkg.size()));
        QCOMPARE(lastTotal, qint64(pkg.size()));
        // The digest announced with the release must match the bytes that were served, written as
        // lower-case hex.
        QCOMPARE(QString::fromStdString(release["sha256"].get<std::string>()),
                 QString::fromLatin1(QCryptographicHash::hash(pkg, QCryptographicHash::Sha256).toHex()));
    }

    void redirectsStayWithinTheBackend()
    {
        Fixture f;
        // A different address and port, and so a different origin from the fixture's simulator.
        testing::TestHttpServer elsewhere(QHostAddress(QStringLiteral("127.0.132.9")));
        // Answers 200 to any path, so a redirect that was followed would succeed and be recorded,
        // not fail for some other reason.
        elsewhere.setFallback([](const testing::TestHttpRequest &) { return testing::TestHttpResponse::json(200, Json::object()); });
        QVERIFY(elsewhere.listen());
        f.sim.scriptNext(QStringLiteral("/api/v1/away"),
                         BackendSimAnswer{302, {}, "text/plain", {{"Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()}}});
        try {
            waitForTask(f.client->authedGet(QStringLiteral("/api/v1/away")));
            QFAIL("cross-origin redirect was followed");
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), HttpFailureType::BadResponse);
        }
        // Not one request may arrive there, as it could carry the signature to another host.
        QVERIFY(elsewhere.requests().isEmpty());
        // Within the same origin the redirect is followed and signed.
        f.sim.scriptNext(QStringLiteral("/api/v1/moved"),
                         BackendSimAnswer{307, {}, "text/plain", {{"Location", "/api/v1/vendors"}}});
        // The Location is a bare path, which has to be resolved against the back-end's own
        // address.
        QCOMPARE(waitForTask(f.client->authedGet(QStringLiteral("/api/v1/moved"))).status(), 200);
        QVERIFY(f.sim.requestsTo(QStringLiteral("/api/v1/vendors")).last().signatureValid);
    }

    void httpsVerifiesTheCertificate()
    {
        // Skipped, not failed, where the tool is not installed.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the simulator's certificates");
        // Each certificate is made for the address its server listens on, so the second one can be
        // rejected only for its unknown issuer and not for a wrong host name.
        const BackendSimIdentity trusted = generateBackendIdentity({QStringLiteral("127.0.132.6")});
        const BackendSimIdentity unknown = generateBackendIdentity({QStringLiteral("127.0.132.7")});
        // This test process trusts the first certificate as it would trust a public CA.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // The default configuration applies to the whole process and is not put back, so tests
        // that run later see this certificate as well.
        conf.addCaCertificate(trusted.certificate);
        QSslConfiguration::setDefaultConfiguration(conf);

        FakeClock clock(kNow);
        FakeSleeper sleeper;
        BackendSimulator good(BackendSimConfig{.hmacKey = kKey, .catalogue = catalogueBytes(QStringLiteral("Tls"))}, &clock);
        BackendSimulator bad(BackendSimConfig{.hmacKey = kKey, .catalogue = catalogueBytes(QStringLiteral("Tls"))}, &clock);
        // Port 0 lets the system pick a free port; httpsUrl() is asked for the address afterwards.
        QVERIFY(good.listenHttps(QHostAddress(QStringLiteral("127.0.132.6")), 0, trusted));
        QVERIFY(bad.listenHttps(QHostAddress(QStringLiteral("127.0.132.7")), 0, unknown));
        auto make = [&](const QUrl &base) {
            OndrelCloudClientOptions o;
            o.baseUrl = base;
            o.hmacKey = kKey;
            o.clock = &clock;
            o.sleeper = &sleeper;
            return std::make_shared<OndrelCloudClient>(o);
        };
        VendorConfigApi api(make(good.httpsUrl()));
        const VendorConfigResponse r = waitForTask(api.fetchVendorConfig(std::nullopt));
        QCOMPARE(r.config->vendors.first().name, QStringLiteral("Tls"));
        // Shows that the answer really came over TLS.
        QVERIFY(good.requests().first().https);

        auto rejected = make(bad.httpsUrl());
        try {
            waitForTask(rejected->authedGet(QStringLiteral("/api/v1/vendors")));
            QFAIL("an unknown certificate was accepted");
        } catch (const HttpException &e) {
            QCOMPARE(e.type(), HttpFailureType::BadCertificate);
        }
        QVERIFY(bad.requests().isEmpty()); // nothing, the signature included, was sent
        // A rejected certificate is final: the client does not wait and try again.
        QVERIFY(sleeper.sleeps().isEmpty());
    }

    void vendorConfigWithEntityTag()
    {
        Fixture f;
        VendorConfigApi api(f.client);
        // Without a stored tag the request must not carry If-None-Match, which is checked below.
        const VendorConfigResponse first = waitForTask(api.fetchVendorConfig(std::nullopt));
        QVERIFY(!first.notModified);
        QCOMPARE(first.config->vendors.first().name, QStringLiteral("Backend"));
        QCOMPARE(first.etag, std::optional<QString>(QString::fromLatin1(f.sim.catalogueEtag())));
        QVERIFY(f.sim.requests().last().header("if-none-match").isEmpty());

        // Sends back the tag from the first answer. The catalogue has not changed, so the
        // simulator answers 304 and the result carries no document.
        const VendorConfigResponse second = waitForTask(api.fetchVendorConfig(first.etag));
        QCOMPARE(second, VendorConfigResponse::notModifiedResult());
        QCOMPARE(f.sim.requests().last().header("if-none-match"), f.sim.catalogueEtag());
        QCOMPARE(f.sim.requests().last().status, 304);
        // A 304 is a normal answer here and must not count as a refusal.
        QCOMPARE(f.client->authFailureCount(), 0);

        // With tags switched off the full document comes back although the old tag was sent, and
        // the old tag must not be handed on with the new document.
        f.sim.setSendEtag(false);
        f.sim.setCatalogue(catalogueBytes(QStringLiteral("Changed")));
        const VendorConfigResponse third = waitForTask(api.fetchVendorConfig(first.etag));
        QCOMPARE(third.config->vendors.first().name, QStringLiteral("Changed"));
        QCOMPARE(third.etag, std::nullopt);
    }

    // The last column says whether the catalogue reader logs the failure; that tells apart
    // documents refused by the reader from those that never reach it.
    void badCatalogueDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("logged");
        // Undecodable JSON already fails in the HTTP client (its decode failure), before the catalogue reader.
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << QByteArray("text/html") << false;
        // Valid JSON, but the top level is not an object.
        QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("application/json") << true;
        QTest::newRow("vendors not a list") << QByteArray(R"({"schema_version":3,"vendors":5})")
                                            << QByteArray("application/json") << true;
        // A single product with an unknown protocol makes the whole document fail; it is not
        // simply left out.
        QTest::newRow("unknown product protocol")
            << QByteArray(R"({"schema_version":3,"vendors":[{"name":"X","products":[{"protocol":"pigeon","name":"P","model_match":"x"}]}]})")
            << QByteArray("application/json") << true;
        // An empty body passes the HTTP client and is refused only by the reader, hence the logged
        // line.
        QTest::newRow("empty body") << QByteArray() << QByteArray("application/json") << true;
    }
    void badCatalogueDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, logged);
        Fixture f;
        f.sim.setCatalogue(body);
        VendorConfigApi api(f.client);
        const int before = countLines(QStringLiteral("Failed to deserialize vendor config: "));
        bool failed = false;
        // The common base class is caught, because the rows fail in different layers.
        try {
            waitForTask(api.fetchVendorConfig(std::nullopt));
        } catch (const Exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // Exactly one line for a document the reader refused, and none when the HTTP client failed
        // first.
        QCOMPARE(countLines(QStringLiteral("Failed to deserialize vendor config: ")) - before, logged ? 1 : 0);
        Q_UNUSED(contentType);
    }

    void telemetryAndFeedbackAreStored()
    {
        Fixture f;
        TelemetryApi api(f.client);
        // The simulator keeps both documents as parsed JSON, so the checks below read single
        // fields and not raw text.
        waitForTask(api.uploadProvisionConfig(Json{{"deviceType", "brenvo9s"}, {"success", true}}));
        waitForTask(api.submitFeedback(Json{{"message", "Works"}, {"rating", 5}}));
        QCOMPARE(f.sim.telemetry().size(), 1);
        QCOMPARE(f.sim.telemetry().first()["deviceType"].get<std::string>(), std::string("brenvo9s"));
        QCOMPARE(f.sim.feedback().first()["rating"].get<int>(), 5);
        // Compared by prefix, which leaves room for a charset after the media type.
        QVERIFY(f.sim.requestsTo(QStringLiteral("/api/v1/telemetry")).first().header("content-type").startsWith("application/json"));
        f.sim.scriptNext(QStringLiteral("/api/v1/telemetry"), BackendSimAnswer{503, "busy", "text/plain", {}});
        // A failed upload reaches the caller as an exception; the service client does not swallow
        // it.
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(api.uploadProvisionConfig(Json::object())));
    }

    void resolveUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("expected");
        // This base has no final slash. Usual URL resolution would replace "docs" with the
        // reference, but here the two are joined with a single slash and "docs" stays.
        const QString b = QStringLiteral("https://setup.example/docs");
        QTest::newRow("relative") << b << "aurivane/map.ditamap" << "https://setup.example/docs/aurivane/map.ditamap";
        QTest::newRow("leading slash") << b << "/aurivane/map.ditamap" << "https://setup.example/docs/aurivane/map.ditamap";
        // A slash at the end of the base must not be doubled.
        QTest::newRow("base with slash") << b + "/" << "a/m.ditamap" << "https://setup.example/docs/a/m.ditamap";
        QTest::newRow("absolute https") << b << "https://other.example/m.ditamap" << "https://other.example/m.ditamap";
        QTest::newRow("absolute http") << b << "http://other.example/m.ditamap" << "http://other.example/m.ditamap";
        // The scheme is recognised in lower case only, so this reference is joined to the base
        // like a relative one.
        QTest::newRow("capital scheme") << b << "HTTPS://x/m" << "https://setup.example/docs/HTTPS://x/m";
    }
    void resolveUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        DocumentationApi api(DocumentationApiOptions{.docsBaseUrl = base});
        QCOMPARE(api.resolveUrl(reference), expected);
    }

    void fetchManualFromTheDocsFolder()
    {
        QTemporaryDir docs;
        QDir().mkpath(docs.filePath(QStringLiteral("aurivane")));
        QFile map(docs.filePath(QStringLiteral("aurivane/map.ditamap")));
        QVERIFY(map.open(QIODevice::WriteOnly));
        // The Ä takes two bytes in UTF-8, so the check below also proves that the answer is
        // decoded as UTF-8.
        map.write("<map><title>Ä</title></map>");
        map.close();
        // An existing file of zero bytes: the server answers with success, so the refusal has to
        // come from the documentation client.
        QFile empty(docs.filePath(QStringLiteral("aurivane/empty.dita")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        FakeClock clock(kNow);
        BackendSimulator sim(BackendSimConfig{.hmacKey = kKey, .docsDir = docs.path()}, &clock);
        QVERIFY(sim.listenHttp(QHostAddress(QStringLiteral("127.0.132.8"))));
        // The base ends with a slash and the first reference begins with one, so a real request
        // also goes through the joining that resolveUrl() checks as text.
        DocumentationApi api(DocumentationApiOptions{.docsBaseUrl = sim.httpUrl().toString() + QStringLiteral("/docs/")});
        QCOMPARE(waitForTask(api.fetchManual(QStringLiteral("/aurivane/map.ditamap"))),
                 QStringLiteral("<map><title>Ä</title></map>"));
        // Manuals are fetched unsigned, although this simulator has a key.
        QVERIFY(sim.requests().last().header("authorization").isEmpty());
        const QString emptyUrl = sim.httpUrl().toString() + QStringLiteral("/docs/aurivane/empty.dita");
        try {
            waitForTask(api.fetchManual(QStringLiteral("aurivane/empty.dita")));
            QFAIL("empty document accepted");
        } catch (const StateError &e) {
            // The message names the full address after joining, not the short reference the caller
            // passed.
            QCOMPARE(e.message(), QStringLiteral("Empty documentation response from ") + emptyUrl);
        }
        try {
            waitForTask(api.fetchManual(QStringLiteral("aurivane/missing.dita")));
            QFAIL("404 accepted");
        } catch (const HttpException &e) {
            // A missing document keeps its HTTP status and so stays distinct from an empty one,
            // which raises StateError.
            QCOMPARE(e.status(), std::optional<int>(404));
        }
        // Nothing outside the folder is served.
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(api.fetchManual(QStringLiteral("../../etc/passwd"))));
        // After dispose() even a document that was served a moment ago must fail, with the same
        // exception type as other HTTP failures.
        api.dispose();
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(api.fetchManual(QStringLiteral("aurivane/map.ditamap"))));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstBackendClient)
#include "tst_backend_client.moc"
