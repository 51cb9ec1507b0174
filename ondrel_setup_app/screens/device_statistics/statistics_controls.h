#pragma once
// The controls above the energy history: the timespan tabs and the date navigator with
// its picker. Both hold no period of their own; they show what they are given and
// report the user's choice.
//
//   auto *tabs = new ChartTimespanTabs(ChartTimespan::day, {t.chart.day(), t.chart.month(), t.chart.year()});
//   connect(tabs, &ChartTimespanTabs::timespanChosen, this, [this](ChartTimespan ts) { ... });
//   auto *nav = new ChartDateNavigator(ChartTimespan::day, QDate::currentDate());
//   connect(nav, &ChartDateNavigator::dateChosen, this, [this](QDate d) { ... });
#include "ondrel_core/state/timer_source.h"
#include "ondrel_setup_app/components/dialog/window_dialog.h"
#include "ondrel_setup_app/providers/charts/chart_data.h"

#include <QAbstractButton>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QCalendarWidget;
class QComboBox;
class QListWidget;
class QPushButton;
class QTableView;
class QToolButton;

namespace ondrel {

/// One tab of ChartTimespanTabs.
class TimespanTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit TimespanTab(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    /// Gives the focus to `other` (the same tab of another band), with its ring when this
    /// tab shows one.
    void passFocusTo(TimespanTab *other);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_keyboardFocus = false;
    bool m_passedRing = false;
};

/// A 48 px band in a fixed dark blue with the tabs day, month and year; to assistive
/// technology a page tab list, named by its accessible name (the period).
class ChartTimespanTabs : public QWidget {
    Q_OBJECT
public:
    ChartTimespanTabs(ChartTimespan selected, const QStringList &labels, QWidget *parent = nullptr);

    void setSelected(ChartTimespan timespan);
    ChartTimespan selected() const { return m_selected; }
    void setLabels(const QStringList &labels);
    TimespanTab *tab(ChartTimespan timespan) const { return m_tabs[int(timespan)]; }
    /// Whether a divider stands between tab `left` and the one after it.
    bool dividerAfter(int left) const;

    static constexpr int kHeight = 48;
    static QColor background() { return QColor(0x1A, 0x24, 0x38); }

signals:
    /// A tab was tapped (also the selected one).
    void timespanChosen(ChartTimespan timespan);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<TimespanTab *, 3> m_tabs{};
    ChartTimespan m_selected;
};

/// The picker of the date navigator: a calendar from 1 January 2015 to today, or a
/// list of years in the year view. Above the calendar a row of the app's controls turns
/// its pages: the previous month, a month and a year drop-down, the next month; each is a
/// Tab stop in that order, followed by the days, Cancel and OK. The days after the last
/// date offered are muted.
class ChartDatePicker : public WindowDialog {
    Q_OBJECT
public:
    ChartDatePicker(ChartTimespan timespan, QDate initial, QDate last, QWidget *parent = nullptr);
    /// The date chosen now (the first of January of the chosen year in the year view).
    QDate chosenDate() const;
    void choose(QDate date);
    bool isYearMode() const { return m_years != nullptr; }
    QDate minimumDate() const;
    QDate maximumDate() const { return m_last; }

    /// The calendar's controls (null in the year view).
    QCalendarWidget *calendar() const { return m_calendar; }
    QTableView *dayGrid() const { return m_days; }
    QToolButton *previousMonthButton() const { return m_previous; }
    QToolButton *nextMonthButton() const { return m_next; }
    QComboBox *monthBox() const { return m_month; }
    QComboBox *yearBox() const { return m_year; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildCalendar(QDate initial);
    /// The day the keys are on (the grid's current cell) is marked only while the grid has
    /// the focus: assistive technology takes that day for the focus, also while the focus
    /// is on the arrows, the drop-downs or the buttons. With the focus, it is the chosen day
    /// when the page shows it, else the same day of the month shown.
    void markCurrentDay();
    /// Turns the calendar to the page of `year` and `month`, held within the dates offered.
    void showPage(int year, int month);
    /// The header follows the calendar's page.
    void syncHeader();

    QCalendarWidget *m_calendar = nullptr;
    QTableView *m_days = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QComboBox *m_month = nullptr;
    QComboBox *m_year = nullptr;
    QListWidget *m_years = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_ok = nullptr;
    QDate m_last;
};

/// Back, the period label (opens the picker) and forward. Forward is enabled while the
/// period lies before the current one; a timer at each local midnight looks again, so a
/// page left open over midnight offers the new day.
class ChartDateNavigator : public QWidget {
    Q_OBJECT
public:
    using Now = std::function<QDateTime()>;
    /// `now` gives the current local time (the system clock when empty); `timers` runs the
    /// midnight timer (the Qt event loop when null; not owned).
    ChartDateNavigator(ChartTimespan timespan, QDate date, Now now = {}, QWidget *parent = nullptr,
                       TimerSource *timers = nullptr);

    void setPeriod(ChartTimespan timespan, QDate date);
    ChartTimespan timespan() const { return m_timespan; }
    QDate date() const { return m_date; }
    QString label() const;
    bool canGoForward() const;

    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }
    QPushButton *labelButton() const { return m_label; }
    /// Opens the picker (as the label button does); the open picker or null.
    ChartDatePicker *openPicker();
    ChartDatePicker *picker() const { return m_picker; }
    /// Re-reads the texts of the current language.
    void retranslate();

signals:
    /// The start of the period to show.
    void dateChosen(QDate date);

private:
    void refresh();
    void scheduleDayChange();

    ChartTimespan m_timespan;
    QDate m_date;
    Now m_now;
    TimerSource *m_timers;
    TimerHandle m_dayChange;
    QToolButton *m_back;
    QPushButton *m_label;
    QToolButton *m_forward;
    QPointer<ChartDatePicker> m_picker;
};

} // namespace ondrel
