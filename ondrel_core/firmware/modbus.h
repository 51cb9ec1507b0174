#pragma once
// The Modbus vocabulary shared by the vendor catalogue, the hand-entered Modbus
// description, its editor and review, the set-up parameters and the register reads.
//
// Enumerations: values in index order (the order choosers list them). For each
// enumeration E the overloads below give
//   valueName(v)   "even"               (JSON form of app state)
//   toString(v)    "ModbusParity.even"  (text form)
//   deviceCode(v)  32                   (number the maker's devices take)
//   label(v)       "even"               (where the value has a fixed English label)
//   catalogueText(v) / ...FromCatalogue  (the catalogue's texts, with their fall-backs)
// and kModbusParities etc. list all values. The labels of the register kinds and of
// both signs are localised texts; textKey(v) names their keys.
//
// Register decoding (catalogue "data_type", "byte_order", "word_order"):
//   QByteArray msbFirst = orderModbusBytes(wire, modbusEndianness(byteOrder, wordOrder));
//   std::optional<double> v = decodeModbusNumber(msbFirst, u"int32_nc");
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace ondrel {

// --------------------------------------------------------------- enumerations

/// How the maker's device is wired to the periphery.
enum class ModbusTransport { tcp, rtu };
/// The kind of register read.
enum class ModbusRegisterRange { holding, input };
/// The numeric type of a hand-entered register.
enum class ModbusDataType { int16, int32, float32 };
/// How the value of a scale register is applied.
enum class ModbusScaleSource { none, sunspec, div, mul };
/// How the meter reports power fed into the grid.
enum class MeterSign { feedInNegative, feedInPositive };
/// How the battery reports its charging power.
enum class BatteryChargingSign { positive, negative };
/// Line speed of an RTU connection.
enum class ModbusBaudRate { b9600, b14400, b19200, b38400, b56000, b57600, b115200 };
/// Parity of an RTU connection.
enum class ModbusParity { none, even, odd };
/// Stop bits of an RTU connection.
enum class ModbusStopBits { one, two };

inline constexpr std::array kModbusTransports = {ModbusTransport::tcp, ModbusTransport::rtu};
inline constexpr std::array kModbusRegisterRanges = {ModbusRegisterRange::holding, ModbusRegisterRange::input};
inline constexpr std::array kModbusDataTypes = {ModbusDataType::int16, ModbusDataType::int32, ModbusDataType::float32};
inline constexpr std::array kModbusScaleSources = {ModbusScaleSource::none, ModbusScaleSource::sunspec,
                                                   ModbusScaleSource::div, ModbusScaleSource::mul};
inline constexpr std::array kMeterSigns = {MeterSign::feedInNegative, MeterSign::feedInPositive};
inline constexpr std::array kBatteryChargingSigns = {BatteryChargingSign::positive, BatteryChargingSign::negative};
inline constexpr std::array kModbusBaudRates = {ModbusBaudRate::b9600,  ModbusBaudRate::b14400, ModbusBaudRate::b19200,
                                                ModbusBaudRate::b38400, ModbusBaudRate::b56000, ModbusBaudRate::b57600,
                                                ModbusBaudRate::b115200};
inline constexpr std::array kModbusParities = {ModbusParity::none, ModbusParity::even, ModbusParity::odd};
inline constexpr std::array kModbusStopBits = {ModbusStopBits::one, ModbusStopBits::two};

QString valueName(ModbusTransport v);
QString valueName(ModbusRegisterRange v);
QString valueName(ModbusDataType v);
QString valueName(ModbusScaleSource v);
QString valueName(MeterSign v);
QString valueName(BatteryChargingSign v);
QString valueName(ModbusBaudRate v);
QString valueName(ModbusParity v);
QString valueName(ModbusStopBits v);

QString toString(ModbusTransport v);
QString toString(ModbusRegisterRange v);
QString toString(ModbusDataType v);
QString toString(ModbusScaleSource v);
QString toString(MeterSign v);
QString toString(BatteryChargingSign v);
QString toString(ModbusBaudRate v);
QString toString(ModbusParity v);
QString toString(ModbusStopBits v);

/// The value with exactly this value name, or nullopt (for app state read from JSON).
std::optional<ModbusTransport> modbusTransportFromName(QStringView name);
std::optional<ModbusRegisterRange> modbusRegisterRangeFromName(QStringView name);
std::optional<ModbusDataType> modbusDataTypeFromName(QStringView name);
std::optional<ModbusScaleSource> modbusScaleSourceFromName(QStringView name);
std::optional<MeterSign> meterSignFromName(QStringView name);
std::optional<BatteryChargingSign> batteryChargingSignFromName(QStringView name);
std::optional<ModbusBaudRate> modbusBaudRateFromName(QStringView name);
std::optional<ModbusParity> modbusParityFromName(QStringView name);
std::optional<ModbusStopBits> modbusStopBitsFromName(QStringView name);

/// "Modbus TCP", "Modbus RTU".
QString label(ModbusTransport v);
/// "Int16", "Int32", "Float32".
QString label(ModbusDataType v);
/// "none", "SunSpec", "DIV", "MUL".
QString label(ModbusScaleSource v);
/// The speed in bits per second, e.g. "9600".
QString label(ModbusBaudRate v);
/// The value name: "none", "even", "odd".
QString label(ModbusParity v);
/// "1", "2".
QString label(ModbusStopBits v);

/// Keys of the localised labels, e.g. "advancedModbus.registerRangeHolding".
QString textKey(ModbusRegisterRange v);
QString textKey(MeterSign v);
QString textKey(BatteryChargingSign v);

/// Holding 3, input 4 (the Modbus read function).
int deviceCode(ModbusRegisterRange v);
/// none 0, SunSpec 1, DIV 2, MUL 3.
int deviceCode(ModbusScaleSource v);
/// Feed-in negative 1, feed-in positive 0.
int deviceCode(MeterSign v);
/// Charging positive 0, charging negative 1.
int deviceCode(BatteryChargingSign v);
/// The speed in bits per second.
int deviceCode(ModbusBaudRate v);
/// None 0, even 32, odd 48.
int deviceCode(ModbusParity v);
/// One 0, two 8.
int deviceCode(ModbusStopBits v);

/// Bits per second of a baud rate, and the rate for a speed (nullopt for others).
int bitsPerSecond(ModbusBaudRate v);
std::optional<ModbusBaudRate> modbusBaudRateFromBps(int bps);

/// Number of 16-bit registers of a hand-entered type: 1 for int16, 2 otherwise.
int registerCount(ModbusDataType v);

/// Catalogue texts: "holding"/"input", "none"/"even"/"odd", stop bits 1/2.
QString catalogueText(ModbusRegisterRange v);
QString catalogueText(ModbusParity v);
int catalogueValue(ModbusStopBits v);
/// A catalogue register kind by name; nullopt for any other text.
std::optional<ModbusRegisterRange> modbusRegisterRangeFromCatalogue(QStringView text);
/// A catalogue parity: "even", "odd", anything else none.
ModbusParity modbusParityFromCatalogue(QStringView text);
/// A catalogue stop-bit count: 2 is two, anything else one.
ModbusStopBits modbusStopBitsFromCatalogue(int stopbits);

// ------------------------------------------------------ hand-entered data types

/// Device code 0..7 of a data type with its flags (magnitude sign counts for int16 and
/// int32 only, swapped words for int32 and float32 only).
int dataTypeCode(ModbusDataType type, bool magnitudeSign, bool swapWords);
/// "Int16", "Int32" or "Float32".
QString dataTypeLabel(ModbusDataType type);
/// The label, then "-sw" (int32/float32 with swapped words), then "-nc" (int16/int32
/// with magnitude sign): "Int32-sw-nc", "Float32", "Int16-nc".
QString dataTypeFullLabel(ModbusDataType type, bool magnitudeSign, bool swapWords);
/// "none", "SunSpec", "DIV" or "MUL".
QString scaleSourceLabel(ModbusScaleSource source);

/// A hand-entered register written in catalogue terms (for its connection test).
struct CatalogueRegisterForm {
    QString dataType{}; ///< "int16", "int16_nc", "int32", "int32_nc", "float32"
    int length = 1;    ///< registers
    QString byteOrder{}; ///< always "big_endian"
    QString wordOrder{}; ///< "little_endian" when the words are swapped (32-bit types)
    QString type{};      ///< "holding" or "input"
    bool operator==(const CatalogueRegisterForm &) const = default;
};
CatalogueRegisterForm catalogueRegisterForm(ModbusDataType type, bool magnitudeSign, bool swapWords,
                                            ModbusRegisterRange range);

// ------------------------------------------------------- register decoding

/// The order of the bytes on the wire, A the most significant.
enum class ModbusEndianness {
    abcd, ///< big-endian bytes, big-endian words
    badc, ///< little-endian bytes: the two bytes of each register swapped
    cdab, ///< little-endian words: the registers in reverse order
    dcba, ///< all bytes reversed
};

/// From the catalogue's "byte_order" and "word_order"; any text other than
/// "little_endian" counts as "big_endian".
ModbusEndianness modbusEndianness(QStringView byteOrder, QStringView wordOrder);
/// "ABCD", "BADC", "CDAB" or "DCBA".
QString endiannessName(ModbusEndianness e);
/// The received bytes put most significant first. A one-register value is not
/// affected by the word order; an odd byte count leaves its last byte in place.
QByteArray orderModbusBytes(const QByteArray &wire, ModbusEndianness e);

/// The catalogue data types ("data_type" of a register).
enum class CatalogueDataType { int16, uint16, int32, uint32, float32, int16Nc, int32Nc, string };
/// The type a catalogue text names, or nullopt.
std::optional<CatalogueDataType> catalogueDataTypeFromText(QStringView text);
QString catalogueText(CatalogueDataType type);
/// Bytes of a numeric type (2 or 4); 0 for "string", whose length is the register's.
int byteCount(CatalogueDataType type);

/// Decodes bytes already ordered most significant first. nullopt for a data type the
/// catalogue does not name, for "string", or for a byte count that does not fit
/// (2 bytes for the 16-bit types, 4 for the 32-bit types).
std::optional<double> decodeModbusNumber(const QByteArray &msbFirst, QStringView dataType);
std::optional<double> decodeModbusNumber(const QByteArray &msbFirst, CatalogueDataType type);

/// Text from register bytes as read: one Latin-1 character per byte, NUL characters
/// removed, blanks trimmed at both ends (only NULs and blanks give the empty text).
QString decodeModbusString(const QByteArray &bytes);

/// How a vendor identification reads its model register: "string", "float32" or
/// "int16" when named, "uint16" for any other text.
CatalogueDataType identificationDataType(QStringView dataType);

} // namespace ondrel
