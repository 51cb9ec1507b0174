// Chart data access: the period and query rules, the lenient parse and the energy sums,
// and the whole fetch against the simulated device over real HTTP and HTTPS.
// Runs inside a private network namespace (the simulators bind 127.0.61.x:80/443).
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/providers/charts/chart_data.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QtTest>
#include <cmath>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Parameters are joined in the order the container yields them and without percent-encoding, so
// comparing against one text checks names, values and order at once. {chd: 14, chm: 3} gives
// "chd=14&chm=3", and no parameters give an empty text.
QString queryText(const DeviceParams &params)
{
    QStringList parts;
    for (const auto &[k, v] : params)
        parts << k + QLatin1Char('=') + v;
    return parts.join(QLatin1Char('&'));
}

/// One simulated device with the app's repository and a container around it.
struct SimFixture {
    std::unique_ptr<SimDevice> sim;
    std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(3s, 3s);
    // Starts with an empty in-memory store, so no password carries over from one fixture to the
    // next.
    DevicePasswordCache cache{std::make_shared<MemoryCredentialStore>()};
    // Built from *client and cache. Members are initialised in declaration order, so both have to
    // stay declared above this one.
    std::shared_ptr<HttpDeviceRepository> repo = std::make_shared<HttpDeviceRepository>(*client, cache);
    std::unique_ptr<ProviderContainer> container;
    DevDevice device;
    // Filled by the logger's sink, which reaches it through this. The fixture therefore has to
    // stay at one address while the logger is set up.
    QStringList log;

    SimFixture(const QString &type, const QString &address, bool https = false)
    {
        // The logger is shared by the whole process. It is reset before init so that the sink of
        // this fixture is the one in use.
        AppLogger::resetForTests();
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { log << lines; });
        SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = QHostAddress(address);
        // Port 443 is used just for the log-in test. The other tests pass -1 and talk plain HTTP,
        // where no log-in request shows up among the recorded ones.
        cfg.httpsPort = https ? 443 : -1;
        cfg.verbose = false;
        sim = std::make_unique<SimDevice>(cfg);
        sim->start();
        device = DevDevice::fromDiscovery(sim->descriptor(), address, https);
        // withPassword hands back a device value, so the result has to be assigned. The key is the
        // simulator's own, which lets the log-in succeed.
        if (https)
            device = device.withPassword(sim->deviceKey());
        // The override puts the real repository behind the provider, so a load runs through the
        // same provider code as in the app. The cast is needed because the provider is typed on
        // the base class.
        container = std::make_unique<ProviderContainer>(QList<Override>{deviceRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<DeviceRepository>(repo))});
    }
    ~SimFixture()
    {
        // The container goes first, while the repository, client and simulator its providers use
        // still exist. The logger is reset next, because its sink would otherwise write into a
        // destroyed log.
        container.reset();
        AppLogger::resetForTests();
    }

    /// Waits for the provider entry of the key to settle.
    AsyncValue<DeviceChartData> load(QDate date, ChartTimespan timespan)
    {
        // The watch is held until the function returns, which keeps the entry in use for as long
        // as the fetch runs.
        auto watch = container->watch(deviceChartProvider({date, device, timespan}));
        // QTRY_VERIFY_WITH_TIMEOUT leaves the enclosing function with a bare return, which does
        // not compile in one that returns a value, hence the lambda around it. After a timeout
        // only the lambda is left and the still loading value is returned, so callers have to
        // check hasValue() or hasError() first.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!watch.value().isLoading(), 10000); }();
        return watch.value();
    }
    // Names the pairs in the order the simulator recorded the queries. The first channel alone
    // identifies a pair: chp1=3 is powerSum and chp1=5 is meter.
    QStringList pairsAsked() const
    {
        QStringList out;
        for (const QString &q : sim->chart().queries())
            out << simChartPairOf(QUrlQuery(q).queryItemValue(QStringLiteral("chp1")).toInt());
        return out;
    }
};

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name. Tests that need a device
// build their own SimFixture, so recorded queries, faults and log lines do not carry over between
// tests or rows.
class TestDeviceChart : public QObject {
    Q_OBJECT

private slots:
    // The timespan decides how much of the date is sent. A day keeps day and month and asks for 24
    // buckets, a month sets the day to 1 and asks for 31, and a year sets both to 1 and asks for
    // 12.
    void periodAndQuery_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<ChartTimespan>("timespan");
        QTest::addColumn<ChartType>("type");
        QTest::addColumn<QString>("query");
        QTest::newRow("day of 14 March 2025")
            << QDate(2025, 3, 14) << ChartTimespan::day << ChartType::powerSum
            << "chd=14&chm=3&chy=25&chpl=24&cht=2&cha=0&chp1=3&chp2=4";
        // The 29th goes out as chd=1 because a whole month is asked for. The number of buckets
        // does not follow the calendar: 31 are requested although this month has 29 days. The
        // meter pair also differs in cht, 4 instead of 2.
        QTest::newRow("February still asks 31 buckets")
            << QDate(2024, 2, 29) << ChartTimespan::month << ChartType::meter
            << "chd=1&chm=2&chy=24&chpl=31&cht=4&cha=0&chp1=5&chp2=6";
        // The year is sent as its last two digits without padding, so 2100 becomes 0 and not 100
        // or 00. The 9 July of the date is lost, since a year sends 1 for both day and month.
        QTest::newRow("year 2100 is sent as 0")
            << QDate(2100, 7, 9) << ChartTimespan::year << ChartType::power3
            << "chd=1&chm=1&chy=0&chpl=12&cht=2&cha=0&chp1=20&chp2=21";
        // A day keeps the full date, here 31 and 12, while 2000 shortens to the same 0 as 2100
        // does.
        QTest::newRow("year 2000 is sent as 0")
            << QDate(2000, 12, 31) << ChartTimespan::day << ChartType::power1
            << "chd=31&chm=12&chy=0&chpl=24&cht=2&cha=0&chp1=16&chp2=17";
        QTest::newRow("output 2 in a month")
            << QDate(2025, 11, 30) << ChartTimespan::month << ChartType::power2
            << "chd=1&chm=11&chy=25&chpl=31&cht=2&cha=0&chp1=18&chp2=19";
    }
    void periodAndQuery()
    {
        QFETCH(QDate, date);
        QFETCH(ChartTimespan, timespan);
        QFETCH(ChartType, type);
        QFETCH(QString, query);
        // Runs both halves together: the date and timespan become period parameters, and
        // chartQuery adds the type and the channel pair behind them.
        QCOMPARE(queryText(chartQuery(type, chartPeriodParams(date, timespan))), query);
    }

    void lenientParse()
    {
        // Blank parts are dropped but a part that is no number stays as 0, so four parts give
        // three values. Dropping "abc" as well would move the 2 into an earlier bucket.
        QCOMPARE(parseChartDataSeries(Json("1.5, ,abc,2")), (QList<double>{1.5, 0, 2}));
        // Padding around a number is ignored, 3e2 reads as 300, and neither the empty part nor the
        // trailing comma adds a value.
        QCOMPARE(parseChartDataSeries(Json(" -7 ,,3e2,")), (QList<double>{-7, 300}));
        // Anything but a non-empty text gives nothing.
        for (const Json &j : {Json(), Json(""), Json(42), Json::array({"1", "2"}), Json::object()})
            QVERIFY2(parseChartDataSeries(j).isEmpty(), dumpJson(j).constData());
    }

    void numbersThatAreNotFiniteReadAsZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("nan") << "nan" << QList<double>{0};
        QTest::newRow("inf and -inf") << "inf,-inf,+inf" << QList<double>{0, 0, 0};
        QTest::newRow("any case, padded") << " NaN , INF ,-Inf, Infinity" << QList<double>{0, 0, 0, 0};
        // 1e999 is beyond the range of a double and reads as 0 with either sign. 1e308 is still
        // below the largest double, about 1.8e308, and has to come through unchanged.
        QTest::newRow("overflowing numbers") << "1e999,-1e999,1e308" << QList<double>{0, 0, 1e308};
        // The replaced values keep their places, so 7 is still the fifth value and later buckets
        // do not shift.
        QTest::newRow("among good values") << "12.5,nan,-3,inf,7" << QList<double>{12.5, 0, -3, 0, 7};
    }
    void numbersThatAreNotFiniteReadAsZero()
    {
        QFETCH(QString, text);
        QFETCH(QList<double>, values);
        const QList<double> parsed = parseChartDataSeries(Json(toStd(text)));
        QCOMPARE(parsed, values);
        // Checked apart from the comparison above, so that a non-finite number in an expected list
        // could not slip through.
        for (double v : parsed)
            QVERIFY(std::isfinite(v));
        // What the page sums stays a number: an energy that would overflow reads as 0.
        const DeviceChartData data({{3, parsed}, {4, {1e308, 1e308}}});
        QVERIFY(std::isfinite(data.energyKwh(ChartSeries::solar, ChartTimespan::day)));
        // Channel 4 holds 1e308 twice. The sum of 2e308 exceeds the largest double and would be
        // infinite, which is the case that has to read as 0.
        QCOMPARE(data.energyKwh(ChartSeries::grid, ChartTimespan::month), 0.0);
    }

    // The limit counts points, not comma-separated parts, and the last column is the number of
    // points dropped behind it. A limit of -1 means none.
    void pointsBeyondTheAskedNumberAreIgnored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxPoints");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("ignored");
        QTest::newRow("exactly as asked") << "1,2,3" << 3 << QList<double>{1, 2, 3} << 0;
        QTest::newRow("two more") << "1,2,3,4,5" << 3 << QList<double>{1, 2, 3} << 2;
        // The points are 1, 2, 3 and 4. The first two are kept and the other two counted as
        // ignored, while the three blank parts appear in neither number.
        QTest::newRow("blank parts are not points") << "1, ,2,,3, ,4" << 2 << QList<double>{1, 2} << 2;
        QTest::newRow("no limit") << "1,2,3,4" << -1 << QList<double>{1, 2, 3, 4} << 0;
        QStringList many;
        // The values repeat 0 to 6, so the 24 kept ones are three full rounds (21 values) followed
        // by 0, 1, 2. A parser that kept the end of the text instead of its start would give other
        // values.
        for (int i = 0; i < 500'000; ++i)
            many << QString::number(i % 7);
        QTest::newRow("500 000 points for a day") << many.join(QLatin1Char(',')) << 24
                                                  << QList<double>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4,
                                                                   5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2}
                                                  << 500'000 - 24;
    }
    void pointsBeyondTheAskedNumberAreIgnored()
    {
        QFETCH(QString, text);
        QFETCH(int, maxPoints);
        QFETCH(QList<double>, values);
        QFETCH(int, ignored);
        // Starts at -1, which is no possible count, so that an expected 0 proves the parser wrote
        // it.
        qsizetype counted = -1;
        QCOMPARE(parseChartDataSeries(Json(toStd(text)), maxPoints, &counted), values);
        QCOMPARE(counted, qsizetype(ignored));
        // The counter is optional, and leaving it out must not change the values.
        QCOMPARE(parseChartDataSeries(Json(toStd(text)), maxPoints), values);
    }

    void hostileAnswerIsCutWithOneWarning()
    {
        SimFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.61.5"));
        // The device answers the solar and grid pair with far more points than asked for,
        // and texts that are no numbers among them.
        f.sim->setExtraHandler([](const SimRequest &r) -> std::optional<SimResponse> {
            if (r.path != QLatin1String("/chart.jsn") || r.query.queryItemValue(QStringLiteral("chp1")) != "3")
                return std::nullopt;
            // The two texts that are no numbers come first, so they fall inside the 24 kept
            // buckets. They also count towards the 100 000, which is why the warning names exactly
            // that number.
            QStringList solar{QStringLiteral("nan"), QStringLiteral("inf")};
            while (solar.size() < 100'000)
                solar << QStringLiteral("1000");
            // 40 is also more than the 24 asked for, so both channels of the one answer are too
            // long.
            const QString grid = QStringList(40, QStringLiteral("-inf")).join(QLatin1Char(','));
            Json doc = Json::object();
            doc["3"] = toStd(solar.join(QLatin1Char(',')));
            doc["4"] = toStd(grid);
            return SimResponse::json(200, dumpJson(doc));
        });
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 3, 14), ChartTimespan::day);
        QVERIFY2(v.hasValue(), v.hasError() ? qPrintable(v.error().message) : "");
        const DeviceChartData &d = v.value();
        QCOMPARE(d.raw(3).size(), 24);
        // The first two buckets are the "nan" and "inf" texts, kept as 0 in place. The good values
        // start at the third.
        QCOMPARE(d.raw(3).mid(0, 3), (QList<double>{0, 0, 1000}));
        QCOMPARE(d.raw(4), QList<double>(24, 0.0));
        QCOMPARE(d.bucketCount(), 24);
        // Of the 24 kept buckets two are 0, which leaves 22 × 1000 W × 1 h = 22 kWh. Had the cut
        // come after summing, all 100 000 points would have counted.
        QCOMPARE(d.energyKwh(ChartSeries::solar, ChartTimespan::day), 22.0);
        QCOMPARE(d.energyKwh(ChartSeries::grid, ChartTimespan::day), 0.0);
        const QStringList warnings = f.log.filter(QStringLiteral("more than the 24 points asked for"));
        // Two channels are too long, yet there is one line: the warning is written per answer and
        // lists its channels.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(QStringLiteral("Chart answer for powerSum on ") + f.device.sn())
                     && warnings[0].contains(QStringLiteral("channel 3 has 100000"))
                     && warnings[0].contains(QStringLiteral("channel 4 has 40")),
                 qPrintable(warnings[0]));
        // The meter pair answered as asked: no warning of its own.
        QCOMPARE(d.raw(5).size(), 24);
    }

    void seriesEnergyAndAvailability()
    {
        // 24 buckets of 1000 W make 24 kWh; a month summing to -5 Wh makes 0.
        const DeviceChartData day({{3, QList<double>(24, 1000.0)}, {4, QList<double>(24, 0.0)}});
        QCOMPARE(day.bucketCount(), 24);
        // 24 buckets over a day last one hour each, so 24 × 1000 W × 1 h = 24 000 Wh.
        QCOMPARE(day.energyKwh(ChartSeries::solar, ChartTimespan::day), 24.0);
        QCOMPARE(day.available(), QList<ChartSeries>{ChartSeries::solar}); // all-zero grid is not available

        const DeviceChartData quarterHours({{3, QList<double>(96, 1000.0)}});
        // The bucket length follows from the number of points: 24 h / 96 = 0.25 h. The energy is
        // then 96 × 1000 W × 0.25 h = 24 kWh, the same as with hourly buckets. Summing without the
        // length would give 96.
        QCOMPARE(quarterHours.bucketHours(), 0.25);
        QCOMPARE(quarterHours.energyKwh(ChartSeries::solar, ChartTimespan::day), 24.0);

        const DeviceChartData month({{3, {-10, 5}}, {4, {1500, 2500}}});
        QCOMPARE(month.energyKwh(ChartSeries::solar, ChartTimespan::month), 0.0);
        // Month and year values are energies already, so they are added without a bucket length:
        // 1500 + 2500 = 4000 Wh, or 4 kWh.
        QCOMPARE(month.energyKwh(ChartSeries::grid, ChartTimespan::year), 4.0);

        // Meter channels read as magnitudes, to grid from channel 5 and from grid from 6.
        const DeviceChartData meter({{5, {-0.0, -30}}, {6, {-100, 50}}});
        QCOMPARE(meter.series(ChartSeries::powerFromGrid), (QList<double>{100, 50}));
        QCOMPARE(meter.series(ChartSeries::powerToGrid), (QList<double>{0, 30}));
        // The comparison above cannot see this, because -0.0 == 0.0 holds. A kept sign could still
        // show up as "-0" in a text.
        QVERIFY(!std::signbit(meter.series(ChartSeries::powerToGrid)[0]));
        QCOMPARE(meter.available(), (QList<ChartSeries>{ChartSeries::powerFromGrid, ChartSeries::powerToGrid}));
        // Without any points there is no count to divide 24 hours by, and the length falls back to
        // one hour.
        QCOMPARE(DeviceChartData().bucketHours(), 1.0);
        // Values handed to the constructor do not pass through the text parse, so a NaN can be put
        // in here. It differs from 0, and the series therefore counts as available.
        const DeviceChartData nan({{16, {qQNaN()}}});
        QCOMPARE(nan.available(), QList<ChartSeries>{ChartSeries::solar1});
    }

    void energyText_data()
    {
        QTest::addColumn<double>("kwh");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0.0 kWh";
        QTest::newRow("12.34") << 12.34 << "12.3 kWh";
        // The unit is chosen from the value before rounding. 999.96 is below 1000 and stays in kWh
        // with one decimal, which prints as 1000.0, while exactly 1000 switches to MWh with two
        // decimals.
        QTest::newRow("999.96 rounds up but stays kWh") << 999.96 << "1000.0 kWh";
        QTest::newRow("1000 is MWh") << 1000.0 << "1.00 MWh";
        // 12345.6 kWh is 12.3456 MWh, rounded to 12.35.
        QTest::newRow("12345.6") << 12345.6 << "12.35 MWh";
    }
    void energyText()
    {
        QFETCH(double, kwh);
        QFETCH(QString, text);
        QCOMPARE(formatEnergyText(kwh), text);
    }

    // Each answered pair adds two series, so five pairs make 10 available and two pairs make 4.
    // The list of pairs also fixes the order in which they are asked.
    void requestsGoOutInOrderPerType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("pairs");
        QTest::addColumn<int>("available");
        const QStringList brenvo{"powerSum", "meter", "power1", "power2", "power3"};
        QTest::newRow("brenvo9s") << "brenvo9s" << brenvo << 10;
        QTest::newRow("brenvo") << "brenvo" << brenvo << 10;
        QTest::newRow("kestro") << "kestro" << QStringList{"powerSum", "meter"} << 4;
        QTest::newRow("actyrmel2") << "actyrmel2" << QStringList{"powerSum", "meter"} << 4;
    }
    void requestsGoOutInOrderPerType()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, pairs);
        QFETCH(int, available);
        SimFixture f(type, QStringLiteral("127.0.61.2"));
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 3, 14), ChartTimespan::day);
        QVERIFY(v.hasValue());
        QCOMPARE(f.pairsAsked(), pairs);
        // The prefix ends at "cht=" because the value behind it differs between the pairs, while
        // the period has to be the same in each request.
        for (const QString &q : f.sim->chart().queries())
            QVERIFY2(q.startsWith(QLatin1String("chd=14&chm=3&chy=25&chpl=24&cht=")), qPrintable(q));
        // One request at a time: each went out after the previous one was answered.
        QCOMPARE(f.sim->requests().size(), pairs.size());
        QCOMPARE(v.value().bucketCount(), 24);
        QCOMPARE(v.value().available().size(), available);
        QVERIFY(v.value().energyKwh(ChartSeries::solar, ChartTimespan::day) > 0);
        QVERIFY(f.log.filter(QStringLiteral("unavailable")).isEmpty());
    }

    void failureOfTheFirstPairFailsTheFetch()
    {
        SimFixture f(QStringLiteral("brenvo9s"), QStringLiteral("127.0.61.3"));
        // The simulator now answers the powerSum pair with 404. That is the pair asked first, and
        // its failure decides the whole fetch.
        f.sim->chart().setMissingPair(QStringLiteral("powerSum"));
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 6, 1), ChartTimespan::month);
        QVERIFY(v.hasError());
        QCOMPARE(v.error().message, QStringLiteral("Failed to fetch chart data: 404"));
        QCOMPARE(f.pairsAsked(), QStringList{"powerSum"}); // nothing more is asked
    }

    void failureOfALaterPairOnlyWarns()
    {
        SimFixture f(QStringLiteral("brenvo9s"), QStringLiteral("127.0.61.4"));
        f.sim->chart().setMissingPair(QStringLiteral("meter"));
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 6, 1), ChartTimespan::year);
        QVERIFY(v.hasValue());
        // The three output pairs are still asked after the meter pair failed, so a later failure
        // does not end the sequence.
        QCOMPARE(f.pairsAsked(), (QStringList{"powerSum", "meter", "power1", "power2", "power3"}));
        const DeviceChartData &d = v.value();
        QVERIFY(d.series(ChartSeries::powerFromGrid).isEmpty());
        QVERIFY(d.series(ChartSeries::powerToGrid).isEmpty());
        // A year has 12 buckets, which shows that a pair asked after the failed one was stored.
        QCOMPARE(d.series(ChartSeries::solar3).size(), 12);
        // The channels of the failed pair are missing altogether instead of being kept with empty
        // lists.
        QVERIFY(!d.channels().contains(5) && !d.channels().contains(6));
        const QStringList warnings = f.log.filter(QStringLiteral("Chart pair meter unavailable on ") + f.device.sn()
                                                  + QStringLiteral(": Failed to fetch chart data: 404"));
        QCOMPARE(warnings.size(), 1);
    }

    void answerThatIsNoJsonObjectIsAClearFailure()
    {
        SimFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.61.5"));
        f.sim->chart().setNonJsonBody(true);
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 6, 1), ChartTimespan::day);
        QVERIFY(v.hasError());
        QVERIFY2(v.error().message.startsWith(QLatin1String("Chart answer for powerSum is not a JSON object")),
                 qPrintable(v.error().message));

        // A JSON answer of another kind (a list) fails the same way.
        f.sim->chart().setNonJsonBody(false);
        // The reply has status 200 and is valid JSON, so the kind of its body is the one thing
        // left that can fail the fetch.
        f.sim->addFault(QStringLiteral("/chart.jsn=reply:200:[1,2]"));
        // Another date makes another provider key, so this load cannot hand back the failure
        // already held for 1 June.
        const AsyncValue<DeviceChartData> w = f.load(QDate(2025, 6, 2), ChartTimespan::day);
        QVERIFY(w.hasError());
        QVERIFY2(w.error().message.startsWith(QLatin1String("Chart answer for powerSum is not a JSON object")),
                 qPrintable(w.error().message));
    }

    void httpsLogsInBeforeReadingAndAgainAfter401()
    {
        SimFixture f(QStringLiteral("kestro"), QStringLiteral("127.0.61.6"), true);
        const AsyncValue<DeviceChartData> v = f.load(QDate(2025, 3, 14), ChartTimespan::day);
        QVERIFY2(v.hasValue(), v.hasError() ? qPrintable(v.error().message) : "");
        QStringList order;
        for (const auto &r : f.sim->requests())
            order << QStringLiteral("%1 %2").arg(r.path).arg(r.status);
        // A Kestro is asked for two pairs, and each read is preceded by its own log-in. That is
        // why /auth.jsn appears twice although the first log-in succeeded.
        QCOMPARE(order, (QStringList{"/auth.jsn 200", "/chart.jsn 200", "/auth.jsn 200", "/chart.jsn 200"}));

        // The device forgets the log-in: the read answers 401, the key is posted once
        // more and the read repeated.
        f.sim->clearRequests();
        // Without this the session from the first load could still be valid, and the read would
        // not answer 401.
        f.sim->expireSessions();
        f.sim->addFault(QStringLiteral("/auth.jsn#1=500")); // the first log-in of the fetch goes wrong
        const AsyncValue<DeviceChartData> w = f.load(QDate(2025, 3, 15), ChartTimespan::day);
        QVERIFY2(w.hasValue(), w.hasError() ? qPrintable(w.error().message) : "");
        order.clear();
        for (const auto &r : f.sim->requests())
            order << QStringLiteral("%1 %2").arg(r.path).arg(r.status);
        // The failed log-in does not end the fetch: the read goes out anyway, and its 401 triggers
        // the second log-in and the repeat. These four entries belong to the first pair; what
        // follows them is left unchecked.
        QCOMPARE(order.mid(0, 4), (QStringList{"/auth.jsn 500", "/chart.jsn 401", "/auth.jsn 200", "/chart.jsn 200"}));
    }
};

// Creates an application without a GUI, which is enough here: no widgets are used, but the HTTP
// client and the waits need an event loop.
QTEST_GUILESS_MAIN(TestDeviceChart)
#include "tst_device_chart.moc"
