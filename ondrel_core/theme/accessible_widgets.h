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
// A control of the app's own may say what it is (setAccessibleRole), where Qt would take
// it for what its base class makes of it: a checkable button is a check box to Qt, also
// when it is one of several choices of which one holds (a radio button), or the tab of a
// band that switches what is shown below it (a page tab, in a page tab list; the tab
// shown is selected, not checked). A Tab stop made on a plain widget, frame or label (a
// tile, a card, a row or crumb that opens a page, a plot) is a filler, a frame or a text
// to Qt, which says nothing of what it does: it is given the role of a button, a link, a
// radio button (a card chosen while its "selected" property holds) or a chart, and a
// screen reader's press presses it as Space does.
//
// A list or a table marks its current item for assistive technology as focused whether
// the view has the focus or not; markCurrentItemOnlyWithFocus keeps a view's current item
// only while the view has the focus (its selection stays), and gives it back when the
// focus returns, so that the keys go on from there.
//
//   installAccessibleWidgets();
//   markCurrentItemOnlyWithFocus(list);
//   setAccessibleRole(row, QAccessible::RadioButton);
#include <QAccessible>

class QAbstractItemView;
class QWidget;

namespace ondrel {

void installAccessibleWidgets();

void markCurrentItemOnlyWithFocus(QAbstractItemView *view);

/// What `widget` is to assistive technology: QAccessible::RadioButton or QAccessible::PageTab
/// for a checkable button (a QPushButton, or a button of the app's own made straight on
/// QAbstractButton), its check mark read as checked or as selected; for a control of the
/// app's own made on a plain QWidget, QFrame or QLabel, QAccessible::Button, QAccessible::Link,
/// QAccessible::RadioButton (checked while the widget's "selected" property holds) or
/// QAccessible::Chart, and QAccessible::PageTabList for one that holds page tabs. Set it
/// where the widget is made; other roles and widgets keep what Qt makes of them.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

} // namespace ondrel
