// What starting the app costs beside a minimal Qt Widgets window, and what the first
// device web page then costs.
//
//   tools/startup-benchmark/run.sh build [runs]
//
// Start-up (the default mode): runs the app and a minimal window (this program with
// --minimal, a 1280x800 window with one label) one after the other, each alone on the
// display, --runs times each, in pairs. For each start it prints the time from starting
// the process to its first frame on the screen, and 5 s after the start its resident
// memory and whether any library of the web engine is mapped; then the medians and the
// app's share of the minimal window's figures. The first frame is seen from outside:
// the display's root is black (Xvfb -br) and this program reads a square of the screen
// every 2 ms until a pixel there is not black (both windows are centred on a 1600x1200
// screen). The app runs with its own empty home
// folder.
//
// First web page (--web): a window with the device page's router opens the web page of
// a simulated Brenvo 9s through the same loader as the app (screens/device_web_loader)
// and prints the time until its page has loaded, and the resident memory of this
// process and of the engine's helper processes before and 5 s after.
//
// Run it inside a private network namespace under Xvfb (run.sh).
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/tests/device/device_test_env.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace ondrel;

namespace {

/// Resident memory of a process in MB, from /proc (-1 when it is gone).
double residentMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

bool mapsWebEngine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/maps").arg(pid));
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("libQt6WebEngine");
}

/// Every process below this one (the engine's helper processes).
QList<qint64> descendants(qint64 root)
{
    QHash<qint64, qint64> parent;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parent.insert(pid, rest.at(1).toLongLong());
    }
    QList<qint64> out;
    QList<qint64> todo{root};
    while (!todo.isEmpty()) {
        const qint64 p = todo.takeFirst();
        for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
            if (it.value() == p) {
                out << it.key();
                todo << it.key();
            }
        }
    }
    return out;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

struct StartFigures {
    double firstFrameMs = -1;
    double residentMb = -1;
    bool webEngineMapped = false;
};

/// Starts the program, waits for its first frame and reads its memory 5 s after start.
StartFigures measureStart(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    StartFigures f;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        std::printf("  cannot start %s\n", qPrintable(program));
        return f;
    }
    while (clock.elapsed() < 20000) {
        const QImage square = screen->grabWindow(0, 768, 568, 64, 64).toImage();
        bool drawn = false;
        for (int y = 0; y < square.height() && !drawn; y += 4) {
            for (int x = 0; x < square.width() && !drawn; x += 4)
                drawn = (square.pixel(x, y) & 0xffffff) != 0;
        }
        if (drawn) {
            f.firstFrameMs = clock.nsecsElapsed() / 1e6;
            break;
        }
        QThread::usleep(2000);
    }
    while (clock.elapsed() < 5000)
        QThread::msleep(10);
    f.residentMb = residentMb(process.processId());
    f.webEngineMapped = mapsWebEngine(process.processId());
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    QThread::msleep(300); // the root is black again
    return f;
}

int runStartups(const QString &app, int runs)
{
    const QString self = QCoreApplication::applicationFilePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QList<double> appFrame, appMemory, minFrame, minMemory;
    bool appMapped = false;
    std::printf("%-8s %-12s %14s %14s %12s\n", "run", "program", "first frame", "resident 5 s", "web engine");
    for (int run = 1; run <= runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            // Paired runs, the order alternating, so a load that changes over time weighs
            // on both programs alike.
            const bool isApp = (which == 0) == (run % 2 == 0);
            QTemporaryDir home;
            QProcessEnvironment e = env;
            e.insert(QStringLiteral("HOME"), home.path());
            e.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
            e.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
            e.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
            const StartFigures f = isApp ? measureStart(app, {}, e) : measureStart(self, {QStringLiteral("--minimal")}, e);
            std::printf("%-8d %-12s %11.0f ms %11.1f MB %12s\n", run, isApp ? "app" : "minimal", f.firstFrameMs,
                        f.residentMb, f.webEngineMapped ? "mapped" : "not mapped");
            std::fflush(stdout);
            (isApp ? appFrame : minFrame) << f.firstFrameMs;
            (isApp ? appMemory : minMemory) << f.residentMb;
            appMapped = appMapped || (isApp && f.webEngineMapped);
        }
    }
    const double af = median(appFrame), mf = median(minFrame), am = median(appMemory), mm = median(minMemory);
    std::printf("\nmedian of %d runs   first frame    resident 5 s after start\n", runs);
    std::printf("minimal window      %8.0f ms    %8.1f MB\n", mf, mm);
    std::printf("app                 %8.0f ms    %8.1f MB\n", af, am);
    std::printf("app / minimal       %8.2fx     %8.2fx\n", mf > 0 ? af / mf : 0, mm > 0 ? am / mm : 0);
    std::printf("goal: first frame within 2.5x of the minimal window's, under 60 MB: %s, %s\n",
                af <= 2.5 * mf ? "met" : "NOT met", am < 60 ? "met" : "NOT met");
    std::printf("web engine mapped in the app before a web page opened: %s\n", appMapped ? "YES" : "no");
    return 0;
}

int runMinimal()
{
    QWidget window;
    auto *label = new QLabel(QStringLiteral("A minimal Qt Widgets window"), &window);
    label->move(20, 20);
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}

double totalResident(qint64 self, QList<qint64> *helpers)
{
    *helpers = descendants(self);
    double sum = 0;
    for (qint64 pid : *helpers)
        sum += std::max(0.0, residentMb(pid));
    return sum;
}

int runWeb()
{
    AppLogger::init(nullptr, nullptr);
    TranslationProvider texts;
    testing::DeviceEnv e;
    e.addDevice(QStringLiteral("127.0.0.2"), QStringLiteral("brenvo9s"));
    e.navigator.resize(1280, 800);
    e.navigator.show();
    pumpFor(2000);
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> helpers;
    std::printf("before the first web page: this process %.1f MB, engine mapped: %s, helper processes: %.1f MB\n",
                residentMb(self), mapsWebEngine(self) ? "yes" : "no", totalResident(self, &helpers));
    QElapsedTimer clock;
    clock.start();
    QWidget *page = createDeviceWebPage(*e.container, e.router,
                                        testing::deviceAt(QStringLiteral("brenvo9s"), QStringLiteral("127.0.0.2")),
                                        std::nullopt, false);
    const double built = clock.nsecsElapsed() / 1e6;
    (void)e.router.pushPage(page);
    QWidget *view = page->findChild<QWidget *>(QStringLiteral("DeviceWebView"));
    while (clock.elapsed() < 60000 && view && view->property("title").toString() != QStringLiteral("Brenvo 9s"))
        pumpFor(5);
    const double loaded = clock.nsecsElapsed() / 1e6;
    std::printf("first web page: built (module loaded) after %.0f ms, device page loaded after %.0f ms%s\n", built,
                loaded, clock.elapsed() >= 60000 ? " (TIMED OUT)" : "");
    pumpFor(5000);
    const double helpersMb = totalResident(self, &helpers);
    std::printf("5 s later: this process %.1f MB, helper processes (%lld): %.1f MB\n", residentMb(self),
                static_cast<long long>(helpers.size()), helpersMb);
    e.router.back();
    pumpFor(500);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("minimal"), QStringLiteral("Show the minimal window (used by the benchmark).")},
                       {QStringLiteral("web"), QStringLiteral("Measure the first device web page.")},
                       {QStringLiteral("app"), QStringLiteral("The app's program."), QStringLiteral("path")},
                       {QStringLiteral("runs"), QStringLiteral("Starts of each program (default 7)."),
                        QStringLiteral("n"), QStringLiteral("7")}});
    parser.process(app);
    if (parser.isSet(QStringLiteral("minimal")))
        return runMinimal();
    if (parser.isSet(QStringLiteral("web")))
        return runWeb();
    if (!parser.isSet(QStringLiteral("app"))) {
        std::fprintf(stderr, "--app <path of ondrel_setup_app> is needed\n");
        return 2;
    }
    return runStartups(parser.value(QStringLiteral("app")), parser.value(QStringLiteral("runs")).toInt());
}
