#pragma once
// The app's whole window over in-memory stores, for the tests that drive it as a user
// does: preferences, device keys and the vendor catalogue's documents stay in memory or
// in a temporary folder, the scan waits on a fake sleeper, uploads do nothing, and the
// back-end and the legacy look-up point at a closed port (:9) of the test's first block,
// so what is asked of them fails, but only once the event loop runs.
//
//   struct App : AppWindow {
//       App() : AppWindow({.scanner = true, .more = {updateInfoUrlProvider.overrideWithValue(url)}}) {}
//   };
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/utils/clock.h"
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
#include "ondrel_setup_app/tests/support/wizard_host_support.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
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
};

/// The window with the app's screens, not yet shown.
struct AppWindow {
    QTemporaryDir documents;
    FakeSleeper sleeper;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<Router> router;
    std::unique_ptr<OndrelSetupApp> window;

    explicit AppWindow(AppWindowOptions options = {})
    {
        OndrelCloudClientOptions backend;
        backend.baseUrl = QUrl(QStringLiteral("http://%1:9").arg(testHost(1)));
        backend.hmacKey = options.hmacKey;
        auto scan = std::make_shared<ScanEnvironment>();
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
        container = std::make_unique<ProviderContainer>(
            QList<Override>{sharedPreferencesProvider.overrideWithValue(
                                std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
                            vendorConfigStorageProvider.overrideWithValue(VendorConfigStorage{
                                documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
                            ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(backend)),
                            scanEnvironmentProvider.overrideWithValue(scan),
                            credentialStoreProvider.overrideWithValue(
                                std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>())),
                            legacyWebsetupSettingsProvider.overrideWithValue(legacy),
                            provisionUploadOpsProvider.overrideWithValue(noUploadOps())} +
            options.more);
        router = std::make_unique<Router>(appShellHooks(*container));
        registerScreens(*router, *container);
        window = std::make_unique<OndrelSetupApp>(*container, *router);
    }
    /// Hides what the window left open (dialogs, menus), so the next test starts bare.
    ~AppWindow()
    {
        window.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->hide();
    }
    AppWindow(const AppWindow &) = delete;
    AppWindow &operator=(const AppWindow &) = delete;
};

} // namespace ondrel::testing
