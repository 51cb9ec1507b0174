/*
 * Holds the current-clamp table and decides which operating and network modes a device type
 * offers. The clamp getters and the reverse lookup share one table, so ratio and current stay
 * paired. Mode lists are fixed per type, except for one type whose list also depends on its
 * capabilities.
 */
#include "ondrel_core/models/device/device_enums.h"

#include <cmath>

namespace ondrel {

namespace {

struct CtClampData {
    double ratio;
    int amps;
};

// Rows are found by enumIndex, so their order must follow CtClampPreset: a100 has index 1 and
// reads {1.5, 100}. The assertion below checks the number of rows, not their order.
constexpr CtClampData kCtClamps[] = {{1.0, 75}, {1.5, 100}, {3.0, 200}, {6.0, 400}, {9.0, 600}};
static_assert(std::size(kCtClamps) == enumCount<CtClampPreset>());

} // namespace

double ctClampRatio(CtClampPreset preset) { return kCtClamps[enumIndex(preset)].ratio; }

int ctClampAmps(CtClampPreset preset) { return kCtClamps[enumIndex(preset)].amps; }

std::optional<CtClampPreset> ctClampPresetFromRatio(std::optional<double> ratio)
{
    if (!ratio || std::isnan(*ratio))
        return std::nullopt;
    for (const CtClampPreset p : enumValues<CtClampPreset>()) {
        // Exact comparison works because all five ratios have an exact binary form; a nearby value
        // such as 1.499 matches nothing.
        if (ctClampRatio(p) == *ratio)
            return p;
    }
    return std::nullopt;
}

QList<MainMode> supportedMainModes(DeviceType type, const QList<Capability> &capabilities)
{
    using M = MainMode;
    const QList<MainMode> sevenModes = {M::mode1, M::mode2, M::mode3, M::mode4, M::mode5, M::mode6, M::mode7};
    switch (type) {
    case DeviceType::brenvo:
        return sevenModes;
    case DeviceType::brenvo9s: {
        QList<MainMode> modes = sevenModes;
        // Either capability is enough, and with both present mode8 is still added only once, at
        // the end.
        if (capabilities.contains(Capability::supportsTuxhornIntegration)
            || capabilities.contains(Capability::brenvoSupportsFrequencyMode))
            modes.append(M::mode8);
        return modes;
    }
    case DeviceType::kestro:
        return {M::mode1, M::mode2};
    case DeviceType::dravikIot35:
    case DeviceType::dravikIot9:
    case DeviceType::actyrmel2:
    case DeviceType::actyrmelE:
        return {M::mode1, M::mode3};
    case DeviceType::dctyrmel2:
    case DeviceType::wifimeter:
        // These types have no operating-mode page; nothing is offered.
        return {};
    }
    return {};
}

QList<NetworkMode> supportedNetworkModes(std::optional<DeviceType> type)
{
    using N = NetworkMode;
    if (!type)
        return {};
    switch (*type) {
    case DeviceType::dravikIot35:
    case DeviceType::dravikIot9:
    case DeviceType::kestro:
    case DeviceType::actyrmel2:
    case DeviceType::dctyrmel2:
        return {N::wifi, N::ethernet, N::ap};
    case DeviceType::brenvo:
    case DeviceType::brenvo9s:
    case DeviceType::actyrmelE:
        return {N::ethernet};
    case DeviceType::wifimeter:
        return {N::wifi};
    }
    return {};
}

} // namespace ondrel
