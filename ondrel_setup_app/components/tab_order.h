#pragma once
// The Tab order of a page as its user reads it.
//
//   QList<QWidget *> stops = tabStopsInReadingOrder(appBar) + tabStopsInReadingOrder(content);
//   chainTabOrder(stops);           // Tab now goes from each to the next
#include <QList>

class QWidget;

namespace ondrel {

/// The Tab stops under `root` in reading order: top to bottom, and left to right within
/// a line. A stop's own children are its own business; a scroll area counts as a stop
/// only when nothing inside it is one.
QList<QWidget *> tabStopsInReadingOrder(QWidget *root);

/// Puts the widgets one after the other in the Tab order, in the order given.
void chainTabOrder(const QList<QWidget *> &order);

} // namespace ondrel
