#pragma once
// Connects every route to the screen that shows it.
//
//   registerScreens(appRouter(), container);   // once, before the shell is shown
//
// Routes whose screens are not part of this build yet show a plain page naming them.
#include "ondrel_setup_app/components/routing/router.h"

namespace ondrel {

class ProviderContainer;

void registerScreens(Router &router, ProviderContainer &container);

/// A page scaffold whose app bar offers the side menu as a drawer on narrow windows.
QWidget *buildDrawerPage(const QString &title, QWidget *body, Router &router);

} // namespace ondrel
