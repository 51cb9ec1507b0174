// The entry through which the device page builds a web page (see
// screens/device_web_loader/device_web_factory.h); the names the module exports for
// its loader, with the entry of the website's pages.
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "ondrel_setup_app/screens/device_web/site_web_screen.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"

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
