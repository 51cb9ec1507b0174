#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/theme/app_theme.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineView>

namespace ondrel {

namespace {

/// A widget over the view, painted in the app's background, raised over the engine's
/// widget whenever the engine adds one. The engine's widget is composed with OpenGL and
/// the window's own widgets over it, so the cover hides whatever the engine's widget has
/// not drawn yet.
class FirstFrameCover : public QWidget {
public:
    explicit FirstFrameCover(QWebEngineView *view)
        : QWidget(view),
          m_view(view)
    {
        setObjectName(QStringLiteral("WebViewCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(view->rect());
        view->installEventFilter(this);
        watchEngine();
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), currentTheme().colorScheme.surface);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view)
            return false;
        if (event->type() == QEvent::Resize) {
            setGeometry(m_view->rect());
        } else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child() != this) {
            // The engine's widget is still being made while it is added: it is looked for
            // once it is whole.
            QPointer<FirstFrameCover> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        self->watchEngine();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void watchEngine()
    {
        for (QQuickWidget *engine : m_view->findChildren<QQuickWidget *>(Qt::FindDirectChildrenOnly)) {
            QQuickWindow *scene = engine->quickWindow();
            if (!scene || m_watched.contains(scene))
                continue;
            m_watched.append(scene);
            connect(scene, &QQuickWindow::afterRendering, this, [this] { drawn(); }, Qt::QueuedConnection);
        }
        raise();
    }

    void drawn()
    {
        m_view->removeEventFilter(this);
        hide();
        deleteLater();
    }

    QWebEngineView *m_view;
    QList<QPointer<QQuickWindow>> m_watched;
};

} // namespace

void coverUntilDrawn(QWebEngineView *view)
{
    if (view)
        new FirstFrameCover(view);
}

} // namespace ondrel
