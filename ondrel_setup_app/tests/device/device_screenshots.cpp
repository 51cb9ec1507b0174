// Renders the device page per device type (wide and narrow), the energy flow with live
// data, the device web view on the simulated device's page and the maker's website in
// the app (a stand-in page, and the page when the site cannot be reached) into
// docs/screenshots.
// Needs a private network namespace and, for the web view, a window system:
//   unshare -rn sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1400x1500x24" \
//     build/ondrel_setup_app/tests/device/device_screenshots docs/screenshots'
#include "ondrel_core/components/energy_snowflake.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/snowflake_card.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/screens/device_web/device_web_screen.h"
#include "ondrel_setup_app/screens/device_web/site_web_screen.h"
#include "ondrel_core/tests/http/support/test_http_server.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QStandardPaths>
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QStandardPaths>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWebEnginePage>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// Type, model, serial number and firmware are read from the simulator, so the page is told exactly
// what the device will answer. The address and the HTTPS flag come from the caller, which lets the
// error case further down combine a simulator's identity with an address where nothing listens. No
// password is set here; a caller that needs one adds it with withPassword.
DevDevice deviceOf(const sim::SimDevice &sim, const QString &ip, bool https)
{
    return DevDevice(sim::SimDevice::defaultModel(sim.type()), sim.type() == QLatin1String("brenvo9s") ? 1 : 0,
                     sim.serial(), sim.firmware(), ip, https);
}

} // namespace

// The exit status is 1 when port 80 cannot be bound, when the menu entry does not lead to the
// website page, or when the certificate fingerprint was not stored by the end; otherwise it is 0.
int main(int argc, char *argv[])
{
    // Qt reads this attribute while the application object is constructed, and Qt WebEngine relies
    // on the shared contexts, so it has to stay above the QApplication line.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString out = screenshotFolder(argc, argv);
    // Moves the standard paths to Qt's test locations, so a run does not touch the user's own
    // settings; it must come before code that asks for such a path.
    QStandardPaths::setTestModeEnabled(true);
    AppLogger::init(nullptr, nullptr);

    struct Shown {
        QString type;
        QString ip;
        bool https;
    };
    // The order matters: later code picks by position. Entry 0 gives the scrolled and energy flow
    // pictures, entry 1 is the HTTPS device for the web view, and entry 2 lends its identity to
    // the unreachable device. Separate loopback addresses let the simulators run side by side
    // without port clashes.
    const QList<Shown> shown = {
        {"brenvo9s", "127.0.70.2", false}, {"kestro", "127.0.70.3", true},   {"actyrmel2", "127.0.70.4", false},
        {"dravikIot9", "127.0.70.5", false}, {"wifimeter", "127.0.70.6", false}, {"dctyrmel2", "127.0.70.7", false},
    };
    // Filled in the order of the shown list, so index i means the same device in both. Being
    // declared before the container and the window, the simulators are destroyed after them.
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    for (const Shown &s : shown) {
        sim::SimDeviceConfig cfg;
        cfg.type = s.type;
        cfg.address = QHostAddress(s.ip);
        // Binding 443 normally needs privileges, which the mapped root user of the private
        // namespace provides.
        cfg.httpsPort = s.https ? 443 : -1;
        cfg.setupDone = s.type != QLatin1String("dravikIot9");
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        devices.back()->start();
    }

    auto credentials = std::make_shared<MemoryCredentialStore>();
    auto env = std::make_shared<ScanEnvironment>();
    env->localIpAddress = [] { return std::optional<QString>(); };
    env->sleeper = &Sleeper::system();
    env->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };
    LegacyWebsetupSettings legacy;
    // Nothing started here listens on port 9 of the loopback address, so downloads, and the cloud
    // client below, fail locally instead of reaching a real server.
    legacy.downloadServer = QUrl(QStringLiteral("https://127.0.0.1:9"));
    legacy.fallbackUrl = QUrl(QStringLiteral("http://127.0.0.1:9/websetup/Ondrel%20Websetup%2000329.32.html"));
    // The directory is deleted with this object, so it is declared before the container that is
    // given its path.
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
         legacyWebsetupSettingsProvider.overrideWithValue(legacy),
         deviceAuthPromptsProvider.overrideWithValue(
             std::shared_ptr<DeviceAuthPrompts>(std::make_shared<DialogDeviceAuthPrompts>()))});
    TranslationProvider translations;
    applyTheme(app, darkTheme());
    // The maker's website: a stand-in page served here.
    TestHttpServer website(QHostAddress(QStringLiteral("127.0.70.20")));
    // The title "Downloads" is what the wait further down looks for; if the two differ, that wait
    // runs its full 20 seconds.
    website.route("GET", "/de/info/downloads", [](const TestHttpRequest &) {
        return TestHttpResponse::text(
            200,
            QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Downloads</title></head>"
                           "<body style=\"font-family:sans-serif;margin:32px;color:#222\"><h1>Downloads</h1>"
                           "<h2>Manuals</h2><ul><li><a href=\"#\">Brenvo 9s — installation manual (PDF)</a></li>"
                           "<li><a href=\"#\">Kestro — quick start (PDF)</a></li></ul>"
                           "<h2>Data sheets</h2><ul><li><a href=\"#\">Actyrmel 2 — data sheet (PDF)</a></li>"
                           "<li><a href=\"#\">Wi-Fi meter — data sheet (PDF)</a></li></ul></body></html>"),
            "text/html");
    });
    // The website address below names no port, so the server has to be on 80, HTTP's default.
    if (!website.listen(80))
        return 1;
    ShellHooks hooks = appShellHooks(container);
    // Set before the router is built from the hooks, so the documentation entry leads to the local
    // server.
    hooks.websiteUrl = QUrl(QStringLiteral("http://127.0.70.20"));
    Router router(hooks);
    registerScreens(router, container);
    OndrelSetupApp window(container, router);
    window.show();
    const auto shoot = [&](const QString &name) {
        shootWidget(window, out, name);
    };

    for (int i = 0; i < shown.size(); ++i) {
        const DevDevice d = deviceOf(*devices[i], shown[i].ip, shown[i].https);
        router.go(DeviceRoute{d});
        window.resize(1280, 1000);
        // Opening a page needs time for requests to the simulator; the resizes below mostly need a
        // new layout, hence the shorter waits.
        settle(1800);
        shoot(QStringLiteral("device-") + shown[i].type);
        window.resize(800, 1000); // half a screen: the page beside the side menu
        settle(600);
        shoot(QStringLiteral("device-") + shown[i].type);
        window.resize(600, 1000);
        settle(600);
        shoot(QStringLiteral("device-") + shown[i].type);
        // The window is still 600 wide from the last resize, so this shows the narrow layout.
        if (i == 0) {
            // Further down the narrow page: the status card, the tiles and the energy flow.
            if (auto *scroll = router.currentPage()->findChild<QScrollArea *>())
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle(300);
            shoot(QStringLiteral("device-brenvo9s-scrolled"));
        }
    }

    // The energy flow with live data, every meter present.
    sim::SimDevice &flowDevice = *devices[0];
    // Overridden only after the loop, so the plain device pictures keep the simulator's own
    // values.
    flowDevice.overrideData(QStringLiteral("m3sum"), Json(7200));
    flowDevice.overrideData(QStringLiteral("m4sum"), Json(0));
    const DevDevice flow = deviceOf(flowDevice, shown[0].ip, false);
    router.go(DeviceRoute{flow});
    window.resize(1280, 1000);
    settle(6000); // the next poll brings the overridden meters
    if (auto *card = router.currentPage()->findChild<SnowflakeCard *>()) {
        // Stops the animation at a fixed point, so the picture does not depend on the moment of
        // the grab.
        card->snowflake()->freezeAt(0.7);
        settle(100);
        card->grab().save(QStringLiteral("%1/energy-flow.png").arg(out));
    }

    // The device's own web interface over HTTPS, with its device key.
    sim::SimDevice &web = *devices[1];
    const DevDevice kestro = deviceOf(web, shown[1].ip, true).withPassword(web.deviceKey());
    bool pinned = false;
    // The closure is a named variable because a coroutine lambda reaches its captures through the
    // closure object; a temporary one would be gone when the coroutine resumes after the co_await.
    auto pin = [&]() -> QCoro::Task<> {
        co_await container.read(devicePasswordCacheProvider)->writeFingerprint(kestro.sn(), web.certificateSha256());
        pinned = true;
    };
    (void)pin();
    // Runs the event loop so that the fingerprint can be stored before the web view makes its
    // first connection.
    settle(200);
    router.go(DeviceRoute{kestro});
    auto *page = new DeviceWebScreen(container, router, kestro, std::nullopt, false);
    (void)router.pushPage(page);
    window.resize(1280, 800);
    QElapsedTimer wait;
    wait.start();
    // Loading counts as done once the page title equals the device key, so another page does not
    // end the wait early. The page pointer is tested first because it may still be null. After 20
    // seconds the run goes on regardless.
    while (wait.elapsed() < 20000 && (!page->page() || page->page()->title() != kestro.password()))
        settle(100);
    settle(1500);
    // Web content is drawn through the GPU and may be missing from a widget grab, so the pixels
    // are read from the screen; the window therefore has to be visible and fit on it. At 1280 by
    // 800 the file is device-web-1280x800.png.
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    shot.save(QStringLiteral("%1/device-web-%2x%3.png").arg(out).arg(window.width()).arg(window.height()));

    // An HTTPS device never contacted before and not reachable: the page's own error view.
    const DevDevice unreachable = deviceOf(*devices[2], QStringLiteral("127.0.70.99"), true);
    auto *failing = new DeviceWebScreen(container, router, unreachable, std::nullopt, false);
    (void)router.pushPage(failing);
    settleUntil([&] { return failing->failureView()->isVisible(); }, 20000);
    // The page fails once and is then only resized, so one failed load serves all the sizes.
    for (const QSize size : screenshotSizes()) {
        window.resize(size);
        settle(300);
        window.screen()->grabWindow(window.winId()).save(
            QStringLiteral("%1/device-web-error-%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
    }

    // The maker's documentation inside the app (the side menu's entry), then the same page
    // when the website cannot be reached.
    router.go(HomeRoute{});
    window.resize(1280, 800);
    settle(300);
    // Triggering the tile takes the same path as a user's click, including the website address
    // from the hooks. The tile is looked up by its translated label.
    if (auto *menu = window.findChild<SideMenu *>())
        menu->tile(texts().landingpage.documentation())->trigger();
    // The cast gives null if another page is on top, for example because no side menu was found.
    // The page is read straight after the trigger, so the navigation has to be finished by then.
    auto *site = qobject_cast<SiteWebScreen *>(router.currentPage());
    if (!site)
        return 1;
    settleUntil([&] { return site->page() && site->page()->title() == QLatin1String("Downloads"); }, 20000);
    settle(1500);
    window.screen()->grabWindow(window.winId()).save(QStringLiteral("%1/website-1280x800.png").arg(out));
    router.back();
    // Built directly because the menu entry would open the working server; nothing listens on
    // 127.0.70.21.
    auto *offline = new SiteWebScreen(container, router, QUrl(QStringLiteral("http://127.0.70.21/de/info/downloads")),
                                      texts().landingpage.documentation());
    (void)router.pushPage(offline);
    settleUntil([&] { return offline->failureView()->isVisible(); }, 20000);
    for (const QSize size : screenshotSizes()) {
        window.resize(size);
        settle(300);
        window.screen()->grabWindow(window.winId()).save(
            QStringLiteral("%1/website-error-%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
    }
    return pinned ? 0 : 1;
}
