// What a screen-reader and keyboard user meets in the real window, started as the program
// starts it, in English and Dutch at 1024x600 and 1280x800: the placeholders of the
// wizard's device search read as one search under way (never as the sample device they
// are drawn from), the focus of a filled button (the wizard's Next) changes its look by at
// least 3:1, the side menu's version line shows whole at any height the window takes, and
// a hint a choice reveals on the wizard's network step is scrolled whole into view.
// The devices are simulated on this test's loopback block.
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_discovery/periphery/arp_scanner.h"
#include "ondrel_device_discovery/periphery/mdns_browser.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/mark_contrast.h"
#include "ondrel_setup_app/tests/support/page_tour.h"
#include "ondrel_setup_app/tests/support/window_keys.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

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

} // namespace

class TstFocusAndEdges : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<PageTour> m_tour;

    /// The window in `language` at `size`, on the page `page` of the tour.
    std::unique_ptr<TourApp> open(const QString &page, const QString &language, QSize size, QList<Override> more = {})
    {
        m_locales.setLocale(language == QLatin1String("nl") ? AppLocale::nl : AppLocale::en);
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
    }

    void cleanupTestCase()
    {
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

    // A filled button's focus (the wizard's Next): the pixels the focus changes differ from
    // what they were by 3:1 or more, over at least a 2 px ring as high as the button.
    void filledButtonFocusStandsOut_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const QString page : {"wizard language chosen"})
            for (const QString language : {"en", "nl"})
                for (const QSize size : {QSize(1024, 600), QSize(1280, 800)})
                    QTest::addRow("%s, %s %dx%d", qPrintable(page), qPrintable(language), size.width(), size.height())
                        << page << language << size;
    }
    void filledButtonFocusStandsOut()
    {
        QFETCH(QString, page);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        auto app = open(page, language, size);
        if (QTest::currentTestFailed())
            return;
        auto *stepper = qobject_cast<NewProvisionStepper *>(app->router->currentPage());
        QVERIFY(stepper);
        QPushButton *next = stepper->nextButton();
        const QString label = texts().stepper.next();
        QTRY_VERIFY(next->isEnabled() && next->text() == label);
        QApplication::setActiveWindow(app->window.get());
        QVERIFY(QTest::qWaitForWindowActive(app->window.get()));
        // From the keyboard: Tab to the button, then on past it.
        app->window->setAttribute(Qt::WA_KeyboardFocusChange);
        QVERIFY(tabTo([next](QWidget *w) { return w == next; }));
        const QImage focused = shot(next);
        QVERIFY(press(Qt::Key_Tab));
        QTRY_VERIFY(!next->hasFocus());
        const QImage plain = shot(next);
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
        // At least a 2 px ring as high as the button.
        const double line = 2 * M_PI * next->height();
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
};

QTEST_MAIN(TstFocusAndEdges)
#include "tst_focus_and_edges.moc"
