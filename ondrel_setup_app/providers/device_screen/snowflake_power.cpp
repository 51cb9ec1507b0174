/*
 * Reads the power values out of a device's live data and works out the house consumption from
 * them. The parser takes each number independently, so one missing or mistyped value leaves the
 * others intact, and the house value follows once its operands are read. The provider applies the
 * parser to the watched device data, so a new reading gives new values.
 */
#include "ondrel_setup_app/providers/device_screen/snowflake_power.h"

#include "ondrel_setup_app/providers/device_data/device_data_provider.h"

#include <array>

namespace ondrel {

namespace {

std::optional<double> numberAt(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

} // namespace

SnowflakePower SnowflakePower::fromDataJson(const Json &data)
{
    SnowflakePower p;
    if (!data.is_object())
        return p;
    static constexpr std::array<const char *, 5> heaterKeys = {"power", "power_brv9", "power_brv", "power_tyrmel",
                                                               "power_tyrmel2"};
    for (const char *key : heaterKeys) {
        // Tests presence, not size: a "power" of 0 ends the search even if "power_brv9" holds
        // 1500.
        if ((p.heater = numberAt(data, key)))
            break;
    }
    const std::optional<double> m0sum = numberAt(data, "m0sum");
    p.m1sum = numberAt(data, "m1sum");
    p.m2sum = numberAt(data, "m2sum");
    p.m3sum = numberAt(data, "m3sum");
    p.m4sum = numberAt(data, "m4sum");
    const std::optional<double> powerSystem = numberAt(data, "power_system");
    p.surplus = numberAt(data, "surplus");
    if (!p.surplus)
        p.surplus = m0sum;

    // With m1sum 5000, m0sum 1000, a heater at 2000 and no other meters the balance is 2000; a
    // power_system of 1500 then makes it 2000 + 2000 - 1500 = 2500.
    if (p.surplus && p.m1sum) {
        const double heater = p.heater.value_or(0);
        // The meter sum itself, also when the device reports a separate surplus.
        double h = *p.m1sum - m0sum.value_or(0) - heater - p.m2sum.value_or(0) - p.m3sum.value_or(0) -
                   p.m4sum.value_or(0);
        if (h < 0)
            h = 0; // NaN stays NaN
        if (powerSystem)
            h = h + heater - *powerSystem;
        p.house = h;
    }
    return p;
}

const ProviderFamily<AsyncValue<SnowflakePower>, DevDevice> snowflakePowerProvider{
    QStringLiteral("snowflakePowerProvider"), Lifetime::AutoDispose, [](Ref &ref, const DevDevice &device) {
        return deviceView<SnowflakePower>(ref.watch(deviceDataProvider(device)), &SnowflakePower::fromDataJson);
    }};

} // namespace ondrel
