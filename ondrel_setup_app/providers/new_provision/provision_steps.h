#pragma once
// The wizard's pages and which page follows which.
//
//   std::optional<QList<ProvisionStep>> pages = provisionSteps(DeviceType::brenvo);
//   std::optional<ProvisionStep> first = firstProvisionStep(type);   // nullopt: no sequence
//   std::optional<ProvisionStep> next = nextProvisionStep(state);     // nullopt: Finish
//   std::optional<PeripheryConfig> kept = clearPeripheryOnPop(state.peripheryConfig(), popped);
//
// Plain functions of the device type and the run's state. The DC Tyrmel has no page
// sequence: every function answers "no sequence" (nullopt, or no pages) for it.
#include "ondrel_capabilities/device_type.h"
#include "ondrel_capabilities/enum_info.h"

#include <QList>
#include <optional>

namespace ondrel {

class NewProvisionState;
class PeripheryConfig;

/// The wizard pages, in declaration order (their value names appear in the run's JSON).
enum class ProvisionStep {
    languageSelection,
    modeSelection,
    compatibilityModeSelection,
    vendorSelection,
    apNetworkHandover,
    vendorDocumentation,
    peripherySelection,
    manualIpConfiguration,
    advancedPeripherySetup,
    advancedReview,
    networkSetup,
    cloudSetup,
    upload,
};

template <>
struct EnumInfo<ProvisionStep> {
    static constexpr std::string_view typeName = "ProvisionStep";
    static constexpr std::array<std::string_view, 13> names = {
        "languageSelection", "modeSelection", "compatibilityModeSelection", "vendorSelection",
        "apNetworkHandover", "vendorDocumentation", "peripherySelection", "manualIpConfiguration",
        "advancedPeripherySetup", "advancedReview", "networkSetup", "cloudSetup", "upload"};
    static constexpr int codeOffset = 0;
};

/// The page list of a device type, in page order; nullopt for the DC Tyrmel, which
/// has no page sequence. A new list on each call.
std::optional<QList<ProvisionStep>> provisionSteps(DeviceType type);
/// The first page of the type's list; nullopt for the DC Tyrmel.
std::optional<ProvisionStep> firstProvisionStep(DeviceType type);
/// Whether the type has a page sequence (false only for the DC Tyrmel).
bool hasProvisionSequence(DeviceType type);

/// The entry after the first occurrence of `step` in `list`; nullopt when `step` is
/// not in the list or is its last entry.
std::optional<ProvisionStep> stepAfter(ProvisionStep step, const QList<ProvisionStep> &list);

/// The page Next leads to; nullopt at the end of the wizard (Finish), without a device
/// type, on an empty page stack and for a type without page sequence.
std::optional<ProvisionStep> nextProvisionStep(const NewProvisionState &state);

/// The periphery choice kept after `popped` was taken off the page stack.
std::optional<PeripheryConfig> clearPeripheryOnPop(const std::optional<PeripheryConfig> &current,
                                                   ProvisionStep popped);

/// The number of pages the step indicator counts for the run; 0 without a device type
/// and for a type without page sequence.
int expectedStepCount(const NewProvisionState &state);

/// Whether the run ended well enough to count towards a store-review prompt.
bool worthAskingForRating(const NewProvisionState &state);

} // namespace ondrel
