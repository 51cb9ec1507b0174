// Figures of sendOnce against a TLS peer that floods it; prints one line per case: how the
// call ended, its wall and CPU time, the most memory the process held on the way (growth
// of the peak resident set over what it held before the call) and the longest time the
// event loop did not turn (between two ticks of a 1 ms timer).
//
//   scripts/build.sh http_once_bench
//   unshare -rn sh -c 'ip link set lo up; build/ondrel_core/http/bench/http_once_bench'
//
// Options: --case NAME (one case; default all), --deadline MS (default 15000, the device
// client's), --pooled (through HttpClient::send instead, for comparison).
//
// The peer (FloodPeer) runs in a child process (this program started again with --serve),
// so its side of the exchange is not counted, and writes as fast as this process takes:
//   continue  an endless run of "HTTP/1.1 100 Continue" answers in large TLS records;
//   records   the same, each byte in a TLS record of its own;
//   body      a 1 MB answer (by its length), each byte in a TLS record of its own.
// The client has the device client's settings: connect 5 s, receive 10 s, the deadline,
// answers up to 1 MB, any certificate taken.
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/http/http_send_once.h"
#include "ondrel_core/tests/http/support/flood/flood_peer.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_core/utils/wait_for.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kBodyLimit = 1024 * 1024;
const QByteArray kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// --- the peer ---------------------------------------------------------------------

testing::FloodAnswer answerTo(const QByteArray &target)
{
    if (target == "/ok")
        return {
            .head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .filler = {}, .fillerBytes = 0, .recordBytes = 0};
    if (target == "/body")
        return {.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        QByteArray::number(kBodyLimit) + "\r\n\r\n",
                .filler = "b",
                .fillerBytes = kBodyLimit,
                .recordBytes = 1};
    return {.head = {}, .filler = kContinue, .fillerBytes = -1, .recordBytes = target == "/records" ? 1 : 0};
}

/// The child: serves until its standard input closes.
int serve()
{
    testing::FloodPeer peer(QHostAddress::LocalHost, true, answerTo);
    if (!peer.listen()) {
        std::fprintf(stderr, "peer: cannot listen\n");
        return 1;
    }
    std::printf("%u\n", unsigned(peer.port()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// --- the client -------------------------------------------------------------------

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// Runs one case; prints its line unless `quiet` (a first call that pays the one-time
/// costs of TLS).
void runCase(const QString &name, quint16 port, std::chrono::milliseconds deadline, bool pooled, bool quiet = false)
{
    HttpTransport &transport = HttpTransport::create();
    {
        HttpClientOptions o;
        o.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        o.connectTimeout = 5000ms;
        o.receiveTimeout = 10000ms;
        o.deadline = deadline;
        o.maxBodyBytes = kBodyLimit;
        o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
        o.transport = &transport;
        HttpClient client(o);

        testing::resetPeakResident();
        const qint64 before = testing::residentBytes();
        const double cpu = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = wall.nsecsElapsed();
            longestGap = qMax(longestGap, now - lastTick);
            lastTick = now;
        });
        ticker.start(1);

        QString outcome;
        const HttpRequest request =
            HttpRequest::post(QLatin1Char('/') + name, HttpBody::form({{"reboot_device", "1"}}));
        try {
            const HttpResponse r = waitForTask(pooled ? client.send(request) : sendOnce(client, request));
            outcome = QStringLiteral("answered %1, %2 bytes").arg(r.status()).arg(r.rawBody().size());
        } catch (const HttpException &e) {
            outcome = e.innerError() ? e.innerError()->text : e.message();
        }
        const qint64 now = wall.nsecsElapsed();
        longestGap = qMax(longestGap, now - lastTick);
        ticker.stop();
        const qint64 peak = testing::peakResidentBytes();
        if (!quiet)
            std::printf("%-9s %-7s %6.2f s wall, %6.2f s CPU, peak %5.1f MB (+%5.1f MB), longest gap %7.1f ms: %s\n",
                        qPrintable(name), pooled ? "pooled" : "once", double(now) / 1e9, cpuSeconds() - cpu,
                        double(peak) / (1 << 20), double(peak - before) / (1 << 20), double(longestGap) / 1e6,
                        qPrintable(outcome));
        std::fflush(stdout);
    }
    HttpTransport::release(transport);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addOption({QStringLiteral("serve"), QStringLiteral("Be the peer (internal).")});
    cli.addOption({QStringLiteral("case"), QStringLiteral("Only this case."), QStringLiteral("name")});
    cli.addOption({QStringLiteral("deadline"), QStringLiteral("Deadline of a call in ms."), QStringLiteral("ms"),
                   QStringLiteral("15000")});
    cli.addOption({QStringLiteral("pooled"), QStringLiteral("Send through HttpClient::send.")});
    cli.addHelpOption();
    cli.process(app);
    if (cli.isSet(QStringLiteral("serve")))
        return serve();

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!peer.waitForStarted() || !peer.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    const quint16 port = quint16(peer.readLine().trimmed().toUInt());
    const std::chrono::milliseconds deadline(cli.value(QStringLiteral("deadline")).toLongLong());
    QStringList cases{QStringLiteral("continue"), QStringLiteral("records"), QStringLiteral("body")};
    if (cli.isSet(QStringLiteral("case")))
        cases = {cli.value(QStringLiteral("case"))};
    runCase(QStringLiteral("ok"), port, deadline, cli.isSet(QStringLiteral("pooled")), true);
    for (const QString &name : cases)
        runCase(name, port, deadline, cli.isSet(QStringLiteral("pooled")));
    peer.closeWriteChannel();
    peer.waitForFinished(5000);
    return 0;
}
