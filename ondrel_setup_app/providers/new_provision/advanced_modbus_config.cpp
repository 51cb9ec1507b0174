/*
 * Derives other forms of a set of Modbus settings: copies with another register type, a catalogue
 * product for probing the meter, and the JSON, text and hash forms. The copying methods leave the
 * original unchanged and drop options the new type cannot use. The probe product takes only the
 * connection and the meter register from the settings. The JSON, text and hash forms all walk the
 * same field list, each with its own visitor.
 */
#include "ondrel_setup_app/providers/new_provision/advanced_modbus_config.h"

#include "ondrel_setup_app/providers/new_provision/value_text.h"

#include <algorithm>
#include <limits>

namespace ondrel {

using namespace provision_detail;

namespace {

// An int16 value fills a single register, so there is no second word to swap; the 32-bit types
// span two.
bool keepsSwapWords(ModbusDataType type) { return type != ModbusDataType::int16; }
// A float32 carries its own sign bit, so the choice of sign form applies to the integer types
// alone.
bool keepsMagnitudeSign(ModbusDataType type) { return type == ModbusDataType::int16 || type == ModbusDataType::int32; }

} // namespace

AdvancedModbusConfig AdvancedModbusConfig::withMeterRegisterType(ModbusDataType type) const
{
    AdvancedModbusConfig out = *this;
    out.meterRegisterType = type;
    // Flags are only ever cleared here, never set. With both flags on, int32 to float32 keeps the
    // swap and drops the magnitude sign, while int32 to int16 does the reverse. Going back to
    // int32 does not restore a dropped flag.
    out.meterSwapWords = meterSwapWords && keepsSwapWords(type);
    out.meterMagnitudeSign = meterMagnitudeSign && keepsMagnitudeSign(type);
    return out;
}

AdvancedModbusConfig AdvancedModbusConfig::withPhaseRegisterType(ModbusDataType type) const
{
    // Same rule as for the meter, applied to the one type and pair of flags that the three phases
    // share; the type of the phase scale registers is not touched.
    AdvancedModbusConfig out = *this;
    out.phaseRegisterType = type;
    out.phaseSwapWords = phaseSwapWords && keepsSwapWords(type);
    out.phaseMagnitudeSign = phaseMagnitudeSign && keepsMagnitudeSign(type);
    return out;
}

AdvancedModbusConfig AdvancedModbusConfig::withBatteryRegisterType(ModbusDataType type) const
{
    // The battery has its own type and flags, so a change here leaves those of the meter and the
    // phases as they are.
    AdvancedModbusConfig out = *this;
    out.batteryRegisterType = type;
    out.batterySwapWords = batterySwapWords && keepsSwapWords(type);
    out.batteryMagnitudeSign = batteryMagnitudeSign && keepsMagnitudeSign(type);
    return out;
}

// The flag selects the "_nc" form of the integer types and is ignored for float32: int32 with the
// flag gives "int32_nc", float32 gives "float32" either way.
QString modbusDataTypeWireString(ModbusDataType type, bool magnitudeSign)
{
    switch (type) {
    case ModbusDataType::float32:
        return QStringLiteral("float32");
    case ModbusDataType::int32:
        return magnitudeSign ? QStringLiteral("int32_nc") : QStringLiteral("int32");
    case ModbusDataType::int16:
        // Leaves the switch so that the return below serves int16 and also ends the function for a
        // value outside the enumeration.
        break;
    }
    return magnitudeSign ? QStringLiteral("int16_nc") : QStringLiteral("int16");
}

ModbusProduct AdvancedModbusConfig::toProbeProduct() const
{
    // The type is checked again because a swap flag may be set beside int16 without passing
    // through withMeterRegisterType. The swap changes the word order only; the byte order stays
    // big-endian. On the clamp below: register 4294967297 becomes 2147483647, where a plain cast
    // to 32 bits would give 1.
    const bool swapped = meterSwapWords && meterRegisterType != ModbusDataType::int16;
    // A register the catalogue form cannot hold stays out of range instead of wrapping
    // onto another address; the live power reader refuses it before it connects.
    ModbusRegister reg{
        .address = int(std::clamp<qint64>(meterRegister, std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max())),
        .type = registerRange == ModbusRegisterRange::input ? QStringLiteral("input") : QStringLiteral("holding"),
        .dataType = modbusDataTypeWireString(meterRegisterType, meterMagnitudeSign),
        .length = meterRegisterType == ModbusDataType::int16 ? 1 : 2,
    };
    // The scale is fixed at 1 and neither the scale register nor the meter sign is carried over,
    // so the product describes the bare register value.
    ModbusDataPoint livePower;
    livePower.unit = QStringLiteral("W");
    livePower.scale = 1;
    livePower.reg = reg;
    return ModbusProduct{
        .name = QStringLiteral("Advanced"),
        .modelMatch = QStringLiteral(".*"),
        .modbusConfig = ModbusConfig{.port = static_cast<int>(tcpPort),
                                     .unitId = static_cast<int>(unitId),
                                     .byteOrder = QStringLiteral("big_endian"),
                                     .wordOrder = swapped ? QStringLiteral("little_endian") : QStringLiteral("big_endian")},
        .registers = Registers{.livePower = DataPoint(livePower), .liveSolar = std::nullopt, .liveBattery = std::nullopt},
        .ondrelCtrl = std::nullopt,
        .deviceType = std::nullopt,
        .discoverable = true,
        .selectable = true,
        .minFw = std::nullopt,
    };
}

// One list drives the JSON form, the text form and the hash, so the three never
// disagree about the fields or their order.
template <typename Visitor>
static void visitFields(const AdvancedModbusConfig &c, Visitor &&v)
{
    // The strings are the keys of the JSON form, so renaming one changes what toJson writes. A
    // field left out here is missing from the JSON, the text and the hash alike.
    v("transport", c.transport);
    v("ip", c.ip);
    v("tcpPort", c.tcpPort);
    v("baudRate", c.baudRate);
    v("parity", c.parity);
    v("stopBits", c.stopBits);
    v("unitId", c.unitId);
    v("registerRange", c.registerRange);
    v("meterMode", c.meterMode);
    v("meterSign", c.meterSign);
    v("meterRegister", c.meterRegister);
    v("meterRegisterType", c.meterRegisterType);
    v("meterSwapWords", c.meterSwapWords);
    v("meterMagnitudeSign", c.meterMagnitudeSign);
    v("separateFeedInRegister", c.separateFeedInRegister);
    v("scaleRegister", c.scaleRegister);
    v("scaleRegisterType", c.scaleRegisterType);
    v("l1Register", c.l1Register);
    v("l2Register", c.l2Register);
    v("l3Register", c.l3Register);
    v("phaseRegisterType", c.phaseRegisterType);
    v("phaseSwapWords", c.phaseSwapWords);
    v("phaseMagnitudeSign", c.phaseMagnitudeSign);
    v("l1ScaleRegister", c.l1ScaleRegister);
    v("l2ScaleRegister", c.l2ScaleRegister);
    v("l3ScaleRegister", c.l3ScaleRegister);
    v("phaseScaleRegisterType", c.phaseScaleRegisterType);
    v("batterySign", c.batterySign);
    v("batteryRegister", c.batteryRegister);
    v("batteryRegisterType", c.batteryRegisterType);
    v("batterySwapWords", c.batterySwapWords);
    v("batteryMagnitudeSign", c.batteryMagnitudeSign);
    v("batteryScaleRegister", c.batteryScaleRegister);
    v("batteryScaleRegisterType", c.batteryScaleRegisterType);
    v("powerTimeoutSeconds", c.powerTimeoutSeconds);
    v("controlTargetWatts", c.controlTargetWatts);
    v("intervalTargetEnabled", c.intervalTargetEnabled);
    v("blockStartHour", c.blockStartHour);
    v("blockStopHour", c.blockStopHour);
    v("probeVerified", c.probeVerified);
    v("probeForced", c.probeForced);
}

namespace {

// One overload for each kind of field in the list, chosen at compile time. The numbers must be
// qint64: a plain int would convert equally well to qint64 and bool, and the call would be
// ambiguous.
Json fieldJson(const QString &v) { return Json(v.toStdString()); }
Json fieldJson(qint64 v) { return Json(v); }
Json fieldJson(bool v) { return Json(v); }
template <typename E>
    requires std::is_enum_v<E>
Json fieldJson(E v)
{
    return nameJson(v);
}

size_t fieldHash(const QString &v) { return qHash(v); }
// The leading "::" is needed because the qHash declared in this namespace hides the global one,
// and a built-in type brings no namespace of its own to search. The QString overload above finds
// its qHash through its argument.
size_t fieldHash(qint64 v) { return ::qHash(v); }
size_t fieldHash(bool v) { return v ? 0x51ed27u : 0x2b7e15u; }
template <typename E>
    requires std::is_enum_v<E>
size_t fieldHash(E v)
{
    return enumHash(v);
}

} // namespace

Json AdvancedModbusConfig::toJson() const
{
    Json out = Json::object();
    visitFields(*this, [&out](const char *key, const auto &value) { out[key] = fieldJson(value); });
    return out;
}

QString AdvancedModbusConfig::toString() const
{
    TextForm form("AdvancedModbusConfig");
    visitFields(*this, [&form](const char *key, const auto &value) { form.f(key, value); });
    return form.done();
}

size_t qHash(const AdvancedModbusConfig &config, size_t seed) noexcept
{
    size_t h = hashCombine(seed, 0x41644d62u); // kind tag
    visitFields(config, [&h](const char *, const auto &value) { h = hashCombine(h, fieldHash(value)); });
    return h;
}

} // namespace ondrel
