// DeviceScanner, the probe order and the LAN utilities. The probes talk to real HTTP(S)
// servers on 127.0.N.M ports 80 and 443: run inside a private network namespace.
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QFile>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// The serial number is a JSON string, and the certificate and key checks below look records up
// under this same value, so a change here has to be made there too.
const Json kDescriptor = {{"device", "Brenvo 9s"}, {"brenvo9s", 1}, {"sn", "4242424242"}, {"fwversion", "b0022500"}};

/// The connect and receive budget of the tests that are not about a budget: far above the
/// time a loopback peer takes on a loaded machine, so that no probe of a present peer ends
/// by its budget (an absent one is refused at once).
constexpr std::chrono::milliseconds kAmpleBudget{30000};

// Keeps the order of the list and any duplicates, so a caller can check the order in which devices
// answered as well as which ones did.
QStringList addressesOf(const QList<DevDevice> &devices)
{
    QStringList ips;
    for (const DevDevice &device : devices)
        ips.append(device.ipAddress());
    return ips;
}

/// A device-like host: descriptor over HTTP (port 80) and optionally HTTPS (443).
struct FakeHost {
    // Stays null when the host has no HTTP answer. Nothing then listens on port 80 of that
    // address, and a connection to it is refused.
    std::unique_ptr<TestHttpServer> http;
    std::unique_ptr<TestHttpServer> https;

    // An answer of nullopt leaves its port closed, which is how a row models a refused connection.
    // The certificate matters only for the HTTPS server. A port that cannot be bound ends the
    // whole run through qFatal, because later results would say nothing about the scanner.
    FakeHost(const QString &ip, std::optional<TestHttpResponse> httpAnswer, std::optional<TestHttpResponse> httpsAnswer,
             TestCertificate cert = TestCertificate::a())
    {
        if (httpAnswer) {
            http = std::make_unique<TestHttpServer>(QHostAddress(ip));
            // The answer is copied into the handler: the handler runs long after the constructor
            // and its parameters are gone.
            http->route("GET", "/ondrel_dev.jsn", [a = *httpAnswer](const TestHttpRequest &) { return a; });
            if (!http->listen(80))
                qFatal("cannot listen on %s:80 (run inside unshare -rn)", qPrintable(ip));
        }
        if (httpsAnswer) {
            https = std::make_unique<TestHttpServer>(QHostAddress(ip), cert);
            https->route("GET", "/ondrel_dev.jsn", [a = *httpsAnswer](const TestHttpRequest &) { return a; });
            if (!https->listen(443))
                qFatal("cannot listen on %s:443", qPrintable(ip));
        }
    }
    // Counts the requests that reached the HTTPS server. A host without one gives 0 even if a
    // probe tried to connect and was refused.
    int httpsRequests() const { return https ? int(https->requests().size()) : 0; }
};

// Gives the empty answer its full optional type. QTest checks each value against the type of its
// column, and a bare std::nullopt has a type of its own.
std::optional<TestHttpResponse> none()
{
    return std::nullopt;
}

} // namespace

// Lets the data tables below hold these types as column values and QFETCH read them back.
Q_DECLARE_METATYPE(std::optional<TestHttpResponse>)
Q_DECLARE_METATYPE(QList<InterfaceAddresses>)

class TestDeviceScanner : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    std::unique_ptr<DevicePasswordCache> m_cache;
    // Points into the object owned by m_cache, so it is valid only as long as that cache and has
    // to be taken again whenever the cache is replaced.
    DeviceAccessBook *m_changes = nullptr; // the cache's own

    // The scanner receives plain pointers to this test's cache and change book. Two scanners built
    // from these options within one test therefore share the trusted certificates and the reported
    // changes. The batch size is left at its default.
    DeviceScannerOptions options()
    {
        DeviceScannerOptions o;
        o.connectTimeout = kAmpleBudget;
        o.receiveTimeout = kAmpleBudget;
        o.certificateStore = m_cache.get();
        o.access = m_changes;
        return o;
    }

private slots:
    // QTest runs this before each test function and each data row. Many rows report the same
    // serial number, so a certificate recorded in one row would otherwise be compared with that of
    // the next.
    void init()
    {
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_cache = std::make_unique<DevicePasswordCache>(m_credentials);
        // Has to follow the creation of the cache: until this line the pointer still refers to the
        // previous one.
        m_changes = &m_cache->access();
    }

    // ---------------------------------------------------------------- probe order

    void orderedScanIps_data()
    {
        // A QVariant so that a row can leave the own octet unset; an invalid value stands for
        // "unknown".
        QTest::addColumn<QVariant>("own");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QStringList>("head");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("count");
        // An address that must not be in the order at all; empty when the row excludes none.
        QTest::addColumn<QString>("never");

        const auto ips = [](std::initializer_list<int> octets) {
            QStringList l;
            for (int o : octets)
                l << QStringLiteral("192.168.1.%1").arg(o);
            return l;
        };
        // The order alternates below and above the own octet with growing distance: 10 gives 9,
        // 11, 8, 12, 7, 13. Octets 1 to 254 less the own one make 253 addresses, and .1 is held
        // back to the end.
        QTest::newRow("own 10, nothing remembered")
            << QVariant(10) << QStringList() << ips({9, 11, 8, 12, 7, 13}) << "192.168.1.1" << 253 << "192.168.1.10";
        // The .50 and .1 come first in their remembered order, while .300 and the text without
        // digits are dropped. Since .1 has already been used at the front, the order now ends with
        // .254, and the count stays at 253.
        QTest::newRow("remembered first, bad ones skipped")
            << QVariant(10) << QStringList{"192.168.1.50", "192.168.1.1", "192.168.1.300", "no digits"}
            << ips({50, 1, 9, 11, 8}) << "192.168.1.254" << 253 << "192.168.1.10";
        // Without an own octet the order simply climbs from .2 to .254 and ends with .1, so all
        // 254 addresses are probed.
        QTest::newRow("no own octet") << QVariant() << QStringList() << ips({2, 3, 4}) << "192.168.1.1" << 254 << "";
        // With the own octet at the lower end there are only upper neighbours. The .1 is the own
        // address here, so it is left out and not appended at the end.
        QTest::newRow("own octet 1") << QVariant(1) << QStringList() << ips({2, 3, 4}) << "192.168.1.254" << 253
                                     << "192.168.1.1";
        // The mirror case: only lower neighbours exist, from .253 down to .2, followed by .1.
        QTest::newRow("own octet 254") << QVariant(254) << QStringList() << ips({253, 252, 251}) << "192.168.1.1" << 253
                                       << "192.168.1.254";
        // Being remembered does not bring the own address back in: .10 is dropped, and .200 leads
        // the order.
        QTest::newRow("remembered own address skipped")
            << QVariant(10) << QStringList{"192.168.1.10", "192.168.1.200"} << ips({200, 9, 11}) << "192.168.1.1" << 253
            << "192.168.1.10";
    }

    void orderedScanIps()
    {
        QFETCH(QVariant, own);
        QFETCH(QStringList, known);
        QFETCH(QStringList, head);
        QFETCH(QString, last);
        QFETCH(int, count);
        QFETCH(QString, never);
        // The validity check matters because toInt() on an invalid QVariant yields 0, which would
        // pass for a real octet.
        const std::optional<int> ownOctet = own.isValid() ? std::optional<int>(own.toInt()) : std::nullopt;
        const QStringList order = ondrel::orderedScanIps(QStringLiteral("192.168.1"), ownOctet, known);
        QCOMPARE(order.size(), count);
        // Pins only the start of the order; the rest is covered by the count, the last address and
        // the check for duplicates.
        QCOMPARE(order.mid(0, head.size()), head);
        QCOMPARE(order.last(), last);
        QCOMPARE(QSet<QString>(order.begin(), order.end()).size(), count); // every address once
        if (!never.isEmpty())
            QVERIFY(!order.contains(never));
    }

    // Covers the point where one side runs out. From 10, distance 8 gives .2 and .18. Distance 9
    // would give .1, which is held back, so the order goes on with .19, .20 and so forth up to
    // .254, and .1 closes it.
    void ownAddressNeighboursRunDownThenUp()
    {
        const QStringList order = ondrel::orderedScanIps(QStringLiteral("10.0.0"), 10, {});
        // .2 is the lowest neighbour; after it only upper neighbours follow, then .1.
        const qsizetype two = order.indexOf(QStringLiteral("10.0.0.2"));
        QCOMPARE(order.at(two + 1), QStringLiteral("10.0.0.18"));
        QCOMPARE(order.at(order.size() - 2), QStringLiteral("10.0.0.254"));
    }

    // ---------------------------------------------------------------- LAN utilities

    void selectLanIpv4_data()
    {
        QTest::addColumn<QList<InterfaceAddresses>>("interfaces");
        // An empty text stands for "no address selected".
        QTest::addColumn<QString>("expected");
        // The wlan interface is the last of the three and still wins, so the position in the list
        // does not decide here.
        QTest::newRow("wlan beats eth and mobile data")
            << QList<InterfaceAddresses>{{"rmnet0", {"10.0.0.5"}}, {"eth0", {"192.168.1.10"}}, {"wlan0", {"192.168.2.20"}}}
            << "192.168.2.20";
        // With no preferred name among them, the interface listed first supplies the address.
        QTest::newRow("first desktop interface")
            << QList<InterfaceAddresses>{{"eth0", {"192.168.1.10"}}, {"eth1", {"10.1.1.1"}}} << "192.168.1.10";
        // The match on en0 ignores case, and it beats an ordinary interface listed ahead of it.
        QTest::newRow("en0 anywhere") << QList<InterfaceAddresses>{{"eth0", {"192.168.1.10"}}, {"EN0", {"172.16.0.3"}}}
                                      << "172.16.0.3";
        // Both names are preferred ones, and wlan1 also comes first in the list, so this row does
        // not tell whether name or position settles it.
        QTest::newRow("wlan before en0 wins")
            << QList<InterfaceAddresses>{{"wlan1", {"192.168.5.5"}}, {"en0", {"172.16.0.3"}}} << "192.168.5.5";
        // Mobile data is not even a last resort: the result is empty although each interface has
        // an address. In xrmnet_data the telling part stands inside the name, so a test of the
        // name's start would miss it.
        QTest::newRow("only mobile data")
            << QList<InterfaceAddresses>{{"pdp_ip0", {"10.2.2.2"}}, {"ccmni1", {"10.3.3.3"}}, {"xrmnet_data", {"10.4.4.4"}}}
            << "";
        QTest::newRow("first address of the interface")
            << QList<InterfaceAddresses>{{"Ethernet 2", {"192.168.7.7", "192.168.8.8"}}} << "192.168.7.7";
        QTest::newRow("none") << QList<InterfaceAddresses>{} << "";
    }

    void selectLanIpv4()
    {
        QFETCH(QList<InterfaceAddresses>, interfaces);
        QFETCH(QString, expected);
        // Folds "no address" into an empty text, so that one column can express both outcomes.
        QCOMPARE(ondrel::selectLanIpv4(interfaces).value_or(QString()), expected);
    }

    void getLocalIpAddressDropsLoopbackAndSurvivesFailures()
    {
        const auto lister = [] {
            return QList<InterfaceAddresses>{{"lo", {"127.0.120.1"}}, {"eth0", {"127.0.120.9", "192.168.3.4"}}};
        };
        QCOMPARE(ondrel::getLocalIpAddress(lister), std::optional<QString>(QStringLiteral("192.168.3.4")));
        // Once the loopback address is dropped nothing is left, and the result is nullopt, not an
        // empty text.
        QCOMPARE(ondrel::getLocalIpAddress([] { return QList<InterfaceAddresses>{{"lo", {"127.0.120.1"}}}; }),
                 std::nullopt);
        // An exception from the lister is turned into "no address", so callers need not handle it.
        QCOMPARE(ondrel::getLocalIpAddress([]() -> QList<InterfaceAddresses> { throw IoException("no interfaces"); }),
                 std::nullopt);
    }

    void parseSubnet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address") << "192.168.1.10" << "192.168.1";
        // The part after the slash is cut off before the address is read.
        QTest::newRow("prefix length") << "192.168.1.10/24" << "192.168.1";
        QTest::newRow("access point") << "11.11.11.2" << "11.11.11";
        QTest::newRow("ipv6") << "fe80::1" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("shorthand") << "10.1" << "";
        // The shape is right but 300 is above 255, so counting the dots is not enough.
        QTest::newRow("out of range") << "192.168.300.1" << "";
        QTest::newRow("garbage") << "router.local" << "";
    }

    void parseSubnet()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ondrel::parseSubnet(text).value_or(QString()), expected);
    }

    // ---------------------------------------------------------------- probes

    void probeAnswers_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<std::optional<TestHttpResponse>>("httpAnswer");
        QTest::addColumn<std::optional<TestHttpResponse>>("httpsAnswer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("isHttps");
        QTest::addColumn<QString>("serial");
        // Whether the HTTPS server saw a request. This tells a probe that stopped after HTTP from
        // one that tried HTTPS and fell back.
        QTest::addColumn<bool>("httpsAsked");

        const TestHttpResponse good = TestHttpResponse::json(200, kDescriptor);
        // Two faulty variants with different outcomes: a serial number of the wrong type rejects
        // the answer, a missing one does not.
        Json numberSn = kDescriptor;
        numberSn["sn"] = 4242;
        Json noSn = kDescriptor;
        noSn.erase("sn");
        // When both answers are good, the device is reported as an HTTPS device.
        QTest::newRow("http and https") << "127.0.7.2" << std::optional(good) << std::optional(good) << true << true
                                        << "4242424242" << true;
        // The HTTP answer is enough for a device. The last column is false because no server is
        // there to count the attempt.
        QTest::newRow("http only, https refused")
            << "127.0.7.3" << std::optional(good) << none() << true << false << "4242424242" << false;
        // HTTP decides whether the probe goes on: with port 80 closed the device is not found,
        // although HTTPS would have given a good answer.
        QTest::newRow("http refused: no https attempt")
            << "127.0.7.4" << none() << std::optional(good) << false << false << "" << false;
        // The body is the same JSON as in the good answer and only the content type differs, so it
        // is the content type that rejects it.
        QTest::newRow("http text content type")
            << "127.0.7.5" << std::optional(TestHttpResponse::text(200, QString::fromStdString(kDescriptor.dump())))
            << std::optional(good) << false << false << "" << false;
        QTest::newRow("http sn is a number") << "127.0.7.6" << std::optional(TestHttpResponse::json(200, numberSn))
                                             << std::optional(good) << false << false << "" << false;
        // A bad answer over HTTPS does not undo what HTTP has already established; the device is
        // kept as an HTTP device.
        QTest::newRow("https sn is a number keeps http")
            << "127.0.7.7" << std::optional(good) << std::optional(TestHttpResponse::json(200, numberSn)) << true << false
            << "4242424242" << true;
        QTest::newRow("https text keeps http")
            << "127.0.7.8" << std::optional(good) << std::optional(TestHttpResponse::text(200, "hello")) << true << false
            << "4242424242" << true;
        // The device is still found, with an empty serial number. Code that uses the serial as a
        // key has to reckon with that.
        QTest::newRow("descriptor without sn") << "127.0.7.9" << std::optional(TestHttpResponse::json(200, noSn))
                                               << none() << true << false << "" << false;
        // A 204 carries no descriptor, yet the probe moves on to HTTPS and takes the device from
        // there, unlike the 404 below, which ends it.
        QTest::newRow("http 204 then https") << "127.0.7.10" << std::optional(TestHttpResponse::text(204, ""))
                                             << std::optional(good) << true << true << "4242424242" << true;
        QTest::newRow("http 404") << "127.0.7.11" << std::optional(TestHttpResponse::text(404, "no"))
                                  << std::optional(good) << false << false << "" << false;
        // Valid JSON of the wrong kind: the descriptor has to be an object.
        QTest::newRow("http json array") << "127.0.7.12" << std::optional(TestHttpResponse::json(200, Json::array()))
                                         << std::optional(good) << false << false << "" << false;
    }

    void probeAnswers()
    {
        QFETCH(QString, ip);
        QFETCH(std::optional<TestHttpResponse>, httpAnswer);
        QFETCH(std::optional<TestHttpResponse>, httpsAnswer);
        QFETCH(bool, found);
        QFETCH(bool, isHttps);
        QFETCH(QString, serial);
        QFETCH(bool, httpsAsked);

        FakeHost host(ip, httpAnswer, httpsAnswer);
        // Single probes work without a store of known addresses; the scans further down pass one
        // in.
        DeviceScanner scanner({}, options());
        const std::optional<DevDevice> device = waitForTask(scanner.probeIp(ip));
        QCOMPARE(device.has_value(), found);
        // Compares whether HTTPS was asked, not how often, so a repeated request would not fail
        // the row.
        QCOMPARE(host.httpsRequests() > 0, httpsAsked);
        // The remaining checks read the device, so the rows that expect none end here.
        if (!device)
            return;
        QCOMPARE(device->ipAddress(), ip);
        QCOMPARE(device->isHttps(), isHttps);
        QCOMPARE(device->sn(), serial);
        QCOMPARE(device->password(), std::nullopt);
        QVERIFY(!device->isDummy());
    }

    // The host would give a good answer, so an empty result can only come from the disposed
    // scanner. The request count of 0 shows that the probe was not sent at all, rather than sent
    // and ignored.
    void probeAfterDisposeAnswersNothing()
    {
        FakeHost host(QStringLiteral("127.0.7.20"), TestHttpResponse::json(200, kDescriptor), none());
        DeviceScanner scanner({}, options());
        scanner.dispose();
        QCOMPARE(waitForTask(scanner.probeIp(QStringLiteral("127.0.7.20"))), std::nullopt);
        QCOMPARE(host.http->requests().size(), 0);
    }

    void httpsCertificateIsTrustedOnFirstUseAndChecked()
    {
        const QString ip = QStringLiteral("127.0.7.30");
        const TestHttpResponse good = TestHttpResponse::json(200, kDescriptor);
        FakeHost host(ip, good, good, TestCertificate::a());
        DeviceScanner scanner({}, options());

        // First contact records the certificate under the reported serial number.
        ProbeResult first = waitForTask(scanner.probe(ip));
        QVERIFY(first.device && first.device->isHttps());
        QVERIFY(!first.certificateChanged);
        // The fingerprint is stored under the serial number from the descriptor, not under the IP
        // address.
        QCOMPARE(waitForTask(m_cache->readFingerprint(QStringLiteral("4242424242"))),
                 std::optional<QString>(TestCertificate::a().sha256()));

        // The same certificate again: nothing to report.
        QVERIFY(!waitForTask(scanner.probe(ip)).certificateChanged);

        // Another certificate: reported, never silently trusted.
        waitForTask(m_cache->write(QStringLiteral("4242424242"), QStringLiteral("old-key")));
        // A new certificate shows only in a new TLS handshake. Open connections are therefore
        // dropped as well; a probe reusing one would not see the change.
        host.https->setCertificate(TestCertificate::b());
        host.https->dropConnections();
        // A fresh scanner with the same cache, so the fingerprint it compares against is the one
        // recorded through the first scanner.
        DeviceScanner second({}, options());
        ProbeResult changed = waitForTask(second.probe(ip));
        // A changed certificate does not hide the device: it is still reported, as HTTPS, with the
        // change flagged beside it.
        QVERIFY(changed.device && changed.device->isHttps());
        QVERIFY(changed.certificateChanged);
        const auto change = m_changes->changeFor(QStringLiteral("4242424242"));
        QVERIFY(change.has_value());
        QCOMPARE(change->presented, TestCertificate::b().sha256());
        QCOMPARE(change->trusted, TestCertificate::a().sha256());
        // Reporting the change has not touched the store: the first certificate is still the
        // trusted one until the user accepts the other.
        QCOMPARE(waitForTask(m_cache->readFingerprint(QStringLiteral("4242424242"))),
                 std::optional<QString>(TestCertificate::a().sha256()));

        // The user accepts the new certificate: the old key goes, the new one is trusted.
        waitForTask(trustPresentedCertificate(*m_cache, QStringLiteral("4242424242")));
        QVERIFY(!m_changes->hasChanged(QStringLiteral("4242424242")));
        QCOMPARE(waitForTask(m_cache->read(QStringLiteral("4242424242"))), std::nullopt);
        QCOMPARE(waitForTask(m_cache->readFingerprint(QStringLiteral("4242424242"))),
                 std::optional<QString>(TestCertificate::b().sha256()));
        // With the second certificate now stored, the same scanner and host no longer report a
        // change.
        QVERIFY(!waitForTask(second.probe(ip)).certificateChanged);
    }

    // ---------------------------------------------------------------- subnet scan

    void scanFindsSimulatedDevicesAndRemembersThem_data()
    {
        // The probes of a batch answer in any order; one probe at a time, the answers come
        // in the order the scanner probes.
        QTest::addColumn<int>("batchSize");
        QTest::newRow("25 probes at a time") << 25;
        QTest::newRow("one probe at a time") << 1;
    }

    void scanFindsSimulatedDevicesAndRemembersThem()
    {
        using namespace ondrel::sim;
        QFETCH(int, batchSize);
        const QString subnet = QStringLiteral("127.0.8");
        std::vector<std::unique_ptr<SimDevice>> devices;
        // Starts a simulated device at the given last octet. The vector owns the devices, which
        // keeps them answering until the test ends; a port of -1 leaves HTTPS off.
        const auto addDevice = [&](int octet, const QString &type, bool https) {
            SimDeviceConfig cfg;
            cfg.type = type;
            cfg.address = QHostAddress(subnet + QStringLiteral(".%1").arg(octet));
            cfg.httpsPort = https ? 443 : -1;
            devices.push_back(std::make_unique<SimDevice>(cfg));
            devices.back()->start();
        };
        // The three octets cover three places in the order: .12 is a near neighbour of the own
        // octet 10, .200 is remembered, and .1 comes last.
        addDevice(12, QStringLiteral("brenvo9s"), true);
        addDevice(200, QStringLiteral("wifimeter"), false);
        addDevice(1, QStringLiteral("kestro"), true);

        auto store = std::make_shared<MemoryKnownDeviceIpStore>();
        // One remembered address has a device and the other has none, so the scan has to keep the
        // first and forget the second.
        waitForTask(store->remember(subnet, {subnet + ".200", subnet + ".77"}));
        DeviceScannerOptions o = options();
        o.batchSize = batchSize;
        DeviceScanner scanner(store, o);
        QList<DevDevice> reported;
        QList<int> progress;
        const QList<DevDevice> found = waitForTask(scanner.scanSubnet(
            subnet, 10, [&](const DevDevice &d) { reported.append(d); }, [&](int n) { progress.append(n); }));

        // The callback sees the same devices in the same order as the returned list.
        QCOMPARE(reported, found);
        const QStringList ips = addressesOf(found);
        // Compared as sets because .200 and .12, first and sixth in the order, share a batch of 25
        // and may answer either way round. A set hides duplicates, hence the separate size check.
        QCOMPARE(QSet<QString>(ips.begin(), ips.end()),
                 (QSet<QString>{subnet + ".200", subnet + ".12", subnet + ".1"}));
        QCOMPARE(ips.size(), 3);
        // With batches of 25, the 253 probes make ten full batches and a last one of three, which
        // holds .1. The other two devices are in the first batch, so this holds for both rows.
        QCOMPARE(ips.last(), subnet + ".1"); // .1 is probed last, in the last batch
        // One at a time: the remembered address first, then the own address's neighbours.
        if (batchSize == 1)
            QCOMPARE(ips, (QStringList{subnet + ".200", subnet + ".12", subnet + ".1"}));
        for (const DevDevice &device : found)
            QCOMPARE(device.isHttps(), device.ipAddress() != subnet + ".200");
        // Progress is reported once for each probed address, whether or not a device answers, and
        // the own address is not counted.
        QCOMPARE(progress.size(), 253);
        QCOMPARE(progress.last(), 253);
        QCOMPARE(store->ipsFor(subnet), ips); // in the order they answered; .77 is forgotten
    }

    void abortKeepsTheRememberedList()
    {
        const QString subnet = QStringLiteral("127.0.9");
        auto store = std::make_shared<MemoryKnownDeviceIpStore>();
        waitForTask(store->remember(subnet, {subnet + ".50"}));
        // The setup above has already called the store, so the check at the end compares with this
        // count and not with zero.
        const int callsBefore = store->rememberCalls();
        DeviceScanner scanner(store, options());
        int probed = 0;
        // Aborts from inside the first progress report. The other 24 probes of the default batch
        // of 25 are already under way and still report, which is why the count ends at 25 and not
        // at 1.
        const QList<DevDevice> found = waitForTask(scanner.scanSubnet(subnet, std::nullopt, {}, [&](int n) {
            probed = n;
            if (n == 1)
                scanner.abort();
        }));
        QVERIFY(found.isEmpty());
        QCOMPARE(probed, 25); // the running batch completes, no further batch starts
        // An aborted scan has seen only part of the subnet. Storing its empty result would wipe
        // .50, so the store must not be called.
        QCOMPARE(store->rememberCalls(), callsBefore);
        QCOMPARE(store->ipsFor(subnet), QStringList{subnet + ".50"});
    }

    // The app ends while the scan runs: its probes end as cancelled, and a scan whose
    // probes were cancelled keeps the addresses it did not get to re-check.
    void endOfTheAppKeepsTheRememberedList()
    {
        const QString subnet = QStringLiteral("127.0.9");
        auto store = std::make_shared<MemoryKnownDeviceIpStore>();
        waitForTask(store->remember(subnet, {subnet + ".50"}));
        const int callsBefore = store->rememberCalls();
        DeviceScanner scanner(store, options());
        bool ended = false;
        // Ends the transports through a zero timer, so that this happens from the event loop after
        // the progress callback has returned and not in the middle of it.
        const QList<DevDevice> found = waitForTask(scanner.scanSubnet(subnet, std::nullopt, {}, [&](int n) {
            if (n == 1 && !ended) {
                ended = true;
                QTimer::singleShot(0, [] { HttpTransport::endAll(); });
            }
        }));
        // Confirms that the shutdown was really requested; the checks below are about a scan that
        // was cut off.
        QVERIFY(ended);
        QVERIFY(found.isEmpty());
        QCOMPARE(store->rememberCalls(), callsBefore);
        QCOMPARE(store->ipsFor(subnet), QStringList{subnet + ".50"});
    }

    // The counterpart of the two tests above: a scan that ran to its end and found nothing is a
    // valid result, so the remembered .50 goes and the subnet's entry with it.
    void emptyScanForgetsTheSubnet()
    {
        const QString subnet = QStringLiteral("127.0.120");
        auto store = std::make_shared<MemoryKnownDeviceIpStore>();
        waitForTask(store->remember(subnet, {subnet + ".50"}));
        DeviceScanner scanner(store, options());
        // The device callback is empty and the progress callback left out; the scan runs without
        // either.
        const QList<DevDevice> found = waitForTask(scanner.scanSubnet(subnet, 5, {}));
        QVERIFY(found.isEmpty());
        QVERIFY(!store->contains(subnet));
    }

    void failingStoreFailsTheScan()
    {
        // Reads succeed and only the write fails, so the scan gets through all its probes before
        // it meets the error.
        class BrokenStore : public KnownDeviceIpStore {
        public:
            QStringList ipsFor(const QString &) override { return {}; }
            QCoro::Task<> remember(QString, QStringList) override
            {
                // The co_return after the throw is not reached, but it makes the function a
                // coroutine. The exception is thus kept in the task and raised when the scan
                // awaits it, as with a real asynchronous write.
                throw IoException(QStringLiteral("disk full"));
                co_return;
            }
        };
        DeviceScanner scanner(std::make_shared<BrokenStore>(), options());
        // No device answers on this subnet, so the error also shows that an empty result is
        // written to the store.
        QVERIFY_THROWS_EXCEPTION(IoException, waitForTask(scanner.scanSubnet(QStringLiteral("127.0.121"), 3, {})));
    }

    // ---------------------------------------------------------------- hostile hosts

    void hostileAnswersEndOnlyTheirProbe_data()
    {
        QTest::addColumn<QString>("ip");
        // An empty body in either column means that the host does not listen on that port.
        QTest::addColumn<QByteArray>("httpBody");
        QTest::addColumn<QByteArray>("httpsBody");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("isHttps");

        // The bodies below drop the closing brace with chopped(1), append one more member and
        // close the object again. They stay valid descriptors with a proper serial number, so only
        // the nesting or the size can change the outcome.
        const QByteArray good = QByteArray::fromStdString(kDescriptor.dump());
        // About 300 KB: 150,000 nested arrays in an extra member.
        const QByteArray nested =
            good.chopped(1) + ",\"extra\":" + QByteArray(150000, '[') + QByteArray(150000, ']') + "}";
        // Under the descriptor limit, but far more than a log line should hold.
        const QByteArray longString = good.chopped(1) + ",\"note\":\"" + QByteArray(900 * 1000, 'n') + "\"}";
        // One huge string: past the descriptor limit.
        const QByteArray huge = good.chopped(1) + ",\"note\":\"" + QByteArray(50 * 1000 * 1000, 'h') + "\"}";

        // Nesting this deep rejects the answer, and the test process has to live through parsing
        // it.
        QTest::newRow("nested arrays over http") << "127.0.30.2" << nested << QByteArray() << false << false;
        QTest::newRow("nested arrays over https keep http") << "127.0.30.3" << good << nested << true << false;
        // About 900,000 bytes on both ports are still accepted, so this row guards against a limit
        // set too low.
        QTest::newRow("long string under the limit") << "127.0.30.4" << longString << longString << true << true;
        QTest::newRow("50 MB descriptor") << "127.0.30.5" << huge << QByteArray() << false << false;
    }

    void hostileAnswersEndOnlyTheirProbe()
    {
        QFETCH(QString, ip);
        QFETCH(QByteArray, httpBody);
        QFETCH(QByteArray, httpsBody);
        QFETCH(bool, found);
        QFETCH(bool, isHttps);
        qint64 logChars = 0;
        // The sink only adds up the length of the lines it is given, which is all this test needs
        // to know about the log.
        AppLogger::init([]() -> QCoro::Task<QString> { co_return QString(); },
                        [&logChars](LogLevel, const QStringList &lines) {
                            for (const QString &l : lines)
                                logChars += l.size();
                        });
        // Sends each body as JSON with status 200, so a rejection cannot be due to the content
        // type or the status.
        const auto answer = [](const QByteArray &body) -> std::optional<TestHttpResponse> {
            if (body.isEmpty())
                return std::nullopt;
            return TestHttpResponse::bytes(200, body, "application/json");
        };
        FakeHost host(ip, answer(httpBody), answer(httpsBody));
        DeviceScanner scanner({}, options());
        // Probed again and again (every visit to Home): the log does not grow with the
        // answer's size.
        for (int i = 0; i < 3; ++i) {
            const std::optional<DevDevice> device = waitForTask(scanner.probeIp(ip));
            QCOMPARE(device.has_value(), found);
            if (device) {
                QCOMPARE(device->isHttps(), isHttps);
                QCOMPARE(device->sn(), QStringLiteral("4242424242"));
            }
        }
        AppLogger::resetForTests();
        // Allows 12,000 characters for three probes. Logging the 900,000-character note even once
        // would go far beyond that.
        QVERIFY2(logChars < 3 * 4000, qPrintable(QString::number(logChars)));
    }

    void largeDescriptorReprobedKeepsMemoryAndLogsBounded()
    {
        // A device answering a 50 MB descriptor, visited ten times.
        const QString ip = QStringLiteral("127.0.122.2");
        const QByteArray huge = QByteArray::fromStdString(kDescriptor.dump()).chopped(1) + ",\"note\":\""
            + QByteArray(50 * 1000 * 1000, 'h') + "\"}";
        // The host answers over HTTP only, so each visit deals with the large body once.
        FakeHost host(ip, TestHttpResponse::bytes(200, huge, "application/json"), none());
        qint64 fileChars = 0;
        AppLogger::init([]() -> QCoro::Task<QString> { co_return QString(); },
                        [&fileChars](LogLevel, const QStringList &lines) {
                            for (const QString &l : lines)
                                fileChars += l.size();
                        });
        // The log buffer is shared by the whole process and may hold lines from earlier tests, so
        // only the growth since the start of this test is judged.
        const auto bufferChars = [] {
            qint64 n = 0;
            for (const QString &l : LogBuffer::instance().lines())
                n += l.size();
            return n;
        };
        const qint64 bufferBefore = bufferChars();
        DeviceScanner scanner({}, options());
        waitForTask(scanner.probeIp(ip)); // the first visit's allocations settle
        // Taken after the large body was built and the first probe has run, so neither counts as
        // growth.
        const qint64 before = residentBytes();
        for (int i = 0; i < 10; ++i)
            waitForTask(scanner.probeIp(ip));
        const qint64 grown = residentBytes() - before;
        AppLogger::resetForTests();
        // Covers eleven probes, the settling one included, which leaves fewer than 2,000
        // characters for each.
        QVERIFY2(fileChars < 20000, qPrintable(QString::number(fileChars)));
        QVERIFY2(bufferChars() - bufferBefore < 20000, qPrintable(QString::number(bufferChars() - bufferBefore)));
        // The limit is 104,857,600 bytes. Keeping the 50,000,000-byte body of just three of the
        // ten visits would exceed it, while ordinary fluctuation of the process fits below.
        QVERIFY2(grown < 100ll * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    }

    void tricklingHostDoesNotHoldTheScan()
    {
        // One host drips its answer a byte a second, for hours: only the probe's deadline
        // (connect + receive budget) ends its probe — or its receive budget, should the
        // machine hold the drip back that long. The scan then goes on over the subnet and
        // finds the real device elsewhere, whose probe the same budget leaves ample time.
        using namespace ondrel::sim;
        const QString subnet = QStringLiteral("127.0.32");
        TestHttpServer drip{QHostAddress(subnet + QStringLiteral(".5"))};
        // The fallback answers whichever path is asked for. At one byte each 1,000 ms, the 20,000
        // bytes take about five and a half hours.
        drip.setFallback([](const TestHttpRequest &) {
            TestHttpResponse r = TestHttpResponse::text(200, QString(20000, QLatin1Char('d')), "application/json");
            r.chunkSize = 1;
            r.chunkDelayMs = 1000;
            return r;
        });
        QVERIFY(drip.listen(80));
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        // With own octet 10, .9 is probed first and .5 ninth, so both fall into the first batch of
        // 25. The later batches can start only once the dripping probe has ended.
        cfg.address = QHostAddress(subnet + QStringLiteral(".9"));
        cfg.httpsPort = -1;
        SimDevice device(cfg);
        device.start();

        DeviceScannerOptions o = options();
        // Together the two budgets give the probe 10 seconds. A byte arrives each second, so the
        // 5-second receive budget alone does not run out while the drip keeps its pace.
        o.connectTimeout = std::chrono::milliseconds(5000);
        o.receiveTimeout = std::chrono::milliseconds(5000); // five times the drip's pause
        // Scanner and outcome are held by shared pointers because a failing check returns from
        // this function while the scan may still be running.
        auto scanner = std::make_shared<DeviceScanner>(nullptr, o);
        struct Outcome {
            std::optional<QList<DevDevice>> found;
            int probed = 0;
        };
        auto outcome = std::make_shared<Outcome>();
        // The lambda captures nothing and takes all it needs by value. Parameters are copied into
        // the coroutine's frame and survive each suspension, whereas captures would stay in the
        // lambda object.
        auto run = [](std::shared_ptr<DeviceScanner> s, QString net, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            out->found = co_await s->scanSubnet(net, 10, {}, [out](int n) { out->probed = n; });
        };
        QCoro::Task<> scan = run(scanner, subnet, outcome);
        // The drip alone would hold its probe for hours: the scan ends only by the budget.
        QTRY_VERIFY(outcome->found.has_value());
        // All 253 addresses are counted, the dripping one among them: its probe ended without a
        // device but did not stop the scan.
        QCOMPARE(outcome->probed, 253);
        QCOMPARE(outcome->found->size(), 1);
        QCOMPARE(outcome->found->first().ipAddress(), subnet + QStringLiteral(".9"));
        // Shows that the scan really met the dripping host; without a connection the result above
        // would prove nothing about it.
        QVERIFY(drip.connectionCount() >= 1);
    }
};

// Runs the tests with a core application, which supplies the event loop that the sockets, timers
// and awaited tasks need, but no display. The moc include after it is required because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDeviceScanner)
#include "tst_device_scanner.moc"
