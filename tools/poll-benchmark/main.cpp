// What polling devices over HTTPS costs: the CPU time of this process (the poller) per
// second of wall time, as a percentage of one core, from getrusage (user and system time
// are also shown apart), and the CPU time per read.
//
//   ondrel-poll-benchmark --devices 50 --interval 5 --duration 60
//   ondrel-poll-benchmark --http     # the same devices over plain HTTP, for comparison
//   ondrel-poll-benchmark --burst 3000   # 3000 reads one after the other (round robin over
//                                        # the devices): the cost of a read with less noise
//
// The simulated devices run in a child process (this program started again with
// --serve), so their side of every exchange is not counted. Each device answers HTTPS
// on 127.0.1.<n>:443 (port 80 with --http) and demands its device key; the poller reads "/data.jsn" through
// HttpDeviceRepository as the device screen does, every device once per interval. Run
// it inside a private network namespace (see run.sh): it binds port 443 on loopback
// addresses.
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace ondrel;

namespace {

QString addressOf(int n)
{
    return QStringLiteral("127.0.1.%1").arg(n);
}

QString serialOf(int n)
{
    return QStringLiteral("42000000%1").arg(n, 2, 10, QLatin1Char('0'));
}

const QString kKey = QStringLiteral("bench-key");

/// The child: serves the devices until its standard input closes.
int serve(int devices, bool plain)
{
    std::vector<std::unique_ptr<sim::SimDevice>> sims;
    for (int n = 1; n <= devices; ++n) {
        sim::SimDeviceConfig cfg;
        cfg.type = QStringLiteral("brenvo9s");
        cfg.serial = serialOf(n);
        cfg.address = QHostAddress(addressOf(n));
        cfg.httpPort = plain ? 80 : -1;
        cfg.httpsPort = plain ? -1 : 443;
        cfg.deviceKey = kKey;
        sims.push_back(std::make_unique<sim::SimDevice>(cfg));
        sims.back()->start();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Every request is recorded by the simulator; forget them now and then.
    QTimer trim;
    QObject::connect(&trim, &QTimer::timeout, [&] {
        for (auto &s : sims)
            s->clearRequests();
    });
    trim.start(10000);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (getppid() == 1)
            QCoreApplication::quit();
    });
    watch.start(500);
    return QCoreApplication::exec();
}

struct CpuTime {
    double user = 0;
    double system = 0;
    /// Page faults and context switches: counts that a busy machine does not blur.
    long minorFaults = 0;
    long switches = 0;
    double total() const { return user + system; }
};

CpuTime cpuTime()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6, u.ru_minflt, u.ru_nvcsw + u.ru_nivcsw};
}

struct Counts {
    int ok = 0;
    int failed = 0;
    QString lastFailure;
};

QCoro::Task<> readOnce(HttpDeviceRepository &repository, DevDevice device, std::shared_ptr<Counts> counts)
{
    try {
        co_await repository.readData(device);
        ++counts->ok;
    } catch (const std::exception &e) {
        ++counts->failed;
        counts->lastFailure = describeFailure(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("devices"), QStringLiteral("Simulated HTTPS devices."), QStringLiteral("n"), QStringLiteral("50")});
    parser.addOption({QStringLiteral("interval"), QStringLiteral("Seconds between two reads of a device."), QStringLiteral("s"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("duration"), QStringLiteral("Seconds measured."), QStringLiteral("s"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("http"), QStringLiteral("Plain HTTP instead of HTTPS.")});
    parser.addOption({QStringLiteral("burst"), QStringLiteral("Instead of polling: this many reads one after the other."),
                      QStringLiteral("reads"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("serve"), QStringLiteral("Internal: serve the devices.")});
    parser.process(app);
    const int devices = qBound(1, parser.value(QStringLiteral("devices")).toInt(), 250);
    const int interval = qMax(1, parser.value(QStringLiteral("interval")).toInt());
    const int duration = qMax(1, parser.value(QStringLiteral("duration")).toInt());
    const bool plain = parser.isSet(QStringLiteral("http"));
    if (parser.isSet(QStringLiteral("serve")))
        return serve(devices, plain);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList serverArguments{QStringLiteral("--serve"), QStringLiteral("--devices"), QString::number(devices)};
    if (plain)
        serverArguments.append(QStringLiteral("--http"));
    server.start(QCoreApplication::applicationFilePath(), serverArguments);
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(120000)
        || !server.readLine().startsWith("ready")) {
        std::fprintf(stderr, "the device process did not start\n");
        return 1;
    }

    auto cache = std::make_unique<DevicePasswordCache>(std::make_shared<MemoryCredentialStore>());
    const std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient();
    HttpDeviceRepository repository(*client, *cache);
    QList<DevDevice> list;
    for (int n = 1; n <= devices; ++n)
        list.append(DevDevice(QStringLiteral("Brenvo 9s"), 1, serialOf(n), QStringLiteral("b0022500"), addressOf(n), !plain, kKey));

    // First contact (over HTTPS the certificate is pinned), not measured.
    auto warm = std::make_shared<Counts>();
    for (const DevDevice &d : list)
        waitForTask(readOnce(repository, d, warm));
    if (warm->failed > 0) {
        std::fprintf(stderr, "first reads: %d failed (%s)\n", warm->failed, qPrintable(warm->lastFailure));
        return 1;
    }

    auto counts = std::make_shared<Counts>();
    QElapsedTimer wall;
    const CpuTime cpuStart = cpuTime();
    wall.start();
    const int burst = qMax(0, parser.value(QStringLiteral("burst")).toInt());
    // The reads of one interval are spread over it, as independent device screens would be.
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < list.size() && burst == 0; ++i) {
        const DevDevice device = list.at(i);
        auto start = std::make_unique<QTimer>();
        start->setSingleShot(true);
        auto *periodic = new QTimer(start.get());
        QObject::connect(periodic, &QTimer::timeout, [&repository, device, counts] {
            readOnce(repository, device, counts);
        });
        QObject::connect(start.get(), &QTimer::timeout, [periodic, interval] { periodic->start(interval * 1000); });
        start->start(int(qint64(interval) * 1000 * i / list.size()));
        timers.push_back(std::move(start));
    }
    if (burst > 0) {
        for (int i = 0; i < burst; ++i)
            waitForTask(readOnce(repository, list.at(i % list.size()), counts));
    } else {
        QTimer::singleShot(duration * 1000, &app, &QCoreApplication::quit);
        app.exec();
    }
    const CpuTime cpuEnd = cpuTime();
    const double cpu = cpuEnd.total() - cpuStart.total();
    const double seconds = double(wall.elapsed()) / 1000.0;
    timers.clear();

    if (burst > 0)
        std::printf("%d %s devices, reads one after the other, %.1f s measured: %d reads, %d failed\n", devices,
                    plain ? "HTTP" : "HTTPS", seconds, counts->ok, counts->failed);
    else
        std::printf("%d %s devices, one read each per %d s, %.0f s measured: %d reads, %d failed\n", devices,
                    plain ? "HTTP" : "HTTPS", interval, seconds, counts->ok, counts->failed);
    if (counts->failed > 0)
        std::printf("last failure: %s\n", qPrintable(counts->lastFailure));
    std::printf("CPU of the poller: %.3f s = %.2f %% of one core (%.3f ms per read)\n", cpu, 100.0 * cpu / seconds,
                counts->ok > 0 ? 1000.0 * cpu / counts->ok : 0.0);
    std::printf("  of which user %.3f s, system %.3f s\n", cpuEnd.user - cpuStart.user, cpuEnd.system - cpuStart.system);
    const double reads = qMax(1, counts->ok);
    std::printf("  per read: %.1f page faults, %.1f context switches\n",
                double(cpuEnd.minorFaults - cpuStart.minorFaults) / reads, double(cpuEnd.switches - cpuStart.switches) / reads);
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
