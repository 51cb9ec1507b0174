// The simulated device's record of configuration writes, its restart behaviours and the
// Wi-Fi meter's wizard form, seen from a plain HTTP client and through the control
// endpoint. Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "tools/device-simulator/core/sim_control.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/device-simulator/core/sim_restart.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/wait_for.h"

#include <QNetworkInterface>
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

// Pairs create() with release(). Copying is off because two owners would release the same
// transport twice.
struct OwnTransport {
    HttpTransport &transport = HttpTransport::create();
    OwnTransport() = default;
    OwnTransport(const OwnTransport &) = delete;
    ~OwnTransport() { HttpTransport::release(transport); }
};

// True when no interface besides loopback is up, which the tests take as the sign of a private
// network namespace.
bool isLoopbackOnly()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if ((i.flags() & QNetworkInterface::IsUp) && !(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

/// The failure of a request, or none when it was answered.
std::optional<HttpFailureType> failureType(HttpClient &client, const HttpRequest &request)
{
    // Catches HTTP failures alone; another exception passes through and fails the test instead of
    // being taken for an answer.
    try {
        waitForTask(client.send(request));
    } catch (const HttpException &e) {
        return e.type();
    }
    return std::nullopt;
}

using OptionalFailure = std::optional<HttpFailureType>;

} // namespace

// Needed so that the optional type can be a column of a test table and be fetched by QFETCH. The
// alias above gives the macro a plain type name.
Q_DECLARE_METATYPE(OptionalFailure)

class TestSimSetupLog : public QObject {
    Q_OBJECT

    int m_host = 10;
    // Declared before the client so that it is destroyed after it: members go in reverse order,
    // and the client uses this transport until its end.
    OwnTransport m_own;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<SimDevice> m_device;

    // Puts a fresh device into m_device, where the URL helpers find it. The address, both ports
    // and the downtime are overwritten; other settings of the caller are kept.
    SimDevice &start(SimDeviceConfig cfg)
    {
        cfg.address = QHostAddress(QStringLiteral("127.0.86.%1").arg(m_host++));
        // Port 0 lets the system pick a free port. The real one is known after start(), which is
        // why http() and https() ask the device for it.
        cfg.httpPort = 0;
        cfg.httpsPort = 0;
        // No time away after a restart, so the tests can send their next request without waiting
        // for the device to return.
        cfg.rebootDowntimeMs = 0;
        m_device = std::make_unique<SimDevice>(cfg);
        m_device->start();
        return *m_device;
    }
    // The path has to begin with "/", since it is appended directly after the port.
    QString http(const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3")
            .arg(m_device->config().address.toString())
            .arg(m_device->httpPort())
            .arg(path);
    }
    QString https(const QString &path) const
    {
        return QStringLiteral("https://%1:%2%3")
            .arg(m_device->config().address.toString())
            .arg(m_device->httpsPort())
            .arg(path);
    }

private slots:
    // A skip in this function skips the whole class, so the individual tests need no check of
    // their own.
    void initTestCase()
    {
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        HttpClientOptions o;
        o.connectTimeout = 2s;
        // Kept short because the "stall" row has to sit through this timeout for each restart
        // request.
        o.receiveTimeout = 500ms;
        o.transport = &m_own.transport;
        // The device's certificate is self-signed, so having a fingerprint is enough here.
        o.certificatePolicy = [](const HttpCertificateCheck &c) { return !c.leafSha256.isEmpty(); };
        m_client = std::make_unique<HttpClient>(o);
    }

    // Runs after each test and each table row, so neither the log nor the counters carry over to
    // the next.
    void cleanup() { m_device.reset(); }

    // The client is dropped here while the transport it uses still exists.
    void cleanupTestCase() { m_client.reset(); }

    void recordsQueriesAndBodiesAsSent()
    {
        start({});
        // A query with characters that must travel encoded, in a chosen order.
        const HttpParams plain{{"fsetup", "0"}, {"wifi_ssid", "my net"}, {"wifi_pwd", "a+b&c=d"}, {"cloudmode", "1"}};
        QCOMPARE(waitForTask(m_client->send(HttpRequest::get(http("/setup.jsn")).withQuery(plain))).status(), 200);
        // Over HTTPS a form POST with the key.
        const HttpParams form{{"mainmode", "3"}, {"language", "1"}, {"pw", "ondrel-sim"}};
        QCOMPARE(waitForTask(m_client->send(HttpRequest::post(https("/setup.jsn"), HttpBody::form(form)))).status(), 200);
        // A wrong key is refused and recorded all the same.
        const HttpParams wrong{{"mainmode", "4"}, {"pw", "nope"}};
        // No status is waved through here, so the 401 surfaces as a BadResponse failure.
        QCOMPARE(failureType(*m_client, HttpRequest::post(https("/setup.jsn"), HttpBody::form(wrong))),
                 std::optional(HttpFailureType::BadResponse));
        // Other paths are not part of the record.
        waitForTask(m_client->send(HttpRequest::get(http("/data.jsn"))));

        // A reference into the device's own list, not a copy: clearing the log further down
        // empties it, so the entries are examined before that.
        const auto &entries = m_device->setupLog().entries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].method, QByteArray("GET"));
        // Checks the order as sent; a sorted container would have put "cloudmode" first.
        QCOMPARE(entries[0].keys(), (QStringList{"fsetup", "wifi_ssid", "wifi_pwd", "cloudmode"}));
        QCOMPARE(entries[0].value("wifi_pwd"), QStringLiteral("a+b&c=d"));
        // The raw query equals the client's own encoding byte for byte, so it was stored before
        // decoding and not rebuilt from the parameters.
        QCOMPARE(entries[0].query, encodeHttpParams(plain));
        QCOMPARE(entries[0].status, 200);
        QVERIFY(entries[1].https);
        // "pw" is missing from keys() though it was sent; value("pw") below still finds it.
        QCOMPARE(entries[1].keys(), (QStringList{"mainmode", "language"}));
        QCOMPARE(entries[1].body, encodeHttpParams(form));
        QCOMPARE(entries[1].value("pw"), QStringLiteral("ondrel-sim"));
        QCOMPARE(entries[2].status, 401);
        // The refused request carried "mainmode" 4. The device may hold the 3 from the accepted
        // request or no value, but not the 4.
        QVERIFY(!m_device->setupParams().contains("mainmode") || m_device->setupParams()["mainmode"] == "3");

        // The control endpoint hands out the same record, and clears it.
        SimControl control(m_device.get());
        // Port 0 again, so the base URL is built from the port that was really opened.
        QVERIFY(control.listen(m_device->config().address, 0));
        const QString base = QStringLiteral("http://%1:%2").arg(m_device->config().address.toString()).arg(control.port());
        const Json log = waitForTask(m_client->send(HttpRequest::get(base + "/control/setup-log"))).json();
        QCOMPARE(log["entries"].size(), size_t(3));
        QCOMPARE(QString::fromStdString(log["entries"][0]["query"].get<std::string>()),
                 QString::fromLatin1(encodeHttpParams(plain)));
        QVERIFY(log["entries"][1]["keys"] == Json::array({"mainmode", "language"}));
        waitForTask(m_client->send(HttpRequest::get(base + "/control/clear-setup-log")));
        // Asked through the device again, which shows that the endpoint cleared the device's own
        // log and not a copy.
        QVERIFY(m_device->setupLog().entries().isEmpty());
    }

    // The valid texts are written in their canonical form, because the test expects toString() to
    // give back exactly the same text.
    void restartBehaviourTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("answer") << "answer" << true;
        QTest::newRow("drop") << "drop" << true;
        QTest::newRow("stall") << "stall" << true;
        QTest::newRow("refuse until switched") << "refuse:401" << true;
        QTest::newRow("refuse twice") << "refuse:500:2" << true;
        // Without the colon this is not taken for a refusal at all, and fails as an unknown word.
        QTest::newRow("refuse without status") << "refuse" << false;
        // A refusal needs a status from 300 to 599, so 200 is rejected.
        QTest::newRow("refuse with a success") << "refuse:200" << false;
        // The count starts at 1; leaving it out is the way to refuse until switched.
        QTest::newRow("refuse no times") << "refuse:500:0" << false;
        QTest::newRow("unknown") << "explode" << false;
    }

    void restartBehaviourTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const auto b = SimRestartBehaviour::parse(text, &error);
        QCOMPARE(b.has_value(), valid);
        if (valid)
            QCOMPARE(b->toString(), text);
        else
            QVERIFY(error.contains(text));
    }

    // Each row gives the outcome of one restart request and the status logged for a second one
    // sent after it, which shows whether the behaviour lasts.
    void restartRequestsMeetTheirBehaviour_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("status");                       // 0: no answer
        QTest::addColumn<OptionalFailure>("failure");
        QTest::addColumn<int>("reboots");
        QTest::addColumn<int>("nextStatus");                   // the restart request after it
        QTest::newRow("answer") << "answer" << 200 << std::optional<HttpFailureType>() << 1 << 200;
        // The client sees a closed connection but the device does restart, hence no status and one
        // reboot. The behaviour has no count, so the second request is dropped as well.
        QTest::newRow("drop") << "drop" << 0 << std::optional(HttpFailureType::Unknown) << 1 << 0;
        // Nothing is answered and nothing restarts; the client's receive timeout ends the wait.
        QTest::newRow("stall") << "stall" << 0 << std::optional(HttpFailureType::ReceiveTimeout) << 0 << 0;
        // The count of 1 is used up by the first request: 403 without a reboot, then 200 for the
        // second.
        QTest::newRow("refuse for a while") << "refuse:403:1" << 403 << std::optional(HttpFailureType::BadResponse) << 0
                                            << 200;
        // Without a count the refusal does not run out, so both requests get 500.
        QTest::newRow("refuse until switched") << "refuse:500" << 500 << std::optional(HttpFailureType::BadResponse)
                                               << 0 << 500;
    }

    void restartRequestsMeetTheirBehaviour()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, status);
        QFETCH(OptionalFailure, failure);
        QFETCH(int, reboots);
        QFETCH(int, nextStatus);
        SimDeviceConfig cfg;
        cfg.restartBehaviour = behaviour;
        start(cfg);
        // "Connection: close" asks that the connection not be kept for a later request.
        const auto restartRequest =
            HttpRequest::get(http("/setup.jsn")).withQuery({{"reboot_device", "1"}}).withHeader("Connection", "close");
        // A plain setup write is not a restart request: it is always taken.
        QCOMPARE(waitForTask(m_client->send(HttpRequest::get(http("/setup.jsn")).withQuery({{"mainmode", "2"}})))
                     .status(),
                 200);
        const auto got = failureType(*m_client, restartRequest);
        // A connection closed without a byte may be reported as either of two failure types, so
        // both are accepted for the "drop" row.
        if (failure && *failure == HttpFailureType::Unknown)
            QVERIFY(got == HttpFailureType::Unknown || got == HttpFailureType::ConnectionError);
        else
            QCOMPARE(got, failure);
        // The network stack sends a request again by itself when the connection drops
        // before the answer (its reconnect attempts, a few at most; more than once on a
        // loaded machine), so a dropped restart may come more than once.
        const int requests = m_device->restartSwitch().requests();
        // Up to 4 allows the first sending and three repeats when the connection drops; the other
        // behaviours must see exactly one request.
        QVERIFY2(requests >= 1 && requests <= (behaviour == QLatin1String("drop") ? 4 : 1),
                 qPrintable(QStringLiteral("restart requests: %1").arg(requests)));
        if (reboots) {
            // The restart can come after the client has its result, so the check is repeated for a
            // while. With 3 dropped requests, 1 to 3 reboots pass; with one request it must be
            // exactly 1.
            QTRY_VERIFY(m_device->rebootCount() >= reboots && m_device->rebootCount() <= requests);
        } else {
            // Gives an unwanted restart time to show up; checking at once could pass too early.
            QTest::qWait(100);
            QCOMPARE(m_device->rebootCount(), 0);
        }
        // The 1 is the plain setup write. Repeats made by the network stack are logged too, so 3
        // dropped requests make 4 entries.
        QCOMPARE(m_device->setupLog().entries().size(), 1 + requests);
        QCOMPARE(m_device->setupLog().entries().last().status, status);

        // With any status accepted, a 500 counts as an answer, and a failure now means that no
        // answer came.
        const auto next = failureType(*m_client, restartRequest.withAcceptStatus(httpStatus::any()));
        QCOMPARE(m_device->setupLog().entries().last().status, nextStatus);
        // A logged status of 0 and a failure at the client must go together: both say that nothing
        // was answered.
        QCOMPARE(next.has_value(), nextStatus == 0);
        // Not an exact count, because the second request may be repeated as well.
        QVERIFY(m_device->restartSwitch().requests() > requests);
    }

    void restartSwitchedThroughTheControlEndpoint()
    {
        start({});
        SimControl control(m_device.get());
        QVERIFY(control.listen(m_device->config().address, 0));
        const QString base = QStringLiteral("http://%1:%2").arg(m_device->config().address.toString()).arg(control.port());
        // The endpoint answers with the behaviour now in force, written as text again.
        const Json set =
            waitForTask(m_client->send(HttpRequest::get(base + "/control/restart").withQuery({{"mode", "refuse:401:1"}})))
                .json();
        QCOMPARE(QString::fromStdString(set["behaviour"].get<std::string>()), QStringLiteral("refuse:401:1"));
        // An unknown mode is answered with 400. The behaviour set before it stays, as the 401 that
        // follows shows.
        const auto bad = waitForTask(m_client->send(
            HttpRequest::get(base + "/control/restart").withQuery({{"mode", "sometimes"}}).withAcceptStatus(httpStatus::any())));
        QCOMPARE(bad.status(), 400);
        const auto r = waitForTask(m_client->send(HttpRequest::get(http("/setup.jsn"))
                                                      .withQuery({{"reboot_device", "1"}})
                                                      .withAcceptStatus(httpStatus::any())));
        QCOMPARE(r.status(), 401);
        const Json state = waitForTask(m_client->send(HttpRequest::get(base + "/control/state"))).json();
        // The counter keeps its 1 although the single refusal is used up and the behaviour is back
        // to "answer": falling back replaces the behaviour, not the counts.
        QCOMPARE(state["restart"]["refused"].get<int>(), 1);
        QCOMPARE(QString::fromStdString(state["restart"]["behaviour"].get<std::string>()), QStringLiteral("answer"));
    }

    void securedDeviceRefusesPlainWritesAndDemandsTheKey()
    {
        SimDeviceConfig cfg;
        // Plain-HTTP setup writes now get 401, while HTTPS writes are taken if they carry the key.
        cfg.httpWriteRefusal = 401;
        start(cfg);
        const auto plain = waitForTask(m_client->send(
            HttpRequest::get(http("/setup.jsn")).withQuery({{"fsetup", "0"}}).withAcceptStatus(httpStatus::any())));
        QCOMPARE(plain.status(), 401);
        // The form has no "pw" field, so HTTPS alone is not enough.
        const auto noKey = waitForTask(m_client->send(
            HttpRequest::post(https("/setup.jsn"), HttpBody::form({{"fsetup", "0"}})).withAcceptStatus(httpStatus::any())));
        QCOMPARE(noKey.status(), 401);
        // Saves a setting and asks for a restart in one request; the default status check makes a
        // refusal throw here.
        const auto keyed = waitForTask(m_client->send(HttpRequest::post(
            https("/setup.jsn"), HttpBody::form({{"fsetup", "0"}, {"reboot_device", "1"}, {"pw", "ondrel-sim"}}))));
        QCOMPARE(keyed.status(), 200);
        QVERIFY(m_device->setupParams().contains("fsetup"));
        // The restart may follow the answer, so the count is polled. It stays at 1 because the
        // refused writes did not ask for a restart.
        QTRY_COMPARE(m_device->rebootCount(), 1);
        // Both refused writes are in the log next to the accepted one.
        QCOMPARE(m_device->setupLog().entries().size(), 3);
    }

    // The meter takes two forms on the same path: the wizard's network form and the address form.
    // A bad network name must leave the stored settings as they were.
    void wifiMeterTakesTheWizardForm()
    {
        SimDeviceConfig cfg;
        cfg.type = QStringLiteral("wifimeter");
        start(cfg);
        // An empty password is a legal value, as for an open network, unlike the empty name tested
        // below.
        const Json body = Json{{"ssid", "Home Net"}, {"pwd", ""}, {"dhcp", true}};
        const auto r = waitForTask(m_client->send(HttpRequest::post(http("/api/setwifiadv"), HttpBody::json(body))));
        QCOMPARE(r.status(), 200);
        COMPARE_JSON(m_device->wifiSettings()["ssid"], Json("Home Net"));
        COMPARE_JSON(m_device->wifiSettings()["pwd"], Json(""));
        // A copy, so the entry stays valid when later requests are added to the log.
        const auto entry = m_device->setupLog().entries().last();
        QCOMPARE(entry.keys(), (QStringList{"ssid", "pwd", "dhcp"}));
        // "dhcp" is a JSON boolean, not a text, so the log lists it as its JSON text "true".
        QCOMPARE(entry.value("dhcp"), QStringLiteral("true"));
        QCOMPARE(entry.body, dumpJson(body));

        // An empty network name is refused; the settings screen's address form still works.
        const auto empty = waitForTask(m_client->send(
            HttpRequest::post(http("/api/setwifiadv"), HttpBody::json(Json{{"ssid", ""}, {"pwd", "x"}, {"dhcp", true}}))
                .withAcceptStatus(httpStatus::any())));
        QCOMPARE(empty.status(), 400);
        // Still the earlier name: the refused form changed nothing.
        COMPARE_JSON(m_device->wifiSettings()["ssid"], Json("Home Net"));
        // This form has no "ssid" at all, which is accepted; an empty name is what gets refused.
        const Json address{{"ip", "192.168.1.9"}, {"netmask", "255.255.255.0"}, {"gw", ""}, {"dns", ""}, {"dhcp", false}};
        QCOMPARE(waitForTask(m_client->send(HttpRequest::post(http("/api/setwifiadv"), HttpBody::json(address)))).status(),
                 200);
        COMPARE_JSON(m_device->wifiSettings()["ip"], Json("192.168.1.9"));
        // Two accepted forms and the refused one between them.
        QCOMPARE(m_device->setupLog().entries().size(), 3);
    }
};

// Runs the tests with a QCoreApplication, which supplies the event loop that device and client
// share.
QTEST_GUILESS_MAIN(TestSimSetupLog)
#include "tst_sim_setup_log.moc"
