// The configuration upload against the simulated device: the exact "/setup.jsn"
// parameter set as the device received it, every outcome of the restart request, the
// HTTPS fall-back, the Wi-Fi meter upload with its retries on a scaled clock, the
// network push, the demonstration device, and a canary Wi-Fi password and device key
// that must appear in no log line and no error text.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "ondrel_setup_app/providers/new_provision/upload_config.h"

#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/failure/device_failure.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/fallback_credential_store.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QNetworkInterface>
#include <QTest>
#include <functional>

/// Compares two JSON values and prints both when they differ.
#define COMPARE_JSON(actual, expected)                                                             \
    do {                                                                                           \
        const ::ondrel::Json a_ = (actual);                                                        \
        const ::ondrel::Json e_ = (expected);                                                      \
        QVERIFY2(a_ == e_, (::ondrel::dumpJson(a_) + " != " + ::ondrel::dumpJson(e_)).constData()); \
    } while (false)

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

const QString kWifiPassword = QStringLiteral("Canary+Pw d&=Z9");
const QString kKey = QStringLiteral("Key-Canary-7f3a9");

bool isLoopbackOnly()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if ((i.flags() & QNetworkInterface::IsUp) && !(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

/// Waits a hundredth of what it is asked and remembers what was asked.
class ScaledSleeper final : public Sleeper {
public:
    QList<std::chrono::milliseconds> asked;
    std::function<void()> onSleep; ///< runs as each pause begins
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        asked.append(duration);
        if (onSleep)
            onSleep();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration / 100);
        co_await timer;
    }
};

/// The application's repository, except that restart requests fail as given.
class RestartFailingRepository final : public DeviceRepository {
public:
    RestartFailingRepository(std::shared_ptr<DeviceRepository> inner, HttpFailureType type)
        : m_inner(std::move(inner)), m_type(type)
    {
    }
    QCoro::Task<HttpResponse> sendSetup(DevDevice device, DeviceParams parameters) override
    {
        for (const auto &p : parameters)
            if (p.first == QLatin1String("reboot_device"))
                throw HttpException(m_type, QStringLiteral("connect timed out after 5 s"), HttpMethod::Get,
                                    QUrl(QStringLiteral("http://") + device.ipAddress() + QStringLiteral("/setup.jsn")));
        co_return co_await m_inner->sendSetup(device, parameters);
    }
    QCoro::Task<DeviceWriteResult> writeConfig(DevDevice d, DeviceParams p) override { return m_inner->writeConfig(d, p); }
    QCoro::Task<std::optional<QString>> fetchDevKeyFromToken(QString ip, QString t) override
    {
        return m_inner->fetchDevKeyFromToken(ip, t);
    }
    QCoro::Task<bool> verifyPassword(DevDevice d, QString k) override { return m_inner->verifyPassword(d, k); }
    QCoro::Task<HttpResponse> readData(DevDevice d) override { return m_inner->readData(d); }
    QCoro::Task<> factoryReset(DevDevice d) override { return m_inner->factoryReset(d); }
    QCoro::Task<> reboot(DevDevice d) override { return m_inner->reboot(d); }
    QCoro::Task<> writeCtRatio(DevDevice d, double r) override { return m_inner->writeCtRatio(d, r); }
    QCoro::Task<> writeWifiMeterNetwork(DevDevice d, WifiMeterSettings s) override
    {
        return m_inner->writeWifiMeterNetwork(d, s);
    }
    QCoro::Task<HttpResponse> readChart(DevDevice d, DeviceParams q) override { return m_inner->readChart(d, q); }
    QCoro::Task<std::optional<double>> readCtRatio(DevDevice d) override { return m_inner->readCtRatio(d); }
    QCoro::Task<WifiMeterSettings> readWifiMeterSettings(DevDevice d) override
    {
        return m_inner->readWifiMeterSettings(d);
    }

private:
    std::shared_ptr<DeviceRepository> m_inner;
    HttpFailureType m_type;
};

std::exception_ptr failureOf(QCoro::Task<> task)
{
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString textOf(const std::exception_ptr &p)
{
    if (!p)
        return QStringLiteral("(no failure)");
    try {
        std::rethrow_exception(p);
    } catch (const HttpException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return describeFailure(e);
    }
}

QStringList pairs(const QList<QPair<QString, QString>> &params)
{
    QStringList out;
    for (const auto &[k, v] : params)
        out << k + QLatin1Char('=') + v;
    return out;
}

ModeConfig mode3(std::optional<qint64> tolerance, std::optional<qint64> relayMode, std::optional<qint64> load,
                 std::optional<qint64> meter)
{
    ModeConfig m;
    m.selectedMode = MainMode::mode3;
    m.controlTolerance = tolerance;
    m.m3RelayMode = relayMode;
    m.m3RelayLoad = load;
    m.m3RelayMeterId = meter;
    return m;
}

PeripheryConfig slaveWithCode(int ctrl)
{
    ManualPeripheryConfig m;
    m.vendor = Vendor{.name = QStringLiteral("Aurivane")};
    m.product = Product(ModbusSlaveProduct{.name = QStringLiteral("Aurivane S"), .ondrelCtrl = ctrl});
    return m;
}

NetworkConfig wifi(const QString &ssid, const QString &password)
{
    return NetworkConfig{.mode = NetworkMode::wifi, .wifiSsid = ssid, .wifiPassword = password};
}

using StateChange = std::function<NewProvisionState(NewProvisionState)>;

} // namespace

Q_DECLARE_METATYPE(StateChange)

class TstUploadConfig : public QObject {
    Q_OBJECT

    int m_host = 10;
    std::unique_ptr<SimDevice> m_sim;
    std::unique_ptr<HttpClient> m_client;
    std::shared_ptr<MemoryCredentialStore> m_store;
    std::unique_ptr<DevicePasswordCache> m_cache;
    FakeSleeper m_repoSleeper;
    FixedRandom m_random{{0.5}};
    std::shared_ptr<DeviceRepository> m_repo;
    ScaledSleeper m_sleeper;
    QStringList m_logs;
    QStringList m_allLogs;
    QStringList m_errors; ///< every error text a test saw
    bool m_ran = false;

    SimDevice &startSim(SimDeviceConfig cfg = {})
    {
        cfg.address = QHostAddress(QStringLiteral("127.0.87.%1").arg(m_host++));
        cfg.deviceKey = kKey;
        cfg.rebootDowntimeMs = 0;
        m_sim = std::make_unique<SimDevice>(cfg);
        m_sim->start();
        return *m_sim;
    }

    DevDevice device(bool https = false, std::optional<QString> key = std::nullopt) const
    {
        return DevDevice(m_sim->config().model, -1, m_sim->serial(), m_sim->firmware(),
                         m_sim->config().address.toString(), https, std::move(key));
    }

    NewProvisionState run(DeviceType type, bool https = false, std::optional<QString> key = std::nullopt) const
    {
        return NewProvisionState::startRun(device(https, std::move(key)), type, QStringLiteral("networkScan"),
                                           QStringLiteral("run-1"));
    }

    UploadConfigOptions options()
    {
        UploadConfigOptions o;
        o.sleeper = &m_sleeper;
        o.random = &m_random;
        o.meterConnectTimeout = 2s;
        o.meterReceiveTimeout = 2s; // room for a loaded machine; the hanging peers wait it out
        return o;
    }

    std::exception_ptr upload(const NewProvisionState &state, std::shared_ptr<DeviceRepository> repo = {})
    {
        const std::exception_ptr failure = failureOf(uploadConfig(state, repo ? repo : m_repo, options()));
        if (failure)
            m_errors << textOf(failure);
        return failure;
    }

    QStringList logsWith(const QString &needle) const { return m_logs.filter(needle); }

private slots:
    void initTestCase()
    {
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        m_ran = true;
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) {
            m_logs << lines;
            m_allLogs << lines;
        });
    }

    void init()
    {
        m_logs.clear();
        m_sleeper.asked.clear();
        m_store = std::make_shared<MemoryCredentialStore>();
        m_cache = std::make_unique<DevicePasswordCache>(m_store);
        m_client = DeviceHttpClient::createClient(2s, 3s);
        m_repo = std::make_shared<HttpDeviceRepository>(*m_client, *m_cache, m_repoSleeper, m_random);
    }

    void cleanup()
    {
        m_repo.reset();
        m_sim.reset();
    }

    void cleanupTestCase()
    {
        // Neither canary in any line the whole run logged, nor in any error text.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword));
        for (const QString &text : m_allLogs + m_errors) {
            QVERIFY2(!text.contains(kWifiPassword), qPrintable(text));
            QVERIFY2(!text.contains(encoded), qPrintable(text));
            QVERIFY2(!text.contains(kKey), qPrintable(text));
        }
        QVERIFY(!m_ran || !m_errors.isEmpty());
    }

    // ------------------------------------------------------------- the parameter set

    void exactParameterSetReadBackFromTheDevice()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        startSim(cfg);
        NewProvisionState s = run(DeviceType::brenvo)
                                  .withLanguageConfig(LanguageConfig{DeviceLanguage::english})
                                  .withModeConfig(mode3(150, 0, 3000, std::nullopt))
                                  .withPeripheryConfig(slaveWithCode(20));
        QVERIFY(!upload(s));

        const auto setup = m_sim->setupLog().entriesFor(QStringLiteral("/setup.jsn"));
        QCOMPARE(setup.size(), 2);
        QCOMPARE(setup[0].method, QByteArray("GET"));
        QCOMPARE(pairs(setup[0].params),
                 (QStringList{"fsetup=0", "language=1", "mainmode=3", "pidtargetdevmax=150", "relaymode=0",
                              "relayload=3000", "ctrl=20", "iip=", "m1devtype=0", "m2devtype=0", "cloudmode=1"}));
        QCOMPARE(pairs(setup[1].params), QStringList{"reboot_device=1"});
        QTRY_COMPARE(m_sim->rebootCount(), 1);

        const QString address = m_sim->config().address.toString();
        QCOMPARE(logsWith(QStringLiteral("Uploading config to %1 (GET http), 11 param(s)").arg(address)).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Uploaded setup.jsn successfully")).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Reboot acknowledged (200)")).size(), 1);
        const QStringList model = logsWith(QStringLiteral("Provision model: {\"uploadCompleted\":false,"));
        QCOMPARE(model.size(), 1);
        QVERIFY(model[0].contains(QStringLiteral("\"peripheryConfig\":{")));
    }

    void parameterRules_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("type");
        QTest::addColumn<StateChange>("change");
        QTest::addColumn<QStringList>("expected");
        using Change = StateChange;
        auto withMode = [](ModeConfig m) { return Change([m](NewProvisionState s) { return s.withModeConfig(m); }); };
        ModeConfig m1;
        m1.selectedMode = MainMode::mode1;
        m1.auxRelayEnabled = true;
        m1.auxRelayMinPower = 800;
        ModeConfig m1off = m1;
        m1off.auxRelayEnabled = false;
        ModeConfig m4;
        m4.selectedMode = MainMode::mode4;
        m4.schaltLev = 1500;
        m4.schaltT2 = 10;
        ModeConfig noMode;
        noMode.controlTolerance = 100;

        QTest::newRow("mode 1 relay with minimum power") << "b0022500" << int(DeviceType::brenvo) << withMode(m1)
                                                         << QStringList{"fsetup=0", "mainmode=1", "mm1relaux=1",
                                                                        "mm1relauxpmin=800", "cloudmode=1"};
        QTest::newRow("mode 1 relay switched off") << "b0022500" << int(DeviceType::brenvo) << withMode(m1off)
                                                   << QStringList{"fsetup=0", "mainmode=1", "mm1relaux=0", "cloudmode=1"};
        QTest::newRow("mode 1 on firmware without the relay") << "b0021500" << int(DeviceType::brenvo) << withMode(m1)
                                                              << QStringList{"fsetup=0", "mainmode=1", "cloudmode=1"};
        QTest::newRow("mode 1 relay without minimum-power firmware")
            << "b0021700" << int(DeviceType::brenvo) << withMode(m1)
            << QStringList{"fsetup=0", "mainmode=1", "mm1relaux=1", "cloudmode=1"};
        QTest::newRow("mode 3 meter without serial") << "b0022500" << int(DeviceType::brenvo)
                                                     << withMode(mode3(std::nullopt, 1, 3000, std::nullopt))
                                                     << QStringList{"fsetup=0", "mainmode=3", "relaymode=1", "cloudmode=1"};
        QTest::newRow("mode 3 meter with serial") << "b0022500" << int(DeviceType::brenvo)
                                                  << withMode(mode3(std::nullopt, 1, 3000, 1234567890))
                                                  << QStringList{"fsetup=0", "mainmode=3", "relaymode=1",
                                                                 "relaymeterid=1234567890", "cloudmode=1"};
        QTest::newRow("mode 3 on firmware without its options") << "b0020400" << int(DeviceType::brenvo)
                                                                << withMode(mode3(150, 0, 3000, std::nullopt))
                                                                << QStringList{"fsetup=0", "mainmode=3", "cloudmode=1"};
        QTest::newRow("mode 4 switching, each value by itself")
            << "b0022500" << int(DeviceType::brenvo) << withMode(m4)
            << QStringList{"fsetup=0", "mainmode=4", "schalt_lev=1500", "schalt_t2=10", "cloudmode=1"};
        QTest::newRow("options without a mode") << "b0022500" << int(DeviceType::brenvo) << withMode(noMode)
                                                << QStringList{"fsetup=0", "cloudmode=1"};
        QTest::newRow("Tyrmel 2 always sends its compatibility mode")
            << "t0002408" << int(DeviceType::actyrmel2)
            << Change([](NewProvisionState s) { return s.withCloudConfig(CloudConfig{false}); })
            << QStringList{"fsetup=0", "compmode=0", "cloudmode=0"};
        QTest::newRow("Tyrmel 2 limited to 3 kW") << "t0002408" << int(DeviceType::actyrmel2)
                                                  << Change([](NewProvisionState s) {
                                                         return s.withCompatibilityModeConfig(
                                                             CompatibilityModeConfig{CompatibilityMode::tyrmel2Limited3kw});
                                                     })
                                                  << QStringList{"fsetup=0", "compmode=3", "cloudmode=1"};
        QTest::newRow("Kestro on Wi-Fi") << "k0000411" << int(DeviceType::kestro)
                                         << Change([](NewProvisionState s) {
                                                return s.withNetworkConfig(wifi(QStringLiteral("Home"), QStringLiteral("pw1")));
                                            })
                                         << QStringList{"fsetup=0", "eth_mode=1", "wifi_ssid=Home", "wifi_pwd=pw1",
                                                        "cloudmode=1"};
        QTest::newRow("Kestro on Wi-Fi without password") << "k0000411" << int(DeviceType::kestro)
                                                          << Change([](NewProvisionState s) {
                                                                 return s.withNetworkConfig(wifi(QStringLiteral("Home"), {}));
                                                             })
                                                          << QStringList{"fsetup=0", "eth_mode=1", "wifi_ssid=Home",
                                                                         "cloudmode=1"};
        QTest::newRow("Kestro after the hand-over") << "k0000411" << int(DeviceType::kestro)
                                                    << Change([](NewProvisionState s) {
                                                           return s.withNetworkConfig(wifi(QStringLiteral("Home"), QStringLiteral("pw1")))
                                                               .withNetworkHandoverComplete(true);
                                                       })
                                                    << QStringList{"fsetup=0", "cloudmode=1"};
        QTest::newRow("Kestro on its access point") << "k0000411" << int(DeviceType::kestro)
                                                    << Change([](NewProvisionState s) {
                                                           return s.withNetworkConfig(NetworkConfig{.mode = NetworkMode::ap});
                                                       })
                                                    << QStringList{"fsetup=0", "eth_mode=2", "cloudmode=1"};
    }

    void parameterRules()
    {
        QFETCH(QString, firmware);
        QFETCH(int, type);
        QFETCH(StateChange, change);
        QFETCH(QStringList, expected);
        const DeviceType t = DeviceType(type);
        const QString serial = SimDevice::defaultSerial(valueName(t));
        const DevDevice d(QStringLiteral("X"), -1, serial, firmware, QStringLiteral("192.168.1.20"), false);
        const NewProvisionState s = change(NewProvisionState::startRun(d, t, QStringLiteral("qr"), QStringLiteral("r")));
        QCOMPARE(pairs(setupParameters(s, resolveCapabilities(firmware, serial))), expected);
    }

    void logLineShowsTheMaskedPassword()
    {
        const DeviceParams p{{"wifi_ssid", "Home"}, {"wifi_pwd", "12345678"}, {"cloudmode", "1"}};
        QCOMPARE(QString::fromLatin1(encodeHttpParams(maskedForLog(p))),
                 QStringLiteral("wifi_ssid=Home&wifi_pwd=%2A%2A%2A%28len%208%29&cloudmode=1"));

        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        startSim(cfg);
        QVERIFY(!upload(run(DeviceType::kestro).withNetworkConfig(wifi(QStringLiteral("Home"), kWifiPassword))));
        // The request carries the password; the log line only its length.
        QCOMPARE(m_sim->setupLog().entries().first().value(QStringLiteral("wifi_pwd")), kWifiPassword);
        // The line as the log file gets it: the whole query, the password masked.
        const QStringList debug = logsWith(QStringLiteral("setup.jsn request → GET http://%1/setup.jsn")
                                               .arg(m_sim->config().address.toString()));
        QCOMPARE(debug.size(), 1);
        QVERIFY2(debug[0].endsWith(QStringLiteral(" DEBUG setup.jsn request → GET http://%1/setup.jsn?fsetup=0&eth_mode=1"
                                                  "&wifi_ssid=Home&wifi_pwd=%2A%2A%2A%28len%2015%29&cloudmode=1")
                                       .arg(m_sim->config().address.toString())),
                 qPrintable(debug[0]));
        QVERIFY(!debug[0].contains(kWifiPassword));
        QVERIFY(!debug[0].contains(QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword))));
    }

    // ------------------------------------------------------------------ the restart

    void restartOutcomes_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("statusCode"); // of the failure; 0: none
        QTest::addColumn<int>("kind");       // DeviceFailureKind of the failure
        const int none = int(DeviceFailureKind::other);
        for (const bool https : {false, true}) {
            const auto row = [https](const char *name) {
                return &QTest::newRow(qPrintable(QString::fromLatin1(name) + (https ? " (https)" : " (http)")));
            };
            *row("answered") << https << "answer" << true << "Reboot acknowledged (200)" << 0 << none;
            *row("dropped") << https << "drop" << true << "— device rebooted, treating as success" << 0 << none;
            *row("stalled") << https << "stall" << true << "Reboot request dropped (receiveTimeout)" << 0 << none;
            *row("refused 401") << https << "refuse:401" << false << "refused the reboot request (status 401)" << 401
                                << int(DeviceFailureKind::authRequired);
            *row("refused 403") << https << "refuse:403" << false << "refused the reboot request (status 403)" << 403
                                << int(DeviceFailureKind::authRequired);
            *row("refused 500") << https << "refuse:500" << false << "refused the reboot request (status 500)" << 500
                                << int(DeviceFailureKind::badStatus);
        }
    }

    void restartOutcomes()
    {
        QFETCH(bool, https);
        QFETCH(QString, behaviour);
        QFETCH(bool, succeeds);
        QFETCH(QString, logged);
        QFETCH(int, statusCode);
        QFETCH(int, kind);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.restartBehaviour = behaviour;
        startSim(cfg);
        const std::exception_ptr failure = upload(run(DeviceType::brenvo, https, kKey));
        QCOMPARE(!failure, succeeds);
        QCOMPARE(logsWith(logged).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Sending deferred reboot")).size(), 1);
        // The device sees the restart exactly once, also when it drops the connection
        // before answering.
        QCOMPARE(m_sim->restartSwitch().requests(), 1);
        QCOMPARE(m_sim->setupLog().entries().size(), 2);
        QCOMPARE(m_sim->setupLog().entries().last().https, https);
        if (failure) {
            QCOMPARE(textOf(failure), QStringLiteral("HttpException [badResponse]: Reboot returned status %1").arg(statusCode));
            // The user reads the message alone.
            QCOMPARE(provisionFailureMessage(failure), QStringLiteral("Reboot returned status %1").arg(statusCode));
            const DeviceFailure f = DeviceFailure::from(failure);
            QCOMPARE(f.kind, DeviceFailureKind(kind));
            QCOMPARE(f.statusCode, std::optional<int>(statusCode));
            QVERIFY(logsWith(QStringLiteral("treating as success")).isEmpty());
            QVERIFY(logsWith(QStringLiteral("Provision model")).isEmpty());
        }
    }

    // The device goes down while it answers the restart: an answer whose body cannot be
    // read still counts by its status.
    void restartAnswerBodyUnreadable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // the user's text; empty: the upload succeeds
        QTest::newRow("200, JSON cut off") << 200 << QByteArray("application/json") << QByteArray("{\"success\":tr") << "";
        QTest::newRow("200, no JSON at all") << 200 << QByteArray("application/json") << QByteArray("<html>rebooting")
                                             << "";
        QTest::newRow("200, empty text") << 200 << QByteArray("text/plain") << QByteArray() << "";
        QTest::newRow("500, JSON cut off") << 500 << QByteArray("application/json") << QByteArray("{\"error\":")
                                           << "Reboot returned status 500";
        QTest::newRow("403, no JSON") << 403 << QByteArray("application/json") << QByteArray("denied")
                                      << "Reboot returned status 403";
    }

    void restartAnswerBodyUnreadable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        startSim(cfg);
        m_sim->setExtraHandler([=](const SimRequest &r) -> std::optional<SimResponse> {
            if (r.query.hasQueryItem(QStringLiteral("reboot_device")))
                return SimResponse::text(status, body, contentType);
            return std::nullopt;
        });
        const std::exception_ptr got = upload(run(DeviceType::brenvo));
        QVERIFY2(bool(got) == !failure.isEmpty(), qPrintable(textOf(got)));
        if (got) {
            QCOMPARE(provisionFailureMessage(got), failure);
            QCOMPARE(DeviceFailure::from(got).statusCode, std::optional<int>(status));
            QVERIFY(logsWith(QStringLiteral("treating as success")).isEmpty());
        } else {
            QCOMPARE(logsWith(QStringLiteral("Provision model: ")).size(), 1);
        }
    }

    // What the user reads when the device refuses the write itself.
    void refusedWriteReadsAsTheDeviceStatus()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.faults = {QStringLiteral("/setup.jsn=500")};
        startSim(cfg);
        const std::exception_ptr failure = upload(run(DeviceType::brenvo));
        QVERIFY(failure);
        QCOMPARE(provisionFailureMessage(failure), QStringLiteral("Device returned status 500"));
        const DeviceFailure f = DeviceFailure::from(failure);
        QCOMPARE(f.kind, DeviceFailureKind::badStatus);
        QCOMPARE(f.statusCode, std::optional<int>(500));
        QCOMPARE(logsWith(QStringLiteral("Device %1 returned status 500").arg(m_sim->config().address.toString())).size(),
                 1);
        QCOMPARE(m_sim->restartSwitch().requests(), 0);
    }

    void restartAnsweredWithAnotherSuccessFails()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        startSim(cfg);
        m_sim->setExtraHandler([](const SimRequest &r) -> std::optional<SimResponse> {
            if (r.query.hasQueryItem(QStringLiteral("reboot_device")))
                return SimResponse::text(204, {});
            return std::nullopt;
        });
        const std::exception_ptr failure = upload(run(DeviceType::brenvo));
        QVERIFY(failure);
        QVERIFY2(textOf(failure).endsWith(QLatin1String("Reboot returned status 204")), qPrintable(textOf(failure)));
    }

    void restartConnectTimeoutFails()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        startSim(cfg);
        const auto repo = std::make_shared<RestartFailingRepository>(m_repo, HttpFailureType::ConnectionTimeout);
        const std::exception_ptr failure = upload(run(DeviceType::brenvo), repo);
        QVERIFY(failure);
        QCOMPARE(DeviceFailure::from(failure).kind, DeviceFailureKind::connectTimeout);
        QCOMPARE(logsWith(QStringLiteral("Deferred reboot failed for %1: connectionTimeout — connect timed out after 5 s")
                              .arg(m_sim->config().address.toString()))
                     .size(),
                 1);
        // A refused connection (the device is already restarting) counts as a restart.
        m_logs.clear();
        const auto refusing = std::make_shared<RestartFailingRepository>(m_repo, HttpFailureType::ConnectionError);
        QVERIFY(!upload(run(DeviceType::brenvo), refusing));
        QCOMPARE(logsWith(QStringLiteral("Reboot request dropped (connectionError) — device rebooted, treating as success"))
                     .size(),
                 1);
    }

    void firmwareThatRepaintsGetsNoRestart()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s"); // b0022502 repaints by itself
        startSim(cfg);
        QVERIFY(!upload(run(DeviceType::brenvo9s)));
        QCOMPARE(m_sim->setupLog().entries().size(), 1);
        QCOMPARE(m_sim->restartSwitch().requests(), 0);
        QVERIFY(logsWith(QStringLiteral("Sending deferred reboot")).isEmpty());
    }

    void refusedPlainWriteRestartsTheHttpsCopy()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.httpWriteRefusal = 401;
        startSim(cfg);
        // Without a known key the upload page is asked for one.
        const std::exception_ptr noKey = upload(run(DeviceType::brenvo));
        try {
            std::rethrow_exception(noKey);
        } catch (const DeviceAuthRequiredException &e) {
            QCOMPARE(e.device().ipAddress(), m_sim->config().address.toString());
        } catch (...) {
            QFAIL(qPrintable(textOf(noKey)));
        }

        m_sim->clearSetupLog();
        waitForTask(m_cache->write(m_sim->serial(), kKey));
        QVERIFY(!upload(run(DeviceType::brenvo).withNetworkConfig(NetworkConfig{.mode = NetworkMode::ethernet})));
        const auto entries = m_sim->setupLog().entries();
        QCOMPARE(entries.first().status, 401); // plain write refused
        QVERIFY(!entries.first().https);
        const auto &write = entries[entries.size() - 2];
        const auto &restart = entries.last();
        QVERIFY(write.https);
        QCOMPARE(write.keys(), (QStringList{"fsetup", "eth_mode", "cloudmode"}));
        QCOMPARE(write.status, 200);
        QVERIFY(restart.https);
        QCOMPARE(restart.method, QByteArray("POST"));
        QCOMPARE(restart.keys(), QStringList{"reboot_device"});
        QCOMPARE(restart.value(QStringLiteral("pw")), kKey);
        QCOMPARE(restart.status, 200);
    }

    // Secrets are taken out of error texts, but the key prompt keeps its type whatever
    // the Wi-Fi password or the cached key are, even words of the exception's own text.
    void keyPromptSurvivesSecretsInItsOwnText_data()
    {
        QTest::addColumn<QString>("wifiPassword");
        QTest::addColumn<QString>("cachedKey"); // a key the device does not take; empty: none
        const QStringList canaries{QStringLiteral("required"), QStringLiteral("Devicekey"),
                                   QStringLiteral("DeviceAuthRequiredException"), QStringLiteral("Exception("),
                                   QStringLiteral("<address>")};
        for (const QString &c : canaries) {
            QTest::newRow(qPrintable(QStringLiteral("Wi-Fi password \"%1\"").arg(c))) << c << QString();
            QTest::newRow(qPrintable(QStringLiteral("refused cached key \"%1\"").arg(c))) << QStringLiteral("pw1") << c;
        }
    }

    void keyPromptSurvivesSecretsInItsOwnText()
    {
        QFETCH(QString, wifiPassword);
        QFETCH(QString, cachedKey);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        cfg.httpWriteRefusal = 401;
        startSim(cfg);
        const QString address = m_sim->config().address.toString();
        wifiPassword.replace(QLatin1String("<address>"), address);
        cachedKey.replace(QLatin1String("<address>"), address);
        if (!cachedKey.isEmpty())
            waitForTask(m_cache->write(m_sim->serial(), cachedKey));
        const std::exception_ptr failure =
            upload(run(DeviceType::kestro).withNetworkConfig(wifi(QStringLiteral("Home"), wifiPassword)));
        try {
            std::rethrow_exception(failure);
        } catch (const DeviceAuthRequiredException &e) {
            QCOMPARE(e.device().ipAddress(), address);
            QCOMPARE(e.message(), QStringLiteral("DeviceAuthRequiredException(%1: Devicekey required)").arg(address));
        } catch (...) {
            QFAIL(qPrintable(textOf(failure)));
        }
        QCOMPARE(DeviceFailure::from(failure).kind, DeviceFailureKind::authRequired);
    }

    // -------------------------------------------------------------- the Wi-Fi meter

    void wifiMeterTakesItsSettings()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        startSim(cfg);
        // Without a network name nothing is sent.
        const std::exception_ptr empty = upload(run(DeviceType::wifimeter).withNetworkConfig(wifi({}, kWifiPassword)));
        QCOMPARE(textOf(empty), QStringLiteral("No parameters to send"));
        QVERIFY(m_sim->setupLog().entries().isEmpty());

        QVERIFY(!upload(run(DeviceType::wifimeter).withNetworkConfig(wifi(QStringLiteral("Home"), {}))));
        QCOMPARE(m_sim->setupLog().entries().size(), 1);
        const SimSetupLogEntry posted = m_sim->setupLog().entries().first();
        QCOMPARE(posted.path, QStringLiteral("/api/setwifiadv"));
        QCOMPARE(posted.body, QByteArray(R"({"ssid":"Home","pwd":"","dhcp":true})"));
        COMPARE_JSON(m_sim->wifiSettings()["ssid"], Json("Home"));
        QCOMPARE(logsWith(QStringLiteral("Uploading WiFi Meter config (setwifiadv): http://%1/api/setwifiadv ssid=Home pwdLen=0")
                              .arg(m_sim->config().address.toString()))
                     .size(),
                 1);
        QVERIFY(m_sim->setupLog().entriesFor(QStringLiteral("/setup.jsn")).isEmpty());

        // Another success status is not taken as done.
        m_sim->setExtraHandler([](const SimRequest &) { return std::optional(SimResponse::text(204, {})); });
        const std::exception_ptr other = upload(run(DeviceType::wifimeter).withNetworkConfig(wifi(QStringLiteral("Home"), kWifiPassword)));
        QCOMPARE(textOf(other), QStringLiteral("Device returned status 204"));
    }

    void wifiMeterRetries_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("retryWarnings");
        QTest::addColumn<QString>("gaveUp"); // the give-up line, empty: none
        QTest::newRow("two time-outs, then taken") << "/api/setwifiadv#2=hang" << true << 3 << 2 << "";
        QTest::newRow("three time-outs") << "/api/setwifiadv=hang" << false << 3 << 2
                                         << "gave up after 3 attempts: receiveTimeout";
        QTest::newRow("refused with 500 is not retried") << "/api/setwifiadv=500" << false << 1 << 0
                                                         << "gave up after 1 attempts: badResponse";
    }

    void wifiMeterRetries()
    {
        QFETCH(QString, fault);
        QFETCH(bool, succeeds);
        QFETCH(int, posts);
        QFETCH(int, retryWarnings);
        QFETCH(QString, gaveUp);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        cfg.faults = {fault};
        startSim(cfg);
        m_random = FixedRandom({0.0, 1.0}); // the shortest first pause, the longest second
        const std::exception_ptr failure =
            upload(run(DeviceType::wifimeter).withNetworkConfig(wifi(QStringLiteral("Home"), kWifiPassword)));
        m_random = FixedRandom({0.5});
        QCOMPARE(!failure, succeeds);
        QCOMPARE(m_sim->setupLog().entries().size(), posts);
        QCOMPARE(logsWith(QStringLiteral("— retrying with backoff")).size(), retryWarnings);
        QCOMPARE(logsWith(QStringLiteral("gave up after")).size(), gaveUp.isEmpty() ? 0 : 1);
        if (!gaveUp.isEmpty())
            QCOMPARE(logsWith(gaveUp).size(), 1);
        // About 4 s and then 8 s, each within a quarter either way, never above 10 s.
        const QList<std::chrono::milliseconds> expected =
            QList<std::chrono::milliseconds>{3000ms, 10000ms}.mid(0, retryWarnings);
        QCOMPARE(m_sleeper.asked, expected);
        if (succeeds)
            QCOMPARE(m_sim->setupLog().entries().last().value(QStringLiteral("pwd")), kWifiPassword);
    }

    void wifiMeterRetriesARefusedConnection()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        startSim(cfg);
        m_sim->stop(); // nothing listens: the first POST is refused
        m_sleeper.onSleep = [this] { m_sim->start(); };
        const std::exception_ptr failure =
            upload(run(DeviceType::wifimeter).withNetworkConfig(wifi(QStringLiteral("Home"), kWifiPassword)));
        m_sleeper.onSleep = {};
        QVERIFY2(!failure, qPrintable(textOf(failure)));
        QCOMPARE(logsWith(QStringLiteral("failed (connectionError: ")).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("gave up after")).size(), 0);
        QCOMPARE(m_sleeper.asked, QList<std::chrono::milliseconds>{4000ms});
        QCOMPARE(m_sim->setupLog().entries().size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Uploaded WiFi Meter config (setwifiadv) successfully")).size(), 1);
    }

    // ------------------------------------------------------- network push and dummy

    void networkPush()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        startSim(cfg);
        QVERIFY_THROWS_EXCEPTION(ArgumentError,
                                 waitForTask(applyNetworkConfig(device(), NetworkConfig{}, m_repo)));
        waitForTask(applyNetworkConfig(device(), wifi(QStringLiteral("Home Net"), kWifiPassword), m_repo));
        waitForTask(applyNetworkConfig(device(), NetworkConfig{.mode = NetworkMode::ethernet, .wifiSsid = "x"}, m_repo));
        const auto entries = m_sim->setupLog().entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(pairs(entries[0].params),
                 (QStringList{"eth_mode=1", "wifi_ssid=Home Net", QStringLiteral("wifi_pwd=") + kWifiPassword}));
        QCOMPARE(pairs(entries[1].params), QStringList{"eth_mode=0"});
        QCOMPARE(logsWith(QStringLiteral("Applying network config to %1 (eth_mode=1) — device will reboot onto the network")
                              .arg(m_sim->config().address.toString()))
                     .size(),
                 1);
        QCOMPARE(m_sim->restartSwitch().requests(), 0);
    }

    void networkPushOverAWarmConnectionThatDrops_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // The device keeps the connection of a previous read open and drops it when the push
    // comes (it is leaving its access point). It must get the push once: a second copy
    // on a fresh connection would arrive after it has already switched.
    void networkPushOverAWarmConnectionThatDrops()
    {
        QFETCH(bool, https);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        startSim(cfg);
        int pushes = 0;
        m_sim->setExtraHandler([&pushes](const SimRequest &r) -> std::optional<SimResponse> {
            if (!r.param(QStringLiteral("eth_mode")))
                return std::nullopt;
            if (++pushes > 1)
                return std::nullopt; // a copy is taken, so that the client has no reason to stop
            SimResponse dropped;
            dropped.action = SimResponse::Action::CloseNow;
            return dropped;
        });
        const DevDevice d = device(https, kKey);
        // The warm connection: a read leaves it open in the pool.
        QCOMPARE(waitForTask(m_repo->readData(d)).status(), 200);

        const std::exception_ptr failure =
            failureOf(applyNetworkConfig(d, wifi(QStringLiteral("Home"), kWifiPassword), m_repo));
        if (failure)
            m_errors << textOf(failure);
        QCOMPARE(pushes, 1);
        const auto entries = m_sim->setupLog().entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].https, https);
        QCOMPARE(entries[0].value(QStringLiteral("wifi_pwd")), kWifiPassword);
        // The drop reaches the caller as a failure of the push, without the secrets.
        QVERIFY2(failure, "the dropped push counted as answered");
        QVERIFY(!textOf(failure).contains(kWifiPassword));
    }

    void dummyDeviceMakesNoRequest()
    {
        startSim();
        const DevDevice dummy(QStringLiteral("Brenvo"), -1, m_sim->serial(), m_sim->firmware(),
                              m_sim->config().address.toString(), false, std::nullopt, true);
        QVERIFY(!upload(NewProvisionState::startRun(dummy, DeviceType::brenvo9s, QStringLiteral("unknown"),
                                                    QStringLiteral("r"))));
        QVERIFY(m_sim->requests().isEmpty());
        QCOMPARE(m_sleeper.asked, QList<std::chrono::milliseconds>{2000ms});
        QCOMPARE(logsWith(QStringLiteral("Dummy device — skipping config upload, faking success")).size(), 1);

        QCOMPARE(textOf(upload(NewProvisionState())), QStringLiteral("No device set"));
    }

    // ---------------------------------------------------------------- the canaries

    void errorTextsCarryNoQueryNorKey_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("plain HTTP: the password in the query") << false;
        QTest::newRow("HTTPS: the key in the form") << true;
    }

    void errorTextsCarryNoQueryNorKey()
    {
        QFETCH(bool, https);
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("kestro");
        startSim(cfg);
        // A device that echoes what it got into a broken JSON answer.
        m_sim->setExtraHandler([](const SimRequest &r) -> std::optional<SimResponse> {
            const QByteArray sent = r.https ? r.body : r.target.mid(r.target.indexOf('?') + 1);
            return SimResponse::json(200, "\"" + sent + " " + QUrl::fromPercentEncoding(sent).toUtf8());
        });
        const std::exception_ptr failure =
            upload(run(DeviceType::kestro, https, kKey).withNetworkConfig(wifi(QStringLiteral("Home"), kWifiPassword)));
        QVERIFY(failure);
        const QString text = textOf(failure);
        QVERIFY2(text.contains(QLatin1String("does not parse")), qPrintable(text));
        QVERIFY2(!text.contains(kWifiPassword) && !text.contains(kKey), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("wifi_ssid=Home")), qPrintable(text)); // not the query either
        for (const QString &line : m_logs)
            QVERIFY2(!line.contains(kWifiPassword) && !line.contains(kKey), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TstUploadConfig)
#include "tst_upload_config.moc"
