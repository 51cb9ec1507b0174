#include "ondrel_setup_app/components/routing/focus_in_view.h"

#include "ondrel_setup_app/components/routing/scroll_anchor.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace ondrel {

namespace {

/// Where the view of `length` pixels that starts at `start` starts when it shows [from, to)
/// whole, moved as little as it takes (with up to `margin` pixels around it where there is
/// room); as much of it as fits when it is larger, and not moved when it fills the view.
int viewStartShowing(int start, int length, int from, int to, int margin)
{
    if (from >= start && to <= start + length)
        return start;
    const int size = to - from;
    if (size >= length) {
        if (from <= start && to >= start + length)
            return start;
        return from > start ? from : to - length;
    }
    const int room = std::min(margin, (length - size) / 2);
    return from < start ? from - room : to + room - length;
}

/// The scroll areas around `control`, from the innermost out, each with its content.
template <typename Visit>
void forEachAreaAround(const QWidget *control, Visit visit)
{
    const QWidget *inside = control;
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        QWidget *content = area ? area->widget() : nullptr;
        if (content && (content == inside || content->isAncestorOf(inside))) {
            visit(area, content);
            inside = area;
        }
        if (w->isWindow())
            return;
    }
}

/// Whether `control` lies whole in the view of every scroll area around it.
bool wholeInView(const QWidget *control)
{
    bool whole = true;
    forEachAreaAround(control, [&](QScrollArea *area, QWidget *) {
        const QWidget *viewport = area->viewport();
        const QRect r(control->mapTo(viewport, QPoint(0, 0)), control->size());
        whole = whole && viewport->rect().contains(r);
    });
    return whole;
}

} // namespace

void showWhole(QWidget *control, int margin)
{
    // The part of the control still to be shown, in the coordinates of `from`: the control,
    // then the viewport of the area that shows it.
    const QWidget *from = control;
    QRect part = control->rect();
    forEachAreaAround(control, [&](QScrollArea *area, QWidget *content) {
        if (part.isEmpty())
            return;
        QWidget *viewport = area->viewport();
        const QRect inContent(from->mapTo(content, part.topLeft()), part.size());
        const QRect seen(content->mapFrom(viewport, QPoint(0, 0)), viewport->size());
        const int dx =
            viewStartShowing(seen.left(), seen.width(), inContent.left(), inContent.right() + 1, margin) - seen.left();
        const int dy =
            viewStartShowing(seen.top(), seen.height(), inContent.top(), inContent.bottom() + 1, margin) - seen.top();
        if (dx != 0) {
            QScrollBar *bar = area->horizontalScrollBar();
            bar->setValue(bar->value() + (area->isRightToLeft() ? -dx : dx));
        }
        if (dy != 0)
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + dy);
        part = QRect(content->mapTo(viewport, inContent.topLeft()), inContent.size()) & viewport->rect();
        from = viewport;
    });
}

void settleLayouts()
{
    // A layout that settles may ask its parent's layout to settle in turn, on a later
    // round: a few rounds reach the window.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

ScrollPlace ScrollPlace::around(const QWidget *control)
{
    ScrollPlace place;
    forEachAreaAround(control, [&place](QScrollArea *area, QWidget *) {
        for (QAbstractSlider *bar : {static_cast<QAbstractSlider *>(area->horizontalScrollBar()),
                                     static_cast<QAbstractSlider *>(area->verticalScrollBar())})
            place.m_bars.append({bar, bar->value()});
    });
    return place;
}

bool ScrollPlace::restoreFor(const QWidget *control, bool *reached) const
{
    QList<std::pair<QAbstractSlider *, int>> now;
    bool all = true;
    for (const auto &[bar, value] : m_bars) {
        if (bar) {
            now.append({bar, bar->value()});
            bar->setValue(value);
            all = all && bar->value() == value;
        }
    }
    const bool whole = wholeInView(control);
    if (!whole) {
        for (const auto &[bar, value] : std::as_const(now))
            bar->setValue(value);
    }
    if (reached)
        *reached = whole && all;
    return whole;
}

FocusInView::FocusInView(QWidget *within) : QObject(within), m_within(within)
{
    qApp->installEventFilter(this);
}

FocusInView::~FocusInView() { qApp->removeEventFilter(this); }

void FocusInView::preferPlace(QWidget *control, const ScrollPlace &place)
{
    for (FocusInView *keeper : control->window()->findChildren<FocusInView *>()) {
        if (keeper->m_control == control && keeper->m_following) {
            keeper->m_place = place;
            keeper->schedule();
        }
    }
}

void FocusInView::follow(QWidget *control, bool follow)
{
    if (control != m_control) {
        m_control = control;
        m_place = {};
        watchScrolling(control);
    }
    m_following = follow;
}

void FocusInView::watchScrolling(QWidget *control)
{
    for (const QPointer<QAbstractSlider> &bar : std::as_const(m_bars)) {
        if (bar)
            disconnect(bar, nullptr, this, nullptr);
    }
    m_bars.clear();
    if (!control)
        return;
    // The user's own scrolling: the wheel, the keys of a scroll area, the bar.
    forEachAreaAround(control, [this](QScrollArea *area, QWidget *) {
        for (QAbstractSlider *bar : {static_cast<QAbstractSlider *>(area->horizontalScrollBar()),
                                     static_cast<QAbstractSlider *>(area->verticalScrollBar())}) {
            connect(bar, &QAbstractSlider::actionTriggered, this, &FocusInView::userScrolled);
            m_bars.append(bar);
        }
    });
}

bool FocusInView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn && watched == QApplication::focusWidget()) {
        // Focus events also reach the items of a web view's scene, some of them objects
        // without type information: the watched object itself is asked nothing.
        QWidget *control = QApplication::focusWidget();
        if (control->window() != m_within->window())
            return false;
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::MouseFocusReason:
            // Where the user points: nothing moves under the mouse.
            follow(control, false);
            return false;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            // Back from another window or a menu: the focus is where it was, and so are the
            // areas, as the user left them.
            if (control == m_control)
                return false;
            break;
        default:
            break;
        }
        // A focus that rests on a part of the page for a control that went is no control
        // to show: the page stays where the user sees it.
        if (!isTabStop(control)) {
            follow(control, false);
            return false;
        }
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            showWhole(control);
        follow(control, true);
        schedule();
    } else if (type == QEvent::UpdateRequest && m_queued && watched == m_within->window()) {
        // The window draws a frame now: the focus is in view in it.
        bringIntoView();
    } else if ((type == QEvent::Move || type == QEvent::Resize) && m_following && m_control && !m_adjusting &&
               watched->isWidgetType()) {
        // The control moved, or an area around it changed its size.
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_control || widget->isAncestorOf(m_control))
            schedule();
    } else if (type == QEvent::Scroll && m_control && watched->isWidgetType() &&
               static_cast<QWidget *>(watched)->isAncestorOf(m_control)) {
        // Dragged by the user (a scroll area's viewport takes the scroller's steps).
        userScrolled();
    }
    return false;
}

void FocusInView::schedule()
{
    if (m_queued)
        return;
    m_queued = true;
    // Posted at normal priority: after the layout requests posted meanwhile, before the
    // paint, which Qt posts at low priority.
    QMetaObject::invokeMethod(this, &FocusInView::bringIntoView, Qt::QueuedConnection);
}

void FocusInView::bringIntoView()
{
    m_queued = false;
    const auto shown = [this] {
        return m_following && m_control && QApplication::focusWidget() == m_control && m_control->isVisible();
    };
    if (!shown())
        return;
    m_adjusting = true;
    settleLayouts();
    if (shown()) {
        // What keeps the areas' places through a change of their content goes first.
        ScrollAnchor::settleAround(m_control);
        // Where the control was seen before (the place it is given back at), as long as
        // it shows whole there; the areas may have room for that place only later (a row
        // that fills up again), and once there they go on as the user moves them.
        bool reached = false;
        if (!m_place.restoreFor(m_control, &reached))
            showWhole(m_control);
        if (reached)
            m_place = {};
    }
    m_adjusting = false;
}

} // namespace ondrel
