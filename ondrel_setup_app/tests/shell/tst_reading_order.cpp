// Tab follows reading order on every page of the app, in the real window with real key
// presses: top to bottom, left to right within a row, what a scroll area holds where the
// area stands (wherever it is scrolled to), also for what arrived after the page was made
// (found devices, read settings); Shift+Tab goes the same way back, and Tab leads from the
// page's last control into the frame and Shift+Tab back. The order expected is worked out
// here from where the controls stand. A rescan keeps the focus in the grid of found
// devices and gives it back to the tile of the device that had it. The devices are
// simulated on this test's loopback block.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/question/window_overlay.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/editor_sections.h"
#include "ondrel_setup_app/tests/support/page_tour.h"
#include "ondrel_setup_app/tests/support/reading_order.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// One key press and release, sent where the keyboard sends it: the window with the focus.
void press(Qt::Key key)
{
    QWindow *window = QGuiApplication::focusWindow();
    QVERIFY(window);
    QTest::keyClick(window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
}

} // namespace

class TstReadingOrder : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<PageTour> m_tour;

    /// Goes to the page `name`: the tour's, or one of this test's own.
    void reach(TourApp &app, const QString &name)
    {
        if (name == QLatin1String("device search devices found")) {
            (void)app.router->push(SetupRoute{});
            app.scanFinds(3);
        } else if (name == QLatin1String("qr scan")) {
            (void)app.router->push(DeviceQrScanRoute{});
        } else if (name == QLatin1String("wizard modbus editor, every section open")) {
            m_tour->pages.at(QStringLiteral("wizard modbus editor"))(app);
            settle(100);
            for (EditorSection *section : app.router->currentPage()->findChildren<EditorSection *>())
                section->section()->setExpanded(true);
        } else if (name.startsWith(QLatin1String("wizard vendor's"))) {
            // A vendor's products, or the address of the one chosen.
            const ProvisionStep target = name.endsWith(QLatin1String("products"))
                                             ? ProvisionStep::peripherySelection
                                             : ProvisionStep::manualIpConfiguration;
            m_tour->pages.at(QStringLiteral("wizard vendor"))(app);
            const Vendor vendor = gridmoorVendor(false);
            app.run()->selectManualVendor(vendor);
            QTRY_VERIFY(app.run()->state().docStepAvailable().has_value());
            for (int guard = 0; guard < 6 && app.run()->state().currentPage() != target; ++guard) {
                if (app.run()->state().currentPage() == ProvisionStep::vendorDocumentation)
                    app.run()->setExternalDocsAcknowledged(true);
                if (app.run()->state().currentPage() == ProvisionStep::peripherySelection) {
                    app.run()->selectManualProduct(vendor.products.first());
                    app.run()->setManualIp(testHost(9)); // nothing listens there
                }
                app.run()->nextStep();
            }
            QCOMPARE(app.run()->state().currentPage(), std::optional(target));
        } else {
            m_tour->pages.at(name)(app);
        }
    }

    /// Opens the page `name` (the tour's, or one of this test's) in a shown, active window.
    bool open(TourApp &app, const QString &name)
    {
        app.window->resize(1280, 800);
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

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_tour = std::make_unique<PageTour>();
    }

    void cleanupTestCase() { testing::endLeftoverWaits(); }

    // Every page: Tab from the page's first control meets its controls in reading order,
    // Shift+Tab from the last meets them the other way round, and Tab leads from the last
    // into the frame and Shift+Tab back.
    void tabFollowsReadingOrder_data()
    {
        QTest::addColumn<QString>("page");
        for (const auto &[page, open] : m_tour->pages)
            QTest::newRow(qPrintable(page)) << page;
        QTest::newRow("device search devices found") << QStringLiteral("device search devices found");
        QTest::newRow("qr scan") << QStringLiteral("qr scan");
        for (const char *page : {"wizard modbus editor, every section open", "wizard vendor's products",
                                 "wizard vendor's product address"})
            QTest::newRow(page) << QString::fromUtf8(page);
    }
    void tabFollowsReadingOrder()
    {
        QFETCH(QString, page);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page));
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        // A page that changes while it is walked (a live value, a poll) is walked again.
        QString fault;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fault.clear();
            const QList<QWidget *> expected = readingOrder(shown);
            if (expected.isEmpty())
                QSKIP("the page has no control to Tab to");
            expected.first()->setFocus(Qt::TabFocusReason);
            QList<QWidget *> tabbed{QApplication::focusWidget()};
            for (qsizetype i = 1; i < expected.size(); ++i) {
                press(Qt::Key_Tab);
                tabbed << QApplication::focusWidget();
            }
            // On into the frame, and back.
            press(Qt::Key_Tab);
            QWidget *beyond = QApplication::focusWidget();
            press(Qt::Key_Backtab);
            QWidget *backFromFrame = QApplication::focusWidget();
            QList<QWidget *> backtabbed{backFromFrame};
            for (qsizetype i = 1; i < expected.size(); ++i) {
                press(Qt::Key_Backtab);
                backtabbed.prepend(QApplication::focusWidget());
            }
            if (readingOrder(shown) != expected) {
                fault = QStringLiteral("the page changed during each of five walks");
                continue;
            }
            if (tabbed != expected)
                fault = QStringLiteral("Tab:") + describeControls(tabbed) + QStringLiteral("\nreading order:") +
                        describeControls(expected);
            else if (backtabbed != expected)
                fault = QStringLiteral("Shift+Tab (read backwards):") + describeControls(backtabbed) +
                        QStringLiteral("\nreading order:") + describeControls(expected);
            else if (!beyond || shown->isAncestorOf(beyond))
                fault = QStringLiteral("Tab from the page's last control goes to %1, not into the frame")
                            .arg(describeControl(beyond));
            break;
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A rescan with a found device's tile focused: the focus stays in the grid while the
    // grid is built anew (on its placeholder or first cell), and the tile of the same
    // device has it again once the device is found again.
    void rescanKeepsTheFocusInTheGrid_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("tile");
        QTest::newRow("set-up page, first tile") << QStringLiteral("device search devices found") << 0;
        QTest::newRow("set-up page, last tile") << QStringLiteral("device search devices found") << -1;
        QTest::newRow("home, last tile") << QStringLiteral("home devices found") << -1;
    }
    void rescanKeepsTheFocusInTheGrid()
    {
        QFETCH(QString, page);
        QFETCH(int, tile);
        TourApp app(m_tour->overridesOf(page));
        QVERIFY(open(app, page));
        auto *grid = app.router->currentPage()->findChild<DiscoveredDeviceGrid *>();
        QVERIFY(grid && grid->isVisible());
        const QList<DiscoveredDeviceTile *> tiles = grid->tiles();
        QVERIFY(tiles.size() >= 3);
        DiscoveredDeviceTile *target = tile < 0 ? tiles.last() : tiles.at(tile);
        const QString serial = target->device().sn();
        // Tab to the tile, as the user does.
        const QList<QWidget *> order = readingOrder(app.router->currentPage());
        QVERIFY(order.contains(target));
        order.first()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < order.size() && QApplication::focusWidget() != target; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);

        // Every place the focus goes from now on, whether it lies in the grid, and whether
        // the scan ran.
        QStringList names;
        bool leftTheGrid = false;
        const QMetaObject::Connection trail =
            connect(qApp, &QApplication::focusChanged, this, [&](QWidget *, QWidget *now) {
                names << describeControl(now);
                leftTheGrid = leftTheGrid || !now || !grid->isAncestorOf(now);
            });
        bool scanned = false;
        auto watch = app.container->watch(networkScannerProvider, [&] {
            scanned = scanned || app.container->read(networkScannerProvider).isScanning();
        });
        press(Qt::Key_F5);
        const auto backOnTheDevice = [&] {
            auto *now = qobject_cast<DiscoveredDeviceTile *>(QApplication::focusWidget());
            return now && now->device().sn() == serial;
        };
        QTRY_VERIFY2(scanned && !app.container->read(networkScannerProvider).isScanning() && backOnTheDevice(),
                     qPrintable(QStringLiteral("focus went: ") + names.join(QStringLiteral(" -> "))));
        disconnect(trail);
        QVERIFY2(!leftTheGrid,
                 qPrintable(QStringLiteral("the focus left the grid: ") + names.join(QStringLiteral(" -> "))));
    }
};

QTEST_MAIN(TstReadingOrder)
#include "tst_reading_order.moc"
