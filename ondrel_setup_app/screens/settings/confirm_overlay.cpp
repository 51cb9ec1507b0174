#include "ondrel_setup_app/screens/settings/confirm_overlay.h"

#include "ondrel_core/theme/app_theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>
#include <optional>

namespace ondrel {

namespace {

/// The keys with which the frame leaves the page (Alt+Left, the keyboard's Back key).
bool leavesPage(const QKeyEvent *key)
{
    if (key->key() == Qt::Key_Back || key->matches(QKeySequence::Back))
        return true;
    return key->key() == Qt::Key_Left && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

bool isMouseButtonEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick;
}

} // namespace

ConfirmOverlay::ConfirmOverlay(QWidget *page, const QString &title, const QString &body, const QString &cancelText,
                               const QString &confirmText, QWidget *asker)
    : QWidget(page->window()), m_window(page->window()), m_page(page), m_asker(asker)
{
    setObjectName(QStringLiteral("ConfirmOverlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("ConfirmCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(14);
    auto *titleLabel = new QLabel(title, m_card);
    setTextRole(titleLabel, TextRole::Headline);
    titleLabel->setWordWrap(true);
    auto *bodyLabel = new QLabel(body, m_card);
    bodyLabel->setWordWrap(true);
    setMuted(bodyLabel);
    column->addWidget(titleLabel);
    column->addWidget(bodyLabel);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Enter never presses a button here: the overlay answers it with "no" (keyPressEvent).
    m_cancel = new QPushButton(cancelText, m_card);
    m_cancel->setAutoDefault(false);
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_confirm = new QPushButton(confirmText, m_card);
    m_confirm->setAutoDefault(false);
    setButtonVariant(m_confirm, ButtonVariant::Filled);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    column->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });
    // The page going away takes its question with it; the window's size, the page's
    // hiding and the mouse's back button are seen through the application's events.
    connect(page, &QObject::destroyed, this, [this] {
        // Amid the page's destruction no widget is touched: the answer goes now, the card
        // from the event loop.
        if (!endQuestion())
            return;
        deleteLater();
        emit answered(false);
    });
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { holdFocus(now); });
    fit();
    show();
    raise();
    m_cancel->setFocus();
}

ConfirmOverlay::~ConfirmOverlay()
{
    // The buttons still give up the focus as the base class deletes them: that is no
    // longer this overlay's business.
    if (endQuestion())
        emit answered(false);
}

bool ConfirmOverlay::endQuestion()
{
    if (m_done)
        return false;
    m_done = true;
    // What watches the whole application lives only while the question is open.
    disconnect(m_focusWatch);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    return true;
}

void ConfirmOverlay::finish(bool yes)
{
    if (!endQuestion())
        return;
    returnFocus();
    close(); // deleted from the event loop; the answer does not depend on when
    emit answered(yes);
}

void ConfirmOverlay::returnFocus()
{
    QWidget *focus = m_window ? m_window->focusWidget() : nullptr;
    if (focus && focus != this && !isAncestorOf(focus))
        return; // the focus is elsewhere already
    QWidget *target = nullptr;
    if (shown(m_asker) && m_asker->isEnabled()) {
        target = m_asker;
    } else if (shown(m_page)) {
        target = m_page;
    } else if (m_page) {
        // The page has left: the focus goes to what is shown in its place (the page that
        // follows it in a stack, or the stack while it is still changing pages).
        for (QWidget *w = m_page->parentWidget(); w && !target; w = w->parentWidget()) {
            if (!shown(w))
                continue;
            auto *stack = qobject_cast<QStackedWidget *>(w);
            QWidget *current = stack ? stack->currentWidget() : nullptr;
            target = current && current != m_page && shown(current) ? current : w;
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

bool ConfirmOverlay::shown(const QWidget *w) const
{
    // Shown in the window. While an ancestor hides, isVisible() still holds for what lies
    // inside it; isVisibleTo() does not.
    return w && m_window && w->window() == m_window && !m_window->isHidden() && w->isVisibleTo(m_window);
}

void ConfirmOverlay::holdFocus(QWidget *now)
{
    if (m_done || !now)
        return;
    if (now == this || isAncestorOf(now)) {
        if (m_card->isAncestorOf(now))
            m_lastFocus = now;
        return;
    }
    if (now->window() != m_window)
        return;
    // Nothing behind the card takes the focus while the question is open.
    QWidget *back = m_lastFocus ? m_lastFocus.data() : m_cancel;
    back->setFocus(Qt::OtherFocusReason);
}

bool ConfirmOverlay::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab go round the card's controls while the question is open; once it
    // is answered the focus leaves as from any widget that hides.
    if (m_done)
        return QWidget::focusNextPrevChild(next);
    QWidget *from = m_window ? m_window->focusWidget() : nullptr;
    if (!from || !m_card->isAncestorOf(from))
        from = m_lastFocus ? m_lastFocus.data() : m_cancel;
    for (QWidget *w = from;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            break;
        if (m_card->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
    }
    return true;
}

void ConfirmOverlay::fit()
{
    if (!m_window)
        return;
    setGeometry(m_window->rect());
    m_card->setFixedWidth(qMin(440, qMax(260, m_window->width() - 48)));
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, qMax(24, (height() - m_card->height()) / 2));
}

bool ConfirmOverlay::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && !m_done) {
        if (leavesPage(static_cast<QKeyEvent *>(event))) {
            // Answered before the frame's shortcut leaves the page.
            finish(false);
            return QWidget::event(event);
        }
        // No shortcut of the window behind acts while the question is open.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool ConfirmOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (m_done)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == m_window) {
        fit();
    } else if (type == QEvent::Hide && watched == m_page && !event->spontaneous()) {
        // The page leaves (a navigation, its window closing): a question never outlives it.
        finish(false);
    } else if (isMouseButtonEvent(type) && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        // Answered before the frame goes back (it acts on the same button).
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == m_window)
            finish(false);
    }
    return false;
}

bool ConfirmOverlay::besideCard(const QPoint &pos) const
{
    return !m_card->geometry().contains(pos);
}

void ConfirmOverlay::mousePressEvent(QMouseEvent *event)
{
    // A click beside the card answers "no" on its release, so that the release does not
    // reach whatever lies behind once the card has gone.
    m_pressedBeside = besideCard(event->position().toPoint());
    event->accept();
}

void ConfirmOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (std::exchange(m_pressedBeside, false) && besideCard(event->position().toPoint()))
        finish(false);
}

void ConfirmOverlay::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(false);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ConfirmOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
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

QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText, QWidget *asker)
{
    if (!context)
        co_return false;
    if (!asker) {
        QWidget *focus = context->window()->focusWidget();
        if (focus && (focus == context || context->isAncestorOf(focus)))
            asker = focus;
    }
    auto answer = std::make_shared<Answer>();
    auto *overlay = new ConfirmOverlay(context, title, body, cancelText, confirmText, asker);
    QObject::connect(overlay, &ConfirmOverlay::answered, QCoreApplication::instance(),
                     [answer](bool yes) { give(answer, yes); }, Qt::DirectConnection);
    co_return co_await AnswerAwaiter{answer};
}

} // namespace ondrel
