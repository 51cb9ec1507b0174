/*
 * Works out which features a device offers from its serial number and firmware text by scanning
 * one constant rule table. The serial gives a device type, rows for other types are skipped, and
 * the remaining rows are tested against the digit value of the firmware text. resolveCapabilities
 * walks the whole table and gathers the grants, while capabilityFwBounds stops at the first row
 * granting Modbus RTU control and hands back its bounds as text. Nothing here changes state, so
 * calls may come in any order.
 */
#include "ondrel_capabilities/capability.h"

#include <algorithm>
#include <array>

namespace ondrel {

namespace {

using DT = DeviceType;
using C = Capability;

// Device type lists used by the rules.
constexpr DT kBrenvo9s[] = {DT::brenvo9s};
// The rules hold spans into these arrays, not copies, so the arrays must live as long as the
// table.
constexpr DT kTyrmel2[] = {DT::actyrmel2};
// A brenvo9s is also in kBrenvo9s and so collects rows from both lists.
constexpr DT kBrenvoFamily[] = {DT::brenvo, DT::brenvo9s};
constexpr DT kKestro[] = {DT::kestro};
constexpr DT kDravik[] = {DT::dravikIot35, DT::dravikIot9};
constexpr DT kTyrmel2AndDc[] = {DT::actyrmel2, DT::dctyrmel2};
constexpr DT kTyrmel2DcKestro[] = {DT::actyrmel2, DT::dctyrmel2, DT::kestro};

// One capability per rule.
constexpr C kTuxhorn[] = {C::supportsTuxhornIntegration};
constexpr C kAutorepaint[] = {C::brenvoFsetupAutorepaint};
constexpr C kFrequency[] = {C::brenvoSupportsFrequencyMode};
constexpr C kAuxRelay[] = {C::supportsAuxRelayMode1};
constexpr C kAuxRelayMin[] = {C::supportsAuxRelayMinPowerMode1};
constexpr C kTolerance[] = {C::supportsMode3ControlTolerance};
constexpr C kRelaySource[] = {C::supportsMode3RelayPowerSource};
constexpr C kSwitching[] = {C::supportsMode4SwitchingFunction};
constexpr C kWeb[] = {C::hasLocalWebInterface};
constexpr C kRtu[] = {C::stableModbusRtuControl};
constexpr C kMagSign[] = {C::supportsMagnitudeSignRegisters};
constexpr C kKeyDisplay[] = {C::showsDeviceKeyOnDisplay};
constexpr C kKeyLabel[] = {C::deviceKeyPrintedOnLabel};

constexpr std::optional<std::string_view> none = std::nullopt;

// In each row the first text is the minimum and the second the maximum. The size must follow the
// row count: with a row too few the array would still compile and end in a rule without device
// types.
constexpr std::array<CapabilityRule, 23> kRules = {{
    {kBrenvo9s, "b0022300", none, kTuxhorn},
    {kBrenvo9s, "b0022502", none, kAutorepaint},
    {kBrenvo9s, none, "b0020300", kFrequency},
    {kTyrmel2, "t0001000", none, kAuxRelay},
    {kBrenvoFamily, "b0021600", none, kAuxRelay},
    {kKestro, "k0000100", none, kAuxRelay},
    {kTyrmel2, "t0002300", none, kAuxRelayMin},
    {kBrenvoFamily, "b0022200", none, kAuxRelayMin},
    {kKestro, "k0000400", none, kAuxRelayMin},
    {kTyrmel2, none, none, kTolerance},
    {kBrenvoFamily, "b0020500", none, kTolerance},
    {kBrenvoFamily, "b0020500", none, kRelaySource},
    {kBrenvoFamily, none, none, kSwitching},
    {kTyrmel2, "t0002406", none, kWeb},
    {kDravik, "d0000205", none, kWeb},
    {kKestro, "k0000411", none, kWeb},
    {kTyrmel2, "t0002408", none, kRtu},
    {kBrenvoFamily, none, none, kRtu},
    {kBrenvoFamily, "b0020700", none, kMagSign},
    {kTyrmel2AndDc, none, none, kMagSign},
    {kBrenvoFamily, "b0021200", none, kKeyDisplay},
    {kTyrmel2DcKestro, none, none, kKeyDisplay},
    {kDravik, none, none, kKeyLabel},
}};

// Bounds go through the same digit reader as the device's version, so "b0022300" and a reported
// "b0022300" both compare as 22300.
std::optional<qint64> boundDigits(const std::optional<std::string_view> &bound)
{
    if (!bound)
        return std::nullopt;
    return fwVersionDigits(QString::fromLatin1(bound->data(), qsizetype(bound->size())));
}

// Dereferences the bound unchecked, so the caller must have tested it. The text keeps its initial
// letter and zeros.
QString boundText(const std::optional<std::string_view> &bound)
{
    return QString::fromLatin1(bound->data(), qsizetype(bound->size()));
}

} // namespace

bool CapabilityRule::matchesFirmware(QStringView firmwareVersion) const
{
    const std::optional<qint64> digits = fwVersionDigits(firmwareVersion);
    // A number too large for qint64 also lands here, so it counts as a version without digits and
    // not as a very high one.
    if (!digits)
        return !minFw && !maxFw;
    if (const auto min = boundDigits(minFw); min && *digits < *min)
        return false;
    // A suffix raises the value: "b0020300.1" reads as 203001 and fails a maximum of 20300.
    if (const auto max = boundDigits(maxFw); max && *digits > *max)
        return false;
    return true;
}

bool CapabilityRule::appliesTo(DeviceType type) const
{
    return std::find(deviceTypes.begin(), deviceTypes.end(), type) != deviceTypes.end();
}

bool CapabilityRule::grants(Capability capability) const
{
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

std::span<const CapabilityRule> capabilityRules() { return kRules; }

QList<Capability> resolveCapabilities(const std::optional<QString> &firmwareVersion,
                                      const std::optional<QString> &serialNumber)
{
    QList<Capability> result;
    if (!firmwareVersion || !serialNumber)
        return result;
    // The explicit view selects the overload; a plain QString could convert to either one.
    const std::optional<DeviceType> type = deviceTypeFromSerialNumber(QStringView(*serialNumber));
    if (!type)
        return result;
    for (const CapabilityRule &rule : kRules) {
        if (!rule.appliesTo(*type) || !rule.matchesFirmware(*firmwareVersion))
            continue;
        for (const Capability c : rule.capabilities) {
            // Keeps a capability single if two rows for one type ever grant it; the present rows
            // do not overlap that way.
            if (!result.contains(c))
                result.append(c);
        }
    }
    return result;
}

std::optional<FwBounds> capabilityFwBounds(QStringView serialNumber)
{
    const std::optional<DeviceType> type = deviceTypeFromSerialNumber(serialNumber);
    if (!type)
        return std::nullopt;
    for (const CapabilityRule &rule : kRules) {
        if (rule.appliesTo(*type) && rule.grants(Capability::stableModbusRtuControl)) {
            // Bounds left empty mean granted for every firmware, as for brenvo, which differs from
            // the nullopt below.
            FwBounds bounds;
            if (rule.maxFw)
                bounds.maxFw = boundText(rule.maxFw);
            if (rule.minFw)
                bounds.minFw = boundText(rule.minFw);
            return bounds;
        }
    }
    return std::nullopt;
}

} // namespace ondrel
