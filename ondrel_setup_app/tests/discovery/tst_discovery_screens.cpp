// The home, device search and manual set-up pages over a real scan notifier with an
// injected environment and simulated devices on 127.0.40-43.N (ports 80/443). Run inside a
// private network namespace.
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/screens/device_search/network_scanner_page.h"
#include "ondrel_setup_app/screens/home/landing_page.h"
#include "ondrel_setup_app/screens/manual_setup/manual_setup_page.h"

#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/responsive.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/tests/support/key_check_repository.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

using ScriptedRepository = KeyCheckRepository;

// Returns the first key dialog that is on screen, or null when there is none, so it can be polled
// until the dialog opens. A dialog that exists but is hidden does not count.
DevicePasswordDialog *visibleKeyDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<DevicePasswordDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// One complete app around a test: injected scan environment, provider container, router and
// window. Member order matters because destruction runs backwards: the navigator goes first and
// deletes its pages while the router and the container they refer to still exist, and the cache
// and the sleeper go last because the scan environment uses them through raw pointers. The lambdas
// set in the constructor capture this, so an Env has to stay where it was built.
struct Env {
    std::shared_ptr<DevicePasswordCache> cache =
        std::make_shared<DevicePasswordCache>(std::make_shared<MemoryCredentialStore>());
    FakeSleeper sleeper;
    std::optional<QString> address;
    std::shared_ptr<ScanEnvironment> env = std::make_shared<ScanEnvironment>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    Router router;
    QStackedWidget navigator;

    // Without a lan value the environment reports no local address, which the scan state turns
    // into requiresLan. Without a repository the provider keeps its own default.
    explicit Env(std::optional<QString> lan, std::shared_ptr<DeviceRepository> repository = nullptr)
        : address(std::move(lan))
    {
        // Reads the member on each call instead of copying the value, so a later change to address
        // would be seen by the next call.
        env->localIpAddress = [this] { return address; };
        env->sleeper = &sleeper;
        // The scanner gets the cache as a bare pointer and does not keep it alive; the cache is
        // the first member of Env and is therefore destroyed after everything that can scan.
        env->createScanner = [this](std::shared_ptr<KnownDeviceIpStore> store) {
            DeviceScannerOptions o;
            o.certificateStore = cache.get();
            return std::make_shared<DeviceScanner>(std::move(store), o);
        };
        env->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };
        // The list has to be complete before the container is built from it below, since nothing
        // is overridden afterwards. The environment is shared, not copied, so the container sees
        // the functions set above.
        QList<Override> overrides{sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
                                  scanEnvironmentProvider.overrideWithValue(env)};
        // This is a second, separate memory store, not the one behind cache: an entry written to
        // one does not appear in the other. The shared pointer is cast to the base type so that
        // the value has the type of the interface.
        overrides.append(credentialStoreProvider.overrideWithValue(
            std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>())));
        overrides.append(deviceAuthPromptsProvider.overrideWithValue(
            std::shared_ptr<DeviceAuthPrompts>(std::make_shared<DialogDeviceAuthPrompts>(&navigator))));
        // The pointer is tested before it is moved from; a null one adds no override at all,
        // instead of overriding the provider with null.
        if (repository)
            overrides.append(deviceRepositoryProvider.overrideWithValue(std::move(repository)));
        container = std::make_unique<ProviderContainer>(overrides);
        router.setNavigator(&navigator);
        navigator.resize(1100, 800);
    }
    // Starts a simulated device that runs until the Env is destroyed. With https false the HTTPS
    // port is set to -1 instead of 443, so the device is reached over plain HTTP only.
    void addDevice(const QString &ip, const QString &type, bool https)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = QHostAddress(ip);
        cfg.httpsPort = https ? 443 : -1;
        devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        devices.back()->start();
    }
    // Gives a snapshot by value. It does not change as the scan goes on, so waiting loops have to
    // call this again for every look.
    ScanState state() { return container->read(networkScannerProvider); }
};

// The trailing widget of a header is either the label itself or a container holding a label named
// deviceCount. A header with no trailing widget, or with no such label, gives an empty string,
// which then fails a text comparison rather than crashing.
QString trailingText(SectionHeader *header)
{
    auto *label = qobject_cast<QLabel *>(header->trailing());
    if (!label && header->trailing())
        label = header->trailing()->findChild<QLabel *>(QStringLiteral("deviceCount"));
    return label ? label->text() : QString();
}

} // namespace

// Every test builds its own Env, so no scan state, route or device passes from one test to the
// next; only the translations are shared. Tests that start devices or scans use their own address
// ranges, and the rows of aDeviceOpensAcrossAScanChange take one subnet each (45, 46 and 47).
class TestDiscoveryScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<TranslationProvider> m_texts;

private slots:
    // Qt Test runs this once before the first test function, so the translations exist before a
    // page is built and stay until the test object is destroyed.
    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
    }

    void homeStartsTheScanAndShowsWhatItFinds()
    {
        Env e(QStringLiteral("127.0.40.10"));
        e.addDevice(QStringLiteral("127.0.40.11"), QStringLiteral("brenvo9s"), true);
        e.addDevice(QStringLiteral("127.0.40.30"), QStringLiteral("wifimeter"), false);
        // The page starts the scan by itself; the test only shows it. addWidget hands ownership to
        // the navigator, so the page is not deleted here.
        auto *home = new LandingPage(*e.container, e.router);
        e.navigator.addWidget(home);
        e.navigator.show();
        // Accepts a running scan or one that has already counted addresses, because a fast scan
        // may start and end between two polls.
        QTRY_VERIFY(e.state().isScanning() || e.state().scannedCount() > 0);
        // Both conditions are needed: isScanning is also false before the scan starts, and only
        // the full count of 253 tells a finished scan from one that has not begun.
        QTRY_VERIFY_WITH_TIMEOUT(!e.state().isScanning() && e.state().scannedCount() == 253, 10000);

        // The wide grid and the narrow list are both filled from the same scan, whatever the
        // window width, so both can be checked in one window. Bones and placeholders must be gone
        // once the scan has ended.
        QCOMPARE(home->grid()->tiles().size(), 2);
        QCOMPARE(home->grid()->boneCount(), 0);
        QCOMPARE(trailingText(home->wideDevicesHeader()), QStringLiteral("2 devices found"));
        QCOMPARE(home->narrowTiles().size(), 2);
        QCOMPARE(home->narrowPlaceholderCount(), 0);
        QCOMPARE(trailingText(home->narrowDevicesHeader()), QStringLiteral("2 devices found"));

        // A refresh while idle starts a new scan; a second one during it only tells.
        home->restartDiscovery();
        // No events are processed between the call and this check, so the restart has to show in
        // the state before restartDiscovery returns: either scanning, or a count that has dropped
        // below 253.
        QVERIFY(e.state().isScanning() || e.state().scannedCount() < 253);
        QTRY_VERIFY_WITH_TIMEOUT(!e.state().isScanning(), 10000);
    }

    void homeWithoutLanShowsTheWifiNotice()
    {
        Env e(std::nullopt);
        auto *home = new LandingPage(*e.container, e.router);
        e.navigator.addWidget(home);
        e.navigator.show();
        QTRY_VERIFY(e.state().requiresLan());
        // isVisibleTo asks whether the grid itself is hidden inside the page, independent of
        // whether the window is on screen yet.
        QVERIFY(!home->grid()->isVisibleTo(home));
        // A search without a name returns the first label it meets, so this relies on the message
        // being found before the labels of the tips.
        auto *text = home->wideNotice()->findChild<QLabel *>();
        QCOMPARE(text->text(), texts().landingpage.requiresWifi());
        QVERIFY(home->wideNotice()->findChild<QWidget *>(QStringLiteral("discoveryTips")));
    }

    // Both QR controls tell that scanning is not available here, at the bottom right of the
    // window, at both widths.
    void qrNoticeStandsBottomRight_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 600;
        QTest::newRow("wide") << 1280;
    }
    void qrNoticeStandsBottomRight()
    {
        QFETCH(int, width);
        Env e(std::nullopt);
        // Declared after the Env so that it is destroyed before the navigator it was given.
        ToastHost toasts(&e.navigator);
        auto *home = new LandingPage(*e.container, e.router);
        e.navigator.addWidget(home);
        e.navigator.resize(width, 800);
        e.navigator.show();
        // The layout has to be final before positions are measured below.
        QVERIFY(QTest::qWaitForWindowExposed(&e.navigator));
        // Runs the handler from the event loop that the next line spins, so the test goes on to
        // poll for the toast even if the handler does not return at once. With home as context the
        // call is dropped if the page is gone.
        QTimer::singleShot(0, home, [home] { home->onScanQrCodePressed(); });
        QTRY_COMPARE(toasts.visibleTexts(), QStringList{texts().qrScan.notAvailableOnPlatform()});
        const QFrame *toast = e.navigator.findChild<QFrame *>(QStringLiteral("Toast"));
        QVERIFY(toast && toast->isVisible());
        const QRect at = toast->geometry();
        QVERIFY(e.navigator.rect().contains(at));
        QVERIFY(at.center().x() > e.navigator.width() / 2);
        // QRect::right() is the last pixel inside the rectangle, hence the -1. In a window 600
        // wide, a toast whose right edge is 575 leaves a gap of 600 - 1 - 575 = 24, within the 32
        // allowed. The contains check above rules out a negative gap, which would pass here.
        QVERIFY(e.navigator.width() - 1 - at.right() <= 32 && e.navigator.height() - 1 - at.bottom() <= 32);
    }

    // The home page's support tiles open the maker's documentation and vendor list as a
    // page of the app (the in-app opener, with the page's title), not in the browser.
    void supportTilesOpenTheWebsiteInsideTheApp()
    {
        Env e(std::nullopt);
        QList<QUrl> external;
        QList<std::pair<QUrl, QString>> inApp;
        ShellHooks hooks = ShellHooks::defaults();
        hooks.websiteUrl = QUrl(QStringLiteral("https://www.ondrel.test"));
        // Both hooks only record their calls, so nothing is really opened and the test can tell
        // which way each link went. The hooks are filled in before the router is built from them.
        hooks.openExternal = [&external](const QUrl &url) { external.append(url); };
        hooks.openInApp = [&inApp](const QUrl &url, const QString &title, Router &) { inApp.append({url, title}); };
        Router router(hooks);
        router.setNavigator(&e.navigator);
        auto *home = new LandingPage(*e.container, router);
        e.navigator.addWidget(home);
        e.navigator.setCurrentWidget(home);
        e.navigator.resize(600, 900);
        e.navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e.navigator));
        // Clicks the visible tile with this accessible name and passes over hidden ones with the
        // same name. Returns false when there is none, so the failure shows at the click and not
        // later in the comparison.
        const auto click = [&](const QString &name) {
            for (auto *tile : home->findChildren<LandingpageButtonTile *>()) {
                if (tile->isVisible() && tile->accessibleName() == name) {
                    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
                    return true;
                }
            }
            return false;
        };
        QVERIFY(click(QStringLiteral("Documentation")));
        QVERIFY(click(QStringLiteral("Compatible Vendors")));
        const QList<std::pair<QUrl, QString>> expected{
            {QUrl(QStringLiteral("https://www.ondrel.test/de/info/downloads")), QStringLiteral("Documentation")},
            {QUrl(QStringLiteral("https://www.ondrel.test/de/info/kompatible-hersteller/")),
             QStringLiteral("Compatible Vendors")}};
        // Lists compare by order and length, so each click must have opened exactly one page, in
        // the order clicked.
        QCOMPARE(inApp, expected);
        QVERIFY(external.isEmpty());
    }

    // The rows 799 and 800 pin the exact width at which the fifth column appears; at 1200 there
    // are still five, so the count does not simply grow with the width.
    void gridGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("600") << 600 << 3;
        QTest::newRow("300") << 300 << 2;
        QTest::newRow("1200") << 1200 << 5;
        QTest::newRow("800") << 800 << 5;
        QTest::newRow("799") << 799 << 4;
    }

    void gridGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(DiscoveredDeviceGrid::columnsFor(width), columns);
        // The extent is not proportional to its argument: scaling 288 at 2.0 down to 0.8 would
        // give about 115, while 180 is required.
        QCOMPARE(DiscoveredDeviceTile::extent(2.0), 288);
        QCOMPARE(DiscoveredDeviceTile::extent(0.8), 180);
    }

    // Feeds the grid directly, without a scan; the second argument of setDevices says whether one
    // is running. While it runs, bones fill up the place of devices still to come: four with no
    // device, one with two devices, none once it has ended.
    void gridCellsFollowTheScan()
    {
        Env e(QStringLiteral("127.0.41.10"));
        DiscoveredDeviceGrid grid({e.container.get(), &e.router, {}});
        const DevDevice https(QStringLiteral("Brenvo"), 0, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("127.0.41.2"), true);
        // Same serial number and address as the first device, differing only in transport. Both
        // must still get a tile of their own when they stand in one list.
        const DevDevice http = https.withIsHttps(false);
        grid.setDevices({}, true);
        QCOMPARE(grid.boneCount(), 4);
        grid.setDevices({https, http}, true);
        QCOMPARE(grid.tiles().size(), 2);
        QCOMPARE(grid.boneCount(), 1);
        grid.setDevices({https, http}, false);
        QCOMPARE(grid.boneCount(), 0);
        QCOMPARE(grid.tiles().at(0)->findChild<QLabel *>(QStringLiteral("transportBadge"))->property("https").toBool(), true);
        QCOMPARE(grid.tiles().at(1)->findChild<QLabel *>(QStringLiteral("transportBadge"))->property("https").toBool(), false);
        const DeviceListTile tile(http, {e.container.get(), &e.router, {}});
        QCOMPARE(tile.subtitle(), QStringLiteral("127.0.41.2  •  SN: 1  •  FW: 2"));
    }

    void gridKeepsOneTilePerSerialNumber()
    {
        Env e(QStringLiteral("127.0.41.10"));
        DiscoveredDeviceGrid grid({e.container.get(), &e.router, {}});
        const DevDevice a(QStringLiteral("Brenvo"), 0, QStringLiteral("1001"), QStringLiteral("f1"), QStringLiteral("127.0.41.2"), true);
        const DevDevice b(QStringLiteral("Kestro"), 0, QStringLiteral("1002"), QStringLiteral("f1"), QStringLiteral("127.0.41.3"), false);
        grid.setDevices({a}, true);
        // A QPointer turns null when its tile is deleted, so it shows whether the tile was kept or
        // replaced. value(0) gives null for an empty list, where at(0) would abort.
        QPointer<DiscoveredDeviceTile> tileA = grid.tiles().value(0);
        QVERIFY(tileA);

        // Found another device, then the scan ended: the first tile stays.
        grid.setDevices({a, b}, true);
        grid.setDevices({a, b}, false);
        // Widgets released with deleteLater die only when this event is delivered, and the test
        // never returns to the event loop. Without this line a discarded tile would still look
        // alive and the check below would prove nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(tileA);
        QCOMPARE(grid.tiles().size(), 2);
        QCOMPARE(grid.tiles().at(0), tileA.data());
        QPointer<DiscoveredDeviceTile> tileB = grid.tiles().at(1);

        // The same device at a new address and now over HTTPS: updated in place, in the
        // order of the scan.
        const DevDevice movedA(a.device(), 0, a.sn(), QStringLiteral("f2"), QStringLiteral("127.0.41.9"), false);
        // The serial number stays 1001 while firmware, address and transport change (https goes
        // from true to false), and the device moves from first to second. The existing tiles must
        // therefore be reordered, not rebuilt.
        grid.setDevices({b, movedA}, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(tileA && tileB);
        QCOMPARE(grid.tiles(), (QList<DiscoveredDeviceTile *>{tileB.data(), tileA.data()}));
        QCOMPARE(tileA->device().ipAddress(), QStringLiteral("127.0.41.9"));
        QStringList texts;
        for (QLabel *l : tileA->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(QStringLiteral("127.0.41.9")), qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(tileA->findChild<QLabel *>(QStringLiteral("transportBadge"))->property("https").toBool(), false);

        // A device no longer found loses its tile; the other stays.
        grid.setDevices({b}, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The deferred deletion was delivered just above, so a null pointer here means that the
        // tile was really destroyed and not merely taken out of the list.
        QVERIFY(!tileA);
        QVERIFY(tileB);
    }

    // A device whose key dialog is open still opens after the key is entered, while a
    // scan meanwhile finds another device (and rebuilds the list from scratch).
    void aDeviceOpensAcrossAScanChange_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("subnet");
        QTest::newRow("home, wide") << QStringLiteral("wide") << 45;
        QTest::newRow("home, narrow") << QStringLiteral("narrow") << 46;
        QTest::newRow("device search") << QStringLiteral("search") << 47;
    }

    void aDeviceOpensAcrossAScanChange()
    {
        QFETCH(QString, screen);
        QFETCH(int, subnet);
        const QString net = QStringLiteral("127.0.%1.").arg(subnet);
        auto repository = std::make_shared<ScriptedRepository>();
        // The only key the repository accepts. The test keeps its own pointer to the repository so
        // that it can read at the end which keys were tried.
        repository->accepted = {QStringLiteral("right-key")};
        Env e(net + QStringLiteral("10"), repository);
        e.addDevice(net + QStringLiteral("11"), QStringLiteral("brenvo9s"), true);
        e.navigator.resize(screen == QStringLiteral("narrow") ? 600 : 1100, 800);

        LandingPage *home = nullptr;
        NetworkScannerPage *search = nullptr;
        if (screen == QStringLiteral("search")) {
            search = new NetworkScannerPage(*e.container, e.router);
            e.navigator.addWidget(search);
            e.navigator.setCurrentWidget(search);
            // Unlike the home page, the search page does not scan when it is opened, so the scan
            // is started by hand.
            search->forceRescan();
        } else {
            home = new LandingPage(*e.container, e.router);
            e.navigator.addWidget(home);
            e.navigator.setCurrentWidget(home);
        }
        e.navigator.show();
        // Collects the tiles anew on every call, as a scan may replace them; a list kept from
        // before the second scan could hold deleted tiles.
        const auto tiles = [&]() -> QList<TappableCard *> {
            QList<TappableCard *> out;
            if (search) {
                for (auto *t : search->grid()->tiles())
                    out << t;
            } else if (screen == QStringLiteral("narrow")) {
                for (auto *t : home->narrowTiles())
                    out << t;
            } else {
                for (auto *t : home->grid()->tiles())
                    out << t;
            }
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!tiles().isEmpty(), 10000);
        QTRY_VERIFY(tiles().first()->isVisible());
        // Copied before the second scan changes the device list, so the serial number opened at
        // the end can be compared with the one that was tapped.
        const DevDevice first = e.state().devices().first();
        tiles().first()->tap();
        QTRY_VERIFY(visibleKeyDialog());
        DevicePasswordDialog *dialog = visibleKeyDialog();

        // A second device comes up and a new scan finds both, while the dialog is open.
        QTRY_VERIFY_WITH_TIMEOUT(!e.state().isScanning(), 10000);
        // Added only after the first scan has ended. That scan can then not find the device
        // already, and the home page accepts the refresh, which it does not act on while a scan is
        // running.
        e.addDevice(net + QStringLiteral("12"), QStringLiteral("kestro"), false);
        if (search)
            search->forceRescan();
        else
            home->restartDiscovery();
        // The new scan has to be seen running first; otherwise the next wait could be looking at
        // the idle state left by the old one.
        QTRY_VERIFY(e.state().isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!e.state().isScanning() && e.state().devices().size() == 2, 10000);
        QCOMPARE(tiles().size(), 2);
        // The very same dialog must still be open, not a new one for the same device, and no route
        // may have been opened before the key is entered.
        QCOMPARE(visibleKeyDialog(), dialog);
        QCOMPARE(e.router.path(), QStringLiteral("/"));

        dialog->field()->setText(QStringLiteral("right-key"));
        QTest::mouseClick(dialog->verifyButton(), Qt::LeftButton);
        QTRY_COMPARE(e.router.path(), QStringLiteral("/device"));
        QCOMPARE(extractDevice(e.router.currentRoute().extra).sn(), first.sn());
        // Exactly one check of the key: neither the second scan nor the rebuilt list may cause
        // another.
        QCOMPARE(repository->verified, QStringList{QStringLiteral("right-key")});
        if (screen == QStringLiteral("narrow"))
            QCOMPARE(e.container->read(provisionEntryPathProvider)->value, QStringLiteral("autoDiscovery"));
        e.router.pop();
    }

    void searchPageRecordsTheEntryPathAndShowsTheSharedState()
    {
        Env e(QStringLiteral("127.0.42.10"));
        auto watch = e.container->watch(networkScannerProvider);
        // This page gets no parent and is never shown, so the test deletes it itself at the end,
        // while the container is still there. It is also why visibility is asked with isVisibleTo,
        // since isVisible would be false throughout.
        auto *page = new NetworkScannerPage(*e.container, e.router);
        QCOMPARE(e.container->read(provisionEntryPathProvider)->value, QStringLiteral("networkScan"));
        QCOMPARE(e.state().scannedCount(), 0); // opening the page starts nothing
        QVERIFY(page->noDevicesNotice()->isVisibleTo(page));
        page->pullToRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(e.state().scannedCount() == 253 && !e.state().isScanning(), 10000);
        QVERIFY(page->noDevicesNotice()->isVisibleTo(page));
        // With nothing found the header carries no device count at all, rather than a count of
        // zero.
        QCOMPARE(page->header()->trailing(), nullptr);
        delete page;
    }

    void manualSetupFoundAndNotFound()
    {
        Env e(QStringLiteral("127.0.43.10"));
        e.addDevice(QStringLiteral("127.0.43.20"), QStringLiteral("kestro"), true);
        DeviceScannerOptions o;
        o.certificateStore = e.cache.get();
        // The page lives on the stack after the Env and the options, so it is destroyed before
        // both.
        ManualSetupPage page(*e.container, e.router, QStringLiteral("9999"), o);
        QCOMPARE(e.container->read(provisionEntryPathProvider)->value, QStringLiteral("manualSetup"));
        QVERIFY(page.showsKeyScannedNote());

        // An empty address does nothing.
        waitForTask(page.check());
        QVERIFY(!page.foundDevice() && !page.errorText());

        // Nothing listens at .21; the only device of this test is at .20.
        page.address().setText(QStringLiteral("127.0.43.21"));
        waitForTask(page.check());
        QCOMPARE(page.errorText(), std::optional<QString>(texts().manualSetup.noDevice()));
        QVERIFY(!page.foundDevice());

        page.address().setText(QStringLiteral("127.0.43.20"));
        // The task is held rather than awaited, so the state in the middle of a check can be
        // looked at. The error from .21 is still there before this call and must be gone as soon
        // as it returns.
        auto task = page.check();
        QVERIFY(page.isChecking());
        QVERIFY(!page.checkButton()->isEnabled());
        QCOMPARE(page.errorText(), std::nullopt); // cleared before the probe
        waitForTask(std::move(task));
        QVERIFY(page.foundDevice());
        QVERIFY(page.foundDevice()->isHttps());
        QVERIFY(page.showsOtherDeviceNote()); // the scanned key belongs to serial 9999
        QVERIFY(page.findChild<DeviceListTile *>());
    }

    // A result shown belongs to the address shown: an edit of the address takes the result
    // away, and an answer that arrives after the address was edited is not shown, so the
    // tile that opens a device is only ever the one found at the address in the field.
    void manualSetupResultBelongsToTheAddressShown()
    {
        Env e(QStringLiteral("127.0.43.10"));
        e.addDevice(QStringLiteral("127.0.43.30"), QStringLiteral("actyrmel2"), false);
        DeviceScannerOptions o;
        o.certificateStore = e.cache.get();
        ManualSetupPage page(*e.container, e.router, std::nullopt, o);
        page.resize(800, 700);
        page.show();
        // Counts only tiles that are not hidden within the page, because a tile on its way out may
        // still be a child of it.
        const auto shownTiles = [&page] {
            int n = 0;
            for (DeviceListTile *tile : page.findChildren<DeviceListTile *>())
                n += tile->isVisibleTo(&page) ? 1 : 0;
            return n;
        };
        const auto headingShown = [&page] {
            for (QLabel *label : page.findChildren<QLabel *>())
                if (label->isVisibleTo(&page) && label->text() == texts().manualSetup.deviceFound())
                    return true;
            return false;
        };

        page.address().setText(QStringLiteral("127.0.43.30"));
        waitForTask(page.check());
        QVERIFY(page.foundDevice());
        QTRY_COMPARE(shownTiles(), 1);
        QVERIFY(headingShown());

        // The user edits the last box: the device found at .30 no longer shows.
        QLineEdit *last = page.addressField()->box(3);
        last->setFocus();
        // Puts the cursor at the end without selecting, so that Backspace removes one digit (30
        // becomes 3) and not the whole box.
        last->end(false);
        QTest::keyClick(last, Qt::Key_Backspace);
        QCOMPARE(page.address().text(), QStringLiteral("127.0.43.3"));
        QVERIFY(!page.foundDevice());
        QTRY_COMPARE(shownTiles(), 0);
        QVERIFY(!headingShown());
        // Typing the address back shows nothing either until it is checked again.
        QTest::keyClick(last, Qt::Key_0);
        QCOMPARE(page.address().text(), QStringLiteral("127.0.43.30"));
        // The address equals the checked one again, yet the earlier result must not come back:
        // only a new check may bring it.
        QVERIFY(!page.foundDevice());
        QCOMPARE(shownTiles(), 0);

        // An answer about an address that was edited while it was asked is not shown.
        auto task = page.check();
        QVERIFY(page.isChecking());
        // Changes .30 to .3 and then to .31 while the question to .30 is still open. A device does
        // answer at .30, so this shows that a successful answer is dropped too.
        QTest::keyClick(last, Qt::Key_Backspace);
        QTest::keyClick(last, Qt::Key_1);
        QCOMPARE(page.address().text(), QStringLiteral("127.0.43.31"));
        waitForTask(std::move(task));
        // Dropping the answer must still end the check; otherwise the button would stay disabled
        // and the new address could not be checked. No error appears either, since nothing has
        // been learnt about .31.
        QVERIFY(!page.isChecking());
        QVERIFY(page.checkButton()->isEnabled());
        QVERIFY(!page.foundDevice());
        QVERIFY(!page.errorText());
        QCOMPARE(shownTiles(), 0);
        QVERIFY(!headingShown());
    }
};

// Supplies main with a QApplication and runs the private slots as tests, each once per row where a
// _data slot exists. The moc include that follows is needed because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_MAIN(TestDiscoveryScreens)
#include "tst_discovery_screens.moc"
