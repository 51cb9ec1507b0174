/*
 * Shows a device's energy history for a chosen period, with a distribution pie beside or below the
 * chart. A choice of tab or date updates the stored period, then the navigator, and then replaces
 * the watch on the matching chart entry; the watch's callback draws loading, error, empty or data
 * into one row. Widgets are kept while the kind of view stays the same, and the layout is filled
 * anew after each drawing that changes something. Inside a scroll area a second band of tabs lies
 * over the viewport while the page's own tabs are scrolled out, and selection and keyboard focus
 * are kept in step between the two.
 */
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"

#include "ondrel_setup_app/components/device_key/key_required_view.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ondrel {

// ---------------------------------------------------------------- series table

QColor chartSeriesColor(ChartSeries series)
{
    // The enum's numeric value is the index, with no range check: a series added or moved in
    // ChartSeries needs the same change here.
    static const QRgb colors[] = {0xFF99CC00, 0xFFD88484, 0xFFF7B24B, 0xFFF1B5B5, 0xFFFF9900,
                                  0xFFCF9898, 0xFFDE8400, 0xFFB98A8A, 0xFF8FB4DE, 0xFFF08251};
    return QColor::fromRgba(colors[int(series)]);
}

// There is no default, so a compiler can point out a series without a label; a value outside the
// enum gives a null string.
QString chartSeriesLabel(ChartSeries series)
{
    const auto &c = texts().chart;
    switch (series) {
    case ChartSeries::solar: return c.solar();
    case ChartSeries::grid: return c.grid();
    case ChartSeries::solar1: return c.solar1();
    case ChartSeries::grid1: return c.grid1();
    case ChartSeries::solar2: return c.solar2();
    case ChartSeries::grid2: return c.grid2();
    case ChartSeries::solar3: return c.solar3();
    case ChartSeries::grid3: return c.grid3();
    case ChartSeries::powerFromGrid: return c.powerFromGrid();
    case ChartSeries::powerToGrid: return c.powerToGrid();
    }
    return {};
}

// The series keep the order in which the data lists them as available. The stack's number groups
// them in the chart, and the flag marks those that belong to one of the three outputs.
QList<HistorySeries> historySeriesFor(const DeviceChartData &data)
{
    QList<HistorySeries> out;
    for (ChartSeries s : data.available()) {
        const ChartStack stack = chartStackOf(s);
        const bool output = stack == ChartStack::output1 || stack == ChartStack::output2 || stack == ChartStack::output3;
        out << HistorySeries{chartSeriesLabel(s), chartSeriesColor(s), data.series(s), int(stack), output};
    }
    return out;
}

// A share of zero or less gets no slice: 80.2 kWh solar with 0 kWh grid gives one slice, and 0
// with 0 gives an empty list, which callers take as "no pie".
QList<EnergySlice> distributionSlicesFor(const DeviceChartData &data, ChartTimespan timespan)
{
    QList<EnergySlice> out;
    const double solar = data.energyKwh(ChartSeries::solar, timespan);
    const double grid = data.energyKwh(ChartSeries::grid, timespan);
    // Written as a negation so that a NaN sum also ends here, since it fails every comparison.
    if (!(solar + grid > 0))
        return out;
    if (solar > 0)
        out << EnergySlice{chartSeriesLabel(ChartSeries::solar), solar, chartSeriesColor(ChartSeries::solar)};
    if (grid > 0)
        out << EnergySlice{chartSeriesLabel(ChartSeries::grid), grid, chartSeriesColor(ChartSeries::grid)};
    return out;
}

// ---------------------------------------------------------------- status card

ChartStatusCard::ChartStatusCard(const QString &text, QWidget *parent) : QFrame(parent)
{
    markCard(this);
    setFixedHeight(180);
    setMaximumWidth(EnergyHistoryChart::kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    // Equal stretches above and below centre the content. The methods that add something later
    // count on the last stretch being the final item.
    column->addStretch(1);
    m_label = new QLabel(text, this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    column->addWidget(m_label);
    column->addStretch(1);
}

QPushButton *ChartStatusCard::addRetry(const QString &text)
{
    // The cast holds because the constructor installs a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(layout());
    m_retry = new QPushButton(text, this);
    m_retry->setAccessibleName(text);
    setButtonVariant(m_retry, ButtonVariant::Text);
    // Both inserts go before the closing stretch. With stretch, label, stretch the count is 3, so
    // the gap lands at 2; the count is then 4 and the button lands at 3, leaving the stretch last
    // at 4.
    column->insertSpacing(column->count() - 1, 8);
    column->insertWidget(column->count() - 1, m_retry, 0, Qt::AlignHCenter);
    return m_retry;
}

// An alternative to addRetry(): the key view brings its own texts and button, so the plain label
// is hidden. As there, the caller connects the returned button.
QPushButton *ChartStatusCard::showKeyRequired(const QString &retryText)
{
    m_label->hide();
    // The lock, the title and why may take more than the card's usual height (narrow
    // windows, long languages): the card grows, never cuts them.
    setMinimumHeight(180);
    // The constructor's fixed height set the maximum too, so this limit and the fixed size policy
    // both have to go before the card can grow.
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *view = new KeyRequiredView(KeyRequiredView::Size::card, retryText, this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->count() - 1, view);
    m_retry = view->retryButton();
    m_retry->setAccessibleName(retryText);
    return m_retry;
}

// ---------------------------------------------------------------- section

DeviceStatisticsSection::DeviceStatisticsSection(DevDevice device, ProviderContainer &container, QWidget *parent,
                                                 ChartDateNavigator::Now now)
    : QWidget(parent), m_device(std::move(device)), m_container(container), m_now(std::move(now))
{
    // An empty clock falls back to the system time. This must come before the first date is taken
    // and before the navigator gets its copy.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    m_date = m_now().date();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabs = new ChartTimespanTabs(m_timespan, tabLabels(), this);
    column->addWidget(m_tabs);
    m_navigator = new ChartDateNavigator(m_timespan, m_date, m_now, this, &m_container.timers());
    column->addWidget(m_navigator);
    column->addSpacing(8);
    m_row = new QWidget(this);
    m_row->setMaximumWidth(1100);
    m_row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_rowLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_row);
    m_rowLayout->setContentsMargins(16, 0, 16, 16);
    m_rowLayout->setSpacing(16);
    column->addWidget(m_row, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_tabs, &ChartTimespanTabs::timespanChosen, this, &DeviceStatisticsSection::setTimespan);
    connect(m_navigator, &ChartDateNavigator::dateChosen, this, &DeviceStatisticsSection::setDate);
    // Without a translation provider the section keeps the texts it was built with.
    if (TranslationProvider::exists())
        connect(&TranslationProvider::of(), &TranslationProvider::changed, this, &DeviceStatisticsSection::retranslate);
    // The watch is not active yet, so this call only names the tabs and the navigator; the history
    // is first drawn by watchEntry().
    retranslate();
    watchEntry();
}

DeviceStatisticsSection::~DeviceStatisticsSection()
{
    // The pinned band is a child of the scroll area's viewport, not of this section, so it would
    // outlive the section if left alone. When no band was made, deleting null does nothing.
    delete m_pinned.data();
}

QStringList DeviceStatisticsSection::tabLabels() const
{
    const auto &c = texts().chart;
    return {c.day(), c.month(), c.year()};
}

void DeviceStatisticsSection::retranslate()
{
    // Both bands' lists of tabs are named for what they choose: the period.
    m_tabs->setLabels(tabLabels());
    m_tabs->setAccessibleName(texts().chart.period());
    if (m_pinned) {
        m_pinned->setLabels(tabLabels());
        m_pinned->setAccessibleName(texts().chart.period());
    }
    m_navigator->retranslate();
    // The history's texts come with the next drawing of the current state.
    if (m_watch.isActive()) {
        // Clearing first is what brings the new language in: refreshHistory() returns early while
        // a matching card is still there, and that card would keep its old texts.
        clearHistory();
        refreshHistory();
    }
}

// Both bands report here, so both are set to the choice, whichever was clicked. The entry is
// watched last because it depends on the stored period.
void DeviceStatisticsSection::setTimespan(ChartTimespan timespan)
{
    m_timespan = timespan;
    m_tabs->setSelected(timespan);
    if (m_pinned)
        m_pinned->setSelected(timespan);
    m_navigator->setPeriod(m_timespan, m_date);
    watchEntry();
}

void DeviceStatisticsSection::setDate(QDate date)
{
    m_date = date;
    m_navigator->setPeriod(m_timespan, m_date);
    watchEntry();
}

void DeviceStatisticsSection::watchEntry()
{
    // The previous entry goes when nothing watches it any more.
    QPointer<DeviceStatisticsSection> self(this);
    // The guarded pointer turns a callback that comes after the section's end into nothing. The
    // new watch is made before the assignment lets go of the old one.
    m_watch = m_container.watch(deviceChartProvider(key()), [self] {
        if (self)
            self->refreshHistory();
    });
    refreshHistory();
}

// Deletion is deferred because this can run inside a click on the retry button, which belongs to
// one of these widgets. Hiding takes them off the screen until the event loop deletes them.
void DeviceStatisticsSection::clearHistory()
{
    for (QWidget *w : {static_cast<QWidget *>(m_chart.data()), static_cast<QWidget *>(m_pie.data()),
                       static_cast<QWidget *>(m_status.data()), m_chartSkeleton.data(), m_pieSkeleton.data()}) {
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    // Reset by hand, since the widgets still exist at this point and the checks in
    // refreshHistory() must already find them gone.
    m_chart = nullptr;
    m_pie = nullptr;
    m_status = nullptr;
    m_chartSkeleton = nullptr;
    m_pieSkeleton = nullptr;
}

// Each kind of view returns early when it is already on screen, apart from data, which is passed
// on to be updated in place. The early returns also skip applyLayout(), as the row has not
// changed.
void DeviceStatisticsSection::refreshHistory()
{
    try {
        const AsyncValue<DeviceChartData> state = m_watch.value();
        const HistoryChartMode mode = m_timespan == ChartTimespan::day ? HistoryChartMode::area : HistoryChartMode::bars;
        // An error is looked at before a value, so a failed read replaces a chart drawn from
        // earlier data.
        if (state.hasError()) {
            const View failed = failedForWantOfKey(state.error().exception) ? View::KeyRequired : View::Error;
            // A repeated failure of the same kind keeps the card and its button and writes no
            // second warning. A change between missing key and other errors builds a new card.
            if (m_view == failed && m_status)
                return;
            clearHistory();
            m_view = failed;
            m_status = new ChartStatusCard(texts().chart.loadError(), m_row);
            // Retry asks for the key where it is wanted (the device page's access watch).
            QPushButton *retry = failed == View::KeyRequired ? m_status->showKeyRequired(texts().upload.retry())
                                                             : m_status->addRetry(texts().upload.retry());
            // The key is worked out at the click, so the retry concerns the period shown then.
            connect(retry, &QPushButton::clicked, this, [this] {
                m_container.invalidate(deviceChartProvider(key()));
                emit retried();
            });
            AppLogger::warn(QStringLiteral("Chart load failed for %1: %2").arg(m_device.sn(), state.error().message));
        } else if (const DeviceChartData *data = state.valueOrNull()) {
            if (data->available().isEmpty()) {
                if (m_view == View::NoData && m_status)
                    return;
                clearHistory();
                m_view = View::NoData;
                m_status = new ChartStatusCard(texts().chart.noData(), m_row);
            } else {
                showData(*data);
            }
        } else {
            // The skeleton is kept only if it has the right shape: going from month to year keeps
            // the bars, going from month to day replaces them with the area form.
            if (m_view == View::Loading && m_chartSkeleton
                && static_cast<EnergyHistoryChartSkeleton *>(m_chartSkeleton.data())->mode() == mode)
                return;
            clearHistory();
            m_view = View::Loading;
            m_chartSkeleton = new EnergyHistoryChartSkeleton(mode, 3, m_row);
            m_pieSkeleton = new EnergyDistributionPieSkeleton(2, m_row);
        }
        applyLayout();
    } catch (const std::exception &e) {
        // An exception ends here with a log entry and does not travel on into the provider's
        // callback or the event handler that asked for the drawing.
        AppLogger::error(QStringLiteral("Statistics could not be drawn: %1").arg(QString::fromUtf8(e.what())));
    }
}

void DeviceStatisticsSection::showData(const DeviceChartData &data)
{
    const Translations &t = texts();
    // The same two series that make up the pie, so the chart's energy text and the slices rest on
    // the same figures.
    const double energy = data.energyKwh(ChartSeries::solar, m_timespan) + data.energyKwh(ChartSeries::grid, m_timespan);
    EnergyHistoryChart::Inputs inputs{t.chart.title(),
                                      historySeriesFor(data),
                                      m_timespan,
                                      m_timespan == ChartTimespan::day ? QStringLiteral("W") : QStringLiteral("Wh"),
                                      m_timespan == ChartTimespan::day ? HistoryChartMode::area : HistoryChartMode::bars,
                                      formatEnergyText(energy)};
    // A chart that is already showing gets new inputs and stays the same widget. Coming from
    // another view, the old widgets are cleared first, including the loading pie.
    if (m_view != View::Data || !m_chart) {
        clearHistory();
        m_chart = new EnergyHistoryChart(std::move(inputs), m_row);
    } else {
        m_chart->setInputs(std::move(inputs));
    }
    m_view = View::Data;
    const QList<EnergySlice> slices = distributionSlicesFor(data, m_timespan);
    // The pie may be left from a period that had energy, so it is removed here and the chart
    // stands alone.
    if (slices.isEmpty()) {
        if (m_pie) {
            m_pie->hide();
            m_pie->deleteLater();
            m_pie = nullptr;
        }
        return;
    }
    EnergyDistributionPie::Inputs pie{t.chart.distributionTitle(), slices, t.chart.total(), QStringLiteral("kWh")};
    if (m_pie)
        m_pie->setInputs(std::move(pie));
    else
        m_pie = new EnergyDistributionPie(std::move(pie), m_row);
}

// Reads the direction in use and not m_wide: a wide window with a single widget is still stacked.
bool DeviceStatisticsSection::isSideBySide() const
{
    return m_rowLayout->direction() == QBoxLayout::LeftToRight;
}

void DeviceStatisticsSection::applyLayout()
{
    m_wide = ResponsiveExt::wide(this);
    // takeAt() hands over the layout item, and deleting that item leaves its widget alive, so
    // chart and pie can be placed again below.
    while (m_rowLayout->count() > 0)
        delete m_rowLayout->takeAt(0);
    // At most one kind of view is set at a time, and the first slot takes the chart, the status
    // card or the chart skeleton. A status card has no partner, because clearHistory() has dropped
    // the pie skeleton.
    QWidget *first = m_chart ? static_cast<QWidget *>(m_chart.data())
                             : (m_status ? static_cast<QWidget *>(m_status.data()) : m_chartSkeleton.data());
    QWidget *second = m_chart ? static_cast<QWidget *>(m_pie.data()) : m_pieSkeleton.data();
    if (!first)
        return;
    const bool sideBySide = m_wide && second;
    m_rowLayout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The stretch shares the width 3 to 2: at the row's limit of 1100, less 32 for margins and 16
    // for the gap, 1052 remain, about 631 for the chart and 421 for the pie where their size
    // limits allow.
    if (sideBySide) {
        m_rowLayout->addWidget(first, 3, Qt::AlignTop);
        m_rowLayout->addWidget(second, 2, Qt::AlignTop);
    } else {
        m_rowLayout->addWidget(first, 0, Qt::AlignHCenter);
        if (second)
            m_rowLayout->addWidget(second, 0, Qt::AlignHCenter);
    }
    // Children made after their parent became visible stay hidden until they are shown explicitly.
    for (QWidget *w : {first, second})
        if (w)
            w->show();
    m_row->updateGeometry();
}

void DeviceStatisticsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The section may have been moved to another window since it was last shown, so the filter
    // follows it and leaves the former window.
    if (window() != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    // Done on showing because the parents, and with them a scroll area, may not be in place when
    // the constructor runs.
    attachToScrollArea();
    if (ResponsiveExt::wide(this) != m_wide)
        applyLayout();
    updatePin();
}

// Serves three kinds of watched objects: the window and the viewport for their size, and the
// pinned tabs for the Tab key.
bool DeviceStatisticsSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_pinned && m_pinned->isAncestorOf(qobject_cast<QWidget *>(watched))) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Going back can arrive as Backtab or as Tab with Shift, so both are accepted.
        // Combinations with Ctrl or Alt are left to others.
        const bool back =
            key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if ((key->key() == Qt::Key_Tab || back) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            for (int i = 0; i < 3; ++i) {
                if (watched == m_pinned->tab(ChartTimespan(i)))
                    return tabFromPinned(i, !back);
            }
        }
    }
    if (event->type() == QEvent::Resize) {
        // Only the window's size can switch between stacked and side by side, while the pinned
        // band is placed again after any watched resize.
        if (watched == m_window && ResponsiveExt::wide(this) != m_wide)
            applyLayout();
        updatePin();
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceStatisticsSection::attachToScrollArea()
{
    // The band is set up once; later shows return here. If no scroll area is found above the
    // section, nothing is pinned and the next show looks again.
    if (m_scrollArea)
        return;
    QWidget *w = parentWidget();
    while (w && !qobject_cast<QScrollArea *>(w))
        w = w->parentWidget();
    auto *area = qobject_cast<QScrollArea *>(w);
    if (!area)
        return;
    m_scrollArea = area;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &DeviceStatisticsSection::updatePin);
    area->viewport()->installEventFilter(this);
    // In the viewport, over the content: assistive technology finds a scroll area's
    // viewport among its children (and what the viewport holds), not other children of the
    // area, so the focus on a pinned tab is read there.
    m_pinned = new ChartTimespanTabs(m_timespan, tabLabels(), area->viewport());
    m_pinned->setAccessibleName(texts().chart.period());
    m_pinned->hide();
    // The copy is no Tab stop of its own: Tab reaches the tabs in the page (and scrolls
    // them into view). A click gives a pinned tab the focus; Tab and Backtab go on from it
    // as from the same tab in the page.
    for (int i = 0; i < 3; ++i) {
        TimespanTab *tab = m_pinned->tab(ChartTimespan(i));
        tab->setFocusPolicy(Qt::ClickFocus);
        tab->installEventFilter(this);
    }
    connect(m_pinned, &ChartTimespanTabs::timespanChosen, this, &DeviceStatisticsSection::setTimespan);
}

// Moves the focus to the tab with the same index, and does nothing when no tab of the first band
// has it. Both bands must therefore hold the same three tabs.
void DeviceStatisticsSection::passFocus(ChartTimespanTabs *from, ChartTimespanTabs *to)
{
    for (int i = 0; i < 3; ++i) {
        if (from->tab(ChartTimespan(i))->hasFocus())
            from->tab(ChartTimespan(i))->passFocusTo(to->tab(ChartTimespan(i)));
    }
}

// Forward from tab 1 goes to tab 2 within the band. Forward from tab 2 gives 3, and back from tab
// 0 gives -1; both leave the band by way of the page's own tab.
bool DeviceStatisticsSection::tabFromPinned(int index, bool next)
{
    const int neighbour = index + (next ? 1 : -1);
    if (neighbour >= 0 && neighbour < 3) {
        m_pinned->tab(ChartTimespan(neighbour))->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Out of the band: on from the same tab in the page.
    m_tabs->tab(ChartTimespan(index))->setFocus(Qt::OtherFocusReason);
    return focusNextPrevChild(next);
}

void DeviceStatisticsSection::updatePin()
{
    if (!m_scrollArea || !m_pinned)
        return;
    QWidget *viewport = m_scrollArea->viewport();
    // Positions are measured in the viewport, so a negative y means that the page's tabs have
    // begun to leave at the top: -1 pins the band, 0 does not. The second condition drops the band
    // once the section's end is too close to the top to have room beneath it.
    const QPoint top = m_tabs->mapTo(viewport, QPoint(0, 0));
    const int bottom = mapTo(viewport, QPoint(0, height())).y();
    const bool pin = isVisible() && top.y() < 0 && bottom > ChartTimespanTabs::kHeight;
    // A focused tab stays focused in the band the user sees: handed over here, the focus
    // never wanders off (and the page never scrolls after it) when one band goes.
    if (!pin) {
        // The focus moves before the hiding, as Qt would otherwise pass it from the hidden tab to
        // some other widget.
        passFocus(m_pinned, m_tabs);
        m_pinned->hide();
        return;
    }
    // Left edge and width are those of the page's tabs, so the band lines up with them while
    // staying at the top.
    m_pinned->setGeometry(top.x(), 0, m_tabs->width(), ChartTimespanTabs::kHeight);
    m_pinned->setSelected(m_timespan);
    m_pinned->show();
    m_pinned->raise();
    // Comes after show(), because a hidden tab cannot take the focus.
    passFocus(m_tabs, m_pinned);
}

} // namespace ondrel
