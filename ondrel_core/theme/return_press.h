#pragma once
// Return and keypad Enter press the focused push or tool button exactly as Space does: the
// button looks pressed while the key is down and acts when it comes up, and a button with
// a menu opens it. One rule for the whole application, installed by applyTheme next to the
// wheel guard; installing it again changes nothing.
//
//   installReturnPress(app);
//
// Left alone: a key with Ctrl, Alt, Shift or Meta; a push button that takes Return itself
// (the default and auto-default buttons of a dialog); check boxes, radio buttons and
// switches (Space toggles them, Return goes on to what encloses them). An in-window
// question is no exception: it opens on its "no" button, and Return there answers "no".
class QApplication;

namespace ondrel {

void installReturnPress(QApplication &app);

} // namespace ondrel
