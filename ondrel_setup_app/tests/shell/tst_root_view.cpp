/*
 * Exercises the app's root window together with its router, its shell and the pages pushed into
 * it, through real widgets and simulated input. Each test builds the same chain: a
 * ProviderContainer with overrides, a Router fed by the container's hooks, the registered screens,
 * then the OndrelSetupApp window holding both. As locals they are destroyed in reverse, so the
 * window goes before the router and the container it refers to. Routes are pushed on the router,
 * and the tests then read its location and stack and the shell's controls. Translations, theme,
 * temporary folder and fake sleeper belong to the test object and are shared by every test.
 */
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/screen_registry.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ondrel;

// Lets QVariant carry a Route, which the "route" data column and its QFETCH need. It has to stand
// at global scope and ahead of that use.
Q_DECLARE_METATYPE(ondrel::Route)

class TstRootView : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    // One folder for the whole run: a catalogue cache written under one container is still there
    // for the next. It is removed with the test object.
    QTemporaryDir m_documents;
    // The scan environment keeps a plain pointer to this, so it must outlive every container; as a
    // member it does.
    FakeSleeper m_sleeper;

    /// Preferences in memory, the catalogue cache in a temporary folder, the back-end on
    /// a closed loopback port and its refresh far beyond the test; the home page's scan
    /// finds no LAN address at once (no interface is read, no wait is real).
    QList<Override> overrides()
    {
        OndrelCloudClientOptions options;
        options.baseUrl = QUrl(QStringLiteral("http://127.0.142.1:9"));
        auto scan = std::make_shared<ScanEnvironment>();
        scan->localIpAddress = [] { return std::optional<QString>(); };
        scan->sleeper = &m_sleeper;
        scan->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };
        // Every call makes a new memory store, so preferences set in one test or data row never
        // reach another.
        return {scanEnvironmentProvider.overrideWithValue(scan),
                sharedPreferencesProvider.overrideWithValue(
                    std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
                vendorConfigStorageProvider.overrideWithValue(
                    VendorConfigStorage{m_documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
                ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(options))};
    }

private slots:
    void cleanupTestCase() { testing::endLeftoverWaits(); }

    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
        // The theme is set once on the application; the isDark() check in the first test rests on
        // it.
        applyTheme(*qApp, darkTheme());
    }

    void rootWindowFramesTheRouterAndKeepsTheCatalogueLoaded()
    {
        ProviderContainer container(overrides());
        Router router(appShellHooks(container));
        registerScreens(router, container);
        OndrelSetupApp window(container, router);
        window.resize(1280, 800);
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Ondrel Setup App"));
        QVERIFY(window.shell()->isDesktopLayout());
        QCOMPARE(router.location(), QStringLiteral("/"));
        QCOMPARE(router.currentPage()->parentWidget(), window.shell()->navigator());

        // The catalogue (here from the bundled asset) loads at once and stays while the
        // window lives.
        const auto catalogue = container.peek(vendorConfigProvider);
        // Two layers are tested before the catalogue is dereferenced below: first that peek found
        // anything, then that what it found holds a value.
        QVERIFY(catalogue && catalogue->has_value());
        QVERIFY(!(*catalogue)->vendors.isEmpty());
        // Turns the event loop for 50 ms, so that a disposal put off to a later turn would have
        // happened before the next check.
        QTest::qWait(50);
        QVERIFY(container.exists(vendorConfigProvider)); // watched: not disposed

        QCOMPARE(ToastHost::of(router.currentPage()), window.toastHost());
        QCOMPARE(currentTheme().isDark(), true);
    }

    void olderDevicesGetTheUnsupportedPage()
    {
        ProviderContainer container(overrides());
        Router router(appShellHooks(container));
        registerScreens(router, container);
        OndrelSetupApp window(container, router);
        const DevDevice old(QStringLiteral("Tyrmel-E"), -1, QStringLiteral("1601200000001234"), QStringLiteral("1.2"),
                            QStringLiteral("127.0.142.21"), false);
        (void)router.push(DeviceRoute{old});
        // qobject_cast gives null for any other page class, so the check below proves which screen
        // the router chose for this device.
        auto *page = qobject_cast<UnsupportedDeviceScreen *>(router.currentPage());
        QVERIFY(page);
        QCOMPARE(page->websetupButton()->text(), QStringLiteral("Open Ondrel Websetup"));
        const QUrl url = UnsupportedDeviceScreen::websetupUrl();
        // Only path and query are compared, not scheme or host. The empty lang, docart and product
        // entries are part of the expected query.
        QCOMPARE(url.path(), QStringLiteral("/en/info/downloads/"));
        QCOMPARE(url.query(), QStringLiteral("lang=&docart=&product=&search=websetup"));
    }

    // Below 700 px there is no side menu and no trail: every pushed page must offer its
    // own way back, and Alt+Left and the mouse's back button must work as well.
    void everyPushedPageHasAWayBack_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("way");
        const DevDevice device(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("4242424242"), QStringLiteral("b0022500"),
                               QStringLiteral("127.0.142.22"), false);
        const DevDevice old(QStringLiteral("Tyrmel-E"), -1, QStringLiteral("1601200000001234"), QStringLiteral("1.2"),
                            QStringLiteral("127.0.142.21"), false);
        QList<std::pair<QString, Route>> routes;
        // Rows come from the route table, so a newly added route is tested without a change here.
        // Home is left out because it is the bottom of the stack and has nothing to go back to.
        for (const RouteInfo &info : routeTable()) {
            if (info.id == RouteId::Home)
                continue;
            Route route;
            route.id = info.id;
            if (info.takesDevice)
                route.extra = device;
            if (info.id == RouteId::ApHotspotConnect)
                route.device = QStringLiteral("wifiMeter");
            routes.append({info.name, route});
        }
        // The loop gives one route per table entry, so the two special cases of the device route,
        // an old device and no device at all, are added by hand.
        routes.append({QStringLiteral("unsupported device"), Route(DeviceRoute{old})});
        routes.append({QStringLiteral("device route without device"), Route(DeviceRoute{})});
        for (const QString &way : {QStringLiteral("control"), QStringLiteral("Alt+Left"), QStringLiteral("mouse")}) {
            // Each route gets three rows, one per way, named for example "unsupported device,
            // Alt+Left", so a failure tells both the page and the way.
            for (const auto &[name, route] : routes)
                QTest::newRow(qPrintable(name + QStringLiteral(", ") + way)) << route << way;
        }
    }

    void everyPushedPageHasAWayBack()
    {
        QFETCH(Route, route);
        QFETCH(QString, way);
        ProviderContainer container(overrides());
        Router router(appShellHooks(container));
        registerScreens(router, container);
        OndrelSetupApp window(container, router);
        window.resize(600, 800);
        window.show();
        window.activateWindow();
        // Qt matches keyboard shortcuts against the active window, so Alt+Left must not be sent
        // before activation is complete.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!window.shell()->isDesktopLayout());
        QCOMPARE(window.shell()->backControl(), nullptr); // nothing to go back to

        (void)router.push(route);
        // Home plus the pushed page.
        QCOMPARE(router.stack().size(), 2);
        QWidget *page = router.currentPage();
        // Fetched only now, since the shell returned null while home was alone on the stack. The
        // last check of this test expects null again.
        QToolButton *back = window.shell()->backControl();
        QVERIFY(back);
        QVERIFY(back->isVisible());
        QVERIFY(!back->accessibleName().isEmpty());
        if (way == QStringLiteral("control"))
            QTest::mouseClick(back, Qt::LeftButton);
        else if (way == QStringLiteral("Alt+Left"))
            QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
        else
            QTest::mouseClick(page, Qt::BackButton);
        // Retries while turning the event loop, so a page may leave a little later than the input
        // that asked for it.
        QTRY_COMPARE(router.location(), QStringLiteral("/"));
        QCOMPARE(router.stack().size(), 1);
        QCOMPARE(window.shell()->backControl(), nullptr);
    }

    // A side-menu entry acts on the first click right after the wizard was left, however
    // it was left: the click comes before the event loop turned even once.
    void sideMenuActsAtOnceAfterLeavingTheWizard_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("target");
        for (const QString &leave : {QStringLiteral("discard"), QStringLiteral("finish, same address"),
                                     QStringLiteral("finish, new address")}) {
            // QTestData stores plain literals as QString, which matches the column type. Three
            // ways of leaving times two entries make six rows.
            QTest::newRow(qPrintable(leave + QStringLiteral(", Home"))) << leave << "Home" << "/";
            QTest::newRow(qPrintable(leave + QStringLiteral(", Settings"))) << leave << "Settings" << "/settings";
        }
    }
    void sideMenuActsAtOnceAfterLeavingTheWizard()
    {
        QFETCH(QString, leave);
        QFETCH(QString, entry);
        QFETCH(QString, target);
        // The function runs once per data row in the same process; a static initialiser installs
        // the behaviour on the application in the first row only.
        static const bool flicking = [] {
            installAppScrollBehavior(*qApp); // the app's drag-to-scroll, as at start-up
            return true;
        }();
        Q_UNUSED(flicking);
        ProviderContainer container(overrides());
        Router router(appShellHooks(container));
        registerScreens(router, container);
        OndrelSetupApp window(container, router);
        window.resize(1280, 800);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const DevDevice device(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("2003000000004711"),
                               QStringLiteral("b0022502"), QStringLiteral("127.0.142.23"), false);
        (void)router.push(DeviceRoute{device});
        // QPointer turns null when the page is deleted. The end of the test waits for exactly
        // that, and a raw pointer could not show it.
        QPointer<DeviceScreen> screen = qobject_cast<DeviceScreen *>(router.currentPage());
        QVERIFY(screen);
        screen->tile(DeviceTile::newProvision)->tap();
        QTRY_COMPARE(router.path(), QStringLiteral("/new-provision-screen"));
        QPointer<QWidget> wizard = router.currentPage();
        QTRY_VERIFY(container.read(newProvisionProvider).depth() > 0); // the run has begun

        if (leave == QStringLiteral("discard")) {
            QToolButton *back = window.shell()->backControl();
            QVERIFY(back);
            QTest::mouseClick(back, Qt::LeftButton);
            QPushButton *discard = nullptr;
            // The confirmation may appear only after some turns of the event loop, so the search
            // is repeated on every retry. The assignment comes first and && stops at null, so
            // isVisible() is never called without a button.
            QTRY_VERIFY((discard = wizard->window()->findChild<QPushButton *>(QStringLiteral("abortConfirm"))) &&
                        discard->isVisible());
            QTest::mouseClick(discard, Qt::LeftButton);
        } else {
            // What Finish does once the run is done: hands the run's device back.
            const DevDevice back(device.device(), device.brenvo9s(), device.sn(), device.fwversion(),
                                 leave.endsWith(QStringLiteral("new address")) ? QStringLiteral("127.0.142.24")
                                                                               : device.ipAddress(),
                                 false);
            router.pop(back);
        }
        // Deliberately not a QTRY check: waiting here could turn the event loop and let the device
        // page finish its pending work before the menu click, which is the very case under test.
        QCOMPARE(router.path(), QStringLiteral("/device"));

        DrawerListTile *tile = window.shell()->sideMenu()->tile(entry);
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        // Must hold straight after the click, again without waiting.
        QCOMPARE(router.location(), target);
        // What the device page still had to do after the wizard does not take it back,
        // nor does a prompt of that page come up over the page the user went to.
        QTRY_VERIFY(!screen && !wizard);
        QCoreApplication::processEvents();
        QCOMPARE(router.location(), target);
        // The menu entry replaced the stack, so neither the device page nor the wizard remains
        // under the target.
        QCOMPARE(router.stack().size(), 1);
        // (The home page offers that prompt itself, so this is seen on the settings page.)
        if (target == QStringLiteral("/settings")) {
            const std::shared_ptr<SettingsStore> store = container.read(settingsStoreProvider);
            // The store began empty for this row, so the flag was set by this very visit to the
            // wizard. The prompt is ruled out twice: it was not recorded as shown, and no such
            // dialog exists under the window.
            QVERIFY(store->provisioningWizardVisited());
            QVERIFY(!store->feedbackPromptShown());
            QVERIFY(!window.findChild<QWidget *>(QStringLiteral("FeedbackDialog")));
        }
    }
};

// Creates the QApplication behind qApp and runs the private slots, each _data function ahead of
// its test. The moc include has to follow because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstRootView)
#include "tst_root_view.moc"
