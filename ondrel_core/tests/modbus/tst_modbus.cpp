#include "ondrel_core/firmware/modbus.h"

#include <QTest>
#include <cmath>

using namespace ondrel;

class TestModbus : public QObject {
    Q_OBJECT
private slots:
    void decodeNumbers_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // hex, most significant first
        QTest::addColumn<QString>("dataType");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<double>("value");
        QTest::newRow("int16 80 00") << QByteArray("8000") << "int16" << true << -32768.0;
        QTest::newRow("uint16 80 00") << QByteArray("8000") << "uint16" << true << 32768.0;
        QTest::newRow("int16_nc 80 00") << QByteArray("8000") << "int16_nc" << true << 0.0;
        QTest::newRow("int16 80 05") << QByteArray("8005") << "int16" << true << -32763.0;
        QTest::newRow("uint16 80 05") << QByteArray("8005") << "uint16" << true << 32773.0;
        QTest::newRow("int16_nc 80 05") << QByteArray("8005") << "int16_nc" << true << -5.0;
        QTest::newRow("int16_nc 00 05") << QByteArray("0005") << "int16_nc" << true << 5.0;
        QTest::newRow("int16_nc FF FF") << QByteArray("ffff") << "int16_nc" << true << -32767.0;
        QTest::newRow("int16 7F FF") << QByteArray("7fff") << "int16" << true << 32767.0;
        QTest::newRow("int32_nc 80 00 00 05") << QByteArray("80000005") << "int32_nc" << true << -5.0;
        QTest::newRow("int32_nc 7F FF FF FF") << QByteArray("7fffffff") << "int32_nc" << true << 2147483647.0;
        QTest::newRow("int32_nc 80 00 00 00") << QByteArray("80000000") << "int32_nc" << true << 0.0;
        QTest::newRow("int32 FF FF FF FB") << QByteArray("fffffffb") << "int32" << true << -5.0;
        QTest::newRow("int32 80 00 00 00") << QByteArray("80000000") << "int32" << true << -2147483648.0;
        QTest::newRow("uint32 FF FF FF FB") << QByteArray("fffffffb") << "uint32" << true << 4294967291.0;
        QTest::newRow("float32 1.5") << QByteArray("3fc00000") << "float32" << true << 1.5;
        QTest::newRow("float32 -1234.5") << QByteArray("c49a5000") << "float32" << true << -1234.5;
        QTest::newRow("float32 of 2 bytes") << QByteArray("3fc0") << "float32" << false << 0.0;
        QTest::newRow("int32 of 2 bytes") << QByteArray("0001") << "int32" << false << 0.0;
        QTest::newRow("int16 of 4 bytes") << QByteArray("00010002") << "int16" << false << 0.0;
        QTest::newRow("int16 of no bytes") << QByteArray("") << "int16" << false << 0.0;
        QTest::newRow("string is not a number") << QByteArray("4142") << "string" << false << 0.0;
        QTest::newRow("unknown type") << QByteArray("0001") << "int8" << false << 0.0;
        QTest::newRow("type in capitals") << QByteArray("0001") << "INT16" << false << 0.0;
    }
    void decodeNumbers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, dataType);
        QFETCH(bool, hasValue);
        QFETCH(double, value);
        const std::optional<double> got = decodeModbusNumber(QByteArray::fromHex(bytes), dataType);
        QCOMPARE(got.has_value(), hasValue);
        if (hasValue) {
            QCOMPARE(*got, value);
            QVERIFY(!std::signbit(*got) || value < 0); // no negative zero from "-nc" forms
        }
    }

    void orderBytes_data()
    {
        QTest::addColumn<QString>("byteOrder");
        QTest::addColumn<QString>("wordOrder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("four");
        QTest::addColumn<QByteArray>("two");
        QTest::newRow("big/big") << "big_endian" << "big_endian" << "ABCD" << QByteArray("01020304") << QByteArray("0102");
        QTest::newRow("little bytes") << "little_endian" << "big_endian" << "BADC" << QByteArray("02010403") << QByteArray("0201");
        QTest::newRow("little words") << "big_endian" << "little_endian" << "CDAB" << QByteArray("03040102") << QByteArray("0102");
        QTest::newRow("little/little") << "little_endian" << "little_endian" << "DCBA" << QByteArray("04030201") << QByteArray("0201");
        QTest::newRow("unknown texts are big") << "Little_Endian" << "" << "ABCD" << QByteArray("01020304") << QByteArray("0102");
        QTest::newRow("mixed") << "little_endian" << "little" << "BADC" << QByteArray("02010403") << QByteArray("0201");
    }
    void orderBytes()
    {
        QFETCH(QString, byteOrder);
        QFETCH(QString, wordOrder);
        QFETCH(QString, name);
        QFETCH(QByteArray, four);
        QFETCH(QByteArray, two);
        const ModbusEndianness e = modbusEndianness(byteOrder, wordOrder);
        QCOMPARE(endiannessName(e), name);
        QCOMPARE(orderModbusBytes(QByteArray::fromHex("01020304"), e).toHex(), four);
        QCOMPARE(orderModbusBytes(QByteArray::fromHex("0102"), e).toHex(), two);
    }

    void orderThenDecode()
    {
        // -5 as int32 sent low word first, each word little-endian: FB FF FF FF on the wire.
        const QByteArray wire = QByteArray::fromHex("fbffffff");
        const auto e = modbusEndianness(u"little_endian", u"little_endian");
        QCOMPARE(decodeModbusNumber(orderModbusBytes(wire, e), u"int32"), std::optional<double>(-5.0));
        // 1.5f with swapped words: 00 00 3F C0.
        const auto cdab = modbusEndianness(u"big_endian", u"little_endian");
        QCOMPARE(decodeModbusNumber(orderModbusBytes(QByteArray::fromHex("00003fc0"), cdab), u"float32"),
                 std::optional<double>(1.5));
        // Longer blocks: every register swapped / reversed.
        QCOMPARE(orderModbusBytes(QByteArray::fromHex("010203040506"), ModbusEndianness::cdab).toHex(), QByteArray("050603040102"));
        QCOMPARE(orderModbusBytes(QByteArray::fromHex("010203"), ModbusEndianness::badc).toHex(), QByteArray("020103"));
    }

    void decodeString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("trailing NULs") << QByteArray("AB\0\0", 4) << "AB";
        QTest::newRow("all NUL") << QByteArray("\0\0\0\0", 4) << "";
        QTest::newRow("NULs and blanks") << QByteArray(" \0 \0", 4) << "";
        QTest::newRow("NUL inside") << QByteArray("H\0LX-H10  ", 10) << "HLX-H10";
        QTest::newRow("latin-1 byte") << QByteArray("\xC9nergie") << QString::fromUtf8("Énergie");
    }
    void decodeString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeModbusString(bytes), text);
    }

    void identificationReadsAsKnownTypesOrUint16()
    {
        QVERIFY(identificationDataType(u"string") == CatalogueDataType::string);
        QVERIFY(identificationDataType(u"float32") == CatalogueDataType::float32);
        QVERIFY(identificationDataType(u"int16") == CatalogueDataType::int16);
        QVERIFY(identificationDataType(u"int32") == CatalogueDataType::uint16);
        QVERIFY(identificationDataType(u"uint32") == CatalogueDataType::uint16);
        QVERIFY(identificationDataType(u"whatever") == CatalogueDataType::uint16);
        QCOMPARE(byteCount(CatalogueDataType::int32Nc), 4);
        QCOMPARE(byteCount(CatalogueDataType::int16Nc), 2);
        QCOMPARE(byteCount(CatalogueDataType::string), 0);
        for (const char *t : {"int16", "uint16", "int32", "uint32", "float32", "int16_nc", "int32_nc", "string"})
            QCOMPARE(catalogueText(*catalogueDataTypeFromText(QString::fromLatin1(t))), QString::fromLatin1(t));
    }

    void dataTypeCodes_data()
    {
        QTest::addColumn<ModbusDataType>("type");
        QTest::addColumn<bool>("magnitudeSign");
        QTest::addColumn<bool>("swapWords");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("fullLabel");
        QTest::newRow("int16") << ModbusDataType::int16 << false << false << 0 << "Int16";
        QTest::newRow("int16 sw") << ModbusDataType::int16 << false << true << 0 << "Int16";
        QTest::newRow("int16 nc") << ModbusDataType::int16 << true << false << 5 << "Int16-nc";
        QTest::newRow("int16 nc sw") << ModbusDataType::int16 << true << true << 5 << "Int16-nc";
        QTest::newRow("float32") << ModbusDataType::float32 << false << false << 1 << "Float32";
        QTest::newRow("float32 nc") << ModbusDataType::float32 << true << false << 1 << "Float32";
        QTest::newRow("float32 sw") << ModbusDataType::float32 << false << true << 2 << "Float32-sw";
        QTest::newRow("float32 nc sw") << ModbusDataType::float32 << true << true << 2 << "Float32-sw";
        QTest::newRow("int32") << ModbusDataType::int32 << false << false << 3 << "Int32";
        QTest::newRow("int32 sw") << ModbusDataType::int32 << false << true << 4 << "Int32-sw";
        QTest::newRow("int32 nc") << ModbusDataType::int32 << true << false << 6 << "Int32-nc";
        QTest::newRow("int32 nc sw") << ModbusDataType::int32 << true << true << 7 << "Int32-sw-nc";
    }
    void dataTypeCodes()
    {
        QFETCH(ModbusDataType, type);
        QFETCH(bool, magnitudeSign);
        QFETCH(bool, swapWords);
        QFETCH(int, code);
        QFETCH(QString, fullLabel);
        QCOMPARE(dataTypeCode(type, magnitudeSign, swapWords), code);
        QCOMPARE(dataTypeFullLabel(type, magnitudeSign, swapWords), fullLabel);
    }

    void catalogueRegisterForms_data()
    {
        QTest::addColumn<ModbusDataType>("type");
        QTest::addColumn<bool>("magnitudeSign");
        QTest::addColumn<bool>("swapWords");
        QTest::addColumn<QString>("dataType");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("wordOrder");
        QTest::newRow("int16") << ModbusDataType::int16 << false << true << "int16" << 1 << "big_endian";
        QTest::newRow("int16 nc") << ModbusDataType::int16 << true << false << "int16_nc" << 1 << "big_endian";
        QTest::newRow("int32") << ModbusDataType::int32 << false << false << "int32" << 2 << "big_endian";
        QTest::newRow("int32 sw") << ModbusDataType::int32 << false << true << "int32" << 2 << "little_endian";
        QTest::newRow("int32 nc sw") << ModbusDataType::int32 << true << true << "int32_nc" << 2 << "little_endian";
        QTest::newRow("float32 nc") << ModbusDataType::float32 << true << false << "float32" << 2 << "big_endian";
        QTest::newRow("float32 sw") << ModbusDataType::float32 << false << true << "float32" << 2 << "little_endian";
    }
    void catalogueRegisterForms()
    {
        QFETCH(ModbusDataType, type);
        QFETCH(bool, magnitudeSign);
        QFETCH(bool, swapWords);
        QFETCH(QString, dataType);
        QFETCH(int, length);
        QFETCH(QString, wordOrder);
        const CatalogueRegisterForm f = catalogueRegisterForm(type, magnitudeSign, swapWords, ModbusRegisterRange::input);
        QCOMPARE(f.dataType, dataType);
        QCOMPARE(f.length, length);
        QCOMPARE(f.wordOrder, wordOrder);
        QCOMPARE(f.byteOrder, QStringLiteral("big_endian"));
        QCOMPARE(f.type, QStringLiteral("input"));
        QCOMPARE(catalogueRegisterForm(type, magnitudeSign, swapWords, ModbusRegisterRange::holding).type, QStringLiteral("holding"));
    }

    void enumerations()
    {
        QCOMPARE(toString(ModbusParity::even), QStringLiteral("ModbusParity.even"));
        QCOMPARE(toString(MeterSign::feedInNegative), QStringLiteral("MeterSign.feedInNegative"));
        QCOMPARE(toString(ModbusBaudRate::b115200), QStringLiteral("ModbusBaudRate.b115200"));
        QCOMPARE(toString(ModbusScaleSource::sunspec), QStringLiteral("ModbusScaleSource.sunspec"));

        QCOMPARE(label(ModbusTransport::tcp), QStringLiteral("Modbus TCP"));
        QCOMPARE(label(ModbusTransport::rtu), QStringLiteral("Modbus RTU"));
        QCOMPARE(dataTypeLabel(ModbusDataType::float32), QStringLiteral("Float32"));
        QStringList scaleLabels;
        for (ModbusScaleSource s : kModbusScaleSources)
            scaleLabels << scaleSourceLabel(s) + "=" + QString::number(deviceCode(s));
        QCOMPARE(scaleLabels, QStringList({"none=0", "SunSpec=1", "DIV=2", "MUL=3"}));

        QCOMPARE(deviceCode(ModbusRegisterRange::holding), 3);
        QCOMPARE(deviceCode(ModbusRegisterRange::input), 4);
        QCOMPARE(deviceCode(MeterSign::feedInNegative), 1);
        QCOMPARE(deviceCode(MeterSign::feedInPositive), 0);
        QCOMPARE(deviceCode(BatteryChargingSign::positive), 0);
        QCOMPARE(deviceCode(BatteryChargingSign::negative), 1);
        QCOMPARE(deviceCode(ModbusParity::none), 0);
        QCOMPARE(deviceCode(ModbusParity::even), 32);
        QCOMPARE(deviceCode(ModbusParity::odd), 48);
        QCOMPARE(deviceCode(ModbusStopBits::one), 0);
        QCOMPARE(deviceCode(ModbusStopBits::two), 8);
        QCOMPARE(label(ModbusStopBits::two), QStringLiteral("2"));
        QCOMPARE(label(ModbusParity::odd), QStringLiteral("odd"));

        QStringList bauds;
        for (ModbusBaudRate b : kModbusBaudRates) {
            QCOMPARE(label(b), QString::number(deviceCode(b)));
            QCOMPARE(modbusBaudRateFromBps(bitsPerSecond(b)), std::optional(b));
            bauds << label(b);
        }
        QCOMPARE(bauds, QStringList({"9600", "14400", "19200", "38400", "56000", "57600", "115200"}));
        QVERIFY(!modbusBaudRateFromBps(4800));

        QCOMPARE(textKey(ModbusRegisterRange::holding), QStringLiteral("advancedModbus.registerRangeHolding"));
        QCOMPARE(textKey(MeterSign::feedInPositive), QStringLiteral("advancedModbus.signFeedInPositive"));
        QCOMPARE(textKey(BatteryChargingSign::negative), QStringLiteral("advancedModbus.batterySignNegative"));

        // Value names read back (the JSON form of the app's own state).
        for (ModbusParity v : kModbusParities)
            QCOMPARE(modbusParityFromName(valueName(v)), std::optional(v));
        for (ModbusDataType v : kModbusDataTypes)
            QCOMPARE(modbusDataTypeFromName(valueName(v)), std::optional(v));
        for (MeterSign v : kMeterSigns)
            QCOMPARE(meterSignFromName(valueName(v)), std::optional(v));
        for (ModbusStopBits v : kModbusStopBits)
            QCOMPARE(modbusStopBitsFromName(valueName(v)), std::optional(v));
        QVERIFY(!modbusParityFromName(u"Even"));
    }

    void catalogueFallbacks()
    {
        QVERIFY(modbusParityFromCatalogue(u"even") == ModbusParity::even);
        QVERIFY(modbusParityFromCatalogue(u"odd") == ModbusParity::odd);
        QVERIFY(modbusParityFromCatalogue(u"none") == ModbusParity::none);
        QVERIFY(modbusParityFromCatalogue(u"EVEN") == ModbusParity::none);
        QVERIFY(modbusParityFromCatalogue(u"mark") == ModbusParity::none);
        QVERIFY(modbusStopBitsFromCatalogue(2) == ModbusStopBits::two);
        QVERIFY(modbusStopBitsFromCatalogue(1) == ModbusStopBits::one);
        QVERIFY(modbusStopBitsFromCatalogue(3) == ModbusStopBits::one);
        QVERIFY(modbusStopBitsFromCatalogue(0) == ModbusStopBits::one);
        QCOMPARE(catalogueValue(ModbusStopBits::two), 2);
        QCOMPARE(modbusRegisterRangeFromCatalogue(u"input"), std::optional(ModbusRegisterRange::input));
        QVERIFY(!modbusRegisterRangeFromCatalogue(u"coil"));
        QCOMPARE(catalogueText(ModbusRegisterRange::holding), QStringLiteral("holding"));
        QCOMPARE(registerCount(ModbusDataType::int16), 1);
        QCOMPARE(registerCount(ModbusDataType::float32), 2);
    }
};

QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
