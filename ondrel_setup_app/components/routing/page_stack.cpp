#include "ondrel_setup_app/components/routing/page_stack.h"

#include "ondrel_setup_app/components/routing/scroll_anchor.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QTimer>

namespace ondrel {

bool focusNextTabStop(QWidget *from, bool next)
{
    QWidget *window = from->window();
    QWidget *w = from;
    for (int guard = 0; guard < 100000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            return false;
        if (w->window() == window && w != window && isTabStop(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

PageStack::PageStack(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("ShellStack"));
    connect(qApp, &QApplication::focusChanged, this, &PageStack::onFocusChanged);
    qApp->installEventFilter(this);
}

PageStack::~PageStack()
{
    // The pages are destroyed after this body, and the focus changes as they go: this
    // object no longer hears of it.
    disconnect(qApp, &QApplication::focusChanged, this, &PageStack::onFocusChanged);
    qApp->removeEventFilter(this);
}

QWidget *PageStack::restingPlaceFor(const QWidget *control)
{
    for (QWidget *w = control->parentWidget(); w && w != this; w = w->parentWidget()) {
        if (w->isEnabled() && w->isVisible())
            return w;
    }
    return this;
}

void PageStack::rest(QWidget *control, QWidget *place)
{
    forget();
    // A control of a page that went as a whole has nothing to come back to: the page shown
    // next decides where the focus goes.
    if (control && place != this) {
        m_lost = control;
        m_resting = place;
    }
    // Qt's scroll area brings the place into view after this (the middle of a whole page's
    // content when the focus rests there): the page stays where the user sees it.
    ScrollAnchor::holdAround(place);
    m_moving = true;
    place->setFocus(Qt::OtherFocusReason);
    m_moving = false;
}

void PageStack::forget()
{
    m_lost = nullptr;
    m_resting = nullptr;
}

bool PageStack::focusNextPrevChild(bool next)
{
    QWidget *focus = window()->focusWidget();
    if (!m_moving && focus && isAncestorOf(focus)) {
        // Qt hands the focus on from a control that is being disabled or hidden.
        if (!focus->isEnabled() || !focus->isVisible()) {
            rest(focus, restingPlaceFor(focus));
            return true;
        }
        // Tab from where the focus rests: on from the control that left it there.
        if (focus == m_resting && m_lost && goOnFrom(m_lost, next))
            return true;
        // Tab and Backtab as mirror images, also past controls that hand their focus on.
        if (focusNextTabStop(focus, next))
            return true;
    }
    return QStackedWidget::focusNextPrevChild(next);
}

bool PageStack::goOnFrom(QWidget *from, bool next)
{
    if (from->window() != window())
        return false;
    forget();
    return focusNextTabStop(from, next);
}

void PageStack::onFocusChanged(QWidget *old, QWidget *now)
{
    if (m_moving)
        return;
    // The focus went on within the window: nothing to give back any more.
    if (now && now != m_resting && now->window() == window())
        forget();
    if (now || !old || !isAncestorOf(old) || QApplication::activeWindow() != window())
        return;
    // Given up, or gone with its control (which may be in its destructor now: it and its
    // ancestors are only remembered here, and looked at once the event loop has run).
    QList<QPointer<QWidget>> places;
    for (QWidget *w = old->parentWidget(); w && w != this; w = w->parentWidget())
        places << QPointer<QWidget>(w);
    places << QPointer<QWidget>(this);
    QTimer::singleShot(0, this, [this, control = QPointer<QWidget>(old), places] {
        if (QApplication::focusWidget() || QApplication::activeWindow() != window())
            return;
        for (const QPointer<QWidget> &place : places) {
            if (place && (place == this || isAncestorOf(place)) && place->isEnabled() && place->isVisible()) {
                rest(control, place);
                return;
            }
        }
    });
}

void PageStack::bringIntoView(QWidget *control)
{
    for (QWidget *w = control->parentWidget(); w && w != this; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(control);
    }
}

bool PageStack::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        // The pages' scroll areas keep what the user sees in place when their content
        // changes its height.
        if (auto *area = qobject_cast<QScrollArea *>(watched); area && isAncestorOf(area))
            ScrollAnchor::attach(area);
    } else if (type == QEvent::FocusIn && watched == QApplication::focusWidget()) {
        // The widget that takes the focus is the application's focus widget by now. Focus
        // events also reach the items of a web view's scene, some of them objects without
        // type information, so the watched object itself is asked nothing.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        QWidget *widget = QApplication::focusWidget();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && isAncestorOf(widget))
            bringIntoView(widget);
    } else if ((type == QEvent::EnabledChange || type == QEvent::Show) && watched == m_lost && m_lost) {
        // Back again while the focus still rests where it left it: it takes the focus back.
        QWidget *control = m_lost;
        if (control->isEnabled() && control->isVisible() && window()->focusWidget() == m_resting) {
            forget();
            control->setFocus(Qt::OtherFocusReason);
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

} // namespace ondrel
