#pragma once
// The app's start-up once the application object exists, each step done before the next:
// log files and logger, the language, the preferences store, the state container with the
// device-key prompts, the texts, the theme, the router and its screens, the root window.
//
//   prepareDeviceWebBeforeApplication();   // screens/device_web_loader
//   QApplication app(argc, argv);
//   AppStartup startup(app);
//   startup.showWindow();
//   return app.exec();
//
// A test that must run what users run starts the app the same way (the window tests'
// AppWindow, tests/support/app_window_fixture.h, does); it may put stand-ins into the
// container in the place of the app's own, give the system's preferred languages and point
// the website elsewhere.
#include "ondrel_core/state/provider.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QApplication;

namespace ondrel {

class DialogDeviceAuthPrompts;
class EndingTimerSource;
class LocaleSettings;
class OndrelSetupApp;
class PreferencesStore;
class RotatingLogWriter;
class Router;
class TranslationProvider;

struct AppStartOptions {
    /// Overrides of the state container; one of a provider the app overrides itself (the
    /// preferences store, the device-key prompts) takes the app's place.
    QList<Override> overrides{};
    /// The system's preferred languages, as the language is chosen from them (empty: the
    /// system's own list).
    std::function<QStringList()> preferredLocales{};
    /// The maker's website (empty: the build setting).
    QUrl websiteUrl{};
};

class AppStartup {
public:
    explicit AppStartup(QApplication &app, AppStartOptions options = {});
    ~AppStartup();
    AppStartup(const AppStartup &) = delete;
    AppStartup &operator=(const AppStartup &) = delete;

    /// Places the window on its screen (placeFirstWindow) and shows it.
    void showWindow();

    OndrelSetupApp &window() const { return *m_window; }
    ProviderContainer &container() const { return *m_container; }
    Router &router() const { return *m_router; }

private:
    // In the order of the steps: each lives as long as what is made after it.
    std::shared_ptr<RotatingLogWriter> m_writer;
    std::unique_ptr<LocaleSettings> m_locale;
    std::shared_ptr<DialogDeviceAuthPrompts> m_keyPrompts;
    /// The timers every flow of the run waits on (the container's); its end ends them.
    std::unique_ptr<EndingTimerSource> m_timers;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<TranslationProvider> m_translations;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<OndrelSetupApp> m_window;
};

} // namespace ondrel
