// The keyboard focus in the real window, driven by key presses as a user makes them: a
// control that is disabled or hidden while it has the focus leaves it inside the page
// (never to the side menu), the device page's links are Tab stops, Tab follows the page
// as the user sees it and scrolls to what it reaches, and the pinned timespan tabs give
// their focus back without moving the page, and the device page keeps what the user sees
// in place when the device comes back after a restart; a question whose asker went leaves
// the focus on a named control, and the date picker marks the day the keys are on. The
// devices are simulated on this test's loopback block.
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"
#include "ondrel_setup_app/screens/home/landing_page.h"
#include "ondrel_setup_app/screens/new_provision/modbus_review/advanced_review.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/bus_focus.h"
#include "ondrel_setup_app/tests/support/mark_contrast.h"
#include "ondrel_setup_app/tests/support/reading_order.h"
#include "tools/device-simulator/core/sim_device.h"
#include "tools/update-info-simulator/core/update_info_sim.h"

#include <algorithm>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <functional>
#include <cstdlib>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

/// One window with the app's screens over in-memory stores; the back-end and the
/// legacy look-up point at closed ports of the test's block.
struct App : AppWindow {
    /// The computer's address in the local network, as the home page's scan reads it.
    std::shared_ptr<std::optional<QString>> lanAddress;

    explicit App(const QUrl &updateInfo) : App(updateInfo, std::make_shared<std::optional<QString>>()) {}

private:
    App(const QUrl &updateInfo, std::shared_ptr<std::optional<QString>> lan)
        : AppWindow({.localIpAddress = [lan] { return *lan; },
                     .scanner = true,
                     .more = {updateInfoUrlProvider.overrideWithValue(updateInfo)}}),
          lanAddress(std::move(lan))
    {}

public:

    /// Shows the window at `width` and makes it the active one, so that it takes keys.
    bool show(int width = 1280, int height = 800)
    {
        window->resize(width, height);
        window->show();
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
    NewProvisionState state() { return container->read(newProvisionProvider); }
    QWidget *sideMenu() { return window->shell()->sideMenu(); }
    QWidget *page() { return router->currentPage(); }
};

QWidget *focused() { return QApplication::focusWidget(); }

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("(nothing)");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" \"") + w->accessibleName() + QLatin1Char('"');
    return name;
}

/// The relative luminance of a colour as painted (sRGB).
double luminance(QRgb p)
{
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

/// The contrast of the text in `rect` of `image` with its background: the most frequent
/// colour there is the background, the pixel furthest from it the core of the text.
double textContrast(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    const double lb = luminance(background);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double l = luminance(it.key());
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

/// Every place the focus went while it lived, in order.
class FocusTrail : public QObject {
public:
    FocusTrail()
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            m_places << QPointer<QWidget>(now);
            m_names << describe(now);
        });
    }
    /// The places that lie in `area`, described.
    QStringList within(QWidget *area) const
    {
        QStringList out;
        for (qsizetype i = 0; i < m_places.size(); ++i)
            if (m_places[i] && (m_places[i] == area || area->isAncestorOf(m_places[i])))
                out << m_names[i];
        return out;
    }
    QString all() const { return m_names.join(QStringLiteral(" -> ")); }
    void clear()
    {
        m_places.clear();
        m_names.clear();
    }

private:
    QList<QPointer<QWidget>> m_places;
    QStringList m_names;
};

/// The reason of the latest focus change, as the widget that took the focus heard it.
class FocusReasons : public QObject {
public:
    FocusReasons() { qApp->installEventFilter(this); }
    Qt::FocusReason last() const { return m_last; }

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

/// One key press and release where the focus is, as the keyboard sends it.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = focused() ? focused() : QApplication::activeWindow();
    QTest::keyClick(target, key, modifiers);
}

/// Presses Tab until the focus is on a control that `wanted` accepts (at most a round of
/// the window).
bool tabTo(const std::function<bool(QWidget *)> &wanted)
{
    for (int i = 0; i < 200; ++i) {
        if (focused() && wanted(focused()))
            return true;
        press(Qt::Key_Tab);
    }
    return false;
}

/// The Tab stops that `key` (Tab or Backtab) reaches from `start`, `start` first, until
/// the focus comes back to it; `fault` tells when it does not.
QList<QWidget *> focusCycle(QWidget *start, Qt::Key key, QString &fault)
{
    start->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    QList<QWidget *> seen{start};
    for (int i = 0; i < 300; ++i) {
        press(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *now = focused();
        if (now == start)
            return seen;
        if (!now || seen.contains(now)) {
            fault = QStringLiteral("comes to %1 again and never back to the start").arg(describe(now));
            return seen;
        }
        seen << now;
    }
    fault = QStringLiteral("does not come back to the start");
    return seen;
}

QString describeAll(const QList<QWidget *> &widgets)
{
    QStringList names;
    for (QWidget *w : widgets)
        names << describe(w);
    return QStringLiteral("\n  ") + names.join(QStringLiteral("\n  "));
}

/// The shown widget of that object name in any window (a dialog of its own, or a card
/// over a window), or null.
QWidget *shownNamed(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (w->objectName() == name)
            return w;
        for (QWidget *child : w->findChildren<QWidget *>(name)) {
            if (child->isVisible())
                return child;
        }
    }
    return nullptr;
}

/// How many requests the device received that carry `pair` ("reboot_device=1").
int requestsWith(const sim::SimDevice &sim, const QByteArray &pair)
{
    int n = 0;
    for (const sim::SimRecordedRequest &r : sim.requests())
        n += r.target.contains(pair) || r.body.contains(pair);
    return n;
}

/// Runs `input` from the event loop, as a user's input arrives while the app waits.
void postInput(std::function<void()> input)
{
    QTimer::singleShot(0, qApp, std::move(input));
}

/// One way of saying "back" to the window, as the keyboard or the mouse gives it.
void sayBack(QWindow *window, const QString &way)
{
    if (way == QLatin1String("mouse back"))
        QTest::mouseClick(window, Qt::BackButton, {}, QPoint(window->width() / 2, window->height() / 2));
    else if (way == QLatin1String("Alt+Left"))
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    else if (way == QLatin1String("Back key"))
        QTest::keyClick(window, Qt::Key_Back);
    else
        QTest::keyClick(window, Qt::Key_Escape);
}

/// Where `w` lies in the scrolling content of the device page (the same at any scroll
/// position); above the content (the title bar) counts as above everything in it.
QRect placeIn(QWidget *content, QWidget *w)
{
    if (content->isAncestorOf(w))
        return QRect(w->mapTo(content, QPoint(0, 0)), w->size());
    return QRect(QPoint(w->mapToGlobal(QPoint(0, 0)).x(), -100000), w->size());
}

/// `next` comes after `previous` in reading order: below it, or on its line and to its right.
bool readsAfter(const QRect &previous, const QRect &next)
{
    const bool sameLine = next.top() < previous.bottom() && previous.top() < next.bottom();
    return sameLine ? next.left() >= previous.left() : next.top() >= previous.bottom() - 1;
}

} // namespace

class TstKeyboardFocus : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::optional<sim::TestCertificateAuthority> m_ca;
    std::unique_ptr<sim::UpdateInfoSim> m_info;
    std::unique_ptr<sim::SimDevice> m_brenvo;

    std::unique_ptr<sim::SimDevice> startDevice(int host, const QString &type)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = testAddress(host);
        cfg.setupDone = true;
        auto sim = std::make_unique<sim::SimDevice>(cfg);
        sim->start();
        return sim;
    }

    /// The device page of `device`, opened from home, once its firmware offer is shown.
    DeviceScreen *openDevice(App &app, const DevDevice &device)
    {
        app.router->go(HomeRoute{});
        (void)app.router->push(DeviceRoute{device});
        auto *screen = qobject_cast<DeviceScreen *>(app.page());
        if (!screen)
            return nullptr;
        if (!QTest::qWaitFor([&] { return screen->model().offeredVersion.has_value(); }, kWaitFloorMs))
            return nullptr;
        if (auto *card = screen->statusCard())
            (void)QTest::qWaitFor([card] { return !card->view().skeleton; }, kWaitFloorMs);
        QTest::qWait(100); // layout passes
        return screen;
    }

    /// The Brenvo's page with its statistics shown and laid out; all null when it does not
    /// get there.
    struct StatisticsPage {
        DeviceScreen *screen = nullptr;
        QScrollArea *area = nullptr;
        DeviceStatisticsSection *stats = nullptr;
    };
    StatisticsPage openStatistics(App &app)
    {
        DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
        if (!screen)
            return {};
        StatisticsPage page{screen, screen->findChild<QScrollArea *>(), screen->findChild<DeviceStatisticsSection *>()};
        if (!page.area || !page.stats ||
            !QTest::qWaitFor([&] { return page.stats->view() == DeviceStatisticsSection::View::Data; }, kWaitFloorMs))
            return {};
        QTest::qWait(100);
        return page;
    }

    /// The wizard of the Brenvo at the language page, its language chosen.
    NewProvisionStepper *openWizard(App &app)
    {
        if (!openDevice(app, deviceOf(*m_brenvo)))
            return nullptr;
        (void)app.router->push(NewProvisionRoute{std::any(deviceOf(*m_brenvo))});
        auto *host = qobject_cast<NewProvisionStepper *>(app.page());
        if (!host || !QTest::qWaitFor([&] { return host->pageWidget() != nullptr; }, kWaitFloorMs))
            return nullptr;
        app.run()->selectLanguage(DeviceLanguage::english);
        return host;
    }

    /// The wizard at the adjustable Modbus editor, or with `review` at the review of its
    /// settings (the meter's address a closed port).
    NewProvisionStepper *openAdvanced(App &app, bool review)
    {
        NewProvisionStepper *host = openWizard(app);
        if (!host)
            return nullptr;
        app.run()->nextStep();
        app.run()->selectMode(MainMode::mode1);
        app.run()->nextStep();
        app.run()->selectAdvancedPeripherySetup();
        app.run()->nextStep();
        if (review) {
            AdvancedModbusConfig config;
            config.ip = testHost(9); // nothing listens there
            app.run()->updateAdvancedConfig(config);
            app.run()->nextStep();
        }
        const ProvisionStep step = review ? ProvisionStep::advancedReview : ProvisionStep::advancedPeripherySetup;
        if (app.state().currentPage() != step)
            return nullptr;
        QTest::qWait(100); // the page is built and laid out
        return host;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        // Newer controller firmware is offered: the device page shows its firmware row as a link.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed to make the test certificate authority");
        m_ca = sim::TestCertificateAuthority::generate();
        sim::trustForThisProcess(*m_ca); // this test process only
        m_info = std::make_unique<sim::UpdateInfoSim>(m_ca->issueServer(testAddress(5)));
        QVERIFY(m_info->listen(testAddress(5)));
        m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600"));
        m_brenvo = startDevice(20, QStringLiteral("brenvo9s"));
    }

    void cleanupTestCase() { testing::endLeftoverWaits(); }

    // A control that is disabled or hidden while it has the focus leaves the focus in the
    // page: on the control that takes over, on the control after it, or on the control
    // itself again once it is back. The focus never passes through the side menu, and the
    // key pressed next does what it does there.
    void focusStaysInThePage_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("wizard Next onto a page without a choice: the new page's first control") << "next";
        QTest::newRow("Test Connection while it tests: the button again afterwards") << "test";
        QTest::newRow("Modbus review, Test Connection: the button again afterwards") << "review test";
        QTest::newRow("date forward reaching today: the control after it, Tab goes on") << "forward";
        QTest::newRow("a control gives the focus up (the typing ends): Tab goes on in the page") << "given up";
        QTest::newRow("a new offer rebuilds the device header: the IP address keeps it") << "rebuild row";
        QTest::newRow("a new offer rebuilds the device tiles: the tile keeps it") << "rebuild tile";
    }
    void focusStaysInThePage()
    {
        QFETCH(QString, scenario);
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        FocusTrail trail;
        if (scenario == "next") {
            NewProvisionStepper *host = openWizard(app);
            QVERIFY(host);
            QTRY_VERIFY(host->nextButton()->isEnabled());
            host->nextButton()->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), host->nextButton());
            trail.clear();
            press(Qt::Key_Space);
            QTRY_COMPARE(app.state().currentPage(), std::optional(ProvisionStep::modeSelection));
            auto *mode = qobject_cast<ModeSelection *>(host->pageWidget());
            QVERIFY(mode);
            QVERIFY(!host->nextButton()->isEnabled());
            QTRY_COMPARE(focused(), static_cast<QWidget *>(mode->tiles().first()->row()));
            // Space chooses there: no question about discarding the run.
            press(Qt::Key_Space);
            QTRY_COMPARE(app.state().modeConfig()->selectedMode, std::optional(MainMode::mode1));
            QTest::qWait(50);
            QVERIFY(!host->abortDialog());
            QCOMPARE(app.page(), host);
        } else if (scenario == "test" || scenario == "review test") {
            NewProvisionStepper *host = openWizard(app);
            QVERIFY(host);
            app.run()->nextStep();
            app.run()->selectMode(MainMode::mode1);
            app.run()->nextStep();
            QPushButton *test = nullptr;
            if (scenario == "test") {
                const Vendor vendor = gridmoorVendor(false);
                app.run()->selectManualVendor(vendor);
                QTRY_VERIFY(app.state().docStepAvailable().has_value());
                for (int guard = 0; guard < 6 && app.state().currentPage() != ProvisionStep::manualIpConfiguration;
                     ++guard) {
                    if (app.state().currentPage() == ProvisionStep::vendorDocumentation)
                        app.run()->setExternalDocsAcknowledged(true);
                    if (app.state().currentPage() == ProvisionStep::peripherySelection) {
                        app.run()->selectManualProduct(vendor.products.first());
                        app.run()->setManualIp(testHost(9)); // nothing listens there
                    }
                    app.run()->nextStep();
                }
                QCOMPARE(app.state().currentPage(), std::optional(ProvisionStep::manualIpConfiguration));
                QTRY_VERIFY(qobject_cast<ManualIpConfiguration *>(host->pageWidget()));
                test = qobject_cast<ManualIpConfiguration *>(host->pageWidget())->testButton();
            } else {
                app.run()->selectAdvancedPeripherySetup();
                app.run()->nextStep();
                AdvancedModbusConfig config;
                config.ip = testHost(9); // nothing listens there
                app.run()->updateAdvancedConfig(config);
                app.run()->nextStep();
                QCOMPARE(app.state().currentPage(), std::optional(ProvisionStep::advancedReview));
                QTRY_VERIFY(qobject_cast<AdvancedReview *>(host->pageWidget()));
                test = qobject_cast<AdvancedReview *>(host->pageWidget())->testButton();
            }
            QTest::qWait(50);
            QVERIFY(test && test->isEnabled());
            test->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), test);
            trail.clear();
            press(Qt::Key_Space);
            QVERIFY(!test->isEnabled()); // testing
            QTRY_VERIFY(test->isEnabled());
            QTRY_COMPARE(focused(), static_cast<QWidget *>(test));
            // Space tests again: no question about discarding the run.
            press(Qt::Key_Space);
            QVERIFY(!test->isEnabled());
            QTest::qWait(50);
            QVERIFY(!host->abortDialog());
            QCOMPARE(app.page(), host);
        } else if (scenario == "forward") {
            DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
            QVERIFY(screen);
            auto *stats = screen->findChild<DeviceStatisticsSection *>();
            QVERIFY(stats);
            stats->navigator()->backButton()->click(); // yesterday: forward leads to today
            QTRY_VERIFY(stats->navigator()->forwardButton()->isEnabled());
            stats->navigator()->forwardButton()->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), stats->navigator()->forwardButton());
            trail.clear();
            press(Qt::Key_Space);
            QTRY_VERIFY(!stats->navigator()->forwardButton()->isEnabled());
            // A control after the arrow in the section takes the focus (which one depends on
            // how far the section has rebuilt its chart by then), and Tab goes on from it in
            // the page.
            QWidget *forward = stats->navigator()->forwardButton();
            QTRY_VERIFY2(focused() && focused() != forward && stats->isAncestorOf(focused()) && focused()->isVisible(),
                         qPrintable(describe(focused())));
            // Tab is pressed once the section shows the new day (or says why it cannot), so
            // the page it goes along is the one the user sees.
            QTRY_VERIFY(stats->view() != DeviceStatisticsSection::View::Loading);
            QTRY_VERIFY2(focused() && stats->isAncestorOf(focused()) && focused()->isVisible(),
                         qPrintable(describe(focused())));
            QWidget *landed = focused();
            // On to the next control as the page reads; from the page's last (the section may
            // end the page) into the frame.
            const QList<QWidget *> order = tabStopsInReadingOrder(screen);
            const bool last = !order.isEmpty() && order.last() == landed;
            // The hand-over passed nowhere else; Tab itself may lead into the frame.
            QVERIFY2(trail.within(app.sideMenu()).isEmpty(), qPrintable(trail.all()));
            const bool stop = isTabStop(landed);
            // While the chart is rebuilt the focus may rest on the section's date row
            // itself, which is no Tab stop: Tab goes on from where it stands, to a control
            // after it in the page, or into the frame when none follows. (Where they stand is
            // read before Tab, which scrolls the page to what it reaches.)
            const QPoint at = landed->mapTo(screen, QPoint(0, 0));
            QList<QWidget *> following;
            for (QWidget *w : order) {
                const QPoint p = w->mapTo(screen, QPoint(0, 0));
                if (p.y() > at.y() || (p.y() == at.y() && p.x() > at.x()))
                    following << w;
            }
            press(Qt::Key_Tab);
            if (stop)
                QVERIFY2(focused() != landed && screen->isAncestorOf(focused()) != last,
                         qPrintable(describe(landed) + QStringLiteral(" -> ") + describe(focused())));
            else
                QVERIFY2(screen->isAncestorOf(focused()) ? following.contains(focused()) : following.isEmpty(),
                         qPrintable(describe(landed) + QStringLiteral(" -> ") + describe(focused())));
            trail.clear();
        } else if (scenario == "given up") {
            DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
            QVERIFY(screen);
            QWidget *tile = screen->tile(DeviceTile::reboot);
            tile->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), tile);
            trail.clear();
            tile->clearFocus();
            QTest::qWait(50);
            press(Qt::Key_Tab);
            QVERIFY2(focused() == screen->tile(DeviceTile::factoryReset), qPrintable(trail.all()));
        } else if (scenario.startsWith(QLatin1String("rebuild"))) {
            DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
            QVERIFY(screen);
            const bool row = scenario.endsWith(QLatin1String("row"));
            QWidget *control = row ? static_cast<QWidget *>(screen->infoRows().value(1))
                                   : static_cast<QWidget *>(screen->tile(DeviceTile::reboot));
            control->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), control);
            trail.clear();
            // Another version is offered now; F5 reads the device again.
            m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022520-p0001300-s0000600"));
            press(Qt::Key_F5);
            QTRY_COMPARE(screen->model().offeredVersion, std::optional(QStringLiteral("b0022520")));
            m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600"));
            QWidget *again = row ? static_cast<QWidget *>(screen->infoRows().value(1))
                                 : static_cast<QWidget *>(screen->tile(DeviceTile::reboot));
            QVERIFY(again != control); // built anew
            QTRY_COMPARE(focused(), again);
        }
        const QStringList inMenu = trail.within(app.sideMenu());
        QVERIFY2(inMenu.isEmpty(), qPrintable(trail.all()));
    }

    // The device page's links are Tab stops: a full Tab cycle from the title bar meets the
    // IP address and the firmware row with the update offer (the only way into the update),
    // and Space or Enter there opens the update. Back from there (Alt+Left), the firmware
    // row has the focus again.
    void deviceLinksAreTabStops_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("Space on the firmware row") << Qt::Key_Space;
        QTest::newRow("Enter on the firmware row") << Qt::Key_Return;
    }
    void deviceLinksAreTabStops()
    {
        QFETCH(Qt::Key, key);
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
        QVERIFY(screen);
        QWidget *start = screen->appBar()->leading();
        start->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), start);
        QWidget *firmware = nullptr;
        QStringList rows;
        for (int i = 0; i < 200; ++i) {
            press(Qt::Key_Tab);
            if (focused() == start)
                break;
            for (QWidget *w = focused(); w && w != screen; w = w->parentWidget()) {
                if (auto *row = qobject_cast<InfoRow *>(w)) {
                    rows << row->spec().label;
                    QVERIFY2(!focused()->accessibleName().isEmpty(), qPrintable(describe(focused())));
                    if (row->spec().label == texts().device.firmware())
                        firmware = focused();
                    break;
                }
            }
        }
        QCOMPARE(focused(), start); // the cycle came round
        QCOMPARE(rows, (QStringList{texts().device.ipAddress(), texts().device.firmware()}));
        firmware->setFocus(Qt::TabFocusReason);
        press(key);
        QTRY_COMPARE(app.router->path(), QStringLiteral("/firmware-update"));
        QTest::qWait(100);
        FocusTrail trail;
        press(Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(app.router->path(), QStringLiteral("/device"));
        QTRY_COMPARE(focused(), static_cast<QWidget *>(screen->infoRows().value(3)));
        QVERIFY2(trail.within(app.sideMenu()).isEmpty(), qPrintable(trail.all()));
    }

    // The focus ring of the firmware row (a link to the update) goes round the row: it
    // paints over none of the row's texts and icons, and encloses them all.
    void firmwareRingGoesRoundTheRow()
    {
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
        QVERIFY(screen);
        InfoRow *row = nullptr;
        for (InfoRow *r : screen->infoRows())
            if (r->isVisible() && r->spec().label == texts().device.firmware())
                row = r;
        QVERIFY(row && row->hintLabel());
        screen->appBar()->leading()->setFocus(Qt::TabFocusReason);
        const QImage bare = row->grab().toImage();
        row->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), static_cast<QWidget *>(row));
        const QImage ringed = row->grab().toImage();
        QCOMPARE(ringed.size(), bare.size());
        // The parts of the row: its label, value, icon and hint.
        QList<QRect> parts;
        for (QWidget *part : row->findChildren<QWidget *>()) {
            if (part->isVisible() && qobject_cast<QLabel *>(part))
                parts << QRect(part->mapTo(row, QPoint(0, 0)), part->size());
        }
        QVERIFY(parts.size() >= 3);
        QRect ring;
        QStringList over;
        const qreal dpr = ringed.devicePixelRatio();
        for (int y = 0; y < ringed.height(); ++y) {
            for (int x = 0; x < ringed.width(); ++x) {
                if (ringed.pixel(x, y) == bare.pixel(x, y))
                    continue;
                const QPoint at(int(x / dpr), int(y / dpr));
                ring |= QRect(at, QSize(1, 1));
                for (const QRect &part : parts)
                    if (part.contains(at) && over.size() < 5)
                        over << QStringLiteral("%1,%2 in the part at %3,%4 %5 x %6")
                                    .arg(at.x()).arg(at.y()).arg(part.x()).arg(part.y())
                                    .arg(part.width()).arg(part.height());
            }
        }
        QVERIFY2(over.isEmpty(), qPrintable(QStringLiteral("the ring paints over the row's content: ") +
                                            over.join(QStringLiteral("; "))));
        for (const QRect &part : parts)
            QVERIFY2(ring.adjusted(1, 1, -1, -1).contains(part),
                     qPrintable(QStringLiteral("ring %1,%2 %3 x %4 does not enclose the part at %5,%6 %7 x %8")
                                    .arg(ring.x()).arg(ring.y()).arg(ring.width()).arg(ring.height())
                                    .arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height())));
    }

    // Tab follows the device page as the user sees it: top to bottom and left to right,
    // the same on every visit, and each control it reaches is scrolled into view (clear of
    // the pinned timespan tabs). Backtab goes the same way back.
    void tabFollowsTheDevicePage_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide window") << 1280;
        QTest::newRow("narrow window") << 600;
    }
    void tabFollowsTheDevicePage()
    {
        QFETCH(int, width);
        App app(m_info->baseUrl());
        QVERIFY(app.show(width, 800));
        QStringList firstVisit;
        for (int visit = 0; visit < 2; ++visit) {
            const auto [screen, area, stats] = openStatistics(app);
            QVERIFY(stats);
            QWidget *content = area->widget();
            QWidget *start = screen->appBar()->leading();
            start->setFocus(Qt::TabFocusReason);
            QList<QWidget *> walked{start};
            QStringList faults;
            for (int i = 0; i < 200; ++i) {
                press(Qt::Key_Tab);
                QWidget *now = focused();
                if (!now || !screen->isAncestorOf(now) || now == start)
                    break;
                walked << now;
                if (content->isAncestorOf(now)) {
                    QRect seen = area->viewport()->rect();
                    if (stats->pinnedTabs() && stats->pinnedTabs()->isVisible() &&
                        !stats->pinnedTabs()->isAncestorOf(now))
                        seen.setTop(ChartTimespanTabs::kHeight);
                    const QRect at(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
                    if (!seen.contains(at.topLeft()) || !seen.contains(at.bottomRight()))
                        faults << QStringLiteral("%1 out of view at %2,%3 (view %4..%5)")
                                      .arg(describe(now))
                                      .arg(at.x())
                                      .arg(at.y())
                                      .arg(seen.top())
                                      .arg(seen.bottom());
                }
            }
            QStringList names;
            for (qsizetype i = 0; i < walked.size(); ++i) {
                names << describe(walked[i]);
                if (i > 0 && !readsAfter(placeIn(content, walked[i - 1]), placeIn(content, walked[i])))
                    faults << QStringLiteral("%1 comes before %2 on the page")
                                  .arg(describe(walked[i]), describe(walked[i - 1]));
            }
            QVERIFY2(walked.size() > 10, qPrintable(names.join(QStringLiteral("\n  "))));
            QVERIFY2(faults.isEmpty(),
                     qPrintable(faults.join(QStringLiteral("\n  ")) + QStringLiteral("\nwalked:\n  ") +
                                names.join(QStringLiteral("\n  "))));
            // Backtab from the last stop goes the same way back.
            QList<QWidget *> back{walked.last()};
            walked.last()->setFocus(Qt::TabFocusReason);
            for (qsizetype i = 1; i < walked.size(); ++i) {
                press(Qt::Key_Backtab);
                back.prepend(focused());
            }
            QCOMPARE(back, walked);
            if (visit == 0)
                firstVisit = names;
            else
                QCOMPARE(names, firstVisit);
            app.router->back();
        }
    }

    // Tab and Shift+Tab are mirror images on every page: a full round of Tab from the
    // page's first control meets the app bar's back button and the side menu, and a full
    // round of Shift+Tab meets the same controls in the opposite order. On the home page
    // the controls come in reading order: the discovered devices before the cards below
    // them.
    void tabAndBacktabAreMirrorImages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::newRow("home with device tiles") << "home" << 1280;
        QTest::newRow("home with device tiles, narrow") << "home" << 600;
        QTest::newRow("device page") << "device" << 1280;
        QTest::newRow("wizard, adjustable Modbus editor") << "editor" << 1280;
        QTest::newRow("wizard, review of the adjustable Modbus settings") << "review" << 1280;
    }
    void tabAndBacktabAreMirrorImages()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        App app(m_info->baseUrl());
        QVERIFY(app.show(width, 800));
        QWidget *start = nullptr;
        QWidget *back = nullptr;
        if (page == "home") {
            // The scan of the test's block finds the simulated device.
            *app.lanAddress = testHost(10);
            app.router->go(HomeRoute{});
            app.container->notifier(networkScannerProvider)->reset();
            app.container->notifier(networkScannerProvider)->resolveAndScan();
            QVERIFY(QTest::qWaitFor([&] { return !app.container->read(networkScannerProvider).isScanning(); },
                                    kWaitFloorMs));
            QVERIFY(!app.container->read(networkScannerProvider).devices().isEmpty());
            QTest::qWait(100);
            auto *home = app.page()->findChild<LandingPage *>();
            if (!home)
                home = qobject_cast<LandingPage *>(app.page());
            QVERIFY(home);
            if (auto *narrow = home->findChild<PageScaffold *>(QStringLiteral("narrowLayout")); narrow && narrow->isVisible())
                start = narrow->appBar()->leading();
            else
                start = app.window->shell()->sideMenu()->tile(texts().menu.home());
        } else if (page == "device") {
            DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
            QVERIFY(screen);
            start = back = screen->appBar()->leading();
        } else {
            NewProvisionStepper *host = openAdvanced(app, page == "review");
            QVERIFY(host);
            start = back = host->appBar()->leading();
        }
        QVERIFY(start && start->isVisible());
        QString fault;
        const QList<QWidget *> forward = focusCycle(start, Qt::Key_Tab, fault);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("Tab ") + fault + describeAll(forward)));
        const QList<QWidget *> backward = focusCycle(start, Qt::Key_Backtab, fault);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("Shift+Tab ") + fault + describeAll(backward)));
        QList<QWidget *> mirrored{start};
        for (qsizetype i = forward.size() - 1; i >= 1; --i)
            mirrored << forward[i];
        QVERIFY2(backward == mirrored, qPrintable(QStringLiteral("Tab:") + describeAll(forward) +
                                                  QStringLiteral("\nShift+Tab:") + describeAll(backward)));
        if (back)
            QVERIFY2(forward.contains(back), qPrintable(describeAll(forward)));
        QWidget *menu = app.sideMenu();
        if (menu->isVisible())
            QVERIFY2(std::any_of(forward.begin(), forward.end(), [menu](QWidget *w) { return menu->isAncestorOf(w); }),
                     qPrintable(describeAll(forward)));
        if (page == "home") {
            QList<QWidget *> inPage;
            for (QWidget *w : forward)
                if (app.page()->isAncestorOf(w))
                    inPage << w;
            QList<QWidget *> reading;
            for (QWidget *w : tabStopsInReadingOrder(app.page()))
                if (w->isEnabled())
                    reading << w;
            QVERIFY2(inPage == reading, qPrintable(QStringLiteral("Tab:") + describeAll(inPage) +
                                                   QStringLiteral("\nreading order:") + describeAll(reading)));
        }
    }

    // Going back means one thing: with a question or the feedback card over the device
    // page, the wizard or the firmware update page, every way of going back closes what
    // stands over the page and does nothing else. A question answers "no": the focus never
    // reaches the button that acts, and nothing acts (the device receives no reboot or
    // reset, no update starts, the wizard keeps its run). The page stays where it is, and
    // nothing asks about leaving it.
    void goingBackAnswersNo_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("way");
        const QList<std::pair<const char *, const char *>> cases{
            {"device", "Reboot"},           {"device", "Factory Reset"}, {"wizard", "Discard setup?"},
            {"firmware update", "Update"},  {"device", "feedback"},      {"wizard", "feedback"},
            {"firmware update", "feedback"}};
        for (const auto &[page, over] : cases) {
            for (const char *way : {"Alt+Left", "Back key", "mouse back", "Escape"})
                QTest::addRow("%s, %s: %s", page, over, way)
                    << QString::fromLatin1(page) << QString::fromLatin1(over) << QString::fromLatin1(way);
        }
    }
    void goingBackAnswersNo()
    {
        QFETCH(QString, page);
        QFETCH(QString, over);
        QFETCH(QString, way);
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        const bool feedback = over == QLatin1String("feedback");
        const int reboots = requestsWith(*m_brenvo, "reboot_device=1");
        const int resets = requestsWith(*m_brenvo, "factory_reset=1");
        QPointer<QWidget> shown;
        QPointer<QWidget> opener;
        if (page == QLatin1String("wizard")) {
            NewProvisionStepper *host = openWizard(app);
            QVERIFY(host);
            shown = host;
            opener = host->nextButton();
        } else {
            DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
            QVERIFY(screen);
            shown = screen;
            if (over == QLatin1String("Reboot") || over == QLatin1String("Factory Reset"))
                opener = screen->tile(over == QLatin1String("Reboot") ? DeviceTile::reboot : DeviceTile::factoryReset);
        }
        if (page == QLatin1String("firmware update")) {
            (void)app.router->push(FirmwareUpdateRoute{deviceOf(*m_brenvo)});
            QTRY_COMPARE(app.router->path(), QStringLiteral("/firmware-update"));
            shown = app.page();
            QTRY_VERIFY((opener = shown->findChild<QPushButton *>(QStringLiteral("FwUpdateButton"))) &&
                        opener->isVisible());
        }
        if (feedback)
            opener = qobject_cast<SideMenu *>(app.sideMenu())->tile(texts().feedback.title());
        QVERIFY(opener && shown);
        QTRY_VERIFY(opener->isEnabled());
        const QString location = app.router->location();
        QWindow *window = app.window->windowHandle();
        // Asked or opened as the user does it: Space on the control, Escape in the wizard.
        const Qt::Key ask = over == QLatin1String("Discard setup?") ? Qt::Key_Escape : Qt::Key_Space;
        postInput([opener, window, ask] {
            opener->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window, ask);
        });
        QPointer<WindowOverlay> overlay;
        QTRY_VERIFY((overlay = app.window->findChild<WindowOverlay *>()) && overlay->isVisible());
        QPointer<QWidget> act;
        if (auto *question = qobject_cast<ConfirmOverlay *>(overlay.data())) {
            QCOMPARE(focused(), static_cast<QWidget *>(question->cancelButton()));
            act = question->confirmButton();
        } else {
            QVERIFY(qobject_cast<FeedbackDialog *>(overlay.data()));
            QVERIFY(overlay->card()->isAncestorOf(focused()));
        }
        const QString acting = describe(act);
        FocusTrail trail;
        postInput([window, way] { sayBack(window, way); });
        QTRY_VERIFY2(!overlay || !overlay->isVisible(), qPrintable(trail.all()));
        if (act)
            QVERIFY2(!trail.all().contains(acting), qPrintable(trail.all()));
        // Space where the focus is now, as the user went on, acts on nothing in the card.
        QVERIFY2(!overlay || !overlay->isAncestorOf(focused()), qPrintable(describe(focused())));
        QTest::qWait(100);
        QCOMPARE(requestsWith(*m_brenvo, "reboot_device=1"), reboots);
        QCOMPARE(requestsWith(*m_brenvo, "factory_reset=1"), resets);
        QCOMPARE(app.container->read(fwUpdateRunnerProvider(deviceOf(*m_brenvo))), FwUpdateProgress{});
        // The page stays, and nothing asks about leaving it.
        QCOMPARE(app.page(), shown.data());
        QCOMPARE(app.router->location(), location);
        QVERIFY(!shownNamed(QStringLiteral("abortDialog")));
        if (page == QLatin1String("wizard"))
            QCOMPARE(app.state().currentPage(), std::optional(ProvisionStep::languageSelection));
        if (way == QLatin1String("Escape"))
            QCOMPARE(focused(), opener.data());
    }

    // Return and keypad Enter press the focused push or tool button, as Space does, where
    // the user meets it in the window, and the button does its work: a scan starts, the
    // saved keys are cleared (once the question is answered "yes" with Space), the address
    // is checked (also by Return in its last box), the page goes back, the date picker,
    // the menu or the drawer opens. In a question they press its focused button too: on
    // Cancel, where it opens, they answer "no" and the keys stay; on "Clear cache" they
    // answer "yes" and the keys are cleared.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        const QList<std::tuple<const char *, Qt::Key, Qt::KeyboardModifiers>> keys{
            {"Return", Qt::Key_Return, Qt::NoModifier}, {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
        for (const char *button :
             {"Home, Force Rescan", "Settings, Clear cache", "Manual Setup, Check Connection",
              "Manual Setup, last part of the address", "app bar, Back", "statistics, Choose a date",
              "narrow home, More options", "narrow home, menu button", "question, Cancel", "question, Clear cache"}) {
            for (const auto &[name, key, modifiers] : keys)
                QTest::addRow("%s: %s", button, name)
                    << QString::fromLatin1(button) << int(key) << int(modifiers.toInt());
        }
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto pressKey = [key, modifiers] {
            press(Qt::Key(key), Qt::KeyboardModifiers::fromInt(modifiers));
        };
        App app(m_info->baseUrl());
        QVERIFY(app.show(button.startsWith(QLatin1String("narrow")) ? 480 : 1280));
        const auto focusOn = [](QWidget *control) {
            if (!control || !control->isVisible())
                return false;
            control->setFocus(Qt::TabFocusReason);
            return focused() == control;
        };
        if (button == QLatin1String("Home, Force Rescan")) {
            // Home's own scan at start finds no address; the next one finds the block.
            QTRY_VERIFY(app.container->read(networkScannerProvider).requiresLan());
            *app.lanAddress = testHost(10);
            bool scanned = false;
            auto watch = app.container->watch(networkScannerProvider, [&] {
                scanned = scanned || app.container->read(networkScannerProvider).isScanning();
            });
            QVERIFY(focusOn(app.page()->findChild<QToolButton *>(QStringLiteral("forceRescan"))));
            pressKey();
            QTRY_VERIFY(scanned);
        } else if (button.startsWith(QLatin1String("Settings")) || button.startsWith(QLatin1String("question"))) {
            std::shared_ptr<DevicePasswordCache> keys = app.container->read(devicePasswordCacheProvider);
            waitForTask(keys->write(QStringLiteral("SN-RETURN"), QStringLiteral("device-key")));
            app.router->go(SettingsRoute{});
            auto *trash = app.page()->findChild<QToolButton *>(QStringLiteral("KeysClear"));
            QVERIFY(trash);
            QTRY_VERIFY(trash->isVisible());
            QVERIFY(focusOn(trash));
            if (button.startsWith(QLatin1String("question")))
                press(Qt::Key_Space); // the question opens as it always did
            else
                pressKey();
            ConfirmOverlay *question = nullptr;
            QTRY_VERIFY((question = app.window->findChild<ConfirmOverlay *>()) && question->isVisible());
            QCOMPARE(focused(), static_cast<QWidget *>(question->cancelButton()));
            QPointer<ConfirmOverlay> open(question);
            if (button.startsWith(QLatin1String("question"))) {
                const bool yes = button.endsWith(QLatin1String("Clear cache"));
                if (yes)
                    QVERIFY(focusOn(question->confirmButton()));
                pressKey();
                QTRY_VERIFY(!open);
                if (yes) {
                    QTRY_COMPARE(waitForTask(keys->count()), 0);
                } else {
                    QTest::qWait(50); // a clearing would have started by now
                    QCOMPARE(waitForTask(keys->count()), 1);
                    QCOMPARE(focused(), static_cast<QWidget *>(trash));
                }
            } else {
                // Only Space on the filled button says "yes".
                QVERIFY(focusOn(question->confirmButton()));
                press(Qt::Key_Space);
                QTRY_VERIFY(!open);
                QTRY_COMPARE(waitForTask(keys->count()), 0);
            }
        } else if (button.startsWith(QLatin1String("Manual Setup"))) {
            (void)app.router->push(ManualSetupRoute{});
            QTRY_COMPARE(app.router->path(), QStringLiteral("/manual-setup"));
            QWidget *page = app.page();
            auto *field = page->findChild<IpAddressField *>();
            QVERIFY(field);
            const QStringList parts = m_brenvo->config().address.toString().split(QLatin1Char('.'));
            for (int i = 0; i < 4; ++i)
                QTest::keyClicks(field->box(i), parts.value(i));
            QVERIFY(field->isComplete());
            if (button.endsWith(QLatin1String("Check Connection")))
                QVERIFY(focusOn(page->findChild<QPushButton *>(QStringLiteral("checkConnection"))));
            else
                QVERIFY(focusOn(field->box(3)));
            pressKey();
            // The check finds the device at the address.
            QTRY_VERIFY(page->findChild<DeviceListTile *>());
        } else if (button == QLatin1String("app bar, Back")) {
            (void)app.router->push(ManualSetupRoute{});
            QTRY_COMPARE(app.router->path(), QStringLiteral("/manual-setup"));
            QToolButton *back = app.window->shell()->backControl();
            QVERIFY(focusOn(back));
            QCOMPARE(back->parentWidget()->objectName(), QStringLiteral("AppBar"));
            pressKey();
            QTRY_COMPARE(app.router->location(), QStringLiteral("/"));
        } else if (button == QLatin1String("statistics, Choose a date")) {
            const auto [screen, area, stats] = openStatistics(app);
            QVERIFY(stats);
            ChartDateNavigator *navigator = stats->navigator();
            QVERIFY(navigator);
            QVERIFY(focusOn(navigator->labelButton()));
            pressKey();
            QTRY_VERIFY(navigator->picker() && navigator->picker()->isVisible());
            navigator->picker()->reject();
        } else if (button == QLatin1String("narrow home, More options")) {
            QToolButton *more = nullptr;
            for (auto *b : app.page()->findChildren<QToolButton *>())
                if (b->isVisible() && b->accessibleName() == texts().menu.moreOptions())
                    more = b;
            QVERIFY(more && more->menu());
            QVERIFY(focusOn(more));
            // The menu runs an event loop of its own: it is closed from there once it shows.
            QPointer<QWidget> opened;
            QTimer watcher;
            connect(&watcher, &QTimer::timeout, this, [&opened] {
                if (QWidget *popup = QApplication::activePopupWidget()) {
                    opened = popup;
                    popup->close();
                }
            });
            watcher.start(10);
            pressKey();
            QTRY_VERIFY(opened);
            QCOMPARE(opened.data(), static_cast<QWidget *>(more->menu()));
        } else if (button == QLatin1String("narrow home, menu button")) {
            QToolButton *menuButton = nullptr;
            for (auto *bar : app.page()->findChildren<AppBar *>())
                if (bar->isVisible() && bar->leadingIcon() == QLatin1String("menu"))
                    menuButton = bar->leading();
            QVERIFY(focusOn(menuButton));
            pressKey();
            QWidget *drawer = nullptr;
            QTRY_VERIFY((drawer = app.window->findChild<QWidget *>(QStringLiteral("DrawerOverlay"))) &&
                        drawer->isVisible());
        } else {
            QFAIL(qPrintable(button));
        }
    }

    // The feedback card holds the window as the questions do: Tab goes round the card,
    // focus put behind it comes back, a click on the side menu closes it and reaches
    // nothing there, going back closes it and goes no further, and after a failed Submit
    // Escape still closes it and the focus goes back to what opened it.
    void feedbackCardHoldsTheWindow()
    {
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        app.router->go(SettingsRoute{});
        QTRY_COMPARE(app.router->location(), QStringLiteral("/settings"));
        auto *menu = qobject_cast<SideMenu *>(app.sideMenu());
        QVERIFY(menu);
        QWindow *window = app.window->windowHandle();
        QPointer<QWidget> opener = menu->tile(texts().feedback.title());
        QVERIFY(opener);
        auto open = [&]() -> FeedbackDialog * {
            postInput([opener, window] {
                opener->setFocus(Qt::TabFocusReason);
                QTest::keyClick(window, Qt::Key_Space);
            });
            FeedbackDialog *card = nullptr;
            if (!QTest::qWaitFor([&] { return (card = app.window->findChild<FeedbackDialog *>()) && card->isVisible(); },
                                 kWaitFloorMs))
                return nullptr;
            return card;
        };
        QPointer<FeedbackDialog> card = open();
        QVERIFY(card);
        QCOMPARE(focused(), static_cast<QWidget *>(card->messageField()));
        QTest::keyClicks(card->messageField(), QStringLiteral("Hello"));

        // Tab and Shift+Tab go round the card; Space and Enter on what they reach act in it.
        FocusTrail trail;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QVERIFY2(card->card()->isAncestorOf(focused()), qPrintable(trail.all()));
        }
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY2(card->card()->isAncestorOf(focused()), qPrintable(trail.all()));
        }
        QVERIFY2(trail.within(app.sideMenu()).isEmpty(), qPrintable(trail.all()));
        // Focus put behind the card comes back to it; Space and Enter there reach no page.
        opener->setFocus(Qt::OtherFocusReason);
        QVERIFY(card->card()->isAncestorOf(focused()));
        card->emailField()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Enter); // the e-mail field's Enter sends; it fails
        QTRY_VERIFY(!card->isSending());
        QCOMPARE(app.router->location(), QStringLiteral("/settings"));
        QVERIFY(card && card->isVisible());

        // A click on the side menu closes the card and reaches nothing there.
        DrawerListTile *home = menu->tile(texts().menu.home());
        QVERIFY(home);
        const QPoint onHome = home->mapTo(app.window.get(), home->rect().center());
        postInput([window, onHome] { QTest::mouseClick(window, Qt::LeftButton, {}, onHome); });
        QTRY_VERIFY(!card);
        QCOMPARE(app.router->location(), QStringLiteral("/settings"));

        // Going back closes the card and goes no further.
        (void)app.router->push(DeviceRoute{deviceOf(*m_brenvo)});
        QTRY_COMPARE(app.router->path(), QStringLiteral("/device"));
        for (const QString &way : {QStringLiteral("Alt+Left"), QStringLiteral("mouse back")}) {
            card = open();
            QVERIFY2(card, qPrintable(way));
            postInput([window, way] { sayBack(window, way); });
            QTRY_VERIFY2(!card, qPrintable(way));
            QTest::qWait(50);
            QCOMPARE(app.router->path(), QStringLiteral("/device"));
        }
        app.router->back();
        QTRY_COMPARE(app.router->location(), QStringLiteral("/settings"));

        // After a failed Submit the focus is in the card: Escape closes it, and the focus
        // goes back to the side menu's entry that opened it.
        card = open();
        QVERIFY(card);
        QTest::keyClicks(card->messageField(), QStringLiteral("Hello"));
        card->submitButton()->setFocus(Qt::TabFocusReason);
        bool pressed = false;
        postInput([window, &pressed] {
            QTest::keyClick(window, Qt::Key_Space);
            pressed = true;
        });
        QTRY_VERIFY(pressed && !card->isSending()); // the back-end's port is closed
        QVERIFY(card->isVisible());
        QCOMPARE(card->messageField()->toPlainText(), QStringLiteral("Hello"));
        QVERIFY2(card->card()->isAncestorOf(focused()), qPrintable(describe(focused())));
        postInput([window] { QTest::keyClick(window, Qt::Key_Escape); });
        QTRY_VERIFY(!card);
        QCOMPARE(focused(), opener.data());
        QCOMPARE(app.router->location(), QStringLiteral("/settings"));
    }

    // Scrolled down until the timespan tabs are pinned at the top, a click on a pinned tab,
    // then the wheel upwards: when the date row comes back the page does not jump, and the
    // focus stays on the tab the user chose, in the band the user sees.
    void pinnedTabsGiveTheirFocusBackWithoutAJump()
    {
        App app(m_info->baseUrl());
        QVERIFY(app.show(1280, 600));
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QScrollBar *bar = area->verticalScrollBar();
        const int tabsAt = stats->tabs()->mapTo(area->widget(), QPoint(0, 0)).y();
        const int start = std::min(tabsAt + 150, bar->maximum());
        QVERIFY2(start > tabsAt + 60, qPrintable(QStringLiteral("the page scrolls to %1 only, the tabs are at %2")
                                                     .arg(bar->maximum())
                                                     .arg(tabsAt)));
        bar->setValue(start);
        QTRY_VERIFY(stats->pinnedTabs() && stats->pinnedTabs()->isVisible());
        QWidget *month = stats->pinnedTabs()->tab(ChartTimespan::month);
        QTest::mouseClick(month, Qt::LeftButton, {}, month->rect().center());
        QTRY_COMPARE(stats->timespan(), ChartTimespan::month);
        QTest::qWait(100);
        FocusTrail trail;
        // Each notch moves the page by one notch's lines, no further.
        const int notch = bar->singleStep() * QApplication::wheelScrollLines();
        QStringList steps;
        bool jumped = false;
        for (int i = 0; i < 20 && stats->pinnedTabs()->isVisible(); ++i) {
            const int before = bar->value();
            const QPoint at = area->viewport()->rect().center();
            QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area->viewport(), &wheel);
            QCoreApplication::processEvents();
            jumped = jumped || before - bar->value() > notch;
            steps << QStringLiteral("%1 -> %2 (focus %3)").arg(before).arg(bar->value()).arg(describe(focused()));
        }
        QTest::qWait(100);
        const QString seen = steps.join(QStringLiteral("\n  ")) + QStringLiteral("\nfocus: ") + trail.all();
        QVERIFY2(!stats->pinnedTabs()->isVisible(), qPrintable(seen));
        QVERIFY2(!jumped && bar->value() > start - 20 * notch, qPrintable(seen));
        // The focus stays on the chosen tab, now the one in the page.
        QVERIFY2(focused() == stats->tabs()->tab(ChartTimespan::month), qPrintable(seen));
        QVERIFY2(trail.within(screen->tile(DeviceTile::newProvision)).isEmpty(), qPrintable(seen));

        // Scrolled down again, the pinned tab has it; Tab goes on along the band and then to
        // the control after the tabs, in view.
        bar->setValue(start);
        QTRY_VERIFY(stats->pinnedTabs()->isVisible());
        QCOMPARE(focused(), static_cast<QWidget *>(month));
        press(Qt::Key_Tab);
        QCOMPARE(focused(), static_cast<QWidget *>(stats->pinnedTabs()->tab(ChartTimespan::year)));
        press(Qt::Key_Tab);
        QWidget *back = stats->navigator()->backButton();
        QCOMPARE(focused(), back);
        QVERIFY(area->viewport()->rect().contains(QRect(back->mapTo(area->viewport(), QPoint(0, 0)), back->size())));
        QVERIFY(!stats->pinnedTabs()->isVisible() ||
                back->mapTo(area->viewport(), QPoint(0, 0)).y() >= ChartTimespanTabs::kHeight);
    }

    // "Choose a date" on the device page, opened from the keyboard in a window of a
    // 1024x600 screen, wide and narrow: all six week rows show whole, the month and the
    // year above them read clearly (at least 4.5:1 as painted), Tab goes round every part
    // of the picker (the month arrows, which turn the page, the month and the year, the
    // days, Cancel and OK) and stays in it, and Escape gives the focus back to the date.
    void datePickerShowsAndReachesEverything_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1024x600") << 1024;
        QTest::newRow("480x600") << 480;
    }
    void datePickerShowsAndReachesEverything()
    {
        QFETCH(int, width);
        App app(m_info->baseUrl());
        QVERIFY(app.show(width, 600));
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QPushButton *date = stats->navigator()->labelButton();
        // Tab to a stop, as a user does (at most a round of the window).
        const auto tabTo = [](QWidget *stop) {
            for (int i = 0; i < 200 && focused() != stop; ++i)
                press(Qt::Key_Tab);
            return focused() == stop;
        };
        QVERIFY(tabTo(date));
        press(Qt::Key_Space);
        QDialog *picker = nullptr;
        QTRY_VERIFY((picker = [] () -> QDialog * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->accessibleName() == texts().chart.pickDate())
                    return d;
            return nullptr;
        }()));
        QVERIFY(QTest::qWaitForWindowActive(picker));
        auto *calendar = picker->findChild<QCalendarWidget *>();
        QVERIFY(calendar);
        auto *days = calendar->findChild<QTableView *>();
        QVERIFY(days && days->model());
        QTest::qWait(50); // laid out
        const QImage shot = picker->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const auto inPicker = [picker](const QWidget *w, const QRect &r) {
            return QRect(w->mapTo(picker, r.topLeft()), r.size());
        };

        // All six week rows, whole, inside what the picker shows.
        // On the screen of 600 px, below a title bar and beside a panel.
        QVERIFY2(picker->frameGeometry().height() <= 600 - 64,
                 qPrintable(QStringLiteral("the picker is %1 px high").arg(picker->frameGeometry().height())));
        const QRect shown = inPicker(days->viewport(), days->viewport()->rect()) & picker->rect();
        const int rows = days->model()->rowCount();
        QVERIFY(rows >= 6);
        for (int row = rows - 6; row < rows; ++row)
            for (int column = 0; column < days->model()->columnCount(); ++column) {
                const QRect cell = inPicker(days->viewport(), days->visualRect(days->model()->index(row, column)));
                QVERIFY2(shown.contains(cell), qPrintable(QStringLiteral("week row %1, day %2 at %3,%4 %5x%6; shown %7,%8 %9x%10")
                                                              .arg(row).arg(column).arg(cell.x()).arg(cell.y())
                                                              .arg(cell.width()).arg(cell.height()).arg(shown.x())
                                                              .arg(shown.y()).arg(shown.width()).arg(shown.height())));
            }

        // The month and the year as painted, each against its own background.
        const QString month = calendar->locale().standaloneMonthName(calendar->monthShown());
        const QString year = QString::number(calendar->yearShown());
        const auto shows = [](QWidget *w, const QString &text) {
            QString t;
            if (auto *box = qobject_cast<QComboBox *>(w))
                t = box->currentText();
            else if (auto *button = qobject_cast<QAbstractButton *>(w))
                t = button->text();
            else
                return false;
            t.remove(QLatin1Char('&'));
            // A year may be written with a group separator ("2,026").
            static const QRegularExpression notDigit(QStringLiteral("\\D"));
            if (text.front().isDigit() && !t.isEmpty() && t.front().isDigit())
                t.remove(notDigit);
            return t == text;
        };
        for (const QString &text : {month, year}) {
            QWidget *header = nullptr;
            for (QWidget *w : picker->findChildren<QWidget *>())
                if (w->isVisible() && shows(w, text))
                    header = w;
            QVERIFY2(header, qPrintable(text));
            const double contrast = textContrast(shot, inPicker(header, header->rect()) & shot.rect());
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("\"%1\" at %2:1").arg(text).arg(contrast, 0, 'f', 2)));
        }

        // Tab goes round the picker: what it reaches, from the first stop back to it.
        const auto round = [] {
            QList<QWidget *> stops;
            for (int i = 0; i < 20 && focused() && !stops.contains(focused()); ++i) {
                stops << focused();
                press(Qt::Key_Tab);
            }
            return stops;
        };
        const auto page = [calendar] { return calendar->yearShown() * 12 + calendar->monthShown(); };
        /// The stops that are buttons turning the page by `step` months when Space presses them.
        const auto turning = [&page, &tabTo](const QList<QWidget *> &stops, int step) {
            for (QWidget *stop : stops) {
                if (!qobject_cast<QAbstractButton *>(stop) || qobject_cast<QPushButton *>(stop))
                    continue;
                if (!tabTo(stop))
                    continue;
                const int before = page();
                press(Qt::Key_Space);
                if (page() - before == step)
                    return stop;
            }
            return static_cast<QWidget *>(nullptr);
        };
        QList<QWidget *> stops = round();
        QStringList names;
        for (QWidget *stop : stops)
            names << describe(stop);
        const QString seen = names.join(QStringLiteral(", "));
        for (QWidget *stop : stops)
            QVERIFY2(picker->isAncestorOf(stop), qPrintable(seen));
        QVERIFY2(stops.contains(days), qPrintable(seen));
        QVERIFY2(std::count_if(stops.begin(), stops.end(), [](QWidget *w) { return qobject_cast<QPushButton *>(w); }) >= 2,
                 qPrintable(seen)); // OK and Cancel
        for (const QString &text : {month, year})
            QVERIFY2(std::any_of(stops.begin(), stops.end(), [&](QWidget *w) {
                         return qobject_cast<QComboBox *>(w) && shows(w, text);
                     }),
                     qPrintable(text + QStringLiteral(": ") + seen));
        QVERIFY2(turning(stops, -1), qPrintable(QStringLiteral("no month back: ") + seen));
        stops = round(); // a month back, the next month is offered as well
        QVERIFY2(turning(stops, 1), qPrintable(QStringLiteral("no month forward: ") + seen));
        for (QWidget *stop : stops)
            QVERIFY2(!stop->accessibleName().isEmpty(), qPrintable(describe(stop)));

        const QPointer<QDialog> held(picker);
        press(Qt::Key_Escape);
        QTRY_VERIFY(!held || !held->isVisible());
        QTRY_COMPARE(focused(), static_cast<QWidget *>(date));
    }

    // The date picker in reading order, for the keys and for a screen reader, opened with
    // the keys in the real window: Tab goes along the picker as it reads (previous month,
    // month, year, next month, the days, Cancel, OK) and Shift+Tab back, so Shift+Tab from
    // the month lands on the previous month and Return there turns the page back. At every
    // stop the bus reports the control that has the focus, named as it was named (each
    // drop-down by what it chooses), never a day besides it. The days after today are muted
    // as the days of the other months are, far below a day that can be chosen.
    void datePickerReadsInOrder_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("locale");
        QTest::newRow("1024x600, en") << 1024 << int(AppLocale::en);
        QTest::newRow("480x600, de") << 480 << int(AppLocale::de);
    }
    void datePickerReadsInOrder()
    {
        QFETCH(int, width);
        QFETCH(int, locale);
        App app(m_info->baseUrl());
        TranslationProvider::of().settings().setLocale(AppLocale(locale));
        const auto english = qScopeGuard([] { TranslationProvider::of().settings().setLocale(AppLocale::en); });
        QVERIFY(app.show(width, 600));
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QPushButton *date = stats->navigator()->labelButton();
        QVERIFY(tabTo([date](QWidget *w) { return w == date; }));
        press(Qt::Key_Space);
        QTRY_VERIFY(stats->navigator()->picker() && stats->navigator()->picker()->isVisible());
        ChartDatePicker *picker = stats->navigator()->picker();
        QVERIFY(QTest::qWaitForWindowActive(picker));
        QTRY_COMPARE(focused(), static_cast<QWidget *>(picker->dayGrid()));
        QCalendarWidget *calendar = picker->calendar();
        const auto page = [calendar] { return calendar->yearShown() * 12 + calendar->monthShown(); };
        const int today = page();

        QStringList faults;
        /// What the bus reports at the stop the focus is on, wrong or right.
        const auto checkBus = [&](const QString &where) {
            const QString fault = busFocusFault(picker);
            if (!fault.isEmpty())
                faults << where + QStringLiteral(": ") + fault;
            else if (focused() != picker->dayGrid() && !focused()->accessibleName().isEmpty() &&
                     busFocusName(picker) != focused()->accessibleName())
                faults << where + QStringLiteral(": read as \"%1\", named \"%2\"")
                                      .arg(busFocusName(picker), focused()->accessibleName());
        };
        checkBus(QStringLiteral("on opening"));

        // A month back, so that the next month is offered as well.
        QVERIFY(tabTo([picker](QWidget *w) { return w == picker->previousMonthButton(); }));
        press(Qt::Key_Space);
        QCOMPARE(page(), today - 1);

        // Round after round, the stops as the picker reads.
        const QList<QWidget *> reading{picker->previousMonthButton(), picker->monthBox(), picker->yearBox(),
                                       picker->nextMonthButton(),     picker->dayGrid(),  picker->cancelButton(),
                                       picker->okButton()};
        QCOMPARE(describeAll(readingOrder(picker)), describeAll(reading));
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            QList<QWidget *> stops;
            for (int i = 0; i < reading.size(); ++i) {
                stops << focused();
                checkBus(describe(focused()));
                press(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            }
            QList<QWidget *> expected = reading;
            if (key == Qt::Key_Backtab) {
                std::reverse(expected.begin(), expected.end());
                expected.prepend(expected.takeLast()); // from the previous month
            }
            if (stops != expected || focused() != expected.first())
                faults << QStringLiteral("%1 goes%2").arg(key == Qt::Key_Tab ? "Tab" : "Shift+Tab", describeAll(stops));
        }
        // Shift+Tab from the month: the previous month, and Return there turns a page back.
        QVERIFY(tabTo([picker](QWidget *w) { return w == picker->monthBox(); }));
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        if (focused() != picker->previousMonthButton())
            faults << QStringLiteral("Shift+Tab from the month goes to ") + describe(focused());
        const int before = page();
        press(Qt::Key_Return);
        if (page() != before - 1)
            faults << QStringLiteral("Return there turns %1 pages").arg(page() - before);

        // Today's page: the days after today read as the days of the months around, far
        // below the days of the month that can be chosen.
        for (int i = 0; i < 12 && page() < today; ++i) {
            QVERIFY(tabTo([picker](QWidget *w) { return w == picker->nextMonthButton(); }));
            press(Qt::Key_Space);
        }
        QCOMPARE(page(), today);
        QTableView *days = picker->dayGrid();
        const QImage shot = days->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QDate first(calendar->yearShown(), calendar->monthShown(), 1);
        QAbstractItemModel *model = days->model();
        const int columns = model->columnCount();
        int firstCell = -1;
        for (int cell = columns; cell < model->rowCount() * columns && firstCell < 0; ++cell)
            if (model->index(cell / columns, cell % columns).data().toInt() == 1)
                firstCell = cell;
        QVERIFY(firstCell > 0);
        double otherMonths = 0, offered = 100, notOffered = 0;
        QStringList seen;
        for (int cell = columns; cell < model->rowCount() * columns; ++cell) {
            const QDate day = first.addDays(cell - firstCell);
            const QModelIndex index = model->index(cell / columns, cell % columns);
            const double contrast = textContrast(shot, days->visualRect(index).adjusted(2, 2, -2, -2) & shot.rect());
            seen << QStringLiteral("%1 %2:1").arg(day.toString(Qt::ISODate)).arg(contrast, 0, 'f', 1);
            if (day > picker->maximumDate())
                notOffered = std::max(notOffered, contrast);
            else if (day < first)
                otherMonths = std::max(otherMonths, contrast);
            else if (day != calendar->selectedDate())
                offered = std::min(offered, contrast);
        }
        QVERIFY2(otherMonths > 1 && otherMonths < offered * 0.7, qPrintable(seen.join(QStringLiteral(", "))));
        if (notOffered <= 1 || notOffered > otherMonths * 1.2)
            faults << QStringLiteral("the days after today are not muted: ") + seen.join(QStringLiteral(", "));
        if (!faults.isEmpty()) // whole: the failure's message is cut short
            qWarning().noquote() << faults.join(QLatin1Char('\n'));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

        // Back on the days, the keys go on from the chosen day: a day back, and Return takes it.
        QSignalSpy chosen(stats->navigator(), &ChartDateNavigator::dateChosen);
        const QDate dayBefore = calendar->selectedDate().addDays(-1);
        QVERIFY(tabTo([days](QWidget *w) { return w == days; }));
        QVERIFY2(busFocusFault(picker).isEmpty(), qPrintable(busFocusFault(picker)));
        press(Qt::Key_Left);
        QCOMPARE(calendar->selectedDate(), dayBefore);
        press(Qt::Key_Return);
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toDate(), dayBefore);
    }

    // The picker's year view, opened with the keys: at every stop of its round (the years,
    // Cancel, OK) the bus reports the control that has the focus, never a year beside it,
    // and OK takes the year chosen with the arrow keys.
    void yearPickerReportsTheFocusedControl()
    {
        App app(m_info->baseUrl());
        QVERIFY(app.show(1024, 600));
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QWidget *yearTab = stats->tabs()->tab(ChartTimespan::year);
        QVERIFY(tabTo([yearTab](QWidget *w) { return w == yearTab; }));
        press(Qt::Key_Space);
        QTRY_COMPARE(stats->timespan(), ChartTimespan::year);
        QPushButton *date = stats->navigator()->labelButton();
        QVERIFY(tabTo([date](QWidget *w) { return w == date; }));
        press(Qt::Key_Space);
        QTRY_VERIFY(stats->navigator()->picker() && stats->navigator()->picker()->isVisible());
        ChartDatePicker *picker = stats->navigator()->picker();
        QVERIFY(picker->isYearMode());
        QVERIFY(QTest::qWaitForWindowActive(picker));
        auto *years = picker->findChild<QListWidget *>();
        QVERIFY(years);
        QTRY_VERIFY(picker->isAncestorOf(focused())); // once the window system has activated it
        QVERIFY(tabTo([years](QWidget *w) { return w == years; }));
        const QDate opened = picker->chosenDate();
        press(Qt::Key_Down); // a year back
        QCOMPARE(picker->chosenDate(), opened.addYears(-1));
        QStringList faults;
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
            if (const QString fault = busFocusFault(picker); !fault.isEmpty())
                faults << describe(focused()) + QStringLiteral(": ") + fault;
            press(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QSignalSpy chosen(stats->navigator(), &ChartDateNavigator::dateChosen);
        QVERIFY(tabTo([picker](QWidget *w) { return w == picker->okButton(); }));
        press(Qt::Key_Space);
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toDate(), QDate(opened.year() - 1, 1, 1));
    }

    // A question asked from a control that goes while the question is open (the device's
    // tiles built anew when another firmware is offered): Escape closes it, and the focus
    // goes to a named control of the page, never to the page itself.
    void questionWhoseAskerWentLeavesTheFocusOnAControl_data()
    {
        QTest::addColumn<int>("tile");
        QTest::newRow("Reboot") << int(DeviceTile::reboot);
        QTest::newRow("Factory Reset") << int(DeviceTile::factoryReset);
    }
    void questionWhoseAskerWentLeavesTheFocusOnAControl()
    {
        QFETCH(int, tile);
        App app(m_info->baseUrl());
        QVERIFY(app.show());
        DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
        QVERIFY(screen);
        QPointer<QWidget> asker = screen->tile(DeviceTile(tile));
        QVERIFY(tabTo([&asker](QWidget *w) { return w == asker; }));
        postInput([] { press(Qt::Key_Space); });
        QTRY_VERIFY(shownNamed(QStringLiteral("DeviceConfirmDialog")));
        // Another version is offered: the tiles are built anew behind the question.
        m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022520-p0001300-s0000600"));
        const auto answer = qScopeGuard(
            [this] { m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600")); });
        app.container->invalidate(fwUpdateStatusProvider(deviceOf(*m_brenvo)));
        QTRY_COMPARE(screen->model().offeredVersion, std::optional(QStringLiteral("b0022520")));
        QTRY_VERIFY(!asker);
        press(Qt::Key_Escape);
        QTRY_VERIFY(!shownNamed(QStringLiteral("DeviceConfirmDialog")));
        QTRY_VERIFY2(focused() && isTabStop(focused()) && screen->isAncestorOf(focused()) &&
                         busFocusFault(app.window.get()).isEmpty(),
                     qPrintable(describe(focused()) + QStringLiteral(": ") + busFocusFault(app.window.get())));
    }

    // After the picker turns to another month (its arrows with Space or Return, the month's
    // drop-down with the arrow keys), Tab to the days: the day the bus reports as focused is
    // the day the screen marks, its edge at least 3:1 against the days beside it. The
    // chosen day of the month shown keeps its mark too.
    void focusedDayIsMarked_data()
    {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<int>("locale");
        QTest::newRow("previous month, Space") << "previous" << int(AppLocale::en);
        QTest::newRow("previous month twice, Return, German") << "previous twice" << int(AppLocale::de);
        QTest::newRow("the month's drop-down, Up, French") << "month" << int(AppLocale::fr);
        QTest::newRow("no turn: the chosen day") << "none" << int(AppLocale::en);
    }
    void focusedDayIsMarked()
    {
        QFETCH(QString, turn);
        QFETCH(int, locale);
        App app(m_info->baseUrl());
        TranslationProvider::of().settings().setLocale(AppLocale(locale));
        const auto english = qScopeGuard([] { TranslationProvider::of().settings().setLocale(AppLocale::en); });
        QVERIFY(app.show(1024, 600));
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QPushButton *date = stats->navigator()->labelButton();
        QVERIFY(tabTo([date](QWidget *w) { return w == date; }));
        press(Qt::Key_Space);
        QTRY_VERIFY(stats->navigator()->picker() && stats->navigator()->picker()->isVisible());
        ChartDatePicker *picker = stats->navigator()->picker();
        QVERIFY(QTest::qWaitForWindowActive(picker));
        QTableView *days = picker->dayGrid();
        QTRY_COMPARE(focused(), static_cast<QWidget *>(days));
        QCalendarWidget *calendar = picker->calendar();
        const int opened = calendar->yearShown() * 12 + calendar->monthShown();
        if (turn.startsWith(QLatin1String("previous"))) {
            QVERIFY(tabTo([picker](QWidget *w) { return w == picker->previousMonthButton(); }));
            press(Qt::Key_Space);
            if (turn.endsWith(QLatin1String("twice")))
                press(Qt::Key_Return);
        } else if (turn == QLatin1String("month")) {
            QVERIFY(tabTo([picker](QWidget *w) { return w == picker->monthBox(); }));
            press(picker->monthBox()->currentIndex() > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
        const int shown = calendar->yearShown() * 12 + calendar->monthShown();
        QCOMPARE(std::abs(opened - shown),
                 turn == QLatin1String("previous twice") ? 2 : turn == QLatin1String("none") ? 0 : 1);
        QVERIFY(tabTo([days](QWidget *w) { return w == days; }));
        QVERIFY2(busFocusFault(picker).isEmpty(), qPrintable(busFocusFault(picker)));
        const QModelIndex current = days->currentIndex();
        QVERIFY(current.isValid());
        QCoreApplication::processEvents();
        const QImage shot = days->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // A day beside it in its week that is neither it nor the chosen day.
        const QModelIndex beside = days->model()->index(current.row(), current.column() == 0 ? 1 : current.column() - 1);
        QVERIFY(beside.isValid());
        const qreal ratio = shot.devicePixelRatio();
        const auto scaled = [ratio](const QRect &r) {
            return QRect(QPoint(int(r.left() * ratio), int(r.top() * ratio)), r.size() * ratio);
        };
        const QRgb around = fillOf(shot, scaled(days->visualRect(beside)));
        const double share = markedShare(shot, scaled(days->visualRect(current)), around, int(6 * ratio));
        QVERIFY2(share >= 0.2, qPrintable(QStringLiteral("the focused day %1 (row %2, column %3): %4 of its edge "
                                                         "at 3:1 against the day beside it")
                                              .arg(current.data().toString())
                                              .arg(current.row())
                                              .arg(current.column())
                                              .arg(share, 0, 'f', 2)));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!picker->isVisible());
    }

    // Every stop of the feedback card is read by its name where the screen reader looks, in
    // the real window with the keys: the object that the bus reports as focused is the
    // control itself with its name, the message field as well (not the nameless container
    // inside it), round after round with Tab and Shift+Tab.
    void feedbackCardIsNamedOnTheBus_data()
    {
        QTest::addColumn<int>("locale");
        QTest::newRow("en") << int(AppLocale::en);
        QTest::newRow("de") << int(AppLocale::de);
    }
    void feedbackCardIsNamedOnTheBus()
    {
        QFETCH(int, locale);
        App app(m_info->baseUrl());
        TranslationProvider::of().settings().setLocale(AppLocale(locale));
        const auto english = qScopeGuard([] { TranslationProvider::of().settings().setLocale(AppLocale::en); });
        QVERIFY(app.show());
        app.router->go(SettingsRoute{});
        QTRY_COMPARE(app.router->location(), QStringLiteral("/settings"));
        QWidget *opener = qobject_cast<SideMenu *>(app.sideMenu())->tile(texts().feedback.title());
        QVERIFY(opener);
        QVERIFY(tabTo([opener](QWidget *w) { return w == opener; }));
        postInput([] { press(Qt::Key_Space); });
        FeedbackDialog *card = nullptr;
        QTRY_VERIFY((card = app.window->findChild<FeedbackDialog *>()) && card->isVisible());
        QTRY_COMPARE(focused(), static_cast<QWidget *>(card->messageField()));
        QTest::keyClicks(focused(), QStringLiteral("Hello"));
        QStringList faults;
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            for (int i = 0; i < 5; ++i) {
                const QString fault = busFocusFault(app.window.get());
                if (!fault.isEmpty())
                    faults << describe(focused()) + QStringLiteral(": ") + fault;
                else if (!focused()->accessibleName().isEmpty() &&
                         busFocusName(app.window.get()) != focused()->accessibleName())
                    faults << describe(focused()) + QStringLiteral(": read as ") + busFocusName(app.window.get());
                press(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void probeJump_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("700") << 700;
        QTest::newRow("1280") << 1280;
    }
    // The device restarts (its controller updated) while the user looks at the Firmware
    // row: the status card says it is away, then shows its status again, and the firmware
    // row is read anew. Whatever changes, the row stays where the user sees it, with the
    // focus where it was, and a click there lands on it (not on a tile further down).
    void deviceBackKeepsThePlace_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("atTop");
        QTest::addColumn<bool>("rowFocused");
        for (int width : {700, 1280}) {
            for (bool atTop : {false, true}) {
                for (bool rowFocused : {true, false})
                    QTest::addRow("%d px, %s, row %s", width, atTop ? "at the top" : "scrolled",
                                  rowFocused ? "focused" : "not focused")
                        << width << atTop << rowFocused;
            }
        }
    }
    void deviceBackKeepsThePlace()
    {
        QFETCH(int, width);
        QFETCH(bool, atTop);
        QFETCH(bool, rowFocused);
        App app(m_info->baseUrl());
        QVERIFY(app.show(width, 700));
        DeviceScreen *screen = openDevice(app, deviceOf(*m_brenvo));
        QVERIFY(screen);
        auto *area = screen->findChild<QScrollArea *>();
        QScrollBar *bar = area->verticalScrollBar();
        const auto firmwareRow = [screen]() -> InfoRow * {
            for (InfoRow *row : screen->infoRows())
                if (row->spec().label == texts().device.firmware())
                    return row;
            return nullptr;
        };
        QVERIFY(firmwareRow());
        bar->setValue(atTop ? 0 : firmwareRow()->mapTo(area->widget(), QPoint(0, 0)).y() - 150);
        // Where the page put the focus as it opened: on its first control, a row of the
        // header, which is built anew when the device answers again (the same row then).
        const QString start = describe(focused());
        if (rowFocused)
            firmwareRow()->setFocus(Qt::TabFocusReason);
        QTest::qWait(100);
        const int value = bar->value();
        const QPoint seenAt = firmwareRow()->mapTo(area->viewport(), QPoint(0, 0));
        QVERIFY(area->viewport()->rect().contains(seenAt));

        m_brenvo->stop();
        QTRY_COMPARE(screen->statusCard()->view().title, texts().device.status.unreachable());
        // The device comes back with the new controller firmware, and the update-info
        // server offers the next one.
        m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022520-p0001300-s0000600"));
        m_brenvo->start();
        QTRY_VERIFY(screen->statusCard()->view().operatingState.has_value());
        app.container->invalidate(fwUpdateStatusProvider(deviceOf(*m_brenvo)));
        QTRY_COMPARE(screen->model().offeredVersion, std::optional<QString>(QStringLiteral("b0022520")));
        QTest::qWait(100); // layout passes
        m_info->setAnswer(QStringLiteral("brenvo"), QStringLiteral("b0022510-p0001300-s0000600"));

        InfoRow *row = firmwareRow();
        QVERIFY(row);
        const QString seen = QStringLiteral("scrolled %1 -> %2, row at %3 -> %4, focus %5")
                                 .arg(value)
                                 .arg(bar->value())
                                 .arg(seenAt.y())
                                 .arg(row->mapTo(area->viewport(), QPoint(0, 0)).y())
                                 .arg(describe(focused()));
        QVERIFY2(std::abs(row->mapTo(area->viewport(), QPoint(0, 0)).y() - seenAt.y()) <= 1, qPrintable(seen));
        QVERIFY2(rowFocused ? focused() == row : describe(focused()) == start, qPrintable(seen));
        // A click where the row was lands on it.
        const QPoint click = seenAt + QPoint(20, row->height() / 2);
        QWidget *hit = area->viewport()->childAt(click);
        QVERIFY2(hit && (hit == row || row->isAncestorOf(hit)), qPrintable(seen + QStringLiteral(", hit ") + describe(hit)));
    }

    // The focus is never lost: when the focused control goes away or stops taking the
    // focus, the control in its place or the next one of the page in the Tab order (the one
    // before it, from the page's last) takes it, in view and with a reason of the keyboard
    // (so that its ring shows), and Tab goes on from there in reading order. At 700 px the
    // device stops answering while its Firmware row (then a link to the update) has the
    // focus, and the app bar's refresh reads it anew: the row is no link any more.
    void lostFocusGoesToTheNeighbour_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("700 px: the Firmware row loses its update offer") << "firmware row";
        QTest::newRow("a focused tile hidden: the next tile") << "tile hidden";
        QTest::newRow("a focused tile disabled: the next tile") << "tile disabled";
        QTest::newRow("the page's last control hidden: the one before it") << "last hidden";
    }
    void lostFocusGoesToTheNeighbour()
    {
        QFETCH(QString, scenario);
        const bool firmware = scenario == QLatin1String("firmware row");
        App app(m_info->baseUrl());
        QVERIFY(firmware ? app.show(700, 700) : app.show());
        const auto [screen, area, stats] = openStatistics(app);
        QVERIFY(stats);
        QWidget *content = area->widget();
        QScrollBar *bar = area->verticalScrollBar();
        FocusReasons reasons;
        FocusTrail trail;
        const auto stopsInReadingOrder = [content] {
            QList<QWidget *> stops;
            for (QWidget *w : tabStopsInReadingOrder(content))
                if (w->isEnabled())
                    stops << w;
            return stops;
        };
        QPointer<QWidget> control;
        QWidget *expected = nullptr;
        bool stopped = false;
        const auto restart = qScopeGuard([this, &stopped] {
            if (stopped)
                m_brenvo->start(); // for the tests after this one
        });
        if (firmware) {
            for (InfoRow *row : screen->infoRows())
                if (row->spec().label == texts().device.firmware())
                    control = row;
            QVERIFY(control && (control->focusPolicy() & Qt::TabFocus));
            // The row in the middle of the page, focused.
            const int rowAt = control->mapTo(content, QPoint(0, 0)).y();
            bar->setValue(rowAt - (area->viewport()->height() - control->height()) / 2);
            QVERIFY2(bar->value() > 0 && bar->value() < bar->maximum(), qPrintable(QString::number(bar->value())));
            control->setFocus(Qt::TabFocusReason);
            QTest::qWait(100);
            m_brenvo->stop();
            stopped = true;
            QTRY_COMPARE(screen->statusCard()->view().title, texts().device.status.unreachable());
            auto *refresh = screen->findChild<QToolButton *>(QStringLiteral("RefreshAction"));
            QVERIFY(refresh && refresh->isVisible());
            QVERIFY(focused() == control);
            trail.clear();
            const QPoint at = refresh->mapTo(app.window.get(), refresh->rect().center());
            QWindow *window = app.window->windowHandle();
            postInput([window, at] { QTest::mouseClick(window, Qt::LeftButton, {}, at); });
            QTRY_VERIFY(!screen->model().offeredVersion.has_value());
            QTRY_VERIFY(!control);
        } else {
            const QList<QWidget *> stops = stopsInReadingOrder();
            if (scenario == QLatin1String("last hidden")) {
                control = stops.last();
                expected = stops.value(stops.size() - 2);
            } else {
                control = screen->tile(DeviceTile::reboot);
                expected = screen->tile(DeviceTile::factoryReset);
            }
            QVERIFY(control && expected);
            control->setFocus(Qt::TabFocusReason);
            QTest::qWait(50);
            trail.clear();
            postInput([control, scenario] {
                if (scenario == QLatin1String("tile disabled"))
                    control->setEnabled(false);
                else
                    control->hide();
            });
        }
        // A Tab stop of the page has the focus, in view and with its ring.
        QTRY_VERIFY2(focused() && focused() != control && content->isAncestorOf(focused()) &&
                         (focused()->focusPolicy() & Qt::TabFocus),
                     qPrintable(trail.all()));
        QWidget *now = focused();
        const QString seen =
            trail.all() +
            QStringLiteral(", at %1 in the content scrolled to %2").arg(placeIn(content, now).y()).arg(bar->value());
        if (expected)
            QVERIFY2(now == expected, qPrintable(seen));
        QVERIFY2(reasons.last() == Qt::TabFocusReason || reasons.last() == Qt::BacktabFocusReason, qPrintable(seen));
        const QRect view(QPoint(0, bar->value()), area->viewport()->size());
        QVERIFY2(view.contains(placeIn(content, now)), qPrintable(seen));
        QVERIFY2(trail.within(app.sideMenu()).isEmpty(), qPrintable(seen));
        // Tab goes on from there to the next control in reading order (from the page's new
        // last control, Shift+Tab to the one before it), scrolling no more than that control
        // needs (Qt keeps a margin of 50 px around it).
        QTest::qWait(50);
        const bool last = scenario == QLatin1String("last hidden");
        const int before = bar->value();
        if (last)
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        else
            press(Qt::Key_Tab);
        QWidget *next = focused();
        QVERIFY2(next && content->isAncestorOf(next), qPrintable(trail.all()));
        const QRect nextAt = placeIn(content, next);
        QVERIFY2(last ? readsAfter(nextAt, placeIn(content, now)) : readsAfter(placeIn(content, now), nextAt),
                 qPrintable(trail.all()));
        const int needed = std::max(0, nextAt.top() + nextAt.height() + 50 - (before + view.height())) +
                           std::max(0, before - (nextAt.top() - 50));
        QVERIFY2(std::abs(bar->value() - before) <= needed,
                 qPrintable(QStringLiteral("Tab to %1 scrolled %2 -> %3, %4 needed")
                                .arg(describe(next))
                                .arg(before)
                                .arg(bar->value())
                                .arg(needed)));
    }
};

QTEST_MAIN(TstKeyboardFocus)
#include "tst_keyboard_focus.moc"
