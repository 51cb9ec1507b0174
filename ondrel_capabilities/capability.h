#pragma once
// Firmware-dependent features of the maker's devices and the constant rule table
// that grants them per device type within firmware bounds.
//
//   QList<Capability> caps = resolveCapabilities(device.fwversion(), device.sn());
//   if (caps.contains(Capability::hasLocalWebInterface)) ...
#include "ondrel_capabilities/device_type.h"

#include <QList>
#include <QString>
#include <optional>
#include <span>
#include <string_view>

namespace ondrel {

/// A feature that depends on device type and firmware; index = declaration order.
enum class Capability {
    supportsTuxhornIntegration,     ///< Brenvo 9s: mode 8 as Tuxhorn eTherm mode
    brenvoFsetupAutorepaint,        ///< no reboot after a set-up upload
    brenvoSupportsFrequencyMode,    ///< Brenvo 9s: mode 8 as frequency mode
    supportsAuxRelayMode1,          ///< "mm1relaux"
    supportsAuxRelayMinPowerMode1,  ///< "mm1relauxpmin"
    supportsMode3ControlTolerance,  ///< "pidtargetdevmax"
    supportsMode3RelayPowerSource,  ///< "relaymode" with "relayload"/"relaymeterid"
    supportsMode4SwitchingFunction, ///< "schalt_lev", "schalt_mde", "schalt_t1..3"
    hasLocalWebInterface,           ///< the device's own web interface is offered
    stableModbusRtuControl,         ///< minimum firmware for Modbus RTU periphery
    supportsMagnitudeSignRegisters, ///< magnitude-and-sign Modbus number formats
    showsDeviceKeyOnDisplay,        ///< device key is read on the device's display
    deviceKeyPrintedOnLabel,        ///< device key is printed on the type label
};

template <>
struct EnumInfo<Capability> {
    static constexpr std::string_view typeName = "Capability";
    static constexpr std::array<std::string_view, 13> names = {
        "supportsTuxhornIntegration", "brenvoFsetupAutorepaint", "brenvoSupportsFrequencyMode",
        "supportsAuxRelayMode1", "supportsAuxRelayMinPowerMode1", "supportsMode3ControlTolerance",
        "supportsMode3RelayPowerSource", "supportsMode4SwitchingFunction", "hasLocalWebInterface",
        "stableModbusRtuControl", "supportsMagnitudeSignRegisters", "showsDeviceKeyOnDisplay",
        "deviceKeyPrintedOnLabel"};
    static constexpr int codeOffset = 0;
};

/// One entry of the constant rule table. Bounds are firmware version texts compared
/// by their digit value (fwVersionDigits), both inclusive; a missing bound is none.
struct CapabilityRule {
    std::span<const DeviceType> deviceTypes; ///< never empty
    std::optional<std::string_view> minFw;
    std::optional<std::string_view> maxFw;
    std::span<const Capability> capabilities;

    /// True when the bounds admit the version. A version without digits is admitted
    /// only by a rule with neither bound; a bound without digits does not restrict.
    bool matchesFirmware(QStringView firmwareVersion) const;
    bool appliesTo(DeviceType type) const;
    bool grants(Capability capability) const;
};

/// The constant rule table (23 rules). Order matters: capabilityFwBounds takes the
/// first match, resolveCapabilities collects in this order.
std::span<const CapabilityRule> capabilityRules();

/// The capabilities of a device in the order in which the rules grant them, each
/// once. Empty when either text is absent or the serial has no type. An empty
/// firmware text is not absent: the type's rules without bounds still apply.
QList<Capability> resolveCapabilities(const std::optional<QString> &firmwareVersion,
                                      const std::optional<QString> &serialNumber);

/// Firmware bounds of stable Modbus RTU control.
struct FwBounds {
    std::optional<QString> maxFw;
    std::optional<QString> minFw;
    friend bool operator==(const FwBounds &, const FwBounds &) = default;
};

/// The bounds of the first rule for the serial's type that grants
/// stableModbusRtuControl; nullopt when the serial has no type or no rule grants it.
std::optional<FwBounds> capabilityFwBounds(QStringView serialNumber);

} // namespace ondrel
