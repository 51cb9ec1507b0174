// Tab follows reading order on every page of the app, in the real window with real key
// presses: top to bottom, left to right within a row, what a scroll area holds where the
// area stands (wherever it is scrolled to), also for what arrived after the page was made
// (found devices, read settings); Shift+Tab goes the same way back, and Tab leads from the
// page's last control into the frame, along the side menu and the trail's tappable
// crumbs, and round to the page again. The order expected is worked out here from where
// the controls stand. Enter and Space on a crumb go where it leads. A rescan keeps the
// focus among the found devices' tiles (the grid, the narrow home row) and gives it back
// to the tile of the device that had it; so does a change between the wide and the narrow
// layout, and the focus on another control goes to the same control of the other layout.
// Wherever the app puts the focus (a change of layout, a rescan, a placeholder), the
// control lies whole in view, in every scroll area around it and in the window.
// A page that opens puts the focus on the first control of its content, with its ring
// (past the app bar's Back); back on a wizard's choice page the chosen option has it; a
// found device's tile that comes back takes its focus back; a question that
// closes without acting gives the focus back to the control that asked; the narrow drawer
// holds the focus while it is open and gives it back to its button; the side menu marks
// the page shown. The cards over the window (the questions, the feedback card, the narrow
// drawer) are walked as the pages are, and every stop of a page or card has a name that
// tells it apart from the other stops of its kind. On the accessibility bus, every stop
// reads with a role that says what it does (a tile as a button, a row that opens a page as
// a link, the energy chart as a chart), a single choice as a radio button or a page tab in
// a named list (also in the band pinned over the page), and the app bar's icon buttons are
// named for what they do, in every language. After Next or Back, a wizard's step that
// holds a choice has the focus on its chosen option. An action that keeps the page (the
// Wi-Fi meter's Save, Discard with the feedback card after it, closing a message) leaves
// the focus on a named control. The devices are simulated on this test's loopback block.
#include "ondrel_core/components/responsive.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/question/window_overlay.h"
#include "ondrel_setup_app/components/radio_row.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/root/window_place.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"
#include "ondrel_setup_app/screens/home/landing_page.h"
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/editor_sections.h"
#include "ondrel_setup_app/screens/new_provision/product/periphery_scanner_screen.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/wifi_meter_settings/wifi_meter_settings_screen.h"
#include "ondrel_setup_app/tests/support/bus_focus.h"
#include "ondrel_setup_app/tests/support/page_tour.h"
#include "ondrel_setup_app/tests/support/reading_order.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// One key press and release, sent where the keyboard sends it: the window with the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = QGuiApplication::focusWindow();
    QVERIFY(window);
    QTest::keyClick(window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : modifiers);
}

/// Presses Tab until the focus is on a control `wanted` accepts (at most 60 times).
bool tabUntil(const std::function<bool(QWidget *)> &wanted)
{
    for (int i = 0; i < 60; ++i) {
        if (QApplication::focusWidget() && wanted(QApplication::focusWidget()))
            return true;
        press(Qt::Key_Tab);
    }
    return false;
}

/// The name assistive technology reads for `w`: the one the control was given, else the
/// one its accessible interface makes up (a drop-down's on Linux: its current value).
QString nameOf(QWidget *w)
{
    if (!w->accessibleName().trimmed().isEmpty())
        return w->accessibleName().trimmed();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
}

/// What is wrong with the names of `stops`: stops without a name, and different stops of
/// one kind that share a name (the user could not tell them apart); empty when nothing.
QString namingFaults(const QList<QWidget *> &stops)
{
    QStringList faults;
    QList<QWidget *> seen;
    for (QWidget *w : stops) {
        if (seen.contains(w))
            continue;
        seen << w;
        const QString name = nameOf(w);
        if (name.isEmpty()) {
            faults << QStringLiteral("without a name: ") + describeControl(w);
            continue;
        }
        for (QWidget *other : std::as_const(seen)) {
            if (other != w && other->metaObject() == w->metaObject() && nameOf(other) == name)
                faults << QStringLiteral("one name for two controls: ") + describeControl(other) +
                              QStringLiteral(", ") + describeControl(w);
        }
    }
    return faults.join(QLatin1Char('\n'));
}

/// The reason of the latest focus change, as the control that took the focus heard it: a
/// key's (Tab, Backtab) shows the focus ring on every control.
class FocusReasons : public QObject {
public:
    FocusReasons() { qApp->installEventFilter(this); }
    bool byKeyboard() const { return m_last == Qt::TabFocusReason || m_last == Qt::BacktabFocusReason; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn && watched == QApplication::focusWidget())
            m_last = static_cast<QFocusEvent *>(event)->reason();
        return false;
    }

private:
    Qt::FocusReason m_last = Qt::NoFocusReason;
};

/// The overlay that holds the window now (a question, the feedback card, the drawer).
WindowOverlay *holdingOverlay(QWidget *window)
{
    for (WindowOverlay *o : window->findChildren<WindowOverlay *>())
        if (o->isHolding() && o->isVisible())
            return o;
    return nullptr;
}

/// The narrow drawer's side menu while the drawer is open.
SideMenu *openDrawer(QWidget *window)
{
    for (QWidget *drawer : window->findChildren<QWidget *>(QStringLiteral("DrawerOverlay"), Qt::FindDirectChildrenOnly))
        if (drawer->isVisible())
            return drawer->findChild<SideMenu *>();
    return nullptr;
}

/// The narrow app bar's drawer button of the page shown, when it has one.
QToolButton *drawerButton(QWidget *page)
{
    for (AppBar *bar : page->findChildren<AppBar *>())
        if (bar->isVisible() && bar->leadingIcon() == QLatin1String("menu") && bar->leading() &&
            bar->leading()->isVisible())
            return bar->leading();
    return nullptr;
}

/// The serial number of a found device's tile (the grid's or the narrow home row's);
/// empty for any other control.
QString serialOf(const QWidget *w)
{
    if (auto *tile = qobject_cast<const DiscoveredDeviceTile *>(w))
        return tile->device().sn();
    if (auto *tile = qobject_cast<const AutoDiscoveryDeviceTile *>(w))
        return tile->device().sn();
    return {};
}

/// What the user takes a control for: a tile's device, else the control's name or the
/// first text it shows.
QString meaningOf(const QWidget *w)
{
    if (!w)
        return {};
    if (const QString serial = serialOf(w); !serial.isEmpty())
        return QStringLiteral("the device ") + serial;
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    for (const QLabel *label : w->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return {};
}

/// The found devices' tiles the page shows, in reading order.
QList<QWidget *> deviceTiles(QWidget *page)
{
    QList<QWidget *> tiles = readingOrder(page);
    tiles.removeIf([](QWidget *w) { return serialOf(w).isEmpty(); });
    return tiles;
}

QString describeRect(const QRect &r)
{
    return QStringLiteral("x %1 to %2, y %3 to %4").arg(r.left()).arg(r.right() + 1).arg(r.top()).arg(r.bottom() + 1);
}

/// What hides part of the focused control from the user: empty when it lies whole inside
/// the view of every scroll area around it and inside its window.
QString focusOutOfView()
{
    QWidget *control = QApplication::focusWidget();
    if (!control)
        return QStringLiteral("no focus");
    if (!control->isVisible())
        return describeControl(control) + QStringLiteral(" is not shown");
    QWidget *window = control->window();
    const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
    for (QWidget *w = control->parentWidget(); w && w != window; w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (!area || !area->viewport()->isAncestorOf(control))
            continue;
        const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        if (!view.contains(at))
            return QStringLiteral("%1 at %2, the view of %3 at %4")
                .arg(describeControl(control), describeRect(at), describeControl(area), describeRect(view));
    }
    if (!window->rect().contains(at))
        return QStringLiteral("%1 at %2 in a window of %3 x %4")
            .arg(describeControl(control), describeRect(at))
            .arg(window->width())
            .arg(window->height());
    return {};
}

/// Where the scroll areas around `control` stand, from the innermost out: each one's
/// horizontal and vertical place.
QList<int> scrollPlaceAround(const QWidget *control)
{
    QList<int> place;
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->viewport()->isAncestorOf(control))
            place << area->horizontalScrollBar()->value() << area->verticalScrollBar()->value();
    }
    return place;
}

/// Calls `judge` each time `window` is about to draw a frame: what it judges is what the
/// user sees.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget *window, std::function<void()> judge) : m_judge(std::move(judge))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_judge();
        return false;
    }

private:
    std::function<void()> m_judge;
};

/// Waits until the event loop has taken `turns` turns (what the frame posts to settle the
/// focus has run).
void letTurnsPass(int turns)
{
    bool done = false;
    std::function<void(int)> after = [&](int left) {
        if (left == 0)
            done = true;
        else
            QTimer::singleShot(0, qApp, [&after, left] { after(left - 1); });
    };
    after(turns);
    QTRY_VERIFY(done);
}


/// A control of one choice among several, as the page offers it: a radio row, a button of
/// an exclusive group (the segments of a form), a tab of the statistics' period band.
bool isSingleChoice(QAbstractButton *b)
{
    return qobject_cast<RadioRow *>(b) || qobject_cast<TimespanTab *>(b) ||
           (b->isCheckable() && b->group() && b->group()->exclusive());
}

/// The single choices of `page` that are shown (those of an exclusive group are Tab stops
/// only while chosen: the arrow keys go from one to the next).
QList<QAbstractButton *> shownChoices(QWidget *page)
{
    QList<QAbstractButton *> out;
    for (QAbstractButton *b : page->findChildren<QAbstractButton *>())
        if (b->isVisible() && isSingleChoice(b))
            out << b;
    return out;
}

/// What the bus reads of a choice: role, name, and its mark (checked, selected), with the
/// role of what holds it.
QString busChoice(QAbstractButton *b)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
    if (!a)
        return QStringLiteral("(nothing)");
    const QAccessible::State s = a->state();
    QStringList marks;
    if (s.checkable)
        marks << (s.checked ? QStringLiteral("checked") : QStringLiteral("not checked"));
    if (s.selectable)
        marks << (s.selected ? QStringLiteral("selected") : QStringLiteral("not selected"));
    QAccessibleInterface *up = a->parent();
    return QStringLiteral("%1 \"%2\" [%3] in %4")
        .arg(qAccessibleRoleString(a->role()), a->text(QAccessible::Name), marks.join(QStringLiteral(", ")),
             up ? qAccessibleRoleString(up->role()) : QStringLiteral("nothing"));
}

/// Whether `w` is the option chosen on the wizard's step page `page`: a checked choice row,
/// a selected card, or the switch of the cloud connection (the one choice of its page).
bool isChosenOption(QWidget *w, QWidget *page)
{
    if (!w || !page || !page->isAncestorOf(w))
        return false;
    if (auto *row = qobject_cast<RadioRow *>(w))
        return row->isChecked();
    if (auto *card = qobject_cast<CatalogueCard *>(w))
        return card->isSelected();
    return qobject_cast<Switch *>(w) != nullptr;
}

/// The scroll area that holds `w` in its content, nearest first.
QScrollArea *scrollAreaAround(QWidget *w)
{
    for (QWidget *up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget() && area->widget()->isAncestorOf(w))
            return area;
    return nullptr;
}

} // namespace

class TstReadingOrder : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<PageTour> m_tour;
    /// A second device of the tour's first model, at an address of its own: found devices
    /// of one model side by side.
    std::unique_ptr<sim::SimDevice> m_twin;

    /// Goes to the page `name`: the tour's, or one of this test's own.
    void reach(TourApp &app, const QString &name)
    {
        if (name == QLatin1String("device search devices found")) {
            (void)app.router->push(SetupRoute{});
            app.scanFinds(3);
        } else if (name == QLatin1String("log with lines")) {
            LogBuffer::instance().add(QStringLiteral("12:00:00.000 INFO  a line to read"));
            m_tour->pages.at(QStringLiteral("log"))(app);
        } else if (name == QLatin1String("qr scan")) {
            (void)app.router->push(DeviceQrScanRoute{});
        } else if (name == QLatin1String("wizard modbus editor, every section open")) {
            m_tour->pages.at(QStringLiteral("wizard modbus editor"))(app);
            settle(100);
            for (EditorSection *section : app.router->currentPage()->findChildren<EditorSection *>())
                section->section()->setExpanded(true);
        } else if (name == QLatin1String("wizard catalogue vendor's product address")) {
            // A vendor of the catalogue without a manual (its card on the manufacturer page,
            // the documentation page after it) and one of its products reached at an
            // address, chosen; on to that address.
            m_tour->pages.at(QStringLiteral("wizard vendor"))(app);
            const std::optional<VendorsConfig> catalogue = app.container->read(vendorConfigProvider);
            QVERIFY(catalogue);
            const auto vendor = std::ranges::find_if(catalogue->vendors, [](const Vendor &v) {
                return vendorNeedsExternalDocs(v) &&
                       std::ranges::any_of(v.products, [](const Product &p) { return p.asModbusTcp() || p.asHttp(); });
            });
            QVERIFY(vendor != catalogue->vendors.end());
            app.run()->selectManualVendor(*vendor);
            QTRY_VERIFY(app.run()->state().docStepAvailable().has_value());
            for (int guard = 0; guard < 6 && app.run()->state().currentPage() != ProvisionStep::manualIpConfiguration;
                 ++guard) {
                if (app.run()->state().currentPage() == ProvisionStep::vendorDocumentation)
                    app.run()->setExternalDocsAcknowledged(true);
                if (app.run()->state().currentPage() == ProvisionStep::peripherySelection) {
                    // A product the page offers for the device.
                    auto *host = qobject_cast<NewProvisionStepper *>(app.router->currentPage());
                    QTRY_VERIFY(host && qobject_cast<PeripheryScannerScreen *>(host->pageWidget()));
                    std::optional<Product> product;
                    for (ProductTile *tile : qobject_cast<PeripheryScannerScreen *>(host->pageWidget())->productTiles())
                        if (!product && tile->isVisibleTo(host) && !tile->isGated() &&
                            (tile->product().asModbusTcp() || tile->product().asHttp()))
                            product = tile->product();
                    QVERIFY(product);
                    app.run()->selectManualProduct(*product);
                }
                app.run()->nextStep();
            }
            QCOMPARE(app.run()->state().currentPage(), std::optional(ProvisionStep::manualIpConfiguration));
        } else if (name.startsWith(QLatin1String("wizard vendor's"))) {
            // A vendor's products, or the address of the one chosen.
            const ProvisionStep target = name.endsWith(QLatin1String("products"))
                                             ? ProvisionStep::peripherySelection
                                             : ProvisionStep::manualIpConfiguration;
            m_tour->reachVendorStep(app, target);
        } else {
            m_tour->pages.at(name)(app);
        }
    }

    /// Opens the page `name` (the tour's, or one of this test's) in a shown, active window.
    bool open(TourApp &app, const QString &name, int width = 1280)
    {
        app.window->resize(width, 800);
        app.window->show();
        QApplication::setActiveWindow(app.window.get());
        if (!QTest::qWaitForWindowActive(app.window.get()))
            return false;
        reach(app, name);
        if (QTest::currentTestFailed())
            return false;
        settle(200); // layout passes
        // A card the page opened over itself (the feedback prompt) is closed as the user
        // closes it, with Escape.
        const auto holding = [&app] {
            const QList<WindowOverlay *> overlays = app.window->findChildren<WindowOverlay *>();
            return std::any_of(overlays.begin(), overlays.end(), [](WindowOverlay *o) { return o->isHolding(); });
        };
        for (int i = 0; i < 3 && holding(); ++i) {
            press(Qt::Key_Escape);
            settle(100);
        }
        return !holding();
    }

    /// Whether a shown Tab stop under `root` has the name `name`.
    static bool tabStopsNamed(QWidget *root, const QString &name)
    {
        const QList<QWidget *> order = readingOrder(root);
        return std::any_of(order.begin(), order.end(), [&name](QWidget *w) { return nameOf(w) == name; });
    }

    /// Opens the card `card` over the page shown as the user does, with keys: the feedback
    /// card from the side menu's entry, the question about leaving the wizard with Escape
    /// in it, the drawer with Space on the narrow app bar's button. The card, or null.
    QWidget *openCard(TourApp &app, const QString &card)
    {
        QWidget *page = app.router->currentPage();
        const QList<QWidget *> inPage = readingOrder(page);
        if (inPage.isEmpty())
            return nullptr;
        inPage.first()->setFocus(Qt::TabFocusReason);
        if (card == QLatin1String("feedback")) {
            SideMenu *menu = app.window->shell()->sideMenu();
            if (!tabUntil([&](QWidget *w) { return menu->isAncestorOf(w) && nameOf(w) == texts().feedback.title(); }))
                return nullptr;
            press(Qt::Key_Space);
        } else if (card == QLatin1String("question")) {
            press(Qt::Key_Escape);
        } else {
            QToolButton *button = drawerButton(page);
            if (!button || !tabUntil([button](QWidget *w) { return w == button; }))
                return nullptr;
            press(Qt::Key_Space);
            (void)QTest::qWaitFor([&] { return openDrawer(app.window.get()) != nullptr; }, kWaitFloorMs);
            return openDrawer(app.window.get());
        }
        if (!QTest::qWaitFor([&] { return holdingOverlay(app.window.get()) != nullptr; }, kWaitFloorMs))
            return nullptr;
        return holdingOverlay(app.window.get())->card();
    }

    /// Tabs from the page's first control to `target`, as the user does.
    static void tabTo(TourApp &app, QWidget *target)
    {
        const QList<QWidget *> order = readingOrder(app.router->currentPage());
        QVERIFY2(order.contains(target), qPrintable(describeControl(target) + describeControls(order)));
        order.first()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < order.size() && QApplication::focusWidget() != target; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_tour = std::make_unique<PageTour>();
        sim::SimDeviceConfig twin;
        twin.type = QStringLiteral("brenvo9s");
        twin.address = testAddress(26);
        twin.serial = sim::SimDevice::defaultSerial(twin.type).chopped(4) + QStringLiteral("4712");
        twin.setupDone = true;
        m_twin = std::make_unique<sim::SimDevice>(twin);
        m_twin->start();
    }

    void cleanupTestCase() { testing::endLeftoverWaits(); }

    // Every page in the frame: Tab from the page's first control meets its controls in
    // reading order, then goes on into the frame and along its stops as the frame reads
    // (the side menu, the trail's tappable crumbs, a back bar) and round to the page's
    // first control again; Shift+Tab goes the same round the other way.
    void tabFollowsReadingOrder_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QStringList pages;
        for (const auto &[page, open] : m_tour->pages)
            pages << page;
        pages << QStringLiteral("device search devices found") << QStringLiteral("qr scan")
              << QStringLiteral("wizard modbus editor, every section open")
              << QStringLiteral("wizard vendor's products") << QStringLiteral("wizard vendor's product address")
              << QStringLiteral("log with lines");
        for (const QString &page : std::as_const(pages))
            QTest::newRow(qPrintable(page)) << page << 1280;
        // The narrow window: the pages with the narrow app bar and its drawer button, the
        // narrow row of found devices, and the wizard's pages.
        for (const QString &page : std::as_const(pages)) {
            if (page.startsWith(QLatin1String("wizard")) || page.startsWith(QLatin1String("home")) ||
                page == QLatin1String("settings") || page == QLatin1String("log with lines"))
                QTest::addRow("%s, 480 px", qPrintable(page)) << page << 480;
        }
    }
    void tabFollowsReadingOrder()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        MenuShell *frame = app.window->shell();
        // A page that changes while it is walked (a live value, a poll) is walked again.
        QString fault;
        QStringList bus; // what the accessibility bus is told at each stop
        for (int attempt = 0; attempt < 5; ++attempt) {
            fault.clear();
            const QList<QWidget *> inPage = readingOrder(shown);
            if (inPage.isEmpty())
                QSKIP("the page has no control to Tab to");
            // The round as the frame reads, from the page's first control.
            QList<QWidget *> expected = columnsReadingOrder(frame);
            const qsizetype first = expected.indexOf(inPage.first());
            QVERIFY(first >= 0);
            std::rotate(expected.begin(), expected.begin() + first, expected.end());
            expected << inPage.first();
            inPage.first()->setFocus(Qt::TabFocusReason);
            QList<QWidget *> tabbed{QApplication::focusWidget()};
            bus.clear();
            for (qsizetype i = 1; i < expected.size(); ++i) {
                press(Qt::Key_Tab);
                tabbed << QApplication::focusWidget();
                if (const QString f = busFocusFault(app.window.get()); !f.isEmpty())
                    bus << f;
            }
            QList<QWidget *> backtabbed{QApplication::focusWidget()};
            for (qsizetype i = 1; i < expected.size(); ++i) {
                press(Qt::Key_Backtab);
                backtabbed.prepend(QApplication::focusWidget());
            }
            if (readingOrder(shown) != inPage) {
                fault = QStringLiteral("the page changed during each of five walks");
                continue;
            }
            // The trail's tappable crumbs are on the round (the crumb of the page shown is not),
            // while the trail is shown.
            QStringList crumbs;
            for (QWidget *w : std::as_const(tabbed).first(tabbed.size() - 1))
                if (frame->breadcrumbs()->isAncestorOf(w))
                    crumbs << w->accessibleName();
            const QStringList tappable =
                frame->breadcrumbs()->isVisible() ? frame->breadcrumbs()->tappableLabels() : QStringList();
            if (crumbs != tappable)
                fault = QStringLiteral("Tab meets the crumbs \"%1\" of the trail \"%2\", whose crumbs \"%3\" are "
                                       "tappable:")
                            .arg(crumbs.join(QStringLiteral(" > ")),
                                 frame->breadcrumbs()->labels().join(QStringLiteral(" > ")),
                                 tappable.join(QStringLiteral(" > "))) +
                        describeControls(tabbed);
            else if (tabbed != expected)
                fault = QStringLiteral("Tab:") + describeControls(tabbed) + QStringLiteral("\nreading order:") +
                        describeControls(expected);
            else if (backtabbed != expected)
                fault = QStringLiteral("Shift+Tab (read backwards):") + describeControls(backtabbed) +
                        QStringLiteral("\nreading order:") + describeControls(expected);
            break;
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Every stop on the round has a name, as assistive technology reads it, and no two
        // stops of one kind share it; at every stop the bus reports that control as
        // focused, with its name, and nothing else.
        const QString naming = namingFaults(columnsReadingOrder(frame));
        QVERIFY2(naming.isEmpty(), qPrintable(naming));
        QVERIFY2(bus.isEmpty(), qPrintable(bus.join(QLatin1Char('\n'))));
    }

    // A card over the window (a question, the feedback card, the narrow drawer), opened
    // with keys as the user opens it: Tab goes round the card's controls in reading order
    // and Shift+Tab the same way back, never behind the card; every stop has a name that
    // tells it apart.
    void tabGoesRoundTheCard_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("card");
        QTest::addColumn<int>("width");
        QTest::newRow("feedback card, from the side menu") << "settings" << "feedback" << 1280;
        QTest::newRow("Discard setup?, Escape in the wizard") << "wizard language" << "question" << 1280;
        QTest::newRow("Discard setup?, Escape in the wizard, 480 px") << "wizard mode mode1" << "question" << 480;
        QTest::newRow("drawer of the narrow home") << "home" << "drawer" << 480;
        QTest::newRow("drawer of the narrow settings") << "settings" << "drawer" << 480;
    }
    void tabGoesRoundTheCard()
    {
        QFETCH(QString, page);
        QFETCH(QString, card);
        QFETCH(int, width);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        QWidget *shown = openCard(app, card);
        QVERIFY(shown);
        const QList<QWidget *> order = readingOrder(shown);
        QVERIFY2(order.size() >= 2, qPrintable(describeControls(order)));
        QList<QWidget *> expected = order;
        expected << order.first();
        order.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> tabbed{QApplication::focusWidget()};
        QStringList bus; // what the accessibility bus is told at each stop
        for (qsizetype i = 1; i < expected.size(); ++i) {
            press(Qt::Key_Tab);
            tabbed << QApplication::focusWidget();
            if (const QString f = busFocusFault(app.window.get()); !f.isEmpty())
                bus << f;
        }
        QList<QWidget *> backtabbed{QApplication::focusWidget()};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            press(Qt::Key_Backtab);
            backtabbed.prepend(QApplication::focusWidget());
        }
        QVERIFY2(tabbed == expected, qPrintable(QStringLiteral("Tab:") + describeControls(tabbed) +
                                                QStringLiteral("\nreading order:") + describeControls(expected)));
        QVERIFY2(backtabbed == expected,
                 qPrintable(QStringLiteral("Shift+Tab (read backwards):") + describeControls(backtabbed) +
                            QStringLiteral("\nreading order:") + describeControls(expected)));
        const QString naming = namingFaults(order);
        QVERIFY2(naming.isEmpty(), qPrintable(naming));
        QVERIFY2(bus.isEmpty(), qPrintable(bus.join(QLatin1Char('\n'))));
    }

    // A page that opens from a key on a control of the page before puts the focus on the
    // first control of its content, with its ring (as the keyboard puts it there), once it
    // has laid itself out: Manual Setup on the address's first part, the wizard on its
    // first language, the set-up page on its first card, never on the app bar's Back,
    // which a Return typed at once would press; Shift+Tab leads back to it (past the bar's
    // actions). Home and Settings, whose bar holds the drawer button, open on it as
    // before. The next Tab goes on in the page, not into the frame; on Manual Setup the
    // digits typed at once are the address's.
    void pageOpensWithTheFocusOnItsFirstControl_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("control"); // the name of the control pressed
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("opens"); // the location of the page that opens
        QTest::addColumn<QString>("first"); // the name of the control that has the focus
        QTest::addColumn<int>("toBack"); // how many Shift+Tab from it reach the app bar's Back (0: none)
        const QString wizard = QStringLiteral("/new-provision-screen");
        const QString newProvision = texts().device.newProvision();
        const QString language = texts().language.deutsch();
        const QString address = texts().manualSetup.ipLabel() + QStringLiteral(" 1/4");
        const QString drawer = texts().menu.drawer();
        QTest::newRow("the wizard, from the device page")
            << "device brenvo9s" << newProvision << Qt::Key_Space << 1280 << wizard << language << 1;
        QTest::newRow("the wizard, from the device page, 480 px")
            << "device brenvo9s" << newProvision << Qt::Key_Space << 480 << wizard << language << 1;
        QTest::newRow("the wizard of a Tyrmel, from its device page")
            << "device actyrmel2" << newProvision << Qt::Key_Return << 1280 << wizard << language << 1;
        QTest::newRow("the set-up page, from the narrow Home")
            << "home" << texts().landingpage.setupDevice().replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::Key_Space
            << 480 << "/setup" << texts().apConnect.wifiMeter() << 2; // past More options
        QTest::newRow("manual set-up, from Home") << "home" << texts().scanner.manualSetup() << Qt::Key_Space << 1280
                                                  << "/manual-setup" << address << 1;
        QTest::newRow("manual set-up, from the set-up page")
            << "device search" << texts().scanner.manualSetup() << Qt::Key_Return << 1280 << "/manual-setup" << address
            << 1;
        QTest::newRow("manual set-up, from the set-up page, 480 px")
            << "device search" << texts().scanner.manualSetup() << Qt::Key_Space << 480 << "/manual-setup" << address
            << 1;
        QTest::newRow("settings, from the narrow drawer")
            << "home" << texts().menu.settings() << Qt::Key_Space << 480 << "/settings" << drawer << 0;
        QTest::newRow("home, from the narrow drawer of settings")
            << "settings" << texts().menu.home() << Qt::Key_Space << 480 << "/" << drawer << 0;
    }
    void pageOpensWithTheFocusOnItsFirstControl()
    {
        QFETCH(QString, from);
        QFETCH(QString, control);
        QFETCH(Qt::Key, key);
        QFETCH(int, width);
        QFETCH(QString, opens);
        QFETCH(QString, first);
        QFETCH(int, toBack);
        TourApp app(m_tour->overridesOf(from));
        QVERIFY(open(app, from, width));
        QWidget *before = app.router->currentPage();
        const QList<QWidget *> inPage = readingOrder(before);
        QVERIFY(!inPage.isEmpty());
        inPage.first()->setFocus(Qt::TabFocusReason);
        // A control of a narrow page's drawer: the drawer opened from its button first.
        if (QToolButton *button = drawerButton(before); button && !tabStopsNamed(before, control)) {
            QVERIFY(tabUntil([button](QWidget *w) { return w == button; }));
            press(Qt::Key_Space);
            QTRY_VERIFY(openDrawer(app.window.get()));
        }
        QVERIFY2(tabUntil([&control](QWidget *w) { return nameOf(w) == control; }),
                 qPrintable(describeControl(QApplication::focusWidget())));
        FocusReasons reasons;
        press(key);
        QTRY_COMPARE(app.router->path(), opens);
        QWidget *page = app.router->currentPage();
        if (auto *host = qobject_cast<NewProvisionStepper *>(page))
            QTRY_VERIFY(host->pageWidget()); // the run's first step
        settle(100);
        const auto onFirst = [&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && page->isAncestorOf(focus) && nameOf(focus) == first && reasons.byKeyboard();
        };
        QTRY_VERIFY2(onFirst(), qPrintable(QStringLiteral("the focus is on ") +
                                           describeControl(QApplication::focusWidget()) +
                                           QStringLiteral(", the page reads") + describeControls(readingOrder(page))));
        QWidget *focus = QApplication::focusWidget();
        const QList<QWidget *> order = readingOrder(page);
        const qsizetype at = order.indexOf(focus);
        QVERIFY2(at >= 0, qPrintable(describeControl(focus) + describeControls(order)));
        if (opens == QLatin1String("/manual-setup")) {
            // Typed at once, the address's first part.
            press(Qt::Key_1);
            press(Qt::Key_2);
            auto *box = qobject_cast<QLineEdit *>(focus);
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("12"));
        }
        if (at + 1 < order.size()) {
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order.at(at + 1));
            press(Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), focus);
        }
        if (toBack > 0) {
            for (int i = 0; i < toBack; ++i)
                press(Qt::Key_Backtab);
            QWidget *back = QApplication::focusWidget();
            auto *bar = back ? qobject_cast<AppBar *>(back->parentWidget()) : nullptr;
            QVERIFY2(bar && bar->leading() == back && nameOf(back) == texts().stepper.back(),
                     qPrintable(describeControl(back)));
        }
    }

    // Back on a choice page (a language chosen with Space, Return to go on, the wizard's
    // Back with Space), the focus is on the option chosen there, whole in view, not on the
    // page's first option, where a Space would change the choice. In the short windows the
    // chosen language lies below the first screenful.
    void backOnAChoicePageFocusesTheChosenOption_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("language");
        QTest::newRow("480x552, Portuguese") << QSize(480, 552) << texts().language.portugues();
        QTest::newRow("1024x600, Spanish") << QSize(1024, 600) << texts().language.espanol();
        QTest::newRow("1280x800, Dutch") << QSize(1280, 800) << texts().language.netherlands();
    }
    void backOnAChoicePageFocusesTheChosenOption()
    {
        QFETCH(QSize, size);
        QFETCH(QString, language);
        const QString page = QStringLiteral("wizard language");
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, size.width()));
        app.window->resize(size);
        auto *host = qobject_cast<NewProvisionStepper *>(app.router->currentPage());
        QVERIFY(host && host->pageWidget());
        settle(100);
        QVERIFY2(tabUntil([&](QWidget *w) { return host->pageWidget()->isAncestorOf(w) && nameOf(w) == language; }),
                 qPrintable(describeControl(QApplication::focusWidget())));
        press(Qt::Key_Space);
        QTRY_VERIFY(host->nextButton()->isEnabled());
        press(Qt::Key_Return); // from a choice, Return goes on as Next does
        QTRY_COMPARE(app.run()->state().currentPage(), std::optional(ProvisionStep::modeSelection));
        QVERIFY(tabUntil([&](QWidget *w) { return w == host->backButton(); }));
        press(Qt::Key_Space);
        QTRY_COMPARE(app.run()->state().currentPage(), std::optional(ProvisionStep::languageSelection));
        const auto onTheChoice = [&] {
            auto *row = qobject_cast<RadioRow *>(QApplication::focusWidget());
            return row && host->pageWidget() && host->pageWidget()->isAncestorOf(row) && row->isChecked() &&
                   nameOf(row) == language && focusOutOfView().isEmpty();
        };
        QTRY_VERIFY2(onTheChoice(), qPrintable(QStringLiteral("the focus is on ") +
                                               describeControl(QApplication::focusWidget()) + QStringLiteral(": ") +
                                               focusOutOfView()));
    }

    // A control that had the focus, was hidden and comes back takes the focus back, unless
    // the user moved it meanwhile: a found device's tile, hidden while its device is away
    // (the tile in its place has the focus meanwhile), and shown again when it returns.
    void tileThatComesBackTakesItsFocusBack_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("tabMeanwhile");
        QTest::newRow("home") << 1280 << false;
        QTest::newRow("narrow home") << 480 << false;
        QTest::newRow("home, Tab while the device is away: the focus stays") << 1280 << true;
    }
    void tileThatComesBackTakesItsFocusBack()
    {
        QFETCH(int, width);
        QFETCH(bool, tabMeanwhile);
        const QString page = QStringLiteral("home devices found");
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        auto *home = qobject_cast<LandingPage *>(app.router->currentPage());
        QVERIFY(home);
        QTRY_VERIFY(!app.container->read(networkScannerProvider).isScanning());
        const QList<QWidget *> tiles = deviceTiles(home->responsive()->currentChild());
        QVERIFY2(tiles.size() >= 3, qPrintable(describeControls(tiles)));
        QWidget *tile = tiles.at(1);
        tabTo(app, tile);
        if (QTest::currentTestFailed())
            return;
        tile->hide(); // its device is away
        const auto standsIn = [&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && focus != tile && home->isAncestorOf(focus) && takesTab(focus);
        };
        QTRY_VERIFY2(standsIn(), qPrintable(describeControl(QApplication::focusWidget())));
        QWidget *expected = tile;
        if (tabMeanwhile) {
            press(Qt::Key_Tab);
            expected = QApplication::focusWidget();
            QVERIFY(expected && expected != tile);
        }
        tile->show(); // back again
        letTurnsPass(4);
        QTRY_VERIFY2(QApplication::focusWidget() == expected,
                     qPrintable(QStringLiteral("the focus is on ") + describeControl(QApplication::focusWidget()) +
                                QStringLiteral(", not on ") + describeControl(expected)));
        QVERIFY2(focusOutOfView().isEmpty(), qPrintable(focusOutOfView()));
    }

    // A question that closes without acting (Escape) gives the focus back to the control
    // that asked, also when that control is one of the frame's (a crumb of the trail, an
    // entry of the side menu that leads away from the wizard), and Tab goes on from there.
    void questionGivesTheFocusBack_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("in"); // where the control stands: "trail", "side menu", "page"
        QTest::addColumn<QString>("asker"); // the name of the control that asks
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("width");
        const QString home = texts().menu.home();
        QTest::newRow("the trail's Home crumb, Return")
            << "wizard language" << "trail" << home << Qt::Key_Return << 1280;
        QTest::newRow("the trail's Home crumb, Space")
            << "wizard mode mode1" << "trail" << home << Qt::Key_Space << 1280;
        QTest::newRow("the side menu's Home, Space")
            << "wizard language" << "side menu" << home << Qt::Key_Space << 1280;
        QTest::newRow("the side menu's Settings, Return")
            << "wizard language" << "side menu" << texts().menu.settings() << Qt::Key_Return << 1280;
        QTest::newRow("the app bar's Back, Space, 480 px")
            << "wizard language" << "page" << texts().stepper.back() << Qt::Key_Space << 480;
        QTest::newRow("Next, Alt+Left") << "wizard language chosen" << "page" << texts().stepper.next() << Qt::Key_Left
                                        << 1280;
    }
    void questionGivesTheFocusBack()
    {
        QFETCH(QString, page);
        QFETCH(QString, in);
        QFETCH(QString, asker);
        QFETCH(Qt::Key, key);
        QFETCH(int, width);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        QWidget *shown = app.router->currentPage();
        MenuShell *frame = app.window->shell();
        QWidget *where = in == QLatin1String("trail")       ? static_cast<QWidget *>(frame->breadcrumbs())
                         : in == QLatin1String("side menu") ? static_cast<QWidget *>(frame->sideMenu())
                                                            : shown;
        const QList<QWidget *> inPage = readingOrder(shown);
        QVERIFY(!inPage.isEmpty());
        inPage.first()->setFocus(Qt::TabFocusReason);
        QVERIFY2(tabUntil([&](QWidget *w) { return where->isAncestorOf(w) && nameOf(w) == asker; }),
                 qPrintable(describeControl(QApplication::focusWidget())));
        QWidget *control = QApplication::focusWidget();
        const QString location = app.router->location();
        press(key, key == Qt::Key_Left ? Qt::AltModifier : Qt::NoModifier);
        QTRY_VERIFY(qobject_cast<ConfirmOverlay *>(holdingOverlay(app.window.get())));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!holdingOverlay(app.window.get()));
        QCOMPARE(app.router->location(), location);
        QCOMPARE(app.router->currentPage(), shown);
        QTRY_VERIFY2(QApplication::focusWidget() == control,
                     qPrintable(QStringLiteral("the focus is on ") + describeControl(QApplication::focusWidget()) +
                                QStringLiteral(", not on ") + describeControl(control)));
        // Tab goes on from the control along the round.
        const QList<QWidget *> round = columnsReadingOrder(frame);
        const qsizetype at = round.indexOf(control);
        QVERIFY2(at >= 0, qPrintable(describeControls(round)));
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), round.at((at + 1) % round.size()));
    }

    // The narrow drawer, opened with Space on the app bar's drawer button, takes the focus
    // on its entry of the page shown; Escape closes it and gives the focus back to the
    // button. (Tab within the drawer: tabGoesRoundTheCard.)
    void drawerTakesTheFocus_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("width");
        QTest::newRow("home, 480 px") << "home" << texts().menu.home() << 480;
        QTest::newRow("home devices found, 690 px") << "home devices found" << texts().menu.home() << 690;
        QTest::newRow("settings, 480 px") << "settings" << texts().menu.settings() << 480;
    }
    void drawerTakesTheFocus()
    {
        QFETCH(QString, page);
        QFETCH(QString, entry);
        QFETCH(int, width);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        QToolButton *button = drawerButton(app.router->currentPage());
        QVERIFY(button);
        readingOrder(app.router->currentPage()).first()->setFocus(Qt::TabFocusReason);
        QVERIFY(tabUntil([button](QWidget *w) { return w == button; }));
        press(Qt::Key_Space);
        QTRY_VERIFY(openDrawer(app.window.get()));
        SideMenu *drawer = openDrawer(app.window.get());
        auto *tile = qobject_cast<DrawerListTile *>(QApplication::focusWidget());
        QVERIFY2(tile && drawer->isAncestorOf(tile) && tile->label() == entry && tile->isSelected(),
                 qPrintable(describeControl(QApplication::focusWidget())));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!openDrawer(app.window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
    }

    // The side menu marks the entry of the page shown, and only that one: Settings and
    // Home opened with keys, and the website's pages (Documentation, Compatible Vendors),
    // which open over the page they were opened from and keep its location; going back
    // marks that page's entry again.
    void sideMenuMarksThePageShown()
    {
        TourApp app;
        QVERIFY(open(app, QStringLiteral("home")));
        SideMenu *menu = app.window->shell()->sideMenu();
        const auto marked = [menu] {
            QStringList labels;
            for (DrawerListTile *tile : menu->tiles())
                if (tile->isSelected())
                    labels << tile->label();
            return labels.join(QStringLiteral(", "));
        };
        QCOMPARE(marked(), texts().menu.home());
        // Settings, then Home, with keys on the side menu's entries.
        menu->tiles().first()->setFocus(Qt::TabFocusReason);
        for (const QString &entry : {texts().menu.settings(), texts().menu.home()}) {
            QVERIFY(tabUntil([&](QWidget *w) { return menu->isAncestorOf(w) && nameOf(w) == entry; }));
            press(Qt::Key_Space);
            QTRY_COMPARE(marked(), entry);
        }
        // The website's pages, as the site view opens them: over the page, named as the
        // entry that opens them.
        QString vendors = texts().landingpage.compatibleVendors();
        vendors.replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (const QString &site : {vendors, texts().landingpage.documentation()}) {
            auto *standIn = new QWidget;
            standIn->setObjectName(QStringLiteral("SiteWebScreen"));
            setPageCrumb(standIn, site);
            (void)app.router->pushPage(standIn);
            QCOMPARE(app.router->location(), QStringLiteral("/"));
            QTRY_COMPARE(marked(), site);
            press(Qt::Key_Left, Qt::AltModifier);
            QTRY_VERIFY(app.router->currentPage() != standIn);
            QTRY_COMPARE(marked(), texts().menu.home());
        }
    }

    // A tappable crumb of the trail, reached with Tab from the page's last control, goes to
    // its location on Enter and Space, and the focus goes on into the page shown there
    // (the crumb that had it goes with the trail it stood in).
    void crumbTakesEnterAndSpace_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<Qt::Key>("key");
        const QList<std::pair<const char *, Qt::Key>> cases{
            {"device search", Qt::Key_Return},  {"device search", Qt::Key_Space},
            {"device brenvo9s", Qt::Key_Enter}, {"device brenvo9s", Qt::Key_Space},
            {"firmware update", Qt::Key_Return}, {"settings", Qt::Key_Space}};
        for (const auto &[page, key] : cases)
            QTest::addRow("%s, %s", page, qPrintable(QKeySequence(key).toString())) << QString::fromLatin1(page) << key;
    }
    void crumbTakesEnterAndSpace()
    {
        QFETCH(QString, page);
        QFETCH(Qt::Key, key);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page));
        QLabel *home = nullptr;
        for (QLabel *crumb : app.window->shell()->breadcrumbs()->findChildren<QLabel *>())
            if (crumb->isVisible() && crumb->toolTip() == texts().menu.home())
                home = crumb;
        QVERIFY(home);
        const QList<QWidget *> inPage = readingOrder(app.router->currentPage());
        QVERIFY(!inPage.isEmpty());
        inPage.last()->setFocus(Qt::TabFocusReason);
        QStringList went;
        for (int i = 0; i < 50 && QApplication::focusWidget() != home; ++i) {
            press(Qt::Key_Tab);
            went << describeControl(QApplication::focusWidget());
        }
        QVERIFY2(QApplication::focusWidget() == home,
                 qPrintable(QStringLiteral("Tab never reaches the crumb: ") + went.join(QStringLiteral(" -> "))));
        QCOMPARE(home->accessibleName(), texts().menu.home());
        press(key);
        QTRY_COMPARE(app.router->location(), QStringLiteral("/"));
        const auto inShownPage = [&app] {
            QWidget *focus = QApplication::focusWidget();
            return focus && takesTab(focus) && app.router->currentPage()->isAncestorOf(focus);
        };
        QTRY_VERIFY2(inShownPage(), qPrintable(describeControl(QApplication::focusWidget())));
    }

    // A rescan (F5) with a found device's tile focused: the focus stays among the tiles
    // while they are built anew (on a placeholder or the first tile), and the tile of the
    // same device has it again once the device is found again. The address is looked up
    // as in the app: the scan starts on a later turn of the event loop than the F5, and
    // what the page published before (the set-up page's reset) is drawn first.
    void rescanKeepsTheFocusOnTheDevice_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tile");
        QTest::newRow("set-up page, first tile") << QStringLiteral("device search devices found") << 1280 << 0;
        QTest::newRow("set-up page, last tile") << QStringLiteral("device search devices found") << 1280 << -1;
        QTest::newRow("home, last tile") << QStringLiteral("home devices found") << 1280 << -1;
        QTest::newRow("narrow home, first tile") << QStringLiteral("home devices found") << 690 << 0;
        QTest::newRow("narrow home, second tile") << QStringLiteral("home devices found") << 690 << 1;
        QTest::newRow("narrow home, last tile") << QStringLiteral("home devices found") << 480 << -1;
    }
    void rescanKeepsTheFocusOnTheDevice()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(int, tile);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        const QList<QWidget *> tiles = deviceTiles(app.router->currentPage());
        QVERIFY2(tiles.size() >= 3, qPrintable(describeControls(tiles)));
        QWidget *target = tile < 0 ? tiles.last() : tiles.at(tile);
        const QString serial = serialOf(target);
        QWidget *cells = target->parentWidget(); // the grid, or the narrow row
        tabTo(app, target);
        if (QTest::currentTestFailed())
            return;

        // Every place the focus goes from now on, whether it stays among the tiles, and
        // whether the scan ran.
        QStringList names;
        bool leftTheTiles = false;
        auto trail = std::make_unique<QObject>(); // hears no more once the check is done or failed
        connect(qApp, &QApplication::focusChanged, trail.get(), [&](QWidget *, QWidget *now) {
            names << describeControl(now);
            leftTheTiles = leftTheTiles || !now || !cells->isAncestorOf(now);
        });
        bool scanned = false;
        auto watch = app.container->watch(networkScannerProvider, [&] {
            scanned = scanned || app.container->read(networkScannerProvider).isScanning();
        });
        app.answerAddressLate();
        press(Qt::Key_F5);
        const auto backOnTheDevice = [&] { return serialOf(QApplication::focusWidget()) == serial; };
        QTRY_VERIFY2(scanned && !app.container->read(networkScannerProvider).isScanning() && backOnTheDevice(),
                     qPrintable(QStringLiteral("focus went: ") + names.join(QStringLiteral(" -> "))));
        trail.reset();
        QVERIFY2(!leftTheTiles,
                 qPrintable(QStringLiteral("the focus left the tiles: ") + names.join(QStringLiteral(" -> "))));
    }

    // A rescan with a found device's tile focused that finds no network to scan (the
    // computer left it): the page says so, and the focus goes on to a control shown in the
    // page, never staying on the placeholders of devices that will not come.
    void rescanWithoutNetworkLetsTheFocusGo_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::newRow("set-up page") << QStringLiteral("device search devices found") << 1280;
        QTest::newRow("home") << QStringLiteral("home devices found") << 1280;
        QTest::newRow("narrow home") << QStringLiteral("home devices found") << 690;
    }
    void rescanWithoutNetworkLetsTheFocusGo()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        const QList<QWidget *> tiles = deviceTiles(app.router->currentPage());
        QVERIFY2(!tiles.isEmpty(), qPrintable(describeControls(tiles)));
        QWidget *cells = tiles.first()->parentWidget();
        tabTo(app, tiles.first());
        if (QTest::currentTestFailed())
            return;
        app.answerAddressLate(3); // every try of the look-up finds no address
        press(Qt::Key_F5);
        QTRY_VERIFY(app.container->read(networkScannerProvider).requiresLan());
        const auto inPage = [&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && focus->isVisible() && takesTab(focus) && !cells->isAncestorOf(focus) &&
                   app.router->currentPage()->isAncestorOf(focus);
        };
        QTRY_VERIFY2(!cells->isVisible() && inPage(), qPrintable(describeControl(QApplication::focusWidget())));
    }

    // Home narrowed below the breakpoint and widened again, with no key pressed: the focus
    // goes with the control to the other layout, a device's tile to the same device's
    // tile, the "Scan QR code" card to the QR tile and back.
    // Wherever the app puts the focus, the user sees it: in every frame the window draws,
    // the control lies whole in the view of every scroll area around it (the narrow home's
    // row of tiles, the page) and in the window. Home with the focus on a found device's
    // tile, brought into view with Tab (or Shift+Tab): the window narrowed below the
    // breakpoint; a rescan (F5) in the narrow row, and in the wide grid of a short screen,
    // whose tiles stand in two rows (the scroll areas stand where they stood once the tile
    // is back); a rescan after the focused device went away (the focus waits on a
    // placeholder while the scan runs).
    void theFocusStaysInView_data()
    {
        const QSize smallScreen = firstWindowGeometry(QRect(0, 0, 1024, 600)).size();
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("narrowTo"); // 0: the window keeps its width
        QTest::addColumn<QString>("tile"); // which tile has the focus, and how it got it
        QTest::addRow("to 480 px, last tile") << QSize(1264, 800) << 480 << QStringLiteral("last");
        QTest::addRow("to 480 px, fourth tile") << QSize(1264, 800) << 480 << QStringLiteral("fourth");
        QTest::addRow("1024x600 screen, to 480 px, last tile") << smallScreen << 480 << QStringLiteral("last");
        QTest::addRow("F5 at 480 px, last tile") << QSize(480, 800) << 0 << QStringLiteral("last");
        QTest::addRow("F5 at 480 px on a 1024x600 screen, last tile")
            << QSize(480, smallScreen.height()) << 0 << QStringLiteral("last");
        QTest::addRow("F5 at 480 px, fourth tile, Shift+Tab from the last")
            << QSize(480, 800) << 0 << QStringLiteral("fourth, back from the last");
        QTest::addRow("F5 at 480 px, the device went away") << QSize(480, 800) << 0 << QStringLiteral("gone");
        QTest::addRow("F5 on a 1024x600 screen, second row") << smallScreen << 0 << QStringLiteral("second row");
    }
    void theFocusStaysInView()
    {
        QFETCH(QSize, size);
        QFETCH(int, narrowTo);
        QFETCH(QString, tile);
        // A device of this test's own, which can go away.
        sim::SimDeviceConfig own;
        own.type = QStringLiteral("brenvo");
        own.address = testAddress(30);
        own.setupDone = true;
        auto leaving = std::make_unique<sim::SimDevice>(own);
        leaving->start();
        const QString page = QStringLiteral("home devices found");
        TourApp app(m_tour->overridesOf(page));
        app.window->resize(size);
        QVERIFY(open(app, page, size.width()));
        app.window->resize(size);
        auto *home = qobject_cast<LandingPage *>(app.router->currentPage());
        QVERIFY(home);
        QTRY_VERIFY(!app.container->read(networkScannerProvider).isScanning());
        const QList<QWidget *> tiles = deviceTiles(home->responsive()->currentChild());
        QVERIFY2(tiles.size() >= 6, qPrintable(describeControls(tiles)));
        const auto targetOf = [&]() -> QWidget * {
            const auto first = [&](const std::function<bool(QWidget *)> &wanted) {
                const auto it = std::find_if(tiles.begin(), tiles.end(), wanted);
                return it == tiles.end() ? nullptr : *it;
            };
            if (tile.startsWith(QLatin1String("fourth")))
                return tiles.at(3);
            if (tile == QLatin1String("gone"))
                return first([&](QWidget *w) { return serialOf(w) == leaving->serial(); });
            if (tile == QLatin1String("second row"))
                return first([&](QWidget *w) { return w->y() > tiles.first()->y(); });
            return tiles.last();
        };
        QWidget *target = targetOf();
        QVERIFY2(target && target->isVisible(), qPrintable(describeControls(tiles)));
        const QString serial = serialOf(target);
        if (tile.endsWith(QLatin1String("back from the last"))) {
            tabTo(app, tiles.last());
            for (int i = 0; i < tiles.size() && QApplication::focusWidget() != target; ++i)
                press(Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), target);
        } else {
            tabTo(app, target);
        }
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(focusOutOfView().isEmpty(), qPrintable(focusOutOfView()));
        const QList<int> place = scrollPlaceAround(target);
        const QList<QWidget *> order = deviceTiles(home);
        QStringList serials;
        for (QWidget *w : order)
            serials << serialOf(w);

        // Where the focus is in every frame the window draws from now on.
        QStringList unseen;
        int frames = 0;
        auto judge = std::make_unique<FrameWatch>(app.window.get(), [&] {
            ++frames;
            if (const QString out = focusOutOfView(); !out.isEmpty() && !unseen.contains(out))
                unseen << out;
        });
        bool scanned = false;
        auto watch = app.container->watch(networkScannerProvider, [&] {
            scanned = scanned || app.container->read(networkScannerProvider).isScanning();
        });
        if (narrowTo > 0) {
            app.window->resize(narrowTo, size.height());
            QTRY_COMPARE(home->responsive()->currentChild(), home->responsive()->mobileChild());
            QTRY_COMPARE(serialOf(QApplication::focusWidget()), serial);
        } else {
            if (tile == QLatin1String("gone"))
                leaving.reset();
            app.answerAddressLate();
            press(Qt::Key_F5);
            QTRY_VERIFY(scanned && !app.container->read(networkScannerProvider).isScanning());
            if (tile != QLatin1String("gone"))
                QTRY_COMPARE(serialOf(QApplication::focusWidget()), serial);
        }
        letTurnsPass(4);
        judge.reset();
        QVERIFY(frames > 0);
        QVERIFY2(unseen.isEmpty(), qPrintable(QStringLiteral("out of view: ") + unseen.join(QStringLiteral("; "))));
        QVERIFY2(focusOutOfView().isEmpty(), qPrintable(focusOutOfView()));
        // A rescan that finds the devices in the same order shows them as before: the
        // scroll areas around the tile (the row, the page) stand where they stood.
        QStringList found;
        for (QWidget *w : deviceTiles(home))
            found << serialOf(w);
        if (narrowTo == 0 && tile != QLatin1String("gone") && found == serials)
            QCOMPARE(scrollPlaceAround(QApplication::focusWidget()), place);
    }

    // A single choice reads as what it is on the bus, at the stop and after the key that
    // chooses: the wizard's rows (languages, modes) and a form's segments (the meter's
    // address mode) as radio buttons, the one chosen checked; the statistics' Day, Month and
    // Year as the page tabs of a tab list, the one shown selected.
    void choicesReadAsWhatTheyAreOnTheBus_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<bool>("tabs"); // page tabs (else radio buttons)
        QTest::newRow("wizard languages, Space") << "wizard language" << 1280 << Qt::Key_Space << false;
        QTest::newRow("wizard modes, Space, 480 px") << "wizard mode" << 480 << Qt::Key_Space << false;
        QTest::newRow("wizard compatibility modes, Space")
            << "wizard compatibility tyrmel2Default" << 1280 << Qt::Key_Space << false;
        QTest::newRow("meter's address mode, Right") << "meter settings" << 1280 << Qt::Key_Right << false;
        QTest::newRow("Modbus editor's segments, Right")
            << "wizard modbus editor, every section open" << 1280 << Qt::Key_Right << false;
        QTest::newRow("statistics' Day / Month / Year, Space") << "device brenvo9s" << 1280 << Qt::Key_Space << true;
        QTest::newRow("statistics' Day / Month / Year, Space, 480 px")
            << "device brenvo9s" << 480 << Qt::Key_Space << true;
    }
    void choicesReadAsWhatTheyAreOnTheBus()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(Qt::Key, key);
        QFETCH(bool, tabs);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page, width));
        QWidget *shown = app.router->currentPage();
        if (tabs) {
            // The statistics, once read.
            QTRY_VERIFY(shown->findChild<DeviceStatisticsSection *>() &&
                        shown->findChild<DeviceStatisticsSection *>()->view() == DeviceStatisticsSection::View::Data);
            settle(100);
        }
        const QList<QAbstractButton *> choices = shownChoices(shown);
        QVERIFY2(choices.size() >= 2, qPrintable(describeControls({choices.begin(), choices.end()})));
        // Tab to the first choice not chosen, as the user does, and choose it with the key;
        // with an arrow, Tab to the chosen one and go on to the next.
        const bool arrow = key == Qt::Key_Right || key == Qt::Key_Down;
        const QList<QWidget *> order = readingOrder(shown);
        order.first()->setFocus(Qt::TabFocusReason);
        QVERIFY(tabUntil([&](QWidget *w) {
            auto *b = qobject_cast<QAbstractButton *>(w);
            return b && choices.contains(b) && b->isChecked() == arrow && (!arrow || b->group());
        }));
        auto *stop = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        const QAccessible::Role role = tabs ? QAccessible::PageTab : QAccessible::RadioButton;
        const QString atStop = busFocusFault(app.window.get());
        QVERIFY2(atStop.isEmpty(), qPrintable(atStop));
        QVERIFY2(busFocus(app.window.get())->role() == role, qPrintable(busChoice(stop)));
        press(key);
        auto *chosen = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        QVERIFY(chosen && choices.contains(chosen) && (chosen != stop) == arrow);
        QTRY_VERIFY(chosen->isChecked());
        // Every choice of the page as the bus reads it, the chosen one alone marked.
        QStringList read;
        bool right = true;
        for (QAbstractButton *b : choices) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
            QVERIFY(a);
            const QAccessible::State st = a->state();
            const bool marked = tabs ? st.selectable && st.selected : st.checkable && st.checked;
            const bool unmarkedAsOther = tabs ? !st.checked : !st.selected;
            right = right && a->role() == role && marked == b->isChecked() && unmarkedAsOther &&
                    !a->text(QAccessible::Name).trimmed().isEmpty() &&
                    (!tabs || (a->parent() && a->parent()->role() == QAccessible::PageTabList));
            read << busChoice(b);
        }
        QVERIFY2(right, qPrintable(QStringLiteral("chose \"%1\"; the bus reads:\n  ").arg(chosen->accessibleName()) +
                                   read.join(QStringLiteral("\n  "))));
    }

    // After Next or Back from the keyboard, a step that holds a choice of the run puts the
    // focus on its chosen option, as the steps whose Next waits for a choice do: the
    // compatibility mode (chosen from the start), the cloud connection's switch (on from the
    // start), and the mode, network, manufacturer and product chosen before. The bus reads
    // it, named and checked, and it lies whole in view, so the user hears what is chosen
    // before a second Return goes on with it. A step without a choice (the manual) keeps the
    // focus on the Back still there. Each road is walked with real keys: Tab to the button,
    // Return or Space on it.
    void stepWithAChoiceFocusesTheChosenOption_data()
    {
        QTest::addColumn<QString>("page");      // where the road starts
        QTest::addColumn<QStringList>("moves"); // "<button> <key> <step reached>"
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        const QList<std::tuple<const char *, const char *, QStringList>> roads = {
            {"Tyrmel 2, mode chosen", "wizard mode tyrmel",
             {"Next Return compatibilityModeSelection", "Back Space modeSelection",
              "Next Space compatibilityModeSelection"}},
            {"Kestro, Ethernet chosen", "wizard network ethernet",
             {"Next Return cloudSetup", "Back Space networkSetup", "Back Space modeSelection",
              "Next Return networkSetup"}},
            {"Brenvo 9s, catalogue product chosen", "wizard catalogue vendor's product address",
             {"Back Space peripherySelection", "Back Space vendorDocumentation", "Back Space vendorSelection"}}};
        for (const auto &[road, page, moves] : roads)
            for (const char *language : {"pt", "de", "en"})
                for (const int width : {480, 1280})
                    QTest::addRow("%s, %s, %d px", road, language, width) << page << moves << width << language;
    }
    void stepWithAChoiceFocusesTheChosenOption()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, moves);
        QFETCH(int, width);
        QFETCH(QString, language);
        m_locales.setLocale(*appLocaleFromLanguageCode(language));
        const auto english = qScopeGuard([this] { m_locales.setLocale(AppLocale::en); });
        TourApp app(m_tour->overridesOf(page), language); // the window's own start-up takes the language
        QVERIFY(open(app, page, width));
        QCOMPARE(languageCode(TranslationProvider::of().locale()), language);
        auto *host = qobject_cast<NewProvisionStepper *>(app.router->currentPage());
        QVERIFY(host && host->pageWidget());
        QWidget *window = app.window.get();
        for (const QString &move : std::as_const(moves)) {
            const QStringList parts = move.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 3);
            QPushButton *button = parts[0] == QLatin1String("Next") ? host->nextButton() : host->backButton();
            const Qt::Key key = parts[1] == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Space;
            QVERIFY2(tabUntil([button](QWidget *w) { return w == button; }),
                     qPrintable(move + QStringLiteral(": Tab never reaches the button")));
            QPointer<QWidget> before = host->pageWidget();
            press(key);
            const auto step = [&] {
                const auto current = app.run()->state().currentPage();
                return current ? valueName(*current) : QStringLiteral("none");
            };
            QTRY_COMPARE(step(), parts[2]);
            QTRY_VERIFY(host->pageWidget() && host->pageWidget() != before);
            letTurnsPass(4); // the new page has laid itself out and taken the focus
            QWidget *focus = QApplication::focusWidget();
            const QString where = move + QStringLiteral(": the focus is on ") + describeControl(focus);
            if (parts[2] == QLatin1String("vendorDocumentation")) {
                QVERIFY2(focus == button, qPrintable(where));
                continue;
            }
            QVERIFY2(isChosenOption(focus, host->pageWidget()),
                     qPrintable(where + QStringLiteral(", the page reads") +
                                describeControls(readingOrder(host->pageWidget()))));
            QTRY_VERIFY2(focusOutOfView().isEmpty(), qPrintable(move + QStringLiteral(": ") + focusOutOfView()));
            const QString bus = busFocusFault(window);
            QVERIFY2(bus.isEmpty(), qPrintable(move + QStringLiteral(": ") + bus));
            QAccessibleInterface *read = busFocus(window);
            const QAccessible::Role role =
                qobject_cast<Switch *>(focus) ? QAccessible::CheckBox : QAccessible::RadioButton;
            QVERIFY2(read->role() == role && read->state().checked && read->text(QAccessible::Name) == nameOf(focus),
                     qPrintable(move + QStringLiteral(": the bus reads ") + describeAccessible(read)));
        }
    }

    // Every Tab stop of the device page says on the bus what it does, with its name, in the
    // user's language: the rows that open a page (IP Address: the web interface, Firmware:
    // the update offered) read as links, the energy chart as a chart, the tiles as buttons,
    // and Day / Month / Year as the page tabs of a list named for the period, in the page
    // and in the band pinned at the top once the page is scrolled past it. Walked with Tab,
    // the whole round.
    void devicePageStopsSayWhatTheyDo_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char *language : {"en", "de", "pt"})
            for (const int width : {480, 1280})
                QTest::addRow("%s, %d px", language, width) << language << width;
    }
    void devicePageStopsSayWhatTheyDo()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        m_locales.setLocale(*appLocaleFromLanguageCode(language));
        const auto english = qScopeGuard([this] { m_locales.setLocale(AppLocale::en); });
        // Newer firmware offered: the Firmware row opens the update.
        TourApp app(m_tour->overridesOf(QStringLiteral("firmware update offer")), language);
        QVERIFY(open(app, QStringLiteral("device brenvo9s"), width));
        app.window->resize(width, 600); // short enough for the page to scroll past the tabs
        QCOMPARE(languageCode(TranslationProvider::of().locale()), language);
        const Translations &t = texts();
        QWidget *window = app.window.get();
        QWidget *shown = app.router->currentPage();
        QTRY_VERIFY(shown->findChild<DeviceStatisticsSection *>() &&
                    shown->findChild<DeviceStatisticsSection *>()->view() == DeviceStatisticsSection::View::Data);
        auto *stats = shown->findChild<DeviceStatisticsSection *>();
        const auto opensAPage = [&t](QWidget *w) {
            auto *row = qobject_cast<InfoRow *>(w);
            return row && row->spec().label == t.device.firmware() && (row->focusPolicy() & Qt::TabFocus);
        };
        QTRY_VERIFY(std::ranges::any_of(readingOrder(shown), opensAPage));
        settle(100);
        // The whole round, from the page's first control.
        const QList<QWidget *> inPage = readingOrder(shown);
        QVERIFY(!inPage.isEmpty());
        inPage.first()->setFocus(Qt::TabFocusReason);
        QStringList faults;
        QMap<QString, QString> read; // name: role, of the stops named below
        const QStringList named{t.device.ipAddress(), t.device.firmware(), t.chart.title(), t.chart.day()};
        for (int i = 0; i < 200; ++i) {
            if (const QString f = busFocusFault(window); !f.isEmpty())
                faults << f;
            else if (QAccessibleInterface *a = busFocus(window); named.contains(a->text(QAccessible::Name))) {
                QString role = qAccessibleRoleString(a->role());
                if (a->role() == QAccessible::PageTab && a->parent())
                    role += QStringLiteral(" in ") + describeAccessible(a->parent());
                read.insert(a->text(QAccessible::Name), role);
            }
            press(Qt::Key_Tab);
            if (QApplication::focusWidget() == inPage.first())
                break;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        const QString list = QStringLiteral("PageTabList \"%1\"").arg(t.chart.period());
        QStringList seen;
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            seen << it.key() + QStringLiteral(": ") + it.value();
        QVERIFY2(read.value(t.device.ipAddress()) == qAccessibleRoleString(QAccessible::Link) &&
                     read.value(t.device.firmware()) == qAccessibleRoleString(QAccessible::Link) &&
                     read.value(t.chart.title()) == qAccessibleRoleString(QAccessible::Chart) &&
                     read.value(t.chart.day()).contains(list),
                 qPrintable(seen.join(QLatin1Char('\n'))));
        // Scrolled past the tabs with the focus on one: the band pinned at the top has it, and
        // reads as the same named list.
        QVERIFY(tabUntil([stats](QWidget *w) { return w == stats->tabs()->tab(ChartTimespan::month); }));
        QScrollArea *area = scrollAreaAround(stats);
        QVERIFY(area);
        const int tabsAt = stats->tabs()->mapTo(area->widget(), QPoint(0, 0)).y();
        QVERIFY2(area->verticalScrollBar()->maximum() > tabsAt + 60,
                 qPrintable(QStringLiteral("the page scrolls to %1 only, the tabs are at %2")
                                .arg(area->verticalScrollBar()->maximum())
                                .arg(tabsAt)));
        area->verticalScrollBar()->setValue(std::min(tabsAt + 150, area->verticalScrollBar()->maximum()));
        QTRY_VERIFY(stats->pinnedTabs() && stats->pinnedTabs()->isVisible() &&
                    QApplication::focusWidget() == stats->pinnedTabs()->tab(ChartTimespan::month));
        const QString pinned = busFocusFault(window);
        QVERIFY2(pinned.isEmpty(), qPrintable(pinned));
        QAccessibleInterface *tab = busFocus(window);
        QVERIFY2(tab->role() == QAccessible::PageTab && tab->parent() &&
                     describeAccessible(tab->parent()).startsWith(list),
                 qPrintable(describeAccessible(tab) + QStringLiteral(" in ") + describeAccessible(tab->parent())));
    }

    // Every button of the app bar is named on the bus for what it does, in the user's
    // language, where the bar shows icons alone: the narrow bar's menu button as the menu
    // (not as the app), Back, More options, Refresh, the wizard's search. Reached with Tab.
    void appBarButtonsAreNamedForWhatTheyDo_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "de", "es", "fr", "it", "nl", "pt"}) {
            for (const int width : {480, 600})
                QTest::addRow("home, %d px, %s", width, language) << "home" << width << language;
            for (const char *page : {"settings", "device search", "device brenvo9s", "periphery scan", "wizard vendor"})
                QTest::addRow("%s, 480 px, %s", page, language) << page << 480 << language;
        }
    }
    void appBarButtonsAreNamedForWhatTheyDo()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(QString, language);
        TourApp app(m_tour->overridesOf(page), language); // the window's own start-up takes the language
        QVERIFY(open(app, page, width));
        QCOMPARE(languageCode(TranslationProvider::of().locale()), language);
        const Translations &t = texts();
        const QStringList whatTheyDo{t.menu.drawer(), t.stepper.back(), t.menu.moreOptions(), t.device.refresh(),
                                     t.periphery.searchManufacturer()};
        QWidget *shown = app.router->currentPage();
        QList<QToolButton *> buttons;
        for (AppBar *bar : shown->findChildren<AppBar *>())
            if (bar->isVisible())
                for (QToolButton *b : bar->findChildren<QToolButton *>())
                    if (b->isVisible() && b->isEnabled() && b->text().isEmpty())
                        buttons << b;
        QVERIFY(!buttons.isEmpty());
        QStringList faults;
        for (QToolButton *button : std::as_const(buttons)) {
            if (!tabUntil([button](QWidget *w) { return w == button; })) {
                faults << QStringLiteral("Tab never reaches ") + describeControl(button);
                continue;
            }
            const QString fault = busFocusFault(app.window.get());
            const QString name = busFocusName(app.window.get());
            const bool drawer = button == drawerButton(shown);
            if (!fault.isEmpty())
                faults << fault;
            else if (drawer ? name != t.menu.drawer() : !whatTheyDo.contains(name))
                faults << QStringLiteral("%1 is named \"%2\" on the bus").arg(describeControl(button), name);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void layoutChangeKeepsTheFocusOnTheControl_data()
    {
        QTest::addColumn<int>("control"); // a tile in reading order (-1: the last), or -2: the QR card
        QTest::addColumn<int>("narrow");
        QTest::newRow("last tile, to 690 px and back") << -1 << 690;
        QTest::newRow("last tile, to 480 px and back") << -1 << 480;
        QTest::newRow("second tile, to 690 px and back") << 1 << 690;
        QTest::newRow("scan QR code, to 690 px and back") << -2 << 690;
    }
    void layoutChangeKeepsTheFocusOnTheControl()
    {
        QFETCH(int, control);
        QFETCH(int, narrow);
        const QString page = QStringLiteral("home devices found");
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page));
        auto *home = qobject_cast<LandingPage *>(app.router->currentPage());
        QVERIFY(home);
        QCOMPARE(home->responsive()->currentChild(), home->responsive()->desktopChild());
        const QList<QWidget *> tiles = deviceTiles(home);
        QVERIFY2(tiles.size() >= 3, qPrintable(describeControls(tiles)));
        QWidget *target = nullptr;
        if (control >= -1) {
            target = control < 0 ? tiles.last() : tiles.at(control);
        } else {
            for (QWidget *w : readingOrder(home)) {
                if (meaningOf(w) == texts().landingpage.scanQrCode().replace(QLatin1Char('\n'), QLatin1Char(' ')))
                    target = w;
            }
        }
        QVERIFY(target);
        const QString meaning = meaningOf(target);
        tabTo(app, target);
        if (QTest::currentTestFailed())
            return;

        for (const auto &[width, layout] :
             {std::pair(narrow, home->responsive()->mobileChild()), std::pair(1280, home->responsive()->desktopChild())}) {
            app.window->resize(width, 800);
            QTRY_COMPARE(home->responsive()->currentChild(), layout);
            letTurnsPass(3); // the frame settles a focus that was handed on
            QWidget *focus = QApplication::focusWidget();
            QVERIFY2(layout->isAncestorOf(focus) && meaningOf(focus) == meaning,
                     qPrintable(QStringLiteral("at %1 px the focus is on %2 (%3), not on %4")
                                    .arg(width)
                                    .arg(describeControl(focus), meaningOf(focus), meaning)));
        }
    }
    // An action that keeps the page leaves the focus on the control the user pressed, or
    // on the nearest named control of the page, never on a part of the page: Save on the
    // Wi-Fi meter's settings (the form is read back from the meter and built anew), Discard
    // in the wizard's question with the feedback card that follows closed by Escape, and
    // closing a message over the page. At every step the bus reports a named control, and
    // Tab goes on from there, every stop of the round named (the message's close button
    // as well).
    void actionKeepsTheFocusOnANamedControl_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("meter Save, Dutch, 600 px, Space") << "save" << "nl" << 600 << Qt::Key_Space;
        QTest::newRow("meter Save, German, 1264 px, Return") << "save" << "de" << 1264 << Qt::Key_Return;
        QTest::newRow("meter Save, French, 480 px, Return") << "save" << "fr" << 480 << Qt::Key_Return;
        QTest::newRow("meter Save, Spanish, 1280 px, Space") << "save" << "es" << 1280 << Qt::Key_Space;
        QTest::newRow("Discard, feedback card, Escape, 1280 px") << "discard" << "en" << 1280 << Qt::Key_Space;
        QTest::newRow("Discard, feedback card, Escape, German, 480 px") << "discard" << "de" << 480 << Qt::Key_Space;
        QTest::newRow("message closed, Dutch, 600 px, Space") << "message" << "nl" << 600 << Qt::Key_Space;
        QTest::newRow("message closed, German, 1264 px, Return") << "message" << "de" << 1264 << Qt::Key_Return;
    }
    void actionKeepsTheFocusOnANamedControl()
    {
        QFETCH(QString, action);
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(Qt::Key, key);
        m_locales.setLocale(*appLocaleFromLanguageCode(language));
        const auto english = qScopeGuard([this] { m_locales.setLocale(AppLocale::en); });
        const QString page = action == QLatin1String("discard") ? QStringLiteral("device brenvo9s")
                                                                : QStringLiteral("meter settings");
        TourApp app(m_tour->overridesOf(page), language); // the window's own start-up takes the language
        QVERIFY(open(app, page, width));
        QWidget *window = app.window.get();
        // The bus reports a named control as focused, one of the page or the frame (not a
        // part of the page); `what` says where the test stands.
        const auto namedFocus = [window](const QString &what) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                return what + QStringLiteral(": no focus");
            if (!takesTab(focus))
                return what + QStringLiteral(": the focus rests on ") + describeControl(focus) +
                       QStringLiteral(" at ") + describeRect(QRect(focus->mapTo(window, QPoint(0, 0)), focus->size()));
            if (const QString fault = busFocusFault(window); !fault.isEmpty())
                return what + QStringLiteral(": ") + fault;
            return QString();
        };
        QString fault;
        if (action == QLatin1String("save")) {
            auto *screen = qobject_cast<WifiMeterSettingsScreen *>(app.router->currentPage());
            QVERIFY(screen);
            QPointer<QPushButton> save = screen->saveButton();
            QVERIFY(tabUntil([&](QWidget *w) { return w == save; }));
            press(key);
            // Saved, read back from the meter and built anew.
            QTRY_VERIFY(screen->saveButton() != save && !screen->isSaving() && screen->isSeeded());
            letTurnsPass(4); // the frame settles a focus that was handed on
            QTRY_VERIFY2((fault = namedFocus(QStringLiteral("after Save"))).isEmpty() &&
                             QApplication::focusWidget() == screen->saveButton(),
                         qPrintable(fault.isEmpty() ? describeControl(QApplication::focusWidget()) : fault));
        } else if (action == QLatin1String("discard")) {
            // The wizard, opened from the device page with the key; Escape asks whether to
            // discard it.
            QVERIFY(tabUntil([](QWidget *w) { return nameOf(w) == texts().device.newProvision(); }));
            press(key);
            QTRY_COMPARE(app.router->location(), QStringLiteral("/new-provision-screen"));
            QTRY_VERIFY(QApplication::focusWidget() && app.router->currentPage()->isAncestorOf(QApplication::focusWidget()));
            press(Qt::Key_Escape);
            QTRY_VERIFY(qobject_cast<ConfirmOverlay *>(holdingOverlay(window)));
            QVERIFY(tabUntil([](QWidget *w) { return nameOf(w) == texts().stepper.abortConfirm(); }));
            press(key);
            // The wizard leaves; the feedback card asks once, over the device page.
            QTRY_VERIFY(qobject_cast<FeedbackDialog *>(holdingOverlay(window)));
            QTRY_VERIFY(holdingOverlay(window)->card()->isAncestorOf(QApplication::focusWidget()));
            press(Qt::Key_Escape);
            QTRY_VERIFY(!holdingOverlay(window));
            letTurnsPass(4);
            QTRY_VERIFY2((fault = namedFocus(QStringLiteral("after the card"))).isEmpty(), qPrintable(fault));
        } else {
            // A message over the page, reached with Tab from the page's last control and
            // closed with the key: the focus goes back to the control Tab left for it.
            QWidget *shown = app.router->currentPage();
            const QList<QWidget *> inPage = readingOrder(shown);
            QVERIFY(!inPage.isEmpty());
            ToastHost::of(window)->show(ToastKind::Success, QStringLiteral("Saved"), std::chrono::hours(1));
            inPage.last()->setFocus(Qt::TabFocusReason);
            QWidget *before = nullptr;
            for (int i = 0; i < 60 && !QApplication::focusWidget()->parentWidget()->objectName().startsWith(
                                          QLatin1String("Toast"));
                 ++i) {
                before = QApplication::focusWidget();
                press(Qt::Key_Tab);
            }
            QVERIFY2(before && QApplication::focusWidget()->parentWidget()->objectName() == QLatin1String("Toast"),
                     qPrintable(describeControl(QApplication::focusWidget())));
            QVERIFY2((fault = namedFocus(QStringLiteral("on the message"))).isEmpty(), qPrintable(fault));
            press(key);
            QTRY_VERIFY(ToastHost::of(window)->visibleTexts().isEmpty());
            letTurnsPass(4);
            QTRY_VERIFY2((fault = namedFocus(QStringLiteral("after the message"))).isEmpty(), qPrintable(fault));
            QCOMPARE(QApplication::focusWidget(), before);
        }
        // Tab goes on from there: every stop of a round is named on the bus.
        QWidget *start = QApplication::focusWidget();
        QStringList bus;
        for (int i = 0; i < 60; ++i) {
            press(Qt::Key_Tab);
            if (const QString f = namedFocus(QStringLiteral("Tab %1").arg(i + 1)); !f.isEmpty())
                bus << f;
            if (QApplication::focusWidget() == start)
                break;
        }
        QVERIFY2(bus.isEmpty(), qPrintable(bus.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstReadingOrder)
#include "tst_reading_order.moc"
