// The live power provider, the periphery scan state and the discovery panel against the
// simulated periphery on 127.0.12.N.
#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/providers/periphery/periphery_scanner_provider.h"
#include "tools/periphery-simulator/core/sim_periphery.h"

#include <QModbusTcpServer>
#include <QNetworkInterface>
#include <QLabel>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

// Returns false at the first interface that lacks the loopback flag, so one ordinary network card
// is enough. A list with no interfaces also counts as private, since nothing contradicts it.
// initTestCase turns a false result into a skip.
bool inPrivateNetwork()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

// Builds a Modbus TCP product whose live power is a float32 in the input registers. Port,
// discoverable flag and name vary per caller; the unit is fixed at 1, which is the unit the
// simulated devices are created with. The pattern "^KM" accepts the model text "KM-3" that the
// scan tests serve.
Product meterProduct(int port, bool discoverable = true, const QString &name = QStringLiteral("KM Meter"))
{
    ModbusProduct p;
    p.name = name;
    p.modelMatch = QStringLiteral("^KM");
    p.discoverable = discoverable;
    p.modbusConfig = ModbusConfig{port, 1, QStringLiteral("big_endian"), QStringLiteral("little_endian")};
    ModbusDataPoint dp;
    // A float32 fills two 16-bit registers, so the length 2 covers registers 20 and 21.
    dp.reg = ModbusRegister{20, QStringLiteral("input"), QStringLiteral("float32"), 2};
    p.registers.livePower = DataPoint(dp);
    return Product(p);
}

// The identification reads four holding registers from 300 as text, room for eight characters, on
// port 15041 and unit 1. A device that a scan should find must therefore listen on 15041 and serve
// its model text there, as the scan and panel tests arrange.
Vendor meterVendor(QList<Product> products)
{
    Vendor v;
    v.name = QStringLiteral("Kelv");
    v.identifications = {Identification::modbusTcp(
        ModbusIdentificationConfig{15041, 1, ModbusRegister{300, QStringLiteral("holding"), QStringLiteral("string"), 4}})};
    v.products = std::move(products);
    return v;
}

// Runs the event loop in slices of up to 20 ms until the predicate holds or the time is up. The
// predicate is asked once more at the end, so a change made by the last slice still counts. The
// long default limit costs time only when a test fails.
template <class Pred>
bool spinUntil(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

} // namespace

class TstPeripheryState : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_catalogue;
    std::unique_ptr<TranslationProvider> m_texts;

    // Writes the vendors to catalogue.json and points the storage at that file, so a test's
    // vendors arrive through the same loading path as a real catalogue. The file name is the same
    // for each call; Truncate keeps the tail of a longer, earlier catalogue from surviving behind
    // a shorter one.
    QList<Override> overrides(const QList<Vendor> &vendors)
    {
        VendorsConfig config;
        config.vendors = vendors;
        QFile f(m_dir.filePath(QStringLiteral("catalogue.json")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(dumpJson(config.toJson()));
        // Closing flushes the buffered JSON before the path is handed to the storage below.
        f.close();
        ArpScannerOptions scan;
        // The devices that the scans have to find end in .51 and .52, so a last host of 60
        // includes them and spares the scan the addresses above. A new simulated device needs a
        // number within this limit.
        scan.lastHost = 60;
        scan.mdnsWindow = 100ms;
        scan.identifier.modbus.response = 3000ms; // no peer here is silent: room for a loaded machine
        LivePowerSettings live;
        live.reader.modbus.response = 3000ms;
        live.reader.modbus.connect = 1000ms;
        return {vendorConfigStorageProvider.overrideWithValue(
                    VendorConfigStorage{m_dir.filePath(QStringLiteral("docs")), f.fileName(), 3600s}),
                peripheryScannerOptionsProvider.overrideWithValue(scan),
                livePowerSettingsProvider.overrideWithValue(live),
                peripheryLocalAddressProvider.overrideWithValue([] { return std::optional<QString>("127.0.12.9"); })};
    }

private slots:
    // A QSKIP here skips the whole class, not just this function. It comes first so that nothing
    // is set up outside the namespace.
    void initTestCase()
    {
        if (!inPrivateNetwork())
            QSKIP("Not inside a private network namespace (run under `unshare -rn`)");
        QVERIFY(m_dir.isValid());
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
    }

    // Checks the rule as a truth table. The first argument lifts the discoverable flag: with only
    // a hidden product the answer is false for false and true for true, whether or not that
    // product is chosen. It does not lift the limit on the product variant: a chosen HTTP or RTU
    // product gives false even with true.
    void discoveryRule()
    {
        const Product hidden = meterProduct(15041, false);
        const Vendor allHidden = meterVendor({hidden});
        QVERIFY(!peripheryDiscoveryAvailable(false, allHidden, std::nullopt));
        QVERIFY(peripheryDiscoveryAvailable(true, allHidden, std::nullopt));
        QVERIFY(!peripheryDiscoveryAvailable(false, allHidden, hidden));
        QVERIFY(peripheryDiscoveryAvailable(true, allHidden, hidden));
        HttpProduct web;
        web.name = QStringLiteral("Web");
        QVERIFY(!peripheryDiscoveryAvailable(true, allHidden, Product(web)));
        QVERIFY(!peripheryDiscoveryAvailable(true, allHidden, Product(ModbusRtuProduct{})));
    }

    void livePowerPollAndRetest()
    {
        SimModbusPeripheral sim(QHostAddress(QStringLiteral("127.0.12.50")), 15040, 1);
        QVERIFY(sim.listen());
        const Product product = meterProduct(15040);
        simulateLivePower(sim, *product.asModbusTcp(), 1234.5);
        FakeTimerSource timers;
        // Polls fall due when the test advances this fake clock, not by waiting. The sockets still
        // run on the real event loop, which is why each advance is followed by spinUntil.
        ProviderContainer container(overrides({}), &timers);
        const LivePowerKey key{QStringLiteral("127.0.12.50"), product};
        auto watch = container.watch(livePowerProvider(key), [] {});
        QVERIFY(watch.value().isLoading());
        QVERIFY(spinUntil([&] { return !watch.value().isLoading(); }));
        // An exact comparison works because a float32 can hold 1234.5 without rounding. The label
        // check below rounds the half up, from 1234.5 to 1235.
        QCOMPARE(watch.value().value(), 1234.5);

        auto readout = std::make_unique<LivePowerReadout>(container, key.address, product);
        QCOMPARE(readout->shown(), LivePowerReadout::Shown::Value);
        QCOMPARE(readout->valueLabelText(), QStringLiteral("1235 W"));

        // The poll publishes newer values.
        simulateLivePower(sim, *product.asModbusTcp(), -0.4);
        timers.advance(5s);
        // Waits for any value other than the old one instead of for -0.4, which a float32 cannot
        // hold exactly and which would come back as a slightly different double. The label then
        // has to read "0 W", without the minus sign that rounding a small negative number can
        // leave.
        QVERIFY(spinUntil([&] { return watch.value().hasValue() && watch.value().value() != 1234.5; }));
        QCOMPARE(readout->valueLabelText(), QStringLiteral("0 W"));

        // A failed poll keeps the value; retest publishes the failure.
        sim.server()->disconnectDevice();
        timers.advance(5s);
        // The failed poll leaves the watched value as it was, so the log line is the sign that the
        // poll has ended. Checking the value earlier would prove nothing, as the poll might still
        // be running.
        QVERIFY(spinUntil([&] {
            for (const QString &l : LogBuffer::instance().lines())
                if (l.contains(QStringLiteral("Live power poll failed for 127.0.12.50")))
                    return true;
            return false;
        }));
        QVERIFY(watch.value().hasValue());
        auto retest = container.notifier(livePowerProvider(key))->retest();
        // No event loop has turned since retest() was called, so the loading state must be set
        // before the task first waits. The readout has to follow at once as well. waitForTask then
        // runs the task to its end, where the error replaces the value.
        QVERIFY(watch.value().isLoading());
        QCOMPARE(readout->shown(), LivePowerReadout::Shown::Loading);
        waitForTask(std::move(retest));
        QVERIFY(watch.value().hasError());
        QCOMPARE(watch.value().error().message,
                 QStringLiteral("connect: no Modbus TCP connection (disabled / wrong port / unreachable)"));
        QCOMPARE(readout->shown(), LivePowerReadout::Shown::Error);
        QCOMPARE(readout->valueLabelText(), texts().periphery.livePowerError());

        // A variant that is not read: the provider's text says so.
        auto rtu = container.watch(livePowerProvider({QStringLiteral("127.0.12.50"), Product(ModbusRtuProduct{})}), [] {});
        QVERIFY(spinUntil([&] { return !rtu.value().isLoading(); }));
        QCOMPARE(rtu.value().error().message, QStringLiteral("live power not available"));
        // A NaN gives no text at all, so a caller has to handle the empty optional instead of
        // showing "nan W".
        QCOMPARE(LivePowerReadout::valueText(std::nan("")), std::nullopt);
    }

    // Both products accept the served text "KM-3" and differ in name and in the discoverable flag.
    // One device named "Visible" in the result therefore shows that the hidden product was left
    // out, not that it failed to match.
    void scanStateAndSupersededScan()
    {
        SimModbusPeripheral sim(QHostAddress(QStringLiteral("127.0.12.51")), 15041, 1);
        QVERIFY(sim.listen());
        sim.setText(ModbusRegisterRange::holding, 300, 4, QStringLiteral("KM-3"));
        const Vendor vendor = meterVendor({meterProduct(15041, true, QStringLiteral("Visible")),
                                           meterProduct(15041, false, QStringLiteral("Hidden"))});
        ProviderContainer container(overrides({vendor}));
        auto catalogue = container.watch(vendorConfigProvider, [] {});
        auto watch = container.watch(peripheryScannerProvider, [] {});
        auto *notifier = container.notifier(peripheryScannerProvider);

        waitForTask(startPeripheryScan(container, vendor, std::nullopt));
        PeripheryScanState s = watch.value();
        QVERIFY(!s.isScanning);
        QVERIFY(!s.error);
        QCOMPARE(s.devices.size(), 1);
        QCOMPARE(s.devices[0].ip, QStringLiteral("127.0.12.51"));
        QCOMPARE(s.devices[0].product->name(), QStringLiteral("Visible"));
        QVERIFY(s.toString().startsWith(QStringLiteral("PeripheryScanState(devices: [")));

        // A scan replaced by reset leaves the state alone, devices and end alike.
        auto old = notifier->startScan(QStringLiteral(" 127.0.12 "), vendor, std::nullopt);
        QVERIFY(watch.value().isScanning);
        notifier->reset();
        QCOMPARE(watch.value(), PeripheryScanState{});
        // The replaced task is run to its end before the state is compared again. The comparison
        // above catches what reset() does; this second one catches a late result that the old scan
        // might still publish.
        waitForTask(std::move(old));
        QCOMPARE(watch.value(), PeripheryScanState{});

        // A vendor the catalogue does not carry: no devices.
        Vendor other = vendor;
        // Only the name changes; the products and the identification stay those of the device that
        // was found above. The empty result thus shows that the vendor is looked up in the
        // catalogue by name.
        other.name = QStringLiteral("Unknown");
        waitForTask(notifier->startScan(QStringLiteral("127.0.12"), other, std::nullopt));
        QVERIFY(watch.value().devices.isEmpty());
        QVERIFY(!watch.value().isScanning);
    }

    void panel()
    {
        SimModbusPeripheral sim(QHostAddress(QStringLiteral("127.0.12.52")), 15041, 1);
        QVERIFY(sim.listen());
        sim.setText(ModbusRegisterRange::holding, 300, 4, QStringLiteral("KM-3"));
        const Product visible = meterProduct(15041, true, QStringLiteral("Visible"));
        simulateLivePower(sim, *visible.asModbusTcp(), 42);
        const Vendor vendor = meterVendor({visible});
        ProviderContainer container(overrides({vendor}));
        auto catalogue = container.watch(vendorConfigProvider, [] {});

        // All products hidden: nothing shown, no scan.
        {
            // With its only product hidden, the discovery rule answers no, so the panel must
            // neither list anything nor report that nothing was found, and must not start a scan.
            // The braces destroy this panel before the real one is built.
            const Vendor hidden = meterVendor({meterProduct(15041, false)});
            PeripheryAutoDiscovery p(container, {.vendor = hidden});
            QVERIFY(p.deviceTiles().isEmpty());
            QVERIFY(!p.isNoneDiscoveredShown());
            QVERIFY(!container.read(peripheryScannerProvider).isScanning);
        }

        NetworkDevice chosen;
        std::optional<NetworkDevice> *chosenPtr = nullptr;
        std::optional<NetworkDevice> selection;
        // Both callbacks of the panel reach the selection through this pointer. The selection is
        // declared before the panel and so outlives it.
        chosenPtr = &selection;
        PeripheryAutoDiscovery panel(container, {.vendor = vendor,
                                                 .onSelected = [chosenPtr](const NetworkDevice &d) { *chosenPtr = d; },
                                                 .isSelected = [chosenPtr](const NetworkDevice &d) {
                                                     return chosenPtr->has_value() && (*chosenPtr)->ip == d.ip;
                                                 },
                                                 .sideInset = 16});
        // Building the panel is enough to start the scan: progress and two placeholders are there
        // before the event loop has turned. Both must be gone once the scan ends, which is checked
        // further down.
        QVERIFY(panel.isProgressShown());
        QCOMPARE(panel.placeholderCount(), 2);
        QVERIFY(!panel.isNoneDiscoveredShown());
        // A second panel while the scan runs starts no second scan.
        const auto scanner = container.read(peripheryScannerProvider).isScanning
                                 ? container.notifier(peripheryScannerProvider)->scanner()
                                 : nullptr;
        { PeripheryAutoDiscovery again(container, {.vendor = vendor}); }
        // An unchanged scanner pointer shows that the second panel joined the running scan. Had it
        // started its own, the first scan would have been replaced.
        QCOMPARE(container.notifier(peripheryScannerProvider)->scanner(), scanner);

        QVERIFY(spinUntil([&] { return !container.read(peripheryScannerProvider).isScanning; }, 15000));
        QCOMPARE(panel.deviceTiles().size(), 1);
        QVERIFY(!panel.isProgressShown());
        QCOMPARE(panel.placeholderCount(), 0);
        // The click position comes from the title label's geometry, which is settled only once the
        // panel has a size, is shown and has handled its layout events.
        panel.resize(420, 600);
        panel.show();
        QCoreApplication::processEvents();
        PeripheryListTile *tile = panel.deviceTiles().first();
        // The label's centre is mapped into the tile's coordinates because the event is sent to
        // the tile itself.
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->titleLabel()->mapTo(tile, tile->titleLabel()->rect().center()));
        QVERIFY(selection);
        // The tile is fetched again instead of reusing the pointer from before the click, so the
        // check also holds if the selection rebuilt the list. The readout is looked up anew on
        // each pass below for the same reason.
        QVERIFY(panel.deviceTiles().first()->isSelected());
        auto *readout = panel.findChild<LivePowerReadout *>();
        QVERIFY(readout);
        QVERIFY(spinUntil([&] {
            auto *r = panel.findChild<LivePowerReadout *>();
            return r && r->shown() == LivePowerReadout::Shown::Value;
        }));

        // The firmware gate keeps a device out of the list, not out of the state.
        PeripheryAutoDiscovery gated(container, {.vendor = vendor, .firmwareGate = [](const Product &) {
                                                     return std::optional<QString>("B0020000");
                                                 }});
        // This panel is built after the scan has ended and filters the result that is already
        // there. The scan state still holds its one device at the end, so other panels without a
        // gate can go on listing it.
        QVERIFY(gated.deviceTiles().isEmpty());
        QVERIFY(gated.isNoneDiscoveredShown());
        QVERIFY(gated.tipsButton());
        QCOMPARE(gated.tipsButton()->toolTip(), texts().discoveryInfo.title());
        QCOMPARE(container.read(peripheryScannerProvider).devices.size(), 1);
    }
};

// The class with Q_OBJECT lives in this .cpp, so the moc output has to be included after it for
// its slots to be found and run.
QTEST_MAIN(TstPeripheryState)
#include "tst_periphery_state.moc"
