/*
 * Works out the order in which a page is read from where its widgets stand, then hands that order
 * to Qt. Collecting walks the widget tree depth first, sorting by top edge and grouping into lines
 * follows, and each line is sorted by left edge as it closes. Collecting also changes focus
 * policies, so asking for the order is not a pure query.
 */
#include "ondrel_setup_app/components/tab_order.h"

#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QAbstractScrollArea>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace ondrel {

QList<QWidget *> tabStopsInReadingOrder(QWidget *root)
{
    QList<QWidget *> stops;
    const std::function<void(QWidget *)> collect = [&](QWidget *parent) {
        for (QObject *o : parent->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w->isWindow() || !w->isVisibleTo(root))
                continue;
            // Disabled controls keep their place in the order.
            const bool stop = isTabStop(w, {.shownIn = root, .evenDisabled = true});
            if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
                const qsizetype before = stops.size();
                collect(area);
                // Growth of the shared list shows whether the recursive call found a stop inside
                // this area.
                if (stops.size() > before)
                    area->setFocusPolicy(Qt::NoFocus); // its content takes the Tab stops
                else if (stop)
                    stops << area;
                continue;
            }
            if (stop)
                stops << w;
            else
                collect(w);
        }
    };
    collect(root);
    // Lines: a stop whose middle lies within the height of the line so far joins it.
    struct Placed {
        QWidget *w;
        QRect r;
        qsizetype index; // ties keep the order in the tree
    };
    QList<Placed> placed;
    for (QWidget *w : stops)
        placed.append({w, QRect(w->mapTo(root, QPoint(0, 0)), w->size()), placed.size()});
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        return std::pair(a.r.top(), a.index) < std::pair(b.r.top(), b.index);
    });
    QList<QWidget *> out;
    qsizetype lineStart = 0;
    int lineBottom = std::numeric_limits<int>::min();
    const auto closeLine = [&](qsizetype end) {
        std::sort(placed.begin() + lineStart, placed.begin() + end, [](const Placed &a, const Placed &b) {
            return std::pair(a.r.left(), a.index) < std::pair(b.r.left(), b.index);
        });
        for (qsizetype i = lineStart; i < end; ++i)
            out << placed[i].w;
        lineStart = end;
    };
    for (qsizetype i = 0; i < placed.size(); ++i) {
        // With a first stop at y 0 and height 40, lineBottom is 40. A stop at y 10, height 20, has
        // its middle at 19 and joins; one at y 30, height 40, has it at 49 and starts a new line.
        if (i > lineStart && placed[i].r.center().y() >= lineBottom)
            closeLine(i);
        // QRect::bottom() is top + height - 1, so adding 1 gives the first row below the stop.
        if (i == lineStart)
            lineBottom = placed[i].r.bottom() + 1;
        else
            lineBottom = std::max(lineBottom, placed[i].r.bottom() + 1);
    }
    // No later stop closes the last line, so it is closed here; an empty list passes through
    // harmlessly.
    closeLine(placed.size());
    return out;
}

void chainTabOrder(const QList<QWidget *> &order)
{
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

} // namespace ondrel
