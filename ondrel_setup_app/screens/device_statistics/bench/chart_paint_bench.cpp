// Repaint and hover figures of the energy history chart at 1280x800: a month of stacked
// bars (31 buckets, device stack and meter stack) and a day of 24 buckets (bands and
// lines), each beside the distribution pie as the statistics section lays them out.
// Prints the time of one repaint of the chart (median, 99th percentile, worst), of one
// repaint after a change of the drawn data (nothing cached), of the whole window, and of
// each step of a pointer sweep across the plot (mouse move event plus the repaint it
// asks for) against the 16.7 ms of a 60 Hz frame, with the number of times the sweep laid
// the shapes out anew (0 expected). A last case sweeps a chart of 500 000 bars, far more
// than a device answer can bring (the answer is cut to the points asked for).
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_setup_app/screens/device_statistics/bench/chart_paint_bench'
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/screens/device_statistics/energy_distribution_pie.h"
#include "ondrel_setup_app/screens/device_statistics/energy_history_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTextStream>
#include <algorithm>
#include <cmath>

using namespace ondrel;

namespace {

QList<double> curve(int n, double scale, int seed, bool day)
{
    QList<double> v;
    for (int i = 0; i < n; ++i) {
        const double sun = day ? std::max(0.0, std::sin((i - 6) * M_PI / 14.0)) : 0.5 + 0.5 * std::sin(i * 0.7 + seed);
        v << std::round(scale * (0.2 + sun) * (0.8 + 0.2 * std::sin(i * 1.3 + seed)));
    }
    return v;
}

QList<HistorySeries> seriesFor(int n, bool day)
{
    const double s = day ? 3000 : 20000;
    return {{QStringLiteral("Solar share"), QColor(0xFF99CC00u), curve(n, s, 1, day), 0, false},
            {QStringLiteral("Grid share"), QColor(0xFFD88484u), curve(n, s * 0.4, 2, day), 0, false},
            {QStringLiteral("Solar share 1"), QColor(0xFFF7B24Bu), curve(n, s * 0.5, 3, day), 1, false},
            {QStringLiteral("Grid share 1"), QColor(0xFFF1B5B5u), curve(n, s * 0.2, 4, day), 1, false},
            {QStringLiteral("Power from grid"), QColor(0xFF8FB4DEu), curve(n, s * 0.3, 5, day), 4, false},
            {QStringLiteral("Power to grid"), QColor(0xFFF08251u), curve(n, s * 0.6, 6, day), 4, false}};
}

struct Figures {
    double median = 0, p99 = 0, worst = 0;
};

Figures figuresOf(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Figures f;
    if (ms.isEmpty())
        return f;
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min<qsizetype>(ms.size() - 1, qsizetype(std::ceil(ms.size() * 0.99)) - 1)];
    f.worst = ms.last();
    return f;
}

QString line(const QString &what, const Figures &f)
{
    return QStringLiteral("  %1: median %2 ms, p99 %3 ms, worst %4 ms")
        .arg(what, -34)
        .arg(f.median, 0, 'f', 3)
        .arg(f.p99, 0, 'f', 3)
        .arg(f.worst, 0, 'f', 3);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TranslationProvider texts(false);
    applyTheme(app, darkTheme());
    QTextStream out(stdout);
    constexpr int kRepaints = 300;

    struct Case {
        bool day;
        int buckets;
        bool huge;
    };
    for (const Case c : {Case{false, 31, false}, Case{true, 24, false}, Case{false, 500'000, true}}) {
        const bool day = c.day;
        const int buckets = c.buckets;
        const int repaints = c.huge ? 3 : kRepaints;
        QWidget window;
        window.resize(1280, 800);
        auto *row = new QHBoxLayout(&window);
        row->setSpacing(16);
        auto *chart = new EnergyHistoryChart({QStringLiteral("Charts"), seriesFor(buckets, day),
                                              day ? ChartTimespan::day : ChartTimespan::month,
                                              day ? QStringLiteral("W") : QStringLiteral("Wh"),
                                              day ? HistoryChartMode::area : HistoryChartMode::bars,
                                              QStringLiteral("123.4 kWh")});
        auto *pie = new EnergyDistributionPie({QStringLiteral("Energy distribution"),
                                               {{QStringLiteral("Solar share"), 80.2, QColor(0xFF99CC00u)},
                                                {QStringLiteral("Grid share"), 43.2, QColor(0xFFD88484u)}},
                                               QStringLiteral("Total"), QStringLiteral("kWh")});
        row->addWidget(chart, 3, Qt::AlignTop);
        row->addWidget(pie, 2, Qt::AlignTop);
        window.show();
        for (int i = 0; i < 20; ++i)
            app.processEvents();
        chart->finishTransition();
        const QSize plotSize = chart->plot()->size();
        chart->toggle(QStringLiteral("Solar share 1")); // all six series visible
        chart->toggle(QStringLiteral("Grid share 1"));
        chart->selectBucket(buckets / 2);

        QList<double> plotMs, coldMs, windowMs, hoverMs;
        QElapsedTimer t;
        // Cold: the data drawn anew each time (a series hidden and shown again).
        for (int i = 0; i < std::max(1, repaints / 3); ++i) {
            chart->toggle(QStringLiteral("Power to grid"));
            t.start();
            chart->plot()->repaint();
            coldMs << t.nsecsElapsed() / 1e6;
        }
        if (chart->hiddenLabels().contains(QStringLiteral("Power to grid")))
            chart->toggle(QStringLiteral("Power to grid"));
        for (int i = 0; i < repaints; ++i) {
            t.start();
            chart->plot()->repaint();
            plotMs << t.nsecsElapsed() / 1e6;
        }
        for (int i = 0; i < std::max(1, repaints / 3); ++i) {
            t.start();
            window.repaint();
            windowMs << t.nsecsElapsed() / 1e6;
        }
        // A sweep across the plot, one pixel at a time, as a pointer hovering over it; each
        // step paints what the move asked to be painted.
        app.processEvents();
        const int layoutsBefore = chart->plot()->geometryBuilds();
        for (int x = 0; x < plotSize.width(); ++x) {
            const QPointF at(x, plotSize.height() / 2.0);
            t.start();
            QMouseEvent move(QEvent::MouseMove, at, chart->plot()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(chart->plot(), &move);
            app.processEvents();
            hoverMs << t.nsecsElapsed() / 1e6;
        }
        const int sweepLayouts = chart->plot()->geometryBuilds() - layoutsBefore;
        const Figures hover = figuresOf(hoverMs);
        out << (c.huge ? "500 000 buckets (stacked bars)"
                       : day ? "Day of 24 buckets (bands and lines)" : "Month of 31 buckets (stacked bars)")
            << ", window 1280x800, plot " << plotSize.width() << 'x' << plotSize.height() << ":\n"
            << line(QStringLiteral("chart repaint"), figuresOf(plotMs)) << '\n'
            << line(QStringLiteral("chart repaint, data drawn anew"), figuresOf(coldMs)) << '\n'
            << line(QStringLiteral("whole window repaint"), figuresOf(windowMs)) << '\n'
            << line(QStringLiteral("hover step (move + repaint)"), hover) << '\n'
            << QStringLiteral("  hover steps over a 16.7 ms frame: %1 of %2\n")
                   .arg(std::count_if(hoverMs.begin(), hoverMs.end(), [](double ms) { return ms > 1000.0 / 60; }))
                   .arg(hoverMs.size())
            << QStringLiteral("  shapes laid out anew during the sweep: %1\n").arg(sweepLayouts);
        out.flush();
    }
    return 0;
}
