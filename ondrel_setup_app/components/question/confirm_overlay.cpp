#include "ondrel_setup_app/components/question/confirm_overlay.h"

#include "ondrel_core/theme/app_theme.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>
#include <optional>

namespace ondrel {

namespace {

/// The focused control of `page`'s window: in the page, or around it in the frame (a
/// crumb of the trail, an entry of the side menu that leads away from the page).
QWidget *focusIn(QWidget *page)
{
    QWidget *window = page->window();
    QWidget *focus = window->focusWidget();
    return focus && focus != window ? focus : nullptr;
}

} // namespace

ConfirmOverlay::ConfirmOverlay(QWidget *page, const QString &title, const QString &body, const QString &cancelText,
                               const QString &confirmText, QWidget *asker)
    : WindowOverlay(page, asker ? asker : focusIn(page))
{
    setObjectName(QStringLiteral("ConfirmOverlay"));
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("ConfirmCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(14);
    auto *titleLabel = new QLabel(title, card);
    setTextRole(titleLabel, TextRole::Headline);
    titleLabel->setWordWrap(true);
    auto *bodyLabel = new QLabel(body, card);
    bodyLabel->setWordWrap(true);
    setMuted(bodyLabel);
    column->addWidget(titleLabel);
    column->addWidget(bodyLabel);
    auto *row = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttons = row;
    row->addStretch(1);
    m_cancel = new QPushButton(cancelText, card);
    m_cancel->setAutoDefault(false);
    m_cancel->setAccessibleName(cancelText);
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_confirm = new QPushButton(confirmText, card);
    m_confirm->setAutoDefault(false);
    m_confirm->setAccessibleName(confirmText);
    setButtonVariant(m_confirm, ButtonVariant::Filled);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    column->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });
    setAccessibleName(title);
    setCard(card, 260, 440);
    hold(m_cancel);
}

ConfirmOverlay::~ConfirmOverlay()
{
    // The buttons still give up the focus as the base class deletes them: that is no
    // longer this overlay's business.
    release();
    if (!std::exchange(m_answered, true))
        emit answered(false);
}

void ConfirmOverlay::pageDestroyed()
{
    // Amid the page's destruction no widget is touched: the answer goes now, the card
    // from the event loop.
    if (!release())
        return;
    deleteLater();
    if (!std::exchange(m_answered, true))
        emit answered(false);
}

void ConfirmOverlay::finish(bool yes)
{
    if (!release())
        return;
    returnFocus();
    close(); // deleted from the event loop; the answer does not depend on when
    if (!std::exchange(m_answered, true))
        emit answered(yes);
}

void ConfirmOverlay::dismiss()
{
    finish(false);
}

void ConfirmOverlay::placeCard(QWidget *card)
{
    // Side by side while both whole labels fit the card's width (which does not depend on
    // the buttons), else stacked. The direction is set once, to what it must be: a change
    // lays the card out anew, and the card is then placed again.
    const QMargins frame = card->contentsMargins();
    const QMargins margins = card->layout()->contentsMargins();
    const int room = cardWidth() - frame.left() - frame.right() - margins.left() - margins.right();
    const int needed = m_cancel->sizeHint().width() + m_buttons->spacing() + m_confirm->sizeHint().width();
    m_buttons->setDirection(needed <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    WindowOverlay::placeCard(card);
}

void ConfirmOverlay::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The app's Return rule presses the focused button (return_press.h); a key that
        // reaches the card all the same (where no rule runs, or with the focus on the card
        // itself) answers as the focused button would.
        if (isHolding())
            finish(m_confirm->hasFocus());
        break;
    default:
        WindowOverlay::keyPressEvent(event);
    }
}

namespace {

/// The answer, owned by the flow that waits for it: the overlay hands it over directly
/// and may be deleted at any time afterwards.
struct Answer {
    std::optional<bool> yes;
    std::coroutine_handle<> waiter;
};

struct AnswerAwaiter {
    std::shared_ptr<Answer> answer;
    bool await_ready() const noexcept { return answer->yes.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { answer->waiter = h; }
    bool await_resume() const noexcept { return answer->yes.value_or(false); }
};

void give(const std::shared_ptr<Answer> &answer, bool yes)
{
    if (answer->yes)
        return;
    answer->yes = yes;
    if (!answer->waiter)
        return;
    // The flow goes on from the event loop, not from inside the overlay's handlers; the
    // call hangs on the application, which outlives every overlay.
    QTimer::singleShot(0, QCoreApplication::instance(), [answer] {
        if (auto h = std::exchange(answer->waiter, {}))
            h.resume();
    });
}

} // namespace

QCoro::Task<bool> answerOf(ConfirmOverlay *overlay)
{
    auto answer = std::make_shared<Answer>();
    if (!overlay)
        co_return false;
    QObject::connect(overlay, &ConfirmOverlay::answered, QCoreApplication::instance(),
                     [answer](bool yes) { give(answer, yes); }, Qt::DirectConnection);
    co_return co_await AnswerAwaiter{answer};
}

QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText, QWidget *asker)
{
    if (!context)
        co_return false;
    co_return co_await answerOf(new ConfirmOverlay(context, title, body, cancelText, confirmText, asker));
}

} // namespace ondrel
