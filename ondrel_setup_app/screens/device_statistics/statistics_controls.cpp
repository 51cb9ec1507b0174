#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/device_statistics/geometry/statistics_controls_geometry.h"

#include <QAbstractItemDelegate>
#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace ondrel {

namespace {

QString currentLanguageCode()
{
    return TranslationProvider::exists() ? languageCode(TranslationProvider::of().locale()) : QStringLiteral("en");
}

/// The calendar's own drawing of the days, and round the day the keys are on, while the
/// days have the focus, the focus ring (the app's style draws no focus rectangle): the
/// day the bus reports as focused is the day the screen marks, also when it is not the
/// chosen one (after the page turned to another month). On the chosen day's fill the ring
/// takes the fill's text colour.
class FocusedDayDelegate final : public QAbstractItemDelegate {
public:
    FocusedDayDelegate(QAbstractItemDelegate *days, QObject *parent) : QAbstractItemDelegate(parent), m_days(days) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (m_days)
            m_days->paint(painter, option, index);
        if (!(option.state & QStyle::State_HasFocus))
            return;
        const ColorScheme &c = currentTheme().colorScheme;
        const bool chosen = option.state & QStyle::State_Selected;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(chosen ? c.onPrimary : c.primary, kFocusRingWidth));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = 1.0 + kFocusRingWidth / 2.0;
        painter->drawRoundedRect(QRectF(option.rect).adjusted(inset, inset, -inset, -inset), 6, 6);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return m_days ? m_days->sizeHint(option, index) : QSize();
    }

private:
    QPointer<QAbstractItemDelegate> m_days;
};

} // namespace

// ---------------------------------------------------------------- tabs

TimespanTab::TimespanTab(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setAccessibleRole(this, QAccessible::PageTab);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TimespanTab::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(text()) + 32, ChartTimespanTabs::kHeight);
}

void TimespanTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(4, 6, -4, -6);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(0.18 * 255)));
        p.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus() && m_keyboardFocus) // white like the labels: the band keeps its blue in every theme
        paintFocusRing(p, box, 8, Qt::white);
    QFont f = font();
    f.setWeight(isChecked() ? QFont::Bold : QFont::Medium);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

void TimespanTab::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      (m_passedRing && event->reason() == Qt::OtherFocusReason);
    m_passedRing = false;
    QAbstractButton::focusInEvent(event);
}

void TimespanTab::passFocusTo(TimespanTab *other)
{
    other->m_passedRing = hasFocus() && m_keyboardFocus;
    other->setFocus(Qt::OtherFocusReason);
    other->m_passedRing = false;
}

ChartTimespanTabs::ChartTimespanTabs(ChartTimespan selected, const QStringList &labels, QWidget *parent)
    : QWidget(parent), m_selected(selected)
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The tabs switch the period the chart below shows (the caller names the list for it).
    setAccessibleRole(this, QAccessible::PageTabList);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto *tab = new TimespanTab(labels.value(i), this);
        m_tabs[i] = tab;
        row->addWidget(tab, 1);
        connect(tab, &QAbstractButton::clicked, this, [this, i] {
            // The tabs show what they are given: the caller decides what is selected.
            m_tabs[i]->setChecked(int(m_selected) == i);
            emit timespanChosen(ChartTimespan(i));
        });
    }
    setSelected(selected);
}

void ChartTimespanTabs::setSelected(ChartTimespan timespan)
{
    m_selected = timespan;
    for (int i = 0; i < 3; ++i)
        m_tabs[i]->setChecked(int(timespan) == i);
    update();
}

void ChartTimespanTabs::setLabels(const QStringList &labels)
{
    for (int i = 0; i < 3; ++i) {
        m_tabs[i]->setText(labels.value(i));
        m_tabs[i]->setAccessibleName(labels.value(i));
    }
}

bool ChartTimespanTabs::dividerAfter(int left) const
{
    return left >= 0 && left < 2 && int(m_selected) != left && int(m_selected) != left + 1;
}

void ChartTimespanTabs::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background());
    p.setPen(QPen(QColor(255, 255, 255, int(0.35 * 255)), 1));
    for (int i = 0; i < 2; ++i) {
        if (!dividerAfter(i))
            continue;
        const int x = m_tabs[i]->geometry().right() + 1;
        p.drawLine(QPointF(x, height() * 0.3), QPointF(x, height() * 0.7));
    }
}

// ---------------------------------------------------------------- picker

ChartDatePicker::ChartDatePicker(ChartTimespan timespan, QDate initial, QDate last, QWidget *parent)
    : WindowDialog(parent), m_last(last)
{
    const Translations &t = texts();
    setObjectName(QStringLiteral("ChartDatePicker"));
    setWindowTitle(t.chart.pickDate());
    setAccessibleName(t.chart.pickDate());
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = new QLabel(t.chart.pickDate(), this);
    setTextRole(title, TextRole::Title);
    column->addWidget(title);
    if (timespan == ChartTimespan::year) {
        m_years = new QListWidget(this);
        m_years->setAccessibleName(t.chart.year());
        for (int y = last.year(); y >= minimumDate().year(); --y) {
            auto *item = new QListWidgetItem(QString::number(y), m_years);
            item->setData(Qt::UserRole, y);
            if (y == initial.year())
                m_years->setCurrentItem(item);
        }
        connect(m_years, &QListWidget::itemActivated, this, &QDialog::accept);
        // The chosen year is the selected one; the bus reports no year while the focus is
        // on Cancel or OK.
        markCurrentItemOnlyWithFocus(m_years);
        column->addWidget(m_years);
    } else {
        buildCalendar(initial);
    }
    // The app's pair of dialog buttons: Cancel as text, OK filled (Enter on a day chooses it).
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(t.chart.pickDateCancel(), this);
    m_cancel->setObjectName(QStringLiteral("pickerCancel"));
    m_cancel->setAccessibleName(t.chart.pickDateCancel());
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_ok = new QPushButton(t.chart.pickDateConfirm(), this);
    m_ok->setObjectName(QStringLiteral("pickerOk"));
    m_ok->setAccessibleName(t.chart.pickDateConfirm());
    setButtonVariant(m_ok, ButtonVariant::Filled);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Every day row of every page shows whole: the dialog is never smaller than its content.
    column->setSizeConstraint(QLayout::SetMinimumSize);
}

void ChartDatePicker::buildCalendar(QDate initial)
{
    const Translations &t = texts();
    const ColorScheme &c = currentTheme().colorScheme;
    auto *column = static_cast<QVBoxLayout *>(layout());
    const QLocale locale = TranslationProvider::exists() ? TranslationProvider::of().toolkitLocale() : QLocale();

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const QPixmap chevron = materialPixmap(QStringLiteral("chevron_right"), c.onSurface, 24, devicePixelRatioF());
    // Made in the order the row reads, which is the order Tab takes: previous month,
    // month, year, next month.
    m_previous = new QToolButton(this);
    m_previous->setObjectName(QStringLiteral("previousMonth"));
    m_previous->setIcon(QIcon(chevron.transformed(QTransform().scale(-1, 1))));
    m_month = new QComboBox(this);
    m_month->setObjectName(QStringLiteral("pickerMonth"));
    m_month->setAccessibleName(t.chart.month());
    for (int month = 1; month <= 12; ++month)
        m_month->addItem(locale.standaloneMonthName(month), month);
    m_year = new QComboBox(this);
    m_year->setObjectName(QStringLiteral("pickerYear"));
    m_year->setAccessibleName(t.chart.year());
    for (int year = m_last.year(); year >= minimumDate().year(); --year)
        m_year->addItem(QString::number(year), year);
    m_next = new QToolButton(this);
    m_next->setObjectName(QStringLiteral("nextMonth"));
    m_next->setIcon(QIcon(chevron));
    for (const auto &[button, name] : {std::pair{m_previous, t.chart.previousMonth()}, std::pair{m_next, t.chart.nextMonth()}}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(24, 24));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(name);
        button->setToolTip(name);
    }
    m_month->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_year->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    header->addWidget(m_previous);
    header->addWidget(m_month, 1);
    header->addWidget(m_year);
    header->addWidget(m_next);
    column->addLayout(header);

    m_calendar = new QCalendarWidget(this);
    m_calendar->setAccessibleName(t.chart.pickDate());
    m_calendar->setAttribute(Qt::WA_StyledBackground, true); // the dialog's surface round the days
    m_calendar->setLocale(locale);
    m_calendar->setDateRange(minimumDate(), m_last);
    m_calendar->setSelectedDate(initial);
    // The app's row above turns the pages: the calendar's own bar (not reachable by Tab,
    // drawn in the selection colour) stays hidden.
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    // Weekday names muted, weekends in the text colour like every other day.
    QTextCharFormat dayNames;
    dayNames.setForeground(c.onSurfaceVariant);
    dayNames.setFontWeight(QFont::DemiBold);
    m_calendar->setHeaderTextFormat(dayNames);
    QTextCharFormat weekend;
    weekend.setForeground(c.onSurface);
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    // The days after the last one offered (today) cannot be chosen, and look it: muted
    // like a disabled text (a page holds six weeks at most).
    QTextCharFormat notOffered;
    QColor muted = c.onSurface;
    muted.setAlphaF(kDisabledOpacity);
    notOffered.setForeground(muted);
    for (QDate day = m_last.addDays(1); day <= m_last.addDays(42); day = day.addDays(1))
        m_calendar->setDateTextFormat(day, notOffered);
    m_days = m_calendar->findChild<QTableView *>();
    if (m_days) {
        m_days->setAccessibleName(t.chart.pickDate());
        // Rows high enough for the app's type and the selected day's tint.
        const int row = fontMetrics().height() + 16;
        m_days->verticalHeader()->setMinimumSectionSize(row);
        m_days->verticalHeader()->setDefaultSectionSize(row);
        m_days->horizontalHeader()->setMinimumSectionSize(40);
        m_days->installEventFilter(this);
        m_days->setItemDelegate(new FocusedDayDelegate(m_days->itemDelegate(), m_days));
    }
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, [this] { syncHeader(); });
    connect(m_previous, &QToolButton::clicked, this, [this] {
        const QDate first = QDate(m_calendar->yearShown(), m_calendar->monthShown(), 1).addMonths(-1);
        showPage(first.year(), first.month());
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        const QDate first = QDate(m_calendar->yearShown(), m_calendar->monthShown(), 1).addMonths(1);
        showPage(first.year(), first.month());
    });
    connect(m_month, &QComboBox::activated, this, [this](int index) {
        showPage(m_calendar->yearShown(), m_month->itemData(index).toInt());
    });
    connect(m_year, &QComboBox::activated, this, [this](int index) {
        showPage(m_year->itemData(index).toInt(), m_calendar->monthShown());
    });
    column->addWidget(m_calendar, 1);
    // The calendar's rows and columns as the day grid sizes them, whole.
    if (m_days) {
        m_calendar->setMinimumSize(7 * 40 + 8, 7 * m_days->verticalHeader()->defaultSectionSize() + 8);
    }
    syncHeader();
    // The keys start on the chosen day.
    m_calendar->setFocus(Qt::OtherFocusReason);
    markCurrentDay();
}

bool ChartDatePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_days && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        markCurrentDay();
    return WindowDialog::eventFilter(watched, event);
}

void ChartDatePicker::markCurrentDay()
{
    QItemSelectionModel *selection = m_days ? m_days->selectionModel() : nullptr;
    QAbstractItemModel *model = m_days ? m_days->model() : nullptr;
    if (!selection || !model)
        return;
    if (!m_days->hasFocus()) {
        selection->clearCurrentIndex();
        return;
    }
    // The chosen day when the page shows its month, else the same day of the month shown.
    const QDate shown(m_calendar->yearShown(), m_calendar->monthShown(), 1);
    const QDate chosen = m_calendar->selectedDate();
    QDate day = chosen.year() == shown.year() && chosen.month() == shown.month()
                    ? chosen
                    : QDate(shown.year(), shown.month(), std::min(chosen.day(), shown.daysInMonth()));
    day = std::clamp(day, minimumDate(), m_last);
    // The grid lists the days row by row below the weekdays; the first "1" is the 1st of
    // the month shown (the days of the month before it are the last of that month).
    const int columns = model->columnCount();
    for (int cell = columns; cell < model->rowCount() * columns; ++cell) {
        if (model->index(cell / columns, cell % columns).data(Qt::DisplayRole).toInt() != 1)
            continue;
        const int target = cell + day.day() - 1;
        selection->setCurrentIndex(model->index(target / columns, target % columns), QItemSelectionModel::NoUpdate);
        return;
    }
}

void ChartDatePicker::showPage(int year, int month)
{
    QDate first(year, month, 1);
    const QDate lowest(minimumDate().year(), minimumDate().month(), 1);
    const QDate highest(m_last.year(), m_last.month(), 1);
    first = std::clamp(first, lowest, highest);
    m_calendar->setCurrentPage(first.year(), first.month());
    syncHeader();
    // Also when the page's arrow, now disabled, passed its focus to the days meanwhile.
    markCurrentDay();
}

void ChartDatePicker::syncHeader()
{
    if (!m_calendar)
        return;
    const QDate shown(m_calendar->yearShown(), m_calendar->monthShown(), 1);
    {
        const QSignalBlocker blockMonth(m_month);
        const QSignalBlocker blockYear(m_year);
        m_month->setCurrentIndex(m_month->findData(shown.month()));
        m_year->setCurrentIndex(m_year->findData(shown.year()));
    }
    m_previous->setEnabled(shown > QDate(minimumDate().year(), minimumDate().month(), 1));
    m_next->setEnabled(shown < QDate(m_last.year(), m_last.month(), 1));
}

QDate ChartDatePicker::minimumDate() const
{
    return pickerFirstDate();
}

QDate ChartDatePicker::chosenDate() const
{
    if (m_years) {
        const QListWidgetItem *item = m_years->selectedItems().value(0, m_years->currentItem());
        return item ? QDate(item->data(Qt::UserRole).toInt(), 1, 1) : QDate();
    }
    return m_calendar->selectedDate();
}

void ChartDatePicker::choose(QDate date)
{
    if (m_years) {
        for (int i = 0; i < m_years->count(); ++i)
            if (m_years->item(i)->data(Qt::UserRole).toInt() == date.year())
                m_years->setCurrentRow(i);
        return;
    }
    m_calendar->setSelectedDate(date);
    markCurrentDay();
}

// ---------------------------------------------------------------- navigator

ChartDateNavigator::ChartDateNavigator(ChartTimespan timespan, QDate date, Now now, QWidget *parent,
                                       TimerSource *timers)
    : QWidget(parent), m_timespan(timespan), m_date(date), m_now(std::move(now)),
      m_timers(timers ? timers : &TimerSource::system())
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_back = new QToolButton(this);
    m_forward = new QToolButton(this);
    const QColor iconColor = currentTheme().colorScheme.onSurface;
    const QPixmap chevron = materialPixmap(QStringLiteral("chevron_right"), iconColor, 24, devicePixelRatioF());
    m_forward->setIcon(QIcon(chevron));
    m_back->setIcon(QIcon(chevron.transformed(QTransform().scale(-1, 1))));
    for (QToolButton *b : {m_back, m_forward}) {
        b->setAutoRaise(true);
        b->setIconSize(QSize(24, 24));
        b->setCursor(Qt::PointingHandCursor);
    }
    m_label = new QPushButton(this);
    setButtonVariant(m_label, ButtonVariant::Text);
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);
    m_label->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(m_label);
    row->addStretch(1);
    row->addWidget(m_forward);

    connect(m_back, &QToolButton::clicked, this, [this] { emit dateChosen(previousPeriod(m_date, m_timespan)); });
    connect(m_forward, &QToolButton::clicked, this, [this] {
        if (canGoForward())
            emit dateChosen(nextPeriod(m_date, m_timespan));
    });
    connect(m_label, &QPushButton::clicked, this, [this] { openPicker(); });
    retranslate();
    scheduleDayChange();
}

void ChartDateNavigator::scheduleDayChange()
{
    // At least a second, so that a timer that fires a little early does not spin; at most
    // an hour, so that a machine woken from sleep or a changed clock is caught up soon.
    const QDateTime now = m_now();
    const qint64 untilMidnight = now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)));
    const auto delay = std::chrono::milliseconds(std::clamp<qint64>(untilMidnight, 1000, 3'600'000));
    m_dayChange = m_timers->singleShot(delay, [this] {
        refresh();
        scheduleDayChange();
    });
}

void ChartDateNavigator::setPeriod(ChartTimespan timespan, QDate date)
{
    m_timespan = timespan;
    m_date = date;
    refresh();
}

QString ChartDateNavigator::label() const
{
    return periodLabel(m_date, m_timespan, currentLanguageCode());
}

bool ChartDateNavigator::canGoForward() const
{
    return ondrel::canGoForward(m_date, m_timespan, m_now());
}

ChartDatePicker *ChartDateNavigator::openPicker()
{
    if (m_picker)
        return m_picker;
    const QDateTime now = m_now();
    auto *picker = new ChartDatePicker(m_timespan, pickerInitialDate(m_date, now), now.date(), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker = picker;
    const ChartTimespan timespan = m_timespan;
    connect(picker, &QDialog::accepted, this, [this, picker, timespan] {
        const QDate chosen = picker->chosenDate();
        if (chosen.isValid())
            emit dateChosen(periodStart(chosen, timespan));
    });
    connect(picker, &QDialog::finished, this, [this] {
        m_picker = nullptr;
        // The date that opened the picker takes the keys again, also where the window
        // system does not give the activation back to the window by itself.
        if (!m_label->isVisible())
            return;
        m_label->activateWindow();
        m_label->setFocus(Qt::OtherFocusReason);
    });
    picker->open();
    return picker;
}

void ChartDateNavigator::retranslate()
{
    const Translations &t = texts();
    m_back->setAccessibleName(t.chart.previousPeriod());
    m_back->setToolTip(t.chart.previousPeriod());
    m_forward->setAccessibleName(t.chart.nextPeriod());
    m_forward->setToolTip(t.chart.nextPeriod());
    refresh();
}

void ChartDateNavigator::refresh()
{
    const QString text = label();
    m_label->setText(text);
    m_label->setAccessibleName(text);
    m_label->setAccessibleDescription(texts().chart.pickDate());
    m_forward->setEnabled(canGoForward());
}

} // namespace ondrel
