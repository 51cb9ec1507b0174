// HttpDeviceRepository against a simulated device on 127.0.4.N (ports 80 and 443).
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "ondrel_device_api/failure/device_failure.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/fallback_credential_store.h"
#include "ondrel_device_api/repository/ct_ratio.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"

#include "tools/device-simulator/core/sim_device.h"
#include "ondrel_core/tests/http/support/test_http_server.h"

#include "ondrel_core/utils/app_logger.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QNetworkInterface>
#include <QDir>
#include <QTest>

#include <cmath>

using namespace ondrel;
using namespace ondrel::sim;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// Drives the repository's reads, writes, retries, HTTPS fall-back, certificate pinning and key
// checks through real sockets, then compares what the caller gets with what the peer recorded. The
// fixture rebuilds credential store, key cache, client and repository before every test, and a
// test that needs a peer starts one with startSim or a TestHttpServer. run turns a coroutine into
// a blocking call; failureOf and as turn its failure into an object whose fields can be checked.
// Back-off pauses go to a sleeper that only records them. Log lines are kept per test for counting
// and for the whole run, where the last step searches them for secrets.
const QString kKey = QStringLiteral("Key-7f3a9-secret");
// The plus sign, space, ampersand and equals sign all have a meaning in a query or form body. A
// write that left them unencoded would reach the device with the value changed or cut at the
// ampersand.
const QString kWifiPassword = QStringLiteral("wifi+pass word&=x");
const QString kToken = QStringLiteral("TOK3NXYZ");

/// Runs a task to its end in a nested event loop and hands back its result or rethrows
/// its failure (QCoro's waitFor would never return from a failed task).
template <typename T>
T run(QCoro::Task<T> task)
{
    // A QCoro task starts as soon as it is created, so body() may already be complete before the
    // loop runs. quit() on a loop that is not running has no effect, hence the done flag: without
    // it, exec() would wait for ever on a task that finished at once.
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    // The closure is a named local because the coroutine reaches its captures through it. Calling
    // a temporary lambda would leave the coroutine with dangling captures after its first
    // suspension.
    auto body = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> runner = body();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    // Reached only without an error, so the optional holds a value here. Using an optional also
    // lets T be a type without a default constructor.
    return std::move(*result);
}

// The template cannot serve tasks without a result, as there is no std::optional<void>. Overload
// resolution prefers this plain function for them, also when failureOf<void> calls run.
inline void run(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> runner = body();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

/// Runs the task and hands back the exception it failed with (nullptr on success).
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    // Drops the task's value, so a null pointer means the task succeeded. Tests rely on this by
    // passing the result straight to QVERIFY when any failure will do.
    try {
        run(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Checks that the failure is an E (or derived from it) and copies it into the caller's storage.
// The copy outlives the handler, so tests can read its fields afterwards; another exception type
// gives nullptr and leaves storage untouched.
template <typename E>
const E *as(const std::exception_ptr &p, E &storage)
{
    try {
        std::rethrow_exception(p);
    } catch (const E &e) {
        storage = e;
        return &storage;
    } catch (...) {
    }
    return nullptr;
}

// An interface that is down does not count, only one that is up and not loopback. The tests bind
// fixed ports, and the access-point test needs outside addresses to be unreachable, so both depend
// on this condition.
bool isLoopbackOnly()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if ((i.flags() & QNetworkInterface::IsUp) && !(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs all slots on one instance, so a member carries over to the next test unless init or
// cleanup resets it. m_nextHost and m_allLogs go on growing on purpose. m_repo is declared after
// the client, cache, sleeper and random source it is built from, so it is destroyed before them.
class TestDeviceRepository : public QObject {
    Q_OBJECT

    int m_nextHost = 10;
    std::unique_ptr<SimDevice> m_sim;
    std::unique_ptr<HttpClient> m_client;
    std::shared_ptr<MemoryCredentialStore> m_store;
    std::unique_ptr<DevicePasswordCache> m_cache;
    FakeSleeper m_sleeper;
    // This draw makes the back-off factor exactly 1, so the default pauses can be compared as
    // whole values.
    FixedRandom m_random{{0.5}};
    std::unique_ptr<HttpDeviceRepository> m_repo;
    QStringList m_logs;    ///< lines of the current test
    QStringList m_allLogs; ///< every line of the run
    // Stays false when initTestCase skips the run. cleanupTestCase still executes then and must
    // accept an empty log.
    bool m_ran = false;

    QString nextAddress() { return QStringLiteral("127.0.4.%1").arg(m_nextHost++); }

    // Overwrites address, key and reboot downtime whatever the caller set; the other fields of cfg
    // are kept. The returned reference lets a test chain addFault and is valid until cleanup or
    // the next startSim.
    SimDevice &startSim(SimDeviceConfig cfg = {})
    {
        cfg.address = QHostAddress(nextAddress());
        cfg.deviceKey = kKey;
        cfg.rebootDowntimeMs = 0;
        m_sim = std::make_unique<SimDevice>(cfg);
        m_sim->start();
        return *m_sim;
    }

    // Describes the running simulator, so startSim must come first. The HTTPS flag and the key are
    // the caller's choice and not read from the simulator, which lets a test present the same
    // device as plain, secure, without a key or with a wrong one.
    DevDevice deviceOf(bool https, std::optional<QString> key = std::nullopt) const
    {
        return DevDevice(m_sim->config().model, -1, m_sim->serial(), m_sim->firmware(),
                         m_sim->config().address.toString(), https, std::move(key));
    }

    // Binds the repository to the client and cache that exist at this moment. A test that replaces
    // m_client or m_cache has to call this again.
    void makeRepository(HttpDeviceRepository::Options options = {})
    {
        m_repo = std::make_unique<HttpDeviceRepository>(*m_client, *m_cache, m_sleeper, m_random, options);
    }

    // Keeps the order in which the simulator recorded the requests, so tests can index first,
    // second and last. The path is compared without its query string, which only target carries.
    QList<SimRecordedRequest> requestsTo(const QString &path) const
    {
        QList<SimRecordedRequest> out;
        for (const auto &r : m_sim->requests())
            if (r.path == path)
                out << r;
        return out;
    }

    // Counts lines, not occurrences: a line holding the needle twice adds 1. Only lines since the
    // last init are looked at.
    int logCount(const QString &needle) const
    {
        int n = 0;
        for (const QString &l : m_logs)
            n += l.contains(needle) ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        m_ran = true;
        // Keeps log output off the console; the sink set next is what the tests examine.
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) {
            m_logs << lines;
            m_allLogs << lines;
        });
    }

    // Runs before every test and every data row. The new store means that no key or certificate
    // pin learnt in one test is known in the next, and it has to exist before the cache, as the
    // cache and client have to exist before the repository.
    void init()
    {
        m_logs.clear();
        m_sleeper.clear();
        m_store = std::make_shared<MemoryCredentialStore>();
        m_cache = std::make_unique<DevicePasswordCache>(m_store);
        // Every peer is local; the receive limit still leaves a loaded machine room to answer
        // (the hanging peers wait it out).
        m_client = DeviceHttpClient::createClient(2s, 3s);
        makeRepository();
    }

    // The repository goes first: init will replace the client and cache it was built from, so it
    // must be gone by then.
    void cleanup()
    {
        m_repo.reset();
        m_sim.reset();
    }

    void cleanupTestCase()
    {
        // No device key, Wi-Fi password or token in any line logged by the whole run.
        for (const QString &line : m_allLogs) {
            QVERIFY2(!line.contains(kKey), qPrintable(line));
            QVERIFY2(!line.contains(kWifiPassword), qPrintable(line));
            // A logged URL would hold the password as wifi%2Bpass%20word%26%3Dx, which the search
            // for the raw text above would miss.
            QVERIFY2(!line.contains(QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword))), qPrintable(line));
            QVERIFY2(!line.contains(kToken), qPrintable(line));
        }
        // Guards against an empty success: if the sink had received nothing, the loop above would
        // pass without checking a line.
        QVERIFY(!m_ran || !m_allLogs.isEmpty());
    }

    // --- reads ----------------------------------------------------------------------

    void readsOverPlainHttpAndHttps()
    {
        // The simulator serves both schemes at one address, so the same device is read twice and
        // only the flag in DevDevice decides the method and where the key goes: GET without a key,
        // or POST with the key in the body.
        startSim();
        const HttpResponse plain = run(m_repo->readData(deviceOf(false, kKey)));
        QCOMPARE(plain.status(), 200);
        QVERIFY(plain.isJson());
        QVERIFY(plain.json().contains("fsetup"));

        const HttpResponse secure = run(m_repo->readData(deviceOf(true, kKey)));
        QCOMPARE(secure.status(), 200);
        QCOMPARE(QString::fromStdString(secure.json()["sn"].get<std::string>()), m_sim->serial());

        const auto reads = requestsTo(QStringLiteral("/data.jsn"));
        QCOMPARE(reads.size(), 2);
        QCOMPARE(reads[0].method, QByteArray("GET"));
        QVERIFY(!reads[0].https);
        // A plain-HTTP device never gets the key, though the value holds one.
        QVERIFY(!reads[0].target.contains(kKey.toUtf8()));
        QVERIFY(reads[0].body.isEmpty());
        QCOMPARE(reads[1].method, QByteArray("POST"));
        QVERIFY(reads[1].https);
        QVERIFY(reads[1].body.startsWith("pw="));

        // Wrong key over HTTPS: the client error carries the 401 answer.
        std::exception_ptr failure = failureOf(m_repo->readData(deviceOf(true, QStringLiteral("wrong"))));
        // The starting values carry no meaning. Either as overwrites the object, or the QVERIFY
        // below ends the test before it is read.
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        QCOMPARE(e.type(), HttpFailureType::BadResponse);
        QCOMPARE(e.status(), std::optional<int>(401));
    }

    void plainSetupWriteKeepsEveryCharacter()
    {
        startSim();
        const HttpResponse r = run(m_repo->sendSetup(deviceOf(false, kKey),
                                                     {{QStringLiteral("ssid"), QStringLiteral("my net")},
                                                      {QStringLiteral("wifipw"), kWifiPassword}}));
        QCOMPARE(r.status(), 200);
        // Compares the value after the simulator has decoded it, so this covers the whole way
        // through encoding, transport and decoding.
        QCOMPARE(QString::fromStdString(m_sim->setupParams()["wifipw"].get<std::string>()), kWifiPassword);
        QCOMPARE(QString::fromStdString(m_sim->setupParams()["ssid"].get<std::string>()), QStringLiteral("my net"));
        const auto writes = requestsTo(QStringLiteral("/setup.jsn"));
        QCOMPARE(writes.size(), 1);
        QVERIFY(!writes[0].target.contains(kKey.toUtf8()));
        // A search for a bare pw= would hit the Wi-Fi parameter, since wifipw= ends with the same
        // letters. Adding the first letters of the device key makes the check match only a key
        // that was sent.
        QVERIFY(!writes[0].target.contains("pw=Key"));
    }

    void httpsSetupReplacesPwParameter()
    {
        startSim();
        // The caller passes a pw entry of its own. For an HTTPS device it must give way to the
        // device's key, not stand beside it, which is why the body may hold pw= exactly once and
        // the caller's value not at all.
        run(m_repo->sendSetup(deviceOf(true, kKey), {{QStringLiteral("pw"), QStringLiteral("other")},
                                                     {QStringLiteral("mainmode"), QStringLiteral("3")}}));
        const auto writes = requestsTo(QStringLiteral("/setup.jsn"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].method, QByteArray("POST"));
        QVERIFY(!writes[0].body.contains("other"));
        QCOMPARE(writes[0].body.count("pw="), 1);
        QCOMPARE(QString::fromStdString(m_sim->setupParams()["mainmode"].get<std::string>()), QStringLiteral("3"));
    }

    // --- write retries ----------------------------------------------------------------

    void writeRetriesTransientFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("typeName");
        // The peer takes the request and stays silent, so each attempt lasts until the client's
        // receive limit ends it. Three attempts make this row one of the slow ones.
        QTest::newRow("receive time-out") << QStringLiteral("/setup.jsn=hang") << QStringLiteral("receiveTimeout");
        QTest::newRow("closed mid-answer") << QStringLiteral("/setup.jsn=close") << QStringLiteral("unknown");
    }

    void writeRetriesTransientFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, typeName);
        startSim().addFault(fault);
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false),
                                                           {{QStringLiteral("wifipw"), kWifiPassword}}));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        QCOMPARE(e.typeName(), typeName);
        // The network stack repeats a request once by itself when a kept-open connection
        // drops, so a dropped answer may reach the device more often than attempted.
        if (typeName == QLatin1String("receiveTimeout"))
            QCOMPARE(requestsTo(QStringLiteral("/setup.jsn")).size(), 3);
        else
            QVERIFY(requestsTo(QStringLiteral("/setup.jsn")).size() >= 3);
        // r = 0.75 + 0.5 * 0.5 = 1: 4 s after the first failure, 8 s after the second.
        QCOMPARE(m_sleeper.sleeps(), (QList<std::chrono::milliseconds>{4000ms, 8000ms}));
        // Three attempts have two gaps between them, so there are two retry lines and one line for
        // giving up.
        QCOMPARE(logCount(QStringLiteral("— retrying with backoff")), 2);
        QCOMPARE(logCount(QStringLiteral("gave up after 3 attempts: ") + typeName), 1);
        // Two and not three: the lines of this form belong to the attempts that are retried, while
        // the last failure shows in the give-up line.
        QCOMPARE(logCount(QStringLiteral("setup.jsn to ") + m_sim->config().address.toString() + QStringLiteral(" failed (")
                          + typeName),
                 2);
        // Never the Wi-Fi password of the query, in any form.
        for (const QString &l : m_logs) {
            QVERIFY2(!l.contains(QStringLiteral("wifipw")), qPrintable(l));
            // This piece of the password consists of letters that percent-encoding leaves alone,
            // so it finds both the raw and the encoded form.
            QVERIFY2(!l.contains(QStringLiteral("pass")), qPrintable(l));
        }
    }

    void writeSucceedsAfterTransientFailure()
    {
        // The #2 limits the fault to the first two requests. Attempts one and two time out, the
        // third is answered, and so two pauses are recorded below.
        startSim().addFault(QStringLiteral("/setup.jsn#2=hang"));
        const DeviceWriteResult r = run(m_repo->writeConfig(deviceOf(false), {{QStringLiteral("mainmode"), QStringLiteral("1")}}));
        QCOMPARE(r.response.status(), 200);
        // No move to HTTPS took place, so the result names the same device that was passed in.
        QCOMPARE(r.device, deviceOf(false));
        QCOMPARE(m_sleeper.sleeps().size(), 2);
    }

    void writeRetryPausesFollowTheRandomDraw()
    {
        // r = 0.75 and r just below 1.25 bound the pauses: 3..5 s, then 6..10 s (cap).
        startSim().addFault(QStringLiteral("/setup.jsn=reset"));
        // Draw 0 gives r = 0.75: 4000 ms becomes 3000 ms and 8000 ms becomes 6000 ms. The
        // repository is rebuilt because the random source is fixed when it is constructed.
        FixedRandom low{{0.0}};
        m_repo = std::make_unique<HttpDeviceRepository>(*m_client, *m_cache, m_sleeper, low);
        QVERIFY(failureOf(m_repo->writeConfig(deviceOf(false), {})));
        QCOMPARE(m_sleeper.sleeps(), (QList<std::chrono::milliseconds>{3000ms, 6000ms}));
        // The sleeper is shared by both repositories, so the first two pauses must go before the
        // second pair is counted.
        m_sleeper.clear();
        // Here r = 0.75 + 0.5 * 0.999999 = 1.2499995. The first pause is 4999.998 ms, which may
        // come out as 4999 or 5000, so the check accepts the range. A draw of exactly 1 is avoided
        // to stay just below the upper end.
        FixedRandom high{{0.999999}};
        m_repo = std::make_unique<HttpDeviceRepository>(*m_client, *m_cache, m_sleeper, high);
        QVERIFY(failureOf(m_repo->writeConfig(deviceOf(false), {})));
        QCOMPARE(m_sleeper.sleeps().size(), 2);
        QVERIFY(m_sleeper.sleeps()[0] >= 4999ms && m_sleeper.sleeps()[0] <= 5000ms);
        QCOMPARE(m_sleeper.sleeps()[1], 10000ms);
    }

    // A 500 is an answer from the device, so the write may already have had an effect and is not a
    // transport failure. It is also no refusal, so the HTTPS fall-back must not start either.
    void writeAnswered500IsNotRetried()
    {
        startSim().addFault(QStringLiteral("/setup.jsn=500"));
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false), {{QStringLiteral("a"), QStringLiteral("1")}}));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        QCOMPARE(e.status(), std::optional<int>(500));
        // Counts all requests to the simulator, not only those to one path, so that a probe under
        // another path would be noticed too.
        QCOMPARE(m_sim->requests().size(), 1); // no retry, no HTTPS probe
        QVERIFY(m_sleeper.sleeps().isEmpty());
        // The warning states the attempts really made.
        QCOMPARE(logCount(QStringLiteral("gave up after 1 attempts: badResponse")), 1);
    }

    // --- HTTPS fall-back --------------------------------------------------------------

    void refusedPlainWriteMovesToHttpsWithCachedKey_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    // Follows the whole fall-back: refused plain write, probe without a key, then the write with
    // the cached key. The device value carries no key, so the one that arrives can come only from
    // the cache, which looks it up by serial number.
    void refusedPlainWriteMovesToHttpsWithCachedKey()
    {
        QFETCH(int, refusal);
        SimDeviceConfig cfg;
        cfg.httpWriteRefusal = refusal;
        startSim(cfg);
        run(m_cache->write(m_sim->serial(), kKey));
        const DeviceWriteResult r = run(m_repo->writeConfig(deviceOf(false), {{QStringLiteral("mainmode"), QStringLiteral("2")}}));
        QCOMPARE(r.response.status(), 200);
        // The result holds an updated device with the HTTPS flag and key set. A caller has to go
        // on with this value, or its next plain write would be refused and take the same detour
        // again.
        QVERIFY(r.device.isHttps());
        QCOMPARE(r.device.password(), std::optional<QString>(kKey));
        QCOMPARE(QString::fromStdString(m_sim->setupParams()["mainmode"].get<std::string>()), QStringLiteral("2"));
        QCOMPARE(logCount(QStringLiteral("retrying over https with the cached Devicekey")), 1);
        const auto writes = requestsTo(QStringLiteral("/setup.jsn"));
        // The refused plain write, the probe (no key: refused, but it answered), the write.
        QCOMPARE(writes.size(), 3);
        QVERIFY(!writes[0].https);
        QVERIFY(writes[1].https && !writes[1].body.contains("pw="));
        QVERIFY(writes[2].https && writes[2].body.contains("pw="));
        // The device's certificate was remembered on the first HTTPS answer.
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(m_sim->certificateSha256()));
    }

    void refusedPlainWriteWithoutHttpsListenerPropagates()
    {
        SimDeviceConfig cfg;
        cfg.httpWriteRefusal = 401;
        // Turns the simulator's HTTPS side off, so the probe finds nobody to connect to.
        cfg.httpsPort = -1;
        startSim(cfg);
        // With a key at hand, the missing listener is the only thing that can stop the fall-back
        // here.
        run(m_cache->write(m_sim->serial(), kKey));
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false), {}));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        // The caller sees the device's own refusal of the plain write, not the connection error of
        // the probe.
        QCOMPARE(e.status(), std::optional<int>(401));
        QCOMPARE(logCount(QStringLiteral(": no https listener (")), 1);
    }

    void slowHttpsProbeCountsAsNoListener()
    {
        SimDeviceConfig cfg;
        cfg.httpWriteRefusal = 401;
        // The @https part limits the fault to the secure port. The plain write is still answered
        // with 401, which is what starts the probe.
        startSim(cfg).addFault(QStringLiteral("/setup.jsn@https=hang"));
        HttpDeviceRepository::Options o;
        // Far below the client's receive limit, so a time-out within the probe can come only from
        // this bound.
        o.httpsProbeTimeout = 300ms;
        makeRepository(o);
        m_client = DeviceHttpClient::createClient(2s, 5s); // the probe bound bites first
        // Needed a second time because the line above replaced the client that the repository was
        // built from.
        makeRepository(o);
        run(m_cache->write(m_sim->serial(), kKey));
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false), {}));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        // A probe that timed out is handled like a missing listener: the first 401 reaches the
        // caller.
        QCOMPARE(e.status(), std::optional<int>(401));
        QCOMPARE(logCount(QStringLiteral(": https probe timed out")), 1);
    }

    // The listener answers, but neither the device value nor the cache has a key. This is the one
    // outcome where the write fails with DeviceAuthRequiredException before any key was tried, so
    // that the UI can ask for one.
    void httpsListenerWithoutKeyAsksForIt()
    {
        SimDeviceConfig cfg;
        cfg.httpWriteRefusal = 403;
        startSim(cfg);
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false), {}));
        DeviceAuthRequiredException e{DevDevice()};
        QVERIFY(as(failure, e));
        QCOMPARE(DeviceFailure::from(e).kind, DeviceFailureKind::authRequired);
        // The exception carries the device as it was passed in, so the caller can add a key and
        // repeat the write with it.
        QCOMPARE(e.device(), deviceOf(false));
        QCOMPARE(e.message(), QStringLiteral("DeviceAuthRequiredException(%1: Devicekey required)").arg(deviceOf(false).ipAddress()));
        QCOMPARE(logCount(QStringLiteral("and no Devicekey is cached — asking the UI to prompt for it")), 1);

        // An empty key of the device's own is not replaced by a cached one.
        run(m_cache->write(m_sim->serial(), kKey));
        QVERIFY(as(failureOf(m_repo->writeConfig(deviceOf(false, QString()), {})), e));
        QCOMPARE(e.device().password(), std::optional<QString>(QString()));
    }

    // The cached key differs from the simulator's, so the HTTPS write made with it is refused. The
    // key is then dropped from the cache, while the certificate pin stays: a wrong key says
    // nothing about the identity of the device.
    void staleCachedKeyIsForgotten()
    {
        SimDeviceConfig cfg;
        cfg.httpWriteRefusal = 401;
        startSim(cfg);
        run(m_cache->write(m_sim->serial(), QStringLiteral("old-key")));
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(false), {{QStringLiteral("a"), QStringLiteral("1")}}));
        DeviceAuthRequiredException e{DevDevice()};
        QVERIFY(as(failure, e));
        // The refused key is not handed back in the exception, so it cannot be reused by accident
        // in the next attempt.
        QVERIFY(!e.device().password());
        QCOMPARE(run(m_cache->read(m_sim->serial())), std::nullopt);
        // The device itself is still the trusted one.
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(m_sim->certificateSha256()));

        // With the right key typed in, the next upload goes through.
        const DeviceWriteResult r = run(m_repo->writeConfig(deviceOf(false, kKey), {{QStringLiteral("a"), QStringLiteral("2")}}));
        QCOMPARE(r.response.status(), 200);
        QVERIFY(r.device.isHttps());
    }

    // The right key is in the cache, but the device value brings its own. That one is used, its
    // 401 goes to the caller as it is, and a single request shows that the cached key was not
    // tried instead.
    void httpsDeviceGetsNoFallBack()
    {
        startSim();
        run(m_cache->write(m_sim->serial(), kKey));
        const auto failure = failureOf(m_repo->writeConfig(deviceOf(true, QStringLiteral("typo")), {}));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failure, e));
        QCOMPARE(e.status(), std::optional<int>(401));
        QCOMPARE(requestsTo(QStringLiteral("/setup.jsn")).size(), 1);
        QCOMPARE(run(m_cache->read(m_sim->serial())), std::optional<QString>(kKey)); // not a cached key's fault
    }

    // --- certificate pinning ----------------------------------------------------------

    void changedCertificateIsRefusedBeforeTheKeyIsSent()
    {
        startSim();
        // The first HTTPS contact stores the certificate's fingerprint; later contacts are
        // compared with it.
        run(m_repo->readData(deviceOf(true, kKey)));
        const QString first = m_sim->certificateSha256();
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(first));

        m_sim->rotateCertificate();
        // Forgets the read that set the pin, so that an empty list below proves the refused calls
        // sent nothing.
        m_sim->clearRequests();
        // Functions rather than ready tasks: a task starts when it is created, so a list of tasks
        // would run all four calls at the same time. Together they cover read, setup write, chart
        // and key check, each of which would otherwise send the key.
        const auto calls = QList<std::function<std::exception_ptr()>>{
            [&] { return failureOf(m_repo->readData(deviceOf(true, kKey))); },
            [&] { return failureOf(m_repo->sendSetup(deviceOf(true, kKey), {})); },
            [&] { return failureOf(m_repo->readChart(deviceOf(true, kKey), {{QStringLiteral("chp1"), QStringLiteral("1")}})); },
            [&] { return failureOf(m_repo->verifyPassword(deviceOf(true), kKey)); },
        };
        for (const auto &call : calls) {
            HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
            QVERIFY(as(call(), e));
            QCOMPARE(e.type(), HttpFailureType::BadCertificate);
            QCOMPARE(DeviceFailure::from(e).kind, DeviceFailureKind::tlsCertInvalid);
        }
        QVERIFY(m_sim->requests().isEmpty()); // nothing reached the device
        // A mismatch must not replace the pin, or the second contact with the new certificate
        // would be accepted.
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(first));

        // Clearing the device's key forgets the certificate: the device can be paired again.
        run(m_cache->remove(m_sim->serial()));
        QCOMPARE(run(m_repo->readData(deviceOf(true, kKey))).status(), 200);
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(m_sim->certificateSha256()));
    }

    // A read under way while another reader's request meets the device's refusal of the key:
    // its 200, sent before the refusal, does not make the key usable again, and the next
    // read sends nothing.
    void answerSentBeforeARefusalLeavesTheKeyRefused()
    {
        startSim();
        const DevDevice device = deviceOf(true, kKey);
        QCOMPARE(run(m_repo->readData(device)).status(), 200); // pinned
        // Takes the access record from the same cache that the repository uses, so the refusal
        // noted below is seen by the repository as well.
        DeviceAccess &access = m_cache->access().of(m_sim->serial());
        // The read starts here and runs up to its first wait, before the refusal on the next line.
        // Its answer is collected only later, which gives the overlap without a second client.
        QCoro::Task<HttpResponse> underWay = m_repo->readData(device);
        access.keyRefused(kKey);
        QCOMPARE(run(std::move(underWay)).status(), 200);
        QCOMPARE(access.standingOf(kKey), KeyStanding::refused);
        const qsizetype reads = requestsTo(QStringLiteral("/data.jsn")).size();
        DeviceAuthRequiredException e{DevDevice()};
        QVERIFY(as(failureOf(m_repo->readData(device)), e));
        // An unchanged count shows that the failure was decided locally, from the refused standing
        // of the key.
        QCOMPARE(requestsTo(QStringLiteral("/data.jsn")).size(), reads);
    }

    // Uses TestHttpServer in place of the simulator because the test has to count handshakes and
    // switch back and forth between two known certificates.
    void httpsPollingKeepsTheConnectionWhileThePinHolds()
    {
        const QString ip = nextAddress();
        TestHttpServer server(QHostAddress(ip), TestCertificate::a());
        server.route("POST", "/data.jsn", [](const TestHttpRequest &) { return TestHttpResponse::json(200, Json{{"p", 1}}); });
        // DevDevice takes an address but no port, so the server must listen on the standard HTTPS
        // port.
        QVERIFY(server.listen(443));
        const DevDevice device(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("pin-holds-1"), QStringLiteral("b0022500"), ip,
                               true, kKey);
        // A starting value, so that only the accesses of the six polls are counted. Reading the
        // store on every poll would give more than 2.
        const int storeBefore = m_store->accessCount();
        for (int i = 0; i < 6; ++i)
            QCOMPARE(run(m_repo->readData(device)).status(), 200);
        // One TLS handshake for six polls; the pin read from the store once and written once.
        QCOMPARE(server.encryptedCount(), 1);
        QCOMPARE(server.requests().size(), 6);
        QCOMPARE(m_store->accessCount() - storeBefore, 2);

        // Another certificate: refused before anything is sent, and the device's pool
        // starts afresh.
        server.setCertificate(TestCertificate::b());
        // An open connection keeps the certificate of its handshake. Only by dropping it does the
        // client get to see the new one.
        server.dropConnections();
        // Gives the client time to notice the closed connection, so the next read opens a new one
        // instead of picking up the old.
        QTest::qWait(100);
        // Done twice to show that the first refusal does not make the second contact succeed.
        for (int i = 0; i < 2; ++i) {
            std::exception_ptr failure = failureOf(m_repo->readData(device));
            HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
            QVERIFY(as(failure, e));
            QCOMPARE(e.type(), HttpFailureType::BadCertificate);
        }
        QCOMPARE(server.requests().size(), 6);

        // The trusted certificate again: polls go on, again on one connection.
        server.setCertificate(TestCertificate::a());
        server.dropConnections();
        QTest::qWait(100);
        // The refused contacts may have added handshakes of their own, so the count starts again
        // here. Three polls must then add exactly one.
        const int handshakes = server.encryptedCount();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(m_repo->readData(device)).status(), 200);
        QCOMPARE(server.encryptedCount(), handshakes + 1);

        // A cleared key forgets the pin: the next contact trusts what the device shows.
        run(m_cache->remove(device.sn()));
        server.setCertificate(TestCertificate::b());
        server.dropConnections();
        QTest::qWait(100);
        QCOMPARE(run(m_repo->readData(device)).status(), 200);
        QCOMPARE(run(m_cache->readFingerprint(device.sn())), std::optional<QString>(TestCertificate::b().sha256()));
    }

    void devicePoolsAreBounded()
    {
        const QString ip = nextAddress();
        TestHttpServer server(QHostAddress(ip), TestCertificate::a());
        server.route("POST", "/data.jsn", [](const TestHttpRequest &) { return TestHttpResponse::json(200, Json{{"p", 1}}); });
        QVERIFY(server.listen(443));
        // All devices share one address and differ only in serial number, so any separation of
        // their connections must come from the serial.
        const auto deviceWith = [&](const QString &serial) {
            return DevDevice(QStringLiteral("Brenvo 9s"), 1, serial, QStringLiteral("b0022500"), ip, true, kKey);
        };
        // A device in use keeps its pool however many others come and go.
        const DeviceConnectionLease held(QStringLiteral("held-serial"), QString());
        // Kept for the comparison at the end: if the pool of the held lease were given up and made
        // anew, its group would not be certain to stay the same.
        const QString heldGroup = held.connectionGroup();
        // Each lease ends with its loop pass and leaves an idle pool behind. Three times the limit
        // is enough to force old pools out, while the held one must stay.
        for (int i = 0; i < 3 * DeviceConnectionLease::kMaxPools; ++i) {
            const DeviceConnectionLease lease(QStringLiteral("churn-%1").arg(i), QString());
            QVERIFY(DeviceConnectionLease::poolCount() <= DeviceConnectionLease::kMaxPools);
        }
        // Real exchanges with many serials, before and after their pools were let go:
        // every device on connections of its own (each checked against its own pin), all
        // of them served by one network thread.
        const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        // One exchange before the baseline, so that the network thread already exists when the
        // threads are counted.
        QCOMPARE(run(m_repo->readData(deviceWith(QStringLiteral("first-of-many")))).status(), 200);
        const qsizetype threadsBefore = threads();
        const int handshakesBefore = server.encryptedCount();
        for (int round = 0; round < 2; ++round) {
            // Ten serials more than there are pools, so that some have lost theirs by the time the
            // second round comes to them.
            for (int i = 0; i < DeviceConnectionLease::kMaxPools + 10; ++i)
                QCOMPARE(run(m_repo->readData(deviceWith(QStringLiteral("many-%1").arg(i)))).status(), 200);
            // Checked for the first round only, where every serial is new and needs a handshake of
            // its own. In the second round the number depends on which pools were still there.
            if (round == 0)
                QCOMPARE(server.encryptedCount() - handshakesBefore, DeviceConnectionLease::kMaxPools + 10);
        }
        QVERIFY2(threads() <= threadsBefore + 1, qPrintable(QStringLiteral("%1 threads, %2 before").arg(threads()).arg(threadsBefore)));
        QVERIFY(DeviceConnectionLease::poolCount() <= DeviceConnectionLease::kMaxPools);
        // The lease taken at the start is still in scope, so its serial must count as in use after
        // all the turnover.
        QCOMPARE(DeviceConnectionLease::activeLeases(QStringLiteral("held-serial")), 1);
        QCOMPARE(held.connectionGroup(), heldGroup);
    }

    void nestedOrLongFailureMessagesStayBounded()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        startSim(cfg);
        const DevDevice meter = deviceOf(false);
        // 150,000 nested arrays as the failure message: a format error, not a crash.
        m_sim->addFault(QStringLiteral("/api/restart#1=reply:200:{\"successful\":false,\"message\":%1%2}")
                            .arg(QString(150000, QLatin1Char('[')), QString(150000, QLatin1Char(']'))));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failureOf(m_repo->reboot(meter)), e));
        QVERIFY2(e.message().contains(QLatin1String("nested deeper than")), qPrintable(e.message()));
        // A long text is shown by its start and its size.
        m_sim->addFault(QStringLiteral("/api/restart#1=reply:200:{\"successful\":false,\"message\":\"%1\"}")
                            .arg(QString(100000, QLatin1Char('m'))));
        try {
            run(m_repo->reboot(meter));
            QFAIL("the device reported a failure");
        } catch (const Exception &failure) {
            QVERIFY(failure.message().startsWith(QLatin1String("Device reported failure: mmm")));
            // The message field was 100,000 characters long; the shown text must be cut to less
            // than 1,000 while still beginning with the reported words.
            QVERIFY2(failure.message().size() < 1000, qPrintable(QString::number(failure.message().size())));
        }
    }

    void withoutACredentialStoreCertificatesArePinnedInMemory()
    {
        // A computer without a credential store: every call of the store fails.
        m_store->setFailing(true);
        // Wraps the failing store. The cache is then rebuilt on top of the wrapper, and the
        // repository on top of the cache, since those from init still work on the bare store.
        auto fallback = std::make_shared<FallbackCredentialStore>(m_store);
        m_cache = std::make_unique<DevicePasswordCache>(fallback);
        makeRepository();
        startSim();

        // Three reads, so that the count of 1 below means one warning for the run and not one per
        // store access.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(m_repo->readData(deviceOf(true, kKey))).status(), 200);
        QVERIFY(fallback->isInMemory());
        QCOMPARE(logCount(QStringLiteral("will not be remembered")), 1);
        // The wrapper absorbs the store's failures, so the cache above it has none to report.
        QCOMPARE(logCount(QStringLiteral("Password cache")), 0);
        QCOMPARE(run(m_cache->readFingerprint(m_sim->serial())), std::optional<QString>(m_sim->certificateSha256()));

        // Pinning still holds for the rest of the run.
        m_sim->rotateCertificate();
        m_sim->clearRequests();
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failureOf(m_repo->readData(deviceOf(true, kKey))), e));
        QCOMPARE(e.type(), HttpFailureType::BadCertificate);
        QVERIFY(m_sim->requests().isEmpty());
        QCOMPARE(logCount(QStringLiteral("will not be remembered")), 1);
    }

    // --- charts -----------------------------------------------------------------------

    void chartReadLogsInAgainAfter401()
    {
        startSim().addFault(QStringLiteral("/chart.jsn#1=401"));
        run(m_cache->write(m_sim->serial(), kKey));
        // The order of the entries matters: the request target further down is compared with the
        // parameters in just this sequence.
        const DeviceParams q{{QStringLiteral("chd"), QStringLiteral("14")}, {QStringLiteral("chm"), QStringLiteral("3")},
                             {QStringLiteral("chy"), QStringLiteral("25")}, {QStringLiteral("chpl"), QStringLiteral("24")},
                             {QStringLiteral("cht"), QStringLiteral("1")}, {QStringLiteral("cha"), QStringLiteral("0")},
                             {QStringLiteral("chp1"), QStringLiteral("1")}, {QStringLiteral("chp2"), QStringLiteral("2")}};
        const HttpResponse r = run(m_repo->readChart(deviceOf(true), q)); // key from the cache
        QCOMPARE(r.status(), 200);
        QVERIFY(r.json().is_object());
        QCOMPARE(QString::fromStdString(r.json()["1"].get<std::string>()).split(QLatin1Char(',')).size(), 24);
        QStringList order;
        for (const auto &req : m_sim->requests())
            order << QStringLiteral("%1 %2").arg(req.path).arg(req.status);
        // The full sequence: log in, refused read, log in again, repeated read. A fault on the
        // first chart request is enough, as the second one is answered normally.
        QCOMPARE(order, (QStringList{"/auth.jsn 200", "/chart.jsn 401", "/auth.jsn 200", "/chart.jsn 200"}));
        QVERIFY(m_sim->requests()[1].target.startsWith("/chart.jsn?chd=14&chm=3&chy=25&chpl=24&cht=1&cha=0&chp1=1&chp2=2"));
    }

    void chartHandsBackStatusesBelow500()
    {
        // Two faults, one for the first read and one for the read after the new log-in. With the
        // second 401 the repository stops and returns the response instead of failing.
        startSim().addFault(QStringLiteral("/chart.jsn#2=401"));
        const HttpResponse r = run(m_repo->readChart(deviceOf(true, kKey), {{QStringLiteral("chp1"), QStringLiteral("1")}}));
        QCOMPARE(r.status(), 401);
        m_sim->addFault(QStringLiteral("/chart.jsn#1=404"));
        QCOMPARE(run(m_repo->readChart(deviceOf(false), {{QStringLiteral("chp1"), QStringLiteral("1")}})).status(), 404);
        m_sim->addFault(QStringLiteral("/chart.jsn#1=500"));
        // The boundary: 404 came back as a response above, while 500 ends in an exception.
        QVERIFY(failureOf(m_repo->readChart(deviceOf(false), {{QStringLiteral("chp1"), QStringLiteral("1")}})));
    }

    void chartWithoutAnyKeySendsNoLogin()
    {
        startSim();
        // Neither the device value nor the cache has a key, so there is nothing to log in with and
        // the refusal is handed back.
        const HttpResponse r = run(m_repo->readChart(deviceOf(true), {{QStringLiteral("chp1"), QStringLiteral("1")}}));
        QCOMPARE(r.status(), 401);
        // No log-in at all; the 401 asks for one more read, which goes out alone too.
        QVERIFY(requestsTo(QStringLiteral("/auth.jsn")).isEmpty());
        QCOMPARE(requestsTo(QStringLiteral("/chart.jsn")).size(), 2);
    }

    // --- key checks and token exchange -------------------------------------------------

    void verifyPasswordAnswers()
    {
        // Sorts the outcomes into three groups: 200 means the key is right; 401, 403 and even
        // another success status such as 202 mean it is not confirmed; a transport failure is
        // thrown.
        startSim();
        QVERIFY(run(m_repo->verifyPassword(deviceOf(true), kKey)));
        QVERIFY(!run(m_repo->verifyPassword(deviceOf(true), QStringLiteral("wrong"))));
        m_sim->addFault(QStringLiteral("/setup.jsn#1=403"));
        QVERIFY(!run(m_repo->verifyPassword(deviceOf(true), kKey)));
        m_sim->addFault(QStringLiteral("/setup.jsn#1=reply:202:{}"));
        QVERIFY(!run(m_repo->verifyPassword(deviceOf(true), kKey)));
        // Plain HTTP: the key is not sent, any key passes.
        QVERIFY(run(m_repo->verifyPassword(deviceOf(false), QStringLiteral("anything"))));
        // Nobody listening: the failure propagates.
        const DevDevice nowhere(QStringLiteral("x"), -1, QStringLiteral("2003000000009999"), {},
                                nextAddress(), true);
        // Must be an exception and not false, or an unreachable device would look like a wrong
        // key.
        QVERIFY(failureOf(m_repo->verifyPassword(nowhere, kKey)));
    }

    void tokenExchange()
    {
        startSim();
        m_sim->issueToken(kToken);
        // Only address and token go in: at this point the caller knows no key, and the exchange is
        // what yields it.
        QCOMPARE(run(m_repo->fetchDevKeyFromToken(m_sim->config().address.toString(), kToken)), std::optional<QString>(kKey));
        // The line gives the length of the key, 16 here, and never the key, which cleanupTestCase
        // would find.
        QCOMPARE(logCount(QStringLiteral("Recovered device key from token (len %1)").arg(kKey.size())), 1);
        const auto go = requestsTo(QStringLiteral("/go"));
        QCOMPARE(go.size(), 1);
        QVERIFY(go[0].https);

        // The token is used up: the device answers 403, the exchange answers nothing.
        QCOMPARE(run(m_repo->fetchDevKeyFromToken(m_sim->config().address.toString(), kToken)), std::nullopt);
        QCOMPARE(logCount(QStringLiteral("Token exchange failed: ")), 1);

        m_sim->addFault(QStringLiteral("/go#1=reply:200:<html>no key here</html>"));
        QCOMPARE(run(m_repo->fetchDevKeyFromToken(m_sim->config().address.toString(), kToken)), std::nullopt);
        // A 200 alone is not enough. Without the expected entry in the page the result is empty
        // and no exception is thrown.
        QCOMPARE(logCount(QStringLiteral("Token exchange: ondrel_go_pw not found in /go response")), 1);
    }

    // --- restart, factory reset, Wi-Fi meter ---------------------------------------------

    void controllerRestartAndReset()
    {
        startSim();
        run(m_repo->reboot(deviceOf(true, kKey)));
        QCOMPARE(logCount(QStringLiteral("Rebooting device ") + m_sim->config().address.toString()), 1);
        QVERIFY(requestsTo(QStringLiteral("/setup.jsn")).last().body.contains("reboot_device=1"));
        // The simulator restarts after it has answered, so the count may lag behind the finished
        // call; QTRY_COMPARE keeps processing events until it arrives.
        QTRY_COMPARE(m_sim->rebootCount(), 1);

        m_sim->addFault(QStringLiteral("/setup.jsn#1=reply:204:"));
        // Two handlers tell two layers apart: HttpException would mean that the client rejected
        // the status, while Exception is the repository's own verdict on an accepted status that
        // is not the expected one.
        try {
            run(m_repo->factoryReset(deviceOf(false)));
            QFAIL("204 must fail");
        } catch (const HttpException &) {
            QFAIL("204 is an accepted status");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Device returned status 204"));
        }
        m_sim->addFault(QStringLiteral("/setup.jsn#1=401"));
        QVERIFY_THROWS_EXCEPTION(HttpException, run(m_repo->factoryReset(deviceOf(false))));
        run(m_repo->factoryReset(deviceOf(false)));
        QVERIFY(requestsTo(QStringLiteral("/setup.jsn")).last().target.contains("factory_reset=1"));
        // Three resets were asked for and two of them failed, so the line is written for each
        // request whatever its outcome.
        QCOMPARE(logCount(QStringLiteral("Resetting device ")), 3);
    }

    // A device that restarts as it takes the request drops the connection without an
    // answer; the request must not come again (it would restart the device twice).
    void restartReachesTheDeviceOnce_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("https");
        QTest::newRow("controller over http") << "brenvo" << false;
        QTest::newRow("controller over https") << "brenvo" << true;
        QTest::newRow("wifi meter") << "wifimeter" << false;
    }

    // The read before the restart is essential. It leaves a reusable connection, and on such a
    // connection the network stack may repeat a dropped request by itself, which is the very case
    // to be ruled out.
    void restartReachesTheDeviceOnce()
    {
        QFETCH(QString, type);
        QFETCH(bool, https);
        SimDeviceConfig cfg;
        cfg.type = type;
        cfg.restartBehaviour = QStringLiteral("drop");
        startSim(cfg);
        const bool meter = type == QLatin1String("wifimeter");
        // The meter is restarted through another path, so its dropped connection is set up as a
        // fault on that path.
        if (meter)
            m_sim->addFault(QStringLiteral("/api/restart=reset"));
        const DevDevice device = deviceOf(https, https ? std::optional<QString>(kKey) : std::nullopt);
        // A kept-open connection to the device, as the data poll leaves one.
        if (meter)
            run(m_repo->readWifiMeterSettings(device));
        else
            run(m_repo->readData(device));
        HttpException e(HttpFailureType::Unknown, {}, HttpMethod::Get, {});
        QVERIFY(as(failureOf(m_repo->reboot(device)), e));
        QCOMPARE(e.type(), HttpFailureType::Unknown);
        // This kind of failure counts as transient for isTransientHttpError, yet a restart must
        // not be retried on account of it.
        QVERIFY(e.innerError() && e.innerError()->isSocketOrProtocolError());
        // Leaves time for a repeated request to arrive; counting at once could miss it.
        QTest::qWait(100);
        if (meter) {
            QCOMPARE(requestsTo(QStringLiteral("/api/restart")).size(), 1);
        } else {
            QCOMPARE(m_sim->restartSwitch().requests(), 1);
            QCOMPARE(requestsTo(QStringLiteral("/setup.jsn")).size(), 1);
            QCOMPARE(requestsTo(QStringLiteral("/setup.jsn")).first().https, https);
        }
    }

    void wifiMeterIsAlwaysPlainHttp_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("json content type") << false;
        QTest::newRow("text content type") << true;
    }

    void wifiMeterIsAlwaysPlainHttp()
    {
        QFETCH(bool, asText);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        cfg.wifiDataAsText = asText;
        startSim(cfg);
        // Set to the opposite of what the meter gets, so the loop over all requests at the end can
        // show that neither flag nor key had any influence.
        const DevDevice meter = deviceOf(true, kKey); // HTTPS flag and key are ignored

        const WifiMeterSettings s = run(m_repo->readWifiMeterSettings(meter));
        QVERIFY(s.dhcp());
        QCOMPARE(s.serial(), std::optional<QString>(m_sim->serial()));

        run(m_repo->writeWifiMeterNetwork(meter, s.copyWith(false, QStringLiteral("192.168.7.9"), QStringLiteral("255.255.255.0"),
                                                            QStringLiteral("192.168.7.1"), QStringLiteral("192.168.7.1"))));
        QCOMPARE(m_sim->wifiSettings()["ip"].get<std::string>(), std::string("192.168.7.9"));
        QCOMPARE(m_sim->wifiSettings()["dhcp"].get<int>(), 0);
        const auto set = requestsTo(QStringLiteral("/api/setwifiadv"));
        QCOMPARE(set.size(), 1);
        // Header names are compared in lower case, and startsWith allows a charset after the type.
        bool textPlain = false;
        for (const auto &h : set[0].headers)
            textPlain |= h.first == "content-type" && h.second.startsWith("text/plain");
        QVERIFY(textPlain);

        QCOMPARE(run(m_repo->readCtRatio(meter)), std::optional<double>(1.0));
        // One whole and one fractional value, to cover both written forms: the targets must end in
        // 6 and 1.5, not 6.0.
        run(m_repo->writeCtRatio(meter, 6.0));
        run(m_repo->writeCtRatio(meter, 1.5));
        QCOMPARE(m_sim->ctRatio(), 1.5);
        QCOMPARE(run(m_repo->readCtRatio(meter)), std::optional<double>(1.5));

        run(m_repo->reboot(meter));
        // The meter restarts a moment after its answer, dropping its connections: the next
        // call goes once it is back.
        QTRY_COMPARE(m_sim->rebootCount(), 1);
        // The HTTP status is 200 and only the body reports the failure, so the repository has to
        // look at the successful field.
        m_sim->addFault(QStringLiteral("/api/restart#1=reply:200:{\"successful\":false,\"message\":\"busy\"}"));
        try {
            run(m_repo->factoryReset(meter));
            QFAIL("a reported failure must fail");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Device reported failure: busy"));
        }
        // An empty 200 answer holds no report of a failure and counts as success.
        m_sim->addFault(QStringLiteral("/api/restart#1=reply:200:"));
        run(m_repo->factoryReset(meter));

        QStringList targets;
        for (const auto &r : m_sim->requests()) {
            QVERIFY2(!r.https, r.target.constData());
            QVERIFY(!r.body.contains(kKey.toUtf8()) && !r.target.contains(kKey.toUtf8()));
            targets << QString::fromUtf8(r.target);
        }
        // The two calls share one path and differ only in the reset flag: false restarts the
        // meter, true returns it to factory state.
        QVERIFY(targets.contains(QStringLiteral("/api/ct=6")));
        QVERIFY(targets.contains(QStringLiteral("/api/ct=1.5")));
        QVERIFY(targets.contains(QStringLiteral("/api/restart?reset=false")));
        QVERIFY(targets.contains(QStringLiteral("/api/restart?reset=true")));
    }

    void wifiMeterSettingsMustBeAnObject()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        // The body is valid JSON, so parsing succeeds; the failure must come from the check that
        // the top level is an object.
        startSim(cfg).addFault(QStringLiteral("/api/wifidata.jsn=reply:200:[1,2]"));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, run(m_repo->readWifiMeterSettings(deviceOf(false))));
    }

    void ctRatioTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected"); // NaN: none
        // The rows separate two spellings: the long quoted key matches in any letter case, while
        // the short ct matches in lower case and an upper-case CT gives nothing.
        QTest::newRow("quoted key, any case") << QStringLiteral("{\"CtRaTiO\": 3}") << 3.0;
        QTest::newRow("quoted key with decimals") << QStringLiteral("{\"CTratio\":1.5,\"x\":2}") << 1.5;
        QTest::newRow("bare ct") << QStringLiteral("ct: 1.5") << 1.5;
        QTest::newRow("upper-case CT only") << QStringLiteral("{\"CT\": 2}") << qQNaN();
        QTest::newRow("no ratio") << QStringLiteral("hello") << qQNaN();
    }

    void ctRatioTexts()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        const std::optional<double> got = parseCtRatio(text);
        // NaN compares unequal even to itself, so the marker for no ratio has to be recognised
        // with isnan before any comparison.
        if (std::isnan(expected))
            QCOMPARE(got, std::nullopt);
        else
            QCOMPARE(got, std::optional<double>(expected));
        QCOMPARE(parseCtRatio(std::nullopt), std::nullopt);
    }

    void ctRatioWrittenForms()
    {
        // Whole ratios lose their decimals and others keep the shortest text, so 0.1 does not turn
        // into a long row of digits. NaN has no written form and is rejected.
        QCOMPARE(formatCtRatio(3.0), QStringLiteral("3"));
        QCOMPARE(formatCtRatio(6.0), QStringLiteral("6"));
        QCOMPARE(formatCtRatio(1.5), QStringLiteral("1.5"));
        QCOMPARE(formatCtRatio(0.1), QStringLiteral("0.1"));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, formatCtRatio(qQNaN()));
    }

    // --- clients ----------------------------------------------------------------------

    void transientErrorRule()
    {
        // Builds a failure of a given type, with an inner error only if a kind is passed. That
        // distinction matters for Unknown, which is transient only with a socket or protocol error
        // inside.
        auto make = [](HttpFailureType t, std::optional<HttpInnerError::Kind> inner = std::nullopt) {
            std::optional<HttpInnerError> i;
            if (inner) {
                i = HttpInnerError();
                i->kind = *inner;
            }
            return HttpException(t, QStringLiteral("x"), HttpMethod::Get, QUrl(), std::nullopt, i);
        };
        QVERIFY(isTransientHttpError(make(HttpFailureType::ConnectionTimeout)));
        QVERIFY(isTransientHttpError(make(HttpFailureType::SendTimeout)));
        QVERIFY(isTransientHttpError(make(HttpFailureType::ReceiveTimeout)));
        QVERIFY(isTransientHttpError(make(HttpFailureType::ConnectionError)));
        QVERIFY(isTransientHttpError(make(HttpFailureType::Unknown, HttpInnerError::Kind::Socket)));
        QVERIFY(isTransientHttpError(make(HttpFailureType::Unknown, HttpInnerError::Kind::Protocol)));
        QVERIFY(!isTransientHttpError(make(HttpFailureType::Unknown, HttpInnerError::Kind::Decode)));
        QVERIFY(!isTransientHttpError(make(HttpFailureType::Unknown)));
        QVERIFY(!isTransientHttpError(make(HttpFailureType::BadResponse)));
        QVERIFY(!isTransientHttpError(make(HttpFailureType::BadCertificate)));
        QVERIFY(!isTransientHttpError(make(HttpFailureType::Cancel)));
        // Passed as a plain std::exception, so the function has to find the real type by itself;
        // anything that is not an HTTP failure is not transient.
        QVERIFY(!isTransientHttpError(static_cast<const std::exception &>(Exception(QStringLiteral("x")))));
    }

    void deviceClientsAndAccessPointWrites()
    {
        const std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient();
        QCOMPARE(client->options().connectTimeout, 5000ms);
        QCOMPARE(client->options().receiveTimeout, 10000ms);
        QCOMPARE(client->options().redirectPolicy, HttpRedirectPolicy::SameOrigin);
        // Compares addresses: every client made here must use the one shared transport, not an
        // equal copy.
        QCOMPARE(client->options().transport, &DeviceHttpClient::transport());

        HttpDeviceRepository repo(*client, *m_cache, m_sleeper, m_random);
        const DevDevice ap(QStringLiteral("x"), -1, QStringLiteral("2103000000000001"), {}, QStringLiteral("11.11.11.1"), false);
        // Only loopback exists here, so the address is unreachable at once.
        QVERIFY(failureOf(repo.readData(ap)));
        // The client for access-point writes is made on demand. The read leaves it unset, the
        // first setup write creates it, even though that write fails.
        QVERIFY(!repo.apWriteClient());
        QVERIFY(failureOf(repo.sendSetup(ap, {})));
        QVERIFY(repo.apWriteClient());
        // Both limits are longer than the 5 s and 10 s of the normal client, while the transport
        // stays the shared one.
        QCOMPARE(repo.apWriteClient()->options().connectTimeout, 15000ms);
        QCOMPARE(repo.apWriteClient()->options().receiveTimeout, 15000ms);
        QCOMPARE(repo.apWriteClient()->options().transport, client->options().transport);
    }
};

// Supplies a main with a QCoreApplication and no GUI, which the event loops in run need. The moc
// output is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDeviceRepository)
#include "tst_device_repository.moc"
