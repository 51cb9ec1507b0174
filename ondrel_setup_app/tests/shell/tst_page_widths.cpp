// Every page of the app in the real window, at the widths where the side menu takes
// 304 px and leaves the page little room (700 to 840 px, 800 being half of a common
// screen), in English and German: no visible control may reach past the page's right
// edge, no text may be squeezed below the width it needs to be read, and no control may
// draw its text cut short with an ellipsis unless its tooltip holds the whole text (each
// cuts it off with no way to reach the rest). The devices are simulated on this test's
// loopback block.
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPaintEngine>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <climits>
#include <functional>
#include <map>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

QString describe(const QWidget *w)
{
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(w))
        text = label->text().left(40);
    return QStringLiteral("%1 '%2' \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

/// Whether `w` lies in a scroll area that the user can scroll sideways: what reaches
/// past that area's edge can be scrolled into view.
bool inSidewaysScrollArea(const QWidget *w, const QWidget *page)
{
    for (const QWidget *p = w->parentWidget(); p && p != page; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p))
            if (area->horizontalScrollBar()->isVisible() && area->horizontalScrollBar()->maximum() > 0)
                return true;
    }
    return false;
}

/// A paint device that keeps the texts drawn on it and nothing else.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : m_size(size) {}
    ~TextRecorder() override = default;
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        // Shapes and pictures are dropped (the engine's own fallbacks would call each other).
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
        void drawRects(const QRect *, int) override {}
        void drawRects(const QRectF *, int) override {}
        void drawLines(const QLine *, int) override {}
        void drawLines(const QLineF *, int) override {}
        void drawEllipse(const QRectF &) override {}
        void drawEllipse(const QRect &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPoints(const QPointF *, int) override {}
        void drawPoints(const QPoint *, int) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    QSize m_size;
    mutable Engine m_engine;
};

/// The texts `w` itself knows whole: what it shows, its accessible name and description.
QStringList ownTexts(QWidget *w)
{
    QStringList out{w->accessibleName(), w->accessibleDescription()};
    if (auto *label = qobject_cast<QLabel *>(w))
        out << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        out << button->text();
    if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w))
        out << a->text(QAccessible::Name) << a->text(QAccessible::Description);
    return out;
}

/// What `w` draws cut short with an ellipsis (a line ending in "…" that none of its own
/// texts holds), when no tooltip gives the whole text.
QString drawnCutShort(QWidget *w)
{
    if (!w->toolTip().isEmpty())
        return {};
    TextRecorder recorder(w->size());
    w->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    const QStringList own = ownTexts(w);
    for (const QString &drawn : recorder.texts()) {
        if (!drawn.contains(QChar(0x2026)))
            continue;
        if (std::none_of(own.begin(), own.end(), [&](const QString &t) { return t.contains(drawn.trimmed()); }))
            return drawn;
    }
    return {};
}

/// The visible controls of `page` that reach past its visible right edge, or that are
/// narrower than they need to be (a label that neither wraps nor elides cut short), or
/// that draw a text cut short without a tooltip.
QStringList cutOff(QWidget *window, QWidget *page)
{
    QStringList out;
    // The page's visible right edge, in the window: the window's or the page's own edge.
    const QRect pageRect(page->mapTo(window, QPoint(0, 0)), page->size());
    const int edge = std::min(pageRect.right(), window->rect().right());
    if (pageRect.right() > window->rect().right())
        out << QStringLiteral("the page is %1 px wide, %2 px are visible")
                   .arg(page->width())
                   .arg(window->rect().right() - pageRect.left() + 1);
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (w->isWindow() || !w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0)
            continue;
        if (inSidewaysScrollArea(w, page))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (r.right() > edge) {
            out << QStringLiteral("%1 reaches %2 px past the edge (it asks for at least %3 px)")
                       .arg(describe(w))
                       .arg(r.right() - edge)
                       .arg(std::max(w->minimumSizeHint().width(), w->minimumWidth()));
            continue;
        }
        auto *label = qobject_cast<QLabel *>(w);
        if (label && !label->wordWrap() && !qobject_cast<ElidedLabel *>(w) && !label->text().isEmpty() &&
            label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
            w->width() < label->minimumSizeHint().width())
            out << QStringLiteral("%1 squeezed to %2 of %3 px")
                       .arg(describe(w))
                       .arg(w->width())
                       .arg(label->minimumSizeHint().width());
        else if (const QString cut = drawnCutShort(w); !cut.isEmpty())
            out << QStringLiteral("%1 draws \"%2\" at %3 px, with no tooltip").arg(describe(w), cut).arg(w->width());
    }
    return out;
}

struct App;
using Opener = std::function<void(App &)>;

/// One window with the app's screens over in-memory stores; the back-end and the
/// update look-ups point at closed ports of the test's block.
struct App : AppWindow {
    /// The computer's address in the local network, as the home page's scan reads it.
    std::shared_ptr<std::optional<QString>> lanAddress;

    explicit App(QList<Override> more = {})
        : App(std::make_shared<std::optional<QString>>(), std::move(more))
    {}

private:
    App(std::shared_ptr<std::optional<QString>> lan, QList<Override> more)
        : AppWindow({.localIpAddress = [lan] { return *lan; }, .scanner = true, .more = std::move(more)}),
          lanAddress(std::move(lan))
    {}

public:
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }
};

} // namespace

class TstPageWidths : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::vector<std::unique_ptr<sim::SimDevice>> m_devices;
    std::map<QString, DevDevice> m_byType;
    std::map<QString, Opener> m_pages;
    /// What a page's window reads in place of the app's own entries.
    std::map<QString, QList<Override>> m_overrides;

    sim::SimDevice &addDevice(int host, const QString &type, bool setupDone = true)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = testAddress(host);
        cfg.setupDone = setupDone;
        m_devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        m_devices.back()->start();
        m_byType.emplace(type, deviceOf(*m_devices.back()));
        return *m_devices.back();
    }

    /// Opens the wizard of the device of `type` and walks it with `walk` to `step`.
    Opener wizard(const QString &type, std::optional<ProvisionStep> step,
                  std::function<void(NewProvisionNotifier &)> walk = {})
    {
        return [this, type, step, walk](App &app) {
            app.router->go(HomeRoute{});
            (void)app.router->push(DeviceRoute{m_byType.at(type)});
            (void)app.router->push(NewProvisionRoute{std::any(m_byType.at(type))});
            settle(100);
            if (walk)
                walk(*app.run());
            QCOMPARE(app.run()->state().currentPage(), step);
        };
    }

    Opener device(const QString &type)
    {
        return [this, type](App &app) {
            app.router->go(HomeRoute{});
            (void)app.router->push(DeviceRoute{m_byType.at(type)});
            // The status card shows what the device answered (or that it did not).
            if (auto *card = app.router->currentPage()->findChild<DeviceStatusCard *>())
                QTRY_VERIFY(!card->view().skeleton);
        };
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        int host = 20;
        for (const QString type : {"brenvo9s", "kestro", "actyrmel2", "dravikIot9", "wifimeter", "dctyrmel2"})
            addDevice(host++, type, type != QLatin1String("dravikIot9"));
        m_byType.emplace(QStringLiteral("unknown"),
                         DevDevice(QStringLiteral("Device"), 0, QStringLiteral("9999000000000042"),
                                   QStringLiteral("a0015.04"), testHost(40), false));

        m_pages[QStringLiteral("home")] = [](App &app) { app.router->go(HomeRoute{}); };
        m_pages[QStringLiteral("home devices found")] = [](App &app) {
            // The scan of the test's block finds the simulated devices.
            *app.lanAddress = testHost(10);
            app.router->go(HomeRoute{});
            app.container->notifier(networkScannerProvider)->reset();
            app.container->notifier(networkScannerProvider)->resolveAndScan();
            QTRY_VERIFY(!app.container->read(networkScannerProvider).isScanning());
            QVERIFY2(app.container->read(networkScannerProvider).devices().size() >= 3,
                     qPrintable(QString::number(app.container->read(networkScannerProvider).devices().size())));
        };
        m_pages[QStringLiteral("device search")] = [](App &app) { (void)app.router->push(SetupRoute{}); };
        m_pages[QStringLiteral("manual setup")] = [](App &app) { (void)app.router->push(ManualSetupRoute{}); };
        m_pages[QStringLiteral("settings")] = [](App &app) { app.router->go(SettingsRoute{}); };
        m_pages[QStringLiteral("log")] = [](App &app) { app.router->go(DebugLogRoute{}); };
        m_pages[QStringLiteral("periphery scan")] = [](App &app) { (void)app.router->push(PeripheryScanRoute{}); };
        m_pages[QStringLiteral("access point")] = [](App &app) {
            (void)app.router->push(ApHotspotConnectRoute{.device = QStringLiteral("brenvo")});
        };
        for (const QString type : {"brenvo9s", "kestro", "actyrmel2", "dravikIot9", "wifimeter", "dctyrmel2", "unknown"})
            m_pages[QStringLiteral("device ") + type] = device(type);
        m_pages[QStringLiteral("firmware update")] = [this](App &app) {
            device(QStringLiteral("brenvo9s"))(app);
            (void)app.router->push(FirmwareUpdateRoute{m_byType.at(QStringLiteral("brenvo9s"))});
        };
        // Newer firmware offered for two of the three parts.
        m_pages[QStringLiteral("firmware update offer")] = [this](App &app) {
            device(QStringLiteral("brenvo9s"))(app);
            (void)app.router->push(FirmwareUpdateRoute{m_byType.at(QStringLiteral("brenvo9s"))});
            QTRY_COMPARE(app.router->currentPage()->findChildren<QWidget *>(QStringLiteral("FwPartCard")).size(), 3);
        };
        {
            const QList<FwPartSpec> parts = fwFamilySpecFor(DeviceType::brenvo9s)->parts();
            const QList<FwPartStatus> offer{
                FwPartStatus(parts[0], QStringLiteral("b0022502"), QStringLiteral("b0022510")),
                FwPartStatus(parts[1], QStringLiteral("p0001203"), QStringLiteral("p0001203")),
                FwPartStatus(parts[2], QStringLiteral("s0000502"), QStringLiteral("s0000600"))};
            m_overrides[QStringLiteral("firmware update offer")] = {fwUpdateStatusProvider.overrideWithBuild(
                [offer](Ref &, DevDevice) -> QCoro::Task<QList<FwPartStatus>> { co_return offer; })};
        }
        m_pages[QStringLiteral("meter settings")] = [this](App &app) {
            device(QStringLiteral("wifimeter"))(app);
            (void)app.router->push(WifiMeterSettingsRoute{m_byType.at(QStringLiteral("wifimeter"))});
            // The form, once the meter's settings have been read.
            QTRY_VERIFY(app.router->currentPage()->findChild<QWidget *>(QStringLiteral("MeterSettingsForm")) &&
                        app.router->currentPage()
                            ->findChild<QWidget *>(QStringLiteral("MeterSettingsForm"))
                            ->isVisibleTo(app.window.get()));
        };
        m_pages[QStringLiteral("wizard language")] = wizard(QStringLiteral("brenvo9s"), ProvisionStep::languageSelection);
        m_pages[QStringLiteral("wizard language chosen")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::languageSelection,
                   [](NewProvisionNotifier &run) { run.selectLanguage(DeviceLanguage::netherlands); });
        // Every mode opened with its options, the relay options of mode 3 each chosen.
        for (const MainMode mode : {MainMode::mode1, MainMode::mode2, MainMode::mode3, MainMode::mode4, MainMode::mode5,
                                    MainMode::mode6, MainMode::mode7, MainMode::mode8})
            m_pages[QStringLiteral("wizard mode ") + valueName(mode)] =
                wizard(QStringLiteral("brenvo9s"), ProvisionStep::modeSelection, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(mode);
                });
        for (const int relay : {0, 1})
            m_pages[QStringLiteral("wizard mode mode3 relay %1").arg(relay)] =
                wizard(QStringLiteral("brenvo9s"), ProvisionStep::modeSelection, [relay](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode3);
                    run.setM3RelayMode(relay);
                });
        m_pages[QStringLiteral("wizard mode tyrmel")] = wizard(QStringLiteral("actyrmel2"), ProvisionStep::modeSelection, [](NewProvisionNotifier &run) {
            run.selectLanguage(DeviceLanguage::english);
            run.nextStep();
            run.selectMode(MainMode::mode3);
        });
        for (const CompatibilityMode mode : {CompatibilityMode::tyrmel2Default, CompatibilityMode::tyrmelEHeater,
                                             CompatibilityMode::tyrmelEImitation, CompatibilityMode::tyrmel2Limited3kw})
            m_pages[QStringLiteral("wizard compatibility ") + valueName(mode)] =
                wizard(QStringLiteral("actyrmel2"), ProvisionStep::compatibilityModeSelection, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode1);
                    run.nextStep();
                    run.selectCompatibilityMode(mode);
                });
        m_pages[QStringLiteral("wizard vendor")] = wizard(QStringLiteral("brenvo9s"), ProvisionStep::vendorSelection, [](NewProvisionNotifier &run) {
            run.selectLanguage(DeviceLanguage::english);
            run.nextStep();
            run.selectMode(MainMode::mode1);
            run.nextStep();
        });
        m_pages[QStringLiteral("wizard network")] = wizard(QStringLiteral("kestro"), ProvisionStep::networkSetup, [](NewProvisionNotifier &run) {
            run.selectLanguage(DeviceLanguage::english);
            run.nextStep();
            run.selectMode(MainMode::mode1);
            run.nextStep();
            run.setNetworkMode(NetworkMode::wifi);
        });
        for (const NetworkMode mode : {NetworkMode::ethernet, NetworkMode::ap})
            m_pages[QStringLiteral("wizard network ") + valueName(mode)] =
                wizard(QStringLiteral("kestro"), ProvisionStep::networkSetup, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode1);
                    run.nextStep();
                    run.setNetworkMode(mode);
                });
        m_pages[QStringLiteral("wizard cloud")] = wizard(QStringLiteral("dravikIot9"), ProvisionStep::cloudSetup, [](NewProvisionNotifier &run) {
            run.setNetworkMode(NetworkMode::ethernet);
            run.nextStep();
        });
        m_pages[QStringLiteral("wizard cloud on")] = wizard(QStringLiteral("dravikIot9"), ProvisionStep::cloudSetup, [](NewProvisionNotifier &run) {
            run.setNetworkMode(NetworkMode::ethernet);
            run.nextStep();
            run.setCloudEnabled(true);
        });
        m_pages[QStringLiteral("wizard modbus editor")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::advancedPeripherySetup, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
                run.selectMode(MainMode::mode1);
                run.nextStep();
                run.selectAdvancedPeripherySetup();
                run.nextStep();
            });
        m_pages[QStringLiteral("wizard upload")] = wizard(QStringLiteral("dravikIot9"), ProvisionStep::upload, [](NewProvisionNotifier &run) {
            run.setNetworkMode(NetworkMode::ethernet);
            run.nextStep();
            run.nextStep();
        });
        m_pages[QStringLiteral("wizard unsupported")] = wizard(QStringLiteral("dctyrmel2"), std::nullopt);
    }

    void cleanupTestCase()
    {
        m_locales.setLocale(AppLocale::en);
        testing::endLeftoverWaits();
    }

    void noPageIsWiderThanTheSpaceBesideTheMenu_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        for (const QString language : {"en", "de"})
            for (const auto &[page, open] : m_pages)
                for (const int width : {700, 760, 800, 840})
                    QTest::addRow("%s %d %s", qPrintable(page), width, qPrintable(language)) << page << width << language;
    }

    void noPageIsWiderThanTheSpaceBesideTheMenu()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(QString, language);
        m_locales.setLocale(language == QLatin1String("de") ? AppLocale::de : AppLocale::en);
        App app(m_overrides.count(page) ? m_overrides.at(page) : QList<Override>{});
        app.window->resize(width, 800);
        app.window->show();
        m_pages.at(page)(app);
        if (QTest::currentTestFailed())
            return;
        settle(200); // layout passes
        QCOMPARE(app.window->width(), width); // nothing holds the window wider
        QVERIFY(app.window->shell()->isDesktopLayout());
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        const QStringList cut = cutOff(app.window.get(), shown);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n  "))));
    }
};

QTEST_MAIN(TstPageWidths)
#include "tst_page_widths.moc"
