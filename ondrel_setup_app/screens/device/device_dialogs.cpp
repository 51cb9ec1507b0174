/*
 * Asks for confirmation of a device action and shows its outcome, each as a coroutine for the
 * caller to await. The question goes to an overlay, whose answer is passed on; the result is a
 * window-modal dialog built here, opened without blocking and awaited through a small shared
 * state. The dialog's finishing or its destruction fills that state, and the coroutine resumes
 * from the event loop.
 */
#include "ondrel_setup_app/screens/device/device_dialogs.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/dialog/window_dialog.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QTimer>
#include <coroutine>
#include <memory>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// The page's window becomes the parent, so the dialog is destroyed with it. Without a context the
// dialog has no parent, and finishedOf() is what deletes it.
QDialog *makeDialog(QWidget *context, const QString &objectName, const QString &title)
{
    auto *dialog = new WindowDialog(context ? context->window() : nullptr);
    dialog->setObjectName(objectName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(520);
    return dialog;
}

QLabel *dialogTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("dialogTitle", true);
    label->setWordWrap(true);
    // The property is set after the label was created, so the style has to be applied again for
    // rules that depend on it.
    repolish(label);
    return label;
}

/// Waits until the dialog is finished (its result code) or destroyed (none); the
/// dialog is deleted afterwards.
struct DialogWait {
    std::optional<int> code;
    bool gone = false;
    std::coroutine_handle<> waiter;
    // Takes the handle out before resuming, so the coroutine is resumed once even though a
    // finished dialog is later destroyed and calls this a second time.
    void wake()
    {
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct DialogAwaiter {
    std::shared_ptr<DialogWait> state;
    // If the dialog has already ended there is no wake-up left to wait for, so the coroutine goes
    // on at once.
    bool await_ready() const noexcept { return state->code || state->gone; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    std::optional<int> await_resume() const { return state->code; }
};

QCoro::Task<std::optional<int>> finishedOf(QPointer<QDialog> dialog)
{
    auto state = std::make_shared<DialogWait>();
    if (!dialog)
        co_return std::nullopt;
    QObject::connect(dialog, &QDialog::finished, dialog, [state](int code) {
        state->code = code;
        // Resumed from the event loop, not from inside the dialog's own signal.
        QTimer::singleShot(0, [state] { state->wake(); });
    });
    // No context object is given; the lambda's share of the state keeps it alive after the dialog
    // is gone. If the dialog dies without finishing, code stays empty and the caller gets none.
    QObject::connect(dialog, &QObject::destroyed, [state] {
        state->gone = true;
        QTimer::singleShot(0, [state] { state->wake(); });
    });
    const std::optional<int> code = co_await DialogAwaiter{state};
    // The dialog is given up here, so a caller must not use it after the wait. The pointer is null
    // if its window has already destroyed it.
    if (dialog)
        dialog->deleteLater();
    co_return code;
}

} // namespace

// The texts are taken by value because the coroutine can outlive the caller's strings while it
// waits for the answer.
QCoro::Task<std::optional<bool>> askDeviceConfirmation(QWidget *context, QString title, QString body,
                                                       QString cancelText, QString confirmText)
{
    if (!context)
        co_return std::nullopt;
    // The same question as everywhere else in the app, over the page's window: only a click
    // on the filled button (or Space, Return or Enter while it has the focus) confirms.
    auto *overlay = new ConfirmOverlay(context, title, body, cancelText, confirmText);
    overlay->setObjectName(QStringLiteral("DeviceConfirmDialog"));
    overlay->cancelButton()->setObjectName(QStringLiteral("ConfirmCancel"));
    overlay->confirmButton()->setObjectName(QStringLiteral("ConfirmAccept"));
    co_return co_await answerOf(overlay);
}

QCoro::Task<> showDeviceActionResult(QWidget *context, DeviceActionOutcome outcome)
{
    const Translations &t = texts();
    const QString title = outcome.ok ? t.upload.success() : t.upload.failed();
    // Guarded, because closing the window while the result is shown destroys the dialog.
    QPointer<QDialog> dialog = makeDialog(context, QStringLiteral("DeviceResultDialog"), title);
    const ColorScheme &c = currentTheme().colorScheme;
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto *icon = new QLabel(dialog);
    icon->setObjectName(outcome.ok ? QStringLiteral("ResultSuccessIcon") : QStringLiteral("ResultErrorIcon"));
    icon->setPixmap(materialPixmap(outcome.ok ? QStringLiteral("check_circle") : QStringLiteral("error"),
                                   outcome.ok ? c.primary : c.error, 48, dialog->devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *heading = dialogTitle(title, dialog);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    if (!outcome.ok) {
        auto *error = new QLabel(outcome.error, dialog);
        error->setObjectName(QStringLiteral("ResultError"));
        error->setWordWrap(true);
        // Lets the user select the error text and copy it.
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(error);
    }
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("ResultOk"));
    ok->setDefault(true);
    setButtonVariant(ok, ButtonVariant::Filled);
    column->addWidget(ok, 0, Qt::AlignRight);
    QObject::connect(ok, &QPushButton::clicked, dialog, [d = dialog.data()] { d->accept(); });
    // open() returns at once, unlike exec(), so no nested event loop runs; the wait happens in
    // finishedOf().
    dialog->open();
    ok->setFocus();
    // The result code is ignored: however the dialog ends, the caller just continues.
    co_await finishedOf(dialog);
}

} // namespace ondrel
