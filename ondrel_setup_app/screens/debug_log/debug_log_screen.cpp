/*
 * Builds the debug log page and keeps its controls in step with a line model and two shared
 * providers. The constructor loads the buffered lines into the model and then adds a listener that
 * appends later ones; a count change in the model triggers one refresh of the counter, the clear
 * button and the choice between list and notice. The switches write to the providers, whose
 * watches write back with signals blocked. Sharing runs as a coroutine that can outlast the
 * screen, so after its wait it reaches the screen through a guarded pointer.
 */
#include "ondrel_setup_app/screens/debug_log/debug_log_screen.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/debug_log/log_line_model.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper has to stay outside ondrel;
// the constructor calls it before it asks for any icon.
static void initDebugLogIcons() { Q_INIT_RESOURCE(debug_log_icons); }

namespace ondrel {

namespace {

/// A switch tile: icon, title, switch at the end; a click anywhere on it toggles.
class SwitchTile : public QFrame {
public:
    SwitchTile(const QString &icon, const QString &title, QWidget *parent) : QFrame(parent)
    {
        const ColorScheme &c = currentTheme().colorScheme;
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(16);
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(materialPixmap(icon, c.onSurfaceVariant, 22, devicePixelRatioF()));
        row->addWidget(iconLabel);
        auto *label = new QLabel(title, this);
        row->addWidget(label, 1);
        m_switch = new Switch(this);
        m_switch->setAccessibleName(title);
        row->addWidget(m_switch);
        setCursor(Qt::PointingHandCursor);
    }
    Switch *toggle() const { return m_switch; }

protected:
    // Labels pass on mouse events they do not use, so a click on the icon or the title ends up
    // here. Going through the switch's own click() means the screen needs just its one connection
    // to toggled.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_switch->click();
    }

private:
    Switch *m_switch;
};

/// Rows of one height whose width fits the longest line: the list asks only one row for
/// its size, so thousands of lines lay out at once and long lines still scroll sideways.
class LogLineDelegate : public QStyledItemDelegate {
public:
    LogLineDelegate(LogLineModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}
    // Width is the longest line's character count times the width of an M, plus 8: with 120
    // characters and an M of 7 px, 848 px. This relies on the model's font being monospaced, and
    // on measuring with the same font that the model returns for FontRole.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const QFontMetrics fm(m_model->font());
        return QSize(m_model->longestLine() * fm.horizontalAdvance(QLatin1Char('M')) + 8, fm.height() + 2);
    }

private:
    LogLineModel *m_model;
};

// The warning colour is not set here and keeps the fixed default from LogLineColors; the others
// follow the theme.
LogLineColors colorsFor(const ColorScheme &c)
{
    LogLineColors colors;
    colors.normal = c.onSurface;
    colors.error = c.error;
    colors.muted = c.outline;
    return colors;
}

} // namespace

DebugLogScreen::DebugLogScreen(ProviderContainer &container, Router *router, QWidget *parent)
    : PageScaffold(QStringLiteral("Debug Logs"), new QWidget, parent), m_container(container)
{
    initDebugLogIcons();
    setObjectName(QStringLiteral("DebugLogScreen"));
    const ColorScheme &c = currentTheme().colorScheme;
    // Without a router the app bar gets no back button.
    if (router)
        appBar()->setLeading(QStringLiteral("arrow_back"), [router] { router->pop(); });
    m_clearView = appBar()->addAction(QStringLiteral("cleaning_services"), [this] { clearView(); },
                                      QStringLiteral("Clear view"));
    m_share = appBar()->addAction(QStringLiteral("share"), [this] { shareLogs(); }, QStringLiteral("Share logs"));
    m_shareBusy = new ButtonSpinner(m_share, 24); // the size of the app bar's icons

    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);

    auto *dummiesTile = new SwitchTile(QStringLiteral("devices"), QStringLiteral("Dummy devices"), body());
    m_dummies = dummiesTile->toggle();
    m_dummies->setObjectName(QStringLiteral("DummyDevicesSwitch"));
    auto *hiddenTile = new SwitchTile(QStringLiteral("visibility"), QStringLiteral("Show hidden products"), body());
    m_hidden = hiddenTile->toggle();
    m_hidden->setObjectName(QStringLiteral("HiddenProductsSwitch"));
    column->addWidget(dummiesTile);
    column->addWidget(hiddenTile);

    // Signals are blocked while the provider's value is copied into the switch; otherwise toggled
    // would write the same value back to the provider.
    m_dummiesWatch = m_container.watch(showDebugDummiesProvider, [this] {
        const QSignalBlocker b(m_dummies);
        m_dummies->setChecked(m_dummiesWatch.value());
    });
    m_hiddenWatch = m_container.watch(showHiddenProductsProvider, [this] {
        const QSignalBlocker b(m_hidden);
        m_hidden->setChecked(m_hiddenWatch.value());
    });
    // The initial values are set before toggled is connected below, so opening the screen writes
    // nothing to the providers.
    m_dummies->setChecked(m_dummiesWatch.value());
    m_hidden->setChecked(m_hiddenWatch.value());
    connect(m_dummies, &Switch::toggled, this,
            [this](bool on) { m_container.notifier(showDebugDummiesProvider)->setState(on); });
    connect(m_hidden, &Switch::toggled, this,
            [this](bool on) { m_container.notifier(showHiddenProductsProvider)->setState(on); });

    // Filter row: 16 px at the sides, 4 above, 8 below.
    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(16, 4, 16, 8);
    filterRow->setSpacing(12);
    m_filter = new QLineEdit(body());
    m_filter->setObjectName(QStringLiteral("LogFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter logs"));
    m_filter->setAccessibleName(m_filter->placeholderText());
    m_filter->addAction(materialIcon(QStringLiteral("search"), c.onSurfaceVariant, 20), QLineEdit::LeadingPosition);
    m_clearFilter = m_filter->addAction(materialIcon(QStringLiteral("close"), c.onSurfaceVariant, 18),
                                        QLineEdit::TrailingPosition);
    m_clearFilter->setToolTip(QStringLiteral("Clear filter"));
    m_clearFilter->setVisible(false);
    // Clearing the field emits textChanged, so the handler below hides this icon and resets the
    // model's filter; nothing else has to be done here.
    connect(m_clearFilter, &QAction::triggered, m_filter, &QLineEdit::clear);
    filterRow->addWidget(m_filter, 1);
    m_counter = new QLabel(body());
    m_counter->setObjectName(QStringLiteral("LogCounter"));
    QFont counterFont(QStringLiteral("monospace"));
    counterFont.setStyleHint(QFont::Monospace);
    m_counter->setFont(counterFont);
    setMuted(m_counter);
    filterRow->addWidget(m_counter);
    column->addLayout(filterRow);

    auto *divider = new QFrame(body());
    divider->setFixedHeight(1);
    divider->setProperty("divider", true);
    divider->setAttribute(Qt::WA_StyledBackground, true);
    column->addWidget(divider);

    m_model = new LogLineModel(colorsFor(c), this);
    m_list = new QListView(body());
    m_list->setObjectName(QStringLiteral("LogList"));
    m_list->setAccessibleName(appBar()->title());
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is passed as the parent to have
    // it deleted with the list.
    m_list->setItemDelegate(new LogLineDelegate(m_model, m_list));
    m_list->setUniformItemSizes(true); // rows of one height: scrolling stays smooth with thousands of lines
    m_list->setLayoutMode(QListView::SinglePass);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setFrameShape(QFrame::NoFrame);
    // Without this, long lines would be cut with an ellipsis instead of being reached by scrolling
    // sideways.
    m_list->setTextElideMode(Qt::ElideNone);
    // The context menu is built from the list's own actions, so the Copy action added below is
    // also its menu entry.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    markCurrentItemOnlyWithFocus(m_list); // the bus reports no line while the focus is elsewhere
    auto *copy = new QAction(QStringLiteral("Copy"), m_list);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the list itself has the focus, which leaves the copy key to
    // the filter field when the user is typing there.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &DebugLogScreen::copySelection);
    m_list->addAction(copy);

    m_empty = new QLabel(body());
    m_empty->setAlignment(Qt::AlignCenter);
    setMuted(m_empty);
    m_stack = new QStackedWidget(body());
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clearFilter->setVisible(!text.isEmpty());
        m_model->setFilter(text);
    });
    // refresh() uses the counter, the clear button, the notice and the stack, so all of them must
    // exist before setLines() below sends the first countsChanged.
    connect(m_model, &LogLineModel::countsChanged, this, &DebugLogScreen::refresh);

    // Loaded before the listener is added, because setLines() replaces the model's whole content
    // and would drop lines appended earlier.
    m_model->setLines(LogBuffer::instance().lines());
    // The listener goes with this screen, so no line reaches a closed screen.
    LogBuffer::instance().listen(this, [this](const QString &line) { m_model->append(line); });
    refresh();
}

QString DebugLogScreen::counterText() const { return m_counter->text(); }

QString DebugLogScreen::emptyText() const { return m_stack->currentWidget() == m_empty ? m_empty->text() : QString(); }

// Runs after every count change. With 200 lines of which 12 match, the counter reads "12/200";
// with an empty filter it reads "200".
void DebugLogScreen::refresh()
{
    const int total = m_model->totalCount();
    const int visible = m_model->visibleCount();
    m_counter->setText(m_model->filter().isEmpty() ? QString::number(total)
                                                    : QStringLiteral("%1/%2").arg(visible).arg(total));
    // Depends on the total, not on the visible count, so lines that the filter hides can still be
    // cleared.
    m_clearView->setEnabled(total > 0);
    if (visible == 0) {
        // An empty list has two causes, and the notice tells them apart: nothing collected, or
        // nothing that matches.
        m_empty->setText(total == 0 ? QStringLiteral("No logs yet") : QStringLiteral("No lines match the filter"));
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
}

// The filter text stays, and new lines keep arriving through the listener. A screen opened later
// loads the buffer's lines again.
void DebugLogScreen::clearView() { m_model->clear(); }

void DebugLogScreen::copySelection()
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The selection model does not promise row order, so the rows are sorted to copy the lines as
    // they stand on screen, newest first: a selection made as 4, 2, 3 is copied as 2, 3, 4.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &i : rows)
        lines << m_model->lineAt(i.row());
    // With nothing selected the clipboard keeps its content.
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

// Gets the copy key only when the focused child has not used it, so copying also works with the
// focus outside the list.
void DebugLogScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    PageScaffold::keyPressEvent(event);
}

QCoro::Task<> DebugLogScreen::shareLogs()
{
    // One archive at a time: the button stays disabled until this one is shared or failed.
    if (m_sharing)
        co_return;
    // The screen can be closed while the archive is being made; this pointer then turns null, and
    // no member may be used after the wait without testing it.
    QPointer<DebugLogScreen> self(this);
    m_sharing = true;
    // Busy before disabled: a busy button keeps the focus (button_spinner.h).
    m_shareBusy->setBusy(true);
    m_share->setEnabled(false);
    QString failure;
    try {
        // Taken in global coordinates before the wait, while the button is sure to exist.
        const QRect anchor(m_share->mapToGlobal(QPoint(0, 0)), m_share->size());
        AppLogger::debug(QStringLiteral("Archiving logs..."));
        const QString path = co_await AppLogger::archiveLogs();
        AppLogger::debug(QStringLiteral("Archive created at: ") + path);
        // Uses only local values, so the archive is still handed over if the screen has closed in
        // the meantime.
        platformServices().shareFile(path, anchor);
    } catch (const std::exception &e) {
        // Only the text is kept, so that success and failure share the clean-up below.
        failure = describeFailure(e);
    }
    // Undoes the three steps above in reverse order; a screen that is gone has nothing to restore.
    if (self) {
        m_sharing = false;
        m_share->setEnabled(true);
        m_shareBusy->setBusy(false);
    }
    if (failure.isEmpty())
        co_return;
    // Logged even when the screen is gone; only the toast needs a living screen, and it is left
    // out when no host is found.
    AppLogger::error(QStringLiteral("Failed to share logs: ") + failure);
    if (!self)
        co_return;
    const QString text = QStringLiteral("Failed to export logs: ") + failure;
    if (ToastHost *host = ToastHost::of(self))
        host->show(ToastKind::Error, text, std::chrono::seconds(4));
}

} // namespace ondrel
