// The device-key flow without widgets: a scripted prompter, a scripted repository and
// the simulated device over HTTPS (127.0.22.N, port 443; run in a private namespace).
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include "ondrel_setup_app/providers/charts/chart_data.h"
#include "ondrel_setup_app/providers/device_auth/device_access_watch.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_screen/device_screen_model.h"

#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "tools/device-simulator/core/sim_device.h"

#include <algorithm>
#include <QCoroTimer>
#include <QTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

/// What reached the device but its descriptor (which carries no key: the look at the
/// certificate it presents).
qsizetype beyondTheDescriptor(const sim::SimDevice &device)
{
    const QList<sim::SimRecordedRequest> all = device.requests();
    return std::count_if(all.cbegin(), all.cend(),
                         [](const sim::SimRecordedRequest &r) { return r.path != QLatin1String("/ondrel_dev.jsn"); });
}

using FakeRepository = KeyCheckRepository;

/// Plays a user: types the scripted entries one after another until the check accepts
/// one (or answers the first without a check), and cancels when none is left.
class ScriptedPrompts final : public DeviceAuthPrompts {
public:
    QStringList entries;
    bool trustNewCertificate = false;
    /// How long the user takes before answering (the flow waits meanwhile).
    std::chrono::milliseconds thinking{0};
    /// Runs while the certificate question is open, before it is answered.
    std::function<void()> whileAskedAboutCertificate;

    int keyPrompts = 0;
    int certificatePrompts = 0;
    QList<DeviceKeyCheck> checks;
    std::optional<DeviceKeyRequest> lastRequest;

    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override
    {
        ++keyPrompts;
        lastRequest = request;
        if (thinking.count() > 0)
            co_await QCoro::sleepFor(thinking);
        while (!entries.isEmpty()) {
            const QString entry = entries.takeFirst().trimmed();
            if (entry.isEmpty())
                continue;
            if (!request.verify)
                co_return entry;
            const DeviceKeyCheck check = co_await request.verify(entry);
            checks << check;
            if (check == DeviceKeyCheck::Accepted)
                co_return entry;
            if (check == DeviceKeyCheck::CertificateChanged)
                co_return std::nullopt; // as the dialog closes
        }
        co_return std::nullopt; // Cancel
    }

    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override
    {
        ++certificatePrompts;
        if (whileAskedAboutCertificate)
            whileAskedAboutCertificate();
        co_return trustNewCertificate;
    }
};

const DevDevice kHttpsDevice(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("4242424242"), QStringLiteral("b0022500"),
                             QStringLiteral("192.0.2.50"), true);

} // namespace

class TestDeviceAuthFlow : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> m_store;
    std::shared_ptr<DevicePasswordCache> m_cache;
    std::shared_ptr<DeviceAccessBook> m_changes;
    std::shared_ptr<FakeRepository> m_repo;
    std::shared_ptr<ScriptedPrompts> m_prompts;
    QStringList m_logs;

    DeviceAuthServices services() const { return {m_repo, m_cache, m_changes, m_prompts}; }
    std::optional<DevDevice> authenticate(DevDevice device = kHttpsDevice, std::function<bool()> stillWanted = {})
    {
        return waitForTask(ensureDeviceAuthenticated(services(), device, std::move(stillWanted)));
    }
    std::optional<QString> cachedKey() { return waitForTask(m_cache->read(kHttpsDevice.sn())); }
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
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { m_logs << lines; });
    }

    void init()
    {
        m_logs.clear();
        m_store = std::make_shared<MemoryCredentialStore>();
        m_cache = std::make_shared<DevicePasswordCache>(m_store);
        m_changes = std::shared_ptr<DeviceAccessBook>(m_cache, &m_cache->access()); // the cache's own
        m_repo = std::make_shared<FakeRepository>();
        m_prompts = std::make_shared<ScriptedPrompts>();
    }

    void plainHttpDeviceComesBackUntouched()
    {
        const DevDevice http = kHttpsDevice.withIsHttps(false);
        // Even a reported certificate change does not matter over plain HTTP.
        m_changes->report({http.sn(), http.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        QCOMPARE(authenticate(http), std::optional<DevDevice>(http));
        QCOMPARE(m_store->accessCount(), 0);
        QCOMPARE(m_prompts->keyPrompts + m_prompts->certificatePrompts, 0);
        QVERIFY(m_repo->verified.isEmpty());
    }

    void cachedKeyIsTriedFirst_data()
    {
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<QString>("answered"); // empty: nothing
        QTest::addColumn<QString>("cachedAfter");
        QTest::newRow("accepted: no prompt") << "cached-key" << QStringList{"cached-key"} << false << QStringList{}
                                             << 0 << "cached-key" << "cached-key";
        QTest::newRow("rejected: deleted, then asked")
            << "old-key" << QStringList{"new-key"} << false << QStringList{"wrong", "  new-key "} << 1 << "new-key"
            << "new-key";
        QTest::newRow("rejected, then cancelled: gone") << "old-key" << QStringList{} << false << QStringList{} << 1
                                                        << "" << "";
        QTest::newRow("unverifiable: kept, asked, cancelled")
            << "old-key" << QStringList{} << true << QStringList{"typed-key"} << 1 << "" << "old-key";
        QTest::newRow("empty text counts as none") << "" << QStringList{"k"} << false << QStringList{"k"} << 1 << "k"
                                                   << "k";
    }

    void cachedKeyIsTriedFirst()
    {
        QFETCH(QString, cached);
        QFETCH(QStringList, accepted);
        QFETCH(bool, unreachable);
        QFETCH(QStringList, typed);
        QFETCH(int, prompts);
        QFETCH(QString, answered);
        QFETCH(QString, cachedAfter);
        // Written straight into the store: the cache itself refuses an empty key.
        waitForTask(m_store->write(DevicePasswordCache::keyEntry(kHttpsDevice.sn()), cached));
        waitForTask(m_cache->writeFingerprint(kHttpsDevice.sn(), QStringLiteral("ab12")));
        m_repo->accepted = accepted;
        m_repo->unreachable = unreachable;
        m_prompts->entries = typed;

        const std::optional<DevDevice> result = authenticate();
        QCOMPARE(m_prompts->keyPrompts, prompts);
        if (answered.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<DevDevice>(kHttpsDevice.withPassword(answered)));
        const std::optional<QString> after = cachedKey();
        QCOMPARE(after.value_or(QString()), cachedAfter);
        // A wrong key says nothing about the certificate: it stays trusted.
        QCOMPARE(waitForTask(m_cache->readFingerprint(kHttpsDevice.sn())), std::optional<QString>(QStringLiteral("ab12")));
        QCOMPARE(logCount(QStringLiteral("Cached device key for 4242424242 could not be verified")), unreachable ? 1 : 0);
        for (const QString &line : m_logs)
            QVERIFY2(!line.contains(cached) || cached.isEmpty(), qPrintable(line));
    }

    void everyEntryIsCheckedBeforeItIsTaken()
    {
        m_repo->accepted = {QStringLiteral("right")};
        m_prompts->entries = {QStringLiteral("wrong"), QStringLiteral("   "), QStringLiteral("right")};
        QCOMPARE(authenticate()->password(), std::optional<QString>(QStringLiteral("right")));
        QCOMPARE(m_prompts->checks, (QList<DeviceKeyCheck>{DeviceKeyCheck::Rejected, DeviceKeyCheck::Accepted}));
        QVERIFY(m_prompts->lastRequest->device == kHttpsDevice);

        // A device that cannot be reached is told apart from a wrong key.
        m_repo->unreachable = true;
        m_prompts->entries = {QStringLiteral("right")};
        m_prompts->checks.clear();
        waitForTask(m_cache->remove(kHttpsDevice.sn()));
        QCOMPARE(authenticate(), std::nullopt);
        QCOMPARE(m_prompts->checks, QList<DeviceKeyCheck>{DeviceKeyCheck::Unreachable});
        QCOMPARE(logCount(QStringLiteral("Device key check of 192.0.2.50 failed")), 1);
    }

    void tokenExchange_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("exchangeKnows");
        QTest::addColumn<QString>("expectedKey");
        QTest::addColumn<bool>("exchanged");
        QTest::newRow("8 characters, key recovered") << "TOK3NXYZ" << true << "recovered-key" << true;
        QTest::newRow("8 characters, nothing recovered") << "TOK3NXYZ" << false << "TOK3NXYZ" << true;
        QTest::newRow("8 after trimming") << " TOK3NXYZ " << true << "recovered-key" << true;
        QTest::newRow("7 characters") << "TOK3NXY" << true << "TOK3NXY" << false;
        QTest::newRow("9 characters") << "TOK3NXYZ9" << true << "TOK3NXYZ9" << false;
    }

    void tokenExchange()
    {
        QFETCH(QString, entry);
        QFETCH(bool, exchangeKnows);
        QFETCH(QString, expectedKey);
        QFETCH(bool, exchanged);
        m_repo->accepted = {entry.trimmed()};
        if (exchangeKnows)
            m_repo->tokens.insert(QStringLiteral("TOK3NXYZ"), QStringLiteral("recovered-key"));
        m_prompts->entries = {entry};
        QCOMPARE(authenticate()->password(), std::optional<QString>(expectedKey));
        QCOMPARE(cachedKey(), std::optional<QString>(expectedKey));
        QCOMPARE(m_repo->exchanged, exchanged ? QStringList{entry.trimmed()} : QStringList{});
    }

    void changedCertificateIsAskedAboutBeforeAnyKey()
    {
        m_changes->report({kHttpsDevice.sn(), kHttpsDevice.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("old-key")));
        waitForTask(m_cache->writeFingerprint(kHttpsDevice.sn(), QStringLiteral("old")));
        m_repo->accepted = {QStringLiteral("old-key"), QStringLiteral("fresh")};

        // Declined: nothing is sent, nothing changes.
        QCOMPARE(authenticate(), std::nullopt);
        QCOMPARE(m_prompts->certificatePrompts, 1);
        QCOMPARE(m_prompts->keyPrompts, 0);
        QVERIFY(m_repo->verified.isEmpty());
        QVERIFY(m_changes->hasChanged(kHttpsDevice.sn()));
        QCOMPARE(cachedKey(), std::optional<QString>(QStringLiteral("old-key")));

        // Trusted: the old key goes with the old certificate, the new one is trusted and
        // a key is asked for.
        m_prompts->trustNewCertificate = true;
        m_prompts->entries = {QStringLiteral("fresh")};
        QCOMPARE(authenticate()->password(), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(m_repo->verified, QStringList{QStringLiteral("fresh")});
        QCOMPARE(waitForTask(m_cache->readFingerprint(kHttpsDevice.sn())), std::optional<QString>(QStringLiteral("new")));
        QVERIFY(!m_changes->hasChanged(kHttpsDevice.sn()));
    }

    void unwantedFlowShowsNothing()
    {
        m_prompts->entries = {QStringLiteral("k")};
        m_repo->accepted = {QStringLiteral("k")};
        QCOMPARE(authenticate(kHttpsDevice, [] { return false; }), std::nullopt);
        QCOMPARE(m_prompts->keyPrompts, 0);
        m_changes->report({kHttpsDevice.sn(), kHttpsDevice.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        QCOMPARE(authenticate(kHttpsDevice, [] { return false; }), std::nullopt);
        QCOMPARE(m_prompts->certificatePrompts, 0);
        QCOMPARE(cachedKey(), std::nullopt);

        // An accepted cached key needs no prompt, so it is answered either way.
        m_changes->clearAll();
        waitForTask(m_cache->write(kHttpsDevice.sn(), QStringLiteral("k")));
        QCOMPARE(authenticate(kHttpsDevice, [] { return false; })->password(), std::optional<QString>(QStringLiteral("k")));
    }

    void fromTheContainerAndOutlivingIt()
    {
        auto container = std::make_unique<ProviderContainer>(QList<Override>{
            deviceRepositoryProvider.overrideWithValue(std::shared_ptr<DeviceRepository>(m_repo)),
            credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(m_store)),
            deviceAuthPromptsProvider.overrideWithValue(std::shared_ptr<DeviceAuthPrompts>(m_prompts))});
        m_repo->accepted = {QStringLiteral("typed-key")};
        m_prompts->entries = {QStringLiteral("typed-key")};
        m_prompts->thinking = 50ms;

        QPointer<ProviderContainer> alive(container.get());
        auto task = ensureDeviceAuthenticated(*container, kHttpsDevice, [alive] { return !alive.isNull(); });
        QCOMPARE(m_prompts->keyPrompts, 1); // asked at once; the user takes a while
        // Whoever started the flow goes away while the prompt is open: the flow holds its
        // services and still ends with the accepted key, cached.
        container.reset();
        QCOMPARE(waitForTask(std::move(task))->password(), std::optional<QString>(QStringLiteral("typed-key")));
        QCOMPARE(waitForTask(DevicePasswordCache(m_store).read(kHttpsDevice.sn())),
                 std::optional<QString>(QStringLiteral("typed-key")));
    }

    void containerWithoutPromptsSaysSo()
    {
        ProviderContainer container({credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(m_store))});
        try {
            (void)DeviceAuthServices::of(container);
            QFAIL("no failure");
        } catch (const std::exception &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("deviceAuthPromptsProvider must be overridden")),
                     e.what());
        }
    }

    void promptWithoutCheck()
    {
        m_prompts->entries = {QStringLiteral(" wifi-key ")};
        const auto key = waitForTask(promptForDeviceKey(m_prompts, QStringLiteral("Connect"), QStringLiteral("Describe"),
                                                        QStringLiteral("Here")));
        QCOMPARE(key, std::optional<QString>(QStringLiteral("wifi-key")));
        QVERIFY(!m_prompts->lastRequest->verify);
        QVERIFY(!m_prompts->lastRequest->device);
        QCOMPARE(m_prompts->lastRequest->verifyLabel, std::optional<QString>(QStringLiteral("Connect")));
        QCOMPARE(m_prompts->lastRequest->description, std::optional<QString>(QStringLiteral("Describe")));
        QCOMPARE(m_prompts->lastRequest->whereToFind, std::optional<QString>(QStringLiteral("Here")));
        QVERIFY(m_repo->verified.isEmpty());
        QCOMPARE(m_store->accessCount(), 0);
    }

    // A keyed device over HTTPS comes back with another certificate before a scan has seen
    // it. The check that meets it (the cached key's), or the look at the device before the
    // key prompt (no key cached), marks the device and asks the certificate question instead
    // of answering "unreachable", and nothing but the descriptor reaches the device before
    // the answer. Trust pins the certificate the device presents at the
    // answer, also one that changed again while the question was open; the key is then asked
    // for and taken. A later change is asked about again.
    void changedCertificateMetByACheckIsAskedAbout_data()
    {
        QTest::addColumn<bool>("keyCached");
        QTest::addColumn<bool>("changesWhileAsked");
        QTest::newRow("cached key") << true << false;
        QTest::newRow("cached key, changed again while asked") << true << true;
        QTest::newRow("typed entry") << false << false;
    }

    void changedCertificateMetByACheckIsAskedAbout()
    {
        QFETCH(bool, keyCached);
        QFETCH(bool, changesWhileAsked);
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = QHostAddress(QStringLiteral("127.0.22.3"));
        sim::SimDevice sim(cfg);
        sim.start();
        auto client = DeviceHttpClient::createClient(2s, 2s);
        auto repo = std::make_shared<HttpDeviceRepository>(*client, *m_cache);
        const DevDevice device(QStringLiteral("Kestro"), 0, sim.serial(), sim.firmware(), QStringLiteral("127.0.22.3"),
                               true);
        const DeviceAuthServices s{repo, m_cache, m_changes, m_prompts};
        const QString key = sim.deviceKey();
        const QString first = sim.certificateSha256();
        waitForTask(m_cache->writeFingerprint(sim.serial(), first)); // trusted when first met
        if (keyCached)
            waitForTask(m_cache->write(sim.serial(), key));

        sim.rotateCertificate(); // restarted with a new certificate
        sim.clearRequests();
        m_prompts->entries = keyCached ? QStringList{key} : QStringList{key, key};
        m_prompts->trustNewCertificate = true;
        qsizetype requestsWhenAsked = -1;
        std::optional<CertificateChange> markedWhenAsked;
        m_prompts->whileAskedAboutCertificate = [&] {
            requestsWhenAsked = beyondTheDescriptor(sim);
            markedWhenAsked = m_changes->changeFor(sim.serial());
            if (changesWhileAsked)
                sim.rotateCertificate();
        };
        const std::optional<DevDevice> result = waitForTask(ensureDeviceAuthenticated(s, device));
        QCOMPARE(m_prompts->certificatePrompts, 1);
        QVERIFY2(!m_prompts->checks.contains(DeviceKeyCheck::Unreachable), qPrintable(m_logs.join(u'\n')));
        QCOMPARE(requestsWhenAsked, 0);
        QVERIFY(markedWhenAsked);
        QCOMPARE(markedWhenAsked->trusted, first);
        if (keyCached)
            QVERIFY(logCount(QStringLiteral("presented another certificate than the one trusted")) >= 1);
        QVERIFY(result);
        QCOMPARE(result->password(), std::optional<QString>(key));
        QCOMPARE(waitForTask(m_cache->readFingerprint(sim.serial())), std::optional<QString>(sim.certificateSha256()));
        QVERIFY(!m_changes->hasChanged(sim.serial()));

        // Changed once more: the next check asks again.
        sim.rotateCertificate();
        m_prompts->whileAskedAboutCertificate = {};
        m_prompts->trustNewCertificate = false;
        QCOMPARE(waitForTask(ensureDeviceAuthenticated(s, device)), std::nullopt);
        QCOMPARE(m_prompts->certificatePrompts, 2);
        QVERIFY(m_changes->hasChanged(sim.serial()));
        QVERIFY(!m_prompts->checks.contains(DeviceKeyCheck::Unreachable));
    }

    // A keyed device over HTTPS restarts with a new certificate while its page is open.
    // Whichever of the page's calls meets it (the reading, the statistics' chart, a restart
    // the user confirmed), the question is asked once, also for a caller that meets the
    // change while it is open, and nothing reaches the device before the answer. After
    // Trust and the key the call goes through with it. After Cancel the failure stands, and
    // the same change met again is not asked about, neither by the page nor by a caller in
    // the background (a running update). After Trust with the key prompt declined, the key
    // the page (and every other holder) keeps is never sent: its calls fail for want of a
    // key, and the background asks nothing. Trying again asks again (the key only, after
    // Trust).
    void changedCertificateMetByAPageCallIsAskedOnce_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("answer");
        for (const char *call : {"reading", "chart", "restart"})
            for (const char *answer : {"trusted", "cancelled", "key declined"})
                QTest::addRow("%s, %s", call, answer) << QString::fromLatin1(call) << QString::fromLatin1(answer);
    }

    void changedCertificateMetByAPageCallIsAskedOnce()
    {
        QFETCH(QString, call);
        QFETCH(QString, answer);
        const bool trust = answer != QLatin1String("cancelled");
        const bool keyGiven = answer == QLatin1String("trusted");
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.address = QHostAddress(QStringLiteral("127.0.22.4"));
        cfg.setupDone = true;
        sim::SimDevice sim(cfg);
        sim.start();
        // The app's repository: every changed certificate it meets goes to the cache's book.
        auto repo = HttpDeviceRepository::create(DeviceHttpClient::createClient(2s, 2s), m_cache);
        const QString key = sim.deviceKey();
        const DevDevice device =
            DevDevice(QStringLiteral("Kestro"), 0, sim.serial(), sim.firmware(), QStringLiteral("127.0.22.4"), true)
                .withPassword(key);
        const DeviceAuthServices s{repo, m_cache, m_changes, m_prompts};
        waitForTask(m_cache->write(sim.serial(), key));
        (void)waitForTask(readDeviceDataDocument(repo, device)); // trusted at the first contact

        QList<DevDevice> trusted;
        int withdrawn = 0;
        DeviceAccessWatch watch(s, device, [&](const DevDevice &d) { trusted << d; });
        connect(&watch, &DeviceAccessWatch::keyWanted, this, [&] { ++withdrawn; });
        const auto callWith = [&](const DevDevice &d) -> QCoro::Task<> {
            if (call == QLatin1String("reading")) {
                (void)co_await readDeviceDataDocument(repo, d);
            } else if (call == QLatin1String("chart")) {
                (void)co_await fetchDeviceChart(QDate::currentDate(), d, chartTypesFor(d.deviceType()), repo,
                                                ChartTimespan::day);
            } else {
                const DeviceActionOutcome outcome = co_await runDeviceAction(repo, d, DeviceAction::reboot);
                if (outcome.certificateChanged)
                    throw DeviceCertificateChangedException(
                        HttpException(HttpFailureType::BadCertificate, outcome.error, HttpMethod::Post, QUrl()),
                        *outcome.certificateChanged);
                if (outcome.keyRequired)
                    throw DeviceAuthRequiredException(d);
                if (!outcome.ok)
                    throw Exception(outcome.error);
            }
        };
        enum class Met { nothing, change, keyRequired };
        const auto meets = [&](const DevDevice &d) -> Met {
            try {
                waitForTask(callWith(d));
            } catch (const DeviceCertificateChangedException &) {
                return Met::change;
            } catch (const DeviceAuthRequiredException &) {
                return Met::keyRequired;
            }
            return Met::nothing;
        };
        // What reached the device besides its descriptor (which carries nothing of a key).
        const auto keyed = [&] {
            int n = 0;
            for (const sim::SimRecordedRequest &r : sim.requests())
                n += r.path != QLatin1String("/ondrel_dev.jsn") ? 1 : 0;
            return n;
        };

        sim.rotateCertificate(); // restarted with a new certificate
        sim.clearRequests();
        m_prompts->trustNewCertificate = trust;
        m_prompts->entries = keyGiven ? QStringList{key} : QStringList{};
        qsizetype requestsWhenAsked = -1;
        std::optional<QCoro::Task<std::optional<DevDevice>>> joined;
        m_prompts->whileAskedAboutCertificate = [&] {
            requestsWhenAsked = beyondTheDescriptor(sim);
            // Another call meets the change while the question is open: it waits for the answer.
            joined.emplace(askForAccess(s, device));
        };
        QCOMPARE(meets(device), Met::change);
        QTRY_VERIFY(!m_changes->isAsking(sim.serial()));
        QCOMPARE(m_prompts->certificatePrompts, 1);
        QCOMPARE(requestsWhenAsked, 0);
        QVERIFY(joined);
        const std::optional<DevDevice> fromTheJoined = waitForTask(std::move(*joined));
        m_prompts->whileAskedAboutCertificate = {};
        const auto inTheBackground = [&] {
            return waitForTask(askForAccess(s, device, std::nullopt, {}, ChangeMetIn::background));
        };

        if (keyGiven) {
            QTRY_COMPARE(trusted.size(), 1);
            QCOMPARE(trusted.first().password(), std::optional<QString>(key));
            QCOMPARE(fromTheJoined, std::optional<DevDevice>(trusted.first()));
            QCOMPARE(waitForTask(m_cache->readFingerprint(sim.serial())), std::optional<QString>(sim.certificateSha256()));
            QCOMPARE(meets(trusted.first()), Met::nothing); // goes through
            QCOMPARE(m_prompts->keyPrompts, 1);
            QCOMPARE(withdrawn, 0);
            if (call == QLatin1String("restart")) {
                int restarts = 0;
                for (const sim::SimRecordedRequest &r : sim.requests())
                    restarts += r.path == QLatin1String("/setup.jsn") && r.body.contains("reboot_device=1") ? 1 : 0;
                QCOMPARE(restarts, 1);
            }
        } else if (!trust) {
            QVERIFY(trusted.isEmpty());
            QCOMPARE(fromTheJoined, std::nullopt);
            QCOMPARE(m_prompts->keyPrompts, 0);
            QCOMPARE(beyondTheDescriptor(sim), 0);
            // Met again, by the page or in the background: not asked about again.
            QCOMPARE(meets(device), Met::change);
            QCOMPARE(inTheBackground(), std::nullopt);
            QCOMPARE(m_prompts->certificatePrompts, 1);
            // The user tries again: asked again.
            watch.askAgain();
            QTRY_COMPARE(m_prompts->certificatePrompts, 2);
            QTRY_VERIFY(!m_changes->isAsking(sim.serial()));
        } else {
            // Trusted, the key not given: gone from the store, withdrawn from the page.
            QVERIFY(trusted.isEmpty());
            QCOMPARE(fromTheJoined, std::nullopt);
            QCOMPARE(m_prompts->keyPrompts, 1);
            QCOMPARE(waitForTask(m_cache->read(sim.serial())), std::nullopt);
            QTRY_COMPARE(withdrawn, 1);
            // The page's calls with the old key send nothing, and nobody in the background asks.
            QCOMPARE(meets(device), Met::keyRequired);
            QCOMPARE(meets(device), Met::keyRequired);
            QCOMPARE(inTheBackground(), std::nullopt);
            QCOMPARE(keyed(), 0);
            QCOMPARE(m_prompts->certificatePrompts, 1);
            QCOMPARE(m_prompts->keyPrompts, 1);
            // The user tries again: the key is asked for (not the question), and with it the
            // page goes on.
            m_prompts->entries = {key};
            watch.askAgain();
            QTRY_COMPARE(trusted.size(), 1);
            QCOMPARE(m_prompts->certificatePrompts, 1);
            QCOMPARE(m_prompts->keyPrompts, 2);
            QCOMPARE(trusted.first().password(), std::optional<QString>(key));
            QCOMPARE(meets(trusted.first()), Met::nothing);
        }
    }

    void againstTheSimulatedDevice()
    {
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.address = QHostAddress(QStringLiteral("127.0.22.2"));
        cfg.deviceKey = QStringLiteral("sim-device-key");
        sim::SimDevice sim(cfg);
        sim.start();
        auto client = DeviceHttpClient::createClient(2s, 2s);
        auto repo = std::make_shared<HttpDeviceRepository>(*client, *m_cache);
        const DevDevice device(QStringLiteral("Brenvo 9s"), 1, sim.serial(), sim.firmware(), QStringLiteral("127.0.22.2"), true);
        const DeviceAuthServices s{repo, m_cache, m_changes, m_prompts};

        // The device refuses the wrong key and takes the right one, which is cached.
        m_prompts->entries = {QStringLiteral("not-the-key"), QStringLiteral("sim-device-key")};
        const auto result = waitForTask(ensureDeviceAuthenticated(s, device));
        QCOMPARE(result->password(), std::optional<QString>(QStringLiteral("sim-device-key")));
        QCOMPARE(m_prompts->checks, (QList<DeviceKeyCheck>{DeviceKeyCheck::Rejected, DeviceKeyCheck::Accepted}));
        QCOMPARE(waitForTask(m_cache->read(sim.serial())), std::optional<QString>(QStringLiteral("sim-device-key")));

        // Next time the cached key is checked with the device and taken without a prompt.
        const auto again = waitForTask(ensureDeviceAuthenticated(s, device));
        QCOMPARE(again->password(), std::optional<QString>(QStringLiteral("sim-device-key")));
        QCOMPARE(m_prompts->keyPrompts, 1);

        // The key was changed on the device: the cached one is refused and deleted.
        sim.setDeviceKey(QStringLiteral("changed-key"));
        m_prompts->entries = {QStringLiteral("changed-key")};
        const auto changed = waitForTask(ensureDeviceAuthenticated(s, device));
        QCOMPARE(changed->password(), std::optional<QString>(QStringLiteral("changed-key")));
        QCOMPARE(m_prompts->keyPrompts, 2);
        QCOMPARE(waitForTask(m_cache->read(sim.serial())), std::optional<QString>(QStringLiteral("changed-key")));
    }
};

QTEST_GUILESS_MAIN(TestDeviceAuthFlow)
#include "tst_device_auth_flow.moc"
