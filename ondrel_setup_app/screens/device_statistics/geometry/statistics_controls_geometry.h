#pragma once
// The rules of the statistics controls as plain functions: the periods of the date
// navigator (with an injected "now"), its localised period label, and the sections of
// the energy distribution pie.
//
//   QDate previous = previousPeriod(date, ChartTimespan::month);   // 1 Dec 2024 from Jan 2025
//   bool forward = canGoForward(date, ChartTimespan::day, clock.now());
//   QString label = periodLabel(date, ChartTimespan::day, QStringLiteral("de"));  // "14. März 2025"
//   int hit = pieSectionAt(point, centre, values, highlighted);
#include "ondrel_setup_app/providers/charts/chart_data.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

namespace ondrel {

// ---- date navigator

QDate previousPeriod(QDate date, ChartTimespan timespan);
QDate nextPeriod(QDate date, ChartTimespan timespan);
/// The selected period lies before the current one.
bool canGoForward(QDate date, ChartTimespan timespan, const QDateTime &now);
/// The first day of the date's period.
QDate periodStart(QDate date, ChartTimespan timespan);
/// The earliest date the picker offers.
inline QDate pickerFirstDate() { return QDate(2015, 1, 1); }
/// Where the picker opens: the selected date, or today when that lies after now.
QDate pickerInitialDate(QDate selected, const QDateTime &now);
/// The ICU date skeleton of a timespan: "yMMMMd", "yMMMM" or "y".
QString periodSkeleton(ChartTimespan timespan);
/// The date in the language's best pattern for the timespan's skeleton.
QString periodLabel(QDate date, ChartTimespan timespan, const QString &languageCode);

// ---- distribution pie

inline constexpr double kPieHoleRadius = 48;
inline constexpr double kPieRingWidth = 46;
inline constexpr double kPieRingWidthHighlighted = 52;
inline constexpr double kPieGap = 2;

double pieTotal(const QList<double> &values);
/// The share of each value in the total (none when the total is not above 0).
QList<double> pieShares(const QList<double> &values);
/// The legend line of a slice: "7.5 kWh" and, with a total above 0, " (75%)" apart.
QString pieLegendValue(double value, const QString &unit);
QString pieLegendShare(double value, double total);
/// "12.35 kWh".
QString pieCentreValue(double value, const QString &unit);

struct PieSection {
    double startDeg = 0;  ///< clockwise from 12 o'clock
    double sweepDeg = 0;
    double innerRadius = kPieHoleRadius;
    double outerRadius = kPieHoleRadius + kPieRingWidth;
};
/// The sections of the ring, gaps taken off; `highlighted` (-1 for none) is wider.
QList<PieSection> pieSections(const QList<double> &values, int highlighted);
/// The ring section as a path around `centre`.
QPainterPath pieSectionPath(const PieSection &section, const QPointF &centre);
/// The section under a point, -1 when none.
int pieSectionAt(const QPointF &point, const QPointF &centre, const QList<double> &values, int highlighted);

} // namespace ondrel
