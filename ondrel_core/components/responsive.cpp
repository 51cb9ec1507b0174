/*
 * Keeps two layouts in a stack and shows the one that fits the window's width. Resizes are
 * observed through an event filter on the enclosing window, or through event() when this widget is
 * itself the window, and they lead to update(). On a switch, update() looks up the counterpart of
 * the focused control first, changes the page, moves the focus and then emits layoutChanged.
 * watchWindow() has to follow each change of parent, since the filter would otherwise stay on the
 * former window.
 */
#include "ondrel_core/components/responsive.h"

#include "ondrel_core/theme/breakpoints.h"

#include <QApplication>
#include <QEvent>
#include <QVariant>

namespace ondrel {

namespace {

constexpr char kCounterpartKey[] = "counterpartKey";

/// The control of `layout` with `key` that can take the focus, or null.
QWidget *controlWithKey(QWidget *layout, const QString &key)
{
    // Widgets without a key yield an empty string, so an empty search key would match the first
    // unmarked control.
    if (key.isEmpty())
        return nullptr;
    for (QWidget *w : layout->findChildren<QWidget *>()) {
        // Visibility is tested relative to the layout because its page is not the current one yet,
        // which would make isVisible false for its controls.
        if (counterpartKey(w) == key && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() &&
            w->isVisibleTo(layout))
            return w;
    }
    return nullptr;
}

} // namespace

void setCounterpartKey(QWidget *control, const QString &key)
{
    control->setProperty(kCounterpartKey, key);
}

QString counterpartKey(const QWidget *control)
{
    return control->property(kCounterpartKey).toString();
}

Responsive::Responsive(QWidget *mobileChild, QWidget *desktopChild, QWidget *parent, ReadingOrder order)
    : QWidget(parent), m_mobile(mobileChild), m_desktop(desktopChild), m_stack(new QStackedLayout(this)),
      m_order(std::move(order))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_mobile);
    m_stack->addWidget(m_desktop);
    watchWindow();
    update();
}

QWidget *Responsive::currentChild() const { return m_stack->currentWidget(); }

void Responsive::watchWindow()
{
    QWidget *w = window();
    if (w == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = w;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

// Hides QWidget::update within this class: a call here chooses the layout rather than asking for a
// repaint. The stack starts on the mobile child, so a wide start already switches inside the
// constructor, before a caller can connect to layoutChanged.
void Responsive::update()
{
    const bool mobile = ResponsiveExt::mobile(this);
    QWidget *want = mobile ? m_mobile : m_desktop;
    QWidget *was = m_stack->currentWidget();
    if (was == want)
        return;
    // Looked up while the layout the focus is in is still shown, in its reading order.
    QWidget *focus = QApplication::focusWidget();
    QWidget *counterpart = focus && was && was->isAncestorOf(focus) ? counterpartIn(want, focus, was) : nullptr;
    m_stack->setCurrentWidget(want);
    // The page has just been made current, so its controls are visible by now if this widget is on
    // screen; otherwise the focus is left alone.
    if (counterpart && counterpart->isVisible())
        counterpart->setFocus(Qt::OtherFocusReason);
    emit layoutChanged(mobile);
}

QWidget *Responsive::counterpartIn(QWidget *layout, QWidget *control, QWidget *from) const
{
    // The control's own counterpart, or that of the part of the layout it belongs to.
    for (QWidget *w = control; w && w != from; w = w->parentWidget()) {
        if (QWidget *same = controlWithKey(layout, counterpartKey(w)))
            return same;
    }
    // The nearest control before or after it that has one.
    const QList<QWidget *> order = m_order ? m_order(from) : from->findChildren<QWidget *>();
    const qsizetype at = order.indexOf(control);
    // A reading order supplied by the caller may leave the control out, and then there is no
    // position to search from.
    if (at < 0)
        return nullptr;
    for (qsizetype distance = 1; distance < order.size(); ++distance) {
        // Searches outwards, the earlier neighbour first: from index 3 it tries 2, 4, 1, 5 and so
        // on, skipping indexes outside the list.
        for (const qsizetype i : {at - distance, at + distance}) {
            if (i < 0 || i >= order.size())
                continue;
            if (QWidget *near = controlWithKey(layout, counterpartKey(order[i])))
                return near;
        }
    }
    return nullptr;
}

bool Responsive::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        update();
    return QWidget::eventFilter(watched, event);
}

void Responsive::showEvent(QShowEvent *event)
{
    watchWindow();
    update();
    QWidget::showEvent(event);
}

bool Responsive::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        watchWindow();
        update();
    } else if (event->type() == QEvent::Resize && window() == this) {
        update();
    }
    return QWidget::event(event);
}

} // namespace ondrel
