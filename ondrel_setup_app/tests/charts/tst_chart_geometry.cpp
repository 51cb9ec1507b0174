// The energy history chart, the distribution pie and the date navigator as plain
// values: stacks and axes, labels, hit testing, tooltip lines, pie sections and the
// period rules with an injected "now".
#include "ondrel_setup_app/screens/device_statistics/geometry/chart_geometry.h"
#include "ondrel_setup_app/screens/device_statistics/geometry/statistics_controls_geometry.h"

#include <QtTest>

using namespace ondrel;

namespace {

// The colours differ so that a check on a colour also proves which series a band, rod or tooltip
// line came from.
const QColor kSolar(0xFF99CC00u);
const QColor kGrid(0xFFD88484u);
const QColor kSolar1(0xFFF7B24Bu);
const QColor kGrid1(0xFFF1B5B5u);

// Series with the same stack number form one group. In these tests 0 is the device's own stack and
// other numbers are the outputs.
HistorySeries series(const QString &label, QList<double> values, int stack, QColor color = Qt::gray)
{
    return HistorySeries{label, color, std::move(values), stack, false};
}

} // namespace

// The functions under test take plain values and return plain values, so each expected number can
// be worked out by hand from the inputs beside it.
class TestChartGeometry : public QObject {
    Q_OBJECT

private slots:
    void bucketLabels_data()
    {
        QTest::addColumn<ChartTimespan>("timespan");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("labels");
        // Day labels stand a quarter of the buckets apart: 24 / 4 = 6 gives each sixth hour, and
        // 96 / 4 = 24 gives the same hours written with minutes.
        QTest::newRow("day of 24") << ChartTimespan::day << 24 << QStringList{"0h", "6h", "12h", "18h"};
        QTest::newRow("day of 96") << ChartTimespan::day << 96 << QStringList{"0:00", "6:00", "12:00", "18:00"};
        // With 12 buckets each covers two hours, so a step of 3 buckets is again six hours.
        QTest::newRow("day of 12") << ChartTimespan::day << 12 << QStringList{"0h", "6h", "12h", "18h"};
        // 2 / 4 would give a step of 0; the step is at least 1, so both buckets are labelled.
        QTest::newRow("day of 2") << ChartTimespan::day << 2 << QStringList{"0h", "12h"};
        // Months label each fifth bucket from the 1st, which ends exactly on the 31st. Years label
        // each second month.
        QTest::newRow("month") << ChartTimespan::month << 31 << QStringList{"1", "6", "11", "16", "21", "26", "31"};
        QTest::newRow("year") << ChartTimespan::year << 12 << QStringList{"Jan", "Mar", "May", "Jul", "Sep", "Nov"};
    }
    void bucketLabels()
    {
        QFETCH(ChartTimespan, timespan);
        QFETCH(int, count);
        QFETCH(QStringList, labels);
        const ChartAxis axis{timespan, count, QStringLiteral("W")};
        QStringList shown;
        // The bucket index of each label is not compared here, just the texts and their order.
        for (const auto &[i, text] : axis.bottomLabels())
            shown << text;
        QCOMPARE(shown, labels);
    }

    void singleLabels()
    {
        // 96 buckets are 15 minutes each: 25 * 15 = 375 minutes, which is 6:15.
        QCOMPARE((ChartAxis{ChartTimespan::day, 96, {}}.bucketLabel(25)), QStringLiteral("6:15"));
        // With no buckets the length of one cannot be derived, so the index is taken as the hour.
        QCOMPARE((ChartAxis{ChartTimespan::day, 0, {}}.bucketLabel(13)), QStringLiteral("13h"));
        // An index outside the year is clamped to 0..11 instead of reading past the month names:
        // 14 gives Dec, -3 gives Jan.
        QCOMPARE((ChartAxis{ChartTimespan::year, 12, {}}.bucketLabel(14)), QStringLiteral("Dec"));
        QCOMPARE((ChartAxis{ChartTimespan::year, 12, {}}.bucketLabel(-3)), QStringLiteral("Jan"));
        // A quarter of 500 would be 125, but the step stops at 24. For a single bucket the lower
        // limit of 1 applies.
        QCOMPARE((ChartAxis{ChartTimespan::day, 500, {}}.bottomInterval()), 24);
        QCOMPARE((ChartAxis{ChartTimespan::day, 1, {}}.bottomInterval()), 1);
    }

    void compactValues_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << 999.0 << "999";
        QTest::newRow("999.4") << 999.4 << "999";
        QTest::newRow("1234") << 1234.0 << "1.2k";
        // The number of decimals is chosen before rounding: 9960 is below 10000 and keeps one
        // decimal, so 9.96 becomes 10.0k. 12345 is above and has none.
        QTest::newRow("9960") << 9960.0 << "10.0k";
        QTest::newRow("12345") << 12345.0 << "12k";
        // The unit is chosen from the value too: 999499 is below a million and rounds to 999k.
        QTest::newRow("999499") << 999499.0 << "999k";
        QTest::newRow("2500000") << 2500000.0 << "2.5M";
        QTest::newRow("-1500") << -1500.0 << "-1.5k";
        // Rounding must not leave a sign on zero, so this is "0" and not "-0".
        QTest::newRow("-0.3") << -0.3 << "0";
        QTest::newRow("0") << 0.0 << "0";
    }
    void compactValues()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ChartAxis::compactValue(value), text);
    }

    void valueAxis()
    {
        // All visible values 0: the axis runs to 1.22 and the label at 0 is the unit.
        const ChartStacks zero = ChartStacks::build(HistoryChartMode::bars, {series("a", {0, 0}, 0)}, {});
        // A maximum of 0 would give the axis no height and lead to a division by zero when values
        // are scaled, so 1 is used. The axis adds 22% headroom: 1 * 1.22.
        QCOMPARE(zero.maxY(), 1.0);
        QCOMPARE(zero.axisMax(), 1.22);
        const auto labels = ChartAxis::leftLabels(3000 * 1.22, QStringLiteral("Wh"));
        // Four labels split the axis into thirds: 3000 * 1.22 = 3660 gives 0, 1220, 2440 and 3660.
        // The first is replaced by the unit, the others are shortened to 1.2k, 2.4k and 3.7k.
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0].second, QStringLiteral("Wh"));
        QCOMPARE(labels[1].second, QStringLiteral("1.2k"));
        QCOMPARE(labels[3].second, QStringLiteral("3.7k"));
    }

    void dayStacksDeviceSeriesAndDrawsOutputsAsLines()
    {
        // By bucket the device stack sums to 400, 600 and 50, and the output stack to 1050, 100
        // and 0. The highest sums lie in different buckets, so the maximum shows which rule was
        // used.
        const QList<HistorySeries> all{series("Solar", {100, 400, 0}, 0, kSolar), series("Grid", {300, 200, 50}, 0, kGrid),
                                       series("Solar 1", {500, 100, 0}, 1, kSolar1),
                                       series("Grid 1", {550, 0, 0}, 1, kGrid1)};
        const ChartStacks area = ChartStacks::build(HistoryChartMode::area, all, {});
        QCOMPARE(area.groups.size(), 2);
        QCOMPARE(area.groups[0].series.size(), 2);
        // Device series add up (600), outputs count one by one (550), not as 1050.
        QCOMPARE(area.maxY(), 600.0);
        // addsUp() says whether a group is a running total. In area mode that holds for the first
        // group and not for the outputs.
        QVERIFY(area.addsUp(0));
        QVERIFY(!area.addsUp(1));
        const ChartStacks bars = ChartStacks::build(HistoryChartMode::bars, all, {});
        // Bars stack both groups, so the output total of bucket 0 counts here: 500 + 550.
        QCOMPARE(bars.maxY(), 1050.0);

        // Bands: the first band starts at zero, the second lies on the first; outputs
        // are lines without a band.
        const QRectF plot(40, 0, 200, 122);
        // The axis ends at 600 * 1.22 = 732 over a height of 122, so one pixel is 6 units. Three
        // points over a width of 200 stand at x = 40, 140 and 240.
        const QList<AreaLayer> layers = buildAreaBands(area, plot);
        QCOMPARE(layers.size(), 4);
        QVERIFY(!layers[0].band.isEmpty());
        QVERIFY(!layers[1].band.isEmpty());
        QVERIFY(layers[2].band.isEmpty() && layers[3].band.isEmpty());
        // Solar is 400 in bucket 1. Y grows downwards, so its height is subtracted from the plot's
        // bottom edge at 122.
        QCOMPARE(layers[0].line[1], QPointF(140, 122 - 122 * 400 / 732.0));
        QCOMPARE(layers[1].line[1], QPointF(140, 122 - 122 * 600 / 732.0)); // running total
        QCOMPARE(layers[0].band.last(), QPointF(40, 122));                  // back along zero
        QCOMPARE(layers[2].line[0], QPointF(40, 122 - 122 * 500 / 732.0));  // own value
        // A line keeps a point for each bucket, also where the value is 0.
        QCOMPARE(layers[3].line.size(), 3);
    }

    void hiddenSeriesAndEmptyStacks()
    {
        // The lengths differ on purpose: 2, 3 and 1 values. The longest series sets the bucket
        // count, and the missing values of the others count as nothing.
        const QList<HistorySeries> all{series("Solar", {10, 20}, 0), series("Grid", {5, 5, 5}, 0),
                                       series("Meter", {1}, 4)};
        const ChartStacks s = ChartStacks::build(HistoryChartMode::bars, all, {QStringLiteral("Solar")});
        QCOMPARE(s.bucketCount, 3); // hidden ones count for the buckets
        QCOMPARE(s.groups.size(), 2);
        // Grid's 5 is the highest visible value. With Solar still counted, bucket 1 would reach
        // 25.
        QCOMPARE(s.maxY(), 5.0);
        // A chart is empty when all its series are hidden and also, as in the next line, when its
        // series have no values.
        QVERIFY(ChartStacks::build(HistoryChartMode::area, all, {"Solar", "Grid", "Meter"}).isEmpty());
        QVERIFY(ChartStacks::build(HistoryChartMode::area, {series("x", {}, 0)}, {}).isEmpty());
        // Group order follows the first visible appearance.
        const ChartStacks order = ChartStacks::build(
            HistoryChartMode::bars, {series("m", {1}, 4), series("a", {1}, 0), series("b", {1}, 4)}, {});
        // Stack 4 appears first and leads although 0 is the smaller number. The later series "b"
        // joins that group instead of opening a third one.
        QCOMPARE(order.groups[0].stack, 4);
        QCOMPARE(order.groups[0].series.size(), 2);
    }

    void hitTesting_data()
    {
        QTest::addColumn<HistoryChartMode>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("bucket");
        // Chart 440 wide: the plot is 400.
        QTest::newRow("bars, left edge") << HistoryChartMode::bars << 31 << 0.0 << 0;
        // Ten buckets on 400 px are 40 px each: 159 / 40 = 3.975 is still bucket 3, and 160 begins
        // bucket 4.
        QTest::newRow("bars, inside bucket 3") << HistoryChartMode::bars << 10 << 159.0 << 3;
        QTest::newRow("bars, next bucket") << HistoryChartMode::bars << 10 << 160.0 << 4;
        // 400 / 40 = 10 would be one past the end, so the result is clamped to the last bucket.
        // The next two rows check the same limit far outside on both sides.
        QTest::newRow("bars, right edge") << HistoryChartMode::bars << 10 << 400.0 << 9;
        QTest::newRow("bars, beyond") << HistoryChartMode::bars << 10 << 900.0 << 9;
        QTest::newRow("bars, left of plot") << HistoryChartMode::bars << 10 << -50.0 << 0;
        // Area points sit on the plot's edges with count - 1 intervals between them, so the
        // nearest point is found by rounding, whereas bars round down.
        QTest::newRow("area, nearest point") << HistoryChartMode::area << 24 << 100.0 << 6;  // 0.25*23 = 5.75
        QTest::newRow("area, halfway rounds") << HistoryChartMode::area << 3 << 100.0 << 1;  // 0.25*2 = 0.5
        QTest::newRow("area, end") << HistoryChartMode::area << 24 << 400.0 << 23;
    }
    void hitTesting()
    {
        QFETCH(HistoryChartMode, mode);
        QFETCH(int, count);
        QFETCH(double, x);
        QFETCH(int, bucket);
        QCOMPARE(bucketAtX(count, mode, x, 440), bucket);
        // The centre of the bucket found maps back onto it.
        const double centre = bucketCentreX(bucket, count, mode, 440) - kLeftLabelWidth;
        // bucketAtX() counts from the left edge of the plot, bucketCentreX() from the left edge of
        // the chart. The label column has to be subtracted, or each hit would lie 40 px too far
        // right.
        QCOMPARE(bucketAtX(count, mode, centre, 440), bucket);
    }

    void bucketCentres()
    {
        // Label column 40 plus half of a 40 px slot.
        QCOMPARE(bucketCentreX(0, 10, HistoryChartMode::bars, 440), 60.0);
        QCOMPARE(bucketCentreX(23, 24, HistoryChartMode::area, 440), 440.0);
        // A single point has no interval to divide by (count - 1 is 0), so it is placed in the
        // middle: 40 + 400 / 2.
        QCOMPARE(bucketCentreX(0, 1, HistoryChartMode::area, 440), 240.0);
        // A chart narrower than the label column would have a negative plot width; 1 px is the
        // lower limit and keeps later divisions valid.
        QCOMPARE(plotWidth(10), 1.0);
    }

    void stackedBarsSkipNegativeSegments()
    {
        // The negative value in bucket 1 is the point of this test: stack 0 runs 0, -50, 100
        // there, while stack 1 has nothing to draw.
        const QList<HistorySeries> all{series("a", {100, -50}, 0, kSolar), series("b", {0, 150}, 0, kGrid),
                                       series("c", {50, 0}, 1, kSolar1)};
        const ChartStacks s = ChartStacks::build(HistoryChartMode::bars, all, {});
        // Both stacks reach 100, so the axis ends at 122 and a height of 244 gives 2 px per unit.
        const QRectF plot(40, 0, 400, 244);
        // The last argument is the selected bucket, which is why the colours of bucket 1 are
        // compared with selectedColor() below.
        const QList<BarRod> rods = buildStackedBars(s, plot, 440, 1);
        // The rods are ordered by bucket and then by group: 0 and 1 belong to bucket 0, 2 and 3 to
        // bucket 1.
        QCOMPARE(rods.size(), 4); // two buckets, two groups
        // Bucket 0, device stack: only "a" draws (b is 0); the rod ends at 100.
        QCOMPARE(rods[0].segments.size(), 1);
        QCOMPARE(rods[0].segments[0].color, kSolar);
        QCOMPARE(rods[0].rect.top(), 244 - 244 * 100 / 122.0); // both stacks top out at 100
        // Bucket 1: "a" is negative and draws nothing but lowers the base of "b",
        // which runs from -50 to 100; the rod ends at the final total 100.
        QCOMPARE(rods[2].segments.size(), 1);
        // The base of -50 lies 100 px below the zero line, so this edge is outside the plot
        // rectangle.
        QCOMPARE(rods[2].segments[0].rect.bottom(), 244 + 244 * 50 / 122.0);
        QCOMPARE(rods[2].segments[0].color, selectedColor(kGrid));
        QCOMPARE(rods[2].color, selectedColor(kSolar)); // the rod's colour is that of its first series
        // Rod widths: slot (440-44)/2 = 40 (capped), per group 40/2*0.7 = 14; rods 1 px apart,
        // centred on the bucket.
        QCOMPARE(rods[0].rect.width(), 14.0);
        QCOMPARE(rods[1].rect.left() - rods[0].rect.right(), 1.0);
        // The pair is centred as a whole, including the 1 px between the rods, so the middle of
        // its outer edges is the bucket's centre.
        QCOMPARE((rods[0].rect.left() + rods[1].rect.right()) / 2, bucketCentreX(0, 2, HistoryChartMode::bars, 440));
        // Selecting darkens a colour: each channel keeps 1 - 89/255, about 65%, so 200 becomes
        // about 130 and 0 stays 0.
        QCOMPARE(selectedColor(QColor(200, 100, 0)), QColor::fromRgbF(200 / 255.f * (1 - 0x59 / 255.f),
                                                                     100 / 255.f * (1 - 0x59 / 255.f), 0));
    }

    void tooltipLinesAndTotals()
    {
        // Bucket 0 has values in all four series, bucket 1 in just one. This covers tooltips with
        // and without a total.
        const QList<HistorySeries> all{series("Solar share", {1200, 300}, 0, kSolar),
                                       series("Grid share", {800, 0}, 0, kGrid),
                                       series("Solar share 1", {600, 0}, 1, kSolar1),
                                       series("Grid share 1", {400, 0}, 1, kGrid1)};
        const ChartAxis axis{ChartTimespan::month, 2, QStringLiteral("Wh")};
        const ChartStacks bars = ChartStacks::build(HistoryChartMode::bars, all, {});
        // The first line is the bucket's label. Each group then lists its series and closes with
        // its own total: 1200 + 800 = 2000 and 600 + 400 = 1000.
        QCOMPARE(tooltipText(tooltipLines(bars, axis, 0)),
                 QStringLiteral("1\n• Solar share: 1.2k Wh\n• Grid share: 800 Wh\n= 2.0k Wh\n"
                                "• Solar share 1: 600 Wh\n• Grid share 1: 400 Wh\n= 1.0k Wh"));
        // Only one series with a value in the bucket: no "=" line.
        QCOMPARE(tooltipText(tooltipLines(bars, axis, 1)), QStringLiteral("2\n• Solar share: 300 Wh"));
        // Bands: only the first group sums up.
        const ChartAxis dayAxis{ChartTimespan::day, 2, QStringLiteral("W")};
        const QList<TooltipLine> day = tooltipLines(ChartStacks::build(HistoryChartMode::area, all, {}), dayAxis, 0);
        QCOMPARE(tooltipText(day), QStringLiteral("0h\n• Solar share: 1.2k W\n• Grid share: 800 W\n= 2.0k W\n"
                                                  "• Solar share 1: 600 W\n• Grid share 1: 400 W"));
        QVERIFY(day[3].bold);
        QCOMPARE(day[1].bullet, std::optional<QColor>(kSolar));
        // A hidden series leaves the tooltip and the total.
        QCOMPARE(tooltipText(tooltipLines(ChartStacks::build(HistoryChartMode::bars, all, {"Grid share"}), axis, 0))
                     .section(QLatin1Char('\n'), 0, 1),
                 QStringLiteral("1\n• Solar share: 1.2k Wh"));
    }

    void pillStaysInsideTheChart()
    {
        // The pill is centred on x: 200 - 100 / 2 = 150.
        QCOMPARE(tooltipPillRect({100, 40}, 200, 440, 0), QRectF(150, 0, 100, 40));
        // Centred it would start at 20 - 50 = -30, so it is moved to the left edge. In the next
        // line it would end at 480 and is moved back to 440.
        QCOMPARE(tooltipPillRect({100, 40}, 20, 440, 0).left(), 0.0);
        QCOMPARE(tooltipPillRect({100, 40}, 430, 440, 0).right(), 440.0);
    }

    void navigatorPeriods_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<ChartTimespan>("timespan");
        QTest::addColumn<QDate>("back");
        QTest::addColumn<QDate>("forward");
        // 2024 is a leap year, so the day before 1 March is the 29th.
        QTest::newRow("day from 1 March") << QDate(2024, 3, 1) << ChartTimespan::day << QDate(2024, 2, 29) << QDate(2024, 3, 2);
        QTest::newRow("day at year end") << QDate(2024, 12, 31) << ChartTimespan::day << QDate(2024, 12, 30) << QDate(2025, 1, 1);
        QTest::newRow("month from January") << QDate(2025, 1, 20) << ChartTimespan::month << QDate(2024, 12, 1) << QDate(2025, 2, 1);
        // Month steps land on the first day. Keeping the 31st would ask for 31 February, which
        // does not exist.
        QTest::newRow("month from 31 March") << QDate(2025, 3, 31) << ChartTimespan::month << QDate(2025, 2, 1) << QDate(2025, 4, 1);
        QTest::newRow("month December") << QDate(2025, 12, 5) << ChartTimespan::month << QDate(2025, 11, 1) << QDate(2026, 1, 1);
        // Year steps land on 1 January in the same way, whatever day they start from.
        QTest::newRow("year") << QDate(2015, 6, 6) << ChartTimespan::year << QDate(2014, 1, 1) << QDate(2016, 1, 1);
    }
    void navigatorPeriods()
    {
        QFETCH(QDate, date);
        QFETCH(ChartTimespan, timespan);
        QFETCH(QDate, back);
        QFETCH(QDate, forward);
        QCOMPARE(previousPeriod(date, timespan), back);
        QCOMPARE(nextPeriod(date, timespan), forward);
    }

    void forwardOnlyBeforeTheCurrentPeriod()
    {
        // Five past midnight shows that calendar periods are compared and not elapsed hours: 13
        // March ended minutes ago and may already go forward.
        const QDateTime now(QDate(2025, 3, 14), QTime(0, 5));
        QVERIFY(!canGoForward(QDate(2025, 3, 14), ChartTimespan::day, now));
        QVERIFY(canGoForward(QDate(2025, 3, 13), ChartTimespan::day, now));
        QCOMPARE(nextPeriod(QDate(2025, 3, 13), ChartTimespan::day), now.date());
        // 1 March is an earlier day but lies in the current month, so there is no later month to
        // go to. The year check below works the same way with 1 January.
        QVERIFY(!canGoForward(QDate(2025, 3, 1), ChartTimespan::month, now));
        QVERIFY(canGoForward(QDate(2025, 2, 28), ChartTimespan::month, now));
        QVERIFY(!canGoForward(QDate(2025, 1, 1), ChartTimespan::year, now));
        QVERIFY(canGoForward(QDate(2024, 12, 31), ChartTimespan::year, now));
        // A future date (only a caller can pass one) never goes further.
        QVERIFY(!canGoForward(QDate(2026, 1, 1), ChartTimespan::day, now));
        // The picker starts at today for a date after now; a pick is reduced to its period.
        QCOMPARE(pickerInitialDate(QDate(2026, 1, 1), now), now.date());
        // A date that is not after now is kept as it is.
        QCOMPARE(pickerInitialDate(QDate(2020, 5, 5), now), QDate(2020, 5, 5));
        QCOMPARE(periodStart(QDate(2024, 7, 19), ChartTimespan::month), QDate(2024, 7, 1));
        QCOMPARE(periodStart(QDate(2024, 7, 19), ChartTimespan::year), QDate(2024, 1, 1));
        QCOMPARE(periodStart(QDate(2024, 7, 19), ChartTimespan::day), QDate(2024, 7, 19));
    }

    // The language is passed in, so the labels do not depend on the locale of the machine. It
    // decides the month name and also the order and punctuation of the day, as English and German
    // show.
    void periodLabels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<ChartTimespan>("timespan");
        QTest::addColumn<QString>("label");
        QTest::newRow("en day") << "en" << ChartTimespan::day << "March 14, 2025";
        QTest::newRow("en month") << "en" << ChartTimespan::month << "March 2025";
        QTest::newRow("en year") << "en" << ChartTimespan::year << "2025";
        QTest::newRow("de day") << "de" << ChartTimespan::day << "14. März 2025";
        QTest::newRow("de month") << "de" << ChartTimespan::month << "März 2025";
        QTest::newRow("fr day") << "fr" << ChartTimespan::day << "14 mars 2025";
    }
    void periodLabels()
    {
        QFETCH(QString, language);
        QFETCH(ChartTimespan, timespan);
        QFETCH(QString, label);
        QCOMPARE(periodLabel(QDate(2025, 3, 14), timespan, language), label);
    }

    void pieSharesAndLegend()
    {
        const QList<double> values{7.5, 2.5};
        QCOMPARE(pieTotal(values), 10.0);
        // Shares are fractions of the total: 7.5 / 10 and 2.5 / 10.
        QCOMPARE(pieShares(values), (QList<double>{0.75, 0.25}));
        QCOMPARE(pieLegendValue(7.5, "kWh") + QLatin1Char(' ') + pieLegendShare(7.5, 10), QStringLiteral("7.5 kWh (75%)"));
        QCOMPARE(pieLegendShare(2.5, 10), QStringLiteral("(25%)"));
        // The centre uses two decimals, so 10 is written as 10.00, while the legend above writes
        // 7.5 with one.
        QCOMPARE(pieCentreValue(10, "kWh"), QStringLiteral("10.00 kWh"));
        QCOMPARE(pieCentreValue(7.5, "kWh"), QStringLiteral("7.50 kWh"));
        QCOMPARE(pieCentreValue(12.345, "kWh"), QStringLiteral("12.35 kWh"));
        // With a total of 0 no share can be computed. The result is an empty list, and an empty
        // text for the legend, instead of a division by zero.
        QVERIFY(pieShares({0, 0}).isEmpty());
        QVERIFY(pieLegendShare(0, 0).isEmpty());
    }

    void pieSectionsAndHits()
    {
        const QList<double> values{7.5, 2.5};
        const QList<PieSection> s = pieSections(values, -1);
        QCOMPARE(s.size(), 2);
        // The gap is 2 px wide, measured along the middle of the ring: the inner radius is 48, the
        // ring is 46 thick, so the middle is at 71 and the gap is about 1.6 degrees.
        const double gap = 2.0 / (48 + 46 / 2.0) * 180 / M_PI;
        // Angles start at 12 o'clock and run clockwise. Each section gives up half a gap at both
        // ends, so 7.5 of 10 covers 270 degrees less one whole gap.
        QCOMPARE(s[0].startDeg, gap / 2);
        QCOMPARE(s[0].sweepDeg, 270 - gap);
        QCOMPARE(s[1].startDeg, 270 + gap / 2);
        QCOMPARE(s[1].outerRadius, 94.0);
        // Highlighting a section moves its outer edge from 94 to 100, and the hit test at the end
        // follows this.
        QCOMPARE(pieSections(values, 1)[1].outerRadius, 100.0);
        const QPointF c(200, 120);
        QCOMPARE(pieSectionAt(c + QPointF(70, 0), c, values, -1), 0);   // 3 o'clock
        // This point lies at about 262 degrees and the next at about 278, on either side of the
        // border at 270, which is 9 o'clock.
        QCOMPARE(pieSectionAt(c + QPointF(-70, 10), c, values, -1), 0); // just before 9 o'clock
        QCOMPARE(pieSectionAt(c + QPointF(-70, -10), c, values, -1), 1); // just after
        QCOMPARE(pieSectionAt(c + QPointF(-70, 0), c, values, -1), -1);  // the gap at 9 o'clock
        QCOMPARE(pieSectionAt(c + QPointF(0, -70), c, values, -1), -1); // in the gap at 12
        // The distance from the centre is about 14, well inside the inner radius of 48.
        QCOMPARE(pieSectionAt(c + QPointF(10, 10), c, values, -1), -1); // the hole
        // The distance is about 97.5, between the normal radius of 94 and the highlighted one of
        // 100. The same point hits or misses depending on the last argument.
        QCOMPARE(pieSectionAt(c + QPointF(-97, -10), c, values, -1), -1); // outside the ring...
        QCOMPARE(pieSectionAt(c + QPointF(-97, -10), c, values, 1), 1);   // ...unless highlighted
        // A single slice is one full ring without a gap.
        QCOMPARE(pieSections({4.0}, -1)[0].sweepDeg, 360.0);
        // For two sections 12 o'clock is a gap. With a single one the ring is closed, so the same
        // point hits it.
        QCOMPARE(pieSectionAt(c + QPointF(0, -70), c, {4.0}, -1), 0);
    }
};

// Only a QCoreApplication exists here, so the geometry functions must not come to need widgets or
// fonts.
QTEST_GUILESS_MAIN(TestChartGeometry)
#include "tst_chart_geometry.moc"
