#include "ondrel_setup_app/startup/app_startup.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/state/timer_source.h"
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
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_settings.h"

#include <QApplication>

namespace ondrel {

namespace {

/// Firmware-update notifications: nothing to set up on this platform.
void initFwUpdateNotifications() {}

} // namespace

AppStartup::AppStartup(QApplication &app, AppStartOptions options)
{
    // 1. The UI toolkit is up (the caller made the application object). Nothing of the
    // device web view is loaded here: its engine and the OpenGL context it shares are set
    // up when a web page is first opened (screens/device_web_loader), unless the build
    // links the view in.
    QApplication::setApplicationName(QStringLiteral("Ondrel Setup App"));
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationVersion(QString::fromLatin1(settings::appVersion));

    // 2. + 3. Rotating log files and the application logger. Without a writable log
    // folder the app still runs, logging to the console only.
    try {
        m_writer = RotatingLogWriter::openDefault();
    } catch (const std::exception &e) {
        qWarning("Log files unavailable: %s", e.what());
    }
    if (m_writer)
        AppLogger::init(m_writer->archiver(), m_writer->fileOutput());
    else
        AppLogger::init(nullptr, nullptr);

    // 4.
    AppLogger::info(QStringLiteral("Ondrel Setup App startup"));

    // 5. The text language follows the system's preferred locales.
    m_locale = std::make_unique<LocaleSettings>(std::move(options.preferredLocales));
    m_locale->useDeviceLocale();

    // 6. The preferences store.
    auto preferences = std::make_shared<QSettingsPreferencesStore>();

    // 7.
    initFwUpdateNotifications();

    // 8. The one state container, with the preferences store injected, and the device-key
    // prompts as dialogs over the main window (given to them once it exists). The caller's
    // overrides come first: the container takes the first override of a provider.
    // Every flow's timers, sleeps and signal waits are the container's, so that the app's
    // end can end them.
    m_keyPrompts = std::make_shared<DialogDeviceAuthPrompts>();
    m_timers = std::make_unique<EndingTimerSource>();
    m_container = std::make_unique<ProviderContainer>(
        options.overrides +
            QList<Override>{sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(preferences)),
                            deviceAuthPromptsProvider.overrideWithValue(m_keyPrompts)},
        m_timers.get());

    // 9. The text provider outermost, then the root window in the dark theme.
    m_translations = std::make_unique<TranslationProvider>(*m_locale);
    applyTheme(app, darkTheme());
    installAppScrollBehavior(app);
    // The router with the frame's hooks (feedback dialog and prompt, installed package),
    // then the screens behind its routes.
    ShellHooks hooks = appShellHooks(*m_container);
    if (!options.websiteUrl.isEmpty())
        hooks.websiteUrl = options.websiteUrl;
    m_router = std::make_unique<Router>(std::move(hooks));
    registerScreens(*m_router, *m_container);
    m_window = std::make_unique<OndrelSetupApp>(*m_container, *m_router);
    m_keyPrompts->setParentWidget(m_window.get());
}

AppStartup::~AppStartup()
{
    // The window and what serves it go first (an open question or key prompt answers "no"
    // as it goes). Then every flow still running ends, whatever it waits on: a request on
    // the wire ends as cancelled, a timer comes due at once (a sleep, a back-off or a pause
    // ends with WaitEndedException), a signal wait ends the same way; the flows run on to
    // their end, finding their screens and entries gone, and what they try to send fails at
    // once. Then the network threads stop, all before main returns. The log and the
    // preferences outlive that.
    m_window.reset();
    m_router.reset();
    m_translations.reset();
    m_container.reset();
    EndingTimerSource *timers = m_timers.get();
    HttpTransport::endAll([timers] { return timers->end(); });
    // A flow that kept starting waits to the last round is abandoned where it waits.
    if (const int left = timers->pendingCount(); left > 0)
        AppLogger::warn(QStringLiteral("The app's end left %1 wait(s) of flows behind (timers, signal waits)")
                            .arg(left));
}

void AppStartup::showWindow()
{
    placeFirstWindow(*m_window);
    m_window->show();
}

} // namespace ondrel
