#pragma once
// The way to every page of the app in its real window, against simulated devices on the
// test program's loopback block: the route table's pages, the home and set-up pages with
// found devices, the device page of each type, and the wizard's steps with their choices.
//
//   PageTour tour;                      // in initTestCase: starts the simulated devices
//   TourApp app(tour.overridesOf(page));
//   app.window->show();
//   tour.pages.at(page)(app);           // opens the page (QTest checks on the way)
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel::testing {

/// Waits for a later turn of the event loop, however long it is asked to wait: the app's
/// timer, without the time.
class LaterTurnSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
};

/// One window with the app's screens over in-memory stores, with a device scanner; the
/// back-end and the update look-ups point at closed ports of the test's block.
struct TourApp : AppWindow {
    /// The computer's address in the local network, as the scans read it.
    std::shared_ptr<std::optional<QString>> lanAddress;

    /// `language`: the system's language, from which start-up chooses the app's.
    explicit TourApp(QList<Override> more = {}, const QString &language = QStringLiteral("en"))
        : TourApp(std::make_shared<std::optional<QString>>(), std::make_shared<int>(0), std::move(more), language)
    {}

    /// The next look-up of the address finds none at its first try, and the address at
    /// the next try, after a wait that ends on a later turn of the event loop, as the
    /// app's waits do: what the scan publishes before the look-up (a reset) is drawn
    /// before the scan starts.
    void answerAddressLate(int missedTries = 1)
    {
        static LaterTurnSleeper laterTurn; // outlives every window's scans
        *m_missedTries = missedTries;
        scan->sleeper = &laterTurn;
    }

private:
    std::shared_ptr<int> m_missedTries;

    TourApp(std::shared_ptr<std::optional<QString>> lan, std::shared_ptr<int> missedTries, QList<Override> more,
            const QString &language)
        : AppWindow({.localIpAddress =
                         [lan, missedTries] {
                             if (*missedTries > 0) {
                                 --*missedTries;
                                 return std::optional<QString>();
                             }
                             return *lan;
                         },
                     .scanner = true,
                     .more = std::move(more),
                     .language = language}),
          lanAddress(std::move(lan)), m_missedTries(std::move(missedTries))
    {}

public:
    NewProvisionNotifier *run() { return container->notifier(newProvisionProvider); }

    /// Scans the test's block (hosts 1..254 of its first block) and waits until the scan
    /// has found at least `atLeast` devices.
    void scanFinds(int atLeast)
    {
        *lanAddress = testHost(10);
        container->notifier(networkScannerProvider)->reset();
        container->notifier(networkScannerProvider)->resolveAndScan();
        QTRY_VERIFY(!container->read(networkScannerProvider).isScanning());
        QVERIFY2(container->read(networkScannerProvider).devices().size() >= atLeast,
                 qPrintable(QString::number(container->read(networkScannerProvider).devices().size())));
    }
};

using PageOpener = std::function<void(TourApp &)>;

/// Simulated devices of six types on hosts 20..25 of the test's block, and an opener for
/// each page, by name.
class PageTour {
public:
    std::map<QString, PageOpener> pages;
    std::map<QString, DevDevice> byType;

    PageTour()
    {
        int host = 20;
        for (const QString type : {"brenvo9s", "kestro", "actyrmel2", "dravikIot9", "wifimeter", "dctyrmel2"})
            addDevice(host++, type, type != QLatin1String("dravikIot9"));
        byType.emplace(QStringLiteral("unknown"),
                       DevDevice(QStringLiteral("Device"), 0, QStringLiteral("9999000000000042"),
                                 QStringLiteral("a0015.04"), testHost(40), false));
        addPages();
    }

    /// What the window of `page` reads in place of the app's own entries.
    QList<Override> overridesOf(const QString &page) const
    {
        return m_overrides.count(page) ? m_overrides.at(page) : QList<Override>{};
    }

    /// From the wizard's vendor page, chooses a catalogue vendor without a manual and goes on
    /// to its step `target`: its documentation, its products, or the address of the first
    /// product (where nothing listens).
    void reachVendorStep(TourApp &app, ProvisionStep target) const
    {
        pages.at(QStringLiteral("wizard vendor"))(app);
        const Vendor vendor = gridmoorVendor(false);
        app.run()->selectManualVendor(vendor);
        QTRY_VERIFY(app.run()->state().docStepAvailable().has_value());
        for (int guard = 0; guard < 6 && app.run()->state().currentPage() != target; ++guard) {
            if (app.run()->state().currentPage() == ProvisionStep::vendorDocumentation)
                app.run()->setExternalDocsAcknowledged(true);
            if (app.run()->state().currentPage() == ProvisionStep::peripherySelection) {
                app.run()->selectManualProduct(vendor.products.first());
                app.run()->setManualIp(testHost(9));
            }
            app.run()->nextStep();
        }
        QCOMPARE(app.run()->state().currentPage(), std::optional(target));
    }

private:
    std::vector<std::unique_ptr<sim::SimDevice>> m_devices;
    std::map<QString, QList<Override>> m_overrides;

    void addDevice(int host, const QString &type, bool setupDone)
    {
        sim::SimDeviceConfig cfg;
        cfg.type = type;
        cfg.address = testAddress(host);
        cfg.setupDone = setupDone;
        m_devices.push_back(std::make_unique<sim::SimDevice>(cfg));
        m_devices.back()->start();
        byType.emplace(type, deviceOf(*m_devices.back()));
    }

    /// Opens the wizard of the device of `type` and walks it with `walk` to `step`.
    PageOpener wizard(const QString &type, std::optional<ProvisionStep> step,
                      std::function<void(NewProvisionNotifier &)> walk = {})
    {
        return [this, type, step, walk](TourApp &app) {
            app.router->go(HomeRoute{});
            (void)app.router->push(DeviceRoute{byType.at(type)});
            (void)app.router->push(NewProvisionRoute{std::any(byType.at(type))});
            settle(100);
            if (walk)
                walk(*app.run());
            QCOMPARE(app.run()->state().currentPage(), step);
        };
    }

    PageOpener device(const QString &type)
    {
        return [this, type](TourApp &app) {
            app.router->go(HomeRoute{});
            (void)app.router->push(DeviceRoute{byType.at(type)});
            // The status card shows what the device answered (or that it did not).
            if (auto *card = app.router->currentPage()->findChild<DeviceStatusCard *>())
                QTRY_VERIFY(!card->view().skeleton);
        };
    }

    void addPages()
    {
        pages[QStringLiteral("home")] = [](TourApp &app) { app.router->go(HomeRoute{}); };
        pages[QStringLiteral("home devices found")] = [](TourApp &app) {
            // The scan of the test's block finds the simulated devices.
            *app.lanAddress = testHost(10);
            app.router->go(HomeRoute{});
            app.scanFinds(3);
        };
        pages[QStringLiteral("device search")] = [](TourApp &app) { (void)app.router->push(SetupRoute{}); };
        pages[QStringLiteral("manual setup")] = [](TourApp &app) { (void)app.router->push(ManualSetupRoute{}); };
        pages[QStringLiteral("settings")] = [](TourApp &app) { app.router->go(SettingsRoute{}); };
        pages[QStringLiteral("log")] = [](TourApp &app) { app.router->go(DebugLogRoute{}); };
        pages[QStringLiteral("periphery scan")] = [](TourApp &app) { (void)app.router->push(PeripheryScanRoute{}); };
        pages[QStringLiteral("access point")] = [](TourApp &app) {
            (void)app.router->push(ApHotspotConnectRoute{.device = QStringLiteral("brenvo")});
        };
        for (const QString type : {"brenvo9s", "kestro", "actyrmel2", "dravikIot9", "wifimeter", "dctyrmel2", "unknown"})
            pages[QStringLiteral("device ") + type] = device(type);
        pages[QStringLiteral("firmware update")] = [this](TourApp &app) {
            device(QStringLiteral("brenvo9s"))(app);
            (void)app.router->push(FirmwareUpdateRoute{byType.at(QStringLiteral("brenvo9s"))});
        };
        // Newer firmware offered for two of the three parts.
        pages[QStringLiteral("firmware update offer")] = [this](TourApp &app) {
            device(QStringLiteral("brenvo9s"))(app);
            (void)app.router->push(FirmwareUpdateRoute{byType.at(QStringLiteral("brenvo9s"))});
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
        pages[QStringLiteral("meter settings")] = [this](TourApp &app) {
            device(QStringLiteral("wifimeter"))(app);
            (void)app.router->push(WifiMeterSettingsRoute{byType.at(QStringLiteral("wifimeter"))});
            // The form, once the meter's settings have been read.
            QTRY_VERIFY(app.router->currentPage()->findChild<QWidget *>(QStringLiteral("MeterSettingsForm")) &&
                        app.router->currentPage()
                            ->findChild<QWidget *>(QStringLiteral("MeterSettingsForm"))
                            ->isVisibleTo(app.window.get()));
        };
        pages[QStringLiteral("wizard language")] = wizard(QStringLiteral("brenvo9s"), ProvisionStep::languageSelection);
        pages[QStringLiteral("wizard language chosen")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::languageSelection,
                   [](NewProvisionNotifier &run) { run.selectLanguage(DeviceLanguage::netherlands); });
        // The mode page as it opens, no mode chosen yet; then every mode opened with its
        // options, the relay options of mode 3 each chosen.
        pages[QStringLiteral("wizard mode")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::modeSelection, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
            });
        for (const MainMode mode : {MainMode::mode1, MainMode::mode2, MainMode::mode3, MainMode::mode4, MainMode::mode5,
                                    MainMode::mode6, MainMode::mode7, MainMode::mode8})
            pages[QStringLiteral("wizard mode ") + valueName(mode)] =
                wizard(QStringLiteral("brenvo9s"), ProvisionStep::modeSelection, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(mode);
                });
        for (const int relay : {0, 1})
            pages[QStringLiteral("wizard mode mode3 relay %1").arg(relay)] =
                wizard(QStringLiteral("brenvo9s"), ProvisionStep::modeSelection, [relay](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode3);
                    run.setM3RelayMode(relay);
                });
        pages[QStringLiteral("wizard mode tyrmel")] =
            wizard(QStringLiteral("actyrmel2"), ProvisionStep::modeSelection, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
                run.selectMode(MainMode::mode3);
            });
        for (const CompatibilityMode mode : {CompatibilityMode::tyrmel2Default, CompatibilityMode::tyrmelEHeater,
                                             CompatibilityMode::tyrmelEImitation, CompatibilityMode::tyrmel2Limited3kw})
            pages[QStringLiteral("wizard compatibility ") + valueName(mode)] = wizard(
                QStringLiteral("actyrmel2"), ProvisionStep::compatibilityModeSelection, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode1);
                    run.nextStep();
                    run.selectCompatibilityMode(mode);
                });
        pages[QStringLiteral("wizard vendor")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::vendorSelection, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
                run.selectMode(MainMode::mode1);
                run.nextStep();
            });
        pages[QStringLiteral("wizard network")] =
            wizard(QStringLiteral("kestro"), ProvisionStep::networkSetup, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
                run.selectMode(MainMode::mode1);
                run.nextStep();
                run.setNetworkMode(NetworkMode::wifi);
            });
        for (const NetworkMode mode : {NetworkMode::ethernet, NetworkMode::ap})
            pages[QStringLiteral("wizard network ") + valueName(mode)] =
                wizard(QStringLiteral("kestro"), ProvisionStep::networkSetup, [mode](NewProvisionNotifier &run) {
                    run.selectLanguage(DeviceLanguage::english);
                    run.nextStep();
                    run.selectMode(MainMode::mode1);
                    run.nextStep();
                    run.setNetworkMode(mode);
                });
        pages[QStringLiteral("wizard network dravikIot9")] =
            wizard(QStringLiteral("dravikIot9"), ProvisionStep::networkSetup);
        pages[QStringLiteral("wizard cloud")] =
            wizard(QStringLiteral("dravikIot9"), ProvisionStep::cloudSetup, [](NewProvisionNotifier &run) {
                run.setNetworkMode(NetworkMode::ethernet);
                run.nextStep();
            });
        pages[QStringLiteral("wizard cloud on")] =
            wizard(QStringLiteral("dravikIot9"), ProvisionStep::cloudSetup, [](NewProvisionNotifier &run) {
                run.setNetworkMode(NetworkMode::ethernet);
                run.nextStep();
                run.setCloudEnabled(true);
            });
        pages[QStringLiteral("wizard modbus editor")] =
            wizard(QStringLiteral("brenvo9s"), ProvisionStep::advancedPeripherySetup, [](NewProvisionNotifier &run) {
                run.selectLanguage(DeviceLanguage::english);
                run.nextStep();
                run.selectMode(MainMode::mode1);
                run.nextStep();
                run.selectAdvancedPeripherySetup();
                run.nextStep();
            });
        pages[QStringLiteral("wizard upload")] =
            wizard(QStringLiteral("dravikIot9"), ProvisionStep::upload, [](NewProvisionNotifier &run) {
                run.setNetworkMode(NetworkMode::ethernet);
                run.nextStep();
                run.nextStep();
            });
        pages[QStringLiteral("wizard unsupported")] = wizard(QStringLiteral("dctyrmel2"), std::nullopt);
    }
};

} // namespace ondrel::testing
