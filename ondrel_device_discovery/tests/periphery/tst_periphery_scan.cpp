// The periphery scan against real peers on 127.0.11.N: identification rules, the subnet
// walk, mDNS through an independent responder (python3-zeroconf), and product mode.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_discovery/periphery/arp_scanner.h"
#include "ondrel_device_discovery/periphery/vendor_identifier.h"
#include "ondrel_device_discovery/tests/periphery/support/periphery_test_support.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::test;
using ondrel::testing::TestCertificate;
using ondrel::testing::TestHttpRequest;
using ondrel::testing::TestHttpResponse;
using ondrel::testing::TestHttpServer;
using namespace std::chrono_literals;

namespace {

// Each test sets up peers on loopback addresses, describes them to the scanning code as vendor
// entries, runs the scan to its end through waitForTask, and checks the devices returned and, in
// most tests, the captured log lines. A vendor entry joins identifications, which say where a
// model text is read, with products whose pattern is matched against that text. The two halves
// must agree by hand: a peer's port, path or register has to equal the one in the identification,
// and its host number must lie within the last host of the scanner's options. LogCapture has to
// exist before the scan whose lines are checked.
Identification httpId(int port, const QString &path, const QString &modelPath)
{
    return Identification::http(HttpIdentificationConfig{QStringLiteral("GET"), port, false, path, modelPath});
}

Identification modbusId(int port, int unit, ModbusRegister r)
{
    return Identification::modbusTcp(ModbusIdentificationConfig{port, unit, r});
}

// The pattern is what gets matched against the model read from a device; the name is only what the
// tests compare afterwards. Port 15030 and unit 1 are also those of the Modbus peers used for
// identification, so keep them in step.
Product namedModbus(const QString &name, const QString &pattern, bool discoverable = true)
{
    ModbusDataPoint dp;
    dp.reg = reg(10, "int16");
    Product p = modbusProduct(name, 15030, 1, dp, QStringLiteral("big_endian"), QStringLiteral("big_endian"), pattern);
    return p.copyWith([discoverable](auto &v) { v.discoverable = discoverable; });
}

Product namedHttp(const QString &name, const QString &pattern)
{
    HttpDataPoint dp;
    dp.httpPath = QStringLiteral("/live");
    dp.jsonPath = QStringLiteral("p");
    return httpProduct(name, QStringLiteral("/"), dp, pattern);
}

// The order of both lists carries meaning: identifications are tried from the front, and the first
// product that fits wins.
Vendor vendor(const QString &name, QList<Identification> ids, QList<Product> products)
{
    Vendor v;
    v.name = name;
    v.identifications = std::move(ids);
    v.products = std::move(products);
    return v;
}

// lastHost bounds the walk, so it must reach the highest peer of a test: 12 covers hosts 3, 7 and
// 9, while a peer at 45 needs at least 45. Smaller values keep the walk short.
ArpScannerOptions fastOptions(int lastHost)
{
    ArpScannerOptions o;
    o.lastHost = lastHost;
    // Peers that fail do so at once (refused) or never answer (one silent peer); the
    // limits leave a python peer on a loaded machine time to answer.
    o.mdnsWindow = 2000ms;
    o.probeTimeout = 5000ms;
    o.identifier.modbus.response = 3000ms;
    o.livePower.modbus.response = 3000ms;
    // Twice the single response limit above, so one slow Modbus answer does not use up the time
    // for the whole reading.
    o.livePower.timeLimit = 6000ms;
    return o;
}

} // namespace

class TstPeripheryScan : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots, and a skip here skips all of them.
    void initTestCase()
    {
        // The tests bind fixed addresses and ports and one changes multicast routing on lo, which
        // would collide with or alter a normal host network.
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        AppLogger::init({}, {});
    }

    // Calls VendorIdentifier directly, without a walk. One address serves both HTTP and Modbus, so
    // the identifications of each vendor entry alone decide which protocol is used.
    void identificationRules()
    {
        SimHttpPeripheral http(QHostAddress(QStringLiteral("127.0.11.40")), 8080);
        QVERIFY(http.listen());
        http.setJson(QStringLiteral("/info"), parseJson(R"({"dev":{"model":"NX-5"}})"));
        // The fraction matters: the model must come out as "50.0", since "50" would not match the
        // pattern ^50\.0$ used below.
        http.setJson(QStringLiteral("/num"), parseJson(R"({"v":50.0})"));
        SimModbusPeripheral modbus(QHostAddress(QStringLiteral("127.0.11.40")), 15030, 1);
        QVERIFY(modbus.listen());
        // Range, address and length must equal reg(300, "string", 4, "input") in the Modbus vendor
        // below.
        modbus.setText(ModbusRegisterRange::input, 300, 4, QString());

        VendorIdentifier id;
        // Products in catalogue order; a hidden product only with hidden shown; the
        // protocols a model over HTTP may match.
        const Vendor v = vendor(QStringLiteral("V"), {httpId(8080, "/info", "dev.model")},
                                {namedModbus("Hidden", "^NX", false), namedHttp("First", "nx-\\d"),
                                 namedModbus("Second", "NX")});
        // The model is NX-5. Hidden stands first and would match ^NX, but is passed over as not
        // discoverable. First then matches with nx-\d, which shows that case is ignored, and it
        // beats Second, which would match too.
        auto m = waitForTask(id.identifyProduct(QStringLiteral("127.0.11.40"), v, false));
        QVERIFY(m);
        QCOMPARE(m->model, QStringLiteral("NX-5"));
        QCOMPARE(m->product.name(), QStringLiteral("First"));
        // With hidden products shown, the first entry wins. It is a Modbus product, so a model
        // read over HTTP may select a product of the other protocol.
        m = waitForTask(id.identifyProduct(QStringLiteral("127.0.11.40"), v, true));
        QCOMPARE(m->product.name(), QStringLiteral("Hidden"));

        // A number at the model path gives its text form.
        const Vendor num = vendor(QStringLiteral("N"), {httpId(8080, "/num", "v")}, {namedHttp("Fifty", "^50\\.0$")});
        m = waitForTask(id.identifyProduct(QStringLiteral("127.0.11.40"), num, false));
        QVERIFY(m);
        QCOMPARE(m->model, QStringLiteral("50.0"));

        // No match: nothing; an identification that fails gives way to the next one.
        // Over Modbus an empty text register gives the empty model, matched by an empty
        // pattern; HTTP products are not allowed for a Modbus model.
        const Vendor modbusVendor =
            vendor(QStringLiteral("M"),
                   {httpId(8080, "/missing", "x"), modbusId(15030, 1, reg(300, "string", 4, "input"))},
                   {namedHttp("HttpAny", ""), namedModbus("Empty", "")});
        // HttpAny comes first and its empty pattern would match as well, so getting Empty proves
        // the protocol rule and not just the list order.
        m = waitForTask(id.identifyProduct(QStringLiteral("127.0.11.40"), modbusVendor, false));
        QVERIFY(m);
        QCOMPARE(m->model, QString());
        QCOMPARE(m->product.name(), QStringLiteral("Empty"));
        const Vendor none = vendor(QStringLiteral("X"), {httpId(8080, "/info", "dev.model")}, {namedHttp("Z", "^ZZ")});
        // The model NX-5 is read here, but no pattern fits it, so the result is empty instead of a
        // model without a product.
        QVERIFY(!waitForTask(id.identifyProduct(QStringLiteral("127.0.11.40"), none, false)));
    }

    void subnetWalk()
    {
        // Two hosts answer; the first vendor in the list wins a host both recognise.
        SimHttpPeripheral a(QHostAddress(QStringLiteral("127.0.11.3")), 8080);
        QVERIFY(a.listen());
        a.setJson(QStringLiteral("/info"), parseJson(R"({"model":"NX-5"})"));
        SimModbusPeripheral b(QHostAddress(QStringLiteral("127.0.11.7")), 15030, 1);
        QVERIFY(b.listen());
        b.setText(ModbusRegisterRange::holding, 400, 8, QStringLiteral("BM-631"));
        SimHttpPeripheral unknown(QHostAddress(QStringLiteral("127.0.11.9")), 8080);
        QVERIFY(unknown.listen());
        // This host is live and returns a model, but "other" matches no product pattern, so it
        // must not appear among the two devices.
        unknown.setJson(QStringLiteral("/info"), parseJson(R"({"model":"other"})"));

        const QList<Vendor> vendors = {
            vendor(QStringLiteral("Alpha"), {httpId(8080, "/info", "model")}, {namedHttp("Alpha NX", "^NX")}),
            vendor(QStringLiteral("Beta"), {httpId(8080, "/info", "model")}, {namedHttp("Beta NX", "NX")}),
            vendor(QStringLiteral("Gamma"), {modbusId(15030, 1, reg(400, "string", 8))}, {namedModbus("BM-630", "^BM-?63")}),
        };
        ArpScanner scanner(vendors, false, std::nullopt, fastOptions(12));
        QList<NetworkDevice> heard;
        LogCapture log;
        QList<NetworkDevice> found = waitForTask(
            scanner.scanSubnet(QStringLiteral("127.0.11"), [&heard](const NetworkDevice &d) { heard << d; }));
        // Compared before the swap below because the order counts here: the callback hears the
        // devices in the same order as the returned list.
        QCOMPARE(found, heard);
        QCOMPARE(found.size(), 2);
        // Within a batch the order is that of finished identifications.
        if (found[0].ip != QLatin1String("127.0.11.3"))
            std::swap(found[0], found[1]);
        QCOMPARE(found[0].ip, QStringLiteral("127.0.11.3"));
        QCOMPARE(found[0].vendor, QStringLiteral("Alpha"));
        QCOMPARE(found[0].product->name(), QStringLiteral("Alpha NX"));
        // No mDNS service announced this host, and the walk alone fills in neither ports nor a
        // host name.
        QVERIFY(found[0].openPorts.isEmpty());
        QVERIFY(!found[0].hostname);
        QCOMPARE(found[1].ip, QStringLiteral("127.0.11.7"));
        // The device's own text is kept: BM-631 matches ^BM-?63 and so selects the product named
        // BM-630.
        QCOMPARE(found[1].modelId, QStringLiteral("BM-631"));
        // Alpha and Beta both use port 8080, which counts as one HTTP endpoint, so three vendors
        // need only two probes per address.
        QVERIFY(log.contains(QStringLiteral("Subnet walk: 3 vendors, 1 HTTP + 1 Modbus endpoints per IP")));
        QVERIFY(log.contains(QStringLiteral("Subnet walk complete: identified 2 device(s)")));
        QVERIFY(log.contains(QStringLiteral("Identified Gamma BM-630 at 127.0.11.7 (model: BM-631)")));
    }

    void selfSignedHttps()
    {
        // Answers the reachability probe (any certificate), but the identification
        // checks certificates the ordinary way and gets no model.
        TestHttpServer server(QHostAddress(QStringLiteral("127.0.11.45")), TestCertificate::a());
        // A 404 is enough to count as a live host; the probe needs an answer, not a success
        // status.
        server.route("HEAD", "/", [](const TestHttpRequest &) { return TestHttpResponse::text(404, ""); });
        // NX-9 would match ^NX, so the empty result below comes from the certificate check and not
        // from a failed match.
        server.route("GET", "/info", [](const TestHttpRequest &) {
            return TestHttpResponse::json(200, Json{{"model", "NX-9"}});
        });
        QVERIFY(server.listen(8443));
        Identification tls = Identification::http(
            HttpIdentificationConfig{QStringLiteral("GET"), 8443, true, QStringLiteral("/info"), QStringLiteral("model")});
        const QList<Vendor> vendors = {vendor(QStringLiteral("Secure"), {tls}, {namedHttp("NX", "^NX")})};
        ArpScanner scanner(vendors, false, std::nullopt, fastOptions(50));
        LogCapture log;
        QVERIFY(waitForTask(scanner.scanSubnet(QStringLiteral("127.0.11"))).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Live host 127.0.11.45: http=8443+tls modbus=")));
        QVERIFY(log.contains(QStringLiteral("Subnet walk complete: identified 0 device(s)")));
    }

    // Covers two scans that end without devices: one has no vendors, the other is asked for a
    // single product that is read over HTTP.
    void noVendorsAndUnsupportedProduct()
    {
        LogCapture log;
        ArpScanner empty({}, false, std::nullopt, fastOptions(4));
        QVERIFY(waitForTask(empty.scanSubnet(QStringLiteral("127.0.11"))).isEmpty());
        QVERIFY(log.contains(QStringLiteral("No vendors to probe")));

        const Vendor v = vendor(QStringLiteral("V"), {}, {namedHttp("Web", "x")});
        // Passing a product as the third argument selects product mode, which looks for that
        // product instead of identifying models.
        ArpScanner http({v}, false, v.products.first(), fastOptions(4));
        QVERIFY(waitForTask(http.scanSubnet(QStringLiteral("127.0.11"))).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Product scan unsupported for Web")));
        QVERIFY(!log.contains(QStringLiteral("Starting mDNS discovery...")) ||
                log.lines().filter(QStringLiteral("Starting mDNS")).size() == 1);
    }

    // In product mode a device is a hit when the product's live power can be read. A reading of 0
    // W is still a reading, so it must not be taken for a missing one.
    void productModeZeroWattHit()
    {
        ModbusDataPoint dp;
        dp.reg = reg(10, "int16");
        const Product product = modbusProduct(QStringLiteral("Meter"), 15031, 1, dp);
        SimModbusPeripheral zero(QHostAddress(QStringLiteral("127.0.11.5")), 15031, 1);
        QVERIFY(zero.listen());
        zero.setNumber(ModbusRegisterRange::holding, 10, QStringLiteral("int16"), 0);
        // Accepts TCP but never answers: no reading, no hit.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.11.6")), 15031));
        QList<QTcpSocket *> held;
        // The accepted sockets are kept open, so the scanner has to run into its response limit
        // instead of seeing a closed connection.
        connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });

        const QList<Vendor> vendors = {vendor(QStringLiteral("First"), {}, {product}),
                                       vendor(QStringLiteral("Second"), {}, {product})};
        ArpScanner scanner(vendors, false, product, fastOptions(8));
        LogCapture log;
        const QList<NetworkDevice> found = waitForTask(scanner.scanSubnet(QStringLiteral("127.0.11")));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].ip, QStringLiteral("127.0.11.5"));
        // Both vendors list the same product; the hit is credited once, to the first of them.
        QCOMPARE(found[0].vendor, QStringLiteral("First"));
        QCOMPARE(found[0].product, std::optional<Product>(product));
        QCOMPARE(found[0].openPorts, QList<int>{15031});
        // Product mode reads no identification, so there is a port but no model.
        QVERIFY(!found[0].modelId);
        QVERIFY(log.contains(QStringLiteral("Product scan hit: Meter at 127.0.11.5 (0 W)")));
        // The sockets are children of the server; deleting them while it still exists removes them
        // from it, so they are not deleted twice.
        qDeleteAll(held);
    }

    void disposeStopsTheWalk()
    {
        // A host of the first batch disposes the scanner when it is knocked on; a host of
        // a later batch must then never be knocked on, over HTTP nor over Modbus (whose
        // probe is a plain connection, not the closed HTTP client).
        const Vendor v = vendor(QStringLiteral("V"), {httpId(8080, "/info", "model"), modbusId(15030, 1, reg(400, "string", 8))},
                                {namedHttp("P", "x")});
        // The range must include host 200, or the later servers would stay silent even if disposal
        // did nothing.
        ArpScanner scanner({v}, false, std::nullopt, fastOptions(254));
        QTcpServer early;
        QVERIFY(early.listen(QHostAddress(QStringLiteral("127.0.11.3")), 8080));
        int earlyKnocks = 0;
        connect(&early, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = early.nextPendingConnection())
                s->deleteLater();
            // Runs inside the event loop that waitForTask is spinning, so dispose() arrives in the
            // middle of the scan. The counter limits it to one call if more connections come in.
            if (++earlyKnocks == 1)
                scanner.dispose();
        });
        int lateKnocks = 0;
        // QTcpServer cannot be copied or moved, hence the pointers. The raw pointer captured below
        // stays valid when the vector grows, as only the unique_ptr moves.
        std::vector<std::unique_ptr<QTcpServer>> late;
        for (const quint16 port : {quint16(8080), quint16(15030)}) {
            auto server = std::make_unique<QTcpServer>();
            QVERIFY(server->listen(QHostAddress(QStringLiteral("127.0.11.200")), port));
            QTcpServer *raw = server.get();
            connect(raw, &QTcpServer::newConnection, this, [raw, &lateKnocks] {
                while (QTcpSocket *s = raw->nextPendingConnection())
                    s->deleteLater();
                ++lateKnocks;
            });
            late.push_back(std::move(server));
        }

        const QList<NetworkDevice> found = waitForTask(scanner.scanSubnet(QStringLiteral("127.0.11")));
        // Shows that the walk really reached the first host; without this, zero late knocks could
        // also mean that nothing was probed.
        QVERIFY(earlyKnocks >= 1);
        QVERIFY(scanner.isDisposed());
        // A disposed scan still finishes its task, with an empty list.
        QVERIFY(found.isEmpty());
        QTest::qWait(50); // a knock already on its way is counted too
        QCOMPARE(lateKnocks, 0);
    }

    void mdnsDiscovery()
    {
        const QString python = pythonWith(QStringLiteral("zeroconf"));
        if (python.isEmpty())
            QSKIP("python3-zeroconf is not installed");
        // The responder and the scanner meet over loopback, so multicast must be routed there
        // before either starts.
        QVERIFY2(enableLoopbackMulticast(), "cannot route multicast over lo in this namespace");
        SimHttpPeripheral inverter(QHostAddress(QStringLiteral("127.0.11.21")), 8080);
        QVERIFY(inverter.listen());
        inverter.setJson(QStringLiteral("/info"), parseJson(R"({"model":"NX-7"})"));
        SimModbusPeripheral meter(QHostAddress(QStringLiteral("127.0.11.22")), 15030, 1);
        QVERIFY(meter.listen());
        meter.setText(ModbusRegisterRange::holding, 400, 8, QStringLiteral("BM-632"));
        PeerProcess responder;
        const Json services = parseJson(R"([
            {"type":"_http._tcp","name":"Inverter A","host":"inv-a.local.","address":"127.0.11.21","port":8080},
            {"type":"_modbus._tcp","name":"Meter B","host":"meter-b.local.","address":"127.0.11.22","port":15030},
            {"type":"_http._tcp","name":"Nothing","host":"none.local.","address":"127.0.11.23","port":8080}])");
        QVERIFY2(responder.start(python, QStringLiteral("mdns_peer.py"), {QString::fromUtf8(dumpJson(services))}),
                 qPrintable(responder.output()));

        const QList<Vendor> vendors = {
            vendor(QStringLiteral("Alpha"), {httpId(8080, "/info", "model")}, {namedHttp("Alpha NX", "^NX")}),
            vendor(QStringLiteral("Gamma"), {modbusId(15030, 1, reg(400, "string", 8))},
                   {namedModbus("BM-630", "^BM-?63")}),
        };
        // The walk up to host 30 passes both peers again, so a total of two also shows that
        // neither is reported twice.
        ArpScannerOptions o = fastOptions(30);
        o.mdnsWindow = 2000ms;
        ArpScanner scanner(vendors, false, std::nullopt, o);
        LogCapture log;
        const QList<NetworkDevice> found = waitForTask(scanner.scanSubnet(QStringLiteral("127.0.11")));
        QCOMPARE(found.size(), 2);
        // The order of the two devices is not fixed, so they are told apart by address.
        NetworkDevice inv = found[0].ip == QLatin1String("127.0.11.21") ? found[0] : found[1];
        NetworkDevice met = found[0].ip == QLatin1String("127.0.11.21") ? found[1] : found[0];
        // The name comes from the service instance, "Inverter A", not from its host record
        // "inv-a.local.".
        QCOMPARE(inv.hostname, QStringLiteral("Inverter A"));
        QCOMPARE(inv.openPorts, QList<int>{8080});
        QCOMPARE(inv.vendor, QStringLiteral("Alpha"));
        QCOMPARE(met.hostname, QStringLiteral("Meter B"));
        QCOMPARE(met.product->name(), QStringLiteral("BM-630"));
        QVERIFY(log.contains(QStringLiteral("mDNS resolved 3 services")));
        // Identified through mDNS: the walk does not add them again.
        QVERIFY(log.contains(QStringLiteral("Subnet walk complete: identified 0 device(s)")));
    }
};

// Creates a QCoreApplication, which gives the sockets and tasks their event loop without needing a
// display. The moc include has to follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstPeripheryScan)
#include "tst_periphery_scan.moc"
