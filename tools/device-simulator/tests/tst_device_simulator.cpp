// The simulated device as a separate program and its fault texts.
// Run inside a private network namespace (ctest under scripts/run-tests.sh does).
#include "tools/device-simulator/core/sim_device.h"
#include "tools/device-simulator/core/sim_fault.h"

#include "ondrel_core/http/http_client.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <vector>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

/// A transport of the test's own, ended with it (declare it before the clients on it).
struct OwnTransport {
    // create() hands out a reference that has to be given back through release(), which the
    // destructor does.
    HttpTransport &transport = HttpTransport::create();
    OwnTransport() = default;
    // A copy would refer to the same transport and release it a second time.
    OwnTransport(const OwnTransport &) = delete;
    ~OwnTransport() { HttpTransport::release(transport); }
};

// Lets a test written as plain sequential code wait for a coroutine: the event loop runs here
// until the answer or an exception is in, and an exception is thrown again to the caller.
HttpResponse fetch(HttpClient &client, HttpRequest request)
{
    QEventLoop loop;
    std::optional<HttpResponse> result;
    std::exception_ptr error;
    bool done = false;
    // The lambda needs a name: a coroutine reaches its captures through the closure object, which
    // must still exist when the coroutine resumes. A temporary would be gone after the first
    // suspension.
    auto body = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await client.send(request));
        } catch (...) {
            // The exception is carried out by hand so that "done" is set and the loop is left on
            // failure too.
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> runner = body();
    // The task starts running as soon as it is called and may finish without suspending. Its
    // quit() would then come before exec() and have no effect, and the loop would wait for ever.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

// Used as the sign of a private network namespace: one where no interface besides loopback is up.
// Interfaces that exist but are down do not count against it.
bool isLoopbackOnly()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if ((i.flags() & QNetworkInterface::IsUp) && !(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

} // namespace

class TestDeviceSimulator : public QObject {
    Q_OBJECT

private slots:
    void connectionStateGoesWithItsConnection()
    {
        // Connections that end in every way: the peer leaves, the peer stays while the
        // device stops, a half-sent request stays in the buffer. Each connection's state
        // (and its read buffer) must go with it; the sanitizer run reports any that stays.
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        SimDeviceConfig cfg;
        cfg.address = QHostAddress(QStringLiteral("127.0.131.61"));
        // -1 turns HTTPS off, as the test needs just plain connections.
        cfg.httpsPort = -1;
        // Held by pointer so that the test can destroy the device while peers are still connected.
        auto device = std::make_unique<SimDevice>(cfg);
        device->start();
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < 40; ++i) {
            auto peer = std::make_unique<QTcpSocket>();
            peer->connectToHost(cfg.address, device->httpPort());
            QVERIFY(peer->waitForConnected(2000));
            // Half a request: the device keeps it until the rest comes.
            peer->write("GET /ondrel_dev.jsn HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(30000, 'p'));
            // Hands the bytes to the system now, without waiting for the event loop to turn.
            peer->flush();
            peers.push_back(std::move(peer));
        }
        // Device and peers share this thread, so the device accepts and reads during these waits
        // and not before.
        QTest::qWait(200);
        // 20 of the 40 peers leave here; the other 20 are still connected when the device is
        // destroyed.
        for (int i = 0; i < 20; ++i)
            peers[size_t(i)]->disconnectFromHost(); // these leave
        QTest::qWait(200);
        device.reset(); // the others are still open when the device goes
        QTest::qWait(50);
        // The remaining sockets go last, after their connections have lost the device's end.
        peers.clear();
    }

    // clearRequests() forgets a request that reached the device before it, though the device
    // reads it only after (its event loop was busy); one sent after it is recorded.
    void clearForgetsWhatCameBeforeItThoughReadLater()
    {
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        SimDeviceConfig cfg;
        cfg.address = QHostAddress(QStringLiteral("127.0.131.62"));
        cfg.httpsPort = -1;
        SimDevice device(cfg);
        device.start();
        QTcpSocket peer;
        peer.connectToHost(cfg.address, device.httpPort());
        QVERIFY(peer.waitForConnected(10000));
        // Waits just for this socket to write. It does not run the event loop, so the device
        // cannot read the request yet.
        const auto ask = [&](const QByteArray &path) {
            peer.write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
            return peer.waitForBytesWritten(10000);
        };
        // Reads until the blank line after the headers and a closing brace have both arrived,
        // which suits replies with a JSON object. The 10 seconds apply to each wait for more data,
        // and waiting turns the event loop that the device needs to answer.
        const auto answered = [&] {
            QByteArray in;
            while (!in.contains("\r\n\r\n") || !in.contains('}'))
                if (!QTest::qWaitFor([&] { return peer.bytesAvailable() > 0; }, 10000))
                    return false;
                else
                    in += peer.readAll();
            return true;
        };
        QVERIFY(ask("/ondrel_dev.jsn"));
        // Sleeping, unlike QTest::qWait, blocks the thread. The request reaches the system's
        // socket buffer while the device has no chance to see it.
        QThread::msleep(400); // the device's loop does not turn: the request waits unread
        device.clearRequests();
        // The forgotten request is still answered; clearing affects the record, not the reply.
        QVERIFY(answered());
        QVERIFY(device.requests().isEmpty());
        QVERIFY(ask("/data.jsn"));
        QVERIFY(answered());
        // The count of 1 shows that the first request was not added late, after the clear.
        QCOMPARE(device.requests().size(), 1);
        QCOMPARE(device.requests().first().path, QStringLiteral("/data.jsn"));
    }

    // "path" and "https" describe a request, and "matches" tells whether the fault should apply to
    // it. For invalid texts these three columns are fillers, since the test returns before using
    // them.
    void faultTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("matches");
        QTest::newRow("status") << "/setup.jsn=401" << true << "/setup.jsn" << false << true;
        // A valid text whose filter excludes the request: the fault is for HTTPS, the request is
        // plain HTTP.
        QTest::newRow("scheme filter") << "/setup.jsn@https=hang" << true << "/setup.jsn" << false << false;
        // Covers the trailing "*" as a prefix match together with a count: "/api/ct=3" begins with
        // "/api/".
        QTest::newRow("prefix") << "/api/*#2=close" << true << "/api/ct=3" << false << true;
        QTest::newRow("every path") << "*=delay:100" << true << "/go" << true << true;
        // The body has a colon of its own, so the text after the status must not be split further.
        QTest::newRow("reply with body") << "/go=reply:200:{\"a\":1}" << true << "/go" << true << true;
        QTest::newRow("other path") << "/data.jsn=500" << true << "/setup.jsn" << false << false;
        QTest::newRow("no action") << "/setup.jsn" << false << "" << false << false;
        QTest::newRow("bad status") << "/x=999" << false << "" << false << false;
        // A count of 0 would describe a fault that applies to no request, and it is rejected.
        QTest::newRow("bad count") << "/x#0=401" << false << "" << false << false;
        QTest::newRow("unknown action") << "/x=explode" << false << "" << false << false;
    }

    void faultTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, path);
        QFETCH(bool, https);
        QFETCH(bool, matches);
        QString error;
        const auto fault = SimFault::parse(text, &error);
        QCOMPARE(fault.has_value(), valid);
        // An invalid text must come with a message; there is no fault to examine after that.
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(fault->matches(path, https), matches);
        // Compares the written form with itself after another parse, not with the input, so
        // toString() may spell a fault differently from the text as long as it reads back the
        // same.
        QCOMPARE(SimFault::parse(fault->toString())->toString(), fault->toString());
    }

    // Drives the built executable from the outside: command line, banner, both schemes, faults
    // from the command line and from the control endpoint, and the key check.
    void runsAsAProgram()
    {
        if (!isLoopbackOnly())
            QSKIP("Run inside a private network namespace (unshare -rn), see README");
        QProcess sim;
        // Error messages land in the same text as the banner, so a failed start can be seen in it.
        sim.setProcessChannelMode(QProcess::MergedChannels);
        // No HTTP or HTTPS port is given, so the program uses 80 and 443 and the URLs below need
        // no port.
        sim.start(QStringLiteral(ONDREL_DEVICE_SIM_EXE),
                  {"--type", "kestro", "--address", "127.0.131.200", "--control-port", "8099",
                   "--fault", "/setup.jsn@http#1=403", "--quiet"});
        QVERIFY(sim.waitForStarted());
        QString banner;
        // The condition is evaluated again and again, and each round appends what has arrived
        // since, so a banner delivered in pieces still adds up. "control:" comes after the serial
        // number and the fingerprint, which the checks below look for.
        QTRY_VERIFY_WITH_TIMEOUT((banner += QString::fromUtf8(sim.readAll())).contains("control:"), 15000);
        QVERIFY2(banner.contains("SN 1401"), qPrintable(banner));

        OwnTransport own;
        HttpClientOptions o;
        o.connectTimeout = 3s;
        o.receiveTimeout = 3s;
        o.transport = &own.transport;
        // Accepts a certificate as long as it has a fingerprint, because the simulator makes a
        // self-signed one. The comparison with the banner further down ties it to this process.
        o.certificatePolicy = [](const HttpCertificateCheck &c) { return !c.leafSha256.isEmpty(); };
        HttpClient client(o);

        const HttpResponse plain = fetch(client, HttpRequest::get("http://127.0.131.200/ondrel_dev.jsn"));
        QCOMPARE(QString::fromStdString(plain.json()["device"].get<std::string>()), QStringLiteral("Kestro"));
        const HttpResponse secure = fetch(client, HttpRequest::get("https://127.0.131.200/ondrel_dev.jsn"));
        // Both schemes must describe the same device.
        QVERIFY(secure.json()["sn"] == plain.json()["sn"]);
        QVERIFY(banner.contains(secure.peerCertificateSha256()));

        // The fault from the command line answers once, then the write is taken.
        const auto setup = HttpRequest::get("http://127.0.131.200/setup.jsn").withQuery({{"mainmode", "2"}});
        // Any status is accepted so that the 403 comes back as a response; by default the client
        // throws on it.
        QCOMPARE(fetch(client, setup.withAcceptStatus(httpStatus::any())).status(), 403);
        // The fault had a count of 1 and is now used up. Here the default status check stays on,
        // so another refusal would throw.
        QCOMPARE(fetch(client, setup).status(), 200);

        // A fault switched on at run time.
        fetch(client, HttpRequest::get("http://127.0.131.200:8099/control/fault").withQuery({{"spec", "/data.jsn=500"}}));
        QCOMPARE(fetch(client, HttpRequest::get("http://127.0.131.200/data.jsn").withAcceptStatus(httpStatus::any())).status(), 500);
        fetch(client, HttpRequest::get("http://127.0.131.200:8099/control/clear-faults"));
        const HttpResponse data = fetch(client, HttpRequest::get("http://127.0.131.200/data.jsn"));
        QCOMPARE(data.json()["fsetup"].get<int>(), 0); // the setup write was taken

        const HttpResponse state = fetch(client, HttpRequest::get("http://127.0.131.200:8099/control/state"));
        // The value is the text "2", because the setting arrived as a query parameter.
        QCOMPARE(QString::fromStdString(state.json()["setup"]["mainmode"].get<std::string>()), QStringLiteral("2"));

        // The key is demanded over HTTPS.
        const auto keyed = [](const QString &key) {
            return HttpRequest::post("https://127.0.131.200/data.jsn", HttpBody::form({{"pw", key}}))
                .withAcceptStatus(httpStatus::any());
        };
        QCOMPARE(fetch(client, keyed("wrong")).status(), 401);
        // The key was not set on the command line, so this is the default of --key.
        QCOMPARE(fetch(client, keyed("ondrel-sim")).status(), 200);

        // Asks the process to end; the check after it fails if that takes longer than 5 seconds.
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }
};

// Provides a QCoreApplication, and with it the event loop the sockets need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestDeviceSimulator)
#include "tst_device_simulator.moc"
