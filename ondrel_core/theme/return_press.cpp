#include "ondrel_core/theme/return_press.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace ondrel {

namespace {

const QString kRuleName = QStringLiteral("ondrelReturnPress");

/// The button that Return presses when it is the key's receiver, or null.
QAbstractButton *pressedBy(QObject *receiver)
{
    QAbstractButton *button = qobject_cast<QToolButton *>(receiver);
    if (auto *push = qobject_cast<QPushButton *>(receiver)) {
        // Default and auto-default buttons click on Return themselves.
        if (push->autoDefault() || push->isDefault())
            return nullptr;
        button = push;
    }
    if (!button || !button->isEnabled())
        return nullptr;
    return button;
}

class ReturnPress final : public QObject {
public:
    explicit ReturnPress(QObject *parent) : QObject(parent) { setObjectName(kRuleName); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QAbstractButton *button = pressedBy(watched);
        if (!button)
            return false;
        // The button hears Space, with the same repeat: down on the press, a click on the
        // release, a held key presses once (an auto-repeating button repeats as for Space).
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(),
                        key->count());
        QCoreApplication::sendEvent(button, &space);
        // Ignored by the button, the key goes on to what encloses it, as any key does.
        key->setAccepted(space.isAccepted());
        return true;
    }
};

} // namespace

void installReturnPress(QApplication &app)
{
    if (app.findChild<QObject *>(kRuleName, Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new ReturnPress(&app));
}

} // namespace ondrel
