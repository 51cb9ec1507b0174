#pragma once
// Where the app's window stands on the screen.
//
//   OndrelSetupApp window(container, router);   // keeps its place (keepWindowPlace)
//   placeFirstWindow(window);                    // fits the screen's free area
//   window.show();
#include <QMargins>
#include <QRect>

class QWidget;

namespace ondrel {

/// What a window manager's frame may add around a window before it is shown (its real
/// margins are known only then): a title bar and thin borders.
inline constexpr QMargins kFrameAllowance{8, 40, 8, 8};

/// The inner rectangle (without the frame) of the app's first window on a screen whose
/// free area, without panels and docks, is `available`: 1280x800 where that fits with
/// `frame` around it, else as much of it as fits; centred in the free area.
QRect firstWindowGeometry(const QRect &available, const QMargins &frame = kFrameAllowance);

/// Sizes and places the top-level `window`, not yet shown, by firstWindowGeometry on the
/// screen it opens on.
void placeFirstWindow(QWidget &window);

/// Keeps the state (maximised, full screen), place and size of the top-level `window` when
/// Qt makes its native window anew while it is shown (as it does for the first web view in
/// it, which is drawn with OpenGL): the new native window gets them before it is shown, so
/// the window manager never sees a normal window in another place. Under X, until the new
/// native window is on screen, a picture of the old one stands in where it was, and the new
/// one is filled in the window's background until its first frame: the screen shows
/// neither black nor the desktop meanwhile. Lives as long as `window`.
void keepWindowPlace(QWidget &window);

} // namespace ondrel
