/*
 * Translates Modbus settings between enum values, names, labels, device codes and catalogue texts,
 * and turns register bytes into numbers or text. The names rest on constant tables indexed by the
 * enum value, read forwards by nameOf() and searched backwards by fromName(), so table order and
 * enum order must agree. For a reading, modbusEndianness() picks a byte order, orderModbusBytes()
 * puts the received bytes most significant first, and decodeModbusNumber() interprets them; that
 * last step cannot notice a skipped reordering, it would just give another number. The functions
 * keep no state between calls.
 */
#include "ondrel_core/firmware/modbus.h"

#include <QtEndian>
#include <cstring>

namespace ondrel {

namespace {

// Uses the enum value as the table index. A value outside the table, also a negative one, which
// becomes a huge unsigned index, gives a null string instead of reading past the end.
template <typename E, std::size_t N>
QString nameOf(E v, const std::array<const char *, N> &names)
{
    const auto i = static_cast<std::size_t>(v);
    return i < N ? QLatin1String(names[i]) : QString();
}

// Linear search whose hit index becomes the enum value. The comparison is exact and
// case-sensitive: "even" is found, "Even" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> fromName(QStringView name, const std::array<const char *, N> &names)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

QString dotted(const char *type, const QString &name) { return QLatin1String(type) + QLatin1Char('.') + name; }

// Each table below lists its names in the order of the enumerators in the header. Inserting or
// moving an enumerator without the same change here would silently shift the names, and with them
// the stored JSON form.
constexpr std::array<const char *, 2> kTransportNames = {"tcp", "rtu"};
constexpr std::array<const char *, 2> kRangeNames = {"holding", "input"};
constexpr std::array<const char *, 3> kDataTypeNames = {"int16", "int32", "float32"};
constexpr std::array<const char *, 4> kScaleNames = {"none", "sunspec", "div", "mul"};
constexpr std::array<const char *, 2> kMeterSignNames = {"feedInNegative", "feedInPositive"};
constexpr std::array<const char *, 2> kBatterySignNames = {"positive", "negative"};
constexpr std::array<const char *, 7> kBaudNames = {"b9600", "b14400", "b19200", "b38400", "b56000", "b57600", "b115200"};
// Runs parallel to kBaudNames: index 3 is "b38400" there and 38400 here. bitsPerSecond() and
// modbusBaudRateFromBps() both depend on this.
constexpr std::array<int, 7> kBaudBps = {9600, 14400, 19200, 38400, 56000, 57600, 115200};
constexpr std::array<const char *, 3> kParityNames = {"none", "even", "odd"};
constexpr std::array<const char *, 2> kStopBitsNames = {"one", "two"};

// The order is that of CatalogueDataType, where both _nc types come after float32 and not beside
// their plain types. The texts differ from the enumerator names: int16Nc is written "int16_nc".
constexpr std::array<const char *, 8> kCatalogueDataTypes = {"int16",   "uint16",   "int32",    "uint32",
                                                             "float32", "int16_nc", "int32_nc", "string"};

} // namespace

// ------------------------------------------------------------------ names

QString valueName(ModbusTransport v) { return nameOf(v, kTransportNames); }
QString valueName(ModbusRegisterRange v) { return nameOf(v, kRangeNames); }
QString valueName(ModbusDataType v) { return nameOf(v, kDataTypeNames); }
QString valueName(ModbusScaleSource v) { return nameOf(v, kScaleNames); }
QString valueName(MeterSign v) { return nameOf(v, kMeterSignNames); }
QString valueName(BatteryChargingSign v) { return nameOf(v, kBatterySignNames); }
QString valueName(ModbusBaudRate v) { return nameOf(v, kBaudNames); }
QString valueName(ModbusParity v) { return nameOf(v, kParityNames); }
QString valueName(ModbusStopBits v) { return nameOf(v, kStopBitsNames); }

QString toString(ModbusTransport v) { return dotted("ModbusTransport", valueName(v)); }
QString toString(ModbusRegisterRange v) { return dotted("ModbusRegisterRange", valueName(v)); }
QString toString(ModbusDataType v) { return dotted("ModbusDataType", valueName(v)); }
QString toString(ModbusScaleSource v) { return dotted("ModbusScaleSource", valueName(v)); }
QString toString(MeterSign v) { return dotted("MeterSign", valueName(v)); }
QString toString(BatteryChargingSign v) { return dotted("BatteryChargingSign", valueName(v)); }
QString toString(ModbusBaudRate v) { return dotted("ModbusBaudRate", valueName(v)); }
QString toString(ModbusParity v) { return dotted("ModbusParity", valueName(v)); }
QString toString(ModbusStopBits v) { return dotted("ModbusStopBits", valueName(v)); }

std::optional<ModbusTransport> modbusTransportFromName(QStringView n) { return fromName<ModbusTransport>(n, kTransportNames); }
std::optional<ModbusRegisterRange> modbusRegisterRangeFromName(QStringView n) { return fromName<ModbusRegisterRange>(n, kRangeNames); }
std::optional<ModbusDataType> modbusDataTypeFromName(QStringView n) { return fromName<ModbusDataType>(n, kDataTypeNames); }
std::optional<ModbusScaleSource> modbusScaleSourceFromName(QStringView n) { return fromName<ModbusScaleSource>(n, kScaleNames); }
std::optional<MeterSign> meterSignFromName(QStringView n) { return fromName<MeterSign>(n, kMeterSignNames); }
std::optional<BatteryChargingSign> batteryChargingSignFromName(QStringView n) { return fromName<BatteryChargingSign>(n, kBatterySignNames); }
std::optional<ModbusBaudRate> modbusBaudRateFromName(QStringView n) { return fromName<ModbusBaudRate>(n, kBaudNames); }
std::optional<ModbusParity> modbusParityFromName(QStringView n) { return fromName<ModbusParity>(n, kParityNames); }
std::optional<ModbusStopBits> modbusStopBitsFromName(QStringView n) { return fromName<ModbusStopBits>(n, kStopBitsNames); }

// ------------------------------------------------------------------ labels

QString label(ModbusTransport v)
{
    // Two-way choices like this one and those below name one value and let the other branch take
    // everything else, so a new enumerator would get the second text without a compiler warning.
    return v == ModbusTransport::tcp ? QStringLiteral("Modbus TCP") : QStringLiteral("Modbus RTU");
}

QString label(ModbusDataType v) { return dataTypeLabel(v); }
QString label(ModbusScaleSource v) { return scaleSourceLabel(v); }
QString label(ModbusBaudRate v) { return QString::number(bitsPerSecond(v)); }
QString label(ModbusParity v) { return valueName(v); }
QString label(ModbusStopBits v) { return v == ModbusStopBits::two ? QStringLiteral("2") : QStringLiteral("1"); }

QString textKey(ModbusRegisterRange v)
{
    return v == ModbusRegisterRange::input ? QStringLiteral("advancedModbus.registerRangeInput")
                                           : QStringLiteral("advancedModbus.registerRangeHolding");
}

QString textKey(MeterSign v)
{
    return v == MeterSign::feedInPositive ? QStringLiteral("advancedModbus.signFeedInPositive")
                                          : QStringLiteral("advancedModbus.signFeedInNegative");
}

QString textKey(BatteryChargingSign v)
{
    return v == BatteryChargingSign::negative ? QStringLiteral("advancedModbus.batterySignNegative")
                                              : QStringLiteral("advancedModbus.batterySignPositive");
}

// ------------------------------------------------------------------ device codes

int deviceCode(ModbusRegisterRange v) { return v == ModbusRegisterRange::input ? 4 : 3; }
// The code is the position in the enumeration, so reordering ModbusScaleSource would change what
// is sent to devices, not just the order in choosers.
int deviceCode(ModbusScaleSource v) { return static_cast<int>(v); }
// The code is not the enum index: feedInNegative has index 0 but code 1. A cast as for the scale
// source would swap the two signs. The battery sign below has codes equal to its indexes.
int deviceCode(MeterSign v) { return v == MeterSign::feedInNegative ? 1 : 0; }
int deviceCode(BatteryChargingSign v) { return v == BatteryChargingSign::negative ? 1 : 0; }
int deviceCode(ModbusBaudRate v) { return bitsPerSecond(v); }

int deviceCode(ModbusParity v)
{
    switch (v) {
    case ModbusParity::even: return 32;
    case ModbusParity::odd: return 48;
    case ModbusParity::none: break;
    }
    // Shared by none and by a value outside the enumeration.
    return 0;
}

int deviceCode(ModbusStopBits v) { return v == ModbusStopBits::two ? 8 : 0; }

// at() checks the index, so a value outside the enumeration throws std::out_of_range here, whereas
// valueName() gives an empty string for it.
int bitsPerSecond(ModbusBaudRate v) { return kBaudBps.at(static_cast<std::size_t>(v)); }

// Only an exact speed matches: 19200 is found at index 2 and gives b19200, while 19201 gives
// nullopt rather than the nearest rate.
std::optional<ModbusBaudRate> modbusBaudRateFromBps(int bps)
{
    for (std::size_t i = 0; i < kBaudBps.size(); ++i) {
        if (kBaudBps[i] == bps)
            return static_cast<ModbusBaudRate>(i);
    }
    return std::nullopt;
}

int registerCount(ModbusDataType v) { return v == ModbusDataType::int16 ? 1 : 2; }

// ------------------------------------------------------------------ catalogue texts

QString catalogueText(ModbusRegisterRange v) { return valueName(v); }
QString catalogueText(ModbusParity v) { return valueName(v); }
int catalogueValue(ModbusStopBits v) { return v == ModbusStopBits::two ? 2 : 1; }

std::optional<ModbusRegisterRange> modbusRegisterRangeFromCatalogue(QStringView text)
{
    // Catalogue texts and value names are the same words for this type, so the name table serves
    // both. Renaming a value for the app state would also change what is accepted from the
    // catalogue.
    return modbusRegisterRangeFromName(text);
}

// Never fails, unlike modbusParityFromName(): an empty, unknown or differently cased text such as
// "Even" gives none. Callers that must notice a wrong text need the other function.
ModbusParity modbusParityFromCatalogue(QStringView text)
{
    if (text == u"even")
        return ModbusParity::even;
    if (text == u"odd")
        return ModbusParity::odd;
    return ModbusParity::none;
}

ModbusStopBits modbusStopBitsFromCatalogue(int stopbits)
{
    return stopbits == 2 ? ModbusStopBits::two : ModbusStopBits::one;
}

// ------------------------------------------------------------------ data types

int dataTypeCode(ModbusDataType type, bool magnitudeSign, bool swapWords)
{
    // The codes do not follow from adding flags, so each combination is spelled out. A swapped
    // int32 with magnitude sign is 7, without it 4, and a swapped float32 is 2. Flags that do not
    // apply are ignored: int16 with swapWords stays 0 or 5.
    switch (type) {
    case ModbusDataType::int16:
        return magnitudeSign ? 5 : 0;
    case ModbusDataType::float32:
        return swapWords ? 2 : 1;
    case ModbusDataType::int32:
        if (magnitudeSign)
            return swapWords ? 7 : 6;
        return swapWords ? 4 : 3;
    }
    return 0;
}

QString dataTypeLabel(ModbusDataType type)
{
    switch (type) {
    case ModbusDataType::int16: return QStringLiteral("Int16");
    case ModbusDataType::int32: return QStringLiteral("Int32");
    case ModbusDataType::float32: return QStringLiteral("Float32");
    }
    return {};
}

QString dataTypeFullLabel(ModbusDataType type, bool magnitudeSign, bool swapWords)
{
    QString out = dataTypeLabel(type);
    // Tests the same flag and type pairs as dataTypeCode(), so two settings with the same code
    // also get the same label. Int32 with both flags becomes "Int32-sw-nc".
    if (swapWords && type != ModbusDataType::int16)
        out += QStringLiteral("-sw");
    if (magnitudeSign && type != ModbusDataType::float32)
        out += QStringLiteral("-nc");
    return out;
}

QString scaleSourceLabel(ModbusScaleSource source)
{
    switch (source) {
    case ModbusScaleSource::none: return QStringLiteral("none");
    case ModbusScaleSource::sunspec: return QStringLiteral("SunSpec");
    case ModbusScaleSource::div: return QStringLiteral("DIV");
    case ModbusScaleSource::mul: return QStringLiteral("MUL");
    }
    return {};
}

CatalogueRegisterForm catalogueRegisterForm(ModbusDataType type, bool magnitudeSign, bool swapWords,
                                            ModbusRegisterRange range)
{
    CatalogueRegisterForm f;
    f.byteOrder = QStringLiteral("big_endian");
    f.wordOrder = QStringLiteral("big_endian");
    f.type = catalogueText(range);
    switch (type) {
    case ModbusDataType::int16:
        f.dataType = magnitudeSign ? QStringLiteral("int16_nc") : QStringLiteral("int16");
        f.length = 1;
        // Returns before the word order is looked at: a single register has no words to swap, so
        // swapWords leaves "big_endian" in place.
        return f;
    case ModbusDataType::int32:
        f.dataType = magnitudeSign ? QStringLiteral("int32_nc") : QStringLiteral("int32");
        break;
    case ModbusDataType::float32:
        f.dataType = QStringLiteral("float32");
        break;
    }
    // Reached by the 32-bit types only. An int32 with both flags on an input register ends as
    // "int32_nc", length 2, bytes "big_endian", words "little_endian", type "input".
    f.length = 2;
    if (swapWords)
        f.wordOrder = QStringLiteral("little_endian");
    return f;
}

// ------------------------------------------------------------------ decoding

ModbusEndianness modbusEndianness(QStringView byteOrder, QStringView wordOrder)
{
    // The match is exact, so a missing or misspelt order counts as big-endian. Little-endian words
    // with big-endian bytes give cdab.
    const bool littleBytes = byteOrder == u"little_endian";
    const bool littleWords = wordOrder == u"little_endian";
    if (littleWords)
        return littleBytes ? ModbusEndianness::dcba : ModbusEndianness::cdab;
    return littleBytes ? ModbusEndianness::badc : ModbusEndianness::abcd;
}

QString endiannessName(ModbusEndianness e)
{
    switch (e) {
    case ModbusEndianness::abcd: return QStringLiteral("ABCD");
    case ModbusEndianness::badc: return QStringLiteral("BADC");
    case ModbusEndianness::cdab: return QStringLiteral("CDAB");
    case ModbusEndianness::dcba: return QStringLiteral("DCBA");
    }
    return {};
}

// Builds each output register from the wire register at the same or the mirrored position, then
// swaps its two bytes if asked. Wire bytes 56 78 12 34 with cdab become 12 34 56 78: output
// register 0 reads from wire register 1. With dcba, 78 56 34 12 gives the same result.
QByteArray orderModbusBytes(const QByteArray &wire, ModbusEndianness e)
{
    // Starts as a copy, which gives the output its length and keeps the unpaired last byte of an
    // odd count, as the loop handles whole registers only. Reads go to wire, not out, since
    // reversed words would otherwise pick up bytes already overwritten.
    QByteArray out = wire;
    const qsizetype regs = wire.size() / 2;
    const bool swapBytes = e == ModbusEndianness::badc || e == ModbusEndianness::dcba;
    const bool reverseWords = e == ModbusEndianness::cdab || e == ModbusEndianness::dcba;
    for (qsizetype r = 0; r < regs; ++r) {
        const qsizetype from = reverseWords ? regs - 1 - r : r;
        const char hi = wire.at(2 * from);
        const char lo = wire.at(2 * from + 1);
        out[2 * r] = swapBytes ? lo : hi;
        out[2 * r + 1] = swapBytes ? hi : lo;
    }
    return out;
}

std::optional<CatalogueDataType> catalogueDataTypeFromText(QStringView text)
{
    return fromName<CatalogueDataType>(text, kCatalogueDataTypes);
}

QString catalogueText(CatalogueDataType type) { return nameOf(type, kCatalogueDataTypes); }

// decodeModbusNumber() uses this as the exact length it demands, so a new numeric type must be
// added here as well, or it would never decode.
int byteCount(CatalogueDataType type)
{
    switch (type) {
    case CatalogueDataType::int16:
    case CatalogueDataType::uint16:
    case CatalogueDataType::int16Nc:
        return 2;
    case CatalogueDataType::int32:
    case CatalogueDataType::uint32:
    case CatalogueDataType::float32:
    case CatalogueDataType::int32Nc:
        return 4;
    case CatalogueDataType::string:
        break;
    }
    return 0;
}

std::optional<double> decodeModbusNumber(const QByteArray &msbFirst, QStringView dataType)
{
    const std::optional<CatalogueDataType> type = catalogueDataTypeFromText(dataType);
    return type ? decodeModbusNumber(msbFirst, *type) : std::nullopt;
}

std::optional<double> decodeModbusNumber(const QByteArray &msbFirst, CatalogueDataType type)
{
    const int need = byteCount(type);
    // The count must match exactly, so a longer buffer is refused rather than cut. The zero test
    // comes first because an empty buffer would otherwise match the 0 of "string". After this line
    // the fixed-size reads below stay inside the buffer.
    if (need == 0 || msbFirst.size() != need)
        return std::nullopt;
    const auto *b = reinterpret_cast<const uchar *>(msbFirst.constData());
    switch (type) {
    case CatalogueDataType::int16:
        // The bytes FF FF give -1 here and 65535 as uint16. A double holds every 16-bit and 32-bit
        // integer exactly, so none of these conversions rounds.
        return double(qFromBigEndian<qint16>(b));
    case CatalogueDataType::uint16:
        return double(qFromBigEndian<quint16>(b));
    // The top bit is only a sign and the other 15 bits are the magnitude: 0x8005 gives -5, where
    // two's complement would give -32763.
    case CatalogueDataType::int16Nc: {
        const quint16 raw = qFromBigEndian<quint16>(b);
        const double magnitude = raw & 0x7fff;
        return (raw & 0x8000) && magnitude != 0 ? -magnitude : magnitude; // no negative zero
    }
    case CatalogueDataType::int32:
        return double(qFromBigEndian<qint32>(b));
    case CatalogueDataType::uint32:
        return double(qFromBigEndian<quint32>(b));
    // Same scheme with 31 magnitude bits: 0x8000000A gives -10, and 0x80000000 gives plain 0.
    case CatalogueDataType::int32Nc: {
        const quint32 raw = qFromBigEndian<quint32>(b);
        const double magnitude = raw & 0x7fffffffu;
        return (raw & 0x80000000u) && magnitude != 0 ? -magnitude : magnitude;
    }
    case CatalogueDataType::float32: {
        // The bytes are first assembled as an integer in host order, then copied bit for bit into
        // the float; a cast would convert the number instead. 0x3FC00000 becomes 1.5. NaN and
        // infinity are returned as values, not as nullopt, so callers have to check for them.
        const quint32 raw = qFromBigEndian<quint32>(b);
        float f;
        std::memcpy(&f, &raw, sizeof f);
        return double(f);
    }
    case CatalogueDataType::string:
        break;
    }
    return std::nullopt;
}

QString decodeModbusString(const QByteArray &bytes)
{
    QString out = QString::fromLatin1(bytes);
    // NULs must go before trimming: in "AB", a blank and a NUL, the NUL is no blank and would
    // shield the one before it from trimmed().
    out.remove(QChar(0));
    return out.trimmed();
}

// Always yields a type, unlike catalogueDataTypeFromText(). Even valid catalogue names such as
// "int32" or "int16_nc" end as uint16, so the number decoder then expects 2 bytes for them.
CatalogueDataType identificationDataType(QStringView dataType)
{
    if (dataType == u"string")
        return CatalogueDataType::string;
    if (dataType == u"float32")
        return CatalogueDataType::float32;
    if (dataType == u"int16")
        return CatalogueDataType::int16;
    return CatalogueDataType::uint16;
}

} // namespace ondrel
