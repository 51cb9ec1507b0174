// The entry through which the device page builds a web page (see
// screens/device_web_loader/device_web_factory.h); the names the module exports for
// its loader, with the entry of the website's pages and the one that chooses how the
// engine's widgets draw.
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "ondrel_setup_app/screens/device_web/site_web_screen.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

extern "C" Q_DECL_EXPORT void ondrelPrepareWebGraphics(bool openGL)
{
    if (openGL)
        return;
    // The engine's widget draws its scene into an image that the window's backing store
    // takes like any other widget's paint, and the engine composes its pages in software:
    // the window stays on its raster surface, where the default (OpenGL) scene would ask
    // the window for an OpenGL surface that cannot be had and leave it with none to draw
    // on. (The loader logs that there is no OpenGL.)
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

extern "C" Q_DECL_EXPORT QWidget *ondrelCreateDeviceWebPage(ondrel::ProviderContainer &container,
                                                            ondrel::Router &router,
                                                            const ondrel::DevDevice &device,
                                                            const std::optional<QUrl> &legacyUrl, bool legacy)
{
    return new ondrel::DeviceWebScreen(container, router, device, legacyUrl, legacy);
}

extern "C" Q_DECL_EXPORT QWidget *ondrelCreateSiteWebPage(ondrel::ProviderContainer &container, ondrel::Router &router,
                                                          const QUrl &url, const QString &title)
{
    return new ondrel::SiteWebScreen(container, router, url, title);
}
