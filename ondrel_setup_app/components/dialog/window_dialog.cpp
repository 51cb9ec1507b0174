#include "ondrel_setup_app/components/dialog/window_dialog.h"

#include "ondrel_setup_app/components/root/window_place.h"

#include <QScreen>
#include <QShowEvent>

namespace ondrel {

namespace {

/// The frame the window manager puts around `dialog`: its own once known, else that of the
/// window it belongs to (drawn by the same window manager), else room for one.
QMargins frameOf(const QWidget *dialog, const QWidget *owner)
{
    const auto margins = [](const QWidget *w) {
        const QRect outer = w->frameGeometry();
        const QRect inner = w->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    if (dialog->isVisible() && !margins(dialog).isNull())
        return margins(dialog);
    if (owner && owner->isVisible() && !margins(owner).isNull())
        return margins(owner);
    return kFrameAllowance;
}

} // namespace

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

void WindowDialog::showEvent(QShowEvent *event)
{
    const bool placedByCaller = testAttribute(Qt::WA_Moved);
    QDialog::showEvent(event);
    if (!event->spontaneous() && !placedByCaller)
        placeOverWindow();
}

} // namespace ondrel
