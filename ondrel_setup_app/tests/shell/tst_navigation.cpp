/*
 * Drives the app's router together with the menu shell around it and checks that the page stack,
 * the location, the breadcrumb trail and the side menu stay in step. Each test builds its own
 * Frame, a shown window with a fresh router, acts on it through routes, menu entries or mouse
 * events, and reads the result back from router and shell. Links do not reach a browser: the hooks
 * given to the router append them to two file-level lists, which outlive the frames, so a test
 * that reads these lists clears them first. Closed pages are deleted and awaited pushes resumed
 * through the event loop, hence the polling checks after such steps.
 */
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/shell_hooks.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_settings.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

using namespace ondrel;

namespace {
// Builds the same device each time except for its address, so a test can tell two of them apart by
// ipAddress() alone.
DevDevice device(const QString &ip = QStringLiteral("127.0.141.5"))
{
    return DevDevice(QStringLiteral("Brenvo"), -1, QStringLiteral("2001000000000001"), QStringLiteral("1.0"), ip, false);
}

/// Awaits a push of the wizard route and keeps what it handed back.
QCoro::Task<> awaitWizard(Router &router, DevDevice device, std::optional<std::optional<DevDevice>> *out)
{
    // The coroutine is suspended here until the page closes, so `router` and `*out` must still
    // exist at that moment. The device is taken by value and lives in the coroutine's own frame.
    std::optional<DevDevice> result = co_await router.push(NewProvisionRoute{device});
    // Filling the outer optional marks the push as finished, even when `result` itself is empty.
    out->emplace(std::move(result));
}

/// Awaits a push of a route without a result.
QCoro::Task<> awaitPush(Router &router, Route route, bool *closed)
{
    co_await router.push(std::move(route));
    *closed = true;
}

// Addresses the router's hook sent to the external browser. The list keeps its entries from one
// test to the next.
QList<QUrl> g_opened;
/// What opened inside the app: the address and the page's title.
QList<std::pair<QUrl, QString>> g_openedInApp;

ShellHooks recordingHooks()
{
    // Starts from the defaults so that only the three members set below differ from them.
    ShellHooks hooks = ShellHooks::defaults();
    // A fixed base address, which the expected addresses in the side menu rows are built on.
    hooks.websiteUrl = QUrl(QStringLiteral("https://www.ondrel.test"));
    hooks.openExternal = [](const QUrl &u) { g_opened.append(u); };
    // Stands in for the website's page: a plain page that names itself in the trail.
    hooks.openInApp = [](const QUrl &u, const QString &title, Router &router) {
        g_openedInApp.append({u, title});
        auto *page = new PageScaffold(title, new QWidget);
        // The entry's title doubles as the page's crumb, which is why the expected trails end in
        // the label of the entry that was triggered.
        setPageCrumb(page, title);
        (void)router.pushPage(page);
    };
    return hooks;
}
} // namespace

class TstNavigation : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    // An alias of the list the hook appends to, not a copy: clearing it here clears what the hook
    // has recorded.
    QList<QUrl> &m_opened = g_opened;

    // The member order matters: members are destroyed in reverse, so the window goes first, with
    // the shell as its child, while the router that the shell refers to still exists.
    struct Frame {
        Router router{recordingHooks()};
        QWidget window;
        MenuShell *shell;
        // The default of 1280 px lies well above the 700 px at which the shell switches to its
        // desktop layout, so a test sees the side menu and the trail unless it asks for a narrower
        // window.
        explicit Frame(int width = 1280)
        {
            shell = new MenuShell(router, &window);
            window.resize(width, 800);
            // The window is given no layout here, so the shell gets its starting size by hand.
            shell->resize(window.size());
            window.show();
            // Lets the show and resize events be handled before the test looks at visibility or
            // sends mouse events.
            QCoreApplication::processEvents();
        }
    };

private slots:
    void initTestCase()
    {
        // Kept in a member so that it lives through the whole run instead of ending with this
        // function.
        m_texts = std::make_unique<TranslationProvider>();
        applyTheme(*qApp, darkTheme());
    }

    void stackOperations()
    {
        // The stack goes from 1 page to 3 by two pushes, stays at 3 when the top one is replaced,
        // and drops to 1 on go, which puts a single page in place of the whole stack.
        Frame f;
        QCOMPARE(f.router.location(), QStringLiteral("/"));
        QCOMPARE(f.shell->navigator()->count(), 1);
        (void)f.router.push(SetupRoute{});
        (void)f.router.push(ManualSetupRoute{QStringLiteral("123")});
        // The location carries the route's query, while the path leaves it out.
        QCOMPARE(f.router.location(), QStringLiteral("/manual-setup?sn=123"));
        QCOMPARE(f.router.path(), QStringLiteral("/manual-setup"));
        QCOMPARE(f.router.stack().size(), 3);
        f.router.pushReplacement(DeviceRoute{device()});
        QCOMPARE(f.router.stack().size(), 3);
        QCOMPARE(f.router.location(), QStringLiteral("/device"));
        QCOMPARE(f.shell->navigator()->currentWidget(), f.router.currentPage());
        f.router.go(SettingsRoute{});
        QCOMPARE(f.router.stack().size(), 1);
        QVERIFY(!f.router.canPop());
        f.router.pop(); // the last page stays
        QCOMPARE(f.router.location(), QStringLiteral("/settings"));
        QVERIFY(f.router.goLocation(QStringLiteral("/setup")));
        // An unknown location is refused with false and changes nothing, so the router is still on
        // the set-up page reached just before.
        QVERIFY(!f.router.goLocation(QStringLiteral("/nowhere")));
        QCOMPARE(f.router.location(), QStringLiteral("/setup"));
        // Polled because the pages dropped by go leave the navigator only once the event loop has
        // run.
        QTRY_COMPARE(f.shell->navigator()->count(), 1);
    }

    // A page the router closed is marked at once, though it is deleted only later: pop,
    // push-replacement and go each mark the pages they drop, and only those.
    void closedPagesAreMarkedAtOnce()
    {
        Frame f;
        // QPointer turns null when its widget is deleted. A check such as `manual &&
        // Router::isClosed(manual)` therefore proves two things: the page still exists, and it is
        // already marked.
        QPointer<QWidget> home = f.router.currentPage();
        (void)f.router.push(SetupRoute{});
        QPointer<QWidget> setup = f.router.currentPage();
        (void)f.router.push(ManualSetupRoute{});
        QPointer<QWidget> manual = f.router.currentPage();
        QVERIFY(!Router::isClosed(home) && !Router::isClosed(setup) && !Router::isClosed(manual));

        f.router.pop();
        QVERIFY(manual && Router::isClosed(manual));
        QVERIFY(!Router::isClosed(setup) && !Router::isClosed(home));

        f.router.pushReplacement(DeviceRoute{device()});
        QPointer<QWidget> devicePage = f.router.currentPage();
        QVERIFY(setup && Router::isClosed(setup));
        QVERIFY(!Router::isClosed(devicePage) && !Router::isClosed(home));

        f.router.go(SettingsRoute{});
        QVERIFY(home && Router::isClosed(home));
        QVERIFY(devicePage && Router::isClosed(devicePage));
        QVERIFY(!Router::isClosed(f.router.currentPage()));
        // Now the event loop runs and the deferred deletions happen, which clears the four
        // pointers.
        QTRY_VERIFY(!home && !setup && !manual && !devicePage);
        // Null counts as not closed, so a caller cannot use isClosed() alone to learn whether a
        // page still exists.
        QVERIFY(!Router::isClosed(nullptr));
    }

    void pushHandsBackThePopValue()
    {
        Frame f;
        // The two levels mean different things: an empty outer optional says the push is still
        // pending, an empty inner one says it finished without a device.
        std::optional<std::optional<DevDevice>> result;
        awaitWizard(f.router, device(), &result);
        QVERIFY(!result);
        // The address ends in 9 while the pushed device's ends in 5, so the comparison below can
        // only succeed with the value given to pop, not with the route's own device.
        f.router.pop(device(QStringLiteral("127.0.141.9")));
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->has_value());
        QCOMPARE((*result)->ipAddress(), QStringLiteral("127.0.141.9"));

        // Closed without a value, with a value of another type, or another way: nothing
        // comes back.
        for (const std::function<void()> &close : QList<std::function<void()>>{
                 [&] { f.router.pop(); },
                 [&] { f.router.pop(QStringLiteral("not a device")); },
                 [&] { f.router.go(HomeRoute{}); },
                 [&] { f.router.pushReplacement(DeviceRoute{device()}); }}) {
            // A fresh result for each way of closing, so that an earlier one cannot satisfy the
            // wait. It has to stay in scope until the coroutine has written to it.
            std::optional<std::optional<DevDevice>> other;
            awaitWizard(f.router, device(), &other);
            close();
            QTRY_VERIFY(other.has_value());
            QVERIFY(!other->has_value());
        }

        // A route without a result: its push completes when its page closes.
        f.router.go(HomeRoute{});
        // The last case above ended with the home and device pages on the stack. Going home first
        // brings it back to one page, so the single push below makes two and the second back()
        // finds nothing to close.
        bool closed = false;
        awaitPush(f.router, DeviceRoute{device()}, &closed);
        QCoreApplication::processEvents();
        // The events processed just before give a push that completes too early the chance to show
        // itself.
        QVERIFY(!closed);
        QVERIFY(f.router.back());
        QTRY_VERIFY(closed);
        QVERIFY(!f.router.back()); // the first page stays
    }

    void deviceRouteWithoutDeviceShowsTheFailure()
    {
        Frame f;
        (void)f.router.push(DeviceRoute{});
        // A route that lacks its device is still pushed: the router puts an error page on the
        // stack and exposes the reason as a property of that page.
        QWidget *page = f.router.currentPage();
        QCOMPARE(page->objectName(), QStringLiteral("RouteErrorPage"));
        QCOMPARE(page->property("errorMessage").toString(), QStringLiteral("Invalid device data in route"));
        (void)f.router.push(FirmwareUpdateRoute{device()});
        // This test sets no builder for the firmware route, so a placeholder comes up instead of a
        // real screen.
        QCOMPARE(f.router.currentPage()->objectName(), QStringLiteral("PlaceholderPage"));
    }

    void registeredBuildersShowTheirPages()
    {
        Frame f;
        f.router.setPageBuilder(RouteId::Setup, [](const Route &, Router &) {
            auto *w = new QLabel(QStringLiteral("search"));
            w->setObjectName(QStringLiteral("SearchScreen"));
            return w;
        });
        (void)f.router.push(SetupRoute{});
        QCOMPARE(f.router.currentPage()->objectName(), QStringLiteral("SearchScreen"));
        // The return type is spelled out because a body that only throws would be deduced as void,
        // which does not fit a builder of widgets.
        f.router.setPageBuilder(RouteId::Settings, [](const Route &, Router &) -> QWidget * {
            throw StateError(QStringLiteral("settings broke"));
        });
        f.router.go(SettingsRoute{});
        // The exception does not escape from go(): its message ends up on the error page shown in
        // place of the settings.
        QCOMPARE(f.router.currentPage()->property("errorMessage").toString(), QStringLiteral("settings broke"));
    }

    void trails_data()
    {
        QTest::addColumn<QString>("location");
        // Labels are the whole trail in order; tappable is the part of it that leads somewhere. An
        // empty trail also means that the breadcrumbs are hidden.
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("tappable");
        QTest::newRow("home") << "/" << QStringList{"Home"} << QStringList{};
        QTest::newRow("firmware update: Device is not tappable")
            << "/firmware-update" << QStringList{"Home", "Device", "Firmware update"} << QStringList{"Home"};
        QTest::newRow("manual set-up with query") << "/manual-setup?sn=42" << QStringList{"Home", "Manual Setup"}
                                                  << QStringList{"Home"};
        QTest::newRow("settings: current crumb not tappable") << "/settings" << QStringList{"Home", "Settings"}
                                                              << QStringList{"Home"};
        QTest::newRow("periphery scan") << "/periphery-scan"
                                        << QStringList{"Home", "Device", "Setup", "Discovered devices"}
                                        << QStringList{"Home"};
        QTest::newRow("search") << "/setup" << QStringList{"Home", "Setup New Device"} << QStringList{"Home"};
        QTest::newRow("debug logs") << "/debug-logs" << QStringList{"Home", "Debug Logs"} << QStringList{"Home"};
        QTest::newRow("ap hotspot: none") << "/ap-hotspot-connect?device=wifiMeter" << QStringList{} << QStringList{};
        QTest::newRow("wifi meter settings: none") << "/wifi-meter-settings" << QStringList{} << QStringList{};
    }
    void trails()
    {
        QFETCH(QString, location);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, tappable);
        Frame f;
        // The device is passed along for the locations whose route needs one.
        auto route = Route::fromLocation(location, device());
        QVERIFY(route);
        // go() leaves one page on the stack, so a trail such as Home, Device, Firmware update
        // comes from the route and not from the pages below it.
        f.router.go(*route);
        QCOMPARE(f.shell->breadcrumbs()->labels(), labels);
        QCOMPARE(f.shell->breadcrumbs()->tappableLabels(), tappable);
        QCOMPARE(f.shell->breadcrumbs()->isVisibleTo(&f.window), !labels.isEmpty());
        QVERIFY(f.shell->sideMenu()->isVisibleTo(&f.window)); // the menu is there on every page
    }

    void tappingACrumbGoesThere()
    {
        Frame f;
        (void)f.router.push(DeviceRoute{device()});
        (void)f.router.push(FirmwareUpdateRoute{device()});
        // Device stands in the trail but is not tappable: tap() reports false and the three pages
        // (home, device, firmware update) stay.
        QVERIFY(!f.shell->breadcrumbs()->tap(QStringLiteral("Device")));
        QCOMPARE(f.router.stack().size(), 3);
        QCoreApplication::processEvents();
        // A real click on the label.
        QLabel *home = nullptr;
        for (QLabel *l : f.shell->breadcrumbs()->findChildren<QLabel *>(QStringLiteral("Crumb")))
            if (l->isVisible() && l->text() == QStringLiteral("Home"))
                home = l;
        // The search above skips hidden labels, so the click lands on a crumb the user could
        // really hit.
        QVERIFY(home);
        QTest::mouseClick(home, Qt::LeftButton);
        QCOMPARE(f.router.location(), QStringLiteral("/"));
        QCOMPARE(f.router.stack().size(), 1);
    }

    void layoutSwitchesAt700()
    {
        // 700 px is the first desktop width: 699 hides menu and trail, 700 shows them. The window
        // then shrinks again, so the switch is checked in both directions.
        Frame f(699);
        QVERIFY(!f.shell->isDesktopLayout());
        QVERIFY(!f.shell->sideMenu()->isVisibleTo(&f.window));
        QVERIFY(!f.shell->breadcrumbs()->parentWidget()->isVisibleTo(&f.window));
        f.window.resize(700, 800);
        QCoreApplication::processEvents();
        QVERIFY(f.shell->isDesktopLayout());
        QVERIFY(f.shell->sideMenu()->isVisibleTo(&f.window));
        QVERIFY(f.shell->breadcrumbs()->parentWidget()->isVisibleTo(&f.window));
        f.window.resize(699, 800);
        QCoreApplication::processEvents();
        QVERIFY(!f.shell->sideMenu()->isVisibleTo(&f.window));
    }

    void sideMenuSelectionAndEntries()
    {
        Frame f;
        SideMenu *menu = f.shell->sideMenu();
        QStringList labels;
        for (DrawerListTile *t : menu->tiles())
            labels.append(t->label());
        // The order counts as well as the set. The drawer for narrow windows shows only four of
        // these seven entries.
        QCOMPARE(labels, (QStringList{"Home", "Settings", "Give feedback", "Ondrel Cloud", "Website", "Documentation",
                                      "Compatible Vendors"}));
        QVERIFY(menu->tile(QStringLiteral("Home"))->isSelected());
        QVERIFY(!menu->tile(QStringLiteral("Settings"))->isSelected());

        (void)f.router.push(DeviceRoute{device()});
        menu->tile(QStringLiteral("Settings"))->trigger();
        QCOMPARE(f.router.location(), QStringLiteral("/settings"));
        // A menu entry uses go rather than push: the device page and the home page under it are
        // both gone.
        QCOMPARE(f.router.stack().size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(menu->tile(QStringLiteral("Settings"))->isSelected());
        QVERIFY(!menu->tile(QStringLiteral("Home"))->isSelected());

        f.router.go(ManualSetupRoute{QStringLiteral("7")});
        // Manual set-up has no entry of its own in the menu, so nothing takes over the selection.
        QVERIFY(!menu->tile(QStringLiteral("Settings"))->isSelected());
        QVERIFY(!menu->tile(QStringLiteral("Home"))->isSelected());

        m_opened.clear();
        g_openedInApp.clear();
        menu->tile(QStringLiteral("Ondrel Cloud"))->trigger();
        QCOMPARE(m_opened.size(), 1);
        // Only the path is checked here; the full address of the cloud entry is compared in the
        // row of the next test.
        QCOMPARE(m_opened.at(0).path(), QStringLiteral("/"));
        QVERIFY(g_openedInApp.isEmpty());

        QVERIFY(menu->versionText().startsWith(QStringLiteral("Version ")));
        QVERIFY(menu->versionText().contains(QLatin1Char('#')));
    }

    // The maker's documentation and vendor list open as a page of the app, named after
    // the entry, after the trail of the page they were opened from; the cloud and the
    // website itself open in the external browser.
    void websiteEntriesOfTheSideMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from");      // the location the entry is used on
        // Each row fills exactly one of the two address columns, and the empty one says that
        // nothing may open that way.
        QTest::addColumn<QUrl>("inApp");        // the address opened inside the app (none: external)
        QTest::addColumn<QUrl>("external");     // the address opened in the external browser
        QTest::addColumn<QStringList>("trail"); // the trail while the page is on top
        QTest::addColumn<QStringList>("tappable");
        const QString site = QStringLiteral("https://www.ondrel.test");
        QTest::newRow("documentation") << "Documentation" << "/" << QUrl(site + "/de/info/downloads") << QUrl()
                                       << QStringList{"Home", "Documentation"} << QStringList{"Home"};
        QTest::newRow("compatible vendors, from the settings")
            << "Compatible Vendors" << "/settings" << QUrl(site + "/de/info/kompatible-hersteller/") << QUrl()
            << QStringList{"Home", "Settings", "Compatible Vendors"} << QStringList{"Home", "Settings"};
        QTest::newRow("website") << "Website" << "/" << QUrl() << QUrl(site) << QStringList{"Home"} << QStringList{};
        // Resolving "/" against the portal's address keeps scheme and host and drops the rest, so
        // a path like /a/b becomes /.
        const QUrl cloud = QUrl(QString::fromLatin1(settings::cloudPortalUrl)).resolved(QUrl(QStringLiteral("/")));
        QTest::newRow("cloud") << "Ondrel Cloud" << "/" << QUrl() << cloud << QStringList{"Home"} << QStringList{};
    }
    void websiteEntriesOfTheSideMenu()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QUrl, inApp);
        QFETCH(QUrl, external);
        QFETCH(QStringList, trail);
        QFETCH(QStringList, tappable);
        Frame f;
        QVERIFY(f.router.goLocation(from));
        m_opened.clear();
        g_openedInApp.clear();
        // Taken after going to the starting location, so the checks below measure only what the
        // entry itself adds: one page for an in-app address, none for an external one.
        const qsizetype depth = f.router.stack().size();
        f.shell->sideMenu()->tile(entry)->trigger();
        // Comparing whole lists also catches an address that is opened twice or in the wrong
        // place.
        QCOMPARE(m_opened, external.isEmpty() ? QList<QUrl>{} : QList<QUrl>{external});
        if (inApp.isEmpty()) {
            QVERIFY(g_openedInApp.isEmpty());
            QCOMPARE(f.router.stack().size(), depth);
        } else {
            QCOMPARE(g_openedInApp.size(), 1);
            QCOMPARE(g_openedInApp.first().first, inApp);
            QCOMPARE(g_openedInApp.first().second, entry);
            QCOMPARE(f.router.stack().size(), depth + 1);
        }
        QCOMPARE(f.shell->breadcrumbs()->labels(), trail);
        QCOMPARE(f.shell->breadcrumbs()->tappableLabels(), tappable);
        if (inApp.isEmpty())
            return;
        // The page's own crumb is the current one; back closes the page.
        QVERIFY(f.router.back());
        QCOMPARE(f.router.location(), from);
        // The next-to-last crumb becomes the last once the page is closed: for Home, Settings,
        // Compatible Vendors that is index 3 - 2 = 1, Settings.
        QCOMPARE(f.shell->breadcrumbs()->labels().last(), trail.at(trail.size() - 2));
        // Home in the trail leaves the page.
        f.shell->sideMenu()->tile(entry)->trigger();
        // The entry was triggered again because back() had closed its page. Tapping Home drops
        // that page together with the one it was opened from.
        QVERIFY(f.shell->breadcrumbs()->tap(QStringLiteral("Home")));
        QCOMPARE(f.router.stack().size(), 1);
        QCOMPARE(f.shell->breadcrumbs()->labels(), QStringList{"Home"});
    }

    void drawerOnNarrowWindowsHasTheShortList()
    {
        Frame f(600);
        // A second menu on the same router, built directly with the flag that selects the short
        // list; the shell's own menu is not involved.
        SideMenu drawer(f.router, true);
        QStringList labels;
        for (DrawerListTile *t : drawer.tiles())
            labels.append(t->label());
        QCOMPARE(labels, (QStringList{"Home", "Settings", "Ondrel Cloud", "Website"}));
        bool closed = false;
        connect(&drawer, &SideMenu::closeRequested, this, [&] { closed = true; });
        drawer.tile(QStringLiteral("Settings"))->trigger();
        // Triggering an entry does both things: it asks the drawer's owner to close it and moves
        // the router.
        QVERIFY(closed);
        QCOMPARE(f.router.location(), QStringLiteral("/settings"));
    }

    void longPressOnTheVersionOpensTheLogScreen()
    {
        Frame f;
        QCoreApplication::processEvents();
        QLabel *version = f.shell->sideMenu()->versionLabel();
        QTest::mousePress(version, Qt::LeftButton);
        // The button is still held down here: the log screen opens during the press, not on
        // release.
        QTRY_COMPARE_WITH_TIMEOUT(f.router.location(), QStringLiteral("/debug-logs"), 2000);
        // The label is fetched again so that the test does not rely on the menu keeping the same
        // one across the page change.
        QTest::mouseRelease(f.shell->sideMenu()->versionLabel(), Qt::LeftButton);
        // The log screen is pushed on top of the home page, so back can return to it.
        QCOMPARE(f.router.stack().size(), 2);
        // A short click does nothing.
        f.router.go(HomeRoute{});
        QCoreApplication::processEvents();
        QTest::mouseClick(f.shell->sideMenu()->versionLabel(), Qt::LeftButton);
        // Leaves time for a long press that the release failed to cancel; checked at once, the
        // location would be unchanged either way.
        QTest::qWait(700);
        QCOMPARE(f.router.location(), QStringLiteral("/"));
    }
};

// Supplies main() with the QApplication that the widgets and applyTheme need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstNavigation)
#include "tst_navigation.moc"
