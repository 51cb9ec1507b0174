/*
 * Asks a device for its energy history, one channel pair per request, and turns the answers into
 * series, energy sums and texts. A provider key selects the request list by device type; one set
 * of period numbers then serves every request of the fetch, and each parsed channel is stored in a
 * map under its number. DeviceChartData goes the other way when it is read, from a series to its
 * channel number. The numbers used for asking (chartTypeInfo) and for reading (channelOf) are
 * written separately and must agree, or a series comes out empty.
 */
#include "ondrel_setup_app/providers/charts/chart_data.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"

#include <QHash>
#include <cmath>

namespace ondrel {

QString chartTimespanName(ChartTimespan timespan)
{
    switch (timespan) {
    case ChartTimespan::day: return QStringLiteral("day");
    case ChartTimespan::month: return QStringLiteral("month");
    case ChartTimespan::year: return QStringLiteral("year");
    }
    return {};
}

// The values are p1, p2 and cht in that order. fetchPair sends them in the query and then uses p1
// and p2 again as the member names to look up in the answer, so a changed number affects both the
// request and the reading.
ChartTypeInfo chartTypeInfo(ChartType type)
{
    switch (type) {
    case ChartType::powerSum: return {3, 4, 2};
    case ChartType::power1: return {16, 17, 2};
    case ChartType::power2: return {18, 19, 2};
    case ChartType::power3: return {20, 21, 2};
    case ChartType::meter: return {5, 6, 4};
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new chart type is not handled here.
    return {0, 0, 0};
}

QString chartTypeName(ChartType type)
{
    switch (type) {
    case ChartType::powerSum: return QStringLiteral("powerSum");
    case ChartType::power1: return QStringLiteral("power1");
    case ChartType::power2: return QStringLiteral("power2");
    case ChartType::power3: return QStringLiteral("power3");
    case ChartType::meter: return QStringLiteral("meter");
    }
    return {};
}

ChartType chartTypeOf(ChartSeries series)
{
    switch (series) {
    case ChartSeries::solar:
    case ChartSeries::grid: return ChartType::powerSum;
    case ChartSeries::solar1:
    case ChartSeries::grid1: return ChartType::power1;
    case ChartSeries::solar2:
    case ChartSeries::grid2: return ChartType::power2;
    case ChartSeries::solar3:
    case ChartSeries::grid3: return ChartType::power3;
    case ChartSeries::powerFromGrid:
    case ChartSeries::powerToGrid: return ChartType::meter;
    }
    return ChartType::powerSum;
}

// Goes through chartTypeOf, so two series fetched by the same request land in the same stack, and
// a new series needs its place only there.
ChartStack chartStackOf(ChartSeries series)
{
    switch (chartTypeOf(series)) {
    case ChartType::powerSum: return ChartStack::device;
    case ChartType::power1: return ChartStack::output1;
    case ChartType::power2: return ChartStack::output2;
    case ChartType::power3: return ChartStack::output3;
    case ChartType::meter: return ChartStack::meter;
    }
    return ChartStack::device;
}

QString chartSeriesName(ChartSeries series)
{
    // Indexed by the enumerator's number, so the order must stay that of ChartSeries. A series
    // inserted in the middle of the enum needs its name at the same position here.
    static const char *const names[] = {"solar",  "grid",  "solar1", "grid1",         "solar2",
                                        "grid2",  "solar3", "grid3", "powerFromGrid", "powerToGrid"};
    return QString::fromLatin1(names[int(series)]);
}

namespace {

/// The channel a series reads, and whether it reads magnitudes.
std::pair<int, bool> channelOf(ChartSeries series)
{
    switch (series) {
    case ChartSeries::solar: return {3, false};
    case ChartSeries::grid: return {4, false};
    case ChartSeries::solar1: return {16, false};
    case ChartSeries::grid1: return {17, false};
    case ChartSeries::solar2: return {18, false};
    case ChartSeries::grid2: return {19, false};
    case ChartSeries::solar3: return {20, false};
    case ChartSeries::grid3: return {21, false};
    // The meter pair is crossed: powerFromGrid reads channel 6, the second of the pair, and
    // powerToGrid reads channel 5, the first.
    case ChartSeries::powerFromGrid: return {6, true};
    case ChartSeries::powerToGrid: return {5, true};
    }
    return {0, false};
}

} // namespace

// The sign is dropped value by value, before any summing: a meter channel of -120, 0, 80 gives
// 120, 0, 80, which adds up to 200 rather than -40. A channel that was not fetched gives an empty
// list.
QList<double> DeviceChartData::series(ChartSeries s) const
{
    const auto [channel, magnitudes] = channelOf(s);
    QList<double> values = raw(channel);
    if (magnitudes) {
        for (double &v : values)
            v = std::fabs(v) + 0.0; // a negative zero becomes 0
    }
    return values;
}

int DeviceChartData::bucketCount() const
{
    qsizetype count = 0;
    // The longest channel decides, so a pair that was left out or a channel that came back shorter
    // does not lower the count: lengths 24, 20 and 0 give 24.
    for (ChartSeries s : kAllChartSeries)
        count = std::max(count, raw(channelOf(s).first).size());
    return int(count);
}

double DeviceChartData::bucketHours() const
{
    const int count = bucketCount();
    return count == 0 ? 1.0 : 24.0 / count;
}

QList<ChartSeries> DeviceChartData::available() const
{
    QList<ChartSeries> out;
    for (ChartSeries s : kAllChartSeries) {
        // The raw values are enough here, since taking magnitudes never turns a non-zero value
        // into zero. An empty channel has no match and is left out.
        const QList<double> values = raw(channelOf(s).first);
        if (std::any_of(values.begin(), values.end(), [](double v) { return v != 0.0; })) // NaN counts
            out << s;
    }
    return out;
}

double DeviceChartData::energyKwh(ChartSeries s, ChartTimespan timespan) const
{
    double sum = 0;
    for (double v : series(s))
        sum += v;
    // Day values count as power, so they are multiplied by the hours of a bucket: 12 values of 500
    // give 6000 * 2.0 / 1000 = 12 kWh. Month and year values count as energy already and are only
    // divided by 1000. The bucket length comes from the longest series, not from the one being
    // summed.
    const double kwh = timespan == ChartTimespan::day ? sum * bucketHours() / 1000.0 : sum / 1000.0;
    // The explicit finite test is needed for NaN, for which the comparison with 0 is false.
    return kwh < 0 || !std::isfinite(kwh) ? 0.0 : kwh;
}

ChartPeriod chartPeriodParams(QDate date, ChartTimespan timespan)
{
    ChartPeriod p;
    // The remainder keeps the sign of the year in C++, so 100 is added and the remainder taken
    // again to stay within 0 to 99: 2024 gives 24, and -44 gives 56.
    p.y = ((date.year() % 100) + 100) % 100;
    switch (timespan) {
    case ChartTimespan::day:
        p.d = date.day();
        p.m = date.month();
        p.pl = 24;
        break;
    case ChartTimespan::month:
        p.d = 1;
        p.m = date.month();
        // Fixed at 31 for every month, whatever its length. The number is sent as chpl and is also
        // the most values fetchPair keeps per channel.
        p.pl = 31;
        break;
    case ChartTimespan::year:
        p.d = 1;
        p.m = 1;
        p.pl = 12;
        break;
    }
    return p;
}

DeviceParams chartQuery(ChartType type, const ChartPeriod &period)
{
    const ChartTypeInfo info = chartTypeInfo(type);
    return {
        {QStringLiteral("chd"), QString::number(period.d)},
        {QStringLiteral("chm"), QString::number(period.m)},
        {QStringLiteral("chy"), QString::number(period.y)},
        {QStringLiteral("chpl"), QString::number(period.pl)},
        {QStringLiteral("cht"), QString::number(info.cht)},
        {QStringLiteral("cha"), QStringLiteral("0")},
        {QStringLiteral("chp1"), QString::number(info.p1)},
        {QStringLiteral("chp2"), QString::number(info.p2)},
    };
}

QList<double> parseChartDataSeries(const Json &value, qsizetype maxPoints, qsizetype *ignored)
{
    QList<double> out;
    if (ignored)
        *ignored = 0;
    if (!value.is_string())
        return out;
    const QString text = fromStd(value.get<std::string>());
    if (text.isEmpty())
        return out;
    const QStringView all(text);
    qsizetype start = 0;
    // The bound includes the end of the text, so an empty last part after a trailing comma is
    // still visited and dropped as blank. After the last part, start is size + 1 and the loop
    // ends.
    while (start <= all.size()) {
        qsizetype comma = all.indexOf(QLatin1Char(','), start);
        if (comma < 0)
            comma = all.size();
        const QStringView part = all.mid(start, comma - start).trimmed();
        start = comma + 1;
        if (part.isEmpty())
            continue;
        // A negative maxPoints means no limit. With a limit of 2, "5,x,,7,8" gives 5 and 0 and
        // counts 2 ignored parts, as the blank one was skipped before this test.
        if (maxPoints >= 0 && out.size() >= maxPoints) {
            // Beyond what was asked for: counted, never read.
            if (!ignored)
                break;
            ++*ignored;
            continue;
        }
        bool ok = false;
        const double v = part.toDouble(&ok);
        out << (ok && std::isfinite(v) ? v : 0.0);
    }
    return out;
}

QList<ChartType> chartTypesFor(std::optional<DeviceType> type)
{
    // powerSum must stay first, because fetchDeviceChart lets only the first request fail the
    // whole fetch. An unknown device type matches neither comparison and gets these two alone.
    QList<ChartType> types{ChartType::powerSum, ChartType::meter};
    if (type == DeviceType::brenvo || type == DeviceType::brenvo9s)
        types << ChartType::power1 << ChartType::power2 << ChartType::power3;
    return types;
}

namespace {

/// The answer document of one request as a JSON object, or a FormatException.
Json chartDocument(const HttpResponse &response, ChartType type)
{
    Json doc;
    if (response.isJson()) {
        doc = response.json();
    } else {
        // An answer not marked as JSON is still tried as JSON. A parse failure becomes a null
        // document, so that unparsable text and valid JSON of another kind end in the same error
        // below, with an excerpt of the body.
        try {
            doc = parseJson(response.rawBody());
        } catch (const FormatException &) {
            doc = Json();
        }
    }
    if (!doc.is_object())
        throw FormatException(QStringLiteral("Chart answer for %1 is not a JSON object: %2")
                                  .arg(chartTypeName(type), AppLogger::excerpt(response.rawBody(), 80)));
    return doc;
}

/// One request: the channels of the type's pair.
QCoro::Task<std::pair<QList<double>, QList<double>>> fetchPair(DeviceRepository &repository, DevDevice device,
                                                                ChartType type, ChartPeriod period)
{
    HttpResponse response;
    try {
        response = co_await repository.readChart(device, chartQuery(type, period));
    } catch (const HttpException &e) {
        // A body that could not be decoded is reported as a format error, like the one from
        // chartDocument; other HTTP failures pass on unchanged.
        if (e.innerError() && e.innerError()->kind == HttpInnerError::Kind::Decode)
            throw FormatException(QStringLiteral("Chart answer for %1 is not a JSON object: %2")
                                      .arg(chartTypeName(type), e.message()));
        throw;
    }
    // Tested before the general status check, which would otherwise report a refused key as a
    // plain failure. The exception carries the device without its password.
    if (response.status() == 401 || response.status() == 403) {
        // The device refused the key: the chart needs the key, as every page of the device says.
        throw DeviceAuthRequiredException(device.withPassword(std::nullopt),
                                          QStringLiteral("Failed to fetch chart data: %1").arg(response.status()));
    }
    if (response.status() != 200 || response.rawBody().isEmpty())
        throw Exception(QStringLiteral("Failed to fetch chart data: %1").arg(response.status()));
    const Json doc = chartDocument(response, type);
    const ChartTypeInfo info = chartTypeInfo(type);
    QStringList extra;
    auto channel = [&](int id) {
        const auto it = doc.find(std::to_string(id));
        // A missing channel gives an empty list and not an error, so one half of the pair can
        // still be shown.
        if (it == doc.end())
            return QList<double>();
        qsizetype ignored = 0;
        QList<double> values = parseChartDataSeries(*it, period.pl, &ignored);
        // Kept and ignored values together give the number the device sent: 24 kept and 6 ignored
        // are reported as 30.
        if (ignored > 0)
            extra << QStringLiteral("channel %1 has %2").arg(id).arg(values.size() + ignored);
        return values;
    };
    // Braces evaluate their elements from left to right, so p1 is read before p2 and the warning
    // lists them in that order. Both calls fill extra, which is tested next.
    std::pair pair{channel(info.p1), channel(info.p2)};
    // The device answers at most the points asked for; more is a fault of the device (or
    // a hostile answer) and is cut, with one warning for the whole answer.
    if (!extra.isEmpty())
        AppLogger::warn(QStringLiteral("Chart answer for %1 on %2 has more than the %3 points asked for (%4); "
                                       "the points after the first %3 are ignored")
                            .arg(chartTypeName(type), device.sn())
                            .arg(period.pl)
                            .arg(extra.join(QStringLiteral(", "))));
    co_return pair;
}

} // namespace

// The parameters are taken by value so that they live in the coroutine's frame while it waits. The
// shared pointer held there also keeps the repository alive for fetchPair, which receives only a
// reference.
QCoro::Task<DeviceChartData> fetchDeviceChart(QDate date, DevDevice device, QList<ChartType> types,
                                              std::shared_ptr<DeviceRepository> repository,
                                              ChartTimespan timespan)
{
    const ChartPeriod period = chartPeriodParams(date, timespan);
    QMap<int, QList<double>> channels;
    for (qsizetype i = 0; i < types.size(); ++i) {
        const ChartType type = types[i];
        std::pair<QList<double>, QList<double>> pair;
        try {
            pair = co_await fetchPair(*repository, device, type, period);
        } catch (const Exception &e) {
            // A later pair that fails is skipped and its channels stay out of the map, so its
            // series read as empty.
            if (i == 0)
                throw;
            AppLogger::warn(QStringLiteral("Chart pair %1 unavailable on %2: %3")
                                .arg(chartTypeName(type), device.sn(), e.message()));
            continue;
        }
        const ChartTypeInfo info = chartTypeInfo(type);
        channels.insert(info.p1, std::move(pair.first));
        channels.insert(info.p2, std::move(pair.second));
    }
    co_return DeviceChartData(std::move(channels));
}

QString DeviceChartKey::toString() const
{
    // The device appears by its serial alone, while equality and hash use the DevDevice itself;
    // equal texts therefore do not prove equal keys.
    return QStringLiteral("%1, %2, %3").arg(date.toString(Qt::ISODate), device.sn(), chartTimespanName(timespan));
}

size_t qHash(const DeviceChartKey &key, size_t seed) noexcept
{
    // Covers the same three fields as operator==, as keys that compare equal must also hash equal.
    return qHashMulti(seed, key.date.toJulianDay(), qHash(key.device), int(key.timespan));
}

const FutureProviderFamily<DeviceChartData, DeviceChartKey> deviceChartProvider{
    QStringLiteral("deviceChartProvider"), Lifetime::AutoDispose,
    [](Ref &ref, DeviceChartKey key) -> QCoro::Task<DeviceChartData> {
        std::shared_ptr<DeviceRepository> repository = ref.read(deviceRepositoryProvider);
        // The lambda is no coroutine itself: it hands on the task of fetchDeviceChart, which holds
        // its own copies of these arguments after the key here is gone.
        return fetchDeviceChart(key.date, key.device, chartTypesFor(key.device.deviceType()), std::move(repository),
                                key.timespan);
    }};

QString formatEnergyText(double kwh)
{
    // The unit is chosen before rounding: 1500 gives "1.50 MWh", while 999.96 stays below the
    // limit and gives "1000.0 kWh".
    if (kwh >= 1000.0)
        return QString::number(kwh / 1000.0, 'f', 2) + QStringLiteral(" MWh");
    return QString::number(kwh, 'f', 1) + QStringLiteral(" kWh");
}

} // namespace ondrel
