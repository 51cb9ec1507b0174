#pragma once
// Connects every route to the screen that shows it, and the frame's hooks to the
// features that own them.
//
//   Router router(appShellHooks(container));
//   registerScreens(router, container);        // once, before the shell is shown
//
// Routes whose screens are not part of this build yet show a plain page naming them.
#include "ondrel_setup_app/components/routing/router.h"

namespace ondrel {

class ProviderContainer;
class WizardPages;

void registerScreens(Router &router, ProviderContainer &container);

/// The frame's hooks of the app: the defaults, with the feedback dialog, the home page's
/// feedback prompt and the installed package as the platform reports it.
ShellHooks appShellHooks(ProviderContainer &container);

/// The wizard's page for every provisioning step of this build (what the route
/// "/new-provision-screen" frames).
WizardPages provisionWizardPages();

/// A page scaffold whose app bar offers the side menu as a drawer on narrow windows.
QWidget *buildDrawerPage(const QString &title, QWidget *body, Router &router);

} // namespace ondrel
