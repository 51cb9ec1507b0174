#pragma once
// A drop-down menu opens inside the window it belongs to. Qt keeps a menu on the screen
// only: a menu of a control near the right edge of a window narrower than the screen
// (the ⋮ button of a narrow window) would open to the right, past the window's edge. Such
// a menu opens leftwards instead: a button's menu with its right edge under the button's
// right edge, a context menu from the point where it was to open; never past the
// window's left edge. applyTheme installs the rule for the whole application; installing
// it again changes nothing.
//
//   installMenuPlacement(app);
class QApplication;

namespace ondrel {

void installMenuPlacement(QApplication &app);

} // namespace ondrel
