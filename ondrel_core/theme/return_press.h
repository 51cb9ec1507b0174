#pragma once
// Return and keypad Enter press the focused push or tool button exactly as Space does: the
// button looks pressed while the key is down and acts when it comes up, and a button with
// a menu opens it. One rule for the whole application, installed by applyTheme next to the
// wheel guard; installing it again changes nothing.
//
//   installReturnPress(app);
//   leaveReturnToArea(question);   // Return inside `question` is the question's own key
//
// Left alone: a key with Ctrl, Alt, Shift or Meta; a push button that takes Return itself
// (the default and auto-default buttons of a dialog); check boxes, radio buttons and
// switches (Space toggles them, Return goes on to what encloses them); and every button
// inside an area given to leaveReturnToArea, where the key goes on as if the rule were not
// there (an in-window question answers it with "no").
class QApplication;
class QWidget;

namespace ondrel {

void installReturnPress(QApplication &app);

/// Inside `area` (and its children, made before or after) Return and Enter press no button.
void leaveReturnToArea(QWidget *area);

} // namespace ondrel
