// The catalogue shipped as an application resource: it is reachable from a binary that
// only links the asset library, it reads as a catalogue, and it survives a round trip.
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_setup_app/assets/assets.h"

#include <QFile>
#include <QSet>
#include <QTest>

using namespace ondrel;

namespace {

// Returns the keys in iteration order. The lists compared with it are mostly not alphabetical, so
// the checks rely on Json keeping its members in the order they were inserted.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << fromStd(it.key());
    return keys;
}

// Builds the expected members in written order: a common start, a config block and registers for
// the three protocols that have them, a common end, and a note for the slaves only. "http_slave"
// thus gives name, model_match, ondrel_ctrl, device_type, discoverable, selectable, note, min_fw,
// protocol.
QStringList productKeys(const QString &protocol)
{
    QStringList keys{"name", "model_match"};
    if (protocol == "modbus_tcp")
        keys << "modbus_config" << "registers";
    else if (protocol == "http")
        keys << "http_config" << "registers";
    else if (protocol == "modbus_rtu")
        keys << "modbus_rtu_config" << "registers";
    keys << "ondrel_ctrl" << "device_type" << "discoverable" << "selectable";
    if (protocol.endsWith("_slave"))
        keys << "note";
    return keys << "min_fw" << "protocol";
}

// A null point passes, since a register set writes all three of its keys even when a reading is
// absent. A failed QCOMPARE returns from this helper only; the failure is recorded, but the
// calling test goes on with the next point.
void checkDataPointKeys(const Json &point)
{
    if (point.is_null())
        return;
    QStringList expected;
    if (point.at("source") == "modbus")
        expected = {"unit", "scale", "register", "register_l1", "register_l2", "register_l3", "scale_register",
                    "invert_sign", "unit_id", "obfuscation", "note", "source"};
    else
        expected = {"http_path", "unit", "scale", "json_path", "regex", "invert_sign", "note", "source"};
    QCOMPARE(keysOf(point), expected);
}

} // namespace

// initTestCase() runs before the other slots and fills both members, which the tests then only
// read. If it fails, Qt Test runs none of them.
class TestVendorAsset : public QObject {
    Q_OBJECT

    QByteArray m_text;
    VendorsConfig m_config;

private slots:
    void initTestCase()
    {
        QFile file(assets::vendorConfigPath());
        QVERIFY2(file.open(QIODevice::ReadOnly), "the catalogue resource is not registered in this binary");
        // The ":/" prefix makes QFile read from the resources built into the binary, not from the
        // disk.
        QCOMPARE(assets::vendorConfigPath(), QStringLiteral(":/assets/vendor_config.json"));
        m_text = file.readAll();
        m_config = VendorsConfig::fromJson(parseJson(m_text));
    }

    void resourceMatchesTheSourceFile()
    {
        // Without the variable the path starts at the root of the file system, so the open
        // normally fails and the test is skipped rather than failed.
        QFile source(qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR") + "/ondrel_setup_app/assets/vendor_config.json");
        if (!source.open(QIODevice::ReadOnly))
            QSKIP("source tree not available");
        // Both files are opened without the Text flag, so the comparison is byte for byte and line
        // endings count.
        QCOMPARE(m_text, source.readAll());
    }

    void roundTrip()
    {
        const Json written = m_config.toJson();
        const VendorsConfig back = VendorsConfig::fromJson(written);
        QCOMPARE(back, m_config);
        // Equal configs must hash alike, or a lookup in a QHash or QSet could miss one.
        QCOMPARE(qHash(back), qHash(m_config));
        // Through text, as the cache file stores it, and stable on a second pass.
        const QByteArray text = dumpJson(written, 2);
        QCOMPARE(VendorsConfig::fromJson(parseJson(text)), m_config);
        // Comparing the text also catches differences that operator== might not see, such as a
        // changed member order.
        QCOMPARE(dumpJson(VendorsConfig::fromJson(parseJson(text)).toJson(), 2), text);
    }

    void writtenMemberOrder()
    {
        const Json written = m_config.toJson();
        QCOMPARE(keysOf(written), QStringList({"schema_version", "vendors"}));
        for (const Json &vendor : written.at("vendors")) {
            // "manual" is expected for every vendor, also for those without one, which
            // coversTheCatalogueForms() requires to exist. An absent manual therefore still has
            // its key.
            QCOMPARE(keysOf(vendor), QStringList({"name", "logo", "mac_prefixes", "identification", "products", "manual"}));
            // Only the place of "protocol" is fixed for an identification; the members before it
            // are left open.
            for (const Json &id : vendor.at("identification"))
                QCOMPARE(keysOf(id).last(), QStringLiteral("protocol"));
            for (const Json &product : vendor.at("products")) {
                const QString protocol = fromStd(product.at("protocol").get<std::string>());
                QCOMPARE(keysOf(product), productKeys(protocol));
                if (product.contains("registers")) {
                    const Json &regs = product.at("registers");
                    QCOMPARE(keysOf(regs), QStringList({"live_power", "live_solar", "live_battery"}));
                    checkDataPointKeys(regs.at("live_power"));
                    checkDataPointKeys(regs.at("live_solar"));
                    checkDataPointKeys(regs.at("live_battery"));
                }
            }
        }
    }

    // The asset is the test data of the periphery road: it must keep exercising every
    // form the catalogue knows.
    void coversTheCatalogueForms()
    {
        // The sets gather each name met in the catalogue and the flags turn true once a form is
        // seen; nothing is judged until the loops are done.
        QSet<QString> protocols, identifications, dataTypes, endianness, deviceTypes, parities;
        bool ownVendor = false, hiddenVendor = false, perPhase = false, scaleRegister = false, obfuscated = false;
        bool relativeHttpPath = false, absoluteHttpPath = false, unitOverride = false, inverted = false;
        bool relativeManual = false, absoluteManual = false, noManual = false, stopBitsTwo = false;
        for (const Vendor &v : m_config.vendors) {
            ownVendor |= v.name == "Ondrel";
            // A vendor with no products at all does not count as hidden; it needs products of
            // which none is visible.
            hiddenVendor |= !v.products.isEmpty() && !v.hasVisibleProducts();
            noManual |= !v.manual.has_value();
            // The conditional picks which flag to set. Anything that does not begin with the https
            // scheme counts as relative.
            if (v.manual)
                (v.manual->startsWith("https://") ? absoluteManual : relativeManual) = true;
            for (const Identification &i : v.identifications) {
                identifications << i.protocolName();
                if (const auto *m = i.asModbus())
                    dataTypes << m->modbus.reg.dataType;
            }
            for (const Product &p : v.products) {
                protocols << p.protocolName();
                // The placeholder for a missing type does no harm, because deviceTypes is only
                // asked whether it contains certain names.
                deviceTypes << p.deviceType().value_or("(none)");
                if (const auto *m = p.asModbusTcp())
                    endianness << endiannessName(modbusEndianness(m->modbusConfig.byteOrder, m->modbusConfig.wordOrder));
                if (const auto *r = p.asModbusRtu()) {
                    parities << r->modbusRtuConfig.parity;
                    stopBitsTwo |= r->modbusRtuConfig.stopbits == 2;
                }
                // Protocol, device type, byte order and parity are collected before this point, so
                // products without registers still count for them.
                if (!p.registers())
                    continue;
                // The list needs a single element type, so livePower is wrapped to match the two
                // optional readings. It holds copies that end with the loop; pointers taken from
                // dp must not outlive it.
                for (const std::optional<DataPoint> &dp :
                     {std::optional(p.registers()->livePower), p.registers()->liveSolar, p.registers()->liveBattery}) {
                    if (!dp)
                        continue;
                    if (const auto *m = dp->asModbus()) {
                        // Either register may be absent. Phases two and three are not looked at,
                        // so a data type used only there would not be counted.
                        for (const auto &r : {m->reg, m->registerL1})
                            if (r)
                                dataTypes << r->dataType;
                        perPhase |= m->registerL1.has_value();
                        // Both halves are needed: the scale must say "register" and the register
                        // itself must be given.
                        scaleRegister |= m->scale == "register" && m->scaleRegister.has_value();
                        obfuscated |= m->obfuscation == QStringLiteral("ondrel_xor_serial");
                        unitOverride |= m->unitId.has_value();
                        inverted |= m->invertsSign();
                    } else if (const auto *h = dp->asHttp()) {
                        (h->httpPath.startsWith('/') ? absoluteHttpPath : relativeHttpPath) = true;
                    }
                }
            }
        }
        // The sets must be equal, not just large enough: a protocol new to the catalogue fails
        // this test until it is added here. The same holds for the four sets below, while device
        // types are checked only for three required names.
        QCOMPARE(protocols, QSet<QString>({"modbus_tcp", "http", "modbus_rtu", "modbus_slave", "http_slave"}));
        QCOMPARE(identifications, QSet<QString>({"http", "modbus_tcp"}));
        QCOMPARE(dataTypes, QSet<QString>({"int16", "uint16", "int32", "uint32", "float32", "int16_nc", "int32_nc", "string"}));
        QCOMPARE(endianness, QSet<QString>({"ABCD", "BADC", "CDAB", "DCBA"}));
        QCOMPARE(parities, QSet<QString>({"none", "even", "odd"}));
        QVERIFY(deviceTypes.contains("inverter") && deviceTypes.contains("meter") && deviceTypes.contains("gateway"));
        // A failure prints the whole expression, not which flag stayed false.
        QVERIFY(ownVendor && hiddenVendor && perPhase && scaleRegister && obfuscated && unitOverride && inverted);
        QVERIFY(relativeHttpPath && absoluteHttpPath && relativeManual && absoluteManual && noManual && stopBitsTwo);
    }

    // A few model texts as the devices report them find their products.
    void modelTextsFindTheirProducts()
    {
        // The vendor's name must be exact, and the first product in catalogue order that matches
        // wins, so reordering products with overlapping patterns can change the result. An unknown
        // vendor or model gives an empty string.
        auto find = [this](const QString &vendor, const QString &model) -> QString {
            for (const Vendor &v : m_config.vendors) {
                if (v.name != vendor)
                    continue;
                for (const Product &p : v.products)
                    if (p.matchesModel(model))
                        return p.name();
            }
            return {};
        };
        QCOMPARE(find("Ondrel", "Ondrel WiFi Meter"), QStringLiteral("WiFi Meter"));
        QCOMPARE(find("Aurivane", "HLX-H10"), QStringLiteral("Helix Hybrid"));
        // Lower case has to match as well.
        QCOMPARE(find("Aurivane", "hlx-s8"), QStringLiteral("Helix String"));
        QCOMPARE(find("Kelvorn Energy", "4102"), QStringLiteral("KM3 Three-Phase Meter"));
        QCOMPARE(find("Kelvorn Energy", "4001"), QStringLiteral("KM1 Single-Phase Meter"));
        // One digit more than "4102" must find nothing, so the pattern may not accept a mere
        // beginning of the model text.
        QCOMPARE(find("Kelvorn Energy", "41020"), QString());
        // One product can stand for several models: a 12 is found under the entry named for the
        // 10, as BM-632 is under BM-630.
        QCOMPARE(find("Tessaric", "Tessaric PowerCell 12"), QStringLiteral("PowerCell 10"));
        QCOMPARE(find("Brightmere", "BM-632"), QStringLiteral("BM-630"));
    }

    // Pages show a product as "{vendor} {product}", so a product name holds the model only:
    // it never starts with its vendor's name or the first word of it.
    void productNamesLeaveOutTheirVendor()
    {
        for (const Vendor &v : m_config.vendors) {
            // For "Kelvorn Energy" this is "Kelvorn"; for a vendor of one word it is the whole
            // name.
            const QString brand = v.name.section(QLatin1Char(' '), 0, 0);
            for (const Product &p : v.products) {
                const QString name = p.name();
                // The brand is tested with a blank after it, so only the whole word counts:
                // "Kelvorn KM3" would fail, a longer word that begins with the same letters would
                // not. The first offending product ends the test, and the message names it with
                // its vendor.
                QVERIFY2(!name.startsWith(v.name, Qt::CaseInsensitive)
                             && !name.startsWith(brand + QLatin1Char(' '), Qt::CaseInsensitive),
                         qPrintable(v.name + QStringLiteral(" / ") + name));
            }
        }
    }
};

// No GUI application is created, so reading the asset must work with QCoreApplication alone.
QTEST_GUILESS_MAIN(TestVendorAsset)
#include "tst_vendor_asset.moc"
