#include "ondrel_setup_app/components/routing/scroll_anchor.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>

namespace ondrel {

namespace {

int topIn(const QWidget *viewport, const QWidget *w)
{
    return w->mapTo(viewport, QPoint(0, 0)).y();
}

} // namespace

ScrollAnchor *ScrollAnchor::attach(QScrollArea *area)
{
    if (auto *anchor = area->findChild<ScrollAnchor *>(QString(), Qt::FindDirectChildrenOnly))
        return anchor;
    return new ScrollAnchor(area);
}

void ScrollAnchor::holdAround(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        auto *anchor = area ? area->findChild<ScrollAnchor *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        if (anchor && !anchor->m_held) {
            anchor->m_held = true;
            anchor->schedule();
        }
    }
}

void ScrollAnchor::settleAround(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        auto *anchor = area ? area->findChild<ScrollAnchor *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        if (anchor && anchor->m_queued)
            anchor->settle();
    }
}

ScrollAnchor::ScrollAnchor(QScrollArea *area) : QObject(area), m_area(area)
{
    QScrollBar *bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        // QScrollBar clamps its value right after telling of the new range.
        m_rangeChanging = true;
        schedule();
    });
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (m_adjusting)
            return;
        if (m_rangeChanging || m_held) {
            schedule();
            return;
        }
        // Scrolled by the user or on purpose: this is the place now.
        capture();
    });
    watchContent();
    capture();
}

void ScrollAnchor::watchContent()
{
    QWidget *content = m_area->widget();
    if (content == m_content)
        return;
    if (m_content)
        m_content->removeEventFilter(this);
    m_content = content;
    if (content)
        content->installEventFilter(this);
}

bool ScrollAnchor::eventFilter(QObject *watched, QEvent *event)
{
    // The content's own layout has already moved its children when its filters see the
    // request; the scroll area resizes the content afterwards.
    if (watched == m_content && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        schedule();
    return QObject::eventFilter(watched, event);
}

void ScrollAnchor::schedule()
{
    if (m_queued)
        return;
    m_queued = true;
    // Posted at normal priority: handled after the layout requests posted meanwhile and
    // before the paint, which Qt posts at low priority.
    QMetaObject::invokeMethod(this, &ScrollAnchor::settle, Qt::QueuedConnection);
}

void ScrollAnchor::settle()
{
    m_queued = false;
    watchContent();
    restore();
    m_held = false;
    m_rangeChanging = false;
    capture();
}

void ScrollAnchor::capture()
{
    m_marks.clear();
    m_capturedValue = m_area->verticalScrollBar()->value();
    QWidget *content = m_content;
    QWidget *viewport = m_area->viewport();
    if (!content || !content->isVisible())
        return;
    const int height = viewport->height();
    const auto mark = [&](QWidget *w) { m_marks.append({w, topIn(viewport, w)}); };
    // The focused control, when the user sees it.
    QWidget *focus = QApplication::focusWidget();
    if (focus && content->isAncestorOf(focus) && focus->isVisible()) {
        const int top = topIn(viewport, focus);
        if (top < height && top + focus->height() > 0)
            mark(focus);
    }
    // The first widget in view, the most particular one of those starting at that line,
    // then the widgets around it (what stays when it goes).
    QWidget *first = nullptr;
    int firstTop = 0;
    for (QWidget *w : content->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        const int top = topIn(viewport, w);
        if (top < 0 || top >= height)
            continue;
        if (!first || top < firstTop || (top == firstTop && w->height() < first->height())) {
            first = w;
            firstTop = top;
        }
    }
    for (QWidget *w = first; w && w != content; w = w->parentWidget())
        mark(w);
}

void ScrollAnchor::restore()
{
    QScrollBar *bar = m_area->verticalScrollBar();
    QWidget *content = m_content;
    // At the very top what grows above is shown, unless the place is held.
    if (!content || (m_capturedValue == 0 && !m_held))
        return;
    // Held with nothing left of what was seen: the scroll position itself.
    std::optional<int> target;
    if (m_held)
        target = m_capturedValue;
    for (const Mark &m : std::as_const(m_marks)) {
        if (m.widget && m.widget->isVisible() && content->isAncestorOf(m.widget)) {
            target = bar->value() + topIn(m_area->viewport(), m.widget) - m.y;
            break;
        }
    }
    if (!target || *target == bar->value())
        return;
    m_adjusting = true;
    bar->setValue(*target);
    m_adjusting = false;
}

} // namespace ondrel
