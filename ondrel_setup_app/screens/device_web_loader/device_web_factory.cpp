#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QStringList>
#include <optional>

#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#endif

#if ONDREL_WEB_VIEW_MODULE
#include <QDir>
#include <QLibrary>

// Qt keeps the context that all OpenGL contexts share in QtGui; it makes one at start
// only when AA_ShareOpenGLContexts is set before the application object, which loads the
// whole graphics stack at start. The setter is exported by QtGui but not declared in a
// public header.
void qt_gl_set_global_share_context(QOpenGLContext *context);
#endif

namespace ondrel {

namespace {

struct Entries {
    decltype(&ondrelCreateDeviceWebPage) device = nullptr;
    decltype(&ondrelCreateSiteWebPage) site = nullptr;
};

#if ONDREL_WEB_VIEW_MODULE

/// The engine draws into textures that the window's contexts must share; it needs the
/// global share context to exist before it starts (without one it crashes).
///
/// The application is also told that its contexts are shared, as where the engine starts
/// with the application. Without that, the engine's widget (a QQuickWidget) throws its
/// scene graph and OpenGL context away whenever the window it sits in changes (the view
/// put into its page, the page into the window, the window's native window made anew)
/// and builds them again from nothing: until the engine's next frame it shows its Qt Quick
/// window's default clear colour, plain white, in place of the app's background. Shared,
/// the scene graph stays.
QtMessageHandler previousHandler = nullptr;

/// Passes every message on but Qt's note that the attribute is late: it is meant to be.
void withoutLateAttributeNote(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

/// Whether the engine can draw with OpenGL: false where no OpenGL context can be made
/// (a display without GLX and EGL, QT_XCB_GL_INTEGRATION=none), and the web view then
/// draws in software (ondrelPrepareWebGraphics).
bool prepareGraphics()
{
#if QT_CONFIG(opengl)
    // Qt notes that the attribute comes after the application object; it is set there on
    // purpose (before it, the application would make a shared context, and load the whole
    // graphics stack, at start).
    previousHandler = qInstallMessageHandler(withoutLateAttributeNote);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previousHandler);
    if (QOpenGLContext *shared = QOpenGLContext::globalShareContext())
        return shared->isValid();
    // Owned by the application object: deleted after the engine's own shut-down and
    // before the platform integration goes.
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    const bool made = context->create();
    if (!made)
        AppLogger::info(QStringLiteral("No OpenGL context for the web view; the engine draws in software"));
    qt_gl_set_global_share_context(context);
    return made;
#else
    return false;
#endif
}

QStringList moduleCandidates()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QStringLiteral("/ondrel_device_web"), dir + QStringLiteral("/../lib/ondrel_device_web"),
            QStringLiteral(ONDREL_WEB_VIEW_MODULE_PATH)};
}

std::optional<Entries> loadedEntries;

const Entries &entries()
{
    if (loadedEntries)
        return *loadedEntries;
    const bool openGL = prepareGraphics();
    QStringList reasons;
    for (const QString &candidate : moduleCandidates()) {
        QLibrary library(candidate);
        // Every symbol is bound now, so a program that lacks one fails here, not later.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library.load()) {
            reasons << library.errorString();
            continue;
        }
        Entries found;
        found.device = reinterpret_cast<decltype(found.device)>(library.resolve(kDeviceWebEntryName));
        found.site = reinterpret_cast<decltype(found.site)>(library.resolve(kSiteWebEntryName));
        const auto prepare =
            reinterpret_cast<decltype(&ondrelPrepareWebGraphics)>(library.resolve(kPrepareWebGraphicsEntryName));
        if (found.device && found.site && prepare) {
            AppLogger::info(QStringLiteral("Web view loaded from %1").arg(QDir::cleanPath(library.fileName())));
            // Before the engine's first widget is made.
            prepare(openGL);
            loadedEntries = found;
            return *loadedEntries;
        }
        reasons << library.errorString();
    }
    throw StateError(QStringLiteral("The web view cannot be loaded: ") + reasons.join(QStringLiteral("; ")));
}

#else

const Entries &entries()
{
    static const Entries linked = [] {
        // The application made the shared context at its start (see
        // prepareDeviceWebBeforeApplication).
#if QT_CONFIG(opengl)
        const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        ondrelPrepareWebGraphics(shared && shared->isValid());
#else
        ondrelPrepareWebGraphics(false);
#endif
        return Entries{&ondrelCreateDeviceWebPage, &ondrelCreateSiteWebPage};
    }();
    return linked;
}

#endif

/// The first page with a web view in a window changes the surface the window is drawn
/// on (the view is composed with OpenGL), and Qt makes the window's native window anew
/// for it: the new one is not the active window, so the keys would go to the desktop
/// until the user clicks into the window. (A window made on that surface from the start
/// would load the graphics stack at start-up: in the start-up benchmark that doubled the
/// time to the first frame and added some 100 MB.) A web page opened while its window is
/// the active one gives the window its activation back when it is shown, with the focus
/// on the page: on its first Tab stop, unless the focus is in the page already. The
/// second web page of the window leaves the window as it was and gets the focus the same
/// way.
class KeepWindowActive : public QObject {
public:
    KeepWindowActive(QWidget *page, QWidget *window)
        : QObject(page),
          m_page(page),
          m_window(window)
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page && event->type() == QEvent::Show) {
            m_page->removeEventFilter(this);
            try {
                if (m_window && m_page->window() == m_window)
                    keep();
            } catch (const std::exception &e) {
                AppLogger::warn(QStringLiteral("The window could not keep the keyboard: %1").arg(describeFailure(e)));
            }
            deleteLater();
        }
        return false;
    }

private:
    void keep()
    {
        QWidget *focus = m_window->focusWidget();
        if (!focus || !m_page->isAncestorOf(focus)) {
            for (QWidget *w = m_page->nextInFocusChain(); w && w != m_page; w = w->nextInFocusChain()) {
                if (m_page->isAncestorOf(w) && isTabStop(w)) {
                    w->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
        if (!m_window->isActiveWindow()) {
            AppLogger::info(QStringLiteral("The window's native window was made anew for the web view; it is "
                                           "activated again"));
            m_window->raise();
            m_window->activateWindow();
        }
    }

    QWidget *m_page;
    QPointer<QWidget> m_window;
};

/// Keeps the window of `router` active across `page` when it is the active window now.
QWidget *keepWindowActive(QWidget *page, Router &router)
{
    QWidget *window = router.navigator() ? router.navigator()->window() : nullptr;
    if (page && window && window->isActiveWindow())
        new KeepWindowActive(page, window);
    return page;
}

} // namespace

QWidget *createDeviceWebPage(ProviderContainer &container, Router &router, const DevDevice &device,
                             const std::optional<QUrl> &legacyUrl, bool legacy)
{
    return keepWindowActive(entries().device(container, router, device, legacyUrl, legacy), router);
}

QWidget *createSiteWebPage(ProviderContainer &container, Router &router, const QUrl &url, const QString &title)
{
    return keepWindowActive(entries().site(container, router, url, title), router);
}

void openSiteWebPage(ProviderContainer &container, Router &router, const QUrl &url, const QString &title)
{
    QWidget *page = nullptr;
    try {
        page = createSiteWebPage(container, router, url, title);
    } catch (const std::exception &e) {
        // Without the web view the site still opens, in the external browser.
        AppLogger::error(QStringLiteral("Web view of the website unavailable: %1").arg(describeFailure(e)));
        if (router.hooks().openExternal)
            router.hooks().openExternal(url);
        return;
    }
    // One page of the website at a time: another one takes the place of the one on top.
    if (QWidget *top = router.currentPage(); top && top->objectName() == QLatin1String("SiteWebScreen"))
        router.pop();
    (void)router.pushPage(page);
}

void prepareDeviceWebBeforeApplication()
{
#if !ONDREL_WEB_VIEW_MODULE
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
}

bool deviceWebViewIsModule() { return ONDREL_WEB_VIEW_MODULE; }

bool deviceWebViewLoaded()
{
#if ONDREL_WEB_VIEW_MODULE
    return loadedEntries.has_value();
#else
    return true;
#endif
}

} // namespace ondrel
