// The firmware update against the simulated device (plain HTTP) and the simulated
// update-info server (HTTPS under a test-only certificate authority), on a clock that
// runs 200 times faster: a 4 s pause takes 20 ms, the 1200 s download deadline 6 s.
// Runs inside a private network namespace (the peers bind 127.0.128.x).
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/firmware_update/update_info_api.h"
#include "ondrel_setup_app/tests/firmware_update/scaled_time.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/update-info-simulator/core/update_info_sim.h"

#include <algorithm>
#include <QStandardPaths>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

/// What reached the device but its descriptor (which carries no key: the look at the
/// certificate it presents).
qsizetype beyondTheDescriptor(const sim::SimDevice &device)
{
    // Held in a local so that both iterators below belong to the same list.
    const QList<sim::SimRecordedRequest> all = device.requests();
    // The match is on the exact path, so every other request counts, including one to a path no
    // test expects. That makes zero a strong result: no key can have gone out in the target or
    // body of a request counted here.
    return std::count_if(all.cbegin(), all.cend(),
                         [](const sim::SimRecordedRequest &r) { return r.path != QLatin1String("/ondrel_dev.jsn"); });
}

const QHostAddress kInfoAddress(QStringLiteral("127.0.128.3"));
const QHostAddress kUntrustedAddress(QStringLiteral("127.0.128.4"));

QString deviceAddress(int n)
{
    return QStringLiteral("127.0.128.%1").arg(10 + n);
}

/// One simulated device of a type, on plain HTTP at 127.0.128.(10+n).
std::unique_ptr<SimDevice> startDevice(const QString &type, int n)
{
    // The tests over HTTPS build their own configuration instead of calling this, because this one
    // turns HTTPS off.
    SimDeviceConfig cfg;
    cfg.type = type;
    cfg.address = QHostAddress(deviceAddress(n));
    // The port is the HTTP default because deviceOf() hands on the bare address without a port.
    cfg.httpPort = 80;
    cfg.httpsPort = -1;
    cfg.setupDone = true;
    // A serial number of its own: a firmware run belongs to the device it names.
    cfg.serial = SimDevice::defaultSerial(type);
    // The last three characters give way to the number, padded with zeros: n = 4 ends in "004", n
    // = 13 in "013". The length stays the same up to n = 999. Two devices of one type in the same
    // test, such as 13 and 14 in the wake lock test, thus have different serial numbers.
    cfg.serial.chop(3);
    cfg.serial += QString::number(n).rightJustified(3, QLatin1Char('0'));
    // The caller owns the simulator and must keep it for the whole test. The rows of a data-driven
    // test share one number, so the simulator of one row has to be gone before the next row binds
    // the same address.
    auto sim = std::make_unique<SimDevice>(cfg);
    sim->start();
    return sim;
}

// Reads the descriptor from the simulator object itself, so making the device entry puts no
// request into the simulator's list. The false goes with plain HTTP; the tests over HTTPS pass
// true.
DevDevice deviceOf(SimDevice &sim)
{
    return DevDevice::fromDiscovery(sim.descriptor(), sim.config().address.toString(), false);
}

/// Every published progress of a runner, in order.
struct ProgressLog {
    // Filled by Rig::record(), with repeats kept. The helpers below fold neighbours together, so a
    // test that counts publications has to look at this list itself.
    QList<FwUpdateProgress> all;
    // Folds only neighbouring repeats. A stage that comes back after another one is listed again,
    // as in checking, installing, downloading, installing, success.
    QList<FwUpdateStage> stages() const
    {
        QList<FwUpdateStage> out;
        for (const auto &p : all)
            if (out.isEmpty() || out.last() != p.stage)
                out << p.stage;
        return out;
    }
    // Entries without a percent are skipped, and neighbours with the same percent count once: 0,
    // none, 0, 20 gives 0, 20.
    QList<int> percents() const
    {
        QList<int> out;
        for (const auto &p : all)
            if (p.percent && (out.isEmpty() || out.last() != *p.percent))
                out << *p.percent;
        return out;
    }
    bool sawStalled() const
    {
        return std::any_of(all.begin(), all.end(), [](const FwUpdateProgress &p) { return p.stalled; });
    }
};

/// Plays the user at the certificate question and at the key prompt that follows it.
class CertificatePrompts final : public DeviceAuthPrompts {
public:
    // The defaults play a user who refuses the certificate, so a test has to opt in to trust.
    bool trust = false;
    // The answer to the key prompt. It is also what gets sent to the device when the prompt
    // verifies it.
    QString key;
    /// The key prompt is cancelled.
    bool declineKey = false;
    /// The first that many key prompts are cancelled.
    int declineFirstKeys = 0;
    // The counters go up before the answer is worked out, so a cancelled prompt counts as well.
    int certificatePrompts = 0;
    int keyPrompts = 0;
    /// Runs while the question is open, before it is answered.
    std::function<void()> whileAsked;

    // Returns a key only once the request's own check has accepted it. A refused key, or a request
    // without a check, ends like a cancelled prompt. Since the check runs inside the prompt, it is
    // the first thing to carry the new key to the device.
    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override
    {
        // Counted before the comparison below, so declineFirstKeys = 1 cancels prompt number 1 and
        // lets prompt number 2 through.
        ++keyPrompts;
        if (declineKey || keyPrompts <= declineFirstKeys)
            co_return std::nullopt;
        if (request.verify && co_await request.verify(key) == DeviceKeyCheck::Accepted)
            co_return key;
        co_return std::nullopt;
    }
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override
    {
        // The count is up to date before whileAsked runs, so the callback sees the open question
        // included.
        ++certificatePrompts;
        if (whileAsked)
            whileAsked();
        co_return trust;
    }
};

} // namespace

// The certificate authority, the info server and the captured log are shared by all tests. A test
// that changes the info server's answers has to put them back, because later tests rely on those
// set in initTestCase(). Everything else is built anew in each test: a Rig holds one container
// with its client, key store and clock, and start(), the progress and the part list are all
// reached through it.
class TestFwUpdateRunner : public QObject {
    Q_OBJECT

    struct Rig {
        // Members are initialised in the order of their declaration below, so the clock and the
        // wake lock exist before the network objects, and the container is made last in the body
        // from all of them. The two time-outs given to the HTTP client are real time, as the
        // client gets no scaled clock.
        explicit Rig(const QUrl &infoUrl, std::chrono::milliseconds receiveTimeout = 2s, QList<Override> more = {})
            : client(DeviceHttpClient::createClient(2s, receiveTimeout)),
              store(std::make_shared<MemoryCredentialStore>()), cache(std::make_shared<DevicePasswordCache>(store)),
              repository(std::make_shared<HttpDeviceRepository>(*client, *cache))
        {
            // The container is given a pointer to the clock, so the clock must outlive it. The
            // overrides in more are appended to the fixed ones; the certificate tests use them to
            // put in their prompts.
            container = std::make_unique<ProviderContainer>(
                QList<Override>{deviceRepositoryProvider.overrideWithValue(repository),
                                devicePasswordCacheProvider.overrideWithValue(cache),
                                updateInfoUrlProvider.overrideWithValue(infoUrl),
                                screenWakeLockProvider.overrideWithValue(lock),
                                fwUpdateTimingProvider.overrideWithValue(time.timing())} +
                    more,
                &time);
        }
        // The container goes first, while the repository, the cache, the client and the clock that
        // its providers use still exist. A test may have reset it already; a second reset does
        // nothing.
        ~Rig() { container.reset(); }

        QList<FwPartStatus> parts(const DevDevice &device)
        {
            return waitForTask(container->future(fwUpdateStatusProvider(device)));
        }
        // Fetches the offered parts and picks one by kind.
        FwPartStatus part(const DevDevice &device, FwPartKind kind)
        {
            // The list is a temporary that lives as long as the loop, so the part is handed back
            // as a copy.
            for (const FwPartStatus &p : parts(device))
                if (p.spec().kind() == kind)
                    return p;
            // Ends the test with a clear reason; a default part would let a run start with nothing
            // meaningful to install.
            throw StateError(QStringLiteral("part not offered"));
        }
        FwUpdateRunner *runner(const DevDevice &device) { return container->notifier(fwUpdateRunnerProvider(device)); }
        // The callback keeps a reference to the log, so the subscription must end before the log
        // does. The tests declare the log first and hold the subscription in a local after it,
        // which gives that order. Call it before start(), or the first stages are missed.
        Subscription record(const DevDevice &device, ProgressLog &log)
        {
            return container->listen(fwUpdateRunnerProvider(device),
                                     [&log](const FwUpdateProgress *, const FwUpdateProgress &next) { log.all << next; });
        }
        FwUpdateProgress progress(const DevDevice &device) { return container->read(fwUpdateRunnerProvider(device)); }
        // Also true before a run has begun. Waiting on it right after start() works because
        // start() has set the busy stage by the time it returns.
        bool resting(const DevDevice &device) { return !progress(device).isBusy(); }

        // Declared first and therefore destroyed last: the container works with this clock until
        // its own end.
        ScaledTime time{200};
        // Counts how often it was switched on and off, which shows whether runs share one hold.
        std::shared_ptr<CountingWakeLock> lock = std::make_shared<CountingWakeLock>();
        std::unique_ptr<HttpClient> client;
        std::shared_ptr<MemoryCredentialStore> store;
        std::shared_ptr<DevicePasswordCache> cache;
        std::shared_ptr<HttpDeviceRepository> repository;
        // Declared last, as it depends on all the members above.
        std::unique_ptr<ProviderContainer> container;
    };

    // Empty until initTestCase() has found openssl, which is needed to generate it.
    std::optional<TestCertificateAuthority> m_ca;
    std::unique_ptr<UpdateInfoSim> m_info;
    QStringList m_log;

    // The plain case, against the trusted info server. Tests that need another server or extra
    // overrides build a Rig themselves.
    std::unique_ptr<Rig> rig(std::chrono::milliseconds receiveTimeout = 2s)
    {
        return std::make_unique<Rig>(m_info->baseUrl(), receiveTimeout);
    }

private slots:
    // The order matters: the authority must be trusted by this process before a client connects,
    // and the server needs a certificate issued for the address it listens on. A skip here skips
    // all the tests.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificate authority");
        m_ca = TestCertificateAuthority::generate();
        trustForThisProcess(*m_ca); // this test process only
        m_info = std::make_unique<UpdateInfoSim>(m_ca->issueServer(kInfoAddress));
        QVERIFY(m_info->listen(kInfoAddress));
        // An answer is one string of versions joined by "-", stored under the product's name in
        // the request path. The letters before the digits tell which part a version is for.
        m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600"));
        m_info->setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000420-kc0000105-kp0000102"));
        // The co-controller's version comes first here, so the parts cannot be matched by
        // position, and "tc" begins with the controller's "t".
        m_info->setAnswer(QStringLiteral("ac_tyrmel_2"), QStringLiteral("tc0000311-t0002409-tp0000207"));
        // Reset first, so that the logger starts from a clean state whatever the process logged
        // before. The sink writes into m_log of this object, which is why cleanupTestCase() resets
        // the logger again.
        AppLogger::resetForTests();
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { m_log << lines; });
    }
    // Qt Test calls this before every test function and every data row, so a search in m_log finds
    // lines of the current row only.
    void init() { m_log.clear(); }
    void cleanupTestCase() { AppLogger::resetForTests(); }

    // ---------------------------------------------------------------- status

    void statusListsTheOfferedPartsInFamilyOrder()
    {
        auto sim = startDevice(QStringLiteral("actyrmel2"), 1);
        auto r = rig();
        const QList<FwPartStatus> parts = r->parts(deviceOf(*sim));
        QCOMPARE(parts.size(), 3);
        // The order is controller, co-controller, power stage, although the server's answer starts
        // with the co-controller.
        QCOMPARE(parts[0].spec().kind(), FwPartKind::controller);
        QCOMPARE(parts[0].installedVersion(), QStringLiteral("t0002408"));
        QCOMPARE(parts[0].offeredVersion(), QStringLiteral("t0002409")); // "tc..." is not the controller's
        QCOMPARE(parts[1].spec().kind(), FwPartKind::coController);
        QCOMPARE(parts[1].offeredVersion(), QStringLiteral("tc0000311"));
        QCOMPARE(parts[2].spec().kind(), FwPartKind::powerStage);
        // Two parts are behind the offer. The third is offered a version too but needs no update,
        // so being listed and being updatable are separate things.
        QVERIFY(parts[0].updateAvailable() && parts[1].updateAvailable() && !parts[2].updateAvailable());
        // The path uses the server's product name "ac_tyrmel_2", not the simulator's type
        // "actyrmel2". The request also carries the serial number.
        QCOMPARE(m_info->requests().last().path, QStringLiteral("/ac_tyrmel_2/update_info.php"));
        QCOMPARE(m_info->requests().last().serial, sim->serial());
        // The logger strips queries from every address it writes.
        QVERIFY(!m_log.filter(QStringLiteral("Fetching firmware update info: ") + m_info->baseUrl().toString()
                              + QStringLiteral("/ac_tyrmel_2/update_info.php"))
                     .isEmpty());
        QVERIFY(!m_log.filter(QStringLiteral("Latest firmware versions for ") + sim->serial()
                              + QStringLiteral(": tc0000311-t0002409-tp0000207"))
                     .isEmpty());
    }

    void statusAsksNobodyForDevicesWithoutFirmwareParts()
    {
        auto r = rig();
        // A difference is compared, not zero, because the info server is shared and has recorded
        // the requests of earlier tests.
        const qsizetype before = m_info->requests().size();
        // Nothing listens at these addresses: any request would fail the entry.
        const DevDevice meter(QStringLiteral("Ondrel WiFi Meter"), -1, QStringLiteral("4000512345"),
                              QStringLiteral("w0000107"), QStringLiteral("127.0.128.99"), false);
        QVERIFY(r->parts(meter).isEmpty());
        auto brenvo = startDevice(QStringLiteral("brenvo"), 2);
        // It has the type, serial number and firmware of a device that does have parts, so the
        // empty list below cannot come from an unknown product. The address is a dead one, while
        // the real simulator runs elsewhere and must stay untouched.
        const DevDevice dummy(QStringLiteral("Brenvo"), 0, brenvo->serial(), brenvo->firmware(),
                              QStringLiteral("127.0.128.98"), false, std::nullopt, true);
        QVERIFY(r->parts(dummy).isEmpty());
        QCOMPARE(m_info->requests().size(), before);
        QVERIFY(brenvo->requests().isEmpty());
    }

    void statusFailuresAreKeptUntilRetried_data()
    {
        // The expected text may turn up in the error's message or in the log, so a row can name
        // either the message or the kind of HTTP error.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty answer") << QStringLiteral("empty") << QStringLiteral("Empty update_info response for ");
        QTest::newRow("server error") << QStringLiteral("503") << QStringLiteral("badResponse");
        QTest::newRow("untrusted certificate") << QStringLiteral("untrusted") << QStringLiteral("badCertificate");
        QTest::newRow("data not an object") << QStringLiteral("data") << QStringLiteral("data.jsn did not return a JSON object");
    }
    void statusFailuresAreKeptUntilRetried()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        auto sim = startDevice(QStringLiteral("kestro"), 3);
        const DevDevice device = deviceOf(*sim);
        // A server whose certificate no trusted authority signed.
        UpdateInfoSim untrusted(TestCertificateAuthority::generate().issueServer(kUntrustedAddress));
        QVERIFY(untrusted.listen(kUntrustedAddress));
        // A valid answer is ready here, so the certificate is the only thing that can make this
        // row fail.
        untrusted.setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000420"));
        auto r = std::make_unique<Rig>(fault == QLatin1String("untrusted") ? untrusted.baseUrl() : m_info->baseUrl());
        // White space and a line break, not a string of length zero: such an answer has to count
        // as empty too.
        if (fault == QLatin1String("empty"))
            m_info->setAnswer(QStringLiteral("kestro"), QStringLiteral("  \n"));
        if (fault == QLatin1String("503"))
            m_info->setFailureStatus(503);
        // Well-formed JSON with status 200, but an array. This shows that the shape is checked,
        // not just whether the text parses.
        if (fault == QLatin1String("data"))
            sim->addFault(QStringLiteral("/data.jsn=reply:200:[1,2]"));

        // One watch is kept over the failure and the retry, so the later checks look at the same
        // entry.
        auto watch = r->container->watch(fwUpdateStatusProvider(device));
        QTRY_VERIFY(!watch.value().isLoading());
        // The fault is lifted only after the entry has settled, and before the checks: a failing
        // check leaves the function at once and would leave the shared server broken for later
        // tests.
        m_info->setFailureStatus(std::nullopt);
        m_info->setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000420-kc0000105-kp0000102"));
        QVERIFY(watch.value().hasError());
        QVERIFY2(watch.value().error().message.contains(expected) || m_log.join('\n').contains(expected),
                 qPrintable(watch.value().error().message));
        QVERIFY(!m_log.filter(QStringLiteral("Firmware update check failed for ") + device.ipAddress()).isEmpty());
        QVERIFY(untrusted.requests().isEmpty()); // nothing was sent to the untrusted server

        // No retry by itself; invalidating asks again.
        QTest::qWait(100);
        // The 100 ms are 20 s on the scaled clock. The server answers properly again by now, so an
        // automatic retry would have turned the error into a value.
        QVERIFY(watch.value().hasError());
        // The untrusted server stays untrusted, so asking it again could not succeed.
        if (fault != QLatin1String("untrusted")) {
            sim->clearFaults();
            r->container->invalidate(fwUpdateStatusProvider(device));
            QTRY_VERIFY(watch.value().hasValue() && !watch.value().isLoading());
            QCOMPARE(watch.value().value().size(), 3);
        }
    }

    // ---------------------------------------------------------------- runs

    void controllerUpdateEndToEnd()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 4);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        // The simulator leaves four requests unanswered after the install, which is what makes the
        // rebooting stage visible to the run.
        sim->fwUpdate().config().restartRequests = 4;
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        const FwPartStatus controller = r->part(device, FwPartKind::controller);
        QVERIFY(controller.updateAvailable());
        ProgressLog log;
        // Subscribed before the start, so that the checking stage is in the log.
        auto sub = r->record(device, log);

        r->runner(device)->start(controller);
        // Read without returning to the event loop: start() itself sets the stage and takes the
        // wake lock, before any request has been answered.
        QCOMPARE(r->progress(device).stage, FwUpdateStage::checking);
        QVERIFY(r->lock->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);

        QCOMPARE(r->progress(device).stage, FwUpdateStage::success);
        QCOMPARE(r->progress(device).part, std::optional<FwPartStatus>(controller));
        // The controller is the part that restarts the device, so its run has the rebooting and
        // verifying stages that the runs of the other parts lack.
        QCOMPARE(log.stages(), (QList<FwUpdateStage>{FwUpdateStage::checking, FwUpdateStage::downloading,
                                                     FwUpdateStage::installing, FwUpdateStage::rebooting,
                                                     FwUpdateStage::verifying, FwUpdateStage::success}));
        // Ten files, two fewer at each reading: 10 left is 0, 8 left is 20, and so on to 2 left,
        // which is 80. No 100 is expected, because the run moves on to installing instead of
        // publishing it.
        QCOMPARE(log.percents(), (QList<int>{0, 20, 40, 60, 80}));
        QVERIFY(!log.sawStalled());
        QVERIFY(!r->lock->isEnabled());
        // One hold spans the whole run; the changes of stage neither release it nor take it again.
        QCOMPARE(r->lock->enables, 1);
        // The keys in their order, each with the value 1.
        QStringList keys;
        // Keeps what follows the "?" of each setup request. Without a "?" indexOf() gives -1 and
        // mid(0) keeps the whole target, so a malformed request would show up in the comparison.
        for (const SimRecordedRequest &q : sim->requests())
            if (q.path == QLatin1String("/setup.jsn"))
                keys << QString::fromLatin1(q.target.mid(q.target.indexOf('?') + 1));
        QCOMPARE(keys, (QStringList{QStringLiteral("check_fwupd=1"), QStringLiteral("firmware_download=1"),
                                    QStringLiteral("firmware_update=1")}));
        // The part list is read again and shows the new version.
        QTRY_VERIFY(!r->container->read(fwUpdateStatusProvider(device)).isLoading());
        const FwPartStatus after = r->part(device, FwPartKind::controller);
        // The test invalidates nothing itself, so the new version here comes from the run having
        // the list read again.
        QCOMPARE(after.installedVersion(), QStringLiteral("b0022510"));
        QVERIFY(!after.updateAvailable());
    }

    void partUpdates_data()
    {
        // key is the parameter that starts the part's update on the device; dataKey is the field
        // in which the device reports that part's version.
        QTest::addColumn<QString>("type");
        QTest::addColumn<FwPartKind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("dataKey");
        QTest::addColumn<QString>("offer");
        QTest::newRow("power stage") << QStringLiteral("brenvo") << FwPartKind::powerStage << QStringLiteral("ps_fw")
                                     << QStringLiteral("psversion") << QStringLiteral("p0001300");
        QTest::newRow("9s power stage") << QStringLiteral("brenvo9s") << FwPartKind::powerStage9s
                                        << QStringLiteral("p9s_fw") << QStringLiteral("p9sversion")
                                        << QStringLiteral("s0000600");
        QTest::newRow("co-controller") << QStringLiteral("kestro") << FwPartKind::coController
                                       << QStringLiteral("co_fw") << QStringLiteral("coversion")
                                       << QStringLiteral("kc0000105");
    }
    void partUpdates()
    {
        QFETCH(QString, type);
        QFETCH(FwPartKind, kind);
        QFETCH(QString, key);
        QFETCH(QString, dataKey);
        QFETCH(QString, offer);
        auto sim = startDevice(type, 5);
        // Only this part gets an offer from the device. The info server offers versions for the
        // other parts as well, and those must play no role.
        sim->fwUpdate().setOffer(dataKey, offer);
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        const FwPartStatus part = r->part(device, kind);
        QCOMPARE(part.offeredVersion(), offer);
        ProgressLog log;
        auto sub = r->record(device, log);
        r->runner(device)->start(part);
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 10000);
        QCOMPARE(r->progress(device).stage, FwUpdateStage::success);
        // installing after the key, downloading for state 3, installing for state 1
        QCOMPARE(log.stages(), (QList<FwUpdateStage>{FwUpdateStage::checking, FwUpdateStage::installing,
                                                     FwUpdateStage::downloading, FwUpdateStage::installing,
                                                     FwUpdateStage::success}));
        // Asks the simulator and not the runner, so that a run which merely reports success would
        // be caught.
        QCOMPARE(sim->fwUpdate().installed(dataKey), std::optional<QString>(offer));
        QCOMPARE(sim->setupParams().value(toStd(key), std::string()), std::string("1"));
        // A part update has one trigger of its own after the check. The controller's download must
        // not be started along with it.
        QVERIFY(!sim->setupParams().contains("firmware_download"));
    }

    void deviceFaultsEndTheRun_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<FwPartKind>("kind");
        // A 0 in either fault column leaves the simulator's own setting alone; each row sets one
        // of the two.
        QTest::addColumn<int>("controllerFault");
        QTest::addColumn<int>("partFault");
        QTest::addColumn<QString>("message");
        QTest::newRow("download interrupted") << QStringLiteral("brenvo") << FwPartKind::controller << 5 << 0
                                              << QStringLiteral("Exception: firmware download interrupted");
        QTest::newRow("part download interrupted") << QStringLiteral("brenvo") << FwPartKind::powerStage << 0 << 5
                                                   << QStringLiteral("Exception: part firmware download interrupted");
        QTest::newRow("part flash write failed") << QStringLiteral("kestro") << FwPartKind::powerStage << 0 << 99
                                                 << QStringLiteral("Exception: part firmware flash write failed");
    }
    void deviceFaultsEndTheRun()
    {
        QFETCH(QString, type);
        QFETCH(FwPartKind, kind);
        QFETCH(int, controllerFault);
        QFETCH(int, partFault);
        QFETCH(QString, message);
        auto sim = startDevice(type, 6);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), type == QLatin1String("brenvo") ? QStringLiteral("b0022510")
                                                                                             : QStringLiteral("k0000420"));
        sim->fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        if (controllerFault)
            sim->fwUpdate().config().controllerFault = controllerFault;
        if (partFault)
            sim->fwUpdate().config().partFault = partFault;
        // The usual answer offers kp0000102. The device is set to offer kp0001300 below, and the
        // server has to name the same version as the device.
        if (type == QLatin1String("kestro"))
            m_info->setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000420-kc0000105-kp0001300"));
        sim->fwUpdate().setOffer(QStringLiteral("psversion"),
                                 type == QLatin1String("kestro") ? QStringLiteral("kp0001300") : QStringLiteral("p0001300"));
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        r->runner(device)->start(r->part(device, kind));
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 10000);
        // The shared answer is put back before the checks, because a failing check returns at
        // once.
        m_info->setAnswer(QStringLiteral("kestro"), QStringLiteral("k0000420-kc0000105-kp0000102"));
        // A copy, taken before reset() wipes the progress at the end.
        const FwUpdateProgress end = r->progress(device);
        QCOMPARE(end.stage, FwUpdateStage::failure);
        QCOMPARE(end.error, std::optional<QString>(message));
        QVERIFY(!r->lock->isEnabled());
        // The log line and the published error carry the same text, and the log adds the kind of
        // part.
        QVERIFY(!m_log.filter(QStringLiteral("Firmware update (") + valueName(kind) + QStringLiteral(") failed: ")
                              + message)
                     .isEmpty());
        // The failure stays until reset; then the part can be started again.
        r->runner(device)->reset();
        // Back to the value of an entry that has never run: no part, no error, no percent. The
        // same call during a run changes nothing, as startWhileBusyIsIgnored() shows.
        QCOMPARE(r->progress(device), FwUpdateProgress{});
    }

    void stalledDownloadHintsAndTimesOut()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 7);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        // The device stays in its download and reports the same number of files left at every
        // reading.
        sim->fwUpdate().config().stallDownload = true;
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        ProgressLog log;
        auto sub = r->record(device, log);
        // Taken from the scaled clock and before the part list is fetched, so both spans below
        // include that fetch.
        const QDateTime started = r->time.now();
        r->runner(device)->start(r->part(device, FwPartKind::controller));
        // The same percent (0 of 10 files) for 180 s: the hint comes, the run goes on.
        QTRY_VERIFY_WITH_TIMEOUT(r->progress(device).stalled, 5000);
        // The scaled clock only ever runs late on a busy machine, so only the lower bound is
        // checked here; stallWatch() holds the exact 180 s on a manual clock.
        const qint64 stalledAfter = started.secsTo(r->time.now());
        // 180 s are 0.9 s of real time, well inside the 5 s allowed for the wait above.
        QVERIFY2(stalledAfter >= 180, qPrintable(QString::number(stalledAfter)));
        // The hint changes neither the stage nor the percent; it is a flag beside them.
        QCOMPARE(r->progress(device).stage, FwUpdateStage::downloading);
        QCOMPARE(r->progress(device).percent, std::optional<int>(0));
        // The progress was stalled a moment ago and the log holds every publication, so the search
        // finds an entry.
        const FwUpdateProgress firstStalled =
            *std::find_if(log.all.begin(), log.all.end(), [](const FwUpdateProgress &p) { return p.stalled; });
        QCOMPARE(firstStalled.percent, std::optional<int>(0));
        // Nothing moves for 1200 s: the download times out.
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);
        const qint64 endedAfter = started.secsTo(r->time.now());
        // 1200 s are 6 s of real time, again inside the 15 s of the wait.
        QVERIFY2(endedAfter >= 1200, qPrintable(QString::number(endedAfter)));
        QCOMPARE(r->progress(device).error, std::optional<QString>(QStringLiteral("Exception: firmware download timed out")));
    }

    void percentageWithoutFileCounts()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 8);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        // The device gives a percentage instead of the files left, so the run has to take the
        // number as it is.
        sim->fwUpdate().config().percentageOnly = true;
        // Four files at one per reading give steps of 25, unlike the steps of 20 in the end-to-end
        // run, so a fixed step would not pass.
        sim->fwUpdate().config().filesTotal = 4;
        sim->fwUpdate().config().filesPerReading = 1;
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        ProgressLog log;
        auto sub = r->record(device, log);
        r->runner(device)->start(r->part(device, FwPartKind::controller));
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);
        QCOMPARE(r->progress(device).stage, FwUpdateStage::success);
        QCOMPARE(log.percents(), (QList<int>{0, 25, 50, 75}));
    }

    void triggerOutcomes_data()
    {
        // The outcomes fall into two groups. A lost connection, a missing answer or a 500 leaves
        // open whether the device took the trigger, so the run goes on and looks at the device's
        // data. A 204, 401 or 403 is a definite answer other than success and ends the run.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error"); // empty: the run succeeds
        QTest::newRow("200") << QString() << QString();
        QTest::newRow("204") << QStringLiteral("204") << QStringLiteral("Exception: check_fwupd returned status 204");
        QTest::newRow("dropped") << QStringLiteral("close") << QString();
        QTest::newRow("receive time-out") << QStringLiteral("hang") << QString();
        QTest::newRow("401") << QStringLiteral("401") << QStringLiteral("Exception: check_fwupd returned status 401");
        QTest::newRow("403") << QStringLiteral("403") << QStringLiteral("Exception: check_fwupd returned status 403");
        QTest::newRow("500") << QStringLiteral("500") << QString();
    }
    void triggerOutcomes()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        auto sim = startDevice(QStringLiteral("brenvo"), 9);
        sim->fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        sim->fwUpdate().setTriggerAnswer(QStringLiteral("check_fwupd"), answer);
        // The time-out is real time: 300 ms are already 60 s on the scaled clock, and the default
        // of 2 s would be 400 s, longer than the 120 s a device has to confirm its offer.
        auto r = rig(300ms);
        const DevDevice device = deviceOf(*sim);
        r->runner(device)->start(r->part(device, FwPartKind::powerStage));
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 10000);
        const FwUpdateProgress end = r->progress(device);
        if (error.isEmpty()) {
            QCOMPARE(end.stage, FwUpdateStage::success);
        } else {
            // The message names the trigger and the status, which tells this end apart from a
            // deadline.
            QCOMPARE(end.stage, FwUpdateStage::failure);
            QCOMPARE(end.error, std::optional<QString>(error));
            // The answer's own error, not a deadline's: it failed at once.
        }
        const bool dropped = answer == QLatin1String("close") || answer == QLatin1String("hang")
                             || answer == QLatin1String("500");
        // Exactly one line for a dropped trigger shows that it was noted once, and none for the
        // other rows, including those that fail.
        QCOMPARE(m_log.filter(QStringLiteral("check_fwupd request dropped (")).size(), dropped ? 1 : 0);
        if (answer == QLatin1String("hang"))
            QVERIFY(!m_log.filter(QStringLiteral("check_fwupd request dropped (receiveTimeout) — continuing")).isEmpty());
    }

    // The device restarted with a new certificate before the run. The run's first request
    // meets it and asks there, also where the user cancelled the question before (starting
    // the update is the user's act); nothing reaches the device before the answer. Trust and
    // the key go on to the run's end; Cancel fails the run at once with why, not at a
    // deadline. After Trust with the key prompt declined before the run, the run's old key
    // is never sent: starting the update (the user's act) asks for the key; declined again,
    // the run fails for want of it; given, the run goes on with it to its end.
    void changedCertificateIsAskedAboutWhereTheRunMeetsIt_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("trusted") << QStringLiteral("trusted");
        QTest::newRow("cancelled") << QStringLiteral("cancelled");
        QTest::newRow("cancelled before the run") << QStringLiteral("cancelled before");
        QTest::newRow("trusted before the run, key declined") << QStringLiteral("key declined before");
        QTest::newRow("trusted before the run, key declined, given at the run")
            << QStringLiteral("key given at the run");
    }
    void changedCertificateIsAskedAboutWhereTheRunMeetsIt()
    {
        QFETCH(QString, answer);
        // This row does not end in "before", so it has to be added by hand to the conditions
        // below. For "cancelled before" they give trust = false and before = true; for "key given
        // at the run" both are true.
        const bool keyAtTheRun = answer == QLatin1String("key given at the run");
        const bool trust = answer == QLatin1String("trusted") || answer == QLatin1String("key declined before") ||
                           keyAtTheRun;
        const bool before = answer.endsWith(QLatin1String("before")) || keyAtTheRun;
        // Not made with startDevice(), because this test needs HTTPS and a certificate that can
        // change.
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.address = QHostAddress(deviceAddress(16));
        cfg.setupDone = true;
        SimDevice sim(cfg);
        sim.start();
        sim.fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        auto prompts = std::make_shared<CertificatePrompts>();
        prompts->trust = trust;
        // The key typed after Trust is the reset device's new one: told apart from the key
        // held before the change.
        prompts->key = QStringLiteral("brenvo-reset-16");
        // In one row every key prompt is cancelled, in another just the first, the one before the
        // run.
        prompts->declineKey = answer == QLatin1String("key declined before");
        prompts->declineFirstKeys = keyAtTheRun ? 1 : 0;
        Rig r(m_info->baseUrl(), 2s,
              {deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts))});
        // The entry carries the old key, and the cache gets the same one below, so the run has an
        // outdated key at hand from both places and must not use it.
        const DevDevice device =
            DevDevice::fromDiscovery(sim.descriptor(), deviceAddress(16), true).withPassword(sim.deviceKey());
        waitForTask(r.cache->write(device.sn(), sim.deviceKey()));
        const FwPartStatus part = r.part(device, FwPartKind::powerStage); // trusted at the first contact

        // Follows the status request above on purpose: a certificate must have been accepted once
        // before another one can count as a change.
        sim.rotateCertificate();
        sim.setDeviceKey(prompts->key); // restarted as a reset device: a new certificate and key
        if (before) {
            // Another caller (the device page) meets the change and asks first.
            std::optional<DeviceCertificateMismatch> met;
            // Any other exception is not caught here and fails the test. The mismatch is copied
            // out because the exception ends with the handler.
            try {
                (void)waitForTask(r.repository->readData(device));
            } catch (const DeviceCertificateChangedException &e) {
                met = e.mismatch();
            }
            QVERIFY(met);
            // No key in either case: a refused certificate ends the question there, and a trusted
            // one leads to the key prompt, which is cancelled.
            QCOMPARE(waitForTask(askForAccess(*r.container, device, met)), std::nullopt);
            QCOMPARE(prompts->certificatePrompts, 1);
        }
        // From here on the list holds just what the run itself causes.
        sim.clearRequests();
        // Stays -1 when no question comes up, which keeps "not asked" apart from "asked with
        // nothing sent".
        qsizetype requestsWhenAsked = -1;
        // Set after the earlier question, so it records the run's own. It captures locals by
        // reference, which works because the run has ended before they go.
        prompts->whileAsked = [&] { requestsWhenAsked = beyondTheDescriptor(sim); };
        r.runner(device)->start(part);
        QTRY_VERIFY(r.resting(device));
        // A cancelled question leaves the change open, so the run asks once more and makes it two.
        // Once trusted, the certificate is not asked about again, and the count stays at the one
        // from before the run.
        QCOMPARE(prompts->certificatePrompts, answer == QLatin1String("cancelled before") ? 2 : 1);
        // Only in these rows does the run ask about the certificate; in the others the value is
        // still -1.
        if (!before || answer == QLatin1String("cancelled before"))
            QCOMPARE(requestsWhenAsked, 0);
        if (keyAtTheRun) {
            // Asked for the key at the start, nothing sent before it; then to the end with it.
            QCOMPARE(prompts->keyPrompts, 2);
            QCOMPARE(r.progress(device).stage, FwUpdateStage::success);
            // The first keyed request is the key's check (the look at the certificate the
            // device presents, its descriptor, may come before it).
            QList<SimRecordedRequest> keyed = sim.requests();
            // Works on a copy of the list, in which the first entry left is the first request that
            // could carry a key.
            keyed.removeIf([](const SimRecordedRequest &q) { return q.path == QLatin1String("/ondrel_dev.jsn"); });
            QVERIFY(!keyed.isEmpty());
            const SimRecordedRequest first = keyed.first(); // the key's check
            // The key may travel in the body or in the target, depending on the request, so both
            // are searched.
            QVERIFY2(first.body.contains(prompts->key.toUtf8()) || first.target.contains(prompts->key.toUtf8()),
                     qPrintable(first.path));
            return;
        }
        const FwUpdateProgress end = r.progress(device);
        int triggers = 0;
        for (const SimRecordedRequest &q : sim.requests())
            triggers += q.path == QLatin1String("/setup.jsn") ? 1 : 0;
        if (answer == QLatin1String("trusted")) {
            QCOMPARE(end.stage, FwUpdateStage::success);
            QCOMPARE(prompts->keyPrompts, 1);
            // At least the check and the part's own trigger, so the run really went on after the
            // question.
            QVERIFY(triggers >= 2);
            return;
        }
        QCOMPARE(end.stage, FwUpdateStage::failure);
        const QString why = answer == QLatin1String("key declined before") ? QStringLiteral("Devicekey required")
                                                                            : QStringLiteral("certificate");
        // The error is tested for presence before its text is read, and the message falls back to
        // an empty string.
        QVERIFY2(end.error && end.error->contains(why, Qt::CaseInsensitive), qPrintable(end.error.value_or(QString())));
        // A key declined before is asked for again by the run's start (and declined again).
        QCOMPARE(prompts->keyPrompts, prompts->declineKey ? 2 : 0);
        // A failed run must have sent neither a reading nor a trigger. value(0) yields an empty
        // request if the list has none, so the message can be built in any case.
        QVERIFY2(beyondTheDescriptor(sim) == 0, qPrintable(sim.requests().value(0).path));
    }

    void connectTimeoutOfATriggerFailsTheRun()
    {
        // With the accept queue full, a new connection attempt gets no answer, which brings about
        // a connection time-out and not a refusal.
        FullBacklogListener silent(QHostAddress(QStringLiteral("127.0.128.40")));
        if (!silent.isReady())
            QSKIP("could not fill the accept queue");
        auto r = rig();
        // Not a family device behind the listener: only the trigger is tried.
        const DevDevice device(QStringLiteral("Brenvo"), 0, SimDevice::defaultSerial(QStringLiteral("brenvo")),
                               QStringLiteral("b0022500"), silent.origin().mid(7), false);
        // Built by hand, since no part list could be read from this address.
        const FwPartStatus part(*fwFamilySpecFor(DeviceType::brenvo)->parts().begin(), QStringLiteral("b0022500"),
                                QStringLiteral("b0022510"));
        r->runner(device)->start(part);
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 10000);
        QCOMPARE(r->progress(device).stage, FwUpdateStage::failure);
        // Unlike the receive time-out in triggerOutcomes(), which the run survives: without a
        // connection the device cannot have received the trigger, so going on would be pointless.
        QVERIFY2(r->progress(device).error->contains(QStringLiteral("connectionTimeout")),
                 qPrintable(*r->progress(device).error));
    }

    void deadlineMessages_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        // Counted on the scaled clock: 120 s take 0.6 s, 600 s take 3 s.
        QTest::addColumn<int>("seconds");
        QTest::newRow("offer never confirmed") << QStringLiteral("no offer")
                                               << QStringLiteral("Exception: device did not confirm the offered firmware version")
                                               << 120;
        QTest::newRow("part not offered") << QStringLiteral("part state 2")
                                          << QStringLiteral("Exception: device does not offer this part update (ps_upd_state != 1)")
                                          << 120;
        // The same message as in the row above, although here it is the controller's upd_state
        // that stands in the way: the run needs both states to be right before it starts a part.
        QTest::newRow("controller busy") << QStringLiteral("upd_state 2")
                                         << QStringLiteral("Exception: device does not offer this part update (ps_upd_state != 1)")
                                         << 120;
        QTest::newRow("new version never reported") << QStringLiteral("old version")
                                                     << QStringLiteral("Exception: device did not report the new version in time")
                                                     << 600;
    }
    void deadlineMessages()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(int, seconds);
        auto sim = startDevice(QStringLiteral("brenvo"), 10);
        // Without an offer the device never names the new version, however often it is read.
        if (setup != QLatin1String("no offer"))
            sim->fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        if (setup == QLatin1String("part state 2"))
            sim->overrideData(QStringLiteral("ps_upd_state"), 2);
        if (setup == QLatin1String("upd_state 2"))
            sim->overrideData(QStringLiteral("upd_state"), 2);
        // The part reports its old version even after the install, so the run waits until its last
        // deadline.
        if (setup == QLatin1String("old version"))
            sim->overrideData(QStringLiteral("psversion"), "p0001203");
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        // Made by hand, so that the run starts whatever the device reports, and so that no status
        // request falls into the measured time.
        const FwPartStatus part(fwFamilySpecFor(DeviceType::brenvo)->parts().at(1), QStringLiteral("p0001203"),
                                QStringLiteral("p0001300"));
        const QDateTime started = r->time.now();
        r->runner(device)->start(part);
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);
        QCOMPARE(r->progress(device).error, std::optional<QString>(message));
        const qint64 after = started.secsTo(r->time.now());
        // The upper bound shows that the right deadline ended the run: 120 s must not turn out to
        // be 600 s. The 60 s of leeway are 300 ms of real time.
        QVERIFY2(after >= seconds && after < seconds + 60, qPrintable(QString::number(after)));
    }

    void restartShowsRebootingUntilTheDeviceIsBack()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 11);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        sim->fwUpdate().config().restartRequests = 30; // 120 s of scaled time without answers
        sim->fwUpdate().config().verifyReadings = 0;
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        ProgressLog log;
        auto sub = r->record(device, log);
        r->runner(device)->start(r->part(device, FwPartKind::controller));
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);
        QCOMPARE(r->progress(device).stage, FwUpdateStage::success);
        // Counts in the raw list, because stages() folds neighbours together and would hide a
        // repeated publication.
        const auto rebooting = std::count_if(log.all.begin(), log.all.end(), [](const FwUpdateProgress &p) {
            return p.stage == FwUpdateStage::rebooting;
        });
        QCOMPARE(rebooting, 1); // the same value again publishes nothing
        QVERIFY(!log.stages().contains(FwUpdateStage::failure));
        // The simulator records a request it leaves unanswered with status 0.
        int refused = 0;
        for (const SimRecordedRequest &q : sim->requests())
            refused += q.status == 0 ? 1 : 0;
        // Each of the thirty failed readings was followed by another, so no number of refusals
        // ends the run before its deadline.
        QCOMPARE(refused, 30);
    }

    void startWhileBusyIsIgnored()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 12);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        // The second part has an offer too, so the only reason to ignore its start is the run
        // already going on.
        sim->fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        FwUpdateRunner *runner = r->runner(device);
        const FwPartStatus controller = r->part(device, FwPartKind::controller);
        runner->start(controller);
        // Waits until the device is at work, so the calls below hit a run in progress and not one
        // just being set up.
        QTRY_COMPARE(r->progress(device).stage, FwUpdateStage::downloading);
        runner->start(r->part(device, FwPartKind::powerStage));
        runner->reset();
        // Neither call has replaced or cleared the part being updated.
        QCOMPARE(r->progress(device).part, std::optional<FwPartStatus>(controller));
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(device), 15000);
        QCOMPARE(r->progress(device).stage, FwUpdateStage::success);
        // The second part's trigger has not gone out later either, so a refused start is dropped
        // and not queued.
        QVERIFY(!sim->setupParams().contains("ps_fw"));
    }

    void wakeLockHeldWhileAnyDeviceIsBusy()
    {
        auto fast = startDevice(QStringLiteral("brenvo"), 13);
        fast->fwUpdate().setOffer(QStringLiteral("psversion"), QStringLiteral("p0001300"));
        auto slow = startDevice(QStringLiteral("brenvo"), 14);
        slow->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        // Ten unanswered requests stretch the controller's run, so that the other device finishes
        // first.
        slow->fwUpdate().config().restartRequests = 10;
        auto r = rig();
        const DevDevice a = deviceOf(*fast);
        const DevDevice b = deviceOf(*slow);
        // Both parts are fetched beforehand, so the two starts follow each other without a wait in
        // between.
        const FwPartStatus aPart = r->part(a, FwPartKind::powerStage);
        const FwPartStatus bPart = r->part(b, FwPartKind::controller);
        std::optional<bool> lockWhenFirstDone;
        std::optional<bool> otherBusyWhenFirstDone;
        // The state is recorded inside the callback, at the moment the first run succeeds. Polling
        // from outside could come too late and see the second run finished as well.
        auto sub = r->container->listen(fwUpdateRunnerProvider(a), [&](const FwUpdateProgress *, const FwUpdateProgress &p) {
            if (p.stage == FwUpdateStage::success) {
                lockWhenFirstDone = r->lock->isEnabled();
                otherBusyWhenFirstDone = r->progress(b).isBusy();
            }
        });
        r->runner(b)->start(bPart);
        r->runner(a)->start(aPart);
        QVERIFY(r->lock->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(r->resting(a) && r->resting(b), 15000);
        QCOMPARE(r->progress(a).stage, FwUpdateStage::success);
        QCOMPARE(r->progress(b).stage, FwUpdateStage::success);
        // Checked before the lock: if the other run had already ended, the next line would prove
        // nothing.
        QCOMPARE(otherBusyWhenFirstDone, std::optional<bool>(true));
        QCOMPARE(lockWhenFirstDone, std::optional<bool>(true)); // the other device still updates
        QVERIFY(!r->lock->isEnabled());
        // Switched on by the first run and off after the last, not once per device.
        QCOMPARE(r->lock->enables, 1);
        QCOMPARE(r->lock->disables, 1);
    }

    void writesAfterTheEntryWasRebuiltAreDropped()
    {
        auto sim = startDevice(QStringLiteral("brenvo"), 15);
        sim->fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("b0022510"));
        auto r = rig();
        const DevDevice device = deviceOf(*sim);
        r->runner(device)->start(r->part(device, FwPartKind::controller));
        QTRY_COMPARE(r->progress(device).stage, FwUpdateStage::downloading);
        QVERIFY(r->lock->isEnabled());
        // Throws the entry away in the middle of a run, which leaves the old run with answers
        // still to come and nowhere to put them.
        r->container->invalidate(fwUpdateRunnerProvider(device));
        QCOMPARE(r->progress(device), FwUpdateProgress{});
        QVERIFY(!r->lock->isEnabled()); // the old run's hold went with it
        // 300 ms are 60 s on the scaled clock, or about 15 pauses of 4 s.
        QTest::qWait(300); // many polls of the old run would have come by now
        QCOMPARE(r->progress(device), FwUpdateProgress{});
        // And the container may go while a run waits.
        r->runner(device)->start(r->part(device, FwPartKind::controller));
        QTRY_COMPARE(r->progress(device).stage, FwUpdateStage::downloading);
        // The destructor of the Rig resets the container once more, which is harmless on an empty
        // pointer.
        r->container.reset();
        // Gives late timers and answers the chance to arrive while the client and the clock still
        // exist, so that a run touching the lost container would show up here.
        QTest::qWait(100);
    }

    // ---------------------------------------------------------------- pieces

    void percentRules()
    {
        // Carried from call to call by the caller: the largest number of files left seen so far,
        // which stands for the total. It becomes 10 at the first reading, so 8 left gives 20, 5
        // left gives 50 and 0 left gives 100.
        qint64 max = 0;
        QList<std::optional<int>> got;
        for (int left : {10, 8, 5, 0})
            got << fwPercentFrom(Json{{"upd_files_left", left}}, max);
        QCOMPARE(got, (QList<std::optional<int>>{0, 20, 50, 100}));
        // Back to no files seen, as the readings below would otherwise be measured against the 10
        // from above.
        max = 0;
        QCOMPARE(fwPercentFrom(Json{{"upd_percentage", 42}}, max), std::optional<int>(42));
        // With no files ever seen, 0 files left says nothing and the division would have no total,
        // so the percentage is used. 42.7 becomes 42: the fraction is cut off, not rounded.
        QCOMPARE(fwPercentFrom(Json{{"upd_files_left", 0}, {"upd_percentage", 42.7}}, max), std::optional<int>(42));
        // Neither field gives no percent at all, which is not the same as 0.
        QCOMPARE(fwPercentFrom(Json{{"upd_state", 1}}, max), std::nullopt);
        // A number sent as text is an error and is not converted.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, fwPercentFrom(Json{{"upd_files_left", "3"}}, max));
    }

    void stallWatch()
    {
        FakeClock clock;
        FwStallWatch watch(180s, clock);
        // The first percent only starts the period, so it cannot report a stall.
        QVERIFY(!watch.note(10));
        clock.advance(179s);
        QVERIFY(!watch.note(10));
        QVERIFY(!watch.note(std::nullopt)); // no percent: nothing noted
        clock.advance(1s);
        // 179 s and 1 s make exactly 180 s, and the limit itself counts as stalled. The empty note
        // in between has not restarted the period.
        QVERIFY(watch.note(10));
        QVERIFY(!watch.note(11)); // a new percent starts again
        clock.advance(200s);
        // 200 s after the change to 11; the time spent on 10 does not count.
        QVERIFY(watch.note(11));
    }

    // A run downloading over HTTPS when the device restarts with a new certificate and a new
    // key; the run meets the change and asks, and the user trusts it but declines the key
    // prompt. The run sends nothing and waits, in its stage, instead of failing at once: a
    // key given meanwhile elsewhere (the page beneath) is taken up at its next reading and
    // the run goes to its end with it; without one the run fails at the step's deadline for
    // want of the key. The old key is never sent after the change.
    void declinedKeyWhileTheRunWaits_data()
    {
        QTest::addColumn<bool>("keyGiven");
        QTest::newRow("key given meanwhile") << true;
        QTest::newRow("no key given") << false;
    }
    void declinedKeyWhileTheRunWaits()
    {
        QFETCH(bool, keyGiven);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = QHostAddress(deviceAddress(17));
        cfg.setupDone = true;
        SimDevice sim(cfg);
        sim.start();
        sim.fwUpdate().setOffer(QStringLiteral("fwversion"), QStringLiteral("k0000420"));
        sim.fwUpdate().config().stallDownload = true; // downloading until let go
        auto prompts = std::make_shared<CertificatePrompts>();
        prompts->trust = true;
        prompts->declineKey = true;
        Rig r(m_info->baseUrl(), 2s,
              {deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(prompts))});
        // Kept for the last check, as the simulator's key is replaced during the run.
        const QString oldKey = sim.deviceKey();
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), deviceAddress(17), true).withPassword(oldKey);
        waitForTask(r.cache->write(device.sn(), oldKey));
        const FwPartStatus part = r.part(device, FwPartKind::controller);
        r.runner(device)->start(part);
        // The change must come in the middle of the download: the question then arises from a
        // reading, not from the start of the run.
        QTRY_COMPARE(r.progress(device).stage, FwUpdateStage::downloading);

        const QString newKey = QStringLiteral("kestro-reset-7");
        sim.setDeviceKey(newKey);
        sim.rotateCertificate();
        // Earlier requests rightly carried the old key. With them gone, a single one found at the
        // end is a request sent after the change.
        sim.clearRequests();
        QTRY_COMPARE(prompts->keyPrompts, 1); // trusted, the key declined
        QCOMPARE(prompts->certificatePrompts, 1);
        // The device's descriptor (read for the certificate it presents) carries no key.
        const auto sent = [&] {
            QList<SimRecordedRequest> out;
            for (const SimRecordedRequest &q : sim.requests())
                if (q.path != QLatin1String("/ondrel_dev.jsn"))
                    out << q;
            return out;
        };
        // The run's readings (each asks the store for a key given since) send nothing.
        const int reads = r.store->accessCount();
        // With no requests to observe, the reads of the key store are the sign that the run is
        // still polling. Should the run end early, the wait stops as well and the check of the
        // stage below says so.
        QTRY_VERIFY(r.store->accessCount() >= reads + 10 || r.resting(device));
        QCOMPARE(r.progress(device).stage, FwUpdateStage::downloading);
        QVERIFY2(sent().isEmpty(), qPrintable(sent().value(0).path));

        // Counts requests with the key in body or target, the descriptor's included, so it looks
        // wider than sent().
        const auto carrying = [&](const QString &key) {
            int n = 0;
            for (const SimRecordedRequest &q : sim.requests())
                n += q.body.contains(key.toUtf8()) || q.target.contains(key.toUtf8()) ? 1 : 0;
            return n;
        };
        if (keyGiven) {
            // Written through the same cache the run reads from. The run is not told; it finds the
            // key at its next reading.
            waitForTask(r.cache->write(device.sn(), newKey)); // given where the user was asked
            // Lets the download go on; until now the device would have stayed in it even with a
            // valid key.
            sim.fwUpdate().config().stallDownload = false;
            QTRY_VERIFY(r.resting(device));
            QCOMPARE(r.progress(device).stage, FwUpdateStage::success);
            // More than a single check of the key: the readings that follow use it too.
            QVERIFY(carrying(newKey) >= 2);
            QCOMPARE(sim.fwUpdate().installed(QStringLiteral("fwversion")), std::optional<QString>(QStringLiteral("k0000420")));
        } else {
            QTRY_VERIFY(r.resting(device)); // the download's deadline
            const FwUpdateProgress end = r.progress(device);
            QCOMPARE(end.stage, FwUpdateStage::failure);
            QVERIFY2(end.error && end.error->contains(QStringLiteral("Devicekey required")),
                     qPrintable(end.error.value_or(QString())));
            QVERIFY2(sent().isEmpty(), qPrintable(sent().value(0).path));
        }
        // In both rows the run asks once and does not bother the user again, neither while waiting
        // nor at its end.
        QCOMPARE(prompts->keyPrompts, 1);
        QCOMPARE(carrying(oldKey), 0);
    }
};

// Runs with a QCoreApplication, so no display is needed. The include below brings in the
// meta-object code, which a Q_OBJECT class defined in a source file requires.
QTEST_GUILESS_MAIN(TestFwUpdateRunner)
#include "tst_fw_update_runner.moc"
