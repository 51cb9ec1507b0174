/*
 * Builds the environment a device page test runs in. DeviceEnv puts in-memory stores, the legacy
 * set-up settings and the poll timing into a provider container as overrides, then connects the
 * router to a navigator widget that also carries the toast host. Tests add simulated devices with
 * addDevice and describe the same device to the page through deviceAt, using matching type,
 * address and https values. External opens end up in a list instead of a browser, and
 * visibleDialog finds what the page has popped up.
 */
#pragma once
// What the device page tests share: a container over in-memory stores, a router with a
// navigator and recorded external opens, a toast host, and simulated devices.
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QDialog>
#include <QStackedWidget>
#include <memory>
#include <vector>

namespace ondrel::testing {

// Keeps the default hooks except two: external opens are appended to the list, and the feedback
// prompt completes at once without showing anything. The list is held by raw pointer, so it must
// outlive the hooks.
inline ShellHooks recordingHooks(QList<QUrl> *opened)
{
    ShellHooks hooks = ShellHooks::defaults();
    hooks.openExternal = [opened](const QUrl &url) { opened->append(url); };
    hooks.maybeShowFeedbackPrompt = [](QWidget *) -> QCoro::Task<> { co_return; };
    return hooks;
}

// Member order matters: opened is built before the router whose hooks point at it, and destruction
// runs backwards, so the toast host goes before the navigator it was given.
struct DeviceEnv {
    QList<QUrl> opened;
    std::shared_ptr<MemoryPreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    std::shared_ptr<CredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<ProviderContainer> container;
    Router router{recordingHooks(&opened)};
    QStackedWidget navigator;
    std::unique_ptr<ToastHost> toasts;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;

    /// `timers`: the container's timers (the Qt event loop when null). Not owned.
    explicit DeviceEnv(LegacyWebsetupSettings legacy = {},
                       std::chrono::milliseconds poll = std::chrono::milliseconds(300), TimerSource *timers = nullptr)
    {
        // An empty download server replaces both addresses, so a fallbackUrl passed without a
        // server is overwritten too.
        if (legacy.downloadServer.isEmpty()) {
            // Nothing listens there: the look-up fails at once and the fallback page is used.
            legacy.downloadServer = QUrl(QStringLiteral("https://127.0.0.1:9"));
            legacy.fallbackUrl = QUrl(QStringLiteral("http://127.0.0.1:9/websetup/Ondrel%20Websetup%2000329.32.html"));
        }
        DeviceDataTiming timing;
        timing.pollInterval = poll;
        container = std::make_unique<ProviderContainer>(
            QList<Override>{
                sharedPreferencesProvider.overrideWithValue(prefs),
                credentialStoreProvider.overrideWithValue(credentials),
                legacyWebsetupSettingsProvider.overrideWithValue(legacy),
                deviceDataTimingProvider.overrideWithValue(timing),
            },
            timers);
        router.setNavigator(&navigator);
        navigator.resize(1100, 900);
        toasts = std::make_unique<ToastHost>(&navigator);
    }
    ~DeviceEnv()
    {
        // Runs before the members are destroyed, so leftover dialogs go while the container and
        // router still exist.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(w))
                delete w;
        }
    }

    // The returned reference stays valid when more devices are added, because the vector holds
    // pointers and growing it does not move the devices.
    sim::SimDevice &addDevice(const QString &ip, const QString &type, bool https = false, bool setupDone = true)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = QHostAddress(ip);
        cfg.httpsPort = https ? 443 : -1;
        cfg.setupDone = setupDone;
        cfg.rebootDowntimeMs = 0;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        devices.back()->start();
        return *devices.back();
    }
};

inline DevDevice deviceAt(const QString &type, const QString &ip, bool https = false)
{
    return DevDevice(sim::SimDevice::defaultModel(type), type == QLatin1String("brenvo9s") ? 1 : 0,
                     sim::SimDevice::defaultSerial(type), sim::SimDevice::defaultFirmware(type), ip, https);
}

/// The visible dialog of that object name (a window of its own, or a question over a
/// window), or null.
inline QWidget *visibleDialog(const QString &objectName)
{
    // A top-level window must be a dialog to match by itself, while a child matches by name alone.
    // Hidden windows are skipped together with their children.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (qobject_cast<QDialog *>(w) && w->objectName() == objectName)
            return w;
        for (QWidget *child : w->findChildren<QWidget *>(objectName)) {
            if (child->isVisible())
                return child;
        }
    }
    return nullptr;
}

} // namespace ondrel::testing
