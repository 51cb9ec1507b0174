// A turn of the mouse wheel for tests: `notches` notches at the middle of `target`,
// downwards (towards the end of a page) when positive, as a plain mouse wheel sends them.
//
//   turnWheel(combo, 1);   // one notch down over the drop-down
#pragma once

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace ondrel::testing {

inline void turnWheel(QWidget *target, int notches)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace ondrel::testing
