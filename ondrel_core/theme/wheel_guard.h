#pragma once
// The mouse wheel scrolls pages and never changes a value. A wheel turn over a drop-down,
// a spin box or a slider (scroll bars excepted) goes on to what encloses the control,
// usually the page's scroll area, exactly as if the control were not there; and the wheel
// no longer gives such a control the keyboard focus. applyTheme installs the guard for the
// whole application; installing it again changes nothing.
//
//   installWheelGuard(app);
//   wheelWouldChangeValue(combo);   // true: the guard passes the wheel on
class QApplication;
class QWidget;

namespace ondrel {

void installWheelGuard(QApplication &app);

/// Whether Qt would turn a wheel event on this widget into a change of its value.
bool wheelWouldChangeValue(const QWidget *widget);

} // namespace ondrel
