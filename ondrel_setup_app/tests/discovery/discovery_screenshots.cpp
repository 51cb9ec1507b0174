// Renders the home page (devices found, scanning, none found), the device key dialog and
// the changed-certificate notice into docs/screenshots. Needs a private network namespace: the devices are simulated on
// 127.0.50.N and 10.77.0.N, and 10.77.0.0/24 must be routed into the loopback so that its
// empty addresses stay silent:
//   unshare -rn sh -c 'ip link set lo up; ip addr add 10.77.0.100/32 dev lo;
//     ip addr add 10.77.0.80/32 dev lo; ip addr add 10.77.0.120/32 dev lo;
//     ip route add 10.77.0.0/24 dev lo; QT_QPA_PLATFORM=offscreen discovery_screenshots docs/screenshots'
#include "ondrel_core/components/toast.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

void startDevice(std::vector<std::unique_ptr<sim::SimDevice>> &devices, const QString &ip, const QString &type,
                 bool https)
{
    sim::SimDeviceConfig cfg;
    cfg.type = type;
    cfg.address = QHostAddress(ip);
    cfg.httpsPort = https ? 443 : -1;
    devices.push_back(std::make_unique<sim::SimDevice>(cfg));
    devices.back()->start();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = screenshotFolder(argc, argv);
    AppLogger::init(nullptr, nullptr);

    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    startDevice(devices, QStringLiteral("127.0.50.11"), QStringLiteral("brenvo9s"), true);
    startDevice(devices, QStringLiteral("127.0.50.12"), QStringLiteral("wifimeter"), false);
    startDevice(devices, QStringLiteral("127.0.50.20"), QStringLiteral("kestro"), true);
    startDevice(devices, QStringLiteral("127.0.50.31"), QStringLiteral("dravikIot9"), false);
    startDevice(devices, QStringLiteral("127.0.50.40"), QStringLiteral("actyrmel2"), true);
    startDevice(devices, QStringLiteral("10.77.0.80"), QStringLiteral("brenvo"), true);
    startDevice(devices, QStringLiteral("10.77.0.120"), QStringLiteral("kestro"), false);

    auto credentials = std::make_shared<MemoryCredentialStore>();
    auto cache = std::make_shared<DevicePasswordCache>(credentials);
    auto address = std::make_shared<std::optional<QString>>(QStringLiteral("127.0.50.10"));
    auto env = std::make_shared<ScanEnvironment>();
    env->localIpAddress = [address] { return *address; };
    env->sleeper = &Sleeper::system();
    env->createScanner = [cache](std::shared_ptr<KnownDeviceIpStore> store) {
        DeviceScannerOptions o;
        o.certificateStore = cache.get();
        return std::make_shared<DeviceScanner>(std::move(store), o);
    };
    env->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };

    QTemporaryDir documents;
    OndrelCloudClientOptions backend;
    backend.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    ProviderContainer container(
        {sharedPreferencesProvider.overrideWithValue(
             std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
         vendorConfigStorageProvider.overrideWithValue(
             VendorConfigStorage{documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
         ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(backend)),
         scanEnvironmentProvider.overrideWithValue(env),
         credentialStoreProvider.overrideWithValue(std::shared_ptr<CredentialStore>(credentials)),
         deviceAuthPromptsProvider.overrideWithValue(
             std::shared_ptr<DeviceAuthPrompts>(std::make_shared<DialogDeviceAuthPrompts>()))});
    TranslationProvider translations;
    applyTheme(app, darkTheme());
    Router router(appShellHooks(container));
    registerScreens(router, container);
    OndrelSetupApp window(container, router);
    window.resize(1280, 800);
    window.show();
    const auto shoot = [&](const QString &name) {
        shootWidget(window, out, name);
    };
    const auto rescan = [&](std::optional<QString> lan) {
        *address = std::move(lan);
        container.notifier(networkScannerProvider)->reset();
        container.notifier(networkScannerProvider)->resolveAndScan();
    };

    // Found: the first scan of the home page on 127.0.50.0/24 (empty addresses refuse).
    router.go(HomeRoute{});
    settle(2500);
    shoot(QStringLiteral("home-devices-found"));
    window.resize(800, 800); // half a screen: the page beside the side menu
    settle(400);
    shoot(QStringLiteral("home-devices-found"));
    window.resize(600, 900);
    settle(400);
    shoot(QStringLiteral("home-devices-found"));

    // Scanning: 10.77.0.0/24, whose empty addresses never answer.
    window.resize(1280, 800);
    rescan(QStringLiteral("10.77.0.100"));
    settle(1000);
    shoot(QStringLiteral("home-scanning"));
    settle(2800);
    shoot(QStringLiteral("home-scanning-found"));
    window.resize(600, 900);
    settle(400);
    shoot(QStringLiteral("home-scanning-found"));

    // None found / no LAN address.
    window.resize(1280, 800);
    rescan(QStringLiteral("127.0.51.10"));
    settle(2500);
    shoot(QStringLiteral("home-none-found"));
    rescan(std::nullopt);
    settle(3800);
    window.resize(600, 900);
    settle(400);
    shoot(QStringLiteral("home-no-lan"));

    // The key dialog with its error over the home page, wide and narrow. The dialog keeps
    // the size it took itself: the picture shows what the user sees.
    const DevDevice secured(QStringLiteral("Brenvo 9s"), 1, devices.front()->serial(), devices.front()->firmware(),
                            QStringLiteral("127.0.50.11"), true);
    std::static_pointer_cast<DialogDeviceAuthPrompts>(container.read(deviceAuthPromptsProvider))->setParentWidget(&window);
    for (const QSize size : {QSize(1280, 800), QSize(600, 800)}) {
        window.resize(size);
        rescan(QStringLiteral("127.0.50.10"));
        settle(2500);
        auto flow = ensureDeviceAuthenticated(container, secured);
        settle(600);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<DevicePasswordDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            dialog->field()->setText(QStringLiteral("wrong-key"));
            dialog->submit();
            settle(1500);
            saveShot(dialogOver(window, dialog), shotPath(out, QStringLiteral("device-key-dialog"), size));
            dialog->reject();
        }
        settle(300);
    }

    // The notice of a changed certificate, which comes before the key: wide, narrow and on
    // a screen of 1024x600. It takes the height its texts need.
    for (const QSize size : {QSize(1280, 800), QSize(600, 800), QSize(1024, 600)}) {
        window.resize(size);
        settle(400);
        container.read(deviceAccessProvider)
            ->report({secured.sn(), secured.ipAddress(), QStringLiteral("new"), QStringLiteral("old")});
        auto flow = ensureDeviceAuthenticated(container, secured);
        settle(600);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *notice = qobject_cast<CertificateChangedDialog *>(w);
            if (!notice || !notice->isVisible())
                continue;
            saveShot(dialogOver(window, notice), shotPath(out, QStringLiteral("device-certificate-changed"), size));
            notice->reject();
        }
        settle(300);
    }
    settle(200);
    return 0;
}
