// The data poll against the simulated device over real HTTP, toggled between answering
// and failing. Poll ticks come from fake timers; the reads themselves are real.
// Runs inside a private network namespace (the simulator binds 127.0.55.2:80).
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

// Runs one device through answering, failing, recovering and dropping connections, and checks what
// the app's providers report at each stage. Each advance of the fake timers triggers a poll, which
// travels through the repository and HTTP client to the simulator; the result shows in the
// poller's counters, the reading, the status and the log. The stages share this state and build on
// each other, so their order matters.
class TestDeviceDataSim : public QObject {
    Q_OBJECT

private slots:
    void pollFollowsTheDeviceGoingAwayAndComingBack()
    {
        QStringList log;
        AppLogger::resetForTests();
        AppLogger::init({}, [&](LogLevel, const QStringList &lines) { log << lines; });

        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.address = QHostAddress(QStringLiteral("127.0.55.2"));
        cfg.httpPort = 80;
        // With -1 there is no HTTPS listener, so the reads go over plain HTTP to port 80.
        cfg.httpsPort = -1;
        cfg.setupDone = true;
        SimDevice sim(cfg);
        sim.start();

        std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 2s);
        DevicePasswordCache cache(std::make_shared<MemoryCredentialStore>());
        auto repo = std::make_shared<HttpDeviceRepository>(*client, cache);
        const DevDevice device = DevDevice::fromDiscovery(sim.descriptor(), QStringLiteral("127.0.55.2"), false);

        // Locals are destroyed in reverse order, so the container goes before the timers,
        // repository, cache and client it works with.
        FakeTimerSource timers;
        ProviderContainer container({deviceRepositoryProvider.overrideWithValue(repo)}, &timers);
        auto status = container.watch(deviceStatusProvider(device));
        auto *poller = container.notifier(deviceDataProvider(device));
        auto reading = [&] { return container.read(deviceDataProvider(device)); };

        QTRY_VERIFY(status.value().hasValue());
        QCOMPARE(status.value().value().setupComplete(), std::optional<bool>(true));
        QVERIFY(!reading().value().data().empty());

        sim.addFault(QStringLiteral("/data.jsn=500"));
        timers.advance(5s);
        // The fake tick only starts a real request, so the test waits for the counter before
        // advancing again.
        QTRY_COMPARE(poller->failures(), 1);
        QVERIFY(status.value().hasValue()); // one failure shows nothing
        timers.advance(5s);
        QTRY_COMPARE(poller->failures(), 2);
        // At the second failure in a row the reading still holds a value, now flagged offline,
        // while the status turns into an error.
        QVERIFY(reading().value().isOffline());
        QVERIFY(status.value().hasError());
        QVERIFY(log.filter(QStringLiteral("data.jsn poll failed for 127.0.55.2 (2 in a row): ")).size() == 1);

        sim.clearFaults();
        timers.advance(5s);
        QTRY_COMPARE(poller->successes(), 1);
        QVERIFY(reading().value().isOffline()); // the first good poll changes nothing
        timers.advance(5s);
        QTRY_VERIFY(!reading().value().isOffline());
        QVERIFY(status.value().hasValue());
        QCOMPARE(log.filter(QStringLiteral("127.0.55.2 is answering again")).size(), 1);

        // A device that stops answering at all (connection dropped) is a failure too.
        sim.addFault(QStringLiteral("/data.jsn=reset"));
        timers.advance(5s);
        // The count is 1 here, not 3, because the good polls in between ended the earlier run of
        // two failures.
        QTRY_COMPARE(poller->failures(), 1);
        timers.advance(5s);
        QTRY_VERIFY(reading().value().isOffline());
        AppLogger::resetForTests();
    }
};

// The guiless main supplies the event loop that the network reads need, without a display.
QTEST_GUILESS_MAIN(TestDeviceDataSim)
#include "tst_device_data_sim.moc"
