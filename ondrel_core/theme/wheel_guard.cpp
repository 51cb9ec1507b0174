#include "ondrel_core/theme/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace ondrel {

namespace {

const QString kGuardName = QStringLiteral("ondrelWheelGuard");

/// Sends the wheel turn that `control` received to its ancestors, nearest first, until one
/// takes it; the positions are moved into each ancestor's coordinates on the way.
void passOn(QWidget *control, QWheelEvent *event)
{
    QPointF position = event->position();
    QWidget *from = control;
    while (!from->isWindow() && !from->testAttribute(Qt::WA_NoMousePropagation)) {
        QWidget *to = from->parentWidget();
        if (!to)
            break;
        position += from->pos();
        QWheelEvent moved(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                          event->modifiers(), event->phase(), event->inverted(), event->source(),
                          event->pointingDevice());
        moved.setTimestamp(event->timestamp());
        // Delivered as accepted; a widget without use for the wheel ignores it.
        moved.setAccepted(true);
        const bool handled = QCoreApplication::sendEvent(to, &moved);
        if (handled && moved.isAccepted())
            break;
        from = to;
    }
    // Taken here in every case: Qt must not offer it to the control's ancestors again.
    event->accept();
}

class WheelGuard final : public QObject {
public:
    explicit WheelGuard(QObject *parent) : QObject(parent) { setObjectName(kGuardName); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !wheelWouldChangeValue(widget))
            return false;
        if (type == QEvent::Polish) {
            // Scrolling past a control must not move the focus (and its ring) onto it.
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        passOn(widget, static_cast<QWheelEvent *>(event));
        return true;
    }
};

} // namespace

bool wheelWouldChangeValue(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    return qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget);
}

void installWheelGuard(QApplication &app)
{
    if (app.findChild<QObject *>(kGuardName, Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new WheelGuard(&app));
}

} // namespace ondrel
