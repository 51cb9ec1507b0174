// The periphery part of a device's setup parameters: golden parameter lists for every
// kind of periphery choice, and the sign-magnitude register codes of newer firmware.
#include "ondrel_setup_app/providers/new_provision/peripheral_params.h"

#include "ondrel_core/utils/app_logger.h"

#include <QTest>
#include <functional>

using namespace ondrel;

namespace {

// The length counts registers, so the default of 1 suits the 16-bit types; callers pass 2 for
// int32 and float32. It doesn't show up in the expected key lists, which carry only address and
// type code.
ModbusRegister reg(int address, const char *type, const char *dataType, int length = 1)
{
    return ModbusRegister{.address = address, .type = QString::fromLatin1(type),
                          .dataType = QString::fromLatin1(dataType), .length = length};
}

/// The grid-meter product of the worked example: port 502, unit 1, big-endian, holding
/// register 1000 (int16) scaled by register 1001.
ModbusProduct gridProduct()
{
    // The scale is given as the word "register", which makes the mapping read the factor from
    // scaleRegister. A case that sets a plain number instead gets no scale keys, even though
    // scaleRegister stays filled.
    ModbusDataPoint grid;
    grid.unit = QStringLiteral("W");
    grid.scale = "register";
    grid.reg = reg(1000, "holding", "int16");
    grid.scaleRegister = reg(1001, "holding", "int16");
    // No ondrelCtrl is set here, so the mapping has to choose the control code itself, 15 for TCP,
    // and must describe the grid registers. Cases that need a product with its own code set it on
    // their copy.
    return ModbusProduct{.name = QStringLiteral("Aurivane Grid"),
                         .modelMatch = QStringLiteral("^AG"),
                         .modbusConfig = ModbusConfig{.port = 502, .unitId = 1, .byteOrder = "big_endian",
                                                      .wordOrder = "big_endian"},
                         .registers = Registers{.livePower = DataPoint(grid)}};
}

// Gives the cases write access to the grid data point inside their own copy of the product.
// variant() only offers a const view, hence the cast; it is legal because the callers pass
// non-const products. std::get throws if livePower holds another alternative, so call this only on
// products that come from gridProduct(). The reference dies with p.
ModbusDataPoint &gridPoint(ModbusProduct &p)
{
    return std::get<ModbusDataPoint>(const_cast<DataPoint::Variant &>(p.registers.livePower.variant()));
}

// Builds a choice made by hand from the catalogue. The typed address travels in probe.ip, and an
// empty string there stands for an address that was never entered.
PeripheryConfig manual(Product product, const QString &ip)
{
    ManualPeripheryConfig m;
    m.vendor = Vendor{.name = QStringLiteral("Aurivane")};
    m.product = std::move(product);
    m.probe.ip = ip;
    return m;
}

// Builds a choice made from a discovered device. Here the address comes from the device itself and
// there is no probe; a product of nullopt means the device was seen but not matched to the
// catalogue.
PeripheryConfig found(std::optional<Product> product, const QString &ip)
{
    NetworkDevice d;
    d.ip = ip;
    d.vendor = QStringLiteral("Aurivane");
    d.product = std::move(product);
    return AutoPeripheryConfig{d};
}

// Starts from a default AdvancedModbusConfig and lets the callback edit it, so each case spells
// out only what differs. The row "hand-entered default over TCP" shows which keys the untouched
// defaults produce.
PeripheryConfig advanced(std::function<void(AdvancedModbusConfig &)> change)
{
    AdvancedModbusConfig c;
    change(c);
    return AdvancedPeripheryConfig{c};
}

// One row of the golden table. Rows are filled by position, so a new field in the middle shifts
// the values of every existing row.
struct Case {
    const char *name;
    // A function rather than a value, so the product is built only when the row runs. Returning
    // nullopt stands for a setup without any periphery.
    std::function<std::optional<PeripheryConfig>()> config;
    // Passed as the second argument of peripheralParams(). It is false in every row of this table;
    // signMagnitudeCodes() covers the true case.
    bool magnitudeSign;
    // When this is unset, peripheralParams() must return nullopt, and iip and params of the row
    // are not looked at.
    std::optional<qint64> ctrl; ///< none: no periphery keys at all
    QString iip;
    QStringList params;         ///< "key=value" in order
    QString warning;            ///< a warning the mapping must log
};

const QString kAddr = QStringLiteral("192.168.1.50");

// Builds the whole table anew on each call. goldenLists_data() and goldenLists() both call it and
// share only an index, so the order of rows must not vary between calls.
QList<Case> cases()
{
    // The tail that an unchanged gridProduct() adds after the slot and address keys. The holding
    // range gives regrange=3 (input would give 4), int16 at 1000 gives mradr=1000 and mrtype=0,
    // the scale register at 1001 gives sradr=1001 with srtype=1, and a sign that is not inverted
    // gives mrsign=1.
    const QStringList gridKeys{"regrange=3", "mradr=1000", "mrtype=0", "sradr=1001", "srtype=1", "mrsign=1"};
    return {
        {"no periphery", [] { return std::nullopt; }, false, std::nullopt, {}, {}, {}},
        {"catalogue TCP product without code",
         [] { return manual(gridProduct(), kAddr); }, false, 15, kAddr,
         QStringList{"m1devtype=0", "m2devtype=0", "amp=502", "amid=1"} + gridKeys, {}},
        {"discovered TCP product uses the found address",
         [] { return found(gridProduct(), QStringLiteral("192.168.1.77")); }, false, 15, "192.168.1.77",
         QStringList{"m1devtype=0", "m2devtype=0", "amp=502", "amid=1"} + gridKeys, {}},
        {"discovered device without product", [] { return found(std::nullopt, kAddr); }, false, std::nullopt, {}, {}, {}},
        {"product with control code sends no grid registers",
         [] {
             // A product's own code replaces the default 15 and also drops the regrange to mrsign
             // group. The address keys amp and amid are still sent.
             ModbusProduct p = gridProduct();
             p.ondrelCtrl = 7;
             return manual(p, kAddr);
         },
         false, 7, kAddr, {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1"}, {}},
        {"solar slot with swapped words and its own unit",
         [] {
             // Swapped words turn the code of float32 from 1 into 2, so m1mrtype=2, while the
             // 16-bit grid register keeps mrtype=0. The solar point's unit 2 lands in m1amid only
             // and amid stays 1. Without a scale register the slot sends m1sradr=0 and m1srtype=0
             // instead of leaving the keys out.
             ModbusProduct p = gridProduct();
             p.modbusConfig.wordOrder = QStringLiteral("little_endian");
             ModbusDataPoint solar;
             solar.reg = reg(40, "input", "float32", 2);
             solar.unitId = 2;
             p.registers.liveSolar = DataPoint(solar);
             return manual(p, kAddr);
         },
         false, 15, kAddr,
         QStringList{"m1devtype=2", "m2devtype=0", "amp=502", "amid=1", "m1iip=192.168.1.50", "m1amid=2", "m1amp=502",
                     "m1regrange=4", "m1mradr=40", "m1mrtype=2", "m1sradr=0", "m1srtype=0"}
             + gridKeys,
         {}},
        {"inverted battery and grid signs, grid unit of the data point",
         [] {
             // The two sign keys run in opposite directions: inverting the grid gives mrsign=0,
             // inverting the battery gives m2mrsign=1. The grid point's unit 3 overrides the
             // product's unit in amid, while the battery has no unit of its own and falls back to
             // 1 in m2amid.
             ModbusProduct p = gridProduct();
             gridPoint(p).invertSign = true;
             gridPoint(p).unitId = 3;
             ModbusDataPoint battery;
             battery.reg = reg(70, "holding", "int32", 2);
             battery.invertSign = true;
             p.registers.liveBattery = DataPoint(battery);
             return manual(p, kAddr);
         },
         false, 15, kAddr,
         {"m1devtype=0", "m2devtype=2", "amp=502", "amid=3", "m2iip=192.168.1.50", "m2amid=1", "m2amp=502",
          "m2regrange=3", "m2mradr=70", "m2mrtype=3", "m2sradr=0", "m2srtype=0", "m2mrsign=1", "regrange=3",
          "mradr=1000", "mrtype=0", "sradr=1001", "srtype=1", "mrsign=0"},
         {}},
        {"battery without registers is left out",
         [] {
             // An empty data point must not occupy the slot: m2devtype stays 0, no other m2 key
             // appears, and the grid registers are sent as usual. The log has to tell why the
             // battery is missing.
             ModbusProduct p = gridProduct();
             p.registers.liveBattery = DataPoint(ModbusDataPoint{});
             return manual(p, kAddr);
         },
         false, 15, kAddr, QStringList{"m1devtype=0", "m2devtype=0", "amp=502", "amid=1"} + gridKeys,
         "m2: data point has neither register nor register_l1 — skipped"},
        {"per-phase grid without L3 is skipped",
         [] {
             // Clearing reg moves the grid onto the per-phase path. With L3 missing, the whole
             // register group is dropped rather than sent for two phases, but the control code and
             // address keys remain, so the result is not nullopt.
             ModbusProduct p = gridProduct();
             gridPoint(p).reg.reset();
             gridPoint(p).registerL1 = reg(2000, "input", "int32", 2);
             gridPoint(p).registerL2 = reg(2002, "input", "int32", 2);
             return manual(p, kAddr);
         },
         false, 15, kAddr, {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1"},
         "master: per-phase data point missing L2/L3 — skipped"},
        {"per-phase grid without scale register",
         [] {
             // The number 1 replaces the word "register" as scale. scaleRegister still holds 1001
             // from gridProduct(), yet no sradrl or srtypel key may appear. All phases share one
             // type key, here mrtypel=3 for int32.
             ModbusProduct p = gridProduct();
             gridPoint(p).reg.reset();
             gridPoint(p).scale = 1;
             gridPoint(p).registerL1 = reg(2000, "input", "int32", 2);
             gridPoint(p).registerL2 = reg(2002, "input", "int32", 2);
             gridPoint(p).registerL3 = reg(2004, "input", "int32", 2);
             return manual(p, kAddr);
         },
         false, 15, kAddr,
         {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1", "regrange=4", "mradrl1=2000", "mradrl2=2002",
          "mradrl3=2004", "mrtypel=3", "mrsign=1"},
         {}},
        {"per-phase grid with scale register",
         [] {
             // The product has a single scale register, so its address 1001 is repeated for all
             // three phases. With the big-endian word order float32 gets code 1.
             ModbusProduct p = gridProduct();
             gridPoint(p).reg.reset();
             gridPoint(p).registerL1 = reg(2000, "holding", "float32", 2);
             gridPoint(p).registerL2 = reg(2002, "holding", "float32", 2);
             gridPoint(p).registerL3 = reg(2004, "holding", "float32", 2);
             return manual(p, kAddr);
         },
         false, 15, kAddr,
         {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1", "regrange=3", "mradrl1=2000", "mradrl2=2002",
          "mradrl3=2004", "mrtypel=1", "sradrl1=1001", "sradrl2=1001", "sradrl3=1001", "srtypel=1", "mrsign=1"},
         {}},
        {"catalogue RTU product without code ignores the typed address",
         [] {
             // A serial meter has no network address, so iip must be empty although one was typed,
             // and amp is missing from the list. Without a code of its own the product gets 16.
             // Even parity becomes 32 and one stop bit becomes 0.
             return manual(ModbusRtuProduct{.name = QStringLiteral("Meter R"),
                                            .modbusRtuConfig = ModbusRtuConfig{.baud = 9600, .parity = "even",
                                                                               .stopbits = 1, .unitId = 3}},
                           kAddr);
         },
         false, 16, QString(), {"m1devtype=0", "m2devtype=0", "amid=3", "baud=9600", "parity=32", "stopbit=0"}, {}},
        {"catalogue RTU product with code, odd parity, two stop bits",
         [] {
             // Unlike the grid registers of a TCP product, the serial settings are still sent when
             // the product brings its own code. Odd parity becomes 48 and two stop bits become 8.
             return manual(ModbusRtuProduct{.name = QStringLiteral("Meter R2"),
                                            .modbusRtuConfig = ModbusRtuConfig{.baud = 19200, .parity = "odd",
                                                                               .stopbits = 2, .unitId = 1},
                                            .ondrelCtrl = 31},
                           QString());
         },
         false, 31, QString(), {"m1devtype=0", "m2devtype=0", "amid=1", "baud=19200", "parity=48", "stopbit=8"}, {}},
        {"HTTP product without code", [] { return manual(HttpProduct{.name = QStringLiteral("H")}, kAddr); }, false,
         std::nullopt, {}, {}, {}},
        {"HTTP product with code keeps its address",
         [] { return manual(HttpProduct{.name = QStringLiteral("H"), .ondrelCtrl = 9}, kAddr); }, false, 9, kAddr,
         {"m1devtype=0", "m2devtype=0"}, {}},
        {"slave product without code",
         [] { return manual(ModbusSlaveProduct{.name = QStringLiteral("S")}, kAddr); }, false, std::nullopt, {}, {}, {}},
        {"slave product with code has no address",
         [] { return manual(ModbusSlaveProduct{.name = QStringLiteral("S"), .ondrelCtrl = 20}, kAddr); }, false, 20,
         QString(), {"m1devtype=0", "m2devtype=0"}, {}},
        {"HTTP slave product with code",
         [] { return manual(HttpSlaveProduct{.name = QStringLiteral("HS"), .ondrelCtrl = 21}, QString()); }, false, 21,
         QString(), {"m1devtype=0", "m2devtype=0"}, {}},
        {"TCP product whose address was never typed", [] { return manual(gridProduct(), QString()); }, false,
         std::nullopt, {}, {}, {}},
        {"manual choice without product",
         [] { return PeripheryConfig::manualVendor(Vendor{.name = QStringLiteral("Aurivane")}); }, false, std::nullopt,
         {}, {}, {}},
        {"hand-entered default over TCP",
         [] { return advanced([](AdvancedModbusConfig &c) { c.ip = QStringLiteral("192.168.1.50"); }); }, false, 15,
         kAddr,
         {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1", "regrange=3", "mrsign=1", "mradr=1000", "mrtype=0",
          "sradr=1001", "srtype=0", "tout=10", "ptarget=-50", "ptarget2_mode=0", "blockon=0", "blockof=0"},
         {}},
        {"hand-entered default over RTU",
         [] {
             // Over RTU the list swaps amp for baud, parity and stopbit, the code becomes 16, and
             // a missing address is no obstacle; the same defaults over TCP without an address
             // give no result at all. The timeout of 60 seconds goes out unchanged as tout=60.
             return advanced([](AdvancedModbusConfig &c) {
                 c.transport = ModbusTransport::rtu;
                 c.powerTimeoutSeconds = 60;
             });
         },
         false, 16, QString(),
         {"m1devtype=0", "m2devtype=0", "amid=1", "baud=9600", "parity=0", "stopbit=0", "regrange=3", "mrsign=1",
          "mradr=1000", "mrtype=0", "sradr=1001", "srtype=0", "tout=60", "ptarget=-50", "ptarget2_mode=0", "blockon=0",
          "blockof=0"},
         {}},
        {"hand-entered over TCP without address", [] { return advanced([](AdvancedModbusConfig &) {}); }, false,
         std::nullopt, {}, {}, {}},
        {"hand-entered split meter with only L2",
         [] {
             // Phases left empty are omitted here, so only mradrl2 is sent. That differs from a
             // catalogue product, where a missing phase drops the grid registers with a warning.
             // Split mode also replaces mradr and mrtype, and no scale keys follow because no
             // phase scale is set.
             return advanced([](AdvancedModbusConfig &c) {
                 c.ip = QStringLiteral("10.0.0.9");
                 c.meterMode = MeterRegisterMode::split;
                 c.l2Register = 300;
             });
         },
         false, 15, "10.0.0.9",
         {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1", "regrange=3", "mrsign=1", "mradrl2=300", "mrtypel=0",
          "tout=10", "ptarget=-50", "ptarget2_mode=0", "blockon=0", "blockof=0"},
         {}},
        {"hand-entered everything else",
         [] {
             // Sets nearly every option away from its default to fix the key names and their
             // order. int32 with swapped words and a magnitude sign gives mrtype=7 although the
             // row passes false for magnitudeSign, so the hand-entered flag counts on its own.
             // Swapped float32 gives mrtypebat=2. The scale sources sunspec and mul map to 1 and
             // 3.
             return advanced([](AdvancedModbusConfig &c) {
                 c.transport = ModbusTransport::rtu;
                 c.baudRate = ModbusBaudRate::b115200;
                 c.parity = ModbusParity::odd;
                 c.stopBits = ModbusStopBits::two;
                 c.unitId = 247;
                 c.registerRange = ModbusRegisterRange::input;
                 c.meterSign = MeterSign::feedInPositive;
                 c.meterRegisterType = ModbusDataType::int32;
                 c.meterSwapWords = true;
                 c.meterMagnitudeSign = true;
                 c.separateFeedInRegister = 1200;
                 c.scaleRegisterType = ModbusScaleSource::sunspec;
                 c.batteryRegister = 500;
                 c.batteryRegisterType = ModbusDataType::float32;
                 c.batterySwapWords = true;
                 c.batterySign = BatteryChargingSign::negative;
                 c.batteryScaleRegister = 501;
                 c.batteryScaleRegisterType = ModbusScaleSource::mul;
                 c.controlTargetWatts = 100;
                 c.intervalTargetEnabled = true;
                 // The window from 22 to 6 runs past midnight. Both hours are passed on as
                 // entered, with no reordering.
                 c.blockStartHour = 22;
                 c.blockStopHour = 6;
             });
         },
         false, 16, QString(),
         {"m1devtype=0", "m2devtype=0", "amid=247", "baud=115200", "parity=48", "stopbit=8", "regrange=4", "mrsign=0",
          "mradr=1000", "mrtype=7", "mradr_fi=1200", "sradr=1001", "srtype=1", "mradrbat=500", "mrtypebat=2",
          "mrsignbat=1", "sradrbat=501", "srtypebat=3", "tout=10", "ptarget=100", "ptarget2_mode=1", "blockon=22",
          "blockof=6"},
         {}},
        {"hand-entered split with phase scales",
         [] {
             // Leaves out L2 and gives a scale register to L1 alone, so the list has mradrl1,
             // mradrl3 and sradrl1 but no keys for the gaps. The shared scale type is sent once,
             // with div as 2.
             return advanced([](AdvancedModbusConfig &c) {
                 c.ip = QStringLiteral("10.0.0.9");
                 c.meterMode = MeterRegisterMode::split;
                 c.l1Register = 100;
                 c.l3Register = 104;
                 c.phaseRegisterType = ModbusDataType::float32;
                 c.l1ScaleRegister = 110;
                 c.phaseScaleRegisterType = ModbusScaleSource::div;
             });
         },
         false, 15, "10.0.0.9",
         {"m1devtype=0", "m2devtype=0", "amp=502", "amid=1", "regrange=3", "mrsign=1", "mradrl1=100", "mradrl3=104",
          "mrtypel=1", "sradrl1=110", "srtypel=2", "tout=10", "ptarget=-50", "ptarget2_mode=0", "blockon=0",
          "blockof=0"},
         {}},
    };
}

/// A grid product whose register has the given catalogue type and word order.
PeripheryConfig typedGrid(const char *dataType, const char *wordOrder)
{
    // The solar slot gets the same data type as the grid, so one product exercises both mapping
    // paths. The length is 2 even for 16-bit types, which shows that the code depends on the type
    // name and not on the length.
    ModbusProduct p = gridProduct();
    p.modbusConfig.wordOrder = QString::fromLatin1(wordOrder);
    gridPoint(p).reg = reg(1000, "holding", dataType, 2);
    ModbusDataPoint solar;
    solar.reg = reg(40, "input", dataType, 2);
    p.registers.liveSolar = DataPoint(solar);
    return manual(p, kAddr);
}

} // namespace

// Two data-driven tests of peripheralParams(): whole key lists for each kind of choice, and the
// type code alone for catalogue types under both firmware settings. m_logs gathers the log lines
// that the mapping writes on the way.
class TstPeripheralParams : public QObject {
    Q_OBJECT

    QStringList m_logs;

private slots:
    void initTestCase()
    {
        // The console sink is replaced by one that does nothing, and the second callback collects
        // the lines instead. It captures this, so the logger writes straight into the test object.
        AppLogger::setConsoleSink([](const QString &) {});
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { m_logs << lines; });
    }

    void goldenLists_data()
    {
        // Only the row number goes through the Qt test table; goldenLists() fetches the row itself
        // from a new call to cases().
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }

    void goldenLists()
    {
        QFETCH(int, index);
        const Case c = cases()[index];
        // Rows share the list, so a warning left from an earlier row would break the check at the
        // end of this one.
        m_logs.clear();
        const std::optional<PeripheralParams> got = peripheralParams(c.config(), c.magnitudeSign);
        // This comes first because a mismatch leaves the function, so c.ctrl is known to be set
        // when it is dereferenced below.
        QCOMPARE(got.has_value(), c.ctrl.has_value());
        if (got) {
            QCOMPARE(got->ctrl, *c.ctrl);
            QCOMPARE(got->iip, c.iip);
            // The pairs are joined in the order in which they are stored, so the comparison fails
            // on a wrong order as well as on a wrong value.
            QStringList params;
            for (const auto &[key, value] : got->params)
                params << key + QLatin1Char('=') + value;
            QCOMPARE(params, c.params);
        }
        // An expected warning must be logged exactly once. A row without one must not log any line
        // containing WARN, so an unforeseen skip can't pass unnoticed.
        if (!c.warning.isEmpty())
            QVERIFY2(m_logs.filter(c.warning).size() == 1, qPrintable(m_logs.join('\n')));
        else
            QVERIFY2(m_logs.filter(QStringLiteral("WARN")).isEmpty(), qPrintable(m_logs.join('\n')));
    }

    void signMagnitudeCodes_data()
    {
        QTest::addColumn<QString>("dataType");
        QTest::addColumn<QString>("wordOrder");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("code");
        // Without firmware support both _nc types fall back to code 0, whatever the word order.
        // With support they become 5 for 16 bits, 6 for 32 bits and 7 for 32 bits with swapped
        // words.
        QTest::newRow("int16_nc on old firmware") << "int16_nc" << "big_endian" << false << "0";
        QTest::newRow("int32_nc on old firmware") << "int32_nc" << "little_endian" << false << "0";
        QTest::newRow("int16_nc") << "int16_nc" << "big_endian" << true << "5";
        QTest::newRow("int16_nc, words not swapped for 16 bits") << "int16_nc" << "little_endian" << true << "5";
        QTest::newRow("int32_nc") << "int32_nc" << "big_endian" << true << "6";
        QTest::newRow("int32_nc swapped") << "int32_nc" << "little_endian" << true << "7";
        QTest::newRow("uint32 swapped keeps its code") << "uint32" << "little_endian" << true << "4";
        QTest::newRow("uint16") << "uint16" << "little_endian" << true << "0";
        // A type that has no numeric code is expected to end up as 0 too, the same value as int16.
        QTest::newRow("a text register") << "string" << "big_endian" << true << "0";
    }

    void signMagnitudeCodes()
    {
        QFETCH(QString, dataType);
        QFETCH(QString, wordOrder);
        QFETCH(bool, supported);
        QFETCH(QString, code);
        const auto got = peripheralParams(typedGrid(qPrintable(dataType), qPrintable(wordOrder)), supported);
        // Stops the test before the two lookups would dereference an empty result.
        QVERIFY(got);
        QCOMPARE(got->value(QStringLiteral("mrtype")), code);   // grid meter
        QCOMPARE(got->value(QStringLiteral("m1mrtype")), code); // solar slot
    }
};

QTEST_GUILESS_MAIN(TstPeripheralParams)
#include "tst_peripheral_params.moc"
