#pragma once
// The energy history chart as plain values: which series stack on which, the value and
// time axes, where a bucket lies on the plot, the band and bar shapes and the tooltip
// of a bucket. The chart widget only paints what these functions give.
//
//   ChartStacks stacks = ChartStacks::build(HistoryChartMode::bars, series, hiddenLabels);
//   ChartAxis axis{ChartTimespan::month, stacks.bucketCount, QStringLiteral("Wh")};
//   int i = bucketAtX(stacks.bucketCount, stacks.mode, pointerX - kLeftLabelWidth, chartWidth);
//   QList<BarRod> rods = buildStackedBars(stacks, plotRect, chartWidth, selected);
#include "ondrel_setup_app/providers/charts/chart_data.h"

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <optional>

namespace ondrel {

enum class HistoryChartMode { area, bars };

/// One series as the caller hands it over.
struct HistorySeries {
    QString label;       ///< legend and tooltip text; the key under which it is hidden
    QColor color;
    QList<double> values;  ///< one per bucket; missing values at the end count as 0
    int stack = 0;         ///< series with the same number stack on each other
    bool hiddenByDefault = false;

    bool operator==(const HistorySeries &) const = default;
};

/// Width of the value-label column left of the plot and height of the time-label strip.
inline constexpr double kLeftLabelWidth = 40;
inline constexpr double kBottomLabelHeight = 26;

/// The visible series grouped by stack, for one drawing.
struct ChartStacks {
    struct Group {
        int stack = 0;
        QList<HistorySeries> series;
    };

    HistoryChartMode mode = HistoryChartMode::area;
    int bucketCount = 0;   ///< over all series, hidden ones included
    QList<Group> groups;   ///< by first appearance among the visible series

    static ChartStacks build(HistoryChartMode mode, const QList<HistorySeries> &series,
                             const QSet<QString> &hiddenLabels);

    /// The series' value in bucket i, 0 beyond its last value.
    static double at(const HistorySeries &series, int i);
    /// Whether the group's series add up: every group of bars, only the first of bands.
    bool addsUp(int groupPosition) const;
    double total(int groupPosition, int i) const;
    /// The highest point: totals of groups that add up, single values of the others; 1 for 0.
    double maxY() const;
    double axisMax() const { return maxY() * 1.22; }
    bool isEmpty() const { return groups.isEmpty() || bucketCount == 0; }
};

/// The labels of the value and time axes.
struct ChartAxis {
    ChartTimespan timespan = ChartTimespan::day;
    int bucketCount = 0;
    QString unit;

    /// "Jan".."Dec" for a year, the day of the month for a month, the clock time for a day.
    QString bucketLabel(int i) const;
    /// Buckets between two time labels.
    int bottomInterval() const;
    /// The time labels: (bucket, text) at every multiple of bottomInterval.
    QList<std::pair<int, QString>> bottomLabels() const;
    /// The value labels at 0, a third, two thirds and the top; the unit at 0.
    static QList<std::pair<double, QString>> leftLabels(double axisMax, const QString &unit);
    /// 999 -> "999", 1234 -> "1.2k", 12345 -> "12k", 2500000 -> "2.5M".
    static QString compactValue(double v);
};

/// The plot's width in a chart of `chartWidth` (at least 1).
double plotWidth(double chartWidth);
/// The bucket under x, measured from the plot's left edge.
int bucketAtX(int count, HistoryChartMode mode, double x, double chartWidth);
/// The bucket's centre, measured from the chart's left edge (label column included).
double bucketCentreX(int i, int count, HistoryChartMode mode, double chartWidth);

/// One line of the day view, with the band under it when the line's group adds up.
struct AreaLayer {
    QPolygonF line;
    QPolygonF band;  ///< closed; empty for a plain line
    QColor color;
};
/// The lines and bands of the day view in `plot` (the plot area in widget coordinates).
QList<AreaLayer> buildAreaBands(const ChartStacks &stacks, const QRectF &plot);

struct BarSegment {
    QRectF rect;
    QColor color;
};
struct BarRod {
    int bucket = 0;
    int group = 0;
    QRectF rect;      ///< from 0 to the final running total
    QColor color;     ///< that of the rod's first series
    QList<BarSegment> segments;
};
/// The rods of the month and year views in `plot`; the selected bucket's are darkened.
QList<BarRod> buildStackedBars(const ChartStacks &stacks, const QRectF &plot, double chartWidth,
                               std::optional<int> selected);
/// A colour with black at 35 % laid over it.
QColor selectedColor(const QColor &color);

/// One line of a bucket's tooltip.
struct TooltipLine {
    QString text;
    std::optional<QColor> bullet;  ///< the series' colour before the text
    bool bold = false;
};
QList<TooltipLine> tooltipLines(const ChartStacks &stacks, const ChartAxis &axis, int i);
/// The tooltip as plain text, lines joined by "\n", bullets as "• ".
QString tooltipText(const QList<TooltipLine> &lines);
/// The pill's place: centred on the marker, moved to stay inside the chart's width.
QRectF tooltipPillRect(const QSizeF &size, double markerX, double chartWidth, double top);

/// The 1.6 : 1 plot (or pie area) height of a width.
inline double plotHeightFor(double width) { return width / 1.6; }

} // namespace ondrel
