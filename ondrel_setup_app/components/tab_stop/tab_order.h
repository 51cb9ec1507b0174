#pragma once
// The Tab order of a page as its user reads it.
//
//   chainTabOrder(tabStopsInReadingOrder(page));   // Tab now goes from each to the next
//
// The frame's page stack does this for the page shown each time the focus moves along the
// Tab order (nextTabStop in routing/page_stack.h), so controls that arrive later take
// their place as well.
#include <QList>

class QWidget;

namespace ondrel {

/// The Tab stops under `root` in reading order: top to bottom, and left to right within
/// a line. A stop's own children are its own business; a scroll area counts as a stop
/// only when nothing inside it is one. What a scroll area holds is read in its content's
/// coordinates (wherever it is scrolled to), as one block where the area stands.
QList<QWidget *> tabStopsInReadingOrder(QWidget *root);

/// Puts the widgets one after the other in the Tab order, in the order given.
void chainTabOrder(const QList<QWidget *> &order);

} // namespace ondrel
