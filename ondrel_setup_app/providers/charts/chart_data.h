#pragma once
// The energy history of one device and period, as the device serves it at "/chart.jsn"
// (one pair of channels per request), and the provider that fetches it.
//
//   // A view watches the entry of (date, device, timespan):
//   m_chart = container.watch(deviceChartProvider({date, device, ChartTimespan::day}), [this] { ... });
//   m_chart.value().when([](const DeviceChartData &d) { d.series(ChartSeries::solar); ... }, ...);
//   container.invalidate(deviceChartProvider(key));       // Retry
//
// The requests of one fetch go out strictly one after the other. Only the first
// request (powerSum) can fail the fetch; a later pair that fails is logged and left out.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace ondrel {

enum class ChartTimespan { day, month, year };
QString chartTimespanName(ChartTimespan timespan);

/// One chart request: the channel pair it returns and its chart code.
enum class ChartType { powerSum, power1, power2, power3, meter };
struct ChartTypeInfo {
    int p1;
    int p2;
    int cht;
};
ChartTypeInfo chartTypeInfo(ChartType type);
QString chartTypeName(ChartType type);

/// The stacks in which series are drawn.
enum class ChartStack { device, output1, output2, output3, meter };

/// A series the dashboard can show.
enum class ChartSeries { solar, grid, solar1, grid1, solar2, grid2, solar3, grid3, powerFromGrid, powerToGrid };
inline constexpr std::array<ChartSeries, 10> kAllChartSeries = {
    ChartSeries::solar,  ChartSeries::grid,  ChartSeries::solar1,        ChartSeries::grid1,
    ChartSeries::solar2, ChartSeries::grid2, ChartSeries::solar3,        ChartSeries::grid3,
    ChartSeries::powerFromGrid, ChartSeries::powerToGrid};
ChartType chartTypeOf(ChartSeries series);
ChartStack chartStackOf(ChartSeries series);
QString chartSeriesName(ChartSeries series);

/// The chart values of one device and period: channel id -> one value per time bucket.
class DeviceChartData {
public:
    DeviceChartData() = default;
    explicit DeviceChartData(QMap<int, QList<double>> channels) : m_channels(std::move(channels)) {}

    const QMap<int, QList<double>> &channels() const { return m_channels; }
    /// The channel's values; empty when it was not fetched.
    QList<double> raw(int channel) const { return m_channels.value(channel); }
    /// The values of a series (the meter series as magnitudes).
    QList<double> series(ChartSeries series) const;
    /// The largest number of values over the ten series.
    int bucketCount() const;
    /// Hours per bucket of a day: 24 / bucketCount (1 when there are none).
    double bucketHours() const;
    /// The series that hold at least one value that is not zero, in member order.
    QList<ChartSeries> available() const;
    /// The series' energy in kWh for the timespan (never negative; 0 when the sum is no
    /// finite number).
    double energyKwh(ChartSeries series, ChartTimespan timespan) const;

    bool operator==(const DeviceChartData &) const = default;

private:
    QMap<int, QList<double>> m_channels;
};

/// The period numbers of a chart request.
struct ChartPeriod {
    int d = 1;
    int m = 1;
    int pl = 24;
    int y = 0;
    bool operator==(const ChartPeriod &) const = default;
};
ChartPeriod chartPeriodParams(QDate date, ChartTimespan timespan);
/// The query of one request, keys in the order the device expects them.
DeviceParams chartQuery(ChartType type, const ChartPeriod &period);
/// A channel value: a text of comma-separated numbers; anything else gives an empty list.
/// Blank parts are dropped; parts that are no finite number ("abc", "nan", "inf", 1e999)
/// read as 0. At most `maxPoints` values are read; the number of further (non-blank)
/// parts goes to `ignored` when given.
QList<double> parseChartDataSeries(const Json &value, qsizetype maxPoints = -1, qsizetype *ignored = nullptr);
/// The requests asked of a device type: powerSum and meter, and the output pairs for
/// the Brenvo family.
QList<ChartType> chartTypesFor(std::optional<DeviceType> type);

/// Fetches the chart types in order, one after the other (see the header comment).
QCoro::Task<DeviceChartData> fetchDeviceChart(QDate date, DevDevice device, QList<ChartType> types,
                                              std::shared_ptr<DeviceRepository> repository,
                                              ChartTimespan timespan);

/// The key of a deviceChartProvider entry; only the day, month and year of the date count.
struct DeviceChartKey {
    QDate date;
    DevDevice device;
    ChartTimespan timespan = ChartTimespan::day;

    bool operator==(const DeviceChartKey &) const = default;
    QString toString() const;
};
size_t qHash(const DeviceChartKey &key, size_t seed = 0) noexcept;

/// Auto-dispose family, named "deviceChartProvider": the chart data of one device and
/// period through deviceRepositoryProvider.
extern const FutureProviderFamily<DeviceChartData, DeviceChartKey> deviceChartProvider;

/// The energy text of the statistics: kWh with one decimal below 1000, else MWh with two.
QString formatEnergyText(double kwh);

} // namespace ondrel
