#include "ondrel_core/theme/accessible_widgets.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>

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
    const bool dropDown = className == QLatin1String("QComboBox");
    if (!object || !(dropDown || className == QLatin1String("QWidget")) || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (dropDown)
        return new NamedDropDown(static_cast<QComboBox *>(widget));
    if (isViewportOfItsArea(widget))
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

void markCurrentItemOnlyWithFocus(QAbstractItemView *view)
{
    if (view)
        new CurrentItemWithFocus(view);
}

} // namespace ondrel
