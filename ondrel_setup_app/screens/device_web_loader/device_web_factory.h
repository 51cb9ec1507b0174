#pragma once
// Builds the page that shows a device's own web interface or the legacy web set-up page
// (DeviceWebScreen, screens/device_web).
//
//   QWidget *page = createDeviceWebPage(container, router, device, legacyUrl, legacy);
//   co_await router.pushPage(page);
//
// The web view and its engine are not part of the program: on the first call the module
// "ondrel_device_web" is loaded (next to the program, or where the build put it), after
// the one OpenGL context that the engine shares with the window's contexts has been
// made. Until then neither the engine's libraries nor the graphics stack are loaded.
// Where no OpenGL context can be made (a display without GLX and EGL), the web view
// draws in software: the engine composes its pages without the GPU and its widget
// paints like any other widget.
// Where the build links the web view into the program (ONDREL_WEB_VIEW_MODULE off), the
// page is built directly. A page made while its window is the active one keeps the window
// active and takes the focus when it is shown, also when the window's native window is
// made anew for the first web view in it.
//
// The maker's website opens in the same web view module (SiteWebScreen):
//
//   openSiteWebPage(container, router, url, title);   // pushes the page
#include "ondrel_core/models/device/dev_device.h"

#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

namespace ondrel {
class ProviderContainer;
class Router;
} // namespace ondrel

/// The web view's entry, defined in screens/device_web/device_web_module.cpp: a new
/// DeviceWebScreen. Looked up by this name in the module.
extern "C" QWidget *ondrelCreateDeviceWebPage(ondrel::ProviderContainer &container, ondrel::Router &router,
                                              const ondrel::DevDevice &device,
                                              const std::optional<QUrl> &legacyUrl, bool legacy);

/// The web view's entry for a page of the maker's website: a new SiteWebScreen.
extern "C" QWidget *ondrelCreateSiteWebPage(ondrel::ProviderContainer &container, ondrel::Router &router,
                                            const QUrl &url, const QString &title);

/// The web view's entry that chooses how the engine's widgets draw: called once, before the
/// first page is made, with whether an OpenGL context could be made; without one, they
/// draw in software.
extern "C" void ondrelPrepareWebGraphics(bool openGL);

namespace ondrel {

inline constexpr char kDeviceWebEntryName[] = "ondrelCreateDeviceWebPage";
inline constexpr char kSiteWebEntryName[] = "ondrelCreateSiteWebPage";
inline constexpr char kPrepareWebGraphicsEntryName[] = "ondrelPrepareWebGraphics";

/// A new web page for the device. Throws StateError (with the loader's reasons) when the
/// web view module cannot be loaded; the page's own constructor failures pass through.
QWidget *createDeviceWebPage(ProviderContainer &container, Router &router, const DevDevice &device,
                             const std::optional<QUrl> &legacyUrl, bool legacy);

/// A new page of the maker's website at `url`, named `title`. Throws like
/// createDeviceWebPage.
QWidget *createSiteWebPage(ProviderContainer &container, Router &router, const QUrl &url, const QString &title);

/// Pushes a page of the maker's website on `router` (in place of such a page on top);
/// when the web view cannot be loaded, the address opens in the external browser.
void openSiteWebPage(ProviderContainer &container, Router &router, const QUrl &url, const QString &title);

/// Call before the application object exists. Where the web view is linked into the
/// program, its engine starts with the application and needs the window's OpenGL
/// contexts shared from the start; with the module this does nothing (the shared context
/// is made when the module is first loaded).
void prepareDeviceWebBeforeApplication();

/// Whether this build loads the web view as a module on first use (else it is linked in).
bool deviceWebViewIsModule();

/// Whether the web view has been loaded into this process (always true when it is
/// linked in).
bool deviceWebViewLoaded();

} // namespace ondrel
