#pragma once
// The app's whole window over in-memory stores, for the tests that drive it as a user
// does, started as the program starts it (AppStartup: log files, language, container,
// theme, router, screens, window), with stand-ins in the container: preferences, device
// keys and the vendor catalogue's documents stay in memory or in a temporary folder, the
// scan waits on a fake sleeper, uploads do nothing (unless the options give them), and
// the back-end and the legacy look-up point at a closed port (:9) of the test's first
// block, so what is asked of them fails, but only once the event loop runs. The language
// is English unless the options name another; the app's own folders (its log files) are
// Qt's test folders (QStandardPaths' test mode). The window is not shown: the test shows
// it at the size it needs.
//
//   struct App : AppWindow {
//       App() : AppWindow({.scanner = true, .more = {updateInfoUrlProvider.overrideWithValue(url)}}) {}
//   };
//   (void)app.router->push(DeviceRoute{deviceOf(*simulated)});
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/startup/app_startup.h"
#include "ondrel_setup_app/tests/support/wizard_host_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel::testing {

/// Where the windows of the tests differ.
struct AppWindowOptions {
    /// The back-end key; with one, signed calls go out (and fail at the closed port).
    QByteArray hmacKey{};
    /// This computer's address in the local network, as the home page's scan reads it.
    std::function<std::optional<QString>()> localIpAddress = [] { return std::optional<QString>(); };
    /// Whether a scan gets a device scanner; without one the scan's factory stays unset.
    bool scanner = false;
    /// Further overrides, after the common ones.
    QList<Override> more{};
    /// The maker's website, where the side menu's and the home page's links go (empty: the
    /// build setting).
    QUrl websiteUrl{};
    /// The system's language, from which start-up chooses the app's ("de", "fr", ...).
    QString language = QStringLiteral("en");
    /// What the wizard's upload does; none: nothing (the upload succeeds at once).
    std::optional<ProvisionUploadOps> uploadOps{};
    /// The app's own credential store (the computer's, over the session bus) in the place
    /// of the memory store.
    bool computersCredentialStore = false;
};

/// A part of the started app, reached as a pointer (`->`, `*`, `get()`); AppStartup owns it.
template <typename T>
class StartedPart {
public:
    StartedPart() = default;
    explicit StartedPart(T &part) : m_part(&part) {}
    T *get() const { return m_part; }
    T *operator->() const { return m_part; }
    T &operator*() const { return *m_part; }
    explicit operator bool() const { return m_part != nullptr; }

private:
    T *m_part = nullptr;
};

/// The window with the app's screens, not yet shown.
struct AppWindow {
    QTemporaryDir documents;
    FakeSleeper sleeper;
    /// What the scan uses of the outside world: the look-up of the address, the waits.
    std::shared_ptr<ScanEnvironment> scan = std::make_shared<ScanEnvironment>();
    /// The app's start-up, which owns the parts below.
    std::unique_ptr<AppStartup> startup;
    StartedPart<ProviderContainer> container;
    StartedPart<Router> router;
    StartedPart<OndrelSetupApp> window;

    explicit AppWindow(AppWindowOptions options = {})
    {
        // Whatever the app writes of its own (log files) goes to Qt's test folders.
        QStandardPaths::setTestModeEnabled(true);
        OndrelCloudClientOptions backend;
        backend.baseUrl = QUrl(QStringLiteral("http://%1:9").arg(testHost(1)));
        backend.hmacKey = options.hmacKey;
        scan->localIpAddress = std::move(options.localIpAddress);
        scan->sleeper = &sleeper;
        scan->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };
        if (options.scanner)
            scan->createScanner = [](std::shared_ptr<KnownDeviceIpStore> store) {
                return std::make_shared<DeviceScanner>(std::move(store), DeviceScannerOptions{});
            };
        LegacyWebsetupSettings legacy;
        legacy.downloadServer = QUrl(QStringLiteral("https://%1:9").arg(testHost(1)));
        legacy.fallbackUrl = QUrl(QStringLiteral("http://%1:9/websetup/Websetup.html").arg(testHost(1)));
        QList<Override> credentials;
        if (!options.computersCredentialStore)
            credentials << credentialStoreProvider.overrideWithValue(
                std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>()));
        startup = std::make_unique<AppStartup>(
            *qApp,
            AppStartOptions{
                .overrides = QList<Override>{sharedPreferencesProvider.overrideWithValue(
                                                 std::shared_ptr<PreferencesStore>(
                                                     std::make_shared<MemoryPreferencesStore>())),
                                             vendorConfigStorageProvider.overrideWithValue(
                                                 VendorConfigStorage{documents.path(), assets::vendorConfigPath(),
                                                                     std::chrono::hours(1)}),
                                             ondrelCloudClientProvider.overrideWithValue(
                                                 std::make_shared<OndrelCloudClient>(backend)),
                                             scanEnvironmentProvider.overrideWithValue(scan),
                                             legacyWebsetupSettingsProvider.overrideWithValue(legacy),
                                             provisionUploadOpsProvider.overrideWithValue(
                                                 options.uploadOps.value_or(noUploadOps()))} +
                             credentials + options.more,
                .preferredLocales = [language = options.language] { return QStringList{language}; },
                .websiteUrl = options.websiteUrl});
        container = StartedPart<ProviderContainer>(startup->container());
        router = StartedPart<Router>(startup->router());
        window = StartedPart<OndrelSetupApp>(startup->window());
    }
    /// Hides what the window left open (dialogs, menus), so the next test starts bare.
    ~AppWindow()
    {
        window = {};
        router = {};
        container = {};
        startup.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->hide();
    }
    AppWindow(const AppWindow &) = delete;
    AppWindow &operator=(const AppWindow &) = delete;
};

/// The app's record of a simulated device, as a scan finds it.
inline DevDevice deviceOf(const sim::SimDevice &sim, bool https = false)
{
    return DevDevice(sim::SimDevice::defaultModel(sim.type()), sim.type() == QLatin1String("brenvo9s") ? 1 : 0,
                     sim.serial(), sim.firmware(), sim.config().address.toString(), https);
}

/// A catalogue vendor with one HTTP meter. With a manual, choosing it starts the
/// documentation pre-scan, which the back-end (a closed port) answers only later; without
/// one, the run knows at once that it has no documentation step.
inline Vendor gridmoorVendor(bool withManual)
{
    QByteArray json = R"({"schema_version": 1, "vendors": [{"name": "Gridmoor", "logo": "", "mac_prefixes": [],
        "identification": [],)";
    if (withManual)
        json += R"( "manual": "gridmoor/gridmoor.ditamap",)";
    json += R"(
        "products": [{"protocol": "http", "name": "GM Link", "model_match": "^gm ?link",
                      "http_config": {"base_path": "/api/"}, "device_type": "meter", "discoverable": false,
                      "registers": {"live_power": {"source": "http", "http_path": "power.json", "unit": "W",
                                                   "scale": 1, "json_path": "grid.power"}}}]}]})";
    return VendorsConfig::fromJson(parseJson(json)).vendors.value(0);
}

} // namespace ondrel::testing
