/*
 * Checks serial parsing, firmware digit values, the rule table, the resolved capabilities, the
 * Modbus bounds and the enum conversions. Most checks are data-driven: a slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per row. serialOf supplies a
 * valid serial for a type and names turns a result into text, so expected lists can be written as
 * plain strings. Several rows depend on the exact bounds and order of the rule table and must
 * change with it.
 */
#include "ondrel_capabilities/capability.h"
#include "ondrel_capabilities/device_type.h"

#include <QHash>
#include <QTest>

using namespace ondrel;

// Lets the optional types travel through test data columns and QFETCH. The macro specialises a Qt
// template, so it stays outside any namespace.
Q_DECLARE_METATYPE(std::optional<ondrel::DeviceType>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using C = Capability;

// The prefix, or the length for wifimeter, selects the type; the other characters are filler. A
// new enumerator needs a case here, or its serial comes back empty and resolves to no type.
QString serialOf(DeviceType type)
{
    switch (type) {
    case DeviceType::actyrmel2: return QStringLiteral("1601500000000001");
    case DeviceType::actyrmelE: return QStringLiteral("1601200000000001");
    case DeviceType::dctyrmel2: return QStringLiteral("1202000000000001");
    case DeviceType::brenvo9s: return QStringLiteral("2003000000000001");
    case DeviceType::brenvo: return QStringLiteral("2001000000000001");
    case DeviceType::kestro: return QStringLiteral("1401000000000001");
    case DeviceType::dravikIot35: return QStringLiteral("2103000000000001");
    case DeviceType::dravikIot9: return QStringLiteral("2109000000000001");
    // Ten characters instead of sixteen, because this type is recognised by length alone.
    case DeviceType::wifimeter: return QStringLiteral("A1B2C3D4E5");
    }
    return {};
}

// Keeps the order of the list, so comparing the result also checks the order in which the rules
// granted the capabilities.
QStringList names(const QList<Capability> &caps)
{
    QStringList out;
    for (const Capability c : caps)
        out << valueName(c);
    return out;
}

} // namespace

class TestCapabilities : public QObject {
    Q_OBJECT
private slots:
    void typeFromSerial_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<std::optional<DeviceType>>("type");
        // A bare nullopt would not have the column's type, and streamed values must match that
        // type.
        const std::optional<DeviceType> none;
        QTest::newRow("tyrmel2") << "1601512345678901" << std::optional(DeviceType::actyrmel2);
        QTest::newRow("tyrmelE 16012") << "1601212345678901" << std::optional(DeviceType::actyrmelE);
        QTest::newRow("tyrmelE 16014") << "1601412345678901" << std::optional(DeviceType::actyrmelE);
        // Passes the five-character comparisons without a match, and then its first four, "1601",
        // match nothing either.
        QTest::newRow("16013 unknown") << "1601312345678901" << none;
        QTest::newRow("dc tyrmel") << "1202000000000000" << std::optional(DeviceType::dctyrmel2);
        QTest::newRow("1201 has no type") << "1201000000000000" << none;
        QTest::newRow("brenvo 2001") << "2001000000000000" << std::optional(DeviceType::brenvo);
        QTest::newRow("brenvo 2002") << "2002000000000000" << std::optional(DeviceType::brenvo);
        QTest::newRow("brenvo9s") << "2003000000000000" << std::optional(DeviceType::brenvo9s);
        QTest::newRow("kestro") << "1401000000000000" << std::optional(DeviceType::kestro);
        QTest::newRow("dravik 3.5") << "2103000000000000" << std::optional(DeviceType::dravikIot35);
        QTest::newRow("dravik 9") << "2109000000000000" << std::optional(DeviceType::dravikIot9);
        QTest::newRow("unlisted prefix") << "9999000000000000" << none;
        QTest::newRow("wifimeter digits") << "1234567890" << std::optional(DeviceType::wifimeter);
        QTest::newRow("wifimeter letters") << "abcdefghij" << std::optional(DeviceType::wifimeter);
        // Contains "2003" and still counts as a wifimeter, since the length of ten is judged
        // before any prefix.
        QTest::newRow("wifimeter any text") << " 2003 ..-x" << std::optional(DeviceType::wifimeter);
        // This row and the next carry the brenvo9s prefix at one character below and above
        // sixteen, so the length alone rejects them.
        QTest::newRow("15 chars") << "200300000000000" << none;
        QTest::newRow("17 chars") << "20030000000000000" << none;
        QTest::newRow("5 chars") << "20030" << none;
        QTest::newRow("empty") << "" << none;
        // The leading blank counts as a character: the length is sixteen, but the prefix read is "
        // 200".
        QTest::newRow("not trimmed") << " 200300000000000" << none;
        // The blank makes up the sixteenth character. Trimming would leave fifteen and no type, so
        // this row fails if trimming is ever added.
        QTest::newRow("trailing blank kept") << "200300000000000 " << std::optional(DeviceType::brenvo9s);
    }
    void typeFromSerial()
    {
        QFETCH(QString, serial);
        QFETCH(std::optional<DeviceType>, type);
        // Both overloads must agree on each row, as the optional one forwards to the view.
        QCOMPARE(deviceTypeFromSerialNumber(QStringView(serial)), type);
        QCOMPARE(deviceTypeFromSerialNumber(std::optional<QString>(serial)), type);
    }

    void fwDigits_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<qint64>>("digits");
        QTest::newRow("brenvo") << "b0022300" << std::optional<qint64>(22300);
        QTest::newRow("other initial") << "t0022300" << std::optional<qint64>(22300);
        // The suffix digit is appended, not read as a fraction, so the value is about ten times
        // that of "b0022300".
        QTest::newRow("suffix joins") << "b0022300.1" << std::optional<qint64>(223001);
        QTest::newRow("dashes blanks") << "v 1-2 3" << std::optional<qint64>(123);
        QTest::newRow("no digits") << "beta" << std::optional<qint64>();
        QTest::newRow("empty") << "" << std::optional<qint64>();
        // The escapes are the Arabic-Indic digits three and one. They are decimal digits in
        // Unicode, but the reader accepts ASCII 0 to 9 only.
        QTest::newRow("non-ascii digit ignored") << QString::fromUtf8("b\u0663\u0661") << std::optional<qint64>();
        // This value and the next differ in the last digit only and sit on both sides of the
        // overflow check.
        QTest::newRow("max int64") << "9223372036854775807" << std::optional<qint64>(Q_INT64_C(9223372036854775807));
        QTest::newRow("too large") << "9223372036854775808" << std::optional<qint64>();
        // Longer than the 19 digits of the largest value, yet it fits, because leading zeros leave
        // the running value at 0.
        QTest::newRow("leading zeros") << "000000000000000000000000042" << std::optional<qint64>(42);
    }
    void fwDigits()
    {
        QFETCH(QString, version);
        QFETCH(std::optional<qint64>, digits);
        QCOMPARE(fwVersionDigits(version), digits);
    }

    void ruleTableShape()
    {
        const auto rules = capabilityRules();
        // Adding or removing a rule means changing this number along with the array size of the
        // table.
        QCOMPARE(rules.size(), std::size_t(23));
        for (const CapabilityRule &r : rules) {
            QVERIFY(!r.deviceTypes.empty());
            // resolveCapabilities copes with several capabilities per rule; the table keeps to
            // one, which lets each row be bounded separately.
            QCOMPARE(r.capabilities.size(), std::size_t(1));
            // Serials of these two types are recognised, but no rule may list them, so their
            // capability list stays empty for any firmware.
            QVERIFY(!r.appliesTo(DeviceType::actyrmelE));
            QVERIFY(!r.appliesTo(DeviceType::wifimeter));
        }
    }

    // Three rules cover the cases: 1 has just a minimum (22300), 3 just a maximum (20300) and 13
    // has no bounds. Inserting a rule before one of them shifts these numbers.
    void matchesFirmware_data()
    {
        QTest::addColumn<int>("rule"); // 1-based, as in the table
        QTest::addColumn<QString>("fw");
        QTest::addColumn<bool>("match");
        QTest::newRow("min inclusive") << 1 << "b0022300" << true;
        QTest::newRow("below min") << 1 << "b0022299" << false;
        QTest::newRow("max inclusive") << 3 << "b0020300" << true;
        QTest::newRow("above max") << 3 << "b0020301" << false;
        QTest::newRow("initial ignored") << 1 << "x0022300" << true;
        QTest::newRow("no digits, bounded") << 1 << "" << false;
        // Shows that a text without digits is not read as 0, which would lie below the maximum and
        // match.
        QTest::newRow("no digits, max only") << 3 << "abc" << false;
        QTest::newRow("no digits, unbounded") << 13 << "" << true;
        QTest::newRow("unbounded any") << 13 << "b9999999" << true;
    }
    void matchesFirmware()
    {
        QFETCH(int, rule);
        QFETCH(QString, fw);
        QFETCH(bool, match);
        // The index of a span is not range-checked, so rule numbers must run from 1 to the table
        // size.
        QCOMPARE(capabilityRules()[std::size_t(rule - 1)].matchesFirmware(fw), match);
    }

    void resolve_data()
    {
        QTest::addColumn<std::optional<QString>>("fw");
        QTest::addColumn<std::optional<QString>>("sn");
        QTest::addColumn<QStringList>("caps");
        // Both helpers return std::optional<QString>, the exact type of the first two columns.
        const auto sn = [](DeviceType t) { return std::optional(serialOf(t)); };
        const auto fw = [](const char *v) { return std::optional(QString::fromLatin1(v)); };

        // Rule 2 needs 22502 and rule 3 ends at 20300, so both drop out; the remaining nine names
        // follow the table order.
        QTest::newRow("brenvo9s 22300, in grant order")
            << fw("b0022300") << sn(DeviceType::brenvo9s)
            << QStringList{"supportsTuxhornIntegration", "supportsAuxRelayMode1", "supportsAuxRelayMinPowerMode1",
                           "supportsMode3ControlTolerance", "supportsMode3RelayPowerSource",
                           "supportsMode4SwitchingFunction", "stableModbusRtuControl",
                           "supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay"};
        // One below the Tuxhorn minimum. The next lower minimum for this type is 22200, so nothing
        // else is lost.
        QTest::newRow("brenvo9s 22299 no tuxhorn")
            << fw("b0022299") << sn(DeviceType::brenvo9s)
            << QStringList{"supportsAuxRelayMode1", "supportsAuxRelayMinPowerMode1",
                           "supportsMode3ControlTolerance", "supportsMode3RelayPowerSource",
                           "supportsMode4SwitchingFunction", "stableModbusRtuControl",
                           "supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay"};
        QTest::newRow("brenvo9s 22502 autorepaint")
            << fw("b0022502") << sn(DeviceType::brenvo9s)
            << QStringList{"supportsTuxhornIntegration", "brenvoFsetupAutorepaint", "supportsAuxRelayMode1",
                           "supportsAuxRelayMinPowerMode1", "supportsMode3ControlTolerance",
                           "supportsMode3RelayPowerSource", "supportsMode4SwitchingFunction",
                           "stableModbusRtuControl", "supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay"};
        // The inclusive maximum of the frequency rule still admits 20300, while the lowest minimum
        // for this type, 20500, is not reached. The other two names come from rules without
        // bounds.
        QTest::newRow("brenvo9s 20300 frequency")
            << fw("b0020300") << sn(DeviceType::brenvo9s)
            << QStringList{"brenvoSupportsFrequencyMode", "supportsMode4SwitchingFunction", "stableModbusRtuControl"};
        // Lies in the gap between the maximum 20300 and the minimum 20500, which leaves the two
        // unbounded rules.
        QTest::newRow("brenvo9s 20301 nothing bounded")
            << fw("b0020301") << sn(DeviceType::brenvo9s)
            << QStringList{"supportsMode4SwitchingFunction", "stableModbusRtuControl"};
        // An empty text is present but has no digits, so unbounded rules still apply. The next row
        // passes an absent text and gets nothing.
        QTest::newRow("brenvo empty fw: unbounded rules")
            << fw("") << sn(DeviceType::brenvo)
            << QStringList{"supportsMode4SwitchingFunction", "stableModbusRtuControl"};
        QTest::newRow("brenvo absent fw") << std::optional<QString>() << sn(DeviceType::brenvo) << QStringList{};
        QTest::newRow("absent serial") << fw("b0022300") << std::optional<QString>() << QStringList{};
        // The fw helper merely wraps the text here; the value is a serial whose prefix has no
        // type.
        QTest::newRow("serial without type") << fw("b0022300") << fw("1201000000000000") << QStringList{};
        QTest::newRow("tyrmelE") << fw("t0009999") << sn(DeviceType::actyrmelE) << QStringList{};
        QTest::newRow("wifimeter") << fw("w0009999") << sn(DeviceType::wifimeter) << QStringList{};
        // The rules listing this type have no bounds, so this row and the next expect the same
        // list for an empty and a high version.
        QTest::newRow("dc tyrmel empty fw")
            << fw("") << sn(DeviceType::dctyrmel2)
            << QStringList{"supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay"};
        QTest::newRow("dc tyrmel with fw")
            << fw("t0099999") << sn(DeviceType::dctyrmel2)
            << QStringList{"supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay"};
        // One below the web interface minimum of 205; the label rule has no bounds and remains.
        // The next row reaches 205 with the other Dravik type, as both share the same rules.
        QTest::newRow("dravik 204") << fw("d0000204") << sn(DeviceType::dravikIot35)
                                    << QStringList{"deviceKeyPrintedOnLabel"};
        QTest::newRow("dravik 205") << fw("d0000205") << sn(DeviceType::dravikIot9)
                                    << QStringList{"hasLocalWebInterface", "deviceKeyPrintedOnLabel"};
        // The highest minimum among this type's rules is 2408, so this version collects every
        // capability the table offers it.
        QTest::newRow("tyrmel2 2408")
            << fw("t0002408") << sn(DeviceType::actyrmel2)
            << QStringList{"supportsAuxRelayMode1", "supportsAuxRelayMinPowerMode1", "supportsMode3ControlTolerance",
                           "hasLocalWebInterface", "stableModbusRtuControl", "supportsMagnitudeSignRegisters",
                           "showsDeviceKeyOnDisplay"};
        // Likewise the highest minimum for kestro. stableModbusRtuControl is missing because no
        // rule grants it to this type.
        QTest::newRow("kestro 411")
            << fw("k0000411") << sn(DeviceType::kestro)
            << QStringList{"supportsAuxRelayMode1", "supportsAuxRelayMinPowerMode1", "hasLocalWebInterface",
                           "showsDeviceKeyOnDisplay"};
    }
    void resolve()
    {
        QFETCH(std::optional<QString>, fw);
        QFETCH(std::optional<QString>, sn);
        QFETCH(QStringList, caps);
        QCOMPARE(names(resolveCapabilities(fw, sn)), caps);
    }

    void fwBounds()
    {
        // FwBounds lists the maximum first, so the text here is the minimum. It comes back as
        // written in the table, with letter and zeros.
        QCOMPARE(capabilityFwBounds(serialOf(DeviceType::actyrmel2)),
                 std::optional(FwBounds{std::nullopt, QStringLiteral("t0002408")}));
        // An engaged optional holding no bounds: the capability is granted without a firmware
        // limit.
        QCOMPARE(capabilityFwBounds(serialOf(DeviceType::brenvo)), std::optional(FwBounds{}));
        QCOMPARE(capabilityFwBounds(serialOf(DeviceType::brenvo9s)), std::optional(FwBounds{}));
        // The loop has no data rows to name a failure, so the message carries the type.
        for (const DeviceType t : {DeviceType::kestro, DeviceType::dctyrmel2, DeviceType::actyrmelE,
                                   DeviceType::dravikIot35, DeviceType::dravikIot9, DeviceType::wifimeter})
            QVERIFY2(!capabilityFwBounds(serialOf(t)), qPrintable(enumToString(t)));
        QVERIFY(!capabilityFwBounds(u"1201000000000000"));
    }

    void enumConversions()
    {
        QCOMPARE(enumToString(DeviceType::brenvo9s), QStringLiteral("DeviceType.brenvo9s"));
        QCOMPARE(enumToString(C::hasLocalWebInterface), QStringLiteral("Capability.hasLocalWebInterface"));
        // Each value must survive the trip through its name and through its code, which also
        // catches a names array in which two entries are equal.
        for (const DeviceType t : enumValues<DeviceType>()) {
            QCOMPARE(fromValueName<DeviceType>(valueName(t)), std::optional(t));
            QCOMPARE(fromDeviceCode<DeviceType>(deviceCode(t)), std::optional(t));
        }
        // Nine values with offset 0 give codes 0 to 8, so the codes 9 and -1 below are the nearest
        // ones outside.
        QCOMPARE(deviceCode(DeviceType::wifimeter), 8);
        QCOMPARE(fromValueName<DeviceType>(u"Brenvo9s"), std::optional<DeviceType>());
        QCOMPARE(fromDeviceCode<DeviceType>(9), std::optional<DeviceType>());
        QCOMPARE(fromDeviceCode<DeviceType>(-1), std::optional<DeviceType>());
        // Compiles only if QHash finds the qHash template of the enum's namespace.
        QHash<DeviceType, int> byType{{DeviceType::kestro, 1}};
        QCOMPARE(byType.value(DeviceType::kestro), 1);
    }
};

// Runs with a core application and so needs no display. The include below brings in the moc
// output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
