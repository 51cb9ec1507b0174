#include "ondrel_core/theme/menu_placement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <algorithm>

namespace ondrel {

namespace {

const QString kPlacementName = QStringLiteral("ondrelMenuPlacement");

class MenuPlacement final : public QObject {
public:
    explicit MenuPlacement(QObject *parent) : QObject(parent) { setObjectName(kPlacementName); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Moved while it is being shown, before its native window appears.
        if (event->type() == QEvent::Show)
            if (auto *menu = qobject_cast<QMenu *>(watched))
                keepInWindow(menu);
        return false;
    }

private:
    static void keepInWindow(QMenu *menu)
    {
        QWidget *opener = menu->parentWidget();
        // A submenu opens beside its menu, wherever that stands.
        if (!opener || qobject_cast<QMenu *>(opener))
            return;
        QWidget *window = opener->window();
        if (!window || window == menu)
            return;
        const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
        QRect placed = menu->geometry();
        if (placed.right() <= area.right() && placed.left() >= area.left())
            return;
        // Leftwards: a button's menu with its right edge under the button's, any other
        // (a context menu) from the point where it was to open.
        const int anchor = qobject_cast<QAbstractButton *>(opener)
                               ? opener->mapToGlobal(QPoint(opener->width() - 1, 0)).x()
                               : placed.left();
        placed.moveRight(std::min(anchor, area.right()));
        if (placed.left() < area.left())
            placed.moveLeft(area.left());
        menu->move(placed.topLeft());
    }
};

} // namespace

void installMenuPlacement(QApplication &app)
{
    if (app.findChild<QObject *>(kPlacementName, Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new MenuPlacement(&app));
}

} // namespace ondrel
