// The app ends in order whatever is in flight: started as the program starts it, in a
// process of its own, and closed by its window while the first scan's probes wait on a
// silent host, while an HTTPS probe is in the middle of its handshake with a host that
// never answers it, and while the device page waits for its charts. The process must end
// with status 0, with no request left waiting and no network thread left running when
// main returns; in the sanitizer build, with no report either (a coroutine still waiting
// at exit is a leak there).
#include "ondrel_core/tests/support/network_threads.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h" // before the fixture, which uses it
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace ondrel;

namespace {

constexpr int kSilentHost = 5;     // takes connections, never answers
constexpr int kHeldTlsHost = 6;    // a device over HTTP whose HTTPS port holds the handshake
constexpr int kChartsHost = 10;    // a device that never answers its charts

/// The app as the program runs it, over the window tests' stand-ins, scanning the test's
/// block; it closes its window when a line "close" comes on its input. With
/// `openDevice`, it opens the device page of the charts device once the scan found it.
int runApp(int argc, char *argv[], bool openDevice)
{
    int status = 0;
    {
        prepareDeviceWebBeforeApplication();
        QApplication app(argc, argv);
        {
            testing::AppWindow window(
                {.localIpAddress = [] { return std::optional<QString>(testing::testHost(1)); }, .scanner = true});
            window.startup->showWindow();

            QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
                char line[64] = {};
                const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
                if (got <= 0 || QByteArray(line).contains("close")) {
                    input.setEnabled(false);
                    window.window->close(); // as the window's close button does
                }
            });
            QTimer opener;
            QObject::connect(&opener, &QTimer::timeout, &app, [&] {
                for (const DevDevice &device : window.container->read(networkScannerProvider).devices()) {
                    if (device.ipAddress() == testing::testHost(kChartsHost)) {
                        opener.stop();
                        (void)window.router->push(DeviceRoute{device});
                        return;
                    }
                }
            });
            if (openDevice)
                opener.start(20);
            status = app.exec();
        }
    }
    // Everything the app started has ended by now; a stopped thread's system thread may
    // still be taking its last steps.
    int threads = testing::networkThreadCount();
    for (int i = 0; i < 200 && threads > 0; ++i) {
        ::usleep(10000);
        threads = testing::networkThreadCount();
    }
    fprintf(stdout, "network threads at the end: %d\n", threads);
    fflush(stdout);
    return threads == 0 ? status : 3;
}

/// A host that takes connections and never answers, counting the bytes it was sent.
class SilentHost : public QTcpServer {
public:
    explicit SilentHost(quint16 port)
    {
        if (!listen(testing::testAddress(port == 443 ? kHeldTlsHost : kSilentHost), port))
            qFatal("cannot listen: %s", qPrintable(errorString()));
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll().size(); });
            }
        });
    }
    int connections = 0;
    qint64 received = 0;
};

} // namespace

class TstAppEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<SilentHost> m_silent;
    std::unique_ptr<SilentHost> m_heldTls;
    std::unique_ptr<sim::SimDevice> m_httpOnlyKestro;
    std::unique_ptr<sim::SimDevice> m_charts;

private slots:
    void initTestCase()
    {
        m_silent = std::make_unique<SilentHost>(80);
        m_heldTls = std::make_unique<SilentHost>(443);
        sim::SimDeviceConfig kestro;
        kestro.type = QStringLiteral("kestro");
        kestro.address = testing::testAddress(kHeldTlsHost);
        kestro.httpsPort = -1; // the held handshake's host takes the HTTPS port
        kestro.setupDone = true;
        m_httpOnlyKestro = std::make_unique<sim::SimDevice>(kestro);
        m_httpOnlyKestro->start();
        sim::SimDeviceConfig brenvo;
        brenvo.type = QStringLiteral("brenvo9s");
        brenvo.address = testing::testAddress(kChartsHost);
        brenvo.httpsPort = -1;
        brenvo.setupDone = true;
        brenvo.faults = {QStringLiteral("/chart.jsn=hang")};
        m_charts = std::make_unique<sim::SimDevice>(brenvo);
        m_charts->start();
    }

    void closesInOrderWhileRequestsWait_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("the first scan's probes wait on a silent host") << QStringLiteral("probes");
        QTest::newRow("an HTTPS probe in the middle of its handshake") << QStringLiteral("handshake");
        QTest::newRow("the device page waits for its charts") << QStringLiteral("charts");
    }

    /// Several apps at a time, each closed at the moment the row names.
    void closesInOrderWhileRequestsWait()
    {
        QFETCH(QString, moment);
        constexpr int kApps = 3;
        const int silentBefore = m_silent->connections;
        const qint64 heldBefore = m_heldTls->received;
        m_charts->clearRequests();
        const auto reached = [&] {
            if (moment == QLatin1String("probes"))
                return m_silent->connections >= silentBefore + kApps;
            if (moment == QLatin1String("handshake"))
                return m_heldTls->received > heldBefore && m_heldTls->connections >= kApps;
            int charts = 0;
            for (const sim::SimRecordedRequest &r : m_charts->requests())
                charts += r.path == QLatin1String("/chart.jsn");
            return charts >= kApps;
        };

        std::vector<std::unique_ptr<QProcess>> apps;
        for (int i = 0; i < kApps; ++i) {
            auto app = std::make_unique<QProcess>();
            app->setProcessChannelMode(QProcess::SeparateChannels);
            QStringList args{QStringLiteral("--run-app")};
            if (moment == QLatin1String("charts"))
                args << QStringLiteral("--open-device");
            app->start(QCoreApplication::applicationFilePath(), args);
            QVERIFY2(app->waitForStarted(), qPrintable(app->errorString()));
            apps.push_back(std::move(app));
        }
        QTRY_VERIFY(reached());
        for (auto &app : apps)
            app->write("close\n");
        for (auto &app : apps) {
            QTRY_VERIFY(app->state() == QProcess::NotRunning);
            const QString out = QString::fromLocal8Bit(app->readAllStandardOutput());
            const QString err = QString::fromLocal8Bit(app->readAllStandardError());
            const QString what = QStringLiteral("exit %1 (%2)\n%3\n%4")
                                     .arg(app->exitCode())
                                     .arg(app->exitStatus() == QProcess::NormalExit ? "normal" : "crashed", out,
                                          err.right(6000));
            QVERIFY2(app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0, qPrintable(what));
            QVERIFY2(out.contains(QLatin1String("network threads at the end: 0")), qPrintable(what));
            QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
                     qPrintable(what));
        }
    }
};

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--run-app") == 0) {
            bool openDevice = false;
            for (int j = 1; j < argc; ++j)
                openDevice = openDevice || qstrcmp(argv[j], "--open-device") == 0;
            int appArgc = 1;
            return runApp(appArgc, argv, openDevice);
        }
    }
    QCoreApplication app(argc, argv);
    TstAppEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_end.moc"
