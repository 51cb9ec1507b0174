/*
 * Builds the feedback card, sends what was entered and lets coroutines wait until the dialog has
 * closed. A press on Submit or Enter goes through submit(), which checks the input, and then
 * send(), which awaits the controller and either closes the dialog or makes it usable again.
 * m_sending keeps a second send from starting, and m_closed makes closed() fire once, whether the
 * dialog is closed or destroyed first. Code that resumes after an await checks its QPointers
 * before it touches a widget, since the window may have gone in the meantime.
 */
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/feedback/feedback_service.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// Does nothing when no toast host is found for the context.
void toast(const QWidget *context, ToastKind kind, const QString &text, std::chrono::milliseconds duration)
{
    if (ToastHost *host = ToastHost::of(context))
        host->show(kind, text, duration);
}

} // namespace

// The window's focus widget is read here, before the card's fields exist and can take the focus.
FeedbackDialog::FeedbackDialog(QWidget *window, ProviderContainer &container)
    : WindowOverlay(window, window->focusWidget()), m_container(container), m_window(window)
{
    const Translations &t = texts();
    setObjectName(QStringLiteral("FeedbackDialog"));
    setAccessibleName(t.feedback.title());

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("FeedbackCard"));
    card->setAutoFillBackground(true);
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);

    auto *title = new QLabel(t.feedback.title(), card);
    setTextRole(title, TextRole::Headline);
    column->addWidget(title);

    m_message = new QPlainTextEdit(card);
    m_message->setObjectName(QStringLiteral("FeedbackMessage"));
    m_message->setPlaceholderText(t.feedback.hint());
    // Named as the card, the hint read after the name; the e-mail field by its hint.
    m_message->setAccessibleName(t.feedback.title());
    m_message->setAccessibleDescription(t.feedback.hint());
    m_message->setTabChangesFocus(true);
    const int line = m_message->fontMetrics().lineSpacing();
    // Room for three to six lines plus 20 pixels: a line spacing of 16 gives 68 to 116.
    m_message->setMinimumHeight(3 * line + 20);
    m_message->setMaximumHeight(6 * line + 20);
    column->addWidget(m_message);

    m_counter = new QLabel(card);
    m_counter->setAlignment(Qt::AlignRight);
    setTextRole(m_counter, TextRole::BodySmall);
    setMuted(m_counter);
    column->addWidget(m_counter);

    m_email = new QLineEdit(card);
    m_email->setObjectName(QStringLiteral("FeedbackEmail"));
    m_email->setPlaceholderText(t.feedback.emailHint());
    m_email->setAccessibleName(t.feedback.emailHint());
    m_email->setMaxLength(kMaxEmail);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    column->addWidget(m_email);

    m_emailError = new QLabel(card);
    m_emailError->setProperty("errorText", true);
    m_emailError->hide();
    column->addWidget(m_emailError);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(t.feedback.cancel(), card);
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_submit = new QPushButton(t.feedback.submit(), card);
    setButtonVariant(m_submit, ButtonVariant::Filled);
    m_submit->setMinimumWidth(96);
    m_submit->setAccessibleName(t.feedback.submit()); // also while the ring stands in for the label
    m_busy = new ButtonSpinner(m_submit, 18);
    actions->addWidget(m_cancel);
    actions->addWidget(m_submit);
    column->addLayout(actions);

    connect(m_message, &QPlainTextEdit::textChanged, this, &FeedbackDialog::updateCounter);
    connect(m_email, &QLineEdit::returnPressed, this, [this] {
        if (!m_sending)
            submit();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_submit, &QPushButton::clicked, this, &FeedbackDialog::submit);
    // Called once by hand, as no edit has happened yet; the counter starts at 0/1000.
    updateCounter();

    setCard(card, 280, 560);
    hold(m_message);
}

FeedbackDialog::~FeedbackDialog()
{
    // Destroyed with its window without being closed: whoever waits must not wait forever.
    if (!m_closed) {
        m_closed = true;
        emit closed();
    }
}

// isVisible() is also false while the dialog itself is hidden, so an error set earlier then reads
// as empty.
QString FeedbackDialog::emailError() const { return m_emailError->isVisible() ? m_emailError->text() : QString(); }

void FeedbackDialog::updateCounter()
{
    // The size counts UTF-16 units, so an emoji outside the basic plane counts as two. With 1005
    // units pasted, the text is cut to 1000 and the counter shows 1000/1000. The signals are
    // blocked during the cut because setPlainText() would otherwise call this method again.
    QString text = m_message->toPlainText();
    if (text.size() > kMaxMessage) {
        // Cut what was typed or pasted beyond the limit, keeping the cursor at the end.
        const QSignalBlocker block(m_message);
        text.truncate(kMaxMessage);
        m_message->setPlainText(text);
        QTextCursor cursor = m_message->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_message->setTextCursor(cursor);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxMessage));
}

void FeedbackDialog::submit()
{
    // A message of spaces alone counts as empty and is ignored without an error. The counter shows
    // the untrimmed length, so it can be higher than what is sent.
    const QString message = m_message->toPlainText().trimmed();
    if (message.isEmpty() || m_sending)
        return;
    const QString email = m_email->text().trimmed();
    if (!isAcceptableFeedbackEmail(email)) {
        m_emailError->setText(texts().feedback.emailInvalid());
        m_emailError->show();
        return;
    }
    m_emailError->clear();
    m_emailError->hide();
    // Read before setSending() disables the button; send() uses it if sending fails.
    m_submitHadFocus = m_submit->hasFocus();
    setSending(true);
    send(message, email);
}

// Both strings are taken by value: submit() does not await the task, so its locals are gone while
// this coroutine is still suspended.
QCoro::Task<> FeedbackDialog::send(QString message, QString email)
{
    // Both pointers are copied into the coroutine, as members cannot be read once the dialog is
    // destroyed.
    QPointer<FeedbackDialog> self(this);
    QPointer<QWidget> window = m_window;
    bool ok = false;
    try {
        co_await m_container.notifier(feedbackControllerProvider)->submit(message, email);
        ok = true;
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Feedback could not be sent: ") + describeFailure(e));
    }
    // The order matters: m_closed may be read only through a live dialog. A live pointer alone is
    // not enough, since a closed dialog can still exist as an object.
    if (!self || self->m_closed)
        co_return; // closed meanwhile: no toast
    if (ok) {
        // closeEvent() runs inside this call. The toast afterwards uses the local window pointer
        // and no member of the dialog.
        self->close();
        if (window)
            toast(window, ToastKind::Success, texts().feedback.success(), std::chrono::seconds(3));
    } else {
        // Enabling comes first, because a disabled button cannot take the focus. The focus is
        // moved only if it is still somewhere inside this dialog, and std::exchange clears the
        // flag so that it serves one failure.
        self->setSending(false);
        if (std::exchange(self->m_submitHadFocus, false) && self->isAncestorOf(self->window()->focusWidget()))
            self->m_submit->setFocus(Qt::OtherFocusReason);
        toast(window, ToastKind::Error, texts().feedback.error(), std::chrono::seconds(4));
    }
}

void FeedbackDialog::setSending(bool sending)
{
    // Clearing the label makes room for the ring. Cancel is disabled too, but dismiss() does not
    // look at m_sending, so the dialog can still be closed during a send.
    m_sending = sending;
    m_submit->setText(sending ? QString() : texts().feedback.submit());
    // Busy before disabled: a busy button keeps the focus (button_spinner.h).
    m_busy->setBusy(sending);
    m_cancel->setEnabled(!sending);
    m_submit->setEnabled(!sending);
}

void FeedbackDialog::dismiss()
{
    // Goes through close(), as Cancel does, so that closeEvent() is the one place that releases
    // the window.
    close();
}

void FeedbackDialog::closeEvent(QCloseEvent *event)
{
    // A repeated close skips this block. The flag is set first, so the destructor will not emit
    // again, and closed() comes last, when the window is released and the focus handed back.
    if (!m_closed) {
        m_closed = true;
        release();
        returnFocus();
        emit closed();
    }
    WindowOverlay::closeEvent(event);
}

QCoro::Task<> showFeedbackDialog(QWidget *context, ProviderContainer &container)
{
    // Without a context there is no window to cover, and the task completes at once.
    if (!context)
        co_return;
    auto *dialog = new FeedbackDialog(context->window(), container);
    // The wait hangs on the application, not on the dialog: a dialog destroyed with its
    // window still says it closed, but a wait tied to the dialog would be dropped with it
    // and never end.
    struct Closed {
        FeedbackDialog *dialog;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            // Queued, so the waiter resumes from the event loop and not inside the closeEvent() or
            // destructor that emitted the signal. Single-shot, because a coroutine may be resumed
            // only once for each suspension.
            QObject::connect(dialog, &FeedbackDialog::closed, QCoreApplication::instance(),
                             [waiter] { waiter.resume(); },
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        void await_resume() const noexcept {}
    };
    co_await Closed{dialog};
}

QCoro::Task<> maybeShowFeedbackPrompt(QWidget *context, ProviderContainer &container)
{
    // The context may be destroyed while the store is being written; the shared pointer below
    // keeps the store itself alive for that time.
    QPointer<QWidget> guard(context);
    std::shared_ptr<SettingsStore> store;
    try {
        store = container.read(settingsStoreProvider);
        if (!shouldShowFeedbackPrompt(*store))
            co_return;
        // Stored before the dialog opens. If this fails, the prompt is skipped; if the context
        // goes away during the write, the prompt still counts as shown.
        co_await store->markFeedbackPromptShown();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Feedback prompt skipped: ") + describeFailure(e));
        co_return;
    }
    if (!guard)
        co_return;
    co_await showFeedbackDialog(guard, container);
}

} // namespace ondrel
