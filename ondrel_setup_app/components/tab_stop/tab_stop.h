#pragma once
// The one rule of what Tab stops at, for every part of the app that walks or orders the
// Tab stops itself (the frame's page stack, the overlays that hold the window, the Tab
// order in reading order):
//
//   if (isTabStop(w)) ...                                   // shown on screen and enabled
//   if (isTabStop(w, {.shownIn = card})) ...                // shown within the card
//   if (isTabStop(w, {.shownIn = page, .evenDisabled = true})) ...   // its place in the order
class QWidget;

namespace ondrel {

struct TabStopTest {
    /// The control counts as shown while it is shown within this widget (isVisibleTo);
    /// null: only while it is shown on the screen.
    const QWidget *shownIn = nullptr;
    /// A disabled control counts as well: it keeps its place in an order, and takes the
    /// focus there once it is enabled.
    bool evenDisabled = false;
};

/// Whether Tab stops at `w`: it takes the focus from Tab, hands it on to no other control
/// (a control with a focus proxy is passed over: the proxy is the stop), and is shown and
/// enabled as `test` asks.
bool isTabStop(const QWidget *w, TabStopTest test = {});

} // namespace ondrel
