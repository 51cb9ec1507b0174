// The report of a provisioning run against the simulated back-end: the stored summary,
// the review count, the telemetry document in its exact key order with its signature
// checked, consent, failures of each step on their own, and a canary Wi-Fi password and
// device key that must appear in no document and no log line.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "ondrel_setup_app/providers/new_provision/provision_report.h"

#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/tests/settings/fake_platform.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QHostAddress>
#include <QTest>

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

// Given to both the simulator and the client. The simulator can confirm a signature only when both
// sides hold the same key.
const QByteArray kHmacKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Contains a space and signs such as '+', which percent encoding rewrites ('+' becomes %2B). The
// plain and the encoded form therefore differ, and the leak checks must search for both.
const QString kWifiPassword = QStringLiteral("Canary+Pw d&=Z9");
// Made of letters, digits and hyphens only, which percent encoding leaves alone, so one search
// finds it in either form.
const QString kKey = QStringLiteral("Key-Canary-7f3a9");

// Returns the keys in the order in which the object stores them. The order checks work only
// because Json keeps insertion order; sorted keys would never match lists such as kStateKeys.
QStringList keysOf(const Json &object)
{
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

// A TCP product with its own control code 12 and a device type. Both values must come back in the
// periphery object of the document.
ModbusProduct tcpMeter()
{
    ModbusDataPoint grid;
    grid.reg = ModbusRegister{.address = 1000, .type = "holding", .dataType = "int16", .length = 1};
    return ModbusProduct{.name = QStringLiteral("Aurivane Grid"),
                         .modbusConfig = ModbusConfig{.port = 502, .unitId = 1},
                         .registers = Registers{.livePower = DataPoint(grid)},
                         .ondrelCtrl = 12,
                         .deviceType = QStringLiteral("meter")};
}

// The probe is filled consistently: a verified one carries the reading -230.5 and no error, a
// failed one carries "timeout" and no reading. The vendor's logo address is there to prove that
// catalogue data stays out of the document.
PeripheryConfig manualTcp(bool verified, bool forced)
{
    ManualPeripheryConfig m;
    m.vendor = Vendor{.name = QStringLiteral("Aurivane"), .logo = QStringLiteral("https://example.invalid/a.svg")};
    m.product = Product(tcpMeter());
    m.probe = IpProbe{.ip = QStringLiteral("192.168.1.50"), .verified = verified, .forced = forced,
                      .readValue = verified ? std::optional<double>(-230.5) : std::nullopt,
                      .error = verified ? std::nullopt : std::optional<QString>(QStringLiteral("timeout"))};
    return m;
}

// The probe stays at its defaults and so is not verified. The run must still count as reachable,
// because a slave product is not judged by a probe.
PeripheryConfig slave()
{
    ManualPeripheryConfig m;
    m.vendor = Vendor{.name = QStringLiteral("Aurivane")};
    m.product = Product(ModbusSlaveProduct{.name = QStringLiteral("Aurivane S")});
    return m;
}

// The keys that come from the run state, in document order. Tests append the keys that the report
// itself adds, and those vary with the outcome.
const QStringList kStateKeys{"pageStack", "device", "deviceType", "languageConfig", "modeConfig",
                             "compatibilityModeConfig", "networkConfig", "cloudConfig", "networkHandoverComplete",
                             "entryPath", "provisionId", "docStepAvailable", "docsProductSplit",
                             "externalDocsAcknowledged", "periphery"};

} // namespace

// Each test sends a run through report() to a simulator of its own and then reads three places:
// the settings store, the simulator's telemetry log and the captured log lines. Simulator, client
// and store are rebuilt for each test, while clock, sleeper and platform are shared by all of
// them.
class TstProvisionReport : public QObject {
    Q_OBJECT

    FakeClock m_clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 123))};
    // The client holds a plain pointer to this, so it has to outlive m_api.
    FakeSleeper m_sleeper;
    // Filled once in initTestCase(). A test that changes it must put the old values back before
    // its checks.
    test::FakePlatform m_platform;
    std::unique_ptr<BackendSimulator> m_sim;
    std::shared_ptr<TelemetryApi> m_api;
    std::shared_ptr<MemoryPreferencesStore> m_prefs;
    std::shared_ptr<SettingsStore> m_store;
    // Lines of the current test only; init() empties the list.
    QStringList m_logs;
    // Lines of the whole run, never cleared, so that the search for secrets at the end covers
    // every test.
    QStringList m_allLogs;
    // Turns true once a simulator could listen. It tells a run in which tests really executed from
    // one in which all were skipped.
    bool m_ran = false;

    // Builds the state of a finished run. The device always carries kKey and the network settings
    // always carry kWifiPassword, so every document sent by these tests had the chance to leak
    // them. Only the Wi-Fi meter gets a serial of its own; other types share one.
    NewProvisionState brenvoRun(std::optional<PeripheryConfig> periphery = std::nullopt, DeviceType type = DeviceType::brenvo,
                                bool dummy = false) const
    {
        const QString serial = type == DeviceType::wifimeter ? QStringLiteral("4000512345")
                                                             : QStringLiteral("2001000000004711");
        const DevDevice device(QStringLiteral("Brenvo"), -1, serial, QStringLiteral("b0022500"),
                               QStringLiteral("192.168.1.20"), true, kKey, dummy);
        ModeConfig mode;
        mode.selectedMode = MainMode::mode3;
        mode.controlTolerance = 150;
        // The entry path "qr" and the id "run-42" reappear unchanged in the document. The vendor
        // is passed separately and is taken from the choice only if that was made by hand;
        // otherwise it is nullopt.
        return NewProvisionState::startRun(device, type, QStringLiteral("qr"), QStringLiteral("run-42"))
            .withLanguageConfig(LanguageConfig{DeviceLanguage::english})
            .withModeConfig(mode)
            .withNetworkConfig(NetworkConfig{.mode = NetworkMode::wifi, .wifiSsid = "Home", .wifiPassword = kWifiPassword})
            .withPeripheryConfig(periphery)
            .withPeripheryVendor(periphery && periphery->asManual() ? std::optional(periphery->asManual()->vendor)
                                                                     : std::nullopt)
            .withDocStepAvailable(true);
    }

    // Waits for the task to finish, so the caller can check store, simulator and logs right after
    // the call. preSetup set to nullopt means that the device's status is unknown, which is not
    // the same as false.
    void report(const NewProvisionState &state, int attempt, const QString &outcome, std::optional<bool> preSetup,
                std::optional<QString> error = std::nullopt, std::optional<DeviceFailure> failure = std::nullopt)
    {
        waitForTask(reportProvision(state, m_api, m_store, attempt, outcome, preSetup, error, failure, m_clock,
                                    m_platform));
    }

    // The newest document the simulator received, or a null value if there was none. Refused
    // documents are recorded as well, so check the status where it matters.
    Json lastDocument() const
    {
        if (m_sim->telemetryLog().isEmpty())
            return Json();
        return m_sim->telemetryLog().last().document;
    }

    QStringList logsWith(const QString &needle) const { return m_logs.filter(needle); }

private slots:
    void initTestCase()
    {
        AppLogger::setConsoleSink([](const QString &) {});
        // Every line goes into both lists, because one is cleared before each test and the other
        // has to last until cleanupTestCase().
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) {
            m_logs << lines;
            m_allLogs << lines;
        });
        // Version and build are joined to "1.4.0+57" in the stored summary but stay two separate
        // fields in the document's client object.
        m_platform.package = PackageInfo{QStringLiteral("1.4.0"), QStringLiteral("57"), QString()};
        m_platform.os = QStringLiteral("10.0.22631");
    }

    void init()
    {
        m_logs.clear();
        m_sim = std::make_unique<BackendSimulator>(BackendSimConfig{.hmacKey = kHmacKey});
        // If the address can't be bound, the test is skipped and not failed, as that says
        // something about the surroundings and nothing about the report.
        if (!m_sim->listenHttp(QHostAddress(QStringLiteral("127.0.130.10"))))
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        m_ran = true;
        // The client talks to the simulator with the same signing key. Two-second timeouts keep a
        // stuck request from holding up the run.
        OndrelCloudClientOptions o;
        o.baseUrl = m_sim->httpUrl();
        o.hmacKey = kHmacKey;
        o.sleeper = &m_sleeper;
        o.connectTimeout = 2s;
        o.receiveTimeout = 2s;
        m_api = std::make_shared<TelemetryApi>(std::make_shared<OndrelCloudClient>(o));
        // An empty store for each test: no summary, a count of zero and no stored answer about
        // telemetry.
        m_prefs = std::make_shared<MemoryPreferencesStore>();
        m_store = std::make_shared<SettingsStore>(m_prefs);
    }

    void cleanup()
    {
        // The client goes first, so it never outlives the server it talks to.
        m_api.reset();
        m_sim.reset();
    }

    void cleanupTestCase()
    {
        // Runs after the last test and searches the lines of all of them, for the password in both
        // forms and for the device key.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword));
        for (const QString &line : m_allLogs) {
            QVERIFY2(!line.contains(kWifiPassword) && !line.contains(encoded), qPrintable(line));
            QVERIFY2(!line.contains(kKey), qPrintable(line));
        }
        // Searching an empty list would succeed without proving anything, so lines must exist if
        // at least one test ran.
        QVERIFY(!m_ran || !m_allLogs.isEmpty());
    }

    void successStoresTheSummaryAndSendsTheDocument()
    {
        const NewProvisionState state = brenvoRun(manualTcp(true, false));
        report(state, 1, QStringLiteral("success"), false);

        const std::optional<ProvisionSummary> summary = m_store->lastProvision();
        QVERIFY(summary);
        // The time is that of the fake clock with its 123 milliseconds and without a zone suffix.
        QCOMPARE(*summary, (ProvisionSummary{QStringLiteral("brenvo"), QStringLiteral("2001000000004711"),
                                             QStringLiteral("1.4.0+57"), QStringLiteral("2026-03-01T12:00:00.123")}));
        QCOMPARE(m_store->goodProvisions(), 1);

        QCOMPARE(m_sim->telemetryLog().size(), 1);
        const BackendSimTelemetryRecord &record = m_sim->telemetryLog().first();
        QVERIFY(record.signatureValid);
        QCOMPARE(record.status, 200);
        const Json &doc = record.document;
        // preSetupCompleted is present because false was passed, and there is no "error" or
        // "failure" key on success.
        QCOMPARE(keysOf(doc), (kStateKeys + QStringList{"preSetupCompleted", "dummyDevice", "outcome", "uploadAttempt",
                                                        "client"}));
        COMPARE_JSON(doc["pageStack"], Json::array({"languageSelection"}));
        // Compares the whole object, so an added field, above all the device key, would fail here.
        COMPARE_JSON(doc["device"], Json::parse(R"({"device":"Brenvo","brenvo9s":-1,"sn":"2001000000004711",)"
                                            R"("fwversion":"b0022500","ipAddress":"192.168.1.20","isHttps":true})"));
        COMPARE_JSON(doc["deviceType"], Json("brenvo"));
        // Only mode and network name are allowed; the password set in brenvoRun() must be dropped.
        COMPARE_JSON(doc["networkConfig"], Json::parse(R"({"mode":"wifi","wifiSsid":"Home"})"));
        COMPARE_JSON(doc["modeConfig"]["selectedMode"], Json("mode3"));
        QCOMPARE(keysOf(doc["modeConfig"]),
                 (QStringList{"selectedMode", "auxRelayEnabled", "auxRelayMinPower", "controlTolerance", "m3RelayMode",
                              "m3RelayLoad", "m3RelayMeterId", "schaltLev", "schaltMde", "schaltT1", "schaltT2",
                              "schaltT3"}));
        COMPARE_JSON(doc["entryPath"], Json("qr"));
        COMPARE_JSON(doc["provisionId"], Json("run-42"));
        COMPARE_JSON(doc["docStepAvailable"], Json(true));
        // A state value that was never set is sent as null and its key stays, so the key list is
        // the same for each run.
        COMPARE_JSON(doc["docsProductSplit"], Json());
        // The vendor is reduced to its name and the product to name, code, protocol and device
        // type. The registers are left out, and the probe keeps an explicit null for the missing
        // error.
        COMPARE_JSON(doc["periphery"],
                 Json::parse(R"({"mode":"manual","vendor":"Aurivane","product":"Aurivane Grid","ctrl":12,)"
                             R"("protocol":"modbus_tcp","deviceType":"meter","probe":{"ip":"192.168.1.50",)"
                             R"("verified":true,"forced":false,"readValue":-230.5,"error":null}})"));
        QCOMPARE(keysOf(doc["periphery"]),
                 (QStringList{"mode", "vendor", "product", "ctrl", "protocol", "deviceType", "probe"}));
        COMPARE_JSON(doc["preSetupCompleted"], Json(false));
        COMPARE_JSON(doc["dummyDevice"], Json(false));
        COMPARE_JSON(doc["outcome"], Json("success"));
        COMPARE_JSON(doc["uploadAttempt"], Json(1));
        COMPARE_JSON(doc["client"], Json::parse(R"({"buildMode":"release","appVersion":"1.4.0","appBuild":"57",)"
                                            R"("platform":"windows","osVersion":"10.0.22631"})"));
        // Neither secret, nor the catalogue entry, nor the upload flag.
        const QString raw = QString::fromUtf8(record.body);
        // Searches the raw body rather than known fields, so a secret under an unexpected key is
        // found too.
        QVERIFY(!raw.contains(kWifiPassword) && !raw.contains(kKey));
        QVERIFY(!raw.contains(QLatin1String("example.invalid")));
        QVERIFY(!raw.contains(QLatin1String("uploadCompleted")));
        QCOMPARE(logsWith(QStringLiteral("Uploading provision telemetry")).size(), 1);
    }

    void failedUploadSendsOnlyTheDocument_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failureJson");
        // The status column uses 0 for "no status", since the table holds a plain int. The
        // expected JSON then has no statusCode key, as the second row shows.
        QTest::newRow("device answered 500")
            << "HttpException [badResponse]: POST https://192.168.1.20/setup.jsn answered status 500"
            << int(DeviceFailureKind::badStatus) << 500 << R"({"kind":"badStatus","statusCode":500})";
        QTest::newRow("the key path") << "Devicekey required but not provided" << int(DeviceFailureKind::authRequired)
                                      << 0 << R"({"kind":"authRequired"})";
    }

    void failedUploadSendsOnlyTheDocument()
    {
        QFETCH(QString, error);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, failureJson);
        // Turns the table's 0 back into nullopt: 500 gives a failure with a status, 0 one without.
        DeviceFailure failure{DeviceFailureKind(kind), status ? std::optional<int>(status) : std::nullopt, {}};
        report(brenvoRun(manualTcp(true, false)), 3, QStringLiteral("upload_failed"), std::nullopt, error, failure);
        QVERIFY(!m_store->lastProvision());
        QCOMPARE(m_store->goodProvisions(), 0);
        // A failed upload may not touch the preferences at all, so the number of writes is checked
        // besides the values.
        QCOMPARE(m_prefs->writeCount(), 0);
        const Json doc = lastDocument();
        // No "preSetupCompleted": the device's status was not known.
        QCOMPARE(keysOf(doc), (kStateKeys + QStringList{"dummyDevice", "outcome", "uploadAttempt", "error", "failure",
                                                        "client"}));
        COMPARE_JSON(doc["outcome"], Json("upload_failed"));
        COMPARE_JSON(doc["uploadAttempt"], Json(3));
        // The text arrives word for word, address included, because it holds neither secret.
        QCOMPARE(QString::fromStdString(doc["error"].get<std::string>()), error);
        COMPARE_JSON(doc["failure"], Json::parse(failureJson.toStdString()));
    }

    void reviewCount_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("periphery"); // 0 none, 1 TCP verified, 2 TCP forced, 3 slave
        QTest::addColumn<bool>("counted");
        QTest::addColumn<QString>("line");
        // No periphery is chosen in this row, so the log reports it as reachable; the device type
        // alone keeps the run from counting.
        QTest::newRow("Wi-Fi meter never counts")
            << int(DeviceType::wifimeter) << 0 << false
            << "Not counting this run towards the review prompt (device=wifimeter, peripheryReachable=true)";
        QTest::newRow("TCP product continued by force")
            << int(DeviceType::brenvo) << 2 << false
            << "Not counting this run towards the review prompt (device=brenvo, peripheryReachable=false)";
        QTest::newRow("TCP product that answered") << int(DeviceType::brenvo) << 1 << true << "";
        QTest::newRow("slave product") << int(DeviceType::brenvo) << 3 << true << "";
        QTest::newRow("no periphery") << int(DeviceType::kestro) << 0 << true << "";
    }

    void reviewCount()
    {
        QFETCH(int, type);
        QFETCH(int, periphery);
        QFETCH(bool, counted);
        QFETCH(QString, line);
        const std::optional<PeripheryConfig> p = periphery == 1 ? std::optional(manualTcp(true, false))
            : periphery == 2                                   ? std::optional(manualTcp(false, true))
            : periphery == 3                                   ? std::optional(slave())
                                                               : std::nullopt;
        // preSetup is true throughout, so the count depends only on device type and periphery.
        report(brenvoRun(p, DeviceType(type)), 1, QStringLiteral("success"), true);
        // The summary is stored for each successful run, also for those that don't count. Only the
        // review counter is selective.
        QVERIFY(m_store->lastProvision());
        QCOMPARE(m_store->lastProvision()->deviceType, valueName(DeviceType(type)));
        QCOMPARE(m_store->goodProvisions(), counted ? 1 : 0);
        QCOMPARE(logsWith(QStringLiteral("Not counting")).size(), counted ? 0 : 1);
        if (!line.isEmpty())
            QCOMPARE(logsWith(line).size(), 1);
        // A run without periphery sends null under the key. The lookup goes through keys that the
        // state writes each time.
        if (periphery == 0)
            COMPARE_JSON(lastDocument()["periphery"], Json());
    }

    void consent()
    {
        // Absent: the document goes.
        report(brenvoRun(), 1, QStringLiteral("success"), true);
        QCOMPARE(m_sim->telemetryLog().size(), 1);

        // From here on nothing may be sent. Of the three runs only the first reaches the
        // simulator, so its log stays at 1 while two skip lines appear. The counter ends at 2,
        // because the third run failed.
        waitForTask(m_store->setTelemetryEnabled(false));
        report(brenvoRun(), 2, QStringLiteral("success"), true);
        report(brenvoRun(), 3, QStringLiteral("upload_failed"), true, QStringLiteral("x"));
        QCOMPARE(m_sim->telemetryLog().size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Telemetry opted out — skipping provision upload")).size(), 2);
        QCOMPARE(m_store->goodProvisions(), 2); // the successes still count
    }

    void eachStepIsGuardedOnItsOwn()
    {
        // Makes both storing steps fail. A slave product is used because its run does count, so
        // the counting step is reached and has to fail by itself. Two separate log lines prove
        // that the first failure didn't end the report.
        m_prefs->setFailSaves(true);
        report(brenvoRun(slave()), 1, QStringLiteral("success"), true);
        QCOMPARE(logsWith(QStringLiteral("Could not store the last provision summary")).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("Could not count the successful provision")).size(), 1);
        QCOMPARE(m_sim->telemetryLog().size(), 1); // the document still went
        QVERIFY(m_sim->telemetryLog().first().signatureValid);
    }

    void refusedDocumentEndsTheReportQuietly()
    {
        // The next telemetry request gets a 500. The simulator still records the document,
        // together with that status.
        m_sim->scriptNext(QStringLiteral("/api/v1/telemetry"), BackendSimAnswer{500, "{\"error\":\"down\"}", "application/json", {}});
        // Leaves only lines written by the report, as the last check counts every WARN line.
        m_logs.clear();
        report(brenvoRun(), 1, QStringLiteral("upload_failed"), true, QStringLiteral("x"));
        QCOMPARE(m_sim->telemetryLog().size(), 1);
        QCOMPARE(m_sim->telemetryLog().first().status, 500);
        QCOMPARE(logsWith(QStringLiteral("WARN Provision telemetry upload failed: ")).size(), 1);
        QCOMPARE(logsWith(QStringLiteral("DEBUG Telemetry failure stack: ")).size(), 1);
        // One failure makes one warning; the stack goes out at debug level and must not add a
        // second.
        QCOMPARE(logsWith(QStringLiteral("WARN")).size(), 1);
    }

    void runWithoutDeviceReportsNothing()
    {
        // A default state has no device. The report must end before its first step, so even a
        // "success" stores nothing, sends nothing and logs no line about counting.
        report(NewProvisionState(), 1, QStringLiteral("success"), true);
        QVERIFY(m_sim->telemetryLog().isEmpty());
        QCOMPARE(m_prefs->writeCount(), 0);
        QVERIFY(m_logs.filter(QStringLiteral("Not counting")).isEmpty());
    }

    void unknownPackageAndDummyDevice()
    {
        // Without package data the summary says "unknown", while the document leaves out
        // appVersion and appBuild instead of sending a placeholder.
        m_platform.package.reset();
        report(brenvoRun(std::nullopt, DeviceType::brenvo, true), 1, QStringLiteral("success"), true);
        // Restored before the checks, because a failing check returns at once and would leave the
        // later tests without package data.
        m_platform.package = PackageInfo{QStringLiteral("1.4.0"), QStringLiteral("57"), QString()};
        QCOMPARE(m_store->lastProvision()->appVersion, QStringLiteral("unknown"));
        const Json doc = lastDocument();
        COMPARE_JSON(doc["dummyDevice"], Json(true));
        QCOMPARE(keysOf(doc["client"]), (QStringList{"buildMode", "platform", "osVersion"}));
    }

    void secretsInAnErrorTextNeverReachTheDocument()
    {
        // Puts in the password plain and encoded, and the device key. The three-argument arg()
        // fills all markers in one pass, so percent signs inside the encoded password are not
        // taken for markers.
        const QString error = QStringLiteral("failed: wifi_pwd=%1 pw=%2 (%3)")
                                  .arg(kWifiPassword, kKey, QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword)));
        report(brenvoRun(), 1, QStringLiteral("upload_failed"), true, error);
        const QString raw = QString::fromUtf8(m_sim->telemetryLog().last().body);
        QVERIFY2(!raw.contains(kWifiPassword) && !raw.contains(kKey), qPrintable(raw));
        QVERIFY2(!raw.contains(QString::fromLatin1(QUrl::toPercentEncoding(kWifiPassword))), qPrintable(raw));
        // The whole "wifi_pwd=..." pair becomes ***, name included. For the key only the value is
        // replaced, which leaves "pw=***", and the encoded password in brackets becomes ***. The
        // rest of the text survives.
        QVERIFY(raw.contains(QLatin1String("\"error\":\"failed: *** pw=*** (***)\"")));
    }

    void peripheryObjects()
    {
        // Calls telemetryPeriphery() directly, with no report around it. A discovered device gives
        // its own address and model and has no probe, and unlike a manual choice it sends neither
        // protocol nor device type.
        NetworkDevice found;
        found.ip = QStringLiteral("192.168.1.77");
        found.vendor = QStringLiteral("Aurivane");
        found.modelId = QStringLiteral("AG-10");
        found.product = Product(tcpMeter());
        COMPARE_JSON(*telemetryPeriphery(PeripheryConfig(AutoPeripheryConfig{found})),
                 Json::parse(R"({"mode":"auto","ip":"192.168.1.77","vendor":"Aurivane","model":"AG-10",)"
                             R"("product":"Aurivane Grid","ctrl":12})"));
        // Fields the device doesn't have are left out altogether, not sent as null.
        NetworkDevice bare;
        bare.ip = QStringLiteral("192.168.1.78");
        COMPARE_JSON(*telemetryPeriphery(PeripheryConfig(AutoPeripheryConfig{bare})),
                 Json::parse(R"({"mode":"auto","ip":"192.168.1.78"})"));
        // With only a vendor chosen, the product keys are missing but the probe object is still
        // sent with its defaults, nulls included.
        COMPARE_JSON(*telemetryPeriphery(PeripheryConfig::manualVendor(Vendor{.name = QStringLiteral("V")})),
                 Json::parse(R"({"mode":"manual","vendor":"V","probe":{"ip":"","verified":false,"forced":false,)"
                             R"("readValue":null,"error":null}})"));
        // A hand-entered configuration is passed on whole: the object must equal the
        // configuration's own toJson(), including the probe flag set here.
        AdvancedModbusConfig c;
        c.probeVerified = true;
        const Json advanced = *telemetryPeriphery(PeripheryConfig(AdvancedPeripheryConfig{c}));
        QCOMPARE(keysOf(advanced), (QStringList{"mode", "config"}));
        COMPARE_JSON(advanced["config"], c.toJson());
        COMPARE_JSON(advanced["config"]["probeVerified"], Json(true));
        // No choice gives nullopt and not an empty object; in a full document this shows up as
        // null.
        QVERIFY(!telemetryPeriphery(std::nullopt));
    }
};

QTEST_GUILESS_MAIN(TstProvisionReport)
#include "tst_provision_report.moc"
