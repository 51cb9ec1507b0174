#pragma once
// The device page's dialogs: the confirmation before a reboot or factory reset and the
// result afterwards. The confirmation is the app's in-window question (ConfirmOverlay):
// it opens with Cancel focused, and Escape, Enter, a click beside it and every way of
// going back answer "no", so only a click on the filled button, or Space once the focus
// is on it, confirms. The result dialog is modal to the window; Enter presses OK.
//
//   std::optional<bool> yes = co_await askDeviceConfirmation(this, title, body, cancel, confirm);
//   co_await showDeviceActionResult(this, outcome);
#include "ondrel_setup_app/providers/device_screen/device_screen_model.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace ondrel {

/// True from the filled button, false from every other answer (none without a page).
QCoro::Task<std::optional<bool>> askDeviceConfirmation(QWidget *context, QString title, QString body,
                                                       QString cancelText, QString confirmText);

/// Success: a check-circle icon and "Upload Complete"; failure: an error icon,
/// "Upload Failed" and the error text. One "OK" button closes it.
QCoro::Task<> showDeviceActionResult(QWidget *context, DeviceActionOutcome outcome);

} // namespace ondrel
