// The statistics widgets: the section against the simulated device over real HTTP
// (loading, data, error with Retry, no data, period changes, layouts, pinned tabs), and
// the chart, pie, tabs and navigator driven by pointer and keyboard.
// Runs inside a private network namespace (the simulator binds 127.0.62.x:80).
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// The fixed "now" handed to the section and the navigator. Checks on today's date, a disabled
// forward button or the latest date of the picker would otherwise depend on the day the test runs.
const QDateTime kNow(QDate(2025, 3, 14), QTime(10, 30));

/// A device simulator, the app's repository over it and a window holding the section
/// inside a scrolling page (tall content above it, as on the device screen).
struct SectionFixture {
    std::unique_ptr<SimDevice> sim;
    std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(3s, 3s);
    DevicePasswordCache cache{std::make_shared<MemoryCredentialStore>()};
    // Uses *client and cache, so it has to stay declared below them: members are initialised in
    // declaration order.
    std::shared_ptr<HttpDeviceRepository> repo = std::make_shared<HttpDeviceRepository>(*client, cache);
    std::unique_ptr<ProviderContainer> container;
    DevDevice device;
    // Owns the page and, through it, the section and both labels.
    std::unique_ptr<QScrollArea> window;
    // Not an owner. The section belongs to the page inside window, and the pointer is invalid once
    // window is reset.
    DeviceStatisticsSection *section = nullptr;

    // The width decides the layout under test: 1280 puts chart and pie side by side, 800 puts one
    // under the other. The optional handler can replace single answers of the simulator.
    SectionFixture(const QString &type, const QString &address, int width = 1280,
                   SimDevice::ExtraHandler answers = {})
    {
        SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = QHostAddress(address);
        cfg.httpsPort = -1;
        cfg.verbose = false;
        sim = std::make_unique<SimDevice>(cfg);
        // Set before the device starts and before the section exists, so that the very first chart
        // request already meets it. Without a handler from the test it is empty, and the simulator
        // answers by itself.
        sim->setExtraHandler(std::move(answers));
        sim->start();
        device = DevDevice::fromDiscovery(sim->descriptor(), address, false);
        // Has to exist before the section, which takes the container by reference and loads its
        // data through it.
        container = std::make_unique<ProviderContainer>(QList<Override>{deviceRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<DeviceRepository>(repo))});
        window = std::make_unique<QScrollArea>();
        // Lets the page follow the width of the window. Without it a resize would not reach the
        // section, and its layout could not change.
        window->setWidgetResizable(true);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *above = new QLabel(QStringLiteral("device header"));
        // Together with the 900 below, this makes the page taller than the 800 of the window, so
        // there is room to scroll the top of the section out of view.
        above->setFixedHeight(600);
        column->addWidget(above);
        // The clock is passed in as a function, so that the section takes kNow for the current
        // time.
        section = new DeviceStatisticsSection(device, *container, nullptr, [] { return kNow; });
        column->addWidget(section);
        auto *below = new QLabel(QStringLiteral("more of the page"));
        below->setFixedHeight(900);
        column->addWidget(below);
        window->setWidget(page);
        window->resize(width, 800);
        window->show();
    }
    ~SectionFixture()
    {
        // The widgets go first, because the section works on the container. The other way round it
        // would be left with a reference to a destroyed object.
        window.reset();
        container.reset();
    }
    // Runs the event loop until the section shows the view, and returns false after 10 s. Network
    // replies and layout need that loop, so a plain check right after a click would come too
    // early.
    bool waitFor(DeviceStatisticsSection::View view)
    {
        return QTest::qWaitFor([&] { return section->view() == view; }, 10000);
    }
};

// Shorthand for a series in one fixed colour, since the tests using it do not look at colours.
// Series with the same stack number are piled on each other; hidden is just the default before the
// user makes a choice.
HistorySeries series(const QString &label, QList<double> values, int stack, bool hidden = false)
{
    return HistorySeries{label, QColor(0xFF99CC00u), std::move(values), stack, hidden};
}

// Finds the middle of a bucket from the chart's current bucket count, mode and plot width. Call it
// again after the data or the size changed, and not before the plot has its size, because an older
// point may lie in another bucket.
QPoint plotPointAt(EnergyHistoryChart *chart, int bucket)
{
    const ChartStacks s = chart->stacks();
    return QPoint(int(bucketCentreX(bucket, s.bucketCount, s.mode, chart->plot()->width())),
                  chart->plot()->height() / 2);
}

} // namespace

// Tests of the whole section use a SectionFixture with a simulated device. The others put a chart,
// pie, tabs or navigator together directly with small known values, so that expected texts and
// positions can be worked out by hand.
class TestDeviceStatistics : public QObject {
    Q_OBJECT

private slots:
    // Theme, translations and logger are shared by the tests and set up once. The translations
    // have to be there before the first widget is built, since the tests compare English texts
    // such as "Charts" and "Retry".
    void initTestCase()
    {
        applyTheme(*qApp, darkTheme());
        m_texts = std::make_unique<TranslationProvider>(false);
        AppLogger::resetForTests();
        // A sink that drops each line, because nothing here checks the log.
        AppLogger::init({}, [](LogLevel, const QStringList &) {});
    }
    void cleanupTestCase()
    {
        // Dropped by hand while the application object still exists, instead of with the test
        // object.
        m_texts.reset();
        AppLogger::resetForTests();
    }

    void dayThenMonthOfABrenvo()
    {
        SectionFixture f(QStringLiteral("brenvo9s"), QStringLiteral("127.0.62.2"));
        // Holds because the test has not waited for events yet, so no reply can have been handled.
        QCOMPARE(f.section->view(), DeviceStatisticsSection::View::Loading);
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        EnergyHistoryChart *chart = f.section->chart();
        QVERIFY(chart && f.section->pie());
        QCOMPARE(chart->inputs().mode, HistoryChartMode::area);
        // A day is drawn from power values, hence bands in W. Month and year come as energy per
        // bucket.
        QCOMPARE(chart->inputs().unit, QStringLiteral("W"));
        QCOMPARE(chart->inputs().title, QStringLiteral("Charts"));
        QCOMPARE(f.section->navigator()->labelButton()->text(), QStringLiteral("March 14, 2025"));
        // The selected day is the day of kNow, and there is nothing to step forward to.
        QVERIFY(!f.section->navigator()->forwardButton()->isEnabled());
        // All ten series, the output pairs hidden at first; the rest shown.
        QCOMPARE(chart->legendToggles().size(), 10);
        // These six are the channels of the three outputs. Their toggles exist from the start but
        // are switched off, so ten toggles go with four visible series.
        QCOMPARE(chart->hiddenLabels(),
                 (QSet<QString>{"Solar share 1", "Grid share 1", "Solar share 2", "Grid share 2", "Solar share 3",
                                "Grid share 3"}));
        QVERIFY(!chart->legendToggle(QStringLiteral("Solar share 2"))->isShown());
        QVERIFY(chart->legendToggle(QStringLiteral("Power to grid"))->isShown());
        // The energy text and the pie's slices come from solar and grid energy.
        const DeviceChartData data = f.container->read(deviceChartProvider(f.section->key())).value();
        // The expected figures are computed from the provider entry the section itself shows,
        // found by the same key. They therefore follow whatever values the simulator produced.
        const double solar = data.energyKwh(ChartSeries::solar, ChartTimespan::day);
        const double grid = data.energyKwh(ChartSeries::grid, ChartTimespan::day);
        QCOMPARE(chart->inputs().total, formatEnergyText(solar + grid));
        QCOMPARE(f.section->pie()->inputs().slices.size(), 2);
        QCOMPARE(f.section->pie()->inputs().slices[0].value, solar);
        QCOMPARE(f.section->pie()->centreText().value(0), QStringLiteral("Total"));
        QVERIFY(f.section->isSideBySide()); // 1280 wide

        // Month: the date stays, bars in Wh, 31 buckets asked for.
        f.sim->chart().clearQueries();
        // The recorded queries were cleared just before, so value(0) further down is the first
        // request of the new period.
        f.section->tabs()->tab(ChartTimespan::month)->click();
        QCOMPARE(f.section->timespan(), ChartTimespan::month);
        // The section keeps the 14th although the request is sent with chd=1, so going back to the
        // day view can return to the same day.
        QCOMPARE(f.section->date(), kNow.date());
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        // The chart is fetched from the section again instead of using the earlier pointer, so the
        // check does not rely on the widget having survived the change of period.
        QCOMPARE(f.section->chart()->inputs().mode, HistoryChartMode::bars);
        QCOMPARE(f.section->chart()->inputs().unit, QStringLiteral("Wh"));
        QCOMPARE(f.section->navigator()->labelButton()->text(), QStringLiteral("March 2025"));
        QVERIFY(f.sim->chart().queries().value(0).startsWith(QLatin1String("chd=1&chm=3&chy=25&chpl=31")));

        // Back one month: February, asked with 31 buckets, forward enabled again.
        f.sim->chart().clearQueries();
        f.section->navigator()->backButton()->click();
        // Stepping lands on the first of the month: 14 March becomes 1 February. Keeping the day
        // would fail for the 31st, which February does not have.
        QCOMPARE(f.section->date(), QDate(2025, 2, 1));
        QVERIFY(f.section->navigator()->forwardButton()->isEnabled());
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        QVERIFY(f.sim->chart().queries().value(0).startsWith(QLatin1String("chd=1&chm=2&chy=25&chpl=31")));
    }

    // Each row gives the solar and grid texts for one day, the total they should add up to and the
    // number of pie slices. A share whose energy is 0 gets no slice.
    void answersThatAreNoNumbersShowAsZero_data()
    {
        QTest::addColumn<QString>("solar");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("total");
        QTest::addColumn<int>("slices");
        // Builds 24 values: firstCount copies of the first text, then the rest. By default just
        // the first bucket differs.
        const auto day = [](const QString &first, const QString &rest, int firstCount = 1) {
            return (QStringList(firstCount, first) + QStringList(24 - firstCount, rest)).join(QLatin1Char(','));
        };
        // The nan bucket counts as 0, leaving 23 × 1000 Wh of solar and 24 × 500 Wh of grid: 23 +
        // 12 = 35 kWh.
        QTest::newRow("nan in the solar share") << day("nan", "1000") << day("500", "500") << "35.0 kWh" << 2;
        // The whole grid share reads as 0, so the total is the solar 24 kWh and the pie has a
        // single slice.
        QTest::newRow("inf for the whole grid share") << day("1000", "1000") << day("inf", "inf") << "24.0 kWh" << 1;
        // section() cuts the 24 values down to 22, which makes 24 again with the two bad ones in
        // front. Solar is then 22 kWh and grid 23 × 100 Wh = 2.3 kWh, together 24.3.
        QTest::newRow("-inf, an overflowing number and NaN")
            << "-inf,1e999," + day("1000", "1000", 22).section(QLatin1Char(','), 0, 21) << day("NaN", "100")
            << "24.3 kWh" << 2;
        // Both shares are 0 but the section still shows data, because the simulator answers the
        // meter pair with its own values. With no energy to divide there is no pie at all.
        QTest::newRow("nothing but texts that are no numbers") << day("nan", "nan") << day("-inf", "inf")
                                                               << "0.0 kWh" << 0;
    }
    void answersThatAreNoNumbersShowAsZero()
    {
        QFETCH(QString, solar);
        QFETCH(QString, grid);
        QFETCH(QString, total);
        QFETCH(int, slices);
        SectionFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.62.3"), 1280,
                         [solar, grid](const SimRequest &r) -> std::optional<SimResponse> {
                             // Just the pair starting with channel 3 is replaced. Returning
                             // nullopt leaves the other requests to the simulator.
                             if (r.path != QLatin1String("/chart.jsn")
                                 || r.query.queryItemValue(QStringLiteral("chp1")) != QLatin1String("3"))
                                 return std::nullopt;
                             Json doc = Json::object();
                             doc["3"] = toStd(solar);
                             doc["4"] = toStd(grid);
                             return SimResponse::json(200, dumpJson(doc));
                         });
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        EnergyHistoryChart *chart = f.section->chart();
        QVERIFY(chart);
        // Ends the running animation, so that the checks below see the final values and not a
        // state in between.
        chart->finishTransition();
        QCOMPARE(chart->inputs().total, total);
        // Every series keeps a value in every bucket, each a number.
        for (const HistorySeries &h : chart->inputs().series) {
            // A text that is no number must become 0 in its place. If it were dropped, the series
            // would be shorter and its later values would sit at the wrong hour.
            QCOMPARE(h.values.size(), 24);
            for (double v : h.values)
                QVERIFY2(std::isfinite(v), qPrintable(h.label));
        }
        // Matches the words in either case anywhere in a text, so it also finds them behind a
        // label or in front of a unit.
        const QRegularExpression notANumber(QStringLiteral("nan|inf"), QRegularExpression::CaseInsensitiveOption);
        for (int i = 0; i < 24; ++i) {
            chart->selectBucket(i);
            QVERIFY2(!chart->tooltipText().contains(notANumber), qPrintable(chart->tooltipText()));
        }
        // pie() is null when there is nothing to show, so it may be used in the other branch only.
        if (slices == 0) {
            QVERIFY(!f.section->pie());
        } else {
            QVERIFY(f.section->pie());
            QCOMPARE(f.section->pie()->inputs().slices.size(), slices);
            QVERIFY(!f.section->pie()->centreText().join(' ').contains(notANumber));
            QVERIFY(!f.section->pie()->legendText().join(' ').contains(notANumber));
        }
    }

    void pointerMovesRepaintOnlyTheSelection_data()
    {
        QTest::addColumn<HistoryChartMode>("mode");
        QTest::addColumn<int>("buckets");
        QTest::newRow("a month of bars") << HistoryChartMode::bars << 31;
        QTest::newRow("a day of bands") << HistoryChartMode::area << 24;
    }
    // Moving the pointer should repaint the old and the new selection and leave the computed
    // shapes alone. The test counts how often the shapes are built and records the regions of the
    // paint events.
    void pointerMovesRepaintOnlyTheSelection()
    {
        QFETCH(HistoryChartMode, mode);
        QFETCH(int, buckets);
        QList<double> solar, grid, meter;
        for (int i = 0; i < buckets; ++i) {
            solar << 100 + 40 * (i % 5);
            grid << 30 + 10 * (i % 3);
            meter << 50 + 20 * (i % 4);
        }
        QWidget window;
        // Wide enough for hovering to select a bucket. In a narrow window the moves below would
        // select nothing.
        window.resize(1280, 800);
        auto *chart = new EnergyHistoryChart(
            {QStringLiteral("Charts"),
             {series("Solar share", solar, 0), series("Grid share", grid, 0), series("Power from grid", meter, 4)},
             mode == HistoryChartMode::bars ? ChartTimespan::month : ChartTimespan::day,
             QStringLiteral("Wh"), mode, QString()},
            &window);
        chart->setGeometry(0, 0, 700, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A running transition would repaint the plot by itself and spoil both the count and the
        // recorded regions.
        chart->finishTransition();
        ChartPlotView *plot = chart->plot();
        // repaint() draws at once, unlike update(). The shapes are therefore built before their
        // count is taken as the starting value.
        plot->repaint();
        const int builds = plot->geometryBuilds();
        QVERIFY(builds > 0);

        // Records the region of each paint event. Returning false passes the event on, so the plot
        // still draws itself.
        struct PaintSpy : QObject {
            QList<QRegion> painted;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    painted << static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } spy;
        // Installed after the first full repaint, which would otherwise be recorded as well.
        plot->installEventFilter(&spy);
        const qint64 plotArea = qint64(plot->width()) * plot->height();
        // Goes to a neighbour, takes a longer jump, and ends with the move from the last bucket to
        // the first. In that last move the two repainted strips lie at opposite edges of the plot.
        for (int bucket : {2, 3, 10, buckets - 1, 0}) {
            spy.painted.clear();
            const QPointF at = plotPointAt(chart, bucket);
            // The event is sent straight to the plot, so the result does not depend on where the
            // real pointer is.
            QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &move);
            QCOMPARE(chart->selectedBucket(), std::optional<int>(bucket));
            // The repaint is only scheduled by the move and arrives through the event loop, hence
            // the wait.
            QTRY_VERIFY(!spy.painted.isEmpty());
            // Where the selection was and where it went, not the whole plot.
            for (const QRegion &r : std::as_const(spy.painted)) {
                qint64 area = 0;
                // Adds up the single rectangles of the region. Its bounding rectangle would be
                // useless here: for a move from the last bucket to the first it spans nearly the
                // whole plot although just two strips are painted.
                for (const QRect &part : r)
                    area += qint64(part.width()) * part.height();
                QVERIFY2(area < plotArea / 2, qPrintable(QStringLiteral("painted %1 of %2 px").arg(area).arg(plotArea)));
            }
        }
        QCOMPARE(plot->geometryBuilds(), builds); // nothing laid out anew
        // A change of what is drawn does lay the shapes out again.
        chart->toggle(QStringLiteral("Power from grid"));
        plot->repaint();
        // Exactly one more build: hiding a series changes the shapes, and a single repaint must
        // not compute them twice.
        QCOMPARE(plot->geometryBuilds(), builds + 1);
        plot->removeEventFilter(&spy);
    }

    // In each row the period ends at the coming midnight. The last column is the start of the
    // period that can be opened from then on.
    void forwardOpensWhenTheDayChanges_data()
    {
        QTest::addColumn<ChartTimespan>("timespan");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDate>("next");
        QTest::newRow("today, shortly before midnight")
            << ChartTimespan::day << QDateTime(QDate(2025, 3, 14), QTime(23, 58, 30)) << QDate(2025, 3, 15);
        QTest::newRow("this month, on its last evening")
            << ChartTimespan::month << QDateTime(QDate(2025, 3, 31), QTime(20, 0)) << QDate(2025, 4, 1);
        QTest::newRow("this year, on New Year's Eve")
            << ChartTimespan::year << QDateTime(QDate(2025, 12, 31), QTime(23, 0)) << QDate(2026, 1, 1);
    }
    void forwardOpensWhenTheDayChanges()
    {
        QFETCH(ChartTimespan, timespan);
        QFETCH(QDateTime, start);
        QFETCH(QDate, next);
        FakeClock clock(start);
        // The timer source is tied to the clock, so advance() moves the time the navigator reads
        // together with its timers. Midnight passes without waiting for it.
        FakeTimerSource timers(&clock);
        // The first day of the period: for a month, 31 March gives 1 March.
        const QDate selected = periodStart(start.date(), timespan);
        ChartDateNavigator nav(timespan, selected, [&clock] { return clock.now(); }, nullptr, &timers);
        QSignalSpy dates(&nav, &ChartDateNavigator::dateChosen);
        QVERIFY(!nav.forwardButton()->isEnabled());
        // The time left until the next day begins. From 23:58:30 that is 90 000 ms, from 20:00
        // four hours.
        const auto toMidnight = std::chrono::milliseconds(start.msecsTo(QDateTime(start.date().addDays(1), QTime(0, 0))));
        // Stops one second short, to show that the button does not open early. The next step
        // reaches midnight exactly.
        timers.advance(toMidnight - 1s);
        QVERIFY(!nav.forwardButton()->isEnabled());
        timers.advance(1s);
        QVERIFY(nav.forwardButton()->isEnabled());
        nav.forwardButton()->click();
        QCOMPARE(dates.size(), 1);
        QCOMPARE(dates[0][0].toDate(), next);
        // The timer keeps going for the day after.
        nav.setPeriod(timespan, next);
        // The new period now contains the clock's time, so there is again nothing later to go to.
        QVERIFY(!nav.forwardButton()->isEnabled());
        // A timer has to be running after the first midnight too, or the button would stay closed
        // on the next one.
        QVERIFY(timers.activeTimers() >= 1);
    }

    void narrowWindowPutsThePieUnderTheChart()
    {
        SectionFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.62.3"), 800);
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        QVERIFY(!f.section->isSideBySide());
        // The pie starts at least 16 px below the chart. The check is repeated because the layout
        // settles through the event loop, after the data has arrived.
        QTRY_VERIFY(f.section->pie()->geometry().top() >= f.section->chart()->geometry().bottom() + 16);
        QCOMPARE(f.section->chart()->legendToggles().size(), 4); // no output pairs on a Kestro
        // Wider: side by side, together at most 1100 wide.
        f.window->resize(1400, 800);
        QTRY_VERIFY(f.section->isSideBySide());
        // The row stops growing at 1100 although the window is 1400 wide.
        QTRY_VERIFY(f.section->historyRow()->width() <= 1100);
        // Equal top edges prove the pie really moved up beside the chart, not just that the flag
        // changed.
        QTRY_COMPARE(f.section->pie()->geometry().top(), f.section->chart()->geometry().top());
    }

    void errorCardRetriesAndEmptyResultShowsNoData()
    {
        SectionFixture f(QStringLiteral("brenvo"), QStringLiteral("127.0.62.4"));
        // This pair is asked first, and its failure fails the whole fetch. A later pair would just
        // be left out, and the section would show data.
        f.sim->chart().setMissingPair(QStringLiteral("powerSum"));
        // The section began loading when it was built, before the pair was set missing.
        // Invalidating its key makes sure a fetch runs against the changed simulator.
        f.container->invalidate(deviceChartProvider(f.section->key()));
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Error));
        QCOMPARE(f.section->statusCard()->label()->text(), QStringLiteral("Couldn't load chart data"));
        QCOMPARE(f.section->statusCard()->height(), 180);
        QPushButton *retry = f.section->statusCard()->retryButton();
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));

        // An empty name makes the device answer all pairs again.
        f.sim->chart().setMissingPair({});
        // The answers succeed but hold zeros alone. A series of zeros is not available, so the
        // section ends in NoData and not in an empty chart.
        f.sim->chart().setAllZero(true);
        retry->click();
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::NoData));
        QCOMPARE(f.section->statusCard()->label()->text(), QStringLiteral("No chart data available"));
        // A second attempt is offered after an error only. retryButton() is null here, so test it
        // before use.
        QVERIFY(!f.section->statusCard()->retryButton());
        QVERIFY(!f.section->pie());
    }

    void tabsPinUnderTheTopWhileTheSectionScrolls()
    {
        SectionFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.62.5"));
        QVERIFY(f.waitFor(DeviceStatisticsSection::View::Data));
        // Waited for, because the pinned copy need not exist yet when the data arrives. It starts
        // out hidden.
        QTRY_VERIFY(f.section->pinnedTabs());
        QVERIFY(!f.section->pinnedTabs()->isVisible());
        QScrollBar *bar = f.window->verticalScrollBar();
        // The scroll range is known only after the page has been laid out. Until then setValue()
        // would be cut back to 0.
        QTRY_VERIFY(bar->maximum() > 0);
        // Scrolls until 60 px of the section lie above the view, which takes its own tabs out of
        // sight while the section is still on screen.
        bar->setValue(f.section->mapTo(f.window->widget(), QPoint(0, 0)).y() + 60);
        QTRY_VERIFY(f.section->pinnedTabs()->isVisible());
        // At the top of the view, beside the section.
        QCOMPARE(f.section->pinnedTabs()->mapTo(f.window.get(), QPoint(0, 0)),
                 QPoint(f.section->tabs()->mapTo(f.window.get(), QPoint(0, 0)).x(), f.window->viewport()->y()));
        // A tap on the pinned tabs chooses the timespan as the tabs do.
        f.section->pinnedTabs()->tab(ChartTimespan::year)->click();
        // Both sets of tabs work on one timespan: a click on the pinned copy changes the section,
        // and the tabs in the page follow.
        QCOMPARE(f.section->timespan(), ChartTimespan::year);
        QVERIFY(f.section->tabs()->tab(ChartTimespan::year)->isChecked());
        bar->setValue(0);
        QTRY_VERIFY(!f.section->pinnedTabs()->isVisible());
    }

    // The chart remembers choices by label. A series passed in again keeps what the user chose,
    // whatever its hidden flag says, and the flag counts for labels not seen before.
    void legendChoicesStayAcrossPeriods()
    {
        QWidget window;
        window.resize(1280, 800);
        auto *chart = new EnergyHistoryChart({QStringLiteral("Charts"),
                                              {series("Solar", {1, 2, 3}, 0), series("Out 1", {5, 5, 5}, 1, true)},
                                              ChartTimespan::day, QStringLiteral("W"), HistoryChartMode::area,
                                              QStringLiteral("1.0 kWh")},
                                             &window);
        chart->resize(700, 600);
        window.show();
        QCOMPARE(chart->hiddenLabels(), QSet<QString>{"Out 1"});
        // "Out 1" reaches 5 but is hidden by default, so the axis ends at the 3 of "Solar".
        QCOMPARE(chart->stacks().maxY(), 3.0);
        QTest::mouseClick(chart->legendToggle(QStringLiteral("Out 1")), Qt::LeftButton);
        QVERIFY(chart->hiddenLabels().isEmpty());
        QCOMPARE(chart->stacks().maxY(), 5.0); // the axis rescales to the visible series
        QTest::mouseClick(chart->legendToggle(QStringLiteral("Solar")), Qt::LeftButton);
        // Another period: the user's choices stay; a new label gets its default.
        chart->setInputs({QStringLiteral("Charts"),
                          {series("Solar", {4, 4}, 0), series("Out 1", {1, 1}, 1, true), series("Out 2", {2, 2}, 2, true)},
                          ChartTimespan::day, QStringLiteral("W"), HistoryChartMode::area, QString()});
        // "Solar" stays hidden by the user's click and "Out 1" stays visible although it is passed
        // in as hidden again. "Out 2" is new and takes its default.
        QCOMPARE(chart->hiddenLabels(), (QSet<QString>{"Solar", "Out 2"}));
        QVERIFY(chart->legendToggle(QStringLiteral("Out 1"))->isShown());
        QVERIFY(!chart->legendToggle(QStringLiteral("Solar"))->isShown());
        // The values move over 150 ms.
        QVERIFY(chart->isAnimating());
        QTRY_VERIFY(!chart->isAnimating());
        // "Solar" is hidden, so the first drawn series is "Out 1", now at its new values.
        QCOMPARE(chart->drawnStacks().groups[0].series[0].values, (QList<double>{1, 1}));
        // Every series hidden: nothing to plot, the legend stays.
        chart->toggle(QStringLiteral("Out 1"));
        // Hiding the last visible series leaves nothing to stack. The toggles have to remain, or
        // there would be no way to bring a series back.
        QVERIFY(chart->stacks().isEmpty());
        QCOMPARE(chart->legendToggles().size(), 3);
    }

    void tapHoverAndKeysSelectBuckets()
    {
        QWidget wide;
        wide.resize(1280, 800);
        auto *chart = new EnergyHistoryChart({QStringLiteral("Charts"),
                                              {series("Solar share", {100, 1200, 0, 40}, 0),
                                               series("Grid share", {0, 800, 0, 0}, 0)},
                                              ChartTimespan::month, QStringLiteral("Wh"), HistoryChartMode::bars,
                                              QString()},
                                             &wide);
        chart->setGeometry(0, 0, 700, 640);
        wide.show();
        // Pointer events are meaningful only once the window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&wide));
        QVERIFY(!chart->selectedBucket());
        QTest::mouseClick(chart->plot(), Qt::LeftButton, {}, plotPointAt(chart, 1));
        QCOMPARE(chart->selectedBucket(), std::optional<int>(1));
        // Bucket 1 is the second day, so the heading is 2. Values from 1000 are shortened with k:
        // 1200 becomes 1.2k, and the sum 1200 + 800 becomes 2.0k.
        QCOMPARE(chart->tooltipText(), QStringLiteral("2\n• Solar share: 1.2k Wh\n• Grid share: 800 Wh\n= 2.0k Wh"));
        // Hover selects on a desktop-wide window; leaving the plot clears.
        QTest::mouseMove(chart->plot(), plotPointAt(chart, 3));
        QTRY_COMPARE(chart->selectedBucket(), std::optional<int>(3));
        // The grid share is 0 on this day and gets no line. With a single line left the sum is
        // omitted as well.
        QCOMPARE(chart->tooltipText(), QStringLiteral("4\n• Solar share: 40 Wh"));
        QEvent leave(QEvent::Leave);
        // Sent by hand, because the test does not move the pointer out of the plot.
        QApplication::sendEvent(chart->plot(), &leave);
        QVERIFY(!chart->selectedBucket());
        // Keys step through the buckets.
        chart->plot()->setFocus();
        QTest::keyClick(chart->plot(), Qt::Key_Left);
        // With nothing selected, the left key enters at the end: of four buckets the last one,
        // index 3. The next press moves on to 2.
        QCOMPARE(chart->selectedBucket(), std::optional<int>(3));
        QTest::keyClick(chart->plot(), Qt::Key_Left);
        QCOMPARE(chart->selectedBucket(), std::optional<int>(2));
        // Shrunk data: the selection beyond it is none.
        chart->setInputs({QStringLiteral("Charts"), {series("Solar share", {1, 2}, 0)}, ChartTimespan::month,
                          QStringLiteral("Wh"), HistoryChartMode::bars, QString()});
        // Bucket 2 was selected, but the new data has just buckets 0 and 1. Keeping the index
        // would read past the end of the values.
        QVERIFY(!chart->selectedBucket());
        QVERIFY(chart->tooltipText().isEmpty());
        // A tap on the card outside the plot clears.
        chart->selectBucket(0);
        QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!chart->selectedBucket());

        // A narrow window: hovering selects nothing, a tap does.
        QWidget narrow;
        narrow.resize(600, 800);
        // Takes over the current inputs with their two buckets, so bucket 1 is the last one here.
        auto *small = new EnergyHistoryChart(chart->inputs(), &narrow);
        small->setGeometry(0, 0, 560, 520);
        narrow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&narrow));
        QTest::mouseMove(small->plot(), plotPointAt(small, 1));
        // A short wait that lets a wrong selection happen. Something that must not occur cannot be
        // waited for, and checking at once would pass too easily.
        QTest::qWait(20);
        QVERIFY(!small->selectedBucket());
        QTest::mouseClick(small->plot(), Qt::LeftButton, {}, plotPointAt(small, 1));
        QCOMPARE(small->selectedBucket(), std::optional<int>(1));
    }

    void pieHighlightAndLegend()
    {
        QWidget window;
        window.resize(900, 700);
        auto *pie = new EnergyDistributionPie({QStringLiteral("Energy distribution"),
                                               {{QStringLiteral("Solar share"), 7.5, QColor(0xFF99CC00u)},
                                                {QStringLiteral("Grid share"), 2.5, QColor(0xFFD88484u)}},
                                               QStringLiteral("Total"), QStringLiteral("kWh")},
                                              &window);
        pie->setGeometry(0, 0, 500, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Without a highlighted slice the centre shows the sum, 7.5 + 2.5, with two decimals. The
        // legend uses one.
        QCOMPARE(pie->centreText(), (QStringList{"Total", "10.00 kWh"}));
        // The share is the slice over the sum: 7.5 of 10 is 75%.
        QCOMPARE(pie->legendText(), (QStringList{"Solar share 7.5 kWh (75%)", "Grid share 2.5 kWh (25%)"}));
        const QPointF c = pie->view()->centre();
        // 70 px to the right of the centre lies on the ring, within the first slice.
        QTest::mouseMove(pie->view(), (c + QPointF(70, 0)).toPoint());
        QTRY_COMPARE(pie->highlighted(), 0);
        QCOMPARE(pie->centreText(), (QStringList{"Solar share", "7.50 kWh"}));
        // The ring reaches its highlighted width a little later than the highlight itself is set,
        // so the check is repeated.
        QTRY_COMPARE(pie->ringWidth(0), kPieRingWidthHighlighted);
        // About 7 px from the centre is inside the ring, and -1 stands for no highlighted slice.
        QTest::mouseMove(pie->view(), (c + QPointF(5, 5)).toPoint()); // the hole
        QTRY_COMPARE(pie->highlighted(), -1);
        // Slices that sum to 0 show no shares.
        pie->setInputs({QStringLiteral("x"), {{QStringLiteral("a"), 0, Qt::red}}, QStringLiteral("Total"), "kWh"});
        // With a sum of 0 there is nothing to divide by, so the percentage is left out instead of
        // showing a NaN.
        QCOMPARE(pie->legendText(), QStringList{"a 0.0 kWh"});
    }

    void tabsAndNavigatorReportChoices()
    {
        ChartTimespanTabs tabs(ChartTimespan::month, {"Day", "Month", "Year"});
        QSignalSpy chosen(&tabs, &ChartTimespanTabs::timespanChosen);
        tabs.tab(ChartTimespan::month)->click();
        // A click on the tab already selected is reported too. Callers must cope with a timespan
        // that equals the current one.
        QCOMPARE(chosen.size(), 1); // the selected tab reports again
        QCOMPARE(chosen[0][0].value<ChartTimespan>(), ChartTimespan::month);
        QVERIFY(tabs.tab(ChartTimespan::month)->isChecked());
        // A divider is shown only between two unselected tabs. Month is in the middle and touches
        // both, so neither is visible.
        QVERIFY(!tabs.dividerAfter(0) && !tabs.dividerAfter(1));
        tabs.setSelected(ChartTimespan::year);
        // With Year selected, the divider between Day and Month appears and the one beside Year
        // stays hidden.
        QVERIFY(tabs.dividerAfter(0) && !tabs.dividerAfter(1));
        tabs.tab(ChartTimespan::day)->click();
        // A click just emits the signal. The mark moves when the caller answers with
        // setSelected(), so a caller that ignores the signal leaves Year checked.
        QVERIFY(tabs.tab(ChartTimespan::year)->isChecked()); // the caller decides
        QCOMPARE(tabs.tab(ChartTimespan::day)->accessibleName(), QStringLiteral("Day"));

        ChartDateNavigator nav(ChartTimespan::month, QDate(2025, 3, 1), [] { return kNow; });
        QSignalSpy dates(&nav, &ChartDateNavigator::dateChosen);
        QVERIFY(!nav.backButton()->accessibleName().isEmpty() && !nav.forwardButton()->accessibleName().isEmpty());
        // Opened without running its own event loop, so the test goes on and can operate the
        // picker directly.
        ChartDatePicker *picker = nav.openPicker();
        QVERIFY(!picker->isYearMode());
        QCOMPARE(picker->minimumDate(), QDate(2015, 1, 1));
        // The picker ends at today, even though the period shown is a whole month.
        QCOMPARE(picker->maximumDate(), kNow.date());
        picker->choose(QDate(2024, 7, 19));
        picker->accept();
        QCOMPARE(dates.size(), 1);
        // The picker was given 19 July, and the navigator reduces it to the start of its period
        // before reporting it.
        QCOMPARE(dates[0][0].toDate(), QDate(2024, 7, 1)); // the month's first
        // A selected date after now opens the picker at today; closing it chooses nothing.
        nav.setPeriod(ChartTimespan::day, QDate(2026, 5, 5));
        QVERIFY(!nav.forwardButton()->isEnabled());
        picker = nav.openPicker();
        // 5 May 2026 lies beyond the latest date allowed, so the picker falls back to that latest
        // date.
        QCOMPARE(picker->chosenDate(), kNow.date());
        picker->reject();
        // Still the one signal from the accepted choice above.
        QCOMPARE(dates.size(), 1);
        // The year view picks from a list of years.
        nav.setPeriod(ChartTimespan::year, QDate(2020, 1, 1));
        // A closed picker does not disappear at once. Waiting until picker() is null makes sure
        // the next openPicker() builds a new one for the year view.
        QTRY_VERIFY(!nav.picker());
        picker = nav.openPicker();
        QVERIFY(picker->isYearMode());
        picker->choose(QDate(2016, 9, 9));
        picker->accept();
        // In the year view both day and month are dropped: 9 September 2016 is reported as 1
        // January 2016.
        QCOMPARE(dates.last()[0].toDate(), QDate(2016, 1, 1));
    }

private:
    // Made in initTestCase and released in cleanupTestCase, so it covers all tests in between.
    std::unique_ptr<TranslationProvider> m_texts;
};

// Creates a full QApplication, which the widgets, the theme and the simulated mouse and key events
// need.
QTEST_MAIN(TestDeviceStatistics)
#include "tst_device_statistics.moc"
