#pragma once
// The statistics of the device screen: timespan tabs that stay pinned under the title
// bar while the page scrolls, the date navigator and the history section (the energy
// history chart beside or above the distribution pie), loaded through
// deviceChartProvider for the chosen period.
//
//   // In the device screen's scrolling column (a QScrollArea around it pins the tabs):
//   column->addWidget(new DeviceStatisticsSection(device, container));
//
// The section keeps the chosen timespan (day first) and date (now first) for as long as
// it lives. Pulling the page to refresh does not reload it; only the error card's Retry
// does.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/charts/chart_data.h"
#include "ondrel_setup_app/screens/device_statistics/energy_distribution_pie.h"
#include "ondrel_setup_app/screens/device_statistics/energy_history_chart.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace ondrel {

/// A card 180 px high with its content centred: the empty and the error state.
class ChartStatusCard : public QFrame {
    Q_OBJECT
public:
    ChartStatusCard(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(EnergyHistoryChart::kMaxWidth, 180); }
    QLabel *label() const { return m_label; }
    /// Adds the Retry button under the text.
    QPushButton *addRetry(const QString &text);
    /// Shows "Device key required" (the lock and why) in place of the text, with a Retry
    /// that asks for the key.
    QPushButton *showKeyRequired(const QString &retryText);
    QPushButton *retryButton() const { return m_retry; }

private:
    QLabel *m_label;
    QPushButton *m_retry = nullptr;
};

/// The colour and text key of each series.
QColor chartSeriesColor(ChartSeries series);
QString chartSeriesLabel(ChartSeries series);
/// The chart's series for the available series of the data.
QList<HistorySeries> historySeriesFor(const DeviceChartData &data);
/// The pie's slices: solar then grid, each only when positive.
QList<EnergySlice> distributionSlicesFor(const DeviceChartData &data, ChartTimespan timespan);

class DeviceStatisticsSection : public QWidget {
    Q_OBJECT
public:
    /// KeyRequired: the chart cannot be read for want of the device key.
    enum class View { Loading, Error, NoData, Data, KeyRequired };

    /// `container` must outlive the section; `now` gives the local time (the system
    /// clock when empty).
    DeviceStatisticsSection(DevDevice device, ProviderContainer &container, QWidget *parent = nullptr,
                            ChartDateNavigator::Now now = {});
    ~DeviceStatisticsSection() override;

    ChartTimespan timespan() const { return m_timespan; }
    QDate date() const { return m_date; }
    void setTimespan(ChartTimespan timespan);
    void setDate(QDate date);
    /// The key of the chart entry watched now.
    DeviceChartKey key() const { return {m_date, m_device, m_timespan}; }

    View view() const { return m_view; }
    ChartTimespanTabs *tabs() const { return m_tabs; }
    /// The copy of the tabs pinned to the top of the page while the section scrolls under it.
    ChartTimespanTabs *pinnedTabs() const { return m_pinned; }
    ChartDateNavigator *navigator() const { return m_navigator; }
    EnergyHistoryChart *chart() const { return m_chart; }
    EnergyDistributionPie *pie() const { return m_pie; }
    ChartStatusCard *statusCard() const { return m_status; }
    QWidget *historyRow() const { return m_row; }
    /// Chart and pie stand side by side.
    bool isSideBySide() const;

signals:
    /// The user chose Retry on the failure view (the entry is read again).
    void retried();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchEntry();
    void refreshHistory();
    void clearHistory();
    void showData(const DeviceChartData &data);
    void applyLayout();
    void attachToScrollArea();
    void updatePin();
    /// Moves the focus from a tab of `from` to the same tab of `to`.
    void passFocus(ChartTimespanTabs *from, ChartTimespanTabs *to);
    /// Tab (or Backtab) pressed on the pinned tab `index`.
    bool tabFromPinned(int index, bool next);
    void retranslate();
    QStringList tabLabels() const;

    DevDevice m_device;
    ProviderContainer &m_container;
    ChartDateNavigator::Now m_now;
    ChartTimespan m_timespan = ChartTimespan::day;
    QDate m_date;
    Watch<AsyncValue<DeviceChartData>> m_watch;
    View m_view = View::Loading;
    bool m_wide = false;

    ChartTimespanTabs *m_tabs;
    ChartDateNavigator *m_navigator;
    QWidget *m_row;
    QBoxLayout *m_rowLayout;
    QPointer<EnergyHistoryChart> m_chart;
    QPointer<EnergyDistributionPie> m_pie;
    QPointer<ChartStatusCard> m_status;
    QPointer<QWidget> m_chartSkeleton;
    QPointer<QWidget> m_pieSkeleton;
    QPointer<QScrollArea> m_scrollArea;
    QPointer<ChartTimespanTabs> m_pinned;
    QPointer<QWidget> m_window;
};

} // namespace ondrel
