#pragma once
// What assistive technology reads for two kinds of Qt control, set right for the whole
// application; applyTheme installs it next to the wheel guard, installing it again changes
// nothing.
//
// - A drop-down is named by what it chooses: its accessible name ("Month"), its current
//   entry ("December") read as its value. Qt names a drop-down on Linux by its current
//   entry and drops the name it was given. One without a name is named by its entry.
// - The focus of a text field or a scroll area is the control's own: the viewport inside
//   it (a nameless container that hands its focus to the control) no longer says it has
//   the focus as well, so a screen reader, which takes the deepest object that says so,
//   reads the control and its name instead of an unnamed filler.
//
// A list or a table marks its current item for assistive technology as focused whether
// the view has the focus or not; markCurrentItemOnlyWithFocus keeps a view's current item
// only while the view has the focus (its selection stays), and gives it back when the
// focus returns, so that the keys go on from there.
//
//   installAccessibleWidgets();
//   markCurrentItemOnlyWithFocus(list);
class QAbstractItemView;

namespace ondrel {

void installAccessibleWidgets();

void markCurrentItemOnlyWithFocus(QAbstractItemView *view);

} // namespace ondrel
