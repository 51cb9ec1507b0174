#include "ondrel_setup_app/screens/device_web/web_view_parts.h"

#include "ondrel_core/theme/app_theme.h"

#include <QChildEvent>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <chrono>

namespace ondrel {

namespace {

/// Whether the document in the view has drawn: "content" once it has recorded its first
/// paint with content (text, an image), "plain" once it has loaded and recorded its first
/// paint of any kind (a page of a colour alone), else nothing. The engine records a paint
/// once the frame that holds it was presented, or once it gave up waiting for that (a busy
/// computer): the frame may still be on its way to the engine's widget. Asked in the app's
/// own world, where the page's scripts cannot change the answer; the empty document a view
/// starts with does not count.
const char *const kDrawnQuestion =
    "location.href === 'about:blank' ? '' : (function () {\n"
    "  var paints = performance.getEntriesByType('paint').map(function (p) { return p.name; });\n"
    "  if (paints.indexOf('first-contentful-paint') >= 0) return 'content';\n"
    "  return paints.indexOf('first-paint') >= 0 && document.readyState === 'complete' ? 'plain' : '';\n"
    "})()";

/// How soon the question is asked again while the engine draws nothing new.
constexpr std::chrono::milliseconds kAskAgain{40};
/// Frames the engine's widget may draw while a question goes unanswered before it is let go
/// and asked anew (the engine drops a question to a document it takes down for another
/// process's, without telling).
constexpr quint64 kFramesUnanswered = 60;
/// Frames of the engine's widget looked at for the content of a page that has drawn it
/// before the cover goes anyway (content in the page's background colour alone, which the
/// widget's frame cannot tell from none).
constexpr int kContentLooks = 25;

/// Whether a frame of the engine's widget shows more than one colour: the widget shows its
/// clear colour alone (the page's background) until the frame with the page arrives.
bool showsMoreThanOneColour(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const QRgb first = frame.pixel(0, 0);
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2)
            if (frame.pixel(x, y) != first)
                return true;
    return false;
}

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
        if (watched != m_view) {
            // A widget of the view's (the engine's): the cover stays over it when it is shown
            // or raised.
            if (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange)
                raise();
            return false;
        }
        if (event->type() == QEvent::Resize) {
            setGeometry(m_view->rect());
        } else if (event->type() == QEvent::Show) {
            ask();
        } else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child() != this) {
            // The cover goes over a widget added to the view at once, not from the event loop:
            // the engine shows its widget as soon as it has made it (with the view, or at once
            // in a view already shown), so until the event loop came round the widget lay over
            // the cover, and a frame of the window drawn meanwhile (an expose from the window
            // system is drawn at once) would show the engine's widget, its first frame in
            // whatever clear colour it has by then or nothing drawn yet, in place of the app's
            // background.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType()) {
                raise();
                child->installEventFilter(this);
            }
            // The engine's widget is still being made while it is added: its scene is looked
            // for once it is whole.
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
            // Numbered as the engine's widget draws it (on this thread: a widget's scene is
            // drawn by the widget), handled from the event loop.
            QPointer<QQuickWindow> drawnBy(scene);
            connect(
                scene, &QQuickWindow::afterRendering, this,
                [this, drawnBy] {
                    if (m_looking)
                        return; // a frame drawn to be looked at
                    const quint64 frame = ++m_frames;
                    QMetaObject::invokeMethod(
                        this, [this, drawnBy, frame] { rendered(drawnBy, frame); }, Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        }
        raise();
    }

    /// The scene of the engine's widget that shows the page now (the view hands its focus
    /// to it); the engine makes another one when the page goes to another process.
    QQuickWindow *shownScene() const
    {
        auto *engine = qobject_cast<QQuickWidget *>(m_view->focusProxy());
        return engine ? engine->quickWindow() : nullptr;
    }

    /// The engine's widget drew frame `frame` of `scene`.
    void rendered(const QPointer<QQuickWindow> &scene, quint64 frame)
    {
        if (m_drawn) {
            // The cover goes with a frame that holds the page: drawn by the widget that shows
            // it, after the page was known to have drawn, and, for a page with content,
            // showing it (on a busy computer the page may count a paint whose frame the
            // widget has not yet taken: it shows its clear colour alone until then).
            const QQuickWindow *shown = shownScene();
            if (frame <= m_drawnAfter || !scene || (scene != shown && shown))
                return;
            if (m_withContent && !widgetShowsContent() && ++m_contentLooks < kContentLooks) {
                m_askAgain.start(kAskAgain);
                return;
            }
            reveal();
            return;
        }
        if (m_asking && frame - m_askedAfter > kFramesUnanswered)
            letQuestionGo();
        ask();
    }

    /// Whether the engine's widget that shows the page draws more than its clear colour now
    /// (its frame drawn anew and read back; that frame is not counted).
    bool widgetShowsContent()
    {
        auto *engine = qobject_cast<QQuickWidget *>(m_view->focusProxy());
        if (!engine)
            return false;
        m_looking = true;
        const QImage frame = engine->grabFramebuffer();
        m_looking = false;
        return showsMoreThanOneColour(frame);
    }

    /// Asks the page whether it has drawn (one question at a time); asked again after the
    /// engine's next frame, or a moment later while it draws none. Once it has, the widget's
    /// next frame is asked for.
    void ask()
    {
        m_askAgain.stop();
        if (m_drawn) {
            for (const QPointer<QQuickWindow> &scene : std::as_const(m_watched))
                if (scene)
                    scene->update();
            return;
        }
        if (m_asking) {
            m_askWhenAnswered = true;
            return;
        }
        // Only once the engine has a widget (before that the view may have no page of its
        // own, and page() would make one), while the view is shown, and while the page has a
        // process to answer.
        if (m_watched.isEmpty() || !m_view->isVisible() || m_processGone)
            return;
        QWebEnginePage *page = m_view->page();
        if (page != m_askedPage) {
            m_askedPage = page;
            // A question is not answered by a process that ends, nor always by a document
            // taken down: it is let go then, and asked anew of the page's next process or
            // document (its screen shows its failure view while it has no process).
            connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
                m_processGone = true;
                m_drawn = false;
                letQuestionGo();
            });
            // The page has a process again once a load of it has ended (loaded or not).
            connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
                if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                    m_processGone = false;
                letQuestionGo();
            });
        }
        m_asking = true;
        m_askWhenAnswered = false;
        m_askedAfter = m_frames;
        const quint64 question = m_questions;
        QPointer<FirstFrameCover> self(this);
        page->runJavaScript(QString::fromLatin1(kDrawnQuestion), QWebEngineScript::ApplicationWorld,
                            [self, question](const QVariant &drawn) {
                                if (self && question == self->m_questions)
                                    self->answered(drawn.toString());
                            });
    }

    /// Forgets the question in flight (an answer that still comes counts for nothing) and
    /// asks anew from the event loop.
    void letQuestionGo()
    {
        if (m_asking) {
            ++m_questions;
            m_asking = false;
        }
        if (!m_drawn)
            m_askAgain.start(std::chrono::milliseconds(0));
    }

    void answered(const QString &drawn)
    {
        m_asking = false;
        if (drawn.isEmpty()) {
            // Asked again from the event loop, never from here: the engine also answers
            // while it takes its page down (not drawn), when no new question may reach it.
            m_askAgain.start(m_askWhenAnswered ? std::chrono::milliseconds(0) : kAskAgain);
            return;
        }
        // The page has drawn: the cover goes with a frame of the widget drawn from now on
        // (showing the page, if it has content), which is asked for now.
        m_drawn = true;
        m_withContent = drawn == QLatin1String("content");
        m_contentLooks = 0;
        m_drawnAfter = m_frames;
        for (const QPointer<QQuickWindow> &scene : std::as_const(m_watched))
            if (scene)
                scene->update();
    }

    void reveal()
    {
        m_askAgain.stop();
        m_view->removeEventFilter(this);
        for (QObject *child : m_view->children())
            child->removeEventFilter(this);
        hide();
        deleteLater();
    }

    QWebEngineView *m_view;
    QList<QPointer<QQuickWindow>> m_watched;
    QPointer<QWebEnginePage> m_askedPage;
    QTimer m_askAgain;
    /// Frames drawn by the engine's widgets, and the last one drawn before the page was
    /// known to have drawn.
    quint64 m_frames = 0;
    quint64 m_drawnAfter = 0;
    /// The last frame drawn before the question in flight was asked.
    quint64 m_askedAfter = 0;
    /// Questions let go; an answer counts only to a question asked since.
    quint64 m_questions = 0;
    bool m_processGone = false;
    bool m_asking = false;
    bool m_askWhenAnswered = false;
    bool m_drawn = false;
    /// The page drew content (not only its background); how often the widget's frame was
    /// looked at for it since.
    bool m_withContent = false;
    int m_contentLooks = 0;
    /// A frame is being drawn to be looked at.
    bool m_looking = false;
};

} // namespace

void coverUntilDrawn(QWebEngineView *view)
{
    if (view)
        new FirstFrameCover(view);
}

} // namespace ondrel
