#include "ondrel_setup_app/components/dialog/window_dialog.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_setup_app/components/root/window_place.h"

#include <QApplication>
#include <QHideEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace ondrel {

namespace {

/// The frame the window manager puts around `dialog`: its own once known, else that of the
/// window it belongs to (drawn by the same window manager), else room for one.
QMargins frameOf(const QWidget *dialog, const QWidget *owner)
{
    // The extents the window manager declares for the window, not the difference of two
    // positions it reports one after the other.
    const auto margins = [](const QWidget *w) {
        if (const QWindow *handle = w->windowHandle())
            return handle->frameMargins();
        const QRect outer = w->frameGeometry();
        const QRect inner = w->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    // A frame the window system has not settled yet (a position it reported from inside the
    // frame for a moment) is no frame.
    const auto settled = [](const QMargins &m) {
        return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0 &&
               m.left() + m.right() < 200 && m.top() + m.bottom() < 200;
    };
    if (dialog->isVisible() && settled(margins(dialog)))
        return margins(dialog);
    if (owner && owner->isVisible() && settled(margins(owner)))
        return margins(owner);
    return kFrameAllowance;
}

/// The window `widget` belongs to: its parent's window (null without a parent).
QWidget *ownerOf(const QWidget *widget)
{
    return widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
}

/// What `window` stands over: the dialog it opened over, else its owner.
QWidget *standsOver(const QWidget *window)
{
    if (const auto *dialog = qobject_cast<const WindowDialog *>(window); dialog && dialog->dialogBeneath())
        return dialog->dialogBeneath();
    return ownerOf(window);
}

/// Whether `top` stands over `window`, directly or over dialogs between them.
bool standsOverWindow(QWidget *top, const QWidget *window)
{
    for (QWidget *w = top; w; w = standsOver(w)) {
        if (w == window)
            return true;
    }
    return false;
}

/// How often a dialog takes the keys back before it has had them once again: a window system
/// that keeps giving them elsewhere is not fought without end.
constexpr int kReclaimLimit = 3;

} // namespace

QWidget *keyHolderOf(QWidget *window)
{
    if (!window)
        return nullptr;
    QWidget *top = QApplication::activeModalWidget();
    if (top && top != window && top->isVisible() && standsOverWindow(top, window))
        return top;
    return window;
}

WindowDialog::WindowDialog(QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

QRect centredInside(const QRect &over, QSize frameSize, const QRect &available)
{
    QRect place(QPoint(0, 0), frameSize);
    place.moveCenter(over.center());
    if (place.right() > available.right())
        place.moveRight(available.right());
    if (place.bottom() > available.bottom())
        place.moveBottom(available.bottom());
    if (place.left() < available.left())
        place.moveLeft(available.left());
    if (place.top() < available.top())
        place.moveTop(available.top());
    return place;
}

void WindowDialog::placeOverWindow()
{
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner && !owner->isVisible())
        owner = nullptr;
    QScreen *screen = owner ? owner->screen() : this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameOf(this, owner);
    const QRect place = centredInside(owner ? owner->frameGeometry() : available, size().grownBy(frame), available);
    // The inner rectangle, so that the window manager puts its frame around it.
    setGeometry(QRect(place.topLeft() + QPoint(frame.left(), frame.top()), size()));
    // Not a place its caller chose: shown again, it is placed again.
    setAttribute(Qt::WA_Moved, false);
}

void WindowDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Grown or shrunk while shown (a line that appears, what the window system makes of it):
    // centred on its window again at the new size.
    // Once the sizes of this turn are all in (the window system may answer a request with
    // another size), so it is placed once with the size it keeps.
    if (m_placed && isVisible() && event->size() != event->oldSize() && !m_placing) {
        m_placing = true;
        QTimer::singleShot(0, this, [this] {
            m_placing = false;
            if (m_placed && isVisible() && !size().isEmpty())
                placeOverWindow();
        });
    }
}

void WindowDialog::showEvent(QShowEvent *event)
{
    const bool placedByCaller = testAttribute(Qt::WA_Moved);
    if (!event->spontaneous()) {
        // Still outside the modal stack here: the top of it is the dialog this one opens over.
        releaseHeldWindows();
        QWidget *owner = ownerOf(this);
        QWidget *holder = keyHolderOf(owner);
        m_beneath = holder != owner && holder != this ? holder : nullptr;
        QWidget *under = m_beneath ? m_beneath.data() : owner;
        if (QWindow *handle = windowHandle(); handle && under && under->windowHandle())
            handle->setTransientParent(under->windowHandle());
        for (QWidget *w = m_beneath; w && w != owner; w = standsOver(w))
            holdKeysOver(w);
        holdKeysOver(owner);
        m_reclaims = 0;
    }
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        m_placed = !placedByCaller;
        if (m_placed)
            placeOverWindow();
    }
}

void WindowDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return;
    releaseHeldWindows();
    // Closing resets the widget's activation before the window goes; the window system has
    // not moved the keys yet, so the window that takes them tells whether this one had them.
    const bool hadKeys = isActiveWindow() || (windowHandle() && QGuiApplication::focusWindow() == windowHandle());
    QPointer<QWidget> owner = ownerOf(this);
    m_beneath = nullptr;
    if (!hadKeys || !owner)
        return;
    // Once this one is gone: the dialog beneath (or one opened since), else the window, takes
    // the keys, whichever window the window system hands them to.
    QTimer::singleShot(0, owner, [owner] {
        QWidget *holder = keyHolderOf(owner);
        if (holder && holder->isVisible() && !holder->isActiveWindow())
            holder->activateWindow();
    });
}

bool WindowDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && watched == m_beneath && isVisible()) {
        // The dialog beneath goes first (its page went): this one stands over what that one
        // stood over, so that the window behind stays blocked.
        QWidget *owner = ownerOf(this);
        QWidget *under = standsOver(m_beneath);
        m_beneath = under && under != owner && under->isVisible() ? under : nullptr;
        under = m_beneath ? m_beneath.data() : owner;
        if (QWindow *handle = windowHandle(); handle && under && under->windowHandle())
            handle->setTransientParent(under->windowHandle());
    }
    const auto held = [this, watched] {
        return std::any_of(m_held.cbegin(), m_held.cend(), [watched](const QPointer<QWidget> &w) { return w == watched; });
    };
    if (event->type() == QEvent::WindowActivate && isVisible() && held() &&
        QApplication::activeModalWidget() == this && m_reclaims < kReclaimLimit) {
        // A window behind this one took the activation (a click on it, the window manager, Qt's
        // own hand-over between dialogs): the keys come back here.
        ++m_reclaims;
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !isActiveWindow() && QApplication::activeModalWidget() == this)
                activateWindow();
        });
    }
    return QDialog::eventFilter(watched, event);
}

bool WindowDialog::focusNextPrevChild(bool next)
{
    if (ButtonSpinner::focusHold(focusWidget()) == ButtonSpinner::FocusHold::Keep)
        return true;
    return QDialog::focusNextPrevChild(next);
}

bool WindowDialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        m_reclaims = 0;
    return QDialog::event(event);
}

void WindowDialog::holdKeysOver(QWidget *window)
{
    if (!window || window == this)
        return;
    window->installEventFilter(this);
    m_held << QPointer<QWidget>(window);
}

void WindowDialog::releaseHeldWindows()
{
    for (const QPointer<QWidget> &w : std::as_const(m_held)) {
        if (w)
            w->removeEventFilter(this);
    }
    m_held.clear();
}

} // namespace ondrel
