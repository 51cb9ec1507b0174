/*
 * Works out calendar periods and their localised names, and the angles, outlines and hit areas of
 * a ring chart. The period functions take the date and the current time as arguments and keep no
 * state. For the ring, pieSections turns values into angles, pieSectionPath draws one of them, and
 * pieSectionAt runs pieSections again to find the one under a point. Drawing and hit testing
 * therefore agree only when both get the same values and the same highlighted index.
 */
#include "ondrel_setup_app/screens/device_statistics/geometry/statistics_controls_geometry.h"

#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace ondrel {

QDate previousPeriod(QDate date, ChartTimespan timespan)
{
    switch (timespan) {
    case ChartTimespan::day: return date.addDays(-1);
    // Going to the 1st before stepping matters: addMonths shortens a day the target month lacks,
    // so 31 March would become 28 February instead of 1 February.
    case ChartTimespan::month: return QDate(date.year(), date.month(), 1).addMonths(-1);
    case ChartTimespan::year: return QDate(date.year() - 1, 1, 1);
    }
    return date;
}

// Sets no upper limit; canGoForward is the separate check for that.
QDate nextPeriod(QDate date, ChartTimespan timespan)
{
    switch (timespan) {
    case ChartTimespan::day: return date.addDays(1);
    case ChartTimespan::month: return QDate(date.year(), date.month(), 1).addMonths(1);
    case ChartTimespan::year: return QDate(date.year() + 1, 1, 1);
    }
    return date;
}

bool canGoForward(QDate date, ChartTimespan timespan, const QDateTime &now)
{
    const QDate today = now.date();
    switch (timespan) {
    case ChartTimespan::year: return date.year() < today.year();
    // Both sides are reduced to the 1st, so an earlier day of the current month does not count as
    // an earlier month.
    case ChartTimespan::month: return QDate(date.year(), date.month(), 1) < QDate(today.year(), today.month(), 1);
    case ChartTimespan::day: return date < today;
    }
    return false;
}

QDate periodStart(QDate date, ChartTimespan timespan)
{
    switch (timespan) {
    case ChartTimespan::day: return date;
    case ChartTimespan::month: return QDate(date.year(), date.month(), 1);
    case ChartTimespan::year: return QDate(date.year(), 1, 1);
    }
    return date;
}

QDate pickerInitialDate(QDate selected, const QDateTime &now)
{
    return selected > now.date() ? now.date() : selected;
}

QString periodSkeleton(ChartTimespan timespan)
{
    switch (timespan) {
    case ChartTimespan::day: return QStringLiteral("yMMMMd");
    case ChartTimespan::month: return QStringLiteral("yMMMM");
    case ChartTimespan::year: return QStringLiteral("y");
    }
    return {};
}

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    // The length is passed along and the constructor copies the characters, so the result does not
    // depend on text staying alive.
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // getBuffer promises no terminating zero, hence the explicit length.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString periodLabel(QDate date, ChartTimespan timespan, const QString &languageCode)
{
    const icu::Locale locale(languageCode.toLatin1().constData());
    // ICU calls do nothing when handed a failed status, so it must start as success and is checked
    // after each step. A failure falls back to the ISO form, such as "2025-03-14".
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator)
        return date.toString(Qt::ISODate);
    // The skeleton only names the wanted fields; their order and punctuation come from the
    // language.
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(periodSkeleton(timespan)), status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    // The date is a calendar day: format noon of it in UTC so no zone moves it.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    const UDate when = UDate(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString out;
    format.format(when, out);
    return fromIcu(out);
}

double pieTotal(const QList<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum;
}

QList<double> pieShares(const QList<double> &values)
{
    QList<double> out;
    const double total = pieTotal(values);
    // Written as a negation so that a NaN total also ends here.
    if (!(total > 0))
        return out;
    for (double v : values)
        out << v / total;
    return out;
}

QString pieLegendValue(double value, const QString &unit)
{
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + unit;
}

QString pieLegendShare(double value, double total)
{
    if (!(total > 0))
        return {};
    // Each share is rounded by itself, so three equal values show 33% each and do not reach 100.
    return QStringLiteral("(%1%)").arg(std::lround(value / total * 100));
}

QString pieCentreValue(double value, const QString &unit)
{
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + unit;
}

QList<PieSection> pieSections(const QList<double> &values, int highlighted)
{
    QList<PieSection> out;
    const double total = pieTotal(values);
    if (!(total > 0))
        return out;
    // A lone slice gets no gap, so it keeps its full 360 degrees and is drawn as a closed ring.
    int drawn = 0;
    for (double v : values)
        drawn += v > 0 ? 1 : 0;
    double start = 0;
    for (int i = 0; i < values.size(); ++i) {
        PieSection s;
        const double sweep = std::max(0.0, values[i]) / total * 360.0;
        s.outerRadius = kPieHoleRadius + (i == highlighted ? kPieRingWidthHighlighted : kPieRingWidth);
        // The gap between neighbours, as an angle at the middle of the ring.
        const double gapDeg = drawn > 1 ? kPieGap / ((s.innerRadius + s.outerRadius) / 2) * 180.0 / M_PI : 0.0;
        s.startDeg = start + gapDeg / 2;
        s.sweepDeg = std::max(0.0, sweep - gapDeg);
        // Advances by the untrimmed sweep, which keeps each gap centred on the true boundary.
        start += sweep;
        out << s;
    }
    return out;
}

QPainterPath pieSectionPath(const PieSection &s, const QPointF &centre)
{
    QPainterPath path;
    if (s.sweepDeg <= 0)
        return path;
    // Qt angles run counter-clockwise from 3 o'clock.
    const double qtStart = 90.0 - s.startDeg;
    const QRectF outer(centre.x() - s.outerRadius, centre.y() - s.outerRadius, 2 * s.outerRadius, 2 * s.outerRadius);
    const QRectF inner(centre.x() - s.innerRadius, centre.y() - s.innerRadius, 2 * s.innerRadius, 2 * s.innerRadius);
    // A full turn is drawn as two circles; the odd-even rule leaves the inner one empty, and no
    // seam shows at the start angle.
    if (s.sweepDeg >= 359.999) {
        path.addEllipse(outer);
        path.addEllipse(inner);
        path.setFillRule(Qt::OddEvenFill);
        return path;
    }
    path.arcMoveTo(outer, qtStart);
    // A negative sweep runs clockwise. The second arcTo adds the straight edge to the inner circle
    // and returns the other way; closing the path adds the last edge.
    path.arcTo(outer, qtStart, -s.sweepDeg);
    path.arcTo(inner, qtStart - s.sweepDeg, s.sweepDeg);
    path.closeSubpath();
    return path;
}

int pieSectionAt(const QPointF &point, const QPointF &centre, const QList<double> &values, int highlighted)
{
    const QList<PieSection> sections = pieSections(values, highlighted);
    const QPointF d = point - centre;
    const double r = std::hypot(d.x(), d.y());
    // Clockwise from 12 o'clock, 0..360.
    double angle = std::atan2(d.x(), -d.y()) * 180.0 / M_PI;
    // atan2 is negative left of the centre: 9 o'clock gives -90 and becomes 270, matching
    // startDeg.
    if (angle < 0)
        angle += 360.0;
    for (int i = 0; i < sections.size(); ++i) {
        const PieSection &s = sections[i];
        // The outer radius is the section's own, so a highlighted one also reacts on its extra
        // width. Points in the hole or in a gap match nothing.
        if (s.sweepDeg <= 0 || r < s.innerRadius || r > s.outerRadius)
            continue;
        if (angle >= s.startDeg && angle <= s.startDeg + s.sweepDeg)
            return i;
    }
    return -1;
}

} // namespace ondrel
