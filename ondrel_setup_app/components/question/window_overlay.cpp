#include "ondrel_setup_app/components/question/window_overlay.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

namespace ondrel {

namespace {

/// The keys with which the frame goes back (Alt+Left, the keyboard's Back key).
bool goesBack(const QKeyEvent *key)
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

WindowOverlay::WindowOverlay(QWidget *page, QWidget *opener)
    : QWidget(page->window()), m_window(page->window()), m_page(page), m_opener(opener)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The page going away takes the overlay with it; the window's size, the page's hiding
    // and the mouse's back button are seen through the application's events.
    connect(page, &QObject::destroyed, this, [this] { pageDestroyed(); });
}

WindowOverlay::~WindowOverlay()
{
    release();
}

void WindowOverlay::pageDestroyed()
{
    // Amid the page's destruction no widget is touched: the overlay goes from the event loop.
    if (release())
        deleteLater();
}

void WindowOverlay::setCard(QWidget *card, int minWidth, int maxWidth)
{
    m_card = card;
    m_minWidth = minWidth;
    m_maxWidth = maxWidth;
}

void WindowOverlay::hold(QWidget *first)
{
    m_first = first;
    m_holding = true;
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { holdFocus(now); });
    fit();
    show();
    raise();
    if (first)
        first->setFocus();
}

bool WindowOverlay::release()
{
    if (!m_holding)
        return false;
    m_holding = false;
    // What watches the whole application lives only while the overlay holds the window.
    disconnect(m_focusWatch);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    return true;
}

void WindowOverlay::returnFocus()
{
    QWidget *focus = m_window ? m_window->focusWidget() : nullptr;
    if (focus && focus != this && !isAncestorOf(focus))
        return; // the focus is elsewhere already
    QWidget *target = nullptr;
    if (shown(m_opener) && m_opener->isEnabled()) {
        target = m_opener;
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

bool WindowOverlay::shown(const QWidget *w) const
{
    // Shown in the window. While an ancestor hides, isVisible() still holds for what lies
    // inside it; isVisibleTo() does not.
    return w && m_window && w->window() == m_window && !m_window->isHidden() && w->isVisibleTo(m_window);
}

bool WindowOverlay::takesTabFocus(const QWidget *w) const
{
    return w && m_card && m_card->isAncestorOf(w) && isTabStop(w, {.shownIn = this});
}

void WindowOverlay::holdFocus(QWidget *now)
{
    if (!m_holding || !now)
        return;
    if (now == this || isAncestorOf(now)) {
        if (m_card && m_card->isAncestorOf(now))
            m_lastFocus = now;
        return;
    }
    if (now->window() != m_window)
        return;
    // Nothing behind the card takes the focus while the overlay holds the window: it goes
    // back to the card's control that had it, or the first one that takes it, or the
    // overlay itself (where Escape still closes it).
    QWidget *back = nullptr;
    for (QWidget *w : {m_lastFocus.data(), m_first.data()}) {
        if (!back && w && w->isEnabled() && w->isVisibleTo(this))
            back = w;
    }
    if (!back && m_card) {
        for (QWidget *w : m_card->findChildren<QWidget *>()) {
            if (takesTabFocus(w)) {
                back = w;
                break;
            }
        }
    }
    (back ? back : this)->setFocus(Qt::OtherFocusReason);
}

bool WindowOverlay::focusNextPrevChild(bool next)
{
    // A busy button of the card (its Send) keeps the focus while its work disables it.
    if (ButtonSpinner::focusHold(QApplication::focusWidget()) == ButtonSpinner::FocusHold::Keep)
        return true;
    // Tab and Shift+Tab go round the card's controls while the overlay holds the window;
    // once it has let go the focus leaves as from any widget that hides.
    if (!m_holding || !m_card)
        return QWidget::focusNextPrevChild(next);
    QWidget *from = m_window ? m_window->focusWidget() : nullptr;
    if (!from || !m_card->isAncestorOf(from))
        from = m_lastFocus ? m_lastFocus.data() : m_first.data();
    if (!from)
        return true;
    for (QWidget *w = from;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            break;
        if (takesTabFocus(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
    }
    return true;
}

void WindowOverlay::fit()
{
    if (!m_window)
        return;
    setGeometry(m_window->rect());
    if (m_card)
        placeCard(m_card);
}

int WindowOverlay::cardWidth() const
{
    return qMin(m_maxWidth, qMax(m_minWidth, width() - 48));
}

void WindowOverlay::placeCard(QWidget *card)
{
    const int w = cardWidth();
    card->setFixedWidth(w);
    // As high as its content needs at this width: wrapped texts take the lines they need
    // here (a size hint guesses a width of its own), so nothing is squeezed or cut.
    card->ensurePolished();
    int h = card->sizeHint().height();
    if (QLayout *layout = card->layout())
        h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->totalSizeHint().height();
    else if (card->hasHeightForWidth())
        h = card->heightForWidth(w);
    card->resize(w, h);
    card->move((width() - card->width()) / 2, qMax(24, (height() - card->height()) / 2));
}

bool WindowOverlay::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && m_holding) {
        // No shortcut of the window behind acts while the overlay holds it, not even the
        // frame's way back: such a key comes as a key press and dismisses the overlay
        // (eventFilter), and the page stays.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool WindowOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_holding)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && goesBack(static_cast<QKeyEvent *>(event))) {
        // A key that goes back dismisses the overlay before any control of the card sees
        // it (a button would move the focus on).
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            dismiss();
            return true;
        }
    } else if (type == QEvent::Resize && watched == m_window) {
        fit();
    } else if (type == QEvent::LayoutRequest && watched == m_card) {
        // What the card holds changed (a text, a line shown or hidden): the card takes the
        // height it needs now, before its layout hands out the old one.
        placeCard(m_card);
    } else if (type == QEvent::Hide && watched == m_page && !event->spontaneous()) {
        // The page leaves (a navigation, its window closing): the overlay never outlives it.
        dismiss();
    } else if (isMouseButtonEvent(type) && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != m_window)
            return false;
        // Dismissed on the release, and the frame sees neither half of the click: it does
        // not go back as well.
        if (type == QEvent::MouseButtonRelease)
            dismiss();
        return true;
    }
    return false;
}

bool WindowOverlay::besideCard(const QPoint &pos) const
{
    return !m_card || !m_card->geometry().contains(pos);
}

void WindowOverlay::mousePressEvent(QMouseEvent *event)
{
    // A click beside the card dismisses on its release, so that the release does not
    // reach whatever lies behind once the card has gone.
    m_pressedBeside = event->button() == Qt::LeftButton && besideCard(event->position().toPoint());
    event->accept();
}

void WindowOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (std::exchange(m_pressedBeside, false) && besideCard(event->position().toPoint()) && m_holding)
        dismiss();
}

void WindowOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_holding)
            dismiss();
        return;
    }
    // Keys no control of the card took stop here, short of the page behind.
    event->accept();
}

void WindowOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
}

} // namespace ondrel
