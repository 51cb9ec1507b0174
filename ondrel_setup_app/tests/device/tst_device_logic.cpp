// The device page's values without widgets: energy-flow values and marker timing, the
// derived page values per device type, the legacy set-up look-up against the simulated
// download server, the web view's rules, and reboot and reset against the simulated
// device. Runs inside a private network namespace (127.0.127.N).
#include "ondrel_core/components/energy_snowflake.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/device_screen/device_screen_model.h"
#include "ondrel_setup_app/providers/device_screen/device_web_policy.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"
#include "ondrel_setup_app/providers/device_screen/snowflake_power.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/download-simulator/core/download_sim.h"

#include <QCoroTask>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

// QtTest passes table values through QVariant, so the column types used by addColumn and QFETCH
// below have to be known to the meta-type system.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<ondrel::DeviceTile>)
Q_DECLARE_METATYPE(QList<ondrel::FwPartStatus>)

namespace {

// Runs a coroutine to its end from an ordinary test slot. A small runner awaits the task and
// stores either its value or its exception, while this function keeps the event loop turning. The
// result is then moved out or the exception rethrown, which is what lets QVERIFY_THROWS_EXCEPTION
// see failures of asynchronous calls.
template <class T>
T runSync(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr failure;
    // The runner refers to out, failure and task by reference, and its captures live in the lambda
    // object, so the lambda is kept in a named variable for as long as the coroutine runs.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto t = runner();
    QElapsedTimer clock;
    clock.start();
    // Either outcome ends the wait. Without the check on failure, a task that throws would hold
    // the test for the full 20 seconds and then be reported as a timeout.
    while (!out && !failure && clock.elapsed() < 20000)
        QTest::qWait(5);
    if (!out && !failure)
        throw std::runtime_error("timed out");
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

// Describes a device with the simulator's own model and serial for the type. An empty firmware
// means the simulator's default version, which keeps the description in step with a SimDevice of
// that type.
DevDevice deviceOf(const QString &type, const QString &ip, bool https = false, QString firmware = {})
{
    const QString sn = SimDevice::defaultSerial(type);
    if (firmware.isEmpty())
        firmware = SimDevice::defaultFirmware(type);
    return DevDevice(SimDevice::defaultModel(type), type == QLatin1String("brenvo9s") ? 1 : 0, sn, firmware, ip,
                     https);
}

// Only the kind and the two versions vary between tests; the other spec values are fixed fillers
// that the expectations here do not look at.
FwPartStatus part(FwPartKind kind, QString installed, QString offered)
{
    return FwPartStatus(FwPartSpec(kind, QStringLiteral("x"), QStringLiteral("k"), std::nullopt), installed, offered);
}

// The space is written as %20 because the expected addresses below are compared in fully encoded
// form. The host differs from that of the simulated server, so a result on it can be told apart
// from a looked-up page.
const QUrl kFallback(QStringLiteral("http://fallback.example/websetup/Ondrel%20Websetup%2000329.32.html"));

} // namespace

// QtTest runs the private slots one after another. A slot whose name ends in _data fills the table
// for the slot of the same name, which then runs once per row.
class TestDeviceLogic : public QObject {
    Q_OBJECT

private slots:
    // The logger is global state, so it is put back to its initial state before the first test.
    void initTestCase() { AppLogger::resetForTests(); }

    // ---- energy flow -------------------------------------------------------------

    void snowflakePowerFromData_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<double>>("heater");
        QTest::addColumn<std::optional<double>>("surplus");
        QTest::addColumn<std::optional<double>>("house");
        const std::optional<double> none;
        // A number sent as text does not count as a reading, so the heater value comes from the
        // next usable key, power_brv.
        QTest::newRow("text power is skipped") << QByteArray(R"({"power":"12","power_brv":1500})")
                                               << std::optional<double>(1500) << none << none;
        // The key decides, not its place in the JSON: power_brv9 comes second in the text and
        // still wins over the power_tyrmel before it.
        QTest::newRow("heater key order") << QByteArray(R"({"power_tyrmel":3,"power_brv9":2,"power_tyrmel2":4})")
                                          << std::optional<double>(2) << none << none;
        // The house value is m1sum minus surplus minus heater: 3000 - (-200) - 1000 = 2200. A
        // negative m0sum therefore raises it.
        QTest::newRow("surplus from m0sum, house derived")
            << QByteArray(R"({"m0sum":-200,"m1sum":3000,"power":1000})") << std::optional<double>(1000)
            << std::optional<double>(-200) << std::optional<double>(2200);
        // 1000 - 500 - 800 would be -300, which is raised to 0.
        QTest::newRow("negative house clamped")
            << QByteArray(R"({"m1sum":1000,"m0sum":500,"power":800})") << std::optional<double>(800)
            << std::optional<double>(500) << std::optional<double>(0);
        // The expected -400 is the clamped 0 plus power 800 minus power_system 1200. Without the
        // clamp in between, the result would be -300 + 800 - 1200 = -700, so this row pins the
        // order of the two steps and shows that the final value may be negative.
        QTest::newRow("power_system after the clamp")
            << QByteArray(R"({"m1sum":1000,"m0sum":500,"power":800,"power_system":1200})")
            << std::optional<double>(800) << std::optional<double>(500) << std::optional<double>(-400);
        // The surplus shown is 50, but the house value takes off m0sum: 1000 - 100 - 200 - 100 -
        // 50 = 550. Subtracting surplus instead would give 600. With no heater reading, nothing is
        // taken off for it.
        QTest::newRow("surplus wins, m0sum still subtracted")
            << QByteArray(R"({"surplus":50,"m0sum":100,"m1sum":1000,"m2sum":200,"m3sum":100,"m4sum":50})") << none
            << std::optional<double>(50) << std::optional<double>(550);
        // A null power counts as missing, and without m1sum there is no base to derive the house
        // value from, so it stays unset rather than 0.
        QTest::newRow("surplus without m1sum: no house")
            << QByteArray(R"({"surplus":-10,"power":null})") << none << std::optional<double>(-10) << none;
        // Fractions are accepted as they are, while null and an object in place of a number leave
        // the value unset.
        QTest::newRow("reals, nulls and objects") << QByteArray(R"({"power":12.5,"m1sum":null,"surplus":{"a":1}})")
                                                  << std::optional<double>(12.5) << none << none;
    }
    void snowflakePowerFromData()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<double>, heater);
        QFETCH(std::optional<double>, surplus);
        QFETCH(std::optional<double>, house);
        const SnowflakePower p = SnowflakePower::fromDataJson(parseJson(json));
        QCOMPARE(p.heater, heater);
        QCOMPARE(p.surplus, surplus);
        QCOMPARE(p.house, house);
    }

    void snowflakePowerKeepsMeters()
    {
        // The meters are kept with their sign, and the text "9" is dropped rather than converted,
        // like the text power in the table above.
        const SnowflakePower p =
            SnowflakePower::fromDataJson(parseJson(R"({"m1sum":3000,"m2sum":-150,"m3sum":7000,"m4sum":"9"})"));
        QCOMPARE(p.m1sum, std::optional<double>(3000));
        QCOMPARE(p.m2sum, std::optional<double>(-150));
        QCOMPARE(p.m3sum, std::optional<double>(7000));
        QVERIFY(!p.m4sum);
        QVERIFY(!p.house); // no surplus and no m0sum
        // JSON that is not an object gives the same result as no data at all, without an
        // exception.
        QCOMPARE(SnowflakePower::fromDataJson(parseJson("[1,2]")), SnowflakePower{});
    }

    void arrowStepDurationTable_data()
    {
        // The moving rows fit 8 / (1 + log10(|watts|)²) seconds. For -100 W the logarithm is 2, so
        // 8 / 5 = 1.6. Squaring makes 0.1 W and 10 W equally fast, and the sign of the power does
        // not change the time. A duration of 0 stands for no movement, not for infinite speed.
        QTest::addColumn<double>("watts");
        QTest::addColumn<double>("seconds");
        QTest::newRow("0 W still") << 0.0 << 0.0;
        QTest::newRow("NaN still") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("infinite still") << std::numeric_limits<double>::infinity() << 0.0;
        QTest::newRow("1 W") << 1.0 << 8.0;
        QTest::newRow("10 W") << 10.0 << 4.0;
        QTest::newRow("0.1 W") << 0.1 << 4.0;
        QTest::newRow("-100 W") << -100.0 << 1.6;
        QTest::newRow("1000 W") << 1000.0 << 0.8;
        QTest::newRow("10 kW") << 10000.0 << 8.0 / 17;
    }
    void arrowStepDurationTable()
    {
        QFETCH(double, watts);
        QFETCH(double, seconds);
        // The small tolerance allows for rounding in the logarithm and in values such as 8 / 17. A
        // NaN result would still fail, since a comparison with NaN is false.
        QVERIFY2(std::abs(arrowStepDuration(watts) - seconds) < 1e-12, qPrintable(QString::number(arrowStepDuration(watts))));
    }

    void markersMoveOneSpacingPerStep()
    {
        const double length = 80; // spacing 10
        // Still arm: ticks at 0, 10, ... 70; the one at the hub end is invisible.
        std::vector<FlowMarker> still = flowMarkers(length, 0, 123.4);
        // Eight positions less the invisible one leave seven markers. The odd time of 123.4 s
        // shows that time has no influence at 0 W.
        QCOMPARE(int(still.size()), 7);
        QCOMPARE(still.front(), (FlowMarker{10, 1}));
        QCOMPARE(still.back(), (FlowMarker{70, 1}));
        // +100 W: 1.6 s per spacing; a quarter step later every marker moved 2.5 outwards.
        const std::vector<FlowMarker> out = flowMarkers(length, 100, 0.4);
        // 0.4 s of a 1.6 s step is a phase of 0.25, and 0.25 of the spacing of 10 is 2.5. The
        // marker fades in over its first spacing, so its opacity is 2.5 / 10 = 0.25 as well.
        QCOMPARE(out.front().distance, 2.5);
        QCOMPARE(out.front().opacity, 0.25);
        QCOMPARE(out[1].distance, 12.5);
        // -100 W: the same phase measured from the node end, moving inwards.
        const std::vector<FlowMarker> in = flowMarkers(length, -100, 0.4);
        // The distance is still counted from the hub: 80 - 2.5 = 77.5. The fade now applies at the
        // node end, where the marker enters.
        QCOMPARE(in.front().distance, 77.5);
        QCOMPARE(in.front().opacity, 0.25);
        // A whole step later the picture is the same again.
        const std::vector<FlowMarker> later = flowMarkers(length, 100, 2.0);
        QCOMPARE(later.size(), out.size());
        // 2.0 s is 1.25 steps, so only the fraction 0.25 remains. The tolerance covers the
        // rounding left over from removing the whole step.
        QVERIFY(std::abs(later.front().distance - 2.5) < 1e-9);
        // An arm without length has no room for markers, even with power flowing.
        QVERIFY(flowMarkers(0, 100, 1).empty());
    }

    // ---- derived page values -------------------------------------------------------

    void tilesAndSectionsPerType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QList<DeviceTile>>("tiles");
        QTest::addColumn<bool>("statusCard");
        QTest::addColumn<bool>("statistics");
        using T = DeviceTile;
        // The lists are compared element by element, so these rows fix the order of the tiles as
        // well as their presence.
        const QList<T> web{T::newProvision, T::webInterface, T::reboot, T::factoryReset};
        const QList<T> noWeb{T::newProvision, T::reboot, T::factoryReset};
        // The brenvo is offered only the legacy page, and only over plain HTTP; the https row
        // loses the web tile. The kestro has its own interface and keeps the tile over https.
        QTest::newRow("brenvo http: legacy web") << "brenvo" << false << web << true << true;
        QTest::newRow("brenvo https: no web") << "brenvo" << true << noWeb << true << true;
        QTest::newRow("brenvo9s http") << "brenvo9s" << false << web << true << true;
        QTest::newRow("kestro https, own web") << "kestro" << true << web << true << true;
        QTest::newRow("tyrmel 2") << "actyrmel2" << false << web << true << true;
        QTest::newRow("dravik: no statistics") << "dravikIot35" << true << web << true << false;
        QTest::newRow("dc tyrmel http") << "dctyrmel2" << false << web << true << false;
        // The meter gets its settings tile first and no web tile, and both the status card and the
        // statistics are left out.
        QTest::newRow("wifi meter") << "wifimeter" << false
                                    << QList<T>{T::meterSettings, T::newProvision, T::reboot, T::factoryReset}
                                    << false << false;
    }
    void tilesAndSectionsPerType()
    {
        QFETCH(QString, type);
        QFETCH(bool, https);
        QFETCH(QList<DeviceTile>, tiles);
        QFETCH(bool, statusCard);
        QFETCH(bool, statistics);
        // With no firmware parts and no look-up result, the model has only the device description
        // and the fallback address to work from. Language and fallback are the same for each row,
        // so differences come from type and https.
        const DeviceScreenModel m = deriveDeviceScreen(deviceOf(type, QStringLiteral("192.168.1.7"), https), {},
                                                       std::nullopt, QStringLiteral("de"), kFallback);
        QCOMPARE(m.tiles, tiles);
        QCOMPARE(m.showsStatusCard, statusCard);
        QCOMPARE(m.showsStatistics, statistics);
    }

    void unknownTypeGetsNoLegacyPage()
    {
        // A model and serial that match no known type leave the type unset. The page still offers
        // provisioning, reboot and factory reset, but nothing that depends on knowing the type.
        DevDevice odd(QStringLiteral("Mystery"), -1, QStringLiteral("99990000"), QStringLiteral("x1"),
                      QStringLiteral("10.0.0.5"), false);
        const DeviceScreenModel m = deriveDeviceScreen(odd, {}, std::nullopt, QStringLiteral("en"), kFallback);
        QVERIFY(!m.type);
        QVERIFY(!m.webOffered);
        QCOMPARE(m.tiles, (QList<DeviceTile>{DeviceTile::newProvision, DeviceTile::reboot, DeviceTile::factoryReset}));
        QVERIFY(!m.showsStatistics);
    }

    void webTargetAndLegacyAddress()
    {
        // Without its own web interface: the legacy page itself, fallback while the look-up runs.
        const DevDevice brenvo = deviceOf(QStringLiteral("brenvo"), QStringLiteral("192.168.1.7"));
        // The missing look-up result selects the fallback address. The device's IP goes into the
        // query, and pt, which is not among the page's languages, becomes en.
        DeviceScreenModel m = deriveDeviceScreen(brenvo, {}, std::nullopt, QStringLiteral("pt"), kFallback);
        QVERIFY(m.webOffered);
        QCOMPARE(m.webTarget().legacy, true);
        QCOMPARE(m.webTarget().legacyUrl->toString(QUrl::FullyEncoded),
                 QStringLiteral("http://fallback.example/websetup/Ondrel%20Websetup%2000329.32.html?ip=192.168.1.7&presel=setup&lang=en"));
        const QUrl resolved(QStringLiteral("https://pages.example:8443/ws/v2.html?ip=1.1.1.1&x=y#top"));
        m = deriveDeviceScreen(brenvo, {}, resolved, QStringLiteral("fr"), kFallback);
        QCOMPARE(m.webTarget().legacyUrl->toString(QUrl::FullyEncoded),
                 QStringLiteral("https://pages.example:8443/ws/v2.html?ip=192.168.1.7&presel=setup&lang=fr"));

        // With its own interface over plain HTTP: its own pages, the legacy address passed along.
        const DevDevice kestro = deviceOf(QStringLiteral("kestro"), QStringLiteral("192.168.1.8"));
        m = deriveDeviceScreen(kestro, {}, std::nullopt, QStringLiteral("it"), kFallback);
        QVERIFY(m.hasLocalWebInterface);
        QCOMPARE(m.webTarget().legacy, false);
        QVERIFY(m.webTarget().legacyUrl.has_value());
        // The controller's installed version decides the capabilities: too old a Kestro has none.
        const QList<FwPartStatus> old{part(FwPartKind::controller, QStringLiteral("k0000300"), QStringLiteral("k0000411"))};
        m = deriveDeviceScreen(kestro, old, std::nullopt, QStringLiteral("it"), kFallback);
        QCOMPARE(m.versionInUse, QStringLiteral("k0000300"));
        QVERIFY(!m.hasLocalWebInterface);
        QCOMPARE(m.webTarget().legacy, true);
        QCOMPARE(m.offeredVersion, std::optional<QString>(QStringLiteral("k0000411")));
    }

    void updateOffer_data()
    {
        QTest::addColumn<QList<FwPartStatus>>("parts");
        QTest::addColumn<std::optional<QString>>("offered");
        using K = FwPartKind;
        // The offer is the version text of the part to update, or unset when there is none.
        QTest::newRow("no parts") << QList<FwPartStatus>{} << std::optional<QString>();
        // Versions are compared by their digits: both texts reduce to 0022500, so the different
        // punctuation is not an update.
        QTest::newRow("same digits, other text")
            << QList<FwPartStatus>{part(K::controller, "b0022500", "b-002-2500")} << std::optional<QString>();
        // A controller that is up to date does not end the search; the power stage's offer is used
        // instead.
        QTest::newRow("power stage only")
            << QList<FwPartStatus>{part(K::controller, "b0022500", "b0022500"), part(K::powerStage, "p0001200", "p0001300")}
            << std::optional<QString>("p0001300");
        QTest::newRow("controller first even when later in the list")
            << QList<FwPartStatus>{part(K::powerStage, "p0001200", "p0001300"), part(K::controller, "b0022500", "b0022600")}
            << std::optional<QString>("b0022600");
        // The test is for a difference, not for a higher number, so 22400 is offered over 22500.
        QTest::newRow("a lower offer counts") << QList<FwPartStatus>{part(K::controller, "b0022500", "b0022400")}
                                              << std::optional<QString>("b0022400");
    }
    void updateOffer()
    {
        QFETCH(QList<FwPartStatus>, parts);
        QFETCH(std::optional<QString>, offered);
        QCOMPARE(offeredUpdateVersion(parts), offered);
    }

    // ---- legacy look-up ---------------------------------------------------------

    void legacyLookupCases()
    {
        QStringList log;
        AppLogger::resetForTests();
        // The sink writes to the local list by reference, so the logger has to be reset before
        // that list goes out of scope.
        AppLogger::init({}, [&](LogLevel, const QStringList &lines) { log << lines; });
        const testing::TestCertificate cert = testing::TestCertificate::a();
        DownloadSimConfig cfg;
        cfg.address = QHostAddress(QStringLiteral("127.0.127.30"));
        // Port 0 lets the system choose a free port, so the real one is known only after start()
        // and is read back for the server address below.
        cfg.httpsPort = 0;
        cfg.httpPort = 0;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert.certificate);
        tls.setPrivateKey(cert.key);
        cfg.tls = tls;
        DownloadSim sim(cfg);
        sim.start();

        LegacyWebsetupSettings settings;
        settings.downloadServer = QUrl(QStringLiteral("https://127.0.127.30:%1").arg(sim.httpsPort()));
        settings.fallbackUrl = kFallback;
        // The policy accepts exactly the simulator's certificate, by its SHA-256. The hash is
        // copied into the lambda, so the policy does not depend on cert staying alive.
        settings.certificatePolicy = [sha = cert.sha256()](const HttpCertificateCheck &c) { return c.leafSha256 == sha; };
        LegacyWebsetupApi api(settings);

        // 302 to the page server: taken as it is (the page's own query is replaced later).
        const std::optional<QUrl> found = runSync(api.resolveUrl(QStringLiteral("b0022500")));
        QVERIFY(found.has_value());
        QCOMPARE(found->host(), QStringLiteral("127.0.127.30"));
        QCOMPARE(found->path(), QStringLiteral("/websetup/Ondrel Websetup b0022500.html"));
        QCOMPARE(legacyWebsetupUrl(QStringLiteral("10.1.2.3"), found, QStringLiteral("nl"), kFallback).query(),
                 QStringLiteral("ip=10.1.2.3&presel=setup&lang=nl"));
        // A successful look-up writes exactly one line with the version and the address found.
        QVERIFY(log.filter(QStringLiteral("Websetup for b0022500: http://127.0.127.30")).size() == 1);

        // One answer that yields no usable address, with the warning it must log. Each case has
        // its own version string, so the filter on the log can expect exactly one hit.
        struct Case {
            QString version;
            LookupAnswer answer;
            QString warning;
        };
        // The three cases are a status without a Location, a scheme other than HTTP or HTTPS, and
        // a relative address, which is rejected rather than resolved against the server. Each
        // gives an empty result, not an exception.
        const QList<Case> cases = {
            {"v200", {200, {}}, "Websetup lookup for v200 returned no Location (status 200)"},
            {"vftp", {302, "ftp://files.example/ws.html"}, "Websetup lookup for vftp gave \"ftp://files.example/ws.html\""},
            {"vrel", {301, "/websetup/relative.html"}, "Websetup lookup for vrel gave \"/websetup/relative.html\""},
        };
        for (const Case &c : cases) {
            sim.setLookupAnswer(c.version, c.answer);
            QVERIFY(!runSync(api.resolveUrl(c.version)));
            QVERIFY2(log.filter(c.warning).size() == 1, qPrintable(c.version));
        }
        // A failing server is a failure of the look-up, not an answer.
        sim.setLookupAnswer(QStringLiteral("v500"), {500, {}});
        QVERIFY_THROWS_EXCEPTION(HttpException, runSync(api.resolveUrl(QStringLiteral("v500"))));
        // Certificates are verified: an untrusted server fails.
        settings.certificatePolicy = {};
        LegacyWebsetupApi strict(settings);
        QVERIFY_THROWS_EXCEPTION(HttpException, runSync(strict.resolveUrl(QStringLiteral("b0022500"))));
        QCOMPARE(sim.lookups().count(QStringLiteral("b0022500")), 1); // nothing reached the server
        AppLogger::resetForTests();
    }

    void legacyLanguageCodes()
    {
        const QStringList expected = {"de", "en", "fr", "es", "it", "nl", "en", "en"};
        // The two lists are paired by index. Six codes pass through unchanged; pt and the empty
        // string become en.
        const QStringList given = {"de", "en", "fr", "es", "it", "nl", "pt", ""};
        for (int i = 0; i < given.size(); ++i) {
            const QUrl url = legacyWebsetupUrl(QStringLiteral("1.2.3.4"), std::nullopt, given[i], kFallback);
            QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("lang")), expected[i]);
        }
    }

    // ---- web view rules -----------------------------------------------------------

    void navigationPolicy_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("decision");
        // The decisions travel through the table as int because the enum has no meta-type
        // declaration here.
        const int allow = int(NavigationDecision::allow), external = int(NavigationDecision::openExternally),
                  refuse = int(NavigationDecision::refuse);
        QTest::newRow("empty") << "" << allow;
        QTest::newRow("about:blank") << "about:blank" << allow;
        QTest::newRow("device page") << "https://192.168.1.7/status.html" << allow;
        // Neither the port nor the choice between http and https matters once the host is the
        // device's.
        QTest::newRow("device over http") << "http://192.168.1.7:8080/x" << allow;
        // The host of the first page stays inside the view even though the path differs from the
        // one opened.
        QTest::newRow("initial host") << "http://pages.example/ws/other.html" << allow;
        QTest::newRow("another host") << "https://www.ondrel.example/downloads" << external;
        QTest::newRow("mailto refused") << "mailto:service@ondrel.example" << refuse;
        QTest::newRow("file refused") << "file:///etc/passwd" << refuse;
        QTest::newRow("javascript refused") << "javascript:alert(1)" << refuse;
        // The scheme is checked as well as the host: the device's own address does not make an ftp
        // link acceptable, and it is refused rather than passed to an external program.
        QTest::newRow("ftp on the device refused") << "ftp://192.168.1.7/" << refuse;
    }
    void navigationPolicy()
    {
        QFETCH(QString, request);
        QFETCH(int, decision);
        QCOMPARE(int(decideNavigation(QUrl(request), QStringLiteral("192.168.1.7"),
                                      QUrl(QStringLiteral("http://pages.example/ws/v2.html?ip=192.168.1.7")))),
                 decision);
    }

    void certificateOverride()
    {
        const DevDevice d = deviceOf(QStringLiteral("kestro"), QStringLiteral("192.168.1.7"), true);
        const QString pin = QStringLiteral("ab12");
        const QUrl page(QStringLiteral("https://192.168.1.7/index.html"));
        // Fingerprints are compared without regard to case, so AB12 matches the pinned ab12.
        QVERIFY(deviceCertificateAccepted(page, d, QStringLiteral("AB12"), pin));
        QVERIFY(!deviceCertificateAccepted(page, d, QStringLiteral("cd34"), pin)); // changed certificate
        QVERIFY(!deviceCertificateAccepted(page, d, QStringLiteral("ab12"), std::nullopt)); // nothing pinned
        // A matching fingerprint is not enough: the address must also be on the device's host and
        // use https, as this line and the next show.
        QVERIFY(!deviceCertificateAccepted(QUrl(QStringLiteral("https://192.168.1.8/")), d, pin, pin)); // other host
        QVERIFY(!deviceCertificateAccepted(QUrl(QStringLiteral("http://192.168.1.7/")), d, pin, pin));
    }

    void deviceKeyScriptOnlyForHttpsWithKey()
    {
        const DevDevice https = deviceOf(QStringLiteral("kestro"), QStringLiteral("192.168.1.7"), true);
        QVERIFY(deviceKeyScript(https).isEmpty());                                     // no key
        QVERIFY(deviceKeyScript(https.withPassword(QString())).isEmpty());            // empty key
        // The same device and key over plain HTTP give no script, so the key is not handed to a
        // page loaded without TLS.
        QVERIFY(deviceKeyScript(https.withIsHttps(false).withPassword(QStringLiteral("k"))).isEmpty());
        // The key contains what could break out of the script: a quote would end the string
        // literal, a closing script tag would end the element, and U+2028 is a line separator that
        // older JavaScript does not allow inside a string.
        const QString js = deviceKeyScript(https.withPassword(QStringLiteral("a\"b</script>\u2028")));
        QVERIFY(js.contains(QStringLiteral("window.top !== window")));
        // The device's origin appears as a string literal with its slashes escaped, in the same
        // way as the key below.
        QVERIFY(js.contains(QStringLiteral("\"https:\\/\\/192.168.1.7\"")));
        QVERIFY(js.contains(QStringLiteral("\"a\\\"b<\\/script>\\u2028\"")));
        QVERIFY(!js.contains(QStringLiteral("</script>")));
    }

    // ---- reboot and factory reset against the simulated device -------------------

    void rebootAndResetOutcomes()
    {
        // Client and cache are declared before the repository that is given them, so they are
        // destroyed after it.
        std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(2s, 2s);
        DevicePasswordCache cache(std::make_shared<MemoryCredentialStore>());
        auto repo = std::make_shared<HttpDeviceRepository>(*client, cache);

        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo");
        cfg.address = QHostAddress(QStringLiteral("127.0.127.2"));
        // The simulated device offers plain HTTP only, which matches deviceOf's default of https =
        // false. The downtime of 0 lets the next action follow the reboot without a pause.
        cfg.httpsPort = -1;
        cfg.rebootDowntimeMs = 0;
        SimDevice brenvo(cfg);
        brenvo.start();
        const DevDevice d = deviceOf(QStringLiteral("brenvo"), QStringLiteral("127.0.127.2"));

        DeviceActionOutcome r = runSync(runDeviceAction(repo, d, DeviceAction::reboot));
        QVERIFY(r.ok);
        // The counter is polled because the device may register the reboot only after its reply
        // has already completed the action.
        QTRY_COMPARE(brenvo.rebootCount(), 1);
        QVERIFY(brenvo.requests().last().target.contains("reboot_device=1"));

        // The injected 500 shows that a failed request comes back as an outcome with an error
        // text, not as an exception, and that the device is not reset. The fault has to be cleared
        // before the same action can succeed.
        brenvo.addFault(QStringLiteral("/setup.jsn=500"));
        r = runSync(runDeviceAction(repo, d, DeviceAction::factoryReset));
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QStringLiteral("500")), qPrintable(r.error));
        QCOMPARE(brenvo.factoryResetCount(), 0);
        brenvo.clearFaults();
        r = runSync(runDeviceAction(repo, d, DeviceAction::factoryReset));
        QVERIFY(r.ok);
        QTRY_COMPARE(brenvo.factoryResetCount(), 1);

        // The configuration is reused, so the meter also runs on HTTP only and without downtime.
        cfg.type = QStringLiteral("wifimeter");
        cfg.address = QHostAddress(QStringLiteral("127.0.127.3"));
        SimDevice meter(cfg);
        meter.start();
        const DevDevice m = deviceOf(QStringLiteral("wifimeter"), QStringLiteral("127.0.127.3"));
        QVERIFY(runSync(runDeviceAction(repo, m, DeviceAction::reboot)).ok);
        // The meter is restarted through a different request from the brenvo. The explicit
        // reset=false is what tells a plain reboot apart, so its absence would matter here.
        QCOMPARE(meter.requests().last().path, QStringLiteral("/api/restart"));
        QVERIFY(meter.requests().last().target.contains("reset=false"));
    }
};

// The tests create no widgets, so a main without a GUI application is enough; it still provides
// the event loop that runSync and the QTRY macros depend on.
QTEST_GUILESS_MAIN(TestDeviceLogic)
#include "tst_device_logic.moc"
