// The ondrel-backend-sim program as a developer runs it, with the app's own clients
// pointed at it (run inside a private network namespace).
#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/api/vendor_config_api.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;

// Each test starts the real executable as a child process, so argument parsing, printed lines and
// exit codes are tested along with the server itself.
class TstBackendSimProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppLogger::init({}, {}); }

    void servesTheAppOverHttps()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed for the simulator's certificate");
        QTemporaryDir tmp;
        const QByteArray key = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
        const QString certFile = tmp.filePath(QStringLiteral("sim.pem"));
        const QString store = tmp.filePath(QStringLiteral("store"));
        QProcess sim;
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        // HTTP is off and HTTPS takes a free port, so no fixed port can clash. The skew of -7200
        // puts the simulator two hours behind, far outside its 30-second signature window.
        sim.start(QStringLiteral(ONDREL_BACKEND_SIM_EXE),
                  {QStringLiteral("--key"), QString::fromLatin1(key), QStringLiteral("--address"),
                   QStringLiteral("127.0.133.13"), QStringLiteral("--http-port"), QStringLiteral("-1"),
                   QStringLiteral("--https-port"), QStringLiteral("0"), QStringLiteral("--write-cert"), certFile,
                   QStringLiteral("--skew"), QStringLiteral("-7200"), QStringLiteral("--store"), store});
        QVERIFY(sim.waitForStarted());
        QString origin;
        const QRegularExpression line(QStringLiteral("HTTPS (https://\\S+)"));
        // peek() leaves the output in the buffer, so a line that comes late can match on a later
        // poll. Waiting also stops when the process has ended; if origin is then empty, the next
        // check prints its stderr.
        QVERIFY(QTest::qWaitFor([&] {
            const auto m = line.match(QString::fromUtf8(sim.peek(4096)));
            if (m.hasMatch())
                origin = m.captured(1);
            return m.hasMatch() || sim.state() == QProcess::NotRunning;
        }, 20000));
        QVERIFY2(!origin.isEmpty(), sim.readAllStandardError().constData());

        QFile pem(certFile);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromData(pem.readAll()));
        // Set before the client is built, so that its connections can trust the self-signed
        // certificate; it becomes the default of this whole process.
        QSslConfiguration::setDefaultConfiguration(conf);

        FakeSleeper sleeper;
        OndrelCloudClientOptions o;
        o.baseUrl = QUrl(origin);
        o.hmacKey = key;
        o.sleeper = &sleeper;
        auto client = std::make_shared<OndrelCloudClient>(o);
        VendorConfigApi vendors(client);
        const VendorConfigResponse r = waitForTask(vendors.fetchVendorConfig(std::nullopt));
        QVERIFY(r.config && !r.config->vendors.isEmpty()); // the bundled catalogue by default
        QVERIFY(r.etag);
        // The offset is about -7200, so the sum is near 0; 2 seconds are left for rounding and
        // delay. Without this correction the fetch above would have been signed 7200 seconds off
        // and refused.
        QVERIFY(qAbs(client->serverTimeOffset() + 7200) <= 2);
        QCOMPARE(waitForTask(vendors.fetchVendorConfig(r.etag)), VendorConfigResponse::notModifiedResult());

        TelemetryApi telemetry(client);
        waitForTask(telemetry.uploadProvisionConfig(Json{{"deviceType", "kestro"}}));
        // The file exists by now because store() writes it before the answer is sent; number 1 is
        // the first telemetry document.
        QCOMPARE(parseJson([&] {
                     QFile f(store + QStringLiteral("/telemetry-1.json"));
                     return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("null");
                 }())["deviceType"].get<std::string>(),
                 std::string("kestro"));
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
    }

    void refusesToStartWithoutKey()
    {
        QProcess sim;
        sim.start(QStringLiteral(ONDREL_BACKEND_SIM_EXE), {QStringLiteral("--address"), QStringLiteral("127.0.133.13")});
        // The missing key throws before a listener opens or the event loop starts, so the process
        // ends by itself.
        QVERIFY(sim.waitForFinished(10000));
        QCOMPARE(sim.exitCode(), 1);
        QVERIFY(sim.readAllStandardError().contains("--key is required"));
    }
};

QTEST_GUILESS_MAIN(TstBackendSimProgram)
#include "tst_backend_sim_program.moc"
