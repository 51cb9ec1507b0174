/*
 * Defines the shell's shared providers. The preferences store, which start-up has to supply, feeds
 * the SettingsStore, and the telemetry switch reads and writes through that. The entry path and
 * the hidden-products switch stand apart from this chain and live in memory only.
 */
#include "ondrel_setup_app/providers/app/app_providers.h"

namespace ondrel {

const Provider<std::shared_ptr<PreferencesStore>> sharedPreferencesProvider{
    QStringLiteral("sharedPreferencesProvider"), Lifetime::KeepAlive,
    [](Ref &) -> std::shared_ptr<PreferencesStore> {
        throw UnimplementedError(QStringLiteral("sharedPreferencesProvider must be overridden in main()"));
    }};

const Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider{
    QStringLiteral("settingsStoreProvider"), Lifetime::KeepAlive,
    [](Ref &ref) { return std::make_shared<SettingsStore>(ref.watch(sharedPreferencesProvider)); }};

bool TelemetrySetting::build() { return ref().read(settingsStoreProvider)->telemetryEnabled(); }

QCoro::Task<> TelemetrySetting::set(bool enabled)
{
    // Taken before the save because the auto-disposed entry can go away during it; the value is
    // then stored, but no state is set on the dead entry.
    const BuildToken token = ref().token();
    std::shared_ptr<SettingsStore> store = ref().read(settingsStoreProvider);
    co_await store->setTelemetryEnabled(enabled);
    if (token.isCurrent())
        setState(enabled);
}

const NotifierProvider<TelemetrySetting> telemetrySettingProvider{QStringLiteral("telemetrySettingProvider"),
                                                                  Lifetime::AutoDispose};

const Provider<std::shared_ptr<ProvisionEntryPath>> provisionEntryPathProvider{
    QStringLiteral("provisionEntryPathProvider"), Lifetime::KeepAlive,
    [](Ref &) { return std::make_shared<ProvisionEntryPath>(); }};

const NotifierProvider<ShowHiddenProducts> showHiddenProductsProvider{QStringLiteral("showHiddenProductsProvider"),
                                                                      Lifetime::KeepAlive};

} // namespace ondrel
