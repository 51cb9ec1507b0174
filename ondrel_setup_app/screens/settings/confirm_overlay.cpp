#include "ondrel_setup_app/screens/settings/confirm_overlay.h"

#include "ondrel_core/theme/app_theme.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

ConfirmOverlay::ConfirmOverlay(QWidget *window, const QString &title, const QString &body,
                               const QString &cancelText, const QString &confirmText)
    : QWidget(window), m_window(window)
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
    window->installEventFilter(this);
    fit();
    show();
    raise();
    m_cancel->setFocus();
}

ConfirmOverlay::~ConfirmOverlay()
{
    if (!m_done) {
        m_done = true;
        emit answered(false);
    }
}

void ConfirmOverlay::finish(bool yes)
{
    if (m_done)
        return;
    m_done = true;
    if (m_window)
        m_window->removeEventFilter(this);
    close();
    emit answered(yes);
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

bool ConfirmOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        fit();
    return QWidget::eventFilter(watched, event);
}

void ConfirmOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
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

QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString cancelText,
                                  QString confirmText)
{
    if (!context)
        co_return false;
    auto *overlay = new ConfirmOverlay(context->window(), title, body, cancelText, confirmText);
    const std::optional<bool> yes = co_await qCoro(overlay, &ConfirmOverlay::answered);
    co_return yes.value_or(false);
}

} // namespace ondrel
