// What the energy-flow picture costs: the CPU time of this process per second of wall
// time, as a percentage of one core (getrusage), while the picture animates with every
// arm live, while its window is minimised and while the picture is hidden. Also the
// frames painted per second.
//
//   ondrel-flow-benchmark [seconds per phase, default 10]
#include "ondrel_core/components/energy_snowflake.h"
#include "ondrel_core/theme/app_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <sys/resource.h>

using namespace ondrel;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const char *phase, EnergySnowflake &flow, int seconds)
{
    runFor(300); // let the change settle
    const int framesBefore = flow.framesPainted();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpuStart;
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("%-28s CPU %.3f s in %.1f s = %5.2f %% of one core, %5.1f frames/s, clock %s\n", phase, cpu, elapsed,
                100.0 * cpu / elapsed, (flow.framesPainted() - framesBefore) / elapsed,
                flow.isTicking() ? "running" : "stopped");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyTheme(app, darkTheme());
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    QWidget window;
    window.resize(420, 420);
    auto *column = new QVBoxLayout(&window);
    auto *flow = new EnergySnowflake(&window);
    column->addWidget(flow);
    flow->setValues({.grid = -1200.0, .pv = -4300.0, .battery = 350.0, .heater = 2100.0, .house = 650.0,
                     .ev = 0.0, .heatPump = 15.0});
    window.show();
    std::printf("energy-flow picture %dx%d, frame interval %d ms, %d s per phase (platform %s)\n", flow->width(),
                flow->height(), EnergySnowflake::kFrameIntervalMs, seconds, qPrintable(QGuiApplication::platformName()));

    measure("animating", *flow, seconds);
    window.showMinimized();
    measure("window minimised", *flow, seconds);
    window.showNormal();
    flow->hide();
    measure("picture hidden", *flow, seconds);
    flow->show();
    measure("animating again", *flow, seconds);
    return 0;
}
