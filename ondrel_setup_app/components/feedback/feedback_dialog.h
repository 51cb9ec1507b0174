#pragma once
// The feedback dialog: a card over the window (a click beside it closes it), a message
// of up to 1000 characters and an optional e-mail address, sent through
// feedbackControllerProvider.
//
//   co_await showFeedbackDialog(this, container);        // completes when it closed
//   co_await maybeShowFeedbackPrompt(this, container);   // once per installation
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ondrel {

class ButtonSpinner;
class ProviderContainer;

class FeedbackDialog : public QWidget {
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
    QWidget *card() const { return m_card; }

    /// The Submit button (also the e-mail field's Enter).
    void submit();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QCoro::Task<> send(QString message, QString email);
    void setSending(bool sending);
    void updateCounter();
    void fitToWindow();

    ProviderContainer &m_container;
    QPointer<QWidget> m_window;
    QWidget *m_card;
    QPlainTextEdit *m_message;
    QLabel *m_counter;
    QLineEdit *m_email;
    QLabel *m_emailError;
    QPushButton *m_cancel;
    QPushButton *m_submit;
    QPointer<ButtonSpinner> m_busy; ///< in place of the submit label while sending
    bool m_sending = false;
    bool m_closed = false;
};

/// Opens the dialog over `context`'s window; completes when it has closed.
QCoro::Task<> showFeedbackDialog(QWidget *context, ProviderContainer &container);

/// After the wizard was first visited, and only once per installation: stores that the
/// prompt was shown, then (while `context` still exists) opens the dialog.
QCoro::Task<> maybeShowFeedbackPrompt(QWidget *context, ProviderContainer &container);

} // namespace ondrel
