#pragma once
// The feedback dialog: a card over the window, a message of up to 1000 characters and an
// optional e-mail address, sent through feedbackControllerProvider. It holds the window
// as the app's questions do (WindowOverlay): Tab goes round the card, nothing behind it
// takes a key, a click or the focus, Escape, a click beside the card (also while sending)
// and going back (Alt+Left, the Back key, the mouse's back button) close it and do nothing
// else, and the focus goes back to what opened it.
//
//   co_await showFeedbackDialog(this, container);        // completes when it closed
//   co_await maybeShowFeedbackPrompt(this, container);   // once per installation
#include "ondrel_setup_app/components/question/window_overlay.h"

#include <QCoroTask>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ondrel {

class ButtonSpinner;
class ProviderContainer;

class FeedbackDialog : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr int kMaxMessage = 1000;
    static constexpr int kMaxEmail = 200;

    /// Covers `window` (a top-level widget); shown at once.
    FeedbackDialog(QWidget *window, ProviderContainer &container);
    ~FeedbackDialog() override;

    QPlainTextEdit *messageField() const { return m_message; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }
    /// The e-mail error under the field; empty when none is shown.
    QString emailError() const;
    bool isSending() const { return m_sending; }

    /// The Submit button (also the e-mail field's Enter).
    void submit();

signals:
    void closed();

protected:
    void dismiss() override;
    void closeEvent(QCloseEvent *event) override;

private:
    QCoro::Task<> send(QString message, QString email);
    void setSending(bool sending);
    void updateCounter();

    ProviderContainer &m_container;
    QPointer<QWidget> m_window;
    QPlainTextEdit *m_message;
    QLabel *m_counter;
    QLineEdit *m_email;
    QLabel *m_emailError;
    QPushButton *m_cancel;
    QPushButton *m_submit;
    QPointer<ButtonSpinner> m_busy; ///< in place of the submit label while sending
    bool m_sending = false;
    bool m_submitHadFocus = false; ///< gets it back when sending fails
    bool m_closed = false;
};

/// Opens the dialog over `context`'s window; completes when it has closed.
QCoro::Task<> showFeedbackDialog(QWidget *context, ProviderContainer &container);

/// After the wizard was first visited, and only once per installation: stores that the
/// prompt was shown, then (while `context` still exists) opens the dialog.
QCoro::Task<> maybeShowFeedbackPrompt(QWidget *context, ProviderContainer &container);

} // namespace ondrel
