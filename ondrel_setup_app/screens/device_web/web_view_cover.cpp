#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/theme/app_theme.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <chrono>

namespace ondrel {

namespace {

/// Whether the document in the view has drawn, and the frame with it is on its way to the
/// screen: the engine records a document's paints once the frame that holds them has been
/// presented. Drawn is its first paint with content (text, an image), or, once the document
/// has loaded, its first paint of any kind (a page of a colour alone). Asked in the app's own
/// world, where the page's scripts cannot change the answer; the empty document a view
/// starts with does not count.
const char *const kDrawnQuestion =
    "location.href !== 'about:blank' && (function () {\n"
    "  var paints = performance.getEntriesByType('paint').map(function (p) { return p.name; });\n"
    "  return paints.indexOf('first-contentful-paint') >= 0 ||\n"
    "         (paints.indexOf('first-paint') >= 0 && document.readyState === 'complete');\n"
    "})()";

/// How soon the question is asked again while the engine draws nothing new.
constexpr std::chrono::milliseconds kAskAgain{40};

/// A widget over the view, painted in the app's background, raised over the engine's
/// widget whenever the engine adds one. The engine's widget is composed with OpenGL and
/// the window's own widgets over it, so the cover hides whatever the engine's widget
/// shows until the page has drawn: nothing defined before its first frame, then its clear
/// colour, which the engine sets to the page's own background as soon as it knows it (a
/// white page: white, before the frame with the page's content has arrived).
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
        m_askAgain.setSingleShot(true);
        connect(&m_askAgain, &QTimer::timeout, this, [this] { ask(); });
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
        } else if (event->type() == QEvent::Show) {
            ask();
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
            connect(scene, &QQuickWindow::afterRendering, this, [this] { rendered(); }, Qt::QueuedConnection);
        }
        raise();
    }

    /// The engine's widget drew a frame.
    void rendered()
    {
        if (m_drawn) {
            // The first frame since the page was known to have drawn: it holds the page.
            reveal();
            return;
        }
        ask();
    }

    /// Asks the page whether it has drawn (one question at a time); asked again after the
    /// engine's next frame, or a moment later while it draws none.
    void ask()
    {
        m_askAgain.stop();
        if (m_asking) {
            m_askWhenAnswered = true;
            return;
        }
        // Only once the engine has a widget (before that the view may have no page of its
        // own, and page() would make one), and while the view is shown.
        if (m_watched.isEmpty() || !m_view->isVisible())
            return;
        QWebEnginePage *page = m_view->page();
        m_asking = true;
        m_askWhenAnswered = false;
        QPointer<FirstFrameCover> self(this);
        page->runJavaScript(QString::fromLatin1(kDrawnQuestion), QWebEngineScript::ApplicationWorld,
                            [self](const QVariant &drawn) {
                                if (self)
                                    self->answered(drawn.toBool());
                            });
    }

    void answered(bool drawn)
    {
        m_asking = false;
        if (!drawn) {
            // Asked again from the event loop, never from here: the engine also answers
            // while it takes its page down (not drawn), when no new question may reach it.
            m_askAgain.start(m_askWhenAnswered ? std::chrono::milliseconds(0) : kAskAgain);
            return;
        }
        // The frame with the page is on its way to the engine's widget: the cover goes with
        // the widget's next frame, which is asked for now.
        m_drawn = true;
        for (const QPointer<QQuickWindow> &scene : std::as_const(m_watched))
            if (scene)
                scene->update();
    }

    void reveal()
    {
        m_askAgain.stop();
        m_view->removeEventFilter(this);
        hide();
        deleteLater();
    }

    QWebEngineView *m_view;
    QList<QPointer<QQuickWindow>> m_watched;
    QTimer m_askAgain;
    bool m_asking = false;
    bool m_askWhenAnswered = false;
    bool m_drawn = false;
};

} // namespace

void coverUntilDrawn(QWebEngineView *view)
{
    if (view)
        new FirstFrameCover(view);
}

} // namespace ondrel
