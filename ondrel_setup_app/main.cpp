// Start-up: logging, language, preferences, the state container and the root window,
// each step done before the next.
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/rotating_log_writer.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/root/window_place.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/device_web_loader/device_web_factory.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_settings.h"

#include <QApplication>
#include <memory>

namespace {

/// Firmware-update notifications: nothing to set up on this platform.
void initFwUpdateNotifications() {}

} // namespace

int main(int argc, char *argv[])
{
    using namespace ondrel;
    // 1. The UI toolkit. Nothing of the device web view is loaded here: its engine and
    // the OpenGL context it shares are set up when a web page is first opened
    // (screens/device_web_loader), unless the build links the view in.
    prepareDeviceWebBeforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondrel Setup App"));
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationVersion(QString::fromLatin1(settings::appVersion));

    // 2. + 3. Rotating log files and the application logger. Without a writable log
    // folder the app still runs, logging to the console only.
    std::shared_ptr<RotatingLogWriter> writer;
    try {
        writer = RotatingLogWriter::openDefault();
    } catch (const std::exception &e) {
        qWarning("Log files unavailable: %s", e.what());
    }
    if (writer)
        AppLogger::init(writer->archiver(), writer->fileOutput());
    else
        AppLogger::init(nullptr, nullptr);

    // 4.
    AppLogger::info(QStringLiteral("Ondrel Setup App startup"));

    // 5. The text language follows the system's preferred locales.
    LocaleSettings locale;
    locale.useDeviceLocale();

    // 6. The preferences store.
    auto preferences = std::make_shared<QSettingsPreferencesStore>();

    // 7.
    initFwUpdateNotifications();

    // 8. The one state container, with the preferences store injected, and the device-key
    // prompts as dialogs over the main window (given to them once it exists).
    auto keyPrompts = std::make_shared<DialogDeviceAuthPrompts>();
    ProviderContainer container({sharedPreferencesProvider.overrideWithValue(preferences),
                                 deviceAuthPromptsProvider.overrideWithValue(keyPrompts)});

    // 9. The text provider outermost, then the root window in the dark theme.
    TranslationProvider translations(locale);
    applyTheme(app, darkTheme());
    installAppScrollBehavior(app);
    // The router with the frame's hooks (feedback dialog and prompt, installed package),
    // then the screens behind its routes.
    Router router(appShellHooks(container));
    registerScreens(router, container);
    OndrelSetupApp window(container, router);
    keyPrompts->setParentWidget(&window);
    placeFirstWindow(window);
    window.show();
    return app.exec();
}
