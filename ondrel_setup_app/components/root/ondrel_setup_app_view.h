#pragma once
// The root window of the app.
//
//   Router router(appShellHooks(container));
//   registerScreens(router, container);
//   OndrelSetupApp window(container, router);
//   window.show();
//
// From the outside in: the toast host, the update gate and the shell (side menu,
// breadcrumbs and the router's pages), always in the dark theme. The window keeps the
// vendor catalogue loaded for the whole run by watching it, and its state, place and size
// when Qt makes its native window anew (keepWindowPlace in window_place.h).
#include "ondrel_core/components/toast.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/routing/router.h"

#include <QMainWindow>
#include <any>
#include <functional>

namespace ondrel {

class MenuShell;

/// The parts of the root window that tests replace.
struct RootParts {
    /// Starts watching the vendor catalogue (vendorConfigProvider); the returned handle
    /// keeps the watch alive.
    std::function<std::any(ProviderContainer &, std::function<void()> onChange)> watchVendorConfig;
    /// Wraps the app in the self-update gate (ForceUpdateGate by default).
    std::function<QWidget *(QWidget *child, ProviderContainer &)> updateGate;

    /// The catalogue watch and the self-update gate.
    static RootParts standard();
};

class OndrelSetupApp : public QMainWindow {
    Q_OBJECT
public:
    OndrelSetupApp(ProviderContainer &container, Router &router, RootParts parts = RootParts::standard(),
                   QWidget *parent = nullptr);

    ToastHost *toastHost() const { return m_toasts; }
    MenuShell *shell() const { return m_shell; }
    /// How often the catalogue watch reported a change.
    int catalogueChanges() const { return m_catalogueChanges; }

private:
    ProviderContainer &m_container;
    ToastHost *m_toasts;
    MenuShell *m_shell;
    std::any m_catalogueWatch;
    int m_catalogueChanges = 0;
};

/// Scrollables are dragged with the mouse as with touch; no scroll bars are drawn.
void installAppScrollBehavior(QApplication &app);

} // namespace ondrel
