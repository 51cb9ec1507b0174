#pragma once
// The hand-entered Modbus description of a periphery that the catalogue does not list.
//
//   AdvancedModbusConfig c;                               // the starting description
//   c = c.withMeterRegisterType(ModbusDataType::int16);   // keeps the flags consistent
//   AdvancedModbusConfig d = c.copyWith([](auto &v) { v.ip = "192.168.1.50"; });
//   ModbusProduct probe = d.toProbeProduct();             // for the connection test
//   Json j = d.toJson();                                  // 41 keys in field order
//
// A plain value: equality and hash over all 41 fields. Whole numbers are 64-bit.
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/utils/json.h"

#include <QString>

namespace ondrel {

/// How the grid power is read: one register with the total, or one per phase.
enum class MeterRegisterMode { summed, split };

template <>
struct EnumInfo<MeterRegisterMode> {
    static constexpr std::string_view typeName = "MeterRegisterMode";
    static constexpr std::array<std::string_view, 2> names = {"summed", "split"};
    static constexpr int codeOffset = 0;
};

struct AdvancedModbusConfig {
    ModbusTransport transport = ModbusTransport::tcp;
    QString ip{};                 ///< periphery address (TCP only)
    qint64 tcpPort = 502;
    ModbusBaudRate baudRate = ModbusBaudRate::b9600;
    ModbusParity parity = ModbusParity::none;
    ModbusStopBits stopBits = ModbusStopBits::one;
    qint64 unitId = 1;
    ModbusRegisterRange registerRange = ModbusRegisterRange::holding; ///< for every register
    MeterRegisterMode meterMode = MeterRegisterMode::summed;
    MeterSign meterSign = MeterSign::feedInNegative;
    qint64 meterRegister = 1000;  ///< summed grid-power register
    ModbusDataType meterRegisterType = ModbusDataType::int16;
    bool meterSwapWords = false;  ///< 32-bit types only
    bool meterMagnitudeSign = false; ///< int16 and int32 only
    qint64 separateFeedInRegister = 0; ///< 0 = none
    qint64 scaleRegister = 1001;
    ModbusScaleSource scaleRegisterType = ModbusScaleSource::none;
    qint64 l1Register = 0; ///< per-phase registers; 0 = not used
    qint64 l2Register = 0;
    qint64 l3Register = 0;
    ModbusDataType phaseRegisterType = ModbusDataType::int16;
    bool phaseSwapWords = false;
    bool phaseMagnitudeSign = false;
    qint64 l1ScaleRegister = 0; ///< 0 = none
    qint64 l2ScaleRegister = 0;
    qint64 l3ScaleRegister = 0;
    ModbusScaleSource phaseScaleRegisterType = ModbusScaleSource::none;
    BatteryChargingSign batterySign = BatteryChargingSign::positive;
    qint64 batteryRegister = 0; ///< 0 = no battery
    ModbusDataType batteryRegisterType = ModbusDataType::int16;
    bool batterySwapWords = false;
    bool batteryMagnitudeSign = false;
    qint64 batteryScaleRegister = 0; ///< 0 = none
    ModbusScaleSource batteryScaleRegisterType = ModbusScaleSource::none;
    qint64 powerTimeoutSeconds = 10;
    qint64 controlTargetWatts = -50; ///< negative: a feed-in target
    bool intervalTargetEnabled = false;
    qint64 blockStartHour = 0;
    qint64 blockStopHour = 0;
    bool probeVerified = false; ///< the review's connection test read a value
    bool probeForced = false;   ///< the user goes on although the test failed

    /// A copy changed by `change` (called with the copy). Flags are not corrected;
    /// use the with...RegisterType operations for type changes.
    template <typename F>
    AdvancedModbusConfig copyWith(F &&change) const
    {
        AdvancedModbusConfig out = *this;
        change(out);
        return out;
    }

    /// Copies with one register type set: the matching swap-words flag stays only
    /// for a 32-bit type, the magnitude-sign flag only for int16 and int32.
    AdvancedModbusConfig withMeterRegisterType(ModbusDataType type) const;
    AdvancedModbusConfig withPhaseRegisterType(ModbusDataType type) const;
    AdvancedModbusConfig withBatteryRegisterType(ModbusDataType type) const;

    /// A Modbus TCP catalogue product that reads the summed meter register as live
    /// power (port, unit id, register range, type and word order of the description;
    /// scale 1, unit "W"). Layout, sign, scale, feed-in and battery are left out.
    ModbusProduct toProbeProduct() const;

    /// All 41 fields in declaration order, enumerations by value name.
    Json toJson() const;
    /// "AdvancedModbusConfig(transport: ModbusTransport.tcp, ip: , ...)".
    QString toString() const;

    bool operator==(const AdvancedModbusConfig &) const = default;
};

size_t qHash(const AdvancedModbusConfig &config, size_t seed = 0) noexcept;

/// The catalogue's data-type text of a hand-entered type: "float32", "int32_nc",
/// "int32", "int16_nc" or "int16" (the "_nc" forms for the magnitude-sign flag;
/// float32 ignores it).
QString modbusDataTypeWireString(ModbusDataType type, bool magnitudeSign);

} // namespace ondrel

template <>
struct std::hash<ondrel::AdvancedModbusConfig> {
    size_t operator()(const ondrel::AdvancedModbusConfig &c) const noexcept { return ondrel::qHash(c); }
};
