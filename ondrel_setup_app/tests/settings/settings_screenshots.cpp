// Renders the settings page, the feedback dialog and the hidden log screen for the look
// review: settings_screenshots [output folder, default docs/screenshots].
#include "ondrel_core/components/toast.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/screens/debug_log/debug_log_screen.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/screens/settings/settings_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace ondrel;

namespace {

// Runs the event loop for a fixed real time so that layouts, animations and queued calls finish
// before a picture is taken. processEvents() returns early when nothing is pending, so the loop
// repeats until the time is up.
void settle(int ms = 250)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Fixed counts, so the settings picture looks the same on every computer and no stored key is
// touched, not even by clearAll().
class ShownKeys : public SavedDeviceKeys {
public:
    QCoro::Task<int> count() override { co_return 3; }
    QCoro::Task<int> clearAll() override { co_return 3; }
};

// Puts the lines straight into the log buffer with fixed times, so the log pictures do not change
// from run to run. The mix of levels and the indented stack lines give the screen and its filter
// something to show.
void fillLog()
{
    const QStringList lines{
        QStringLiteral("14:02:11.204 INFO Ondrel Setup App startup"),
        QStringLiteral("14:02:11.210 INFO Logger initialized"),
        QStringLiteral("14:02:11.355 DEBUG Vendor catalogue: cached file is 2 days old"),
        QStringLiteral("14:02:12.020 INFO Scanning 192.168.178.0/24 (3 remembered addresses first)"),
        QStringLiteral("14:02:12.611 INFO Found Brenvo 9s 2401001234 at 192.168.178.37"),
        QStringLiteral("14:02:13.002 WARN Probe 192.168.178.52 timed out after 1500 ms"),
        QStringLiteral("14:02:14.870 INFO Known device IPs for 192.168.178: 2 cached (192.168.178.37, 192.168.178.41)"),
        QStringLiteral("14:02:16.115 ERROR Device returned status 500"),
        QStringLiteral("  #0 ondrel::DeviceRepository::readData at device_repository.cpp:214"),
        QStringLiteral("  #1 ondrel::DeviceDataNotifier::poll at device_data_provider.cpp:88"),
        QStringLiteral("14:02:21.117 TRACE Poll 192.168.178.37: 412 bytes"),
        QStringLiteral("14:02:26.118 INFO Device 2401001234 back online"),
        QStringLiteral("14:02:31.440 WARN Auth failed (1), retrying"),
        QStringLiteral("14:02:32.001 INFO Submitting user feedback"),
    };
    for (const QString &l : lines)
        LogBuffer::instance().add(l);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    // Declared before the container that uses its path, so the folder is removed only after the
    // container is gone.
    QTemporaryDir documents;
    OndrelCloudClientOptions backend;
    // Points at this computer, so the feedback submitted in a scene below does not leave it.
    backend.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    ProviderContainer container(
        {sharedPreferencesProvider.overrideWithValue(
             std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
         vendorConfigStorageProvider.overrideWithValue(
             VendorConfigStorage{documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
         ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(backend))});
    TranslationProvider translations;
    // Set before the window is built, so the widgets start out in the dark theme.
    applyTheme(app, darkTheme());
    installAppScrollBehavior(app);
    Router router(appShellHooks(container));
    registerScreens(router, container);
    // Shown with three saved keys instead of asking the computer's credential store.
    auto keys = std::make_shared<ShownKeys>();
    // Has to come after registerScreens(), which would otherwise put its own settings page in
    // place of this one. The lambda shares ownership of the keys, so they last as long as the
    // builder.
    router.setPageBuilder(RouteId::Settings, [&container, keys](const Route &, Router &r) -> QWidget * {
        return buildDrawerPage(texts().settings.title(), new SettingsScreen(container, keys), r);
    });
    fillLog();

    OndrelSetupApp window(container, router);
    window.show();
    // The name becomes part of the file name; enter brings the window into the state to be
    // pictured.
    struct Scene {
        QString name;
        std::function<void()> enter;
    };
    const QList<Scene> scenes{
        {QStringLiteral("settings"), [&] { router.go(SettingsRoute{}); }},
        {QStringLiteral("settings-clear-confirm"), [&] {
             router.go(SettingsRoute{});
             settle(200);
             // The window can hold more than one settings page, so only the one on show is tapped.
             for (SettingsScreen *s : window.findChildren<SettingsScreen *>())
                 if (s->isVisible())
                     s->tapKeysTile();
         }},
        {QStringLiteral("feedback-dialog"), [&] {
             router.go(SettingsRoute{});
             settle(200);
             (void)showFeedbackDialog(&window, container);
             // The dialog needs a turn of the event loop before it counts as visible in the search
             // below.
             settle(50);
             FeedbackDialog *d = nullptr;
             for (FeedbackDialog *each : window.findChildren<FeedbackDialog *>())
                 if (each->isVisible())
                     d = each;
             // Without a visible dialog the scene still yields a picture, of the settings page
             // alone.
             if (d) {
                 d->messageField()->setPlainText(QStringLiteral("The set-up of my Brenvo 9s went smoothly."));
                 d->emailField()->setText(QStringLiteral("max@example"));
                 d->submit();
             }
         }},
        {QStringLiteral("debug-logs"), [&] {
             // Going home first gives the log screen the same page beneath it each time, whatever
             // scene came before.
             router.go(HomeRoute{});
             (void)router.push(DebugLogRoute{});
         }},
        {QStringLiteral("debug-logs-filtered"), [&] {
             router.go(HomeRoute{});
             (void)router.push(DebugLogRoute{});
             // Lets the log screen appear first; the loop below skips screens that are not
             // visible.
             settle(100);
             for (DebugLogScreen *s : window.findChildren<DebugLogScreen *>())
                 if (s->isVisible())
                     s->filterField()->setText(QStringLiteral("warn"));
         }},
    };
    // Two sizes and five scenes give ten files, for example settings-1280x800.png and
    // debug-logs-600x800.png.
    for (const QSize size : {QSize(1280, 800), QSize(600, 800)}) {
        window.resize(size);
        settle();
        for (const Scene &scene : scenes) {
            // A toast raised by the previous scene could otherwise still be showing in this
            // picture.
            window.toastHost()->dismissAll();
            scene.enter();
            settle(400);
            const QString file = QStringLiteral("%1/%2-%3x%4.png").arg(out, scene.name).arg(size.width()).arg(size.height());
            // A file that cannot be written is only reported: the remaining scenes still run and
            // the exit code stays 0.
            if (!window.grab().save(file))
                qWarning("Could not write %s", qPrintable(file));
            // Dialogs are found by object name and closed after the picture, since one left open
            // would cover the next scene.
            for (const char *name : {"FeedbackDialog", "ConfirmOverlay"})
                for (QWidget *w : window.findChildren<QWidget *>(QString::fromLatin1(name)))
                    w->close();
            settle(50);
        }
    }
    return 0;
}
