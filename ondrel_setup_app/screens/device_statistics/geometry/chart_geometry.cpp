/*
 * Groups the visible series into stacks and turns them into axis labels, plot shapes and tooltip
 * lines. ChartStacks::build comes first: the shape and tooltip functions read its groups, and its
 * bucketCount is the count to hand to the axis and the pointer lookup. Bands and bars both scale
 * values by axisMax, so a value has the same height in either. The mode decides whether a group's
 * values are summed and whether a bucket is a slot with width or a point on a line. Nothing is
 * cached, so changed series or hidden labels need a new build.
 */
#include "ondrel_setup_app/screens/device_statistics/geometry/chart_geometry.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

ChartStacks ChartStacks::build(HistoryChartMode mode, const QList<HistorySeries> &series,
                               const QSet<QString> &hiddenLabels)
{
    ChartStacks s;
    s.mode = mode;
    for (const HistorySeries &h : series) {
        // Counted before the hidden check, so hiding the longest series does not shorten the time
        // axis.
        s.bucketCount = std::max(s.bucketCount, int(h.values.size()));
        if (hiddenLabels.contains(h.label))
            continue;
        auto it = std::find_if(s.groups.begin(), s.groups.end(), [&](const Group &g) { return g.stack == h.stack; });
        if (it == s.groups.end()) {
            s.groups.append(Group{h.stack, {}});
            // The append may move the list's storage, so the iterator is taken afresh instead of
            // reusing the old end.
            it = s.groups.end() - 1;
        }
        it->series.append(h);
    }
    return s;
}

double ChartStacks::at(const HistorySeries &series, int i)
{
    return i >= 0 && i < series.values.size() ? series.values[i] : 0.0;
}

// groupPosition is the index in groups, not the stack number the series carry.
bool ChartStacks::addsUp(int groupPosition) const
{
    return mode == HistoryChartMode::bars || groupPosition == 0;
}

double ChartStacks::total(int groupPosition, int i) const
{
    double sum = 0;
    for (const HistorySeries &h : groups[groupPosition].series)
        sum += at(h, i);
    return sum;
}

// In area mode, with 3 and 4 in the first group and 5 in the second, a bucket reaches 7, not 12.
// The search starts at 0, so negative values never lower the top, and the 1 returned for 0 keeps
// axisMax usable as a divisor.
double ChartStacks::maxY() const
{
    double top = 0;
    for (int i = 0; i < bucketCount; ++i) {
        for (int g = 0; g < groups.size(); ++g) {
            if (addsUp(g)) {
                top = std::max(top, total(g, i));
            } else {
                for (const HistorySeries &h : groups[g].series)
                    top = std::max(top, at(h, i));
            }
        }
    }
    return top == 0 ? 1.0 : top;
}

QString ChartAxis::bucketLabel(int i) const
{
    switch (timespan) {
    case ChartTimespan::year: {
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        return QString::fromLatin1(months[std::clamp(i, 0, 11)]);
    }
    case ChartTimespan::month:
        return QString::number(i + 1);
    case ChartTimespan::day: {
        // A day is split evenly: 96 buckets give 15 minutes each, so bucket 5 starts at minute 75
        // and reads "1:15". With 24 buckets it reads "5h". No buckets counts as hourly, which
        // avoids dividing by zero.
        const int minutesPerBucket = bucketCount == 0 ? 60 : 1440 / bucketCount;
        const int start = i * minutesPerBucket;
        const int hour = (start / 60) % 24;
        if (bucketCount != 0 && minutesPerBucket < 60)
            return QStringLiteral("%1:%2").arg(hour).arg(start % 60, 2, 10, QLatin1Char('0'));
        return QString::number(hour) + QLatin1Char('h');
    }
    }
    return {};
}

int ChartAxis::bottomInterval() const
{
    switch (timespan) {
    case ChartTimespan::year: return 2;
    case ChartTimespan::month: return 5;
    // About four labels a day: 24 buckets give a step of 6, 96 give 24. The lower bound keeps a
    // short day from rounding to a step of 0.
    case ChartTimespan::day: return int(std::lround(std::clamp(bucketCount / 4.0, 1.0, 24.0)));
    }
    return 1;
}

QList<std::pair<int, QString>> ChartAxis::bottomLabels() const
{
    QList<std::pair<int, QString>> out;
    const int step = std::max(1, bottomInterval());
    for (int i = 0; i < bucketCount; i += step)
        out.append({i, bucketLabel(i)});
    return out;
}

QList<std::pair<double, QString>> ChartAxis::leftLabels(double axisMax, const QString &unit)
{
    QList<std::pair<double, QString>> out;
    for (int k = 0; k <= 3; ++k) {
        // For an axisMax of 3000 the texts are the unit, "1.0k", "2.0k" and "3.0k"; the unit takes
        // the place of the zero.
        const double v = axisMax * k / 3.0;
        out.append({v, v > 0 ? compactValue(v) : unit});
    }
    return out;
}

QString ChartAxis::compactValue(double v)
{
    const double a = std::fabs(v);
    QString text;
    if (a >= 1'000'000)
        text = QString::number(v / 1'000'000, 'f', 1) + QLatin1Char('M');
    else if (a >= 10'000)
        text = QString::number(std::round(v / 1000)) + QLatin1Char('k');
    else if (a >= 1000)
        text = QString::number(v / 1000, 'f', 1) + QLatin1Char('k');
    else
        text = QString::number(std::round(v), 'f', 0);
    // A small negative such as -0.4 rounds to negative zero, which would print with its sign.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

double plotWidth(double chartWidth)
{
    return std::max(1.0, chartWidth - kLeftLabelWidth);
}

int bucketAtX(int count, HistoryChartMode mode, double x, double chartWidth)
{
    if (count <= 0)
        return 0;
    const double f = std::clamp(x / plotWidth(chartWidth), 0.0, 1.0);
    // Bars own the whole slot, so the position is floored; area points sit on the slot edges, so
    // the nearest one wins. With 24 buckets on a 240 wide plot, x = 18 gives 1.8 and bucket 1 for
    // bars, but 1.725 and bucket 2 for area. The clamp below catches the right edge, where floor
    // gives count.
    const int i = mode == HistoryChartMode::bars ? int(std::floor(f * count)) : int(std::lround(f * (count - 1)));
    return std::clamp(i, 0, count - 1);
}

double bucketCentreX(int i, int count, HistoryChartMode mode, double chartWidth)
{
    double p = 0.5;
    // On a 200 wide plot with 4 buckets, bucket 0 lies 25 into the plot for bars and at its left
    // edge for area. A single bucket stays in the middle, which also avoids dividing by count - 1
    // = 0.
    if (count > 1)
        p = mode == HistoryChartMode::bars ? (i + 0.5) / count : double(i) / (count - 1);
    return kLeftLabelWidth + plotWidth(chartWidth) * p;
}

namespace {

// Screen y grows downwards: 0 lies on the plot's bottom and axisMax on its top.
double yOf(double value, const QRectF &plot, double axisMax)
{
    return plot.bottom() - plot.height() * (value / axisMax);
}

} // namespace

QList<AreaLayer> buildAreaBands(const ChartStacks &stacks, const QRectF &plot)
{
    QList<AreaLayer> layers;
    if (stacks.isEmpty())
        return layers;
    const double axisMax = stacks.axisMax();
    // A double, so that i / xSpan keeps its fraction; at least 1, so that a single bucket does not
    // divide by zero.
    const double xSpan = std::max(stacks.bucketCount - 1, 1);
    auto xOf = [&](int i) { return plot.left() + plot.width() * (i / xSpan); };
    for (int g = 0; g < stacks.groups.size(); ++g) {
        const auto &group = stacks.groups[g];
        if (stacks.addsUp(g)) {
            // Shared by the whole group: each series starts from the heights the previous ones
            // reached, so the order in the group is the stacking order.
            QList<double> running(stacks.bucketCount, 0.0);
            for (const HistorySeries &h : group.series) {
                AreaLayer layer;
                layer.color = h.color;
                QPolygonF lower;
                for (int i = 0; i < stacks.bucketCount; ++i) {
                    lower << QPointF(xOf(i), yOf(running[i], plot, axisMax));
                    running[i] += ChartStacks::at(h, i);
                    layer.line << QPointF(xOf(i), yOf(running[i], plot, axisMax));
                }
                layer.band = layer.line;
                // The outline runs along the upper edge to the right and back along the lower
                // edge; without the reversal the polygon would cross itself.
                for (auto it = lower.crbegin(); it != lower.crend(); ++it)
                    layer.band << *it;
                layers.append(layer);
            }
        } else {
            for (const HistorySeries &h : group.series) {
                AreaLayer layer;
                layer.color = h.color;
                for (int i = 0; i < stacks.bucketCount; ++i)
                    layer.line << QPointF(xOf(i), yOf(ChartStacks::at(h, i), plot, axisMax));
                layers.append(layer);
            }
        }
    }
    return layers;
}

QColor selectedColor(const QColor &color)
{
    // Black at 0x59 / 255 leaves 166 / 255 of each channel, so 200 becomes about 130. Alpha is
    // unchanged.
    const double keep = 1.0 - 0x59 / 255.0;
    return QColor::fromRgbF(float(color.redF() * keep), float(color.greenF() * keep), float(color.blueF() * keep),
                            color.alphaF());
}

QList<BarRod> buildStackedBars(const ChartStacks &stacks, const QRectF &plot, double chartWidth,
                               std::optional<int> selected)
{
    QList<BarRod> rods;
    if (stacks.isEmpty())
        return rods;
    const double axisMax = stacks.axisMax();
    const int groups = int(stacks.groups.size());
    const double slot = std::clamp((chartWidth - 44) / stacks.bucketCount, 2.0, 40.0);
    // The groups stand side by side in the slot. A 340 wide chart with 30 buckets has slots of
    // about 9.9; two groups then get rods of about 3.5 with a gap of 1 between them.
    const double rodWidth = std::clamp(slot / groups * 0.7, 2.0, 14.0);
    const double groupWidth = groups * rodWidth + (groups - 1) * 1.0;
    rods.reserve(stacks.bucketCount * groups);
    for (int i = 0; i < stacks.bucketCount; ++i) {
        // bucketCentreX counts from the chart's edge, so its label column is taken off and the
        // plot's own left edge put in. This lines up with the plot when its width is
        // plotWidth(chartWidth).
        const double centre = plot.left() - kLeftLabelWidth
                              + bucketCentreX(i, stacks.bucketCount, HistoryChartMode::bars, chartWidth);
        const bool isSelected = selected && *selected == i;
        for (int g = 0; g < groups; ++g) {
            BarRod rod;
            rod.bucket = i;
            rod.group = g;
            const double left = centre - groupWidth / 2 + g * (rodWidth + 1.0);
            double running = 0;
            for (const HistorySeries &h : stacks.groups[g].series) {
                const double next = running + ChartStacks::at(h, i);
                // Only a rise gets a segment, so zero values leave no empty rectangles.
                if (next > running) {
                    const double top = yOf(next, plot, axisMax);
                    const double bottom = yOf(running, plot, axisMax);
                    rod.segments.append({QRectF(left, top, rodWidth, bottom - top),
                                         isSelected ? selectedColor(h.color) : h.color});
                }
                running = next;
            }
            // first() needs a filled group; build creates a group only together with its first
            // series.
            const QColor first = stacks.groups[g].series.first().color;
            rod.color = isSelected ? selectedColor(first) : first;
            const double top = yOf(std::max(running, 0.0), plot, axisMax);
            rod.rect = QRectF(left, top, rodWidth, plot.bottom() - top);
            rods.append(rod);
        }
    }
    return rods;
}

QList<TooltipLine> tooltipLines(const ChartStacks &stacks, const ChartAxis &axis, int i)
{
    QList<TooltipLine> lines;
    lines.append({axis.bucketLabel(i), std::nullopt, false});
    for (int g = 0; g < stacks.groups.size(); ++g) {
        int shown = 0;
        for (const HistorySeries &h : stacks.groups[g].series) {
            const double v = ChartStacks::at(h, i);
            if (v == 0)
                continue;
            ++shown;
            // All three texts go into one arg call, so a label that itself contains "%2" is not
            // filled in again.
            lines.append({QStringLiteral("%1: %2 %3").arg(h.label, ChartAxis::compactValue(v), axis.unit), h.color, false});
        }
        // The sum appears only where the group adds up and at least two values are listed; with
        // one it would repeat the line above.
        if (shown >= 2 && (stacks.mode == HistoryChartMode::bars || g == 0))
            lines.append({QStringLiteral("= %1 %2").arg(ChartAxis::compactValue(stacks.total(g, i)), axis.unit),
                          std::nullopt, true});
    }
    return lines;
}

QString tooltipText(const QList<TooltipLine> &lines)
{
    QStringList out;
    for (const TooltipLine &l : lines)
        out << (l.bullet ? QStringLiteral("• ") + l.text : l.text);
    return out.join(QLatin1Char('\n'));
}

QRectF tooltipPillRect(const QSizeF &size, double markerX, double chartWidth, double top)
{
    // The inner max keeps the clamp's bounds in order: a pill wider than the chart starts at 0. A
    // 100 wide pill at marker 290 in a 300 wide chart moves from 240 to 200.
    const double x = std::clamp(markerX - size.width() / 2, 0.0, std::max(0.0, chartWidth - size.width()));
    return QRectF(QPointF(x, top), size);
}

} // namespace ondrel
