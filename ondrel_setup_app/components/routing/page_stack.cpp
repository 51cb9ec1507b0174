#include "ondrel_setup_app/components/routing/page_stack.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_setup_app/components/question/window_overlay.h"
#include "ondrel_setup_app/components/routing/focus_in_view.h"
#include "ondrel_setup_app/components/routing/scroll_anchor.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QTimer>
#include <tuple>
#include <utility>

namespace ondrel {

void orderTabStopsOfPages(QWidget *window)
{
    QList<PageStack *> stacks = window->findChildren<PageStack *>();
    if (auto *own = qobject_cast<PageStack *>(window))
        stacks.prepend(own);
    for (PageStack *stack : std::as_const(stacks)) {
        if (!stack->isVisible())
            continue;
        QWidget *page = stack->currentWidget();
        chainTabOrder(stack->frameTabStops() + (page ? tabStopsInReadingOrder(page) : QList<QWidget *>()));
    }
}

QWidget *nextTabStop(QWidget *from, bool next)
{
    QWidget *window = from->window();
    // The page's controls may have come (or moved) since the last step: each step goes
    // along the order the page reads in now.
    orderTabStopsOfPages(window);
    QWidget *w = from;
    for (int guard = 0; guard < 100000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            return nullptr;
        if (w->window() == window && w != window && isTabStop(w))
            return w;
    }
    return nullptr;
}

bool focusNextTabStop(QWidget *from, bool next)
{
    QWidget *stop = nextTabStop(from, next);
    if (!stop)
        return false;
    stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

/// Whether `w` stands in a title bar of `page` that leads back: its Back arrow, or an
/// action beside it.
bool inBarLeadingBack(const QWidget *w, const QWidget *page)
{
    for (const QWidget *p = w; p && p != page; p = p->parentWidget()) {
        if (auto *bar = qobject_cast<const AppBar *>(p))
            return bar->leadingIcon() == QLatin1String("arrow_back");
    }
    return false;
}

} // namespace

QWidget *openingFocusOf(QWidget *page)
{
    if (!page)
        return nullptr;
    if (auto *chooser = dynamic_cast<FocusChoosingPage *>(page)) {
        if (QWidget *chosen = chooser->openingFocus(); chosen && page->isAncestorOf(chosen) && isTabStop(chosen))
            return chosen;
    }
    for (QWidget *w : tabStopsInReadingOrder(page)) {
        if (!inBarLeadingBack(w, page))
            return w;
    }
    return nullptr;
}

namespace {

/// Whether `r` stands in `place` or after it in reading order: on its line (its middle
/// within the place's height) and not left of it, or starting lower than it. Only the
/// tops and middles count: the controls around a place that was just emptied may still
/// be stretched over it until their layout has settled.
bool atOrAfter(const QRect &place, const QRect &r)
{
    const int middle = r.center().y();
    if (middle >= place.top() && middle <= place.bottom())
        return r.left() >= place.left();
    return r.top() >= place.top();
}

/// Which of two places reads first.
bool readsBefore(const QRect &a, const QRect &b) { return std::pair(a.top(), a.left()) < std::pair(b.top(), b.left()); }

} // namespace

PageStack::PageStack(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("ShellStack"));
    new FocusInView(this);
    connect(qApp, &QApplication::focusChanged, this, &PageStack::onFocusChanged);
    connect(this, &QStackedWidget::currentChanged, this, &PageStack::onPageShown);
    qApp->installEventFilter(this);
}

PageStack::~PageStack()
{
    // The pages are destroyed after this body, and the focus changes as they go: this
    // object no longer hears of it.
    disconnect(qApp, &QApplication::focusChanged, this, &PageStack::onFocusChanged);
    qApp->removeEventFilter(this);
}

PageStack::Place PageStack::placeOf(const QWidget *control) const
{
    // The control may be in its destructor: only what every widget holds is read.
    QWidget *in = nullptr;
    QScrollArea *around = nullptr;
    for (QWidget *w = control->parentWidget(); w && w != this && !in; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->viewport()->isAncestorOf(control)) {
            // The content the area holds, also while the area is handing it over.
            QWidget *content = area->widget();
            for (QWidget *c = const_cast<QWidget *>(control); !content && c && c != area; c = c->parentWidget())
                if (c->parentWidget() == area->viewport())
                    content = c;
            if (content && content->isAncestorOf(control)) {
                in = content;
                around = area;
            }
        }
    }
    if (!in)
        in = currentWidget();
    if (!in || !in->isAncestorOf(control))
        return {};
    return {in, QRect(control->mapTo(in, QPoint(0, 0)), control->size()), around};
}

QWidget *PageStack::restingPlaceFor(const QWidget *control)
{
    for (QWidget *w = control->parentWidget(); w && w != this; w = w->parentWidget()) {
        if (w->isEnabled() && w->isVisible())
            return w;
    }
    return this;
}

void PageStack::rest(QWidget *control, QWidget *place, const Place &stood)
{
    forget();
    // A control of a page that went as a whole has nothing to come back to: the page shown
    // next decides where the focus goes. A control that went while its page stays (a form
    // built anew after a save) is stood in for by where it stood.
    if (place != this && (control || stood.in || stood.area)) {
        m_lost = control;
        // The widget that takes the focus for the place (a scroll area's viewport hands it
        // to the area).
        QWidget *takes = place;
        while (takes->focusProxy())
            takes = takes->focusProxy();
        m_resting = takes;
        m_stood = stood;
        // The page finishes what it does now first (a section built anew puts its controls
        // in place, and its own code may give the focus to one of them); the focus settles
        // once what that posts has run as well.
        QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { settle(); }); });
    }
    // Qt's scroll area brings the place into view after this (the middle of a whole page's
    // content when the focus rests there): the page stays where the user sees it.
    ScrollAnchor::holdAround(place);
    m_moving = true;
    place->setFocus(Qt::OtherFocusReason);
    m_moving = false;
}

void PageStack::settle()
{
    if (!m_resting || m_standingIn || window()->focusWidget() != m_resting)
        return; // the focus went on meanwhile
    // A control that gave the focus up and still takes it: the focus rests, and Tab goes
    // on from it.
    if (m_lost && isTabStop(m_lost))
        return;
    bool backwards = false;
    QWidget *standIn = standInFor(m_lost, backwards);
    if (!standIn)
        return;
    m_resting = standIn;
    m_standingIn = true;
    // A reason of the keyboard: the stand-in shows its focus ring, and comes into view.
    m_moving = true;
    standIn->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    m_moving = false;
}

QWidget *PageStack::standInFor(QWidget *control, bool &backwards) const
{
    QWidget *page = currentWidget();
    if (!page)
        return nullptr;
    const auto inPage = [page](const QWidget *w) { return w && page->isAncestorOf(w); };
    // The next stop along the Tab order, or the previous one when the control was the
    // page's last: from a disabled control that is still shown in its place in the order,
    // ...
    if (control && control->window() == window() && control->isVisible()) {
        if (QWidget *next = nextTabStop(control, true); inPage(next))
            return next;
        QWidget *previous = nextTabStop(control, false);
        backwards = true;
        return inPage(previous) ? previous : nullptr;
    }
    // ... else by where it stood, in reading order (a page that orders its Tab stops as
    // they are shown leaves a hidden control out of its order): the stop that now stands
    // in its place (the same control built anew, or the one that moved up into its place)
    // or else the first after it.
    QWidget *in = m_stood.in;
    // The content it stood in was built anew: the area's content now, at the same place.
    if (!in && m_stood.area && m_stood.area->widget())
        in = m_stood.area->widget();
    const QRect place = m_stood.rect;
    QList<std::pair<QWidget *, QRect>> stops; // the Tab stops around where the control stood
    if (in && (in == page || page->isAncestorOf(in))) {
        for (QWidget *w : in->findChildren<QWidget *>()) {
            if (isTabStop(w))
                stops.append({w, QRect(w->mapTo(in, QPoint(0, 0)), w->size())});
        }
    }
    QWidget *after = nullptr;
    QWidget *before = nullptr;
    QRect afterAt;
    QRect beforeAt;
    for (const auto &[w, r] : stops) {
        if (atOrAfter(place, r)) {
            if (!after || readsBefore(r, afterAt))
                std::tie(after, afterAt) = std::pair(w, r);
        } else if (!before || readsBefore(beforeAt, r)) {
            std::tie(before, beforeAt) = std::pair(w, r);
        }
    }
    if (after)
        return after;
    backwards = before != nullptr;
    if (before)
        return before;
    // Nothing where it stood: the page's first stop after where the focus rests.
    QWidget *next = m_resting ? nextTabStop(m_resting, true) : nullptr;
    backwards = false;
    return inPage(next) ? next : nullptr;
}

void PageStack::forget()
{
    m_lost = nullptr;
    m_resting = nullptr;
    m_standingIn = false;
    m_stood = {};
}

bool PageStack::focusNextPrevChild(bool next)
{
    QWidget *focus = window()->focusWidget();
    if (!m_moving && focus && isAncestorOf(focus)) {
        // Qt hands the focus on from a control that is being disabled or hidden.
        if (!focus->isEnabled() || !focus->isVisible()) {
            switch (ButtonSpinner::focusHold(focus)) {
            case ButtonSpinner::FocusHold::Keep: return true; // a busy button keeps it while its work disables it
            case ButtonSpinner::FocusHold::GoOn:
                return focusNextTabStop(focus, next) || QStackedWidget::focusNextPrevChild(next);
            case ButtonSpinner::FocusHold::Other: break;
            }
            rest(focus, restingPlaceFor(focus), placeOf(focus));
            return true;
        }
        // Tab from where the focus rests: on from the control that left it there.
        if (focus == m_resting && !m_standingIn && m_lost && goOnFrom(m_lost, next))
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

void PageStack::onPageShown()
{
    QWidget *page = currentWidget();
    m_opened = page;
    m_stackChoice = nullptr;
    if (!page)
        return;
    // The stacked layout has moved the focus from the page that went: on a page shown
    // again to the control that had it there, on a page shown for the first time to its
    // first control along the focus chain, which need not be the first the user reads.
    static const char *const kShownBefore = "ondrelPageShownBefore";
    QWidget *focus = window()->focusWidget();
    if (!page->property(kShownBefore).toBool() && focus && page->isAncestorOf(focus))
        m_stackChoice = focus;
    page->setProperty(kShownBefore, true);
    focusOpenedPageLater();
}

void PageStack::focusOpenedPageLater()
{
    if (std::exchange(m_openingPosted, true))
        return;
    // The page lays itself out and runs what that posts (its own choice of a control).
    QTimer::singleShot(0, this, [this] {
        QTimer::singleShot(0, this, [this] {
            m_openingPosted = false;
            focusOpenedPage();
        });
    });
}

bool PageStack::focusUnseen() const
{
    QWidget *focus = window()->focusWidget();
    if (!focus || focus == window())
        return true;
    if (isTabStop(focus))
        return false;
    for (QWidget *w = focus; w && w != window(); w = w->parentWidget()) {
        if (w == this)
            return true;
    }
    // The frame around the stack holds it (the menu shell itself).
    return focus == parentWidget();
}

void PageStack::focusOpenedPage()
{
    QWidget *page = m_opened;
    if (!page || page != currentWidget()) {
        m_opened = nullptr;
        return;
    }
    // Not while the focus of a control that went is being settled, nor in a window that
    // takes no keys now (it goes on once the window is active again).
    if (m_resting || !isVisible() || !window()->isActiveWindow())
        return;
    QWidget *focus = window()->focusWidget();
    if (!focusUnseen() && !(focus && focus == m_stackChoice)) {
        m_opened = nullptr;
        return;
    }
    QWidget *first = openingFocusOf(page);
    if (!first)
        return; // the first control of its content that comes takes it
    m_opened = nullptr;
    m_moving = true;
    // Given as the keyboard gives it, so that it shows its ring (also when the stacked
    // layout chose that control already).
    if (focus == first)
        page->setFocus(Qt::OtherFocusReason);
    first->setFocus(Qt::TabFocusReason);
    m_moving = false;
}

bool PageStack::partWithoutStop(QWidget *widget) const
{
    // The window itself is where the focus is parked on purpose (no control has it): it
    // stays there.
    if (!widget || !isVisible() || widget == window() || widget->window() != window() || isTabStop(widget))
        return false;
    // Not a part of what holds the window over the pages (a question, a card, the drawer)
    // nor of another stack's pages.
    for (QWidget *w = widget; w && w != window(); w = w->parentWidget()) {
        if (w == this)
            return true;
        if (qobject_cast<WindowOverlay *>(w) || qobject_cast<PageStack *>(w))
            return false;
        if (w->objectName() == QLatin1String("DrawerOverlay"))
            return false;
    }
    return true;
}

void PageStack::focusPartLater(QWidget *part)
{
    QPointer<QWidget> guard(part);
    QTimer::singleShot(0, this, [this, guard] {
        QTimer::singleShot(0, this, [this, guard] {
            if (!guard || guard != QApplication::focusWidget() || guard == m_resting || !partWithoutStop(guard) ||
                QApplication::activeWindow() != window())
                return;
            // A Tab stop inside the part (a row of controls), else the page's own first.
            QWidget *page = currentWidget();
            QWidget *stop = nullptr;
            const bool whole = guard == this || !isAncestorOf(guard) || guard == page;
            if (!whole) {
                const QList<QWidget *> inside = tabStopsInReadingOrder(guard);
                stop = inside.isEmpty() ? nullptr : inside.first();
            }
            if (!stop)
                stop = openingFocusOf(page);
            if (!stop)
                return;
            m_moving = true;
            stop->setFocus(Qt::TabFocusReason);
            m_moving = false;
        });
    });
}

void PageStack::onFocusChanged(QWidget *old, QWidget *now)
{
    // The focus on a control the user sees, put there by the page or the user: the page
    // that opened has nothing left to do.
    if (m_opened && now && now != m_stackChoice && isTabStop(now))
        m_opened = nullptr;
    if (m_moving)
        return;
    // The focus went on within the window: nothing to give back any more.
    if (now && now != m_resting && now->window() == window())
        forget();
    if (now || !old || !isAncestorOf(old) || QApplication::activeWindow() != window())
        return;
    // Given up, or gone with its control (which may be in its destructor now: it and its
    // ancestors are only remembered here, with where it stood, and looked at once the
    // event loop has run).
    QList<QPointer<QWidget>> places;
    for (QWidget *w = old->parentWidget(); w && w != this; w = w->parentWidget())
        places << QPointer<QWidget>(w);
    places << QPointer<QWidget>(this);
    QTimer::singleShot(0, this, [this, control = QPointer<QWidget>(old), places, stood = placeOf(old)] {
        if (QApplication::focusWidget() || QApplication::activeWindow() != window())
            return;
        for (const QPointer<QWidget> &place : places) {
            if (place && (place == this || isAncestorOf(place)) && place->isEnabled() && place->isVisible()) {
                rest(control, place, stood);
                return;
            }
        }
    });
}

bool PageStack::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_opened && !m_openingPosted && (type == QEvent::Show || type == QEvent::WindowActivate)) {
        // A control of the page that opened came, or its window takes keys again.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == window() || m_opened->isAncestorOf(widget)))
            focusOpenedPageLater();
    }
    if (type == QEvent::FocusIn && !m_moving && static_cast<QFocusEvent *>(event)->reason() == Qt::OtherFocusReason) {
        // The app put the focus on a part of the window that is no Tab stop (a question or
        // a card that closes giving it back to the page, or to a control that no longer
        // takes it): it goes on to a named control once what the app does now has run.
        // Compared by address first: focus also goes to items of the web engine's scene,
        // which carry no run-time type information and must not be touched.
        QWidget *widget = QApplication::focusWidget();
        if (widget && static_cast<QObject *>(widget) == watched && widget != m_resting && partWithoutStop(widget))
            focusPartLater(widget);
    }
    if (type == QEvent::Show) {
        // The pages' scroll areas keep what the user sees in place when their content
        // changes its height.
        if (auto *area = qobject_cast<QScrollArea *>(watched); area && isAncestorOf(area))
            ScrollAnchor::attach(area);
    }
    if ((type == QEvent::EnabledChange || type == QEvent::Show) && watched == m_lost && m_lost) {
        // Back again while the focus is still where it was put for it: it takes the focus
        // back.
        QWidget *control = m_lost;
        if (control->isEnabled() && control->isVisible() && window()->focusWidget() == m_resting) {
            forget();
            control->setFocus(Qt::OtherFocusReason);
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

} // namespace ondrel
