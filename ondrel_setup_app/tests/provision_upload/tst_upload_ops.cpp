// A whole run's upload through the run's notifier with the application's upload and
// report functions: the simulated device takes the parameters and the restart, the
// simulated back-end gets the signed report of each attempt.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"

#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "tools/backend-simulator/core/backend_sim.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {
// The simulated back-end and the cloud client both get this one value. The signatureValid check
// below depends on that, so change it only here.
const QByteArray kHmacKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
}

// Q_OBJECT sits in a .cpp file, so the moc include at the end is needed for the build.
class TstUploadOps : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name once, before the test functions. The empty sink drops
    // console log lines.
    void initTestCase()
    {
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, {});
    }

    void runUploadsAndReportsEachAttempt()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.address = QHostAddress(QStringLiteral("127.0.88.30"));
        cfg.httpsPort = -1;
        cfg.rebootDowntimeMs = 0;
        // With this value the first restart request gets status 500 and the next one goes through,
        // which gives one failed and one successful attempt in a single run.
        cfg.restartBehaviour = QStringLiteral("refuse:500:1");
        SimDevice device(cfg);
        // An Exception from start() skips the test instead of failing it, since the loopback
        // address may not be usable outside the namespace. QSKIP also leaves the function.
        try {
            device.start();
        } catch (const Exception &) {
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        }
        BackendSimulator backend(BackendSimConfig{.hmacKey = kHmacKey});
        QVERIFY(backend.listenHttp(QHostAddress(QStringLiteral("127.0.88.31"))));

        std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 2s);
        DevicePasswordCache cache(std::make_shared<MemoryCredentialStore>());
        FakeSleeper sleeper;
        auto repo = std::make_shared<HttpDeviceRepository>(*client, cache, sleeper);
        OndrelCloudClientOptions o;
        // Read only after listenHttp has succeeded above.
        o.baseUrl = backend.httpUrl();
        o.hmacKey = kHmacKey;
        o.sleeper = &sleeper;
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        FakeTimerSource timers;
        // The container is declared after sleeper and timers, whose addresses are handed out as
        // raw pointers. Locals are destroyed in reverse order, so it goes before them. The test
        // keeps its own prefs pointer to inspect what the run stored.
        ProviderContainer container(
            {deviceRepositoryProvider.overrideWithValue(repo),
             provisionUploadOpsProvider.overrideWithValue(applicationUploadOps()),
             telemetryApiProvider.overrideWithValue(std::make_shared<TelemetryApi>(std::make_shared<OndrelCloudClient>(o))),
             sharedPreferencesProvider.overrideWithValue(std::static_pointer_cast<PreferencesStore>(prefs)),
             provisionEntryPathProvider.overrideWithValue(std::make_shared<ProvisionEntryPath>())},
            &timers);
        // Keep run in scope for the whole test, as the raw notifier pointer is taken from it. The
        // static_cast has no runtime check and relies on the provider's notifier type.
        auto run = container.watch(newProvisionProvider);
        auto *notifier = static_cast<NewProvisionNotifier *>(run.notifierBase());
        notifier->startProvision(DevDevice::fromDiscovery(device.descriptor(), QStringLiteral("127.0.88.30"), false),
                                 DeviceType::brenvo);

        // The first restart request is refused: the attempt fails with that status.
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(notifier->uploadProvisionConfig()));
        // The report may arrive after the upload task has ended, so this polls while events are
        // processed.
        QTRY_COMPARE(backend.telemetryLog().size(), 1);
        const Json failed = backend.telemetryLog().first().document;
        QVERIFY(backend.telemetryLog().first().signatureValid);
        QVERIFY(failed["outcome"] == Json("upload_failed"));
        QVERIFY(failed["uploadAttempt"] == Json(1));
        QCOMPARE(QString::fromStdString(failed["error"].get<std::string>()),
                 QStringLiteral("HttpException [badResponse]: Reboot returned status 500"));
        // This compares serialized bytes, so key order and spacing count as well as the values.
        QCOMPARE(dumpJson(failed["failure"]), QByteArray(R"({"kind":"badStatus","statusCode":500})"));
        // A failed attempt must leave no last provision behind.
        QVERIFY(!SettingsStore(prefs).lastProvision());

        // The second attempt writes everything again and restarts the device.
        waitForTask(notifier->uploadProvisionConfig());
        // The log is cumulative: entry one is the failure, entry two this attempt.
        QTRY_COMPARE(backend.telemetryLog().size(), 2);
        QVERIFY(backend.telemetryLog().last().document["outcome"] == Json("success"));
        QVERIFY(backend.telemetryLog().last().document["uploadAttempt"] == Json(2));
        // If this times out the function returns, so the dereference below is never reached with
        // an empty optional.
        QTRY_VERIFY(SettingsStore(prefs).lastProvision().has_value());
        QCOMPARE(SettingsStore(prefs).lastProvision()->serial, device.serial());
        // The setup log also spans both attempts: 4 entries are two for each.
        QCOMPARE(device.setupLog().entriesFor(QStringLiteral("/setup.jsn")).size(), 4);
        // Two restarts were requested but the count is 1, because the refused one is not counted.
        QTRY_COMPARE(device.rebootCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TstUploadOps)
#include "tst_upload_ops.moc"
