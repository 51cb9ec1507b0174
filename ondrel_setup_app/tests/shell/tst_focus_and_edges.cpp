// What a screen-reader and keyboard user meets in the real window, started as the program
// starts it, in English and another language at 1024x600 and 1280x800: the placeholders of
// the wizard's device search read as one search under way (never as the sample device they
// are drawn from), and a placeholder that has loaded (the device page's status card, the
// live power of the wizard's meter test) no longer reads as loading; the focus of a filled
// button (the wizard's Next) and of the telemetry switch changes its look by at least 3:1;
// the side menu's version line shows whole at any height the window takes; a hint a choice
// reveals on the wizard's network step is scrolled whole into view; Test Connection keeps
// the focus while it tests; and Return answers an in-window question where the focus is.
// The devices and the meter are simulated on this test's loopback block.
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_discovery/periphery/arp_scanner.h"
#include "ondrel_device_discovery/periphery/mdns_browser.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_setup_app/screens/new_provision/modbus_review/advanced_review.h"
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/screens/settings/settings_screen.h"
#include "ondrel_setup_app/tests/support/mark_contrast.h"
#include "ondrel_setup_app/tests/support/page_tour.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

/// Opens once the test lets the device search go on.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

/// An mDNS browse that lasts until the test opens its gate (or the app ends): the device
/// search stays in its first phase, its placeholders shown.
class HeldMdns final : public MdnsBrowser {
public:
    HeldMdns(TimerSource &timers, std::shared_ptr<Gate> gate) : m_timers(timers), m_gate(std::move(gate)) {}
    QCoro::Task<> browse(QString, std::chrono::milliseconds, MdnsServiceCallback) override
    {
        // One browse holds the phase; the others have nothing to report.
        if (m_holding++ > 0)
            co_return;
        const std::shared_ptr<Gate> gate = m_gate;
        (void)co_await m_timers.nextSignal(gate.get(), &Gate::opened);
    }

private:
    TimerSource &m_timers;
    std::shared_ptr<Gate> m_gate;
    int m_holding = 0;
};

/// An object of the accessible tree as a screen reader reads it.
struct Read {
    QAccessibleInterface *object;
    QString text; ///< role, name, description and value
};

/// Every shown object of the accessible tree under `iface`, as the bridge hands it on;
/// hidden objects and what they hold are skipped, as a screen reader skips them.
void readTree(QAccessibleInterface *iface, QList<Read> &out, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64 || iface->state().invisible)
        return;
    out << Read{iface, QStringLiteral("%1 \"%2\" \"%3\" \"%4\"")
                           .arg(qAccessibleRoleString(iface->role()), iface->text(QAccessible::Name),
                                iface->text(QAccessible::Description), iface->text(QAccessible::Value))};
    for (int i = 0; i < iface->childCount(); ++i)
        readTree(iface->child(i), out, depth + 1);
}

QList<Read> readWindow(QWidget *window)
{
    QList<Read> out;
    readTree(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

QImage shot(QWidget *w)
{
    QCoreApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/// The rectangle of `w` that `window` shows: clipped by every widget around it.
QRect shownPart(QWidget *w, QWidget *window)
{
    QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return shown & window->rect();
}

QString describeRect(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void languagesAndSizes()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    for (const QString language : {"en", "nl"})
        for (const QSize size : {QSize(1024, 600), QSize(1280, 800)})
            QTest::addRow("%s %dx%d", qPrintable(language), size.width(), size.height()) << language << size;
}

/// A meter at a host of the test's block whose live power reads the test answers: with a
/// value (an HTTP read), by closing the connection at once, or not at all until the test
/// lets them go (held).
class Meter : public QTcpServer {
public:
    enum class Answer { Value, Close, Hold };

    explicit Meter(const QHostAddress &address)
    {
        if (!listen(address))
            qFatal("the meter cannot listen: %s", qPrintable(errorString()));
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                switch (answer) {
                case Answer::Close:
                    s->abort();
                    s->deleteLater();
                    break;
                case Answer::Hold: m_held << s; break;
                case Answer::Value:
                    connect(s, &QTcpSocket::readyRead, s, [s] {
                        const QByteArray request = s->property("request").toByteArray() + s->readAll();
                        s->setProperty("request", request);
                        if (!request.contains("\r\n\r\n") || s->property("answered").toBool())
                            return;
                        s->setProperty("answered", true);
                        const QByteArray body = R"({"grid": {"power": 1234.5}})";
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
                        s->disconnectFromHost();
                    });
                    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    break;
                }
            }
        });
    }
    ~Meter() override { letGo(); }

    /// Closes the connections it holds, and those still on their way (a loaded machine
    /// may not have handed them over yet): their reads fail.
    void letGo()
    {
        answer = Answer::Close;
        for (const QPointer<QTcpSocket> &s : std::exchange(m_held, {}))
            if (s) {
                s->abort();
                s->deleteLater();
            }
    }

    Answer answer = Answer::Close;
    int connections = 0;

private:
    QList<QPointer<QTcpSocket>> m_held;
};

/// Whether the focus ring (the 2 px line in the theme's primary colour that every Tab stop
/// draws at its edge) runs along the middle of each side of `w` as it is painted now.
bool ringShown(QWidget *w)
{
    const QImage image = shot(w);
    const QColor ring = currentTheme().colorScheme.primary;
    const auto near = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) <=
               24;
    };
    const int w1 = image.width() - 1, h1 = image.height() - 1;
    return near(1, h1 / 2) && near(w1 - 1, h1 / 2) && near(w1 / 2, 1) && near(w1 / 2, h1 - 1);
}

void addLanguagesAndSizes(const char *prefix, const QStringList &languages,
                          const std::function<void(QTestData &)> &rest = {})
{
    for (const QString &language : languages)
        for (const QSize size : {QSize(1024, 600), QSize(1280, 800)}) {
            QTestData &row = QTest::addRow("%s%s %dx%d", prefix, qPrintable(language), size.width(), size.height());
            if (rest)
                rest(row);
            row << language << size;
        }
}

} // namespace

class TstFocusAndEdges : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<PageTour> m_tour;
    /// The meter whose live power the wizard's connection tests read (host 9, where the
    /// tour's address pages point).
    std::unique_ptr<Meter> m_meter;
    /// A device of this test's own that the questions' rows restart (host 30).
    std::unique_ptr<sim::SimDevice> m_rebooted;

    /// The live power reads go to the meter's port and wait as long as it holds them; no
    /// poll reads again while a row runs.
    QList<Override> readsOfTheMeter() const
    {
        LivePowerSettings settings;
        settings.reader.httpPort = m_meter->serverPort();
        settings.reader.timeLimit = std::chrono::minutes(10);
        settings.reader.httpConnectTimeout = std::chrono::minutes(10);
        settings.reader.httpReceiveTimeout = std::chrono::minutes(10);
        settings.reader.modbus.connect = std::chrono::minutes(10);
        settings.reader.modbus.response = std::chrono::minutes(10);
        settings.pollInterval = std::chrono::minutes(10);
        return {livePowerSettingsProvider.overrideWithValue(settings)};
    }

    /// Activates the window and lets the keyboard focus show, as after a Tab.
    static bool takeKeys(QWidget *window)
    {
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitForWindowActive(window))
            return false;
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        return true;
    }

    /// The window in `language` at `size`, on the page `page` of the tour.
    std::unique_ptr<TourApp> open(const QString &page, const QString &language, QSize size, QList<Override> more = {})
    {
        m_locales.setLocale(language == QLatin1String("nl")   ? AppLocale::nl
                            : language == QLatin1String("fr") ? AppLocale::fr
                                                              : AppLocale::en);
        auto app = std::make_unique<TourApp>(m_tour->overridesOf(page) + more, language);
        // The one-time feedback prompt has been seen: it would hold the window.
        (void)app->container->read(sharedPreferencesProvider)->setBool(SettingsStore::kFeedbackPromptShown, true);
        app->window->resize(size);
        app->window->show();
        if (!QTest::qWaitForWindowExposed(app->window.get()))
            return app;
        m_tour->pages.at(page)(*app);
        settle(200); // layout passes
        return app;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_tour = std::make_unique<PageTour>();
        m_meter = std::make_unique<Meter>(testAddress(9));
        sim::SimDeviceConfig rebooted;
        rebooted.type = QStringLiteral("brenvo9s");
        rebooted.address = testAddress(30);
        rebooted.setupDone = true;
        rebooted.rebootDowntimeMs = 0;
        m_rebooted = std::make_unique<sim::SimDevice>(rebooted);
        m_rebooted->start();
    }

    void cleanupTestCase()
    {
        m_meter.reset();
        m_rebooted.reset();
        m_locales.setLocale(AppLocale::en);
        testing::endLeftoverWaits();
    }

    // The wizard's device search while it runs, nothing found yet: the bus holds nothing
    // of the sample device the placeholders are drawn from, and one busy indicator that
    // says the search is under way; once the search has ended, neither.
    void placeholdersReadAsASearch_data() { languagesAndSizes(); }
    void placeholdersReadAsASearch()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const QString subnetHost = testHost(10);
        const auto gate = std::make_shared<Gate>();
        const QList<Override> held{
            peripheryLocalAddressProvider.overrideWithValue(
                [subnetHost] { return std::optional<QString>(subnetHost); }),
            peripheryScannerOptionsProvider.overrideWithBuild([gate](Ref &ref) {
                ArpScannerOptions options;
                options.lastHost = 1;
                options.probeTimeout = 100ms;
                options.mdns = std::make_shared<HeldMdns>(ref.container().timers(), gate);
                return options;
            })};
        auto app = open(QStringLiteral("wizard vendor"), language, size, held);
        // However the test ends, the search ends before the window goes.
        const auto release = qScopeGuard([&] {
            emit gate->opened();
            settleUntil([&] { return !app->container->read(peripheryScannerProvider).isScanning; }, 60000);
        });
        if (QTest::currentTestFailed())
            return;
        // A vendor whose products are found on the network, without a manual.
        QTRY_VERIFY(app->container->read(vendorConfigProvider).has_value());
        // The catalogue is read into a copy of its own: a range-for over a member of the
        // read's temporary would walk a list already freed.
        const auto catalogue = app->container->read(vendorConfigProvider);
        Vendor sorvik;
        for (const Vendor &v : catalogue->vendors)
            if (v.name == QStringLiteral("Sørvik Énergie"))
                sorvik = v;
        QVERIFY(!sorvik.products.isEmpty());
        NewProvisionNotifier *run = app->run();
        run->selectManualVendor(sorvik);
        for (int guard = 0; guard < 4 && run->state().currentPage() != ProvisionStep::peripherySelection; ++guard) {
            if (run->state().currentPage() == ProvisionStep::vendorDocumentation)
                run->setExternalDocsAcknowledged(true);
            run->nextStep();
        }
        QCOMPARE(run->state().currentPage(), std::optional(ProvisionStep::peripherySelection));
        PeripheryAutoDiscovery *panel = nullptr;
        QTRY_VERIFY((panel = app->router->currentPage()->findChild<PeripheryAutoDiscovery *>()) &&
                    panel->placeholderCount() == 2 && app->container->read(peripheryScannerProvider).isScanning);
        settle(100);

        const QString searching = texts().periphery.searching();
        const auto check = [&](bool scanning) -> QString {
            QStringList faults;
            int busy = 0;
            for (const Read &read : readWindow(app->window.get())) {
                for (const QString sample : {"SuperCoolVendor", "192.168.1.100", "00:27:02:AA:BB:CC"})
                    if (read.text.contains(sample))
                        faults << QStringLiteral("the sample device on the bus: ") + read.text;
                if (read.object->text(QAccessible::Name) == searching) {
                    ++busy;
                    if (read.object->role() != QAccessible::ProgressBar || !read.object->state().busy)
                        faults << QStringLiteral("the search is not read as under way: ") + read.text;
                }
            }
            if (busy != (scanning ? 1 : 0))
                faults << QStringLiteral("\"%1\" read %2 times").arg(searching).arg(busy);
            return faults.join(QStringLiteral("\n  "));
        };
        const QString whileScanning = check(true);
        QVERIFY2(whileScanning.isEmpty(), qPrintable(whileScanning));

        // The search ends: the placeholders go, and with them what was read of them.
        emit gate->opened();
        QTRY_VERIFY(!app->container->read(peripheryScannerProvider).isScanning);
        QTRY_COMPARE(panel->placeholderCount(), 0);
        const QString ended = check(false);
        QVERIFY2(ended.isEmpty(), qPrintable(ended));
    }

    // The focus of a control that draws it on a fill of the primary colour (the wizard's
    // Next, a filled button; the telemetry switch, on and off): the pixels the focus
    // changes differ from what they were by 3:1 or more, over at least a 2 px ring as high
    // as the control.
    void focusStandsOut_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char *control : {"wizard Next", "telemetry switch on", "telemetry switch off"})
            addLanguagesAndSizes((control + QStringLiteral(", ")).toLatin1().constData(), {"en", "nl"},
                                 [control](QTestData &row) { row << QString::fromLatin1(control); });
    }
    void focusStandsOut()
    {
        QFETCH(QString, control);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const bool wizard = control == QLatin1String("wizard Next");
        auto app = open(wizard ? QStringLiteral("wizard language chosen") : QStringLiteral("settings"), language, size);
        if (QTest::currentTestFailed())
            return;
        QAbstractButton *button = nullptr;
        QString label;
        if (wizard) {
            auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
            QVERIFY(stepper);
            QPushButton *next = stepper->nextButton();
            label = texts().stepper.next();
            QTRY_VERIFY(next->isEnabled() && next->text() == label);
            button = next;
        } else {
            auto *settings = app->router->currentPage()->findChild<SettingsScreen *>();
            QVERIFY(settings);
            Switch *telemetry = settings->telemetrySwitch();
            label = telemetry->accessibleName();
            const bool on = control.endsWith(QLatin1String(" on"));
            if (telemetry->isChecked() != on)
                telemetry->click();
            QTRY_COMPARE(telemetry->isChecked(), on);
            settle(300); // the handle has slid to its end
            button = telemetry;
        }
        QVERIFY(takeKeys(app->window.get()));
        // From the keyboard: Tab to the control, then on past it.
        QVERIFY(tabTo([button](QWidget *w) { return w == button; }));
        const QImage focused = shot(button);
        QVERIFY(press(Qt::Key_Tab));
        QTRY_VERIFY(!button->hasFocus());
        const QImage plain = shot(button);
        QCOMPARE(focused.size(), plain.size());
        int changed = 0, clear = 0;
        double strongest = 1;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) == focused.pixel(x, y))
                    continue;
                ++changed;
                const double ratio = contrastRatio(plain.pixel(x, y), focused.pixel(x, y));
                strongest = std::max(strongest, ratio);
                clear += ratio >= 3.0;
            }
        // At least a 2 px ring as high as the control.
        const double line = 2 * M_PI * button->height();
        QVERIFY2(clear >= line,
                 qPrintable(QStringLiteral("\"%1\": %2 pixels change by 3:1 or more (of %3 changed, the strongest by "
                                           "%4:1); a 2 px ring as high as it takes %5")
                                .arg(label)
                                .arg(clear)
                                .arg(changed)
                                .arg(strongest, 0, 'f', 2)
                                .arg(int(line))));
    }

    // The side menu: its last line, the version, lies whole in the window, not under the
    // window's edge nor cut by the menu's view.
    void versionLineShowsWhole_data() { languagesAndSizes(); }
    void versionLineShowsWhole()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        auto app = open(QStringLiteral("home"), language, size);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app->window->shell()->isDesktopLayout());
        QLabel *version = app->window->shell()->sideMenu()->versionLabel();
        QVERIFY(version && version->isVisible());
        QVERIFY(version->text().startsWith(language == QLatin1String("nl") ? QStringLiteral("Versie ")
                                                                         : QStringLiteral("Version ")));
        // The window as the screen gives it, and as a window manager leaves it on that
        // screen (its title bar and a panel take their part), down to its least height.
        const int least = std::max(app->window->minimumSizeHint().height(), app->window->minimumHeight());
        for (const int height : {size.height(), size.height() - 40, size.height() - 80, least}) {
            app->window->resize(size.width(), std::max(height, least));
            settle(50);
            QWidget *window = app->window.get();
            version = app->window->shell()->sideMenu()->versionLabel();
            QVERIFY(version && version->isVisible());
            const QRect whole(version->mapTo(window, QPoint(0, 0)), version->size());
            const QRect shown = shownPart(version, window);
            QVERIFY2(shown == whole && version->contentsRect().height() >= version->fontMetrics().height(),
                     qPrintable(QStringLiteral("\"%1\" at %2 shows %3 of itself (%4 px for a line of %5) in a %6x%7 window")
                                    .arg(version->text(), describeRect(whole), describeRect(shown))
                                    .arg(version->contentsRect().height())
                                    .arg(version->fontMetrics().height())
                                    .arg(window->width())
                                    .arg(window->height())));
        }
    }

    // The network step of a Dravik IoT (Wi-Fi, Ethernet, access point): a hint the keyboard's
    // choice reveals (no Tab stop of its own) lies whole in the page's view, not under the
    // buttons' bar nor below the window's edge.
    void revealedHintShowsWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("mode");
        for (const QString language : {"en", "nl"})
            for (const QSize size : {QSize(1024, 600), QSize(1280, 800)})
                for (const NetworkMode mode : {NetworkMode::ethernet, NetworkMode::ap})
                    QTest::addRow("%s %dx%d %s", qPrintable(language), size.width(), size.height(),
                                  qPrintable(valueName(mode)))
                        << language << size << int(mode);
    }
    void revealedHintShowsWhole()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(int, mode);
        auto app = open(QStringLiteral("wizard network dravikIot9"), language, size);
        if (QTest::currentTestFailed())
            return;
        auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
        QVERIFY(stepper);
        auto *network = qobject_cast<NetworkSetup *>(stepper->pageWidget());
        QVERIFY(network);
        const int index = network->modes().indexOf(NetworkMode(mode));
        QVERIFY(index >= 0);
        QWidget *tile = network->tiles().at(index);
        QWidget *card = NetworkMode(mode) == NetworkMode::ethernet ? network->ethernetCard() : network->apCard();
        QApplication::setActiveWindow(app->window.get());
        QVERIFY(QTest::qWaitForWindowActive(app->window.get()));
        app->window->setAttribute(Qt::WA_KeyboardFocusChange);
        QVERIFY(tabTo([tile](QWidget *w) { return w == tile; }));
        QVERIFY(press(Qt::Key_Space));
        QTRY_VERIFY(card->isVisible());
        QWidget *window = app->window.get();
        // Once the layout has placed it, the card shows whole, and so does the chosen tile.
        QTRY_VERIFY2(shownPart(card, window) == QRect(card->mapTo(window, QPoint(0, 0)), card->size()),
                     qPrintable(QStringLiteral("the hint at %1 shows %2 of itself in a %3x%4 window")
                                    .arg(describeRect(QRect(card->mapTo(window, QPoint(0, 0)), card->size())),
                                         describeRect(shownPart(card, window)))
                                    .arg(window->width())
                                    .arg(window->height())));
        QCOMPARE(shownPart(tile, window), QRect(tile->mapTo(window, QPoint(0, 0)), tile->size()));
        QVERIFY(tile->hasFocus());
    }

    // A placeholder drawn while a reading loads (the device page's status card; the live
    // power of the wizard's meter test) is named for the loading, and only while it loads:
    // once the reading is in (an answer, or none), nothing in the window reads as loading
    // any more, the placeholder's own name as the bus reads it included, and what came in
    // reads in its place.
    void loadingNameGoesOnceLoaded_data()
    {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char *reading :
             {"device status answered", "device status unavailable", "live power answered", "live power refused"})
            addLanguagesAndSizes((reading + QStringLiteral(", ")).toLatin1().constData(), {"en", "nl"},
                                 [reading](QTestData &row) { row << QString::fromLatin1(reading); });
    }
    void loadingNameGoesOnceLoaded()
    {
        QFETCH(QString, reading);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const bool answered = reading.endsWith(QLatin1String("answered"));
        std::unique_ptr<TourApp> app;
        Skeletonizer *placeholder = nullptr;
        QString loadingName;
        QString shownText;
        if (reading.startsWith(QLatin1String("device status"))) {
            // The simulated Brenvo answers; nothing listens at the unknown device's address.
            app = open(answered ? QStringLiteral("device brenvo9s") : QStringLiteral("device unknown"), language, size);
            if (QTest::currentTestFailed())
                return;
            auto *card = app->router->currentPage()->findChild<DeviceStatusCard *>();
            QVERIFY(card);
            QTRY_VERIFY(!card->view().skeleton);
            QCOMPARE(card->view().retry, !answered);
            loadingName = texts().device.status.loading();
            shownText = card->view().title;
            placeholder = card->findChild<Skeletonizer *>();
        } else {
            m_meter->answer = answered ? Meter::Answer::Value : Meter::Answer::Close;
            app = open(QStringLiteral("home"), language, size, readsOfTheMeter());
            if (QTest::currentTestFailed())
                return;
            m_tour->reachVendorStep(*app, ProvisionStep::manualIpConfiguration);
            auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
            QVERIFY(stepper);
            ManualIpConfiguration *page = nullptr;
            QTRY_VERIFY((page = qobject_cast<ManualIpConfiguration *>(stepper->pageWidget())) && page->testButton() &&
                        page->testButton()->isEnabled());
            QPushButton *test = page->testButton();
            QVERIFY(takeKeys(app->window.get()));
            QVERIFY(tabTo([test](QWidget *w) { return w == test; }));
            QVERIFY(press(Qt::Key_Return));
            LivePowerReadout *readout = nullptr;
            QTRY_VERIFY((readout = page->resultCard() ? page->resultCard()->readout() : nullptr) &&
                        readout->shown() != LivePowerReadout::Shown::Loading);
            QCOMPARE(readout->shown(), answered ? LivePowerReadout::Shown::Value : LivePowerReadout::Shown::Error);
            loadingName = texts().periphery.livePowerLoading();
            shownText = readout->valueLabelText();
            placeholder = readout->findChild<Skeletonizer *>();
        }
        QVERIFY(placeholder && !placeholder->isLoading() && placeholder->isVisible());
        settle(50);
        QStringList faults;
        QAccessibleInterface *bus = QAccessible::queryAccessibleInterface(placeholder);
        QVERIFY(bus);
        if (bus->text(QAccessible::Name) == loadingName)
            faults << QStringLiteral("the placeholder still reads \"%1\" around \"%2\"").arg(loadingName, shownText);
        bool contentRead = false;
        for (const Read &read : readWindow(app->window.get())) {
            if (read.object->text(QAccessible::Name) == loadingName)
                faults << QStringLiteral("still read as loading: ") + read.text;
            contentRead = contentRead || read.text.contains(shownText);
        }
        if (!contentRead)
            faults << QStringLiteral("\"%1\" is not read").arg(shownText);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));
    }

    // Test Connection pressed from the keyboard a second time while the meter is slow to
    // answer (the wizard's address page, an HTTP meter; its Modbus review, a Modbus meter):
    // the focus and its ring stay on the button while it tests, Return and Space there do
    // nothing more (the step stays, no second read goes out), and once the test has ended
    // the focus is still on it. Tab leaves it while it tests for the page's next control.
    void busyTestButtonKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char *page : {"address", "Modbus review"})
            addLanguagesAndSizes((page + QStringLiteral(", ")).toLatin1().constData(), {"en", "nl"},
                                 [page](QTestData &row) { row << QString::fromLatin1(page); });
    }
    void busyTestButtonKeepsTheFocus()
    {
        QFETCH(QString, page);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const bool address = page == QLatin1String("address");
        m_meter->answer = Meter::Answer::Close;
        auto app = open(address ? QStringLiteral("home") : QStringLiteral("wizard modbus editor"), language, size,
                        readsOfTheMeter());
        const auto release = qScopeGuard([this] { m_meter->letGo(); });
        if (QTest::currentTestFailed())
            return;
        if (address)
            m_tour->reachVendorStep(*app, ProvisionStep::manualIpConfiguration);
        auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
        QVERIFY(stepper);
        QPushButton *test = nullptr;
        if (address) {
            // The page builds its address form once the run has the product's address.
            ManualIpConfiguration *ip = nullptr;
            QTRY_VERIFY((ip = qobject_cast<ManualIpConfiguration *>(stepper->pageWidget())) && ip->testButton() &&
                        ip->testButton()->isEnabled() && ip->testButton()->isVisible());
            test = ip->testButton();
        } else {
            AdvancedModbusConfig config;
            config.ip = testHost(9);
            config.tcpPort = m_meter->serverPort();
            app->run()->updateAdvancedConfig(config);
            app->run()->nextStep();
            QCOMPARE(app->run()->state().currentPage(), std::optional(ProvisionStep::advancedReview));
            AdvancedReview *review = nullptr;
            QTRY_VERIFY((review = qobject_cast<AdvancedReview *>(stepper->pageWidget())) && review->testButton() &&
                        review->testButton()->isEnabled() && review->testButton()->isVisible());
            test = review->testButton();
        }
        const std::optional<ProvisionStep> step = app->run()->state().currentPage();
        QTRY_VERIFY(test->isEnabled() && test->isVisible());
        QVERIFY(takeKeys(app->window.get()));
        QVERIFY(tabTo([test](QWidget *w) { return w == test; }));
        // The first test: the meter closes the connection at once.
        QVERIFY(press(Qt::Key_Return));
        QTRY_VERIFY(test->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(test));

        // Again, and the meter holds the read.
        m_meter->answer = Meter::Answer::Hold;
        const int connections = m_meter->connections;
        const auto where = [&]() -> QString {
            QWidget *focus = QApplication::focusWidget();
            if (focus != test)
                return QStringLiteral("the focus is on %1").arg(describe(focus));
            QAccessibleInterface *bus = QAccessible::queryAccessibleInterface(test);
            if (!bus || !bus->state().focused)
                return QStringLiteral("the bus does not read the button as focused");
            if (!ringShown(test))
                return QStringLiteral("the button shows no focus ring");
            return {};
        };
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(!test->isEnabled()); // testing
        QString fault = where();
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("as the test starts: ") + fault));
        // The turns of the event loop go by until the read reaches the meter, and on.
        QTRY_VERIFY(m_meter->connections > connections);
        settle(100);
        QVERIFY(!test->isEnabled());
        fault = where();
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("while it tests: ") + fault));
        // Return and Space on the busy button do nothing.
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(press(Qt::Key_Space));
        settle(100);
        QCOMPARE(app->run()->state().currentPage(), step);
        QVERIFY(!stepper->abortDialog());
        QCOMPARE(m_meter->connections, connections + 1);
        fault = where();
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("after Return and Space: ") + fault));

        // The meter lets go: the test ends, and the focus is where it was.
        m_meter->letGo();
        QTRY_VERIFY(test->isEnabled());
        settle(50);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(test));
        QCOMPARE(app->run()->state().currentPage(), step);

        // Tab leaves the busy button for the page's next control, as it would the idle one.
        m_meter->answer = Meter::Answer::Hold;
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(!test->isEnabled());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(test));
        QWidget *after = nextTabStop(test, true);
        QVERIFY2(after && after != test && stepper->isAncestorOf(after), qPrintable(describe(after)));
        QVERIFY(press(Qt::Key_Tab));
        QCOMPARE(QApplication::focusWidget(), after);
        m_meter->letGo();
        QTRY_VERIFY(test->isEnabled());
        QCOMPARE(app->run()->state().currentPage(), step);
    }

    // Every in-window question opens with the focus on its "no" button: Return (or keypad
    // Enter) there answers "no", and nothing is done. Tab leads to its "yes" button, where
    // Return or keypad Enter answers "yes" and the question's action is done: the saved
    // keys are cleared, the set-up run is discarded, the device restarts.
    void questionAnswersWhereTheFocusIs_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        const QList<std::tuple<const char *, bool, Qt::Key, Qt::KeyboardModifiers>> ways{
            {"Return on Cancel", false, Qt::Key_Return, Qt::NoModifier},
            {"Return on the yes button", true, Qt::Key_Return, Qt::NoModifier},
            {"keypad Enter on the yes button", true, Qt::Key_Enter, Qt::KeypadModifier}};
        for (const char *question : {"settings: Clear cache", "wizard: Discard", "device: Reboot"})
            for (const auto &[way, yes, key, modifiers] : ways)
                addLanguagesAndSizes(
                    QStringLiteral("%1, %2, ").arg(QLatin1String(question), QLatin1String(way)).toLatin1().constData(),
                    {"en", "fr"}, [&](QTestData &row) {
                        row << QString::fromLatin1(question) << yes << int(key) << int(modifiers.toInt());
                    });
    }
    void questionAnswersWhereTheFocusIs()
    {
        QFETCH(QString, question);
        QFETCH(bool, yes);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        std::unique_ptr<TourApp> app;
        std::shared_ptr<DevicePasswordCache> keys;
        const int reboots = m_rebooted->rebootCount();
        QPointer<QWidget> asked; // the page the question stands over
        if (question.startsWith(QLatin1String("settings"))) {
            app = open(QStringLiteral("home"), language, size);
            if (QTest::currentTestFailed())
                return;
            keys = app->container->read(devicePasswordCacheProvider);
            waitForTask(keys->write(QStringLiteral("SN-QUESTION"), QStringLiteral("device-key")));
            app->router->go(SettingsRoute{});
            SettingsScreen *settings = nullptr;
            QTRY_VERIFY((settings = app->router->currentPage()->findChild<SettingsScreen *>()) &&
                        settings->keysDeleteIcon()->isVisible());
            QVERIFY(takeKeys(app->window.get()));
            QToolButton *trash = settings->keysDeleteIcon();
            QVERIFY(tabTo([trash](QWidget *w) { return w == trash; }));
            QVERIFY(press(Qt::Key_Space));
        } else if (question.startsWith(QLatin1String("wizard"))) {
            app = open(QStringLiteral("wizard language"), language, size);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(takeKeys(app->window.get()));
            auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
            QVERIFY(stepper);
            QTRY_VERIFY(QApplication::focusWidget() && stepper->isAncestorOf(QApplication::focusWidget()));
            QVERIFY(press(Qt::Key_Escape)); // the way out of the wizard asks first
        } else {
            app = open(QStringLiteral("home"), language, size);
            if (QTest::currentTestFailed())
                return;
            (void)app->router->push(DeviceRoute{deviceOf(*m_rebooted)});
            DeviceScreen *screen = nullptr;
            QTRY_VERIFY((screen = qobject_cast<DeviceScreen *>(app->router->currentPage())) &&
                        screen->tile(DeviceTile::reboot) && screen->tile(DeviceTile::reboot)->isVisible());
            QVERIFY(takeKeys(app->window.get()));
            QWidget *reboot = screen->tile(DeviceTile::reboot);
            QVERIFY(tabTo([reboot](QWidget *w) { return w == reboot; }));
            QVERIFY(press(Qt::Key_Space));
        }
        asked = app->router->currentPage();
        QPointer<ConfirmOverlay> overlay;
        QTRY_VERIFY((overlay = app->window->findChild<ConfirmOverlay *>()) && overlay->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overlay->cancelButton()));
        if (yes) {
            QVERIFY(press(Qt::Key_Tab));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overlay->confirmButton()));
        }
        const QString pressedOn = describe(QApplication::focusWidget());
        QVERIFY(press(Qt::Key(key), Qt::KeyboardModifiers::fromInt(modifiers)));
        QTRY_VERIFY2(!overlay || !overlay->isVisible(),
                     qPrintable(pressedOn + QStringLiteral(": the question stays open")));

        if (question.startsWith(QLatin1String("settings"))) {
            if (yes) {
                QTRY_VERIFY2(waitForTask(keys->count()) == 0,
                             qPrintable(pressedOn + QStringLiteral(": the keys stay")));
            } else {
                settle(100); // a clearing would have started by now
                QCOMPARE(waitForTask(keys->count()), 1);
            }
        } else if (question.startsWith(QLatin1String("wizard"))) {
            if (yes) {
                QTRY_VERIFY2(app->router->currentPage() != asked.data(),
                             qPrintable(pressedOn + QStringLiteral(": the wizard stays")));
            } else {
                settle(100);
                QCOMPARE(app->router->currentPage(), asked.data());
                QCOMPARE(app->run()->state().currentPage(), std::optional(ProvisionStep::languageSelection));
            }
        } else {
            if (yes) {
                QTRY_VERIFY2(m_rebooted->rebootCount() == reboots + 1,
                             qPrintable(pressedOn + QStringLiteral(": the device was not restarted")));
                // The outcome is shown in a dialog of its own; it is closed again.
                QDialog *result = nullptr;
                QTRY_VERIFY([&] {
                    for (QWidget *w : QApplication::topLevelWidgets())
                        if (w->objectName() == QLatin1String("DeviceResultDialog") && w->isVisible())
                            result = qobject_cast<QDialog *>(w);
                    return result != nullptr;
                }());
                result->accept();
            } else {
                settle(200); // a restart would have been asked for by now
                QCOMPARE(m_rebooted->rebootCount(), reboots);
            }
        }
    }
};

QTEST_MAIN(TstFocusAndEdges)
#include "tst_focus_and_edges.moc"
