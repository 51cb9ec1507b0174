#include "ondrel_core/theme/accessible_widgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QVariant>

#include <optional>
#include <utility>

namespace ondrel {

namespace {

/// A drop-down named by its accessible name, its current entry as its value; the list it
/// opens (and the text field of an editable one) as its children.
class NamedDropDown : public QAccessibleWidget {
public:
    explicit NamedDropDown(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            const QString name = box()->accessibleName();
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value: return value();
        case QAccessible::Accelerator: return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default: return QAccessibleWidget::text(t);
        }
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QLineEdit *edit = box()->isEditable() ? box()->lineEdit() : nullptr;
        if (edit && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        // An editable drop-down keeps the focus for its text field, which is what is typed in.
        if (box()->isEditable() && box()->hasFocus())
            return child(1);
        return QAccessibleWidget::focusChild();
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(object()); }
    QString value() const { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }
};

/// The viewport of a scroll area: a plain container whose focus is its area's. Qt reports
/// it as focused while the area has the focus, so it would stand for the area, nameless.
class ScrollViewport : public QAccessibleWidget {
public:
    explicit ScrollViewport(QWidget *viewport)
        : QAccessibleWidget(viewport, QAccessible::Client)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = false;
        return s;
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
};

/// The property in which a widget keeps the role it was given (setAccessibleRole).
constexpr const char *kRoleProperty = "ondrelAccessibleRole";

std::optional<QAccessible::Role> givenRole(const QWidget *widget)
{
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return std::nullopt;
    return QAccessible::Role(role.toInt());
}

bool isButtonRole(QAccessible::Role role) { return role == QAccessible::RadioButton || role == QAccessible::PageTab; }

/// The roles a control of the app's own made on a plain widget, frame or label (a tile, a
/// card, a row or crumb that opens a page, a plot) may be given.
bool isWidgetRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::Link || role == QAccessible::RadioButton ||
           role == QAccessible::Chart || role == QAccessible::PageTabList;
}

bool isPressedRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::Link || role == QAccessible::RadioButton;
}

/// A control of the app's own made on a plain widget, frame or label, read as what it was
/// given to be: a button (a tile, a card), a link (a row or crumb that opens a page), one
/// of several choices (a card that is chosen while its "selected" property holds), a chart,
/// or a list of page tabs. One that is pressed is pressed as the keyboard presses it, with
/// Space.
class RoledWidget : public QAccessibleWidget {
public:
    RoledWidget(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (role() == QAccessible::RadioButton) {
            s.checkable = true;
            s.checked = widget()->property("selected").toBool();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (isPressedRole(role()) && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &action) override
    {
        if (action != pressAction() || !isPressedRole(role()) || !widget()->isEnabled()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &release);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

/// A checkable button read as one of several choices: a radio button (checked or not) or a
/// page tab (selected or not); pressed as a button is.
class ChoiceButton : public QAccessibleWidget {
public:
    ChoiceButton(QAbstractButton *button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            // Its label, without the marks of a mnemonic ("&&" is an ampersand).
            QString name;
            const QString label = button()->text();
            for (qsizetype i = 0; i < label.size(); ++i) {
                if (label[i] == QLatin1Char('&') && i + 1 < label.size())
                    ++i;
                name += label[i];
            }
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (role() == QAccessible::PageTab) {
            s.selectable = true;
            s.selected = button()->isChecked();
        } else {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(object()); }
};

bool isViewportOfItsArea(QWidget *w)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget());
    // Item views stand for their cells themselves: their viewport is no accessible child.
    return area && area->viewport() == w && !qobject_cast<QAbstractItemView *>(area) && w->focusProxy() == area;
}

QAccessibleInterface *accessibleWidgetFactory(const QString &className, QObject *object)
{
    // The class name first: the factory is asked about every object, also ones of libraries
    // built without run-time type information (the web engine's items), which are left alone.
    // Qt asks for each class from the object's own up to QObject, so a button of the app's
    // own made straight on QAbstractButton comes here as one.
    const bool dropDown = className == QLatin1String("QComboBox");
    const bool button = className == QLatin1String("QAbstractButton") || className == QLatin1String("QPushButton");
    // A label is read as text unless it was given a role (a crumb of the trail: a link).
    const bool plain = className == QLatin1String("QWidget") || className == QLatin1String("QFrame") ||
                       className == QLatin1String("QLabel");
    if (!object || !(dropDown || button || plain) || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (dropDown)
        return new NamedDropDown(static_cast<QComboBox *>(widget));
    const std::optional<QAccessible::Role> role = givenRole(widget);
    if (button) {
        auto *b = static_cast<QAbstractButton *>(widget);
        if (role && isButtonRole(*role) && b->isCheckable())
            return new ChoiceButton(b, *role);
        return nullptr;
    }
    if (role && isWidgetRole(*role))
        return new RoledWidget(widget, *role);
    if (className == QLatin1String("QWidget") && isViewportOfItsArea(widget))
        return new ScrollViewport(widget);
    return nullptr;
}

bool g_installed = false;

/// Takes a view's current item away when the view loses the focus and gives it back when
/// the focus returns.
class CurrentItemWithFocus : public QObject {
public:
    explicit CurrentItemWithFocus(QAbstractItemView *view)
        : QObject(view),
          m_view(view)
    {
        view->installEventFilter(this);
        if (!view->hasFocus())
            putAway();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::FocusOut && !m_view->hasFocus())
            putAway();
        else if (watched == m_view && event->type() == QEvent::FocusIn)
            giveBack();
        return false;
    }

private:
    void putAway()
    {
        QItemSelectionModel *selection = m_view->selectionModel();
        if (!selection || !selection->currentIndex().isValid())
            return;
        m_last = selection->currentIndex();
        selection->clearCurrentIndex();
    }
    void giveBack()
    {
        QItemSelectionModel *selection = m_view->selectionModel();
        if (selection && !selection->currentIndex().isValid() && m_last.isValid() && m_last.model() == m_view->model())
            selection->setCurrentIndex(m_last, QItemSelectionModel::NoUpdate);
    }

    QAbstractItemView *m_view;
    QPersistentModelIndex m_last;
};

} // namespace

void installAccessibleWidgets()
{
    if (std::exchange(g_installed, true))
        return;
    QAccessible::installFactory(accessibleWidgetFactory);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    if (!widget)
        return;
    widget->setProperty(kRoleProperty, int(role));
    // What a widget is to assistive technology is made once and kept; a widget asked about
    // while it was being made (its text and name tell of themselves) is made anew.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (button && role == QAccessible::PageTab) {
        // A button tells of its check mark as "checked"; a tab's is its selection.
        QObject::connect(button, &QAbstractButton::toggled, button, [button] {
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(button, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
}

void markCurrentItemOnlyWithFocus(QAbstractItemView *view)
{
    if (view)
        new CurrentItemWithFocus(view);
}

} // namespace ondrel
