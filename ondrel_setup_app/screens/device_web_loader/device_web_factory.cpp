#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QCoreApplication>
#include <QStringList>

#if ONDREL_WEB_VIEW_MODULE
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>

// Qt keeps the context that all OpenGL contexts share in QtGui; it makes one at start
// only when AA_ShareOpenGLContexts is set before the application object, which loads the
// whole graphics stack at start. The setter is exported by QtGui but not declared in a
// public header.
void qt_gl_set_global_share_context(QOpenGLContext *context);
#endif

namespace ondrel {

namespace {

using Entry = decltype(&ondrelCreateDeviceWebPage);

#if ONDREL_WEB_VIEW_MODULE

/// The engine draws into textures that the window's contexts must share; it needs the
/// global share context to exist before it starts (without one it crashes).
void prepareGraphics()
{
#if QT_CONFIG(opengl)
    if (QOpenGLContext::globalShareContext())
        return;
    // Owned by the application object: deleted after the engine's own shut-down and
    // before the platform integration goes.
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create())
        AppLogger::info(QStringLiteral("No OpenGL context for the web view; the engine draws in software"));
    qt_gl_set_global_share_context(context);
#endif
}

QStringList moduleCandidates()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QStringLiteral("/ondrel_device_web"), dir + QStringLiteral("/../lib/ondrel_device_web"),
            QStringLiteral(ONDREL_WEB_VIEW_MODULE_PATH)};
}

Entry loadedEntry = nullptr;

Entry entry()
{
    if (loadedEntry)
        return loadedEntry;
    prepareGraphics();
    QStringList reasons;
    for (const QString &candidate : moduleCandidates()) {
        QLibrary library(candidate);
        // Every symbol is bound now, so a program that lacks one fails here, not later.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library.load()) {
            reasons << library.errorString();
            continue;
        }
        if (auto found = reinterpret_cast<Entry>(library.resolve(kDeviceWebEntryName))) {
            AppLogger::info(QStringLiteral("Web view loaded from %1").arg(QDir::cleanPath(library.fileName())));
            loadedEntry = found;
            return found;
        }
        reasons << library.errorString();
    }
    throw StateError(QStringLiteral("The web view cannot be loaded: ") + reasons.join(QStringLiteral("; ")));
}

#else

Entry entry() { return &ondrelCreateDeviceWebPage; }

#endif

} // namespace

QWidget *createDeviceWebPage(ProviderContainer &container, Router &router, const DevDevice &device,
                             const std::optional<QUrl> &legacyUrl, bool legacy)
{
    return entry()(container, router, device, legacyUrl, legacy);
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
    return loadedEntry != nullptr;
#else
    return true;
#endif
}

} // namespace ondrel
