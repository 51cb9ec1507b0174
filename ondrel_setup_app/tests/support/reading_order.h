#pragma once
// The order in which a user reads the controls of a page, worked out from where they
// stand, independently of the app's own Tab order: row by row from the top, each row from
// the left; what a scroll area holds, in its own order, where the area stands.
//
//   const QList<QWidget *> expected = readingOrder(page);
//   QVERIFY2(tabbed == expected, qPrintable(describeControls(tabbed) + describeControls(expected)));
//   const QList<QWidget *> round = columnsReadingOrder(shell);   // side menu, trail, page
#include <QAbstractScrollArea>
#include <QList>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace ondrel::testing {

inline QString describeControl(const QWidget *w)
{
    if (!w)
        return QStringLiteral("(nothing)");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" \"") + w->accessibleName() + QLatin1Char('"');
    return name;
}

inline QString describeControls(const QList<QWidget *> &widgets)
{
    QStringList names;
    for (QWidget *w : widgets)
        names << describeControl(w);
    return QStringLiteral("\n  ") + names.join(QStringLiteral("\n  "));
}

/// What the user can Tab to: it takes the focus from Tab itself, is enabled and shown.
inline bool takesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled() && w->isVisible();
}

/// A control, or a scroll area's controls in their order, with the rectangle it covers.
struct ReadingBlock {
    QRect at;
    QList<QWidget *> controls;
    qsizetype index = 0; // equal places keep the order in the tree
};

inline QList<QWidget *> readingOrder(QWidget *root);

/// The blocks under `w`, in `root`'s coordinates: what takes Tab, and the scroll areas.
inline void blocksUnder(QWidget *root, QWidget *w, QList<ReadingBlock> &out)
{
    const QList<QWidget *> children = w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow() || !child->isVisible())
            continue;
        const QRect at(child->mapTo(root, QPoint(0, 0)), child->size());
        if (auto *area = qobject_cast<QAbstractScrollArea *>(child)) {
            auto *scroll = qobject_cast<QScrollArea *>(area);
            QWidget *content = scroll && scroll->widget() ? scroll->widget() : area->viewport();
            const QList<QWidget *> inside = readingOrder(content);
            if (!inside.isEmpty())
                out << ReadingBlock{at, inside, out.size()};
            else if (takesTab(area))
                out << ReadingBlock{at, {area}, out.size()};
        } else if (takesTab(child)) {
            out << ReadingBlock{at, {child}, out.size()};
        } else {
            blocksUnder(root, child, out);
        }
    }
}

/// The controls under `root` as the user reads them: row by row from the top, each row
/// from the left; two blocks share a row while they overlap in height by more than half
/// of the lower one's height.
inline QList<QWidget *> readingOrder(QWidget *root)
{
    QList<ReadingBlock> blocks;
    blocksUnder(root, root, blocks);
    std::sort(blocks.begin(), blocks.end(), [](const ReadingBlock &a, const ReadingBlock &b) {
        return std::pair(a.at.y(), a.index) < std::pair(b.at.y(), b.index);
    });
    QList<QList<ReadingBlock>> rows;
    int rowBottom = 0;
    for (const ReadingBlock &b : blocks) {
        const int overlap = rowBottom - b.at.y();
        if (!rows.isEmpty() && 2 * overlap > b.at.height())
            rows.last() << b;
        else
            rows.append({b});
        rowBottom = rows.last().size() == 1 ? b.at.y() + b.at.height() : std::max(rowBottom, b.at.y() + b.at.height());
    }
    QList<QWidget *> out;
    for (QList<ReadingBlock> &row : rows) {
        std::sort(row.begin(), row.end(), [](const ReadingBlock &a, const ReadingBlock &b) {
            return std::pair(a.at.x(), a.index) < std::pair(b.at.x(), b.index);
        });
        for (const ReadingBlock &b : row)
            out << b.controls;
    }
    return out;
}

/// The controls of a frame made of columns side by side (the side menu beside the trail,
/// the back bar and the page) as the user reads them: column by column from the left,
/// each column's parts from the top, each part in its own reading order. Parts that
/// overlap in width stand in one column.
inline QList<QWidget *> columnsReadingOrder(QWidget *frame)
{
    QList<QWidget *> parts;
    for (QWidget *child : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisible())
            parts << child;
    std::stable_sort(parts.begin(), parts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    QList<QList<QWidget *>> columns;
    int columnRight = 0;
    for (QWidget *part : parts) {
        if (!columns.isEmpty() && part->x() < columnRight) {
            columns.last() << part;
            columnRight = std::max(columnRight, part->x() + part->width());
        } else {
            columns.append({part});
            columnRight = part->x() + part->width();
        }
    }
    QList<QWidget *> out;
    for (QList<QWidget *> &column : columns) {
        std::stable_sort(column.begin(), column.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (QWidget *part : column)
            out << (takesTab(part) ? QList<QWidget *>{part} : readingOrder(part));
    }
    return out;
}

} // namespace ondrel::testing
