// The run's upload against the simulated device's live data: the setup flag given to
// the report is the one the device screen's status entry holds at that moment; the
// upload neither creates that entry nor asks the device for data itself.
// Runs inside a private network namespace (the simulator binds 127.0.64.2:80).
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Filled by the report callback and read by the test body. Both hold it through a shared_ptr, so
// it lives as long as either needs it.
struct Reports {
    QList<ProvisionReportRequest> requests;
};

// Completes at once without using the repository, so the stubbed config write adds no traffic to
// what the simulator records.
QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }

// Both parameters are taken by value, so the coroutine frame owns them and does not depend on the
// lambda call that started it.
QCoro::Task<> record(std::shared_ptr<Reports> reports, ProvisionReportRequest request)
{
    reports->requests << request;
    co_return;
}

// Counts by exact path, so other requests the simulator has recorded do not disturb the
// comparison.
int dataReads(const SimDevice &sim)
{
    int n = 0;
    for (const SimRecordedRequest &r : sim.requests())
        n += r.path == QStringLiteral("/data.jsn") ? 1 : 0;
    return n;
}

} // namespace

class TestNewProvisionSim : public QObject {
    Q_OBJECT

private slots:
    void setupFlagIsPeekedNeverPolled()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.address = QHostAddress(QStringLiteral("127.0.64.2"));
        // The device below is addressed by bare IP without a port, so the simulator has to listen
        // on the default HTTP port.
        cfg.httpPort = 80;
        cfg.httpsPort = -1;
        // False is the telling value here: the second report must carry a present false, which
        // differs from an absent flag.
        cfg.setupDone = false;
        SimDevice sim(cfg);
        sim.start();

        // Client and cache are declared before the repository and the container that use them, so
        // they are destroyed last.
        std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 2s);
        DevicePasswordCache cache(std::make_shared<MemoryCredentialStore>());
        auto repo = std::make_shared<HttpDeviceRepository>(*client, cache);
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), QStringLiteral("127.0.64.2"), false);

        auto reports = std::make_shared<Reports>();
        const ProvisionUploadOps ops{
            .uploadConfig = &noUpload,
            .reportProvision = [reports](ProvisionReportRequest r) { return record(reports, std::move(r)); }};
        // Handed to the container by address, so it has to be declared first and outlive it.
        FakeTimerSource timers;
        ProviderContainer container({deviceRepositoryProvider.overrideWithValue(repo),
                                     provisionUploadOpsProvider.overrideWithValue(ops),
                                     telemetryApiProvider.overrideWithValue(nullptr),
                                     settingsStoreProvider.overrideWithValue(nullptr),
                                     provisionEntryPathProvider.overrideWithValue(std::make_shared<ProvisionEntryPath>())},
                                    &timers);
        // The notifier pointer is borrowed from this watch. Keep the handle in scope for as long
        // as the notifier is used.
        auto run = container.watch(newProvisionProvider);
        auto *notifier = static_cast<NewProvisionNotifier *>(run.notifierBase());
        notifier->startProvision(device, DeviceType::brenvo);

        // Nobody shows the device: the flag is unknown, and the upload asked nothing.
        waitForTask(notifier->uploadProvisionConfig());
        QCOMPARE(reports->requests.size(), 1);
        // Tests that the optional is empty; a present false would fail here.
        QVERIFY(!reports->requests[0].preSetupCompleted);
        QVERIFY(!container.exists(deviceStatusProvider(device)));
        QVERIFY(!container.exists(deviceDataProvider(device)));
        // Lets queued work run first, so a request started in the background would show up in the
        // count.
        QCoreApplication::processEvents();
        QCOMPARE(dataReads(sim), 0);

        // The device screen shows it: the flag the status holds goes with the report.
        {
            auto status = container.watch(deviceStatusProvider(device));
            QTRY_VERIFY(status.value().hasValue());
            // Showing the device may itself read data, so the count is taken after the status has
            // arrived and compared with the count after the upload.
            const int reads = dataReads(sim);
            waitForTask(notifier->uploadProvisionConfig());
            QCOMPARE(reports->requests.size(), 2);
            QCOMPARE(reports->requests[1].preSetupCompleted, std::optional<bool>(false));
            // No new run was started in between, so the second upload counts as attempt 2 of the
            // same run.
            QCOMPARE(reports->requests[1].attempt, 2);
            QCOMPARE(dataReads(sim), reads);
        }
    }
};

QTEST_GUILESS_MAIN(TestNewProvisionSim)
#include "tst_new_provision_sim.moc"
