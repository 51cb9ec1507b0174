// The keyboard's view of the app: every control that Tab reaches shows one focus ring
// round its edge (and nothing inside it), disabled controls look disabled, a button that
// opens a menu shows its icon only, and the entry the keys are on in a menu, a drop-down's
// list or a list stands out from the others.
#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device_statistics/energy_history_chart.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"
#include "ondrel_setup_app/screens/home/landing_page.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/screen_registry.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_setup_app/tests/support/mark_contrast.h"

#include <QAbstractAnimation>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

QImage shot(QWidget *w)
{
    QCoreApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

/// Whether an animation of the control or of a widget in it runs (a side menu entry's
/// selection fades in and out, for instance).
bool animating(const QWidget *w)
{
    const QList<QAbstractAnimation *> animations = w->findChildren<QAbstractAnimation *>();
    return std::any_of(animations.begin(), animations.end(),
                       [](const QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Running; });
}

/// The control's picture once it has settled: none of its animations runs, and two grabs
/// in a row with an animation frame's turn of the event loop between them are the same
/// (a picture changing under an animation, a hover or a late state differs between them).
/// Null when it does not settle before the wait's deadline.
QImage settledShot(QWidget *w)
{
    constexpr int kFrameTurnMs = 20; // the animations' timer ticks every 16 ms
    QDeadlineTimer deadline(ondrel::testing::kWaitFloorMs);
    QImage before = shot(w);
    while (!deadline.hasExpired()) {
        QTest::qWait(kFrameTurnMs);
        QImage after = shot(w);
        if (after == before && !animating(w))
            return after;
        before = std::move(after);
    }
    return {};
}

/// What changed between the unfocused and the focused picture of a control: anything at
/// all, and anything inside the ring. The ring is the outline of all changes (within
/// `band` pixels of their bounding box, its rounded corners within the corner squares);
/// a change further inside is a second focus mark or content that moved.
struct FocusChange {
    int changed = 0;
    int inside = 0;
    QPoint firstInside{-1, -1};
    int span = 0; ///< width of the changes inside the ring
};

FocusChange focusChange(const QImage &plain, const QImage &focused, bool textField, int band = 4, int corner = 24)
{
    FocusChange c;
    int insideLeft = INT_MAX;
    int insideRight = -1;
    if (plain.size() != focused.size()) {
        c.changed = c.inside = 1;
        return c;
    }
    QRect ring;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != focused.pixel(x, y))
                ring |= QRect(x, y, 1, 1);
    const int r = std::min({corner, ring.width() / 2, ring.height() / 2});
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        for (int x = ring.left(); x <= ring.right(); ++x) {
            if (plain.pixel(x, y) == focused.pixel(x, y))
                continue;
            ++c.changed;
            const int dx = x - ring.left(), dy = y - ring.top();
            const int ex = ring.right() - x, ey = ring.bottom() - y;
            const bool nearEdge = std::min({dx, dy, ex, ey}) < band;
            const bool inCorner = (dx < r || ex < r) && (dy < r || ey < r);
            if (!nearEdge && !inCorner) {
                if (c.inside++ == 0)
                    c.firstInside = QPoint(x, y);
                insideLeft = std::min(insideLeft, x);
                insideRight = std::max(insideRight, x);
            }
        }
    }
    c.span = insideRight - insideLeft + 1;
    // Inside its ring a text field shows its text cursor and hides a centred placeholder.
    if (textField)
        c.inside = 0;
    return c;
}

QString describe(QWidget *w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    const QString text = !w->accessibleName().isEmpty() ? w->accessibleName()
                         : qobject_cast<QAbstractButton *>(w) ? qobject_cast<QAbstractButton *>(w)->text()
                                                               : QString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('"');
    return name;
}

/// The Tab stops of `window` in Tab order: what focusNextChild visits.
QList<QWidget *> tabStops(QWidget *window)
{
    QList<QWidget *> stops;
    QWidget *w = window;
    for (int guard = 0; guard < 2000; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (w->window() == window && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy() && !stops.contains(w))
            stops << w;
    }
    return stops;
}

/// Checks one control: its picture with the keyboard focus differs from the one without,
/// only along its edge. Returns an empty text when it does.
QString checkRing(QWidget *control)
{
    QWidget *window = control->window();
    const bool textField = qobject_cast<QLineEdit *>(control) || qobject_cast<QPlainTextEdit *>(control) ||
                           qobject_cast<QAbstractSpinBox *>(control);
    // A fault seen in the pictures as they come is looked at again in settled ones: a
    // picture read mid-change (a side menu entry's fade after the page changed) differs all
    // over from one read after it.
    QString fault;
    for (const bool settled : {false, true}) {
        window->setFocus(Qt::OtherFocusReason);
        control->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = settled ? settledShot(control) : shot(control);
        control->setFocus(Qt::TabFocusReason);
        if (!control->hasFocus())
            return describe(control) + QStringLiteral(": takes no focus");
        const QImage focused = settled ? settledShot(control) : shot(control);
        if (plain.isNull() || focused.isNull())
            return describe(control) + QStringLiteral(": its picture never settles");
        const FocusChange c = focusChange(plain, focused, textField);
        if (c.changed == 0)
            fault = describe(control) + QStringLiteral(": looks the same with the focus");
        else if (c.inside > 0)
            fault = describe(control) +
                    QStringLiteral(": the focus changes %1 pixels inside the ring (%4 px wide, first at %2,%3)")
                        .arg(c.inside)
                        .arg(c.firstInside.x())
                        .arg(c.firstInside.y())
                        .arg(c.span);
        else
            return {};
    }
    return fault;
}

/// How strongly a control stands out from the surface it sits on: the largest colour
/// distance of any of its pixels from `surface`.
double strength(const QImage &image, QColor surface)
{
    double best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = QColor::fromRgba(image.pixel(x, y));
            // Composited over the surface, as the screen shows it.
            const double a = p.alphaF();
            const double r = p.redF() * a + surface.redF() * (1 - a);
            const double g = p.greenF() * a + surface.greenF() * (1 - a);
            const double b = p.blueF() * a + surface.blueF() * (1 - a);
            const double d = std::sqrt((r - surface.redF()) * (r - surface.redF()) +
                                       (g - surface.greenF()) * (g - surface.greenF()) +
                                       (b - surface.blueF()) * (b - surface.blueF()));
            best = std::max(best, d);
        }
    }
    return best;
}

} // namespace

Q_DECLARE_METATYPE(std::function<QWidget *(QWidget *)>)
Q_DECLARE_METATYPE(std::function<void(ondrel::Router &)>)

class TstFocusLook : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    QTemporaryDir m_documents;
    FakeSleeper m_sleeper;

    /// Preferences in memory, the catalogue from the bundled asset, the back-end on a
    /// closed loopback port; the home page's scan finds no LAN address at once.
    QList<Override> overrides()
    {
        OndrelCloudClientOptions options;
        options.baseUrl = QUrl(QStringLiteral("http://%1:9").arg(testHost(1)));
        auto scan = std::make_shared<ScanEnvironment>();
        scan->localIpAddress = [] { return std::optional<QString>(); };
        scan->sleeper = &m_sleeper;
        scan->createConnectivityMonitor = [] { return std::make_unique<ConnectivityMonitor>(); };
        // The one-time feedback prompt has been seen: it would otherwise open over the
        // wizard (the home page under it asks once it has run) and hold the window.
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        (void)prefs->setBool(SettingsStore::kFeedbackPromptShown, true);
        return {scanEnvironmentProvider.overrideWithValue(scan),
                sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs)),
                vendorConfigStorageProvider.overrideWithValue(
                    VendorConfigStorage{m_documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
                ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(options))};
    }

    struct App {
        ProviderContainer container;
        Router router;
        OndrelSetupApp window;
        App(QList<Override> o)
            : container(std::move(o)), router(appShellHooks(container)), window(container, (registerScreens(router, container), router))
        {
        }
    };

    /// A device of the home screen's scan, for the device tiles.
    static DevDevice device()
    {
        return DevDevice(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("2003000012345678"), QStringLiteral("a0015.04"),
                         testHost(20), false);
    }

    /// A device of the wizard's network scan, for its tiles.
    static NetworkDevice peripheryDevice()
    {
        NetworkDevice d;
        d.ip = testHost(21);
        d.mac = QStringLiteral("00:27:02:AA:BB:CC");
        d.vendor = QStringLiteral("Sørvik Énergie");
        return d;
    }

private slots:
    void cleanupTestCase() { testing::endLeftoverWaits(); }

    void initTestCase()
    {
        m_texts = std::make_unique<TranslationProvider>();
        applyTheme(*qApp, darkTheme());
    }

    // Every Tab stop of a screen, by (screen, control): the focused look differs from the
    // unfocused one along the edge only. The screens as the user meets them, wide and narrow.
    void everyTabStopShowsOneRing_data()
    {
        using Enter = std::function<void(Router &)>;
        QTest::addColumn<Enter>("enter");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("drawer");
        const auto go = [](const QString &location) { return Enter([location](Router &r) { r.goLocation(location); }); };
        const auto open = [](Route route) {
            return Enter([route](Router &r) {
                r.go(HomeRoute{});
                (void)r.push(route);
            });
        };
        const DevDevice meter(QStringLiteral("WiFi Meter"), -1, QStringLiteral("3100000011"), QStringLiteral("1.0.4"),
                              testHost(21), false);
        QTest::newRow("home, wide") << go("/") << 1280 << false;
        QTest::newRow("home, narrow") << go("/") << 600 << false;
        QTest::newRow("side menu, narrow drawer") << go("/") << 600 << true;
        QTest::newRow("settings, wide") << go("/settings") << 1280 << false;
        QTest::newRow("settings, narrow") << go("/settings") << 600 << false;
        QTest::newRow("device search, wide") << go("/setup") << 1280 << false;
        QTest::newRow("device search, narrow") << go("/setup") << 600 << false;
        QTest::newRow("manual set-up, wide") << go("/manual-setup") << 1280 << false;
        QTest::newRow("debug log, wide") << go("/debug-logs") << 1280 << false;
        QTest::newRow("device, wide") << open(DeviceRoute{device()}) << 1280 << false;
        QTest::newRow("device, narrow") << open(DeviceRoute{device()}) << 600 << false;
        QTest::newRow("firmware update, wide") << open(FirmwareUpdateRoute{device()}) << 1280 << false;
        QTest::newRow("wifi meter settings, wide") << open(WifiMeterSettingsRoute{meter}) << 1280 << false;
        QTest::newRow("access point, wide") << open(ApHotspotConnectRoute{QStringLiteral("wifiMeter")}) << 1280 << false;
        QTest::newRow("set-up wizard, wide") << open(NewProvisionRoute{device()}) << 1280 << false;
        QTest::newRow("set-up wizard, narrow") << open(NewProvisionRoute{device()}) << 600 << false;
    }
    void everyTabStopShowsOneRing()
    {
        QFETCH(std::function<void(Router &)>, enter);
        QFETCH(int, width);
        QFETCH(bool, drawer);
        App app(overrides());
        app.window.resize(width, 800);
        app.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window));
        enter(app.router);
        if (drawer)
            openSideMenuDrawer(app.window.shell(), app.router);
        QTest::qWait(600); // drawer slide, first states of the page
        // The window has seen a Tab press: styles draw keyboard focus from here on.
        app.window.setAttribute(Qt::WA_KeyboardFocusChange);
        QWidget *root = &app.window;
        if (drawer)
            root = app.window.findChild<QWidget *>(QStringLiteral("DrawerOverlay"));
        QVERIFY(root);
        QStringList faults;
        int checked = 0;
        for (QWidget *stop : tabStops(&app.window)) {
            if (root != &app.window && !root->isAncestorOf(stop))
                continue;
            ++checked;
            const QString fault = checkRing(stop);
            if (!fault.isEmpty())
                faults << fault;
        }
        QVERIFY2(checked > 0, "no Tab stop on the screen");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));
    }

    // The trail above a page on a wide window: each tappable crumb is a Tab stop and shows
    // the ring every Tab stop shows; the crumb of the page shown is no stop.
    void trailCrumbsShowOneRing_data()
    {
        using Enter = std::function<void(Router &)>;
        QTest::addColumn<Enter>("enter");
        QTest::newRow("settings") << Enter([](Router &r) { r.goLocation(QStringLiteral("/settings")); });
        QTest::newRow("device") << Enter([](Router &r) {
            r.go(HomeRoute{});
            (void)r.push(DeviceRoute{device()});
        });
    }
    void trailCrumbsShowOneRing()
    {
        QFETCH(std::function<void(Router &)>, enter);
        App app(overrides());
        app.window.resize(1280, 800);
        app.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window));
        enter(app.router);
        QTest::qWait(600); // first states of the page
        app.window.setAttribute(Qt::WA_KeyboardFocusChange);
        const QList<QWidget *> stops = tabStops(&app.window);
        QStringList faults;
        int tappable = 0;
        for (QLabel *crumb : app.window.shell()->breadcrumbs()->findChildren<QLabel *>()) {
            if (!crumb->isVisible() || crumb->text().isEmpty())
                continue; // the chevrons between the crumbs
            const bool taps = crumb->property("tappable").toBool();
            tappable += taps;
            if (stops.contains(crumb) != taps)
                faults << describe(crumb) + (taps ? QStringLiteral(": tappable, and no Tab stop")
                                                  : QStringLiteral(": not tappable, and a Tab stop"));
            else if (taps)
                if (const QString fault = checkRing(crumb); !fault.isEmpty())
                    faults << fault;
        }
        QVERIFY2(tappable > 0, "no tappable crumb in the trail");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));
    }

    // Controls that the sweep above does not meet on an empty network: the home screen's
    // device tiles (narrow row and wide grid) and the statistics controls.
    void controlsShowOneRing_data()
    {
        using Make = std::function<QWidget *(QWidget *)>;
        QTest::addColumn<Make>("make");
        QTest::newRow("home, narrow: device tile") << Make([](QWidget *host) -> QWidget * {
            return new AutoDiscoveryDeviceTile(device(), [] {}, host);
        });
        QTest::newRow("home, narrow: set-up tile") << Make([](QWidget *host) -> QWidget * {
            auto *tile = new LandingpageButtonTile(QStringLiteral("add"), QStringLiteral("Setup New\nDevice"), [] {}, host);
            tile->setFixedSize(160, 160);
            return tile;
        });
        QTest::newRow("statistics: back arrow") << Make([](QWidget *host) -> QWidget * {
            return (new ChartDateNavigator(ChartTimespan::day, QDate(2025, 3, 14), {}, host))->backButton();
        });
        QTest::newRow("statistics: period label") << Make([](QWidget *host) -> QWidget * {
            return (new ChartDateNavigator(ChartTimespan::day, QDate(2025, 3, 14), {}, host))->labelButton();
        });
        QTest::newRow("statistics: timespan tab") << Make([](QWidget *host) -> QWidget * {
            auto *tabs = new ChartTimespanTabs(ChartTimespan::day, {QStringLiteral("Day"), QStringLiteral("Month"),
                                                                    QStringLiteral("Year")}, host);
            return tabs->tab(ChartTimespan::month);
        });
        QTest::newRow("wizard: found device tile") << Make([](QWidget *host) -> QWidget * {
            return new PeripheryListTile({.device = peripheryDevice(), .onTap = [] {}}, host);
        });
        QTest::newRow("wizard: chosen found device tile") << Make([](QWidget *host) -> QWidget * {
            return new PeripheryListTile({.device = peripheryDevice(),
                                          .onTap = [] {},
                                          .selected = true,
                                          .below = new QLabel(QStringLiteral("1234 W"))},
                                         host);
        });
        QTest::newRow("switch") << Make([](QWidget *host) -> QWidget * { return new Switch(host); });
        QTest::newRow("check box") << Make([](QWidget *host) -> QWidget * {
            return new QCheckBox(QStringLiteral("Force"), host);
        });
    }
    void controlsShowOneRing()
    {
        QFETCH(std::function<QWidget *(QWidget *)>, make);
        QWidget host;
        host.setObjectName(QStringLiteral("Page"));
        auto *column = new QVBoxLayout(&host);
        column->addWidget(new QLineEdit(&host)); // somewhere else for the focus to be
        QWidget *control = make(&host);
        if (control->parentWidget() == &host)
            column->addWidget(control);
        else
            column->addWidget(control->parentWidget());
        column->addStretch(1);
        host.resize(420, 360);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        host.setAttribute(Qt::WA_KeyboardFocusChange);
        const QString fault = checkRing(control);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A chosen option never looks focused: unfocused, its edge holds no pixel of the focus
    // ring's colour (the ring is a 2 px primary line); focused, the ring shows round it all
    // the same. Each kind of choice the app shows: the wizard's choice rows, the operating
    // mode tiles, a found device tile and a catalogue card.
    void chosenOptionLooksUnlikeTheRing_data()
    {
        using Make = std::function<QWidget *(QWidget *)>;
        QTest::addColumn<Make>("make");
        QTest::newRow("wizard: chosen choice row") << Make([](QWidget *host) -> QWidget * {
            auto *row = new ChoiceTile(QStringLiteral("English"), {}, {}, host);
            row->setChecked(true);
            return row;
        });
        QTest::newRow("wizard: chosen choice row with a description") << Make([](QWidget *host) -> QWidget * {
            auto *row = new ChoiceTile(QStringLiteral("Wi-Fi"), QStringLiteral("The device joins your network"),
                                       QStringLiteral("wifi"), host);
            row->setChecked(true);
            return row;
        });
        QTest::newRow("wizard: chosen operating mode") << Make([](QWidget *host) -> QWidget * {
            auto *tile = new ModeTile(MainMode::mode1, QStringLiteral("Mode 1"), QStringLiteral("Surplus"), host);
            tile->setChosen(true);
            tile->row()->setChecked(true);
            return tile;
        });
        QTest::newRow("wizard: chosen found device tile") << Make([](QWidget *host) -> QWidget * {
            return new PeripheryListTile({.device = peripheryDevice(), .onTap = [] {}, .selected = true}, host);
        });
        QTest::newRow("wizard: chosen catalogue card") << Make([](QWidget *host) -> QWidget * {
            auto *card = new CatalogueCard(nullptr, QStringLiteral("Gridmoor"), host);
            card->setOnTap([] {});
            card->setSelected(true);
            return card;
        });
    }
    void chosenOptionLooksUnlikeTheRing()
    {
        QFETCH(std::function<QWidget *(QWidget *)>, make);
        QWidget host;
        host.setObjectName(QStringLiteral("Page"));
        auto *column = new QVBoxLayout(&host);
        auto *elsewhere = new QLineEdit(&host); // somewhere else for the focus to be
        column->addWidget(elsewhere);
        QWidget *control = make(&host);
        column->addWidget(control);
        column->addStretch(1);
        host.resize(480, 360);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        host.setAttribute(Qt::WA_KeyboardFocusChange);
        const QColor ring = currentTheme().colorScheme.primary;
        // Pixels of the ring's colour in the outer 4 px of the control, across its left edge
        // and its top edge at their middles.
        const auto ringPixels = [&ring](const QImage &image) {
            int count = 0;
            const auto near = [&ring](QRgb p) {
                return std::abs(qRed(p) - ring.red()) + std::abs(qGreen(p) - ring.green()) +
                           std::abs(qBlue(p) - ring.blue()) < 48;
            };
            for (int d = 0; d < 4; ++d) {
                count += near(image.pixel(d, image.height() / 2));
                count += near(image.pixel(image.width() / 2, d));
            }
            return count;
        };
        elsewhere->setFocus(Qt::TabFocusReason);
        const int unfocused = ringPixels(shot(control));
        QVERIFY2(unfocused == 0, qPrintable(QStringLiteral("%1 pixels of the ring's colour on the chosen option's edge")
                                                .arg(unfocused)));
        // The option itself, or its first stop (the row of a mode tile).
        QWidget *stop = control;
        if (!(control->focusPolicy() & Qt::TabFocus) && !control->focusProxy())
            for (QWidget *w : control->findChildren<QWidget *>())
                if (w->focusPolicy() & Qt::TabFocus) {
                    stop = w;
                    break;
                }
        stop->setFocus(Qt::TabFocusReason);
        QVERIFY(control->isAncestorOf(QApplication::focusWidget()) || control->hasFocus());
        const int focused = ringPixels(shot(control));
        QVERIFY2(focused >= 4, qPrintable(QStringLiteral("the ring shows %1 pixels round the focused chosen option")
                                              .arg(focused)));
    }

    // Every Tab stop of the statistics section: timespan tabs, date navigator (on a past
    // day, so that forward is enabled), the chart's plot and legend chips.
    void statisticsTabStopsShowOneRing()
    {
        const QDateTime now(QDate(2025, 3, 14), QTime(12, 0));
        QWidget host;
        host.setObjectName(QStringLiteral("Page"));
        auto *column = new QVBoxLayout(&host);
        column->addWidget(new ChartTimespanTabs(ChartTimespan::day, {QStringLiteral("Day"), QStringLiteral("Month"),
                                                                     QStringLiteral("Year")}, &host));
        column->addWidget(new ChartDateNavigator(ChartTimespan::day, now.date().addDays(-3), [now] { return now; }, &host));
        column->addWidget(new EnergyHistoryChart({QStringLiteral("Charts"),
                                                  {HistorySeries{QStringLiteral("Solar"), QColor(0xFF99CC00u), {1, 2, 3}, 0},
                                                   HistorySeries{QStringLiteral("Grid"), QColor(0xFF3399CCu), {2, 1, 0}, 1}},
                                                  ChartTimespan::day, QStringLiteral("W"), HistoryChartMode::area,
                                                  QStringLiteral("1.0 kWh")},
                                                 &host));
        host.resize(900, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::qWait(300); // the chart's first values settle
        host.setAttribute(Qt::WA_KeyboardFocusChange);
        QStringList faults;
        const QList<QWidget *> stops = tabStops(&host);
        QVERIFY(stops.size() >= 3 + 3 + 1 + 2);
        for (QWidget *stop : stops)
            if (const QString fault = checkRing(stop); !fault.isEmpty())
                faults << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));
    }

    // Disabled controls look disabled: they stand out from their surface clearly less
    // than when enabled (the theme fades disabled content to 38 %).
    void disabledControlsLookDisabled_data()
    {
        using Make = std::function<QWidget *(QWidget *)>;
        QTest::addColumn<Make>("make");
        const auto button = [](ButtonVariant v) {
            return Make([v](QWidget *host) -> QWidget * {
                auto *b = new QPushButton(QStringLiteral("Continue"), host);
                setButtonVariant(b, v);
                return b;
            });
        };
        QTest::newRow("icon button") << Make([](QWidget *host) -> QWidget * {
            auto *b = new QToolButton(host);
            b->setAutoRaise(true);
            b->setIcon(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.onSurface));
            return b;
        });
        QTest::newRow("tool button with text") << Make([](QWidget *host) -> QWidget * {
            auto *b = new QToolButton(host);
            b->setText(QStringLiteral("Refresh"));
            return b;
        });
        QTest::newRow("tonal button") << button(ButtonVariant::Tonal);
        QTest::newRow("filled button") << button(ButtonVariant::Filled);
        QTest::newRow("outlined button") << button(ButtonVariant::Outlined);
        QTest::newRow("text button") << button(ButtonVariant::Text);
        QTest::newRow("field") << Make([](QWidget *host) -> QWidget * {
            return new QLineEdit(QStringLiteral("192.168.1.20"), host);
        });
        QTest::newRow("text area") << Make([](QWidget *host) -> QWidget * {
            return new QPlainTextEdit(QStringLiteral("A message"), host);
        });
        QTest::newRow("drop-down") << Make([](QWidget *host) -> QWidget * {
            auto *c = new QComboBox(host);
            c->addItem(QStringLiteral("Modbus TCP"));
            return c;
        });
        QTest::newRow("check box") << Make([](QWidget *host) -> QWidget * {
            return new QCheckBox(QStringLiteral("Force"), host);
        });
        QTest::newRow("check box, ticked") << Make([](QWidget *host) -> QWidget * {
            auto *c = new QCheckBox(QStringLiteral("Force"), host);
            c->setChecked(true);
            return c;
        });
        QTest::newRow("switch") << Make([](QWidget *host) -> QWidget * {
            auto *s = new Switch(host);
            s->setChecked(true);
            return s;
        });
    }
    void disabledControlsLookDisabled()
    {
        QFETCH(std::function<QWidget *(QWidget *)>, make);
        QWidget host;
        host.setObjectName(QStringLiteral("Page"));
        auto *column = new QVBoxLayout(&host);
        QWidget *control = make(&host);
        column->addWidget(control);
        column->addStretch(1);
        host.resize(320, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QColor surface = currentTheme().colorScheme.surface;
        const double enabled = strength(shot(control), surface);
        control->setEnabled(false);
        const double disabled = strength(shot(control), surface);
        QVERIFY2(disabled <= 0.6 * enabled, qPrintable(QStringLiteral("enabled %1, disabled %2").arg(enabled).arg(disabled)));
    }

    // The date navigator on today: its forward arrow is disabled and looks it, next to the
    // enabled arrow of yesterday.
    void forwardArrowOnTodayLooksDisabled()
    {
        const QDateTime now(QDate(2025, 3, 14), QTime(12, 0));
        QWidget host;
        host.setObjectName(QStringLiteral("Page"));
        auto *column = new QVBoxLayout(&host);
        auto *today = new ChartDateNavigator(ChartTimespan::day, now.date(), [now] { return now; }, &host);
        auto *yesterday = new ChartDateNavigator(ChartTimespan::day, now.date().addDays(-1), [now] { return now; }, &host);
        column->addWidget(today);
        column->addWidget(yesterday);
        host.resize(420, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(!today->forwardButton()->isEnabled());
        QVERIFY(yesterday->forwardButton()->isEnabled());
        const QColor surface = currentTheme().colorScheme.surface;
        const double enabled = strength(shot(yesterday->forwardButton()), surface);
        const double disabled = strength(shot(today->forwardButton()), surface);
        QVERIFY2(disabled <= 0.6 * enabled, qPrintable(QStringLiteral("enabled %1, disabled %2").arg(enabled).arg(disabled)));
        // The back arrow of the same row is enabled and drawn at full strength.
        QVERIFY(std::abs(strength(shot(today->backButton()), surface) - enabled) < 0.05);
    }

    // The overflow button of the narrow home bar shows its three dots only: with its menu
    // it looks as it would without one (no menu arrow in its corner).
    void overflowButtonShowsNoMenuArrow()
    {
        App app(overrides());
        app.window.resize(600, 800);
        app.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window));
        app.router.go(HomeRoute{});
        QToolButton *more = nullptr;
        QTRY_VERIFY((more = [&]() -> QToolButton * {
            for (auto *b : app.window.findChildren<QToolButton *>())
                if (b->menu() && b->isVisible())
                    return b;
            return nullptr;
        }()));
        QCOMPARE(more->accessibleName(), texts().menu.moreOptions());
        const QImage withMenu = shot(more);
        QMenu *menu = more->menu();
        more->setMenu(nullptr);
        const QImage plain = shot(more);
        more->setMenu(menu);
        QCOMPARE(withMenu, plain);
    }
    // The entry the keys are on stands out from the entries around it by at least 3:1
    // (its fill against theirs, as painted): the narrow home's More options menu opened
    // with Space and moved with Down, a drop-down's list moved with Down, and a list's
    // current entry.
    void highlightedEntryStandsOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the More options menu of the narrow home") << "menu";
        QTest::newRow("a drop-down's list") << "drop-down";
        QTest::newRow("a list") << "list";
    }
    void highlightedEntryStandsOut()
    {
        QFETCH(QString, kind);
        QImage shot;
        QRect entry, neighbour;
        QString seen;
        if (kind == QLatin1String("menu")) {
            App app(overrides());
            app.window.resize(600, 800);
            app.window.show();
            QApplication::setActiveWindow(&app.window);
            QVERIFY(QTest::qWaitForWindowActive(&app.window));
            app.router.go(HomeRoute{});
            QToolButton *more = nullptr;
            QTRY_VERIFY((more = [&]() -> QToolButton * {
                for (auto *b : app.window.findChildren<QToolButton *>())
                    if (b->menu() && b->isVisible())
                        return b;
                return nullptr;
            }()));
            QMenu *menu = more->menu();
            more->setFocus(Qt::TabFocusReason);
            // The menu runs its own loop while open: the keys and the picture come from it.
            bool read = false;
            QTimer::singleShot(0, menu, [&] {
                QTRY_VERIFY(menu->isVisible());
                QTest::keyClick(menu, Qt::Key_Down);
                QTRY_VERIFY(menu->activeAction());
                shot = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                entry = menu->actionGeometry(menu->activeAction());
                // Beside the entry: the menu's own surface above it (its padding).
                neighbour = QRect(entry.left(), 0, entry.width(), std::max(1, entry.top()));
                read = true;
                QTest::keyClick(menu, Qt::Key_Escape);
            });
            QTest::keyClick(app.window.windowHandle(), Qt::Key_Space);
            QTRY_VERIFY(read && !menu->isVisible());
        } else if (kind == QLatin1String("drop-down")) {
            QComboBox box;
            box.addItems({QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March")});
            box.resize(240, 40);
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            box.showPopup();
            QAbstractItemView *view = box.view();
            QTRY_VERIFY(view->isVisible());
            QTest::keyClick(view, Qt::Key_Down);
            QCOMPARE(view->currentIndex().row(), 1);
            QCoreApplication::processEvents();
            // The list as it shows: in its popup's window, on the popup's surface.
            QWidget *popup = view->window();
            shot = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QPoint at = view->viewport()->mapTo(popup, QPoint(0, 0));
            entry = view->visualRect(view->currentIndex()).translated(at);
            neighbour = view->visualRect(view->model()->index(2, 0)).translated(at);
            box.hidePopup();
        } else {
            // In a dialog, on its surface, as the date picker's years are.
            QDialog dialog;
            auto *list = new QListWidget(&dialog);
            (new QVBoxLayout(&dialog))->addWidget(list);
            list->addItems({QStringLiteral("2026"), QStringLiteral("2025"), QStringLiteral("2024")});
            dialog.resize(240, 200);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentRow(0);
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentRow(), 1);
            QCoreApplication::processEvents();
            shot = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QPoint at = list->viewport()->mapTo(&dialog, QPoint(0, 0));
            entry = list->visualItemRect(list->item(1)).translated(at);
            neighbour = list->visualItemRect(list->item(2)).translated(at);
        }
        QVERIFY(!shot.isNull() && entry.isValid() && neighbour.isValid());
        // In device pixels, as grabbed.
        const qreal ratio = shot.devicePixelRatio();
        const auto scaled = [ratio](const QRect &r) {
            return QRect(QPoint(int(r.left() * ratio), int(r.top() * ratio)), r.size() * ratio);
        };
        const QRgb around = fillOf(shot, scaled(neighbour));
        const QRgb fill = fillOf(shot, scaled(entry));
        seen = QStringLiteral("the entry rgb(%1,%2,%3) beside rgb(%4,%5,%6): %7:1")
                   .arg(qRed(fill)).arg(qGreen(fill)).arg(qBlue(fill))
                   .arg(qRed(around)).arg(qGreen(around)).arg(qBlue(around))
                   .arg(contrastRatio(fill, around), 0, 'f', 2);
        QVERIFY2(contrastRatio(fill, around) >= 3.0, qPrintable(seen));
    }
};

QTEST_MAIN(TstFocusLook)
#include "tst_focus_look.moc"
