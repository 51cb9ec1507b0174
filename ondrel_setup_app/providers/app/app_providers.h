#pragma once
// Application-wide providers of the shell.
//
//   // start-up
//   ProviderContainer container({sharedPreferencesProvider.overrideWithValue(prefs)});
//   // screens and services
//   std::shared_ptr<SettingsStore> s = container.read(settingsStoreProvider);
//   auto w = container.watch(telemetrySettingProvider, [this] { redraw(); });
//   co_await container.notifier(telemetrySettingProvider)->set(false);
//   container.read(provisionEntryPathProvider)->value = QStringLiteral("networkScan");
//   container.notifier(showHiddenProductsProvider)->setState(true);
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"

#include <QString>
#include <memory>

namespace ondrel {

/// A feature that this build does not supply (the override that start-up must give).
class UnimplementedError : public ProgrammingError {
public:
    using ProgrammingError::ProgrammingError;
};

/// Keep-alive; start-up overrides it with the store it opened. Without the override
/// its build throws UnimplementedError "sharedPreferencesProvider must be overridden in main()".
extern const Provider<std::shared_ptr<PreferencesStore>> sharedPreferencesProvider;

/// Keep-alive: one SettingsStore over the preferences store.
extern const Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider;

/// The user's consent to the provisioning telemetry report (preference
/// "telemetryEnabled", true when absent).
class TelemetrySetting : public Notifier<bool> {
public:
    /// Stores the value first; publishes it only after the store has saved it. A failed
    /// save propagates and leaves the state unchanged.
    QCoro::Task<> set(bool enabled);

protected:
    bool build() override;
};
/// Auto-dispose: read again from the preference whenever it is rebuilt.
extern const NotifierProvider<TelemetrySetting> telemetrySettingProvider;

/// How the current set-up was entered: "unknown", "networkScan", "manualSetup",
/// "deviceHotspot", "qr" or "autoDiscovery". A plain holder: writing it notifies nobody.
class ProvisionEntryPath {
public:
    QString value = QStringLiteral("unknown");
};
/// Keep-alive; the one holder of the run.
extern const Provider<std::shared_ptr<ProvisionEntryPath>> provisionEntryPathProvider;

/// Debug switch: also offer the catalogue's hidden vendors and products. Its user
/// assigns the state (setState); false at every start, never stored.
class ShowHiddenProducts : public Notifier<bool> {
public:
    using Notifier<bool>::setState;

protected:
    bool build() override { return false; }
};
extern const NotifierProvider<ShowHiddenProducts> showHiddenProductsProvider;

} // namespace ondrel
