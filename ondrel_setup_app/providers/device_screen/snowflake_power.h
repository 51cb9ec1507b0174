#pragma once
// The power values of the energy-flow picture, read from a device's "/data.jsn".
//
//   SnowflakePower p = SnowflakePower::fromDataJson(liveData);
//   if (p.house) ...                                    // each value may be absent
//   m_flow = container.watch(snowflakePowerProvider(device), [this] { refresh(); });
//
// A value counts only when the document holds a number under its key; a missing key,
// null, a text (also one of digits) or any other type reads as absent.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/json.h"

#include <optional>

namespace ondrel {

struct SnowflakePower {
    /// The device's own heater: the first of "power", "power_brv9", "power_brv",
    /// "power_tyrmel", "power_tyrmel2" that holds a number.
    std::optional<double> heater;
    /// "surplus", or "m0sum" when "surplus" is absent (shown at the grid).
    std::optional<double> surplus;
    std::optional<double> m1sum; ///< photovoltaic meter (shown negated)
    std::optional<double> m2sum; ///< battery
    std::optional<double> m3sum; ///< electric car
    std::optional<double> m4sum; ///< heat pump
    /// House consumption: m1sum - m0sum - heater - m2sum - m3sum - m4sum (absent operands
    /// 0), raised to 0 when negative, then + heater - "power_system" when the device
    /// reports that. Present only when surplus and "m1sum" are.
    std::optional<double> house;

    /// Never throws for an object; anything else but an object gives every value absent.
    static SnowflakePower fromDataJson(const Json &data);

    friend bool operator==(const SnowflakePower &, const SnowflakePower &) = default;
};

/// Auto-dispose family keyed by the whole device: the device's reading mapped with
/// fromDataJson (loading until the first reading; an error while the device is offline).
extern const ProviderFamily<AsyncValue<SnowflakePower>, DevDevice> snowflakePowerProvider;

} // namespace ondrel
