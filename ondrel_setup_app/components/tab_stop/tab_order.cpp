#include "ondrel_setup_app/components/tab_stop/tab_order.h"

#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <utility>

namespace ondrel {

namespace {

/// A Tab stop where it stands, or a scroll area's block of stops (in their own order)
/// where the area stands.
struct Placed {
    QRect r;
    QList<QWidget *> stops;
    qsizetype index = 0; // ties keep the order in the tree
};

/// The stops under `parent`, placed in `root`'s coordinates.
void collect(QWidget *root, QWidget *parent, QList<Placed> &out)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || !w->isVisibleTo(root))
            continue;
        const QRect at(w->mapTo(root, QPoint(0, 0)), w->size());
        // Disabled controls keep their place in the order.
        const bool stop = isTabStop(w, {.shownIn = root, .evenDisabled = true});
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            // What scrolls is read in the content's own coordinates (a control scrolled
            // out of view would otherwise read before or after the whole page), and the
            // block stands where the area does.
            auto *scroll = qobject_cast<QScrollArea *>(area);
            const QList<QWidget *> inside =
                scroll && scroll->widget() ? tabStopsInReadingOrder(scroll->widget()) : tabStopsInReadingOrder(area);
            if (!inside.isEmpty()) {
                area->setFocusPolicy(Qt::NoFocus); // its content takes the Tab stops
                out.append({at, inside, out.size()});
            } else if (stop) {
                out.append({at, {w}, out.size()});
            }
            continue;
        }
        if (stop)
            out.append({at, {w}, out.size()});
        else
            collect(root, w, out);
    }
}

} // namespace

QList<QWidget *> tabStopsInReadingOrder(QWidget *root)
{
    QList<Placed> placed;
    collect(root, root, placed);
    // Lines: a stop whose middle lies within the height of the line so far joins it.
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
            out << placed[i].stops;
        lineStart = end;
    };
    for (qsizetype i = 0; i < placed.size(); ++i) {
        if (i > lineStart && placed[i].r.center().y() >= lineBottom)
            closeLine(i);
        if (i == lineStart)
            lineBottom = placed[i].r.bottom() + 1;
        else
            lineBottom = std::max(lineBottom, placed[i].r.bottom() + 1);
    }
    closeLine(placed.size());
    return out;
}

void chainTabOrder(const QList<QWidget *> &order)
{
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

} // namespace ondrel
