#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineView>

// The page's item in the engine's scene is of a type of the engine's own library, which is
// built without run-time type information: the sanitizers' check of dynamic types cannot
// tell its type, so that one check is off for this file (scripts/sanitizer/ubsan.supp).

namespace ondrel {

namespace {

/// The item deepest below `item` in its scene that holds the focus of its scope.
QQuickItem *focusedItemBelow(QQuickItem *item)
{
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *below = focusedItemBelow(child))
            return below;
        if (child->hasFocus())
            return child;
    }
    return nullptr;
}

/// Watches the widgets the engine draws into (one per renderer: a new one after the view
/// changes renderers) and passes their focus on to the page.
class PageFocusHandOver : public QObject {
public:
    explicit PageFocusHandOver(QWebEngineView *view)
        : QObject(view)
    {
        view->installEventFilter(this);
        for (QObject *child : view->children())
            watch(child);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            watch(static_cast<QChildEvent *>(event)->child());
            return false;
        }
        auto *widget = qobject_cast<QQuickWidget *>(watched);
        if (event->type() != QEvent::FocusIn || !widget)
            return false;
        // The widget passes the focus into its scene first; then the focus is looked for
        // where it arrived.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool handled = static_cast<QObject *>(widget)->event(event);
        try {
            QQuickWindow *scene = widget->quickWindow();
            QQuickItem *root = scene ? scene->contentItem() : nullptr;
            if (root && widget->hasFocus() && scene->activeFocusItem() == root) {
                if (QQuickItem *page = focusedItemBelow(root)) {
                    AppLogger::debug(QStringLiteral("Web view: the focus is handed on to the page"));
                    // Put back as the scene's focused item (its scopes included); the
                    // focus comes to it without the reason, though.
                    page->forceActiveFocus(reason);
                    // So the scene takes the focus once more, with the reason, which tells
                    // the page where to start (Tab: its first element, Shift+Tab: its last).
                    QFocusEvent out(QEvent::FocusOut, reason);
                    QCoreApplication::sendEvent(scene, &out);
                    QFocusEvent in(QEvent::FocusIn, reason);
                    QCoreApplication::sendEvent(scene, &in);
                }
            }
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Web view: the focus could not be handed on to the page: %1")
                                .arg(describeFailure(e)));
        }
        return handled;
    }

private:
    void watch(QObject *object)
    {
        if (qobject_cast<QQuickWidget *>(object))
            object->installEventFilter(this);
    }
};

} // namespace

void keepPageFocus(QWebEngineView *view)
{
    if (view)
        new PageFocusHandOver(view);
}

} // namespace ondrel
