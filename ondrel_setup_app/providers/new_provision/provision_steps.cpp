/*
 * Works out the wizard's route from a fixed page list per device type and the run's state.
 * nextProvisionStep lets the vendor, periphery and documentation pages choose their own successor,
 * sends the other listed pages to the next entry and finally drops a handover that is not needed.
 * The manual IP page and the two advanced pages are in no list: the flow branches off to them and
 * rejoins the list behind S::peripherySelection. expectedStepCount reaches its total by separate
 * arithmetic, so a change to the branching has to be made there too.
 */
#include "ondrel_setup_app/providers/new_provision/provision_steps.h"

#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

namespace ondrel {

using S = ProvisionStep;

std::optional<QList<ProvisionStep>> provisionSteps(DeviceType type)
{
    // Order within a list is the route itself, since stepAfter walks it. A page may stand in a
    // list only once: stepAfter finds the first occurrence, so a repeated page would lead back to
    // the same successor.
    switch (type) {
    case DeviceType::dravikIot35:
    case DeviceType::dravikIot9:
        return QList<S>{S::networkSetup, S::apNetworkHandover, S::cloudSetup, S::upload};
    case DeviceType::brenvo:
    case DeviceType::brenvo9s:
        return QList<S>{S::languageSelection,   S::modeSelection, S::vendorSelection, S::vendorDocumentation,
                        S::peripherySelection, S::cloudSetup,    S::upload};
    case DeviceType::wifimeter:
        // The handover follows the upload here, unlike in the other lists that have one. When it
        // is not needed, Next on the upload page therefore ends the wizard.
        return QList<S>{S::networkSetup, S::upload, S::apNetworkHandover};
    case DeviceType::kestro:
        return QList<S>{S::languageSelection, S::modeSelection, S::networkSetup,
                        S::apNetworkHandover, S::cloudSetup,    S::upload};
    case DeviceType::actyrmel2:
        return QList<S>{S::languageSelection,  S::modeSelection,       S::compatibilityModeSelection,
                        S::networkSetup,       S::apNetworkHandover,   S::vendorSelection,
                        S::vendorDocumentation, S::peripherySelection, S::cloudSetup,
                        S::upload};
    case DeviceType::actyrmelE:
        return QList<S>{S::cloudSetup, S::upload};
    case DeviceType::dctyrmel2:
        break;
    }
    return std::nullopt;
}

std::optional<ProvisionStep> firstProvisionStep(DeviceType type)
{
    const auto steps = provisionSteps(type);
    if (!steps || steps->isEmpty())
        return std::nullopt;
    return steps->constFirst();
}

bool hasProvisionSequence(DeviceType type) { return provisionSteps(type).has_value(); }

std::optional<ProvisionStep> stepAfter(ProvisionStep step, const QList<ProvisionStep> &list)
{
    const qsizetype i = list.indexOf(step);
    if (i < 0 || i + 1 >= list.size())
        return std::nullopt;
    return list.at(i + 1);
}

namespace {

// Null without a choice and for an auto or advanced one, so a non-null result also proves that a
// choice exists.
const ManualPeripheryConfig *manualOf(const NewProvisionState &s)
{
    return s.peripheryConfig() ? s.peripheryConfig()->asManual() : nullptr;
}

bool isAdvanced(const NewProvisionState &s) { return s.peripheryConfig() && s.peripheryConfig()->isAdvanced(); }

bool isSlave(const Product &p) { return p.asModbusSlave() || p.asHttpSlave(); }

// Shared exit of the periphery and documentation pages. A slave product has no address page and
// goes on in the list (cloudSetup for brenvo); other products get manualIpConfiguration first.
std::optional<ProvisionStep> afterProductChosen(const NewProvisionState &s, const QList<S> &list)
{
    if (isAdvanced(s))
        return S::advancedPeripherySetup;
    if (const auto *m = manualOf(s); m && m->product)
        return isSlave(*m->product) ? stepAfter(S::peripherySelection, list) : S::manualIpConfiguration;
    return stepAfter(S::peripherySelection, list);
}

// The order of the checks sets the priority. A vendor with the product split goes to the product
// choice first even if it needs external docs, and a vendor needing external docs gets the
// documentation page even when docStepAvailable is false. A flag that is still none matches
// neither comparison, so the list order applies.
std::optional<ProvisionStep> nextAfterVendorSelection(const NewProvisionState &s, const QList<S> &list)
{
    if (isAdvanced(s))
        return S::advancedPeripherySetup;
    if (const auto *m = manualOf(s)) {
        if (s.docsProductSplit() == true)
            return S::peripherySelection;
        if (vendorNeedsExternalDocs(m->vendor))
            return S::vendorDocumentation;
        if (s.docStepAvailable() == false)
            return stepAfter(S::vendorDocumentation, list);
    }
    return stepAfter(S::vendorSelection, list);
}

std::optional<ProvisionStep> nextAfterPeripherySelection(const NewProvisionState &s, const QList<S> &list)
{
    // With the split, documentation comes after the product choice, and unknown availability
    // counts as available. The page stack check prevents a loop: once the documentation page was
    // visited, Next leads onwards instead of back to it.
    if (s.docsProductSplit() == true && s.docStepAvailable() != false
        && !s.pageStack().contains(S::vendorDocumentation) && manualOf(s))
        return S::vendorDocumentation;
    return afterProductChosen(s, list);
}

std::optional<ProvisionStep> nextAfterVendorDocumentation(const NewProvisionState &s, const QList<S> &list)
{
    if (s.docsProductSplit() != true)
        return stepAfter(S::vendorDocumentation, list);
    if (const auto *m = manualOf(s); m && !m->product)
        return S::peripherySelection;
    return afterProductChosen(s, list);
}

} // namespace

std::optional<ProvisionStep> nextProvisionStep(const NewProvisionState &state)
{
    if (!state.deviceType())
        return std::nullopt;
    const auto list = provisionSteps(*state.deviceType());
    const auto page = state.currentPage();
    if (!list || !page)
        return std::nullopt;

    std::optional<ProvisionStep> next;
    switch (*page) {
    case S::vendorSelection:
        next = nextAfterVendorSelection(state, *list);
        break;
    case S::peripherySelection:
        next = nextAfterPeripherySelection(state, *list);
        break;
    case S::vendorDocumentation:
        next = nextAfterVendorDocumentation(state, *list);
        break;
    case S::advancedPeripherySetup:
        next = S::advancedReview;
        break;
    case S::manualIpConfiguration:
    // Neither page is in the list, so looking up the page itself would give nullopt and end the
    // wizard early.
    case S::advancedReview:
        next = stepAfter(S::peripherySelection, *list);
        break;
    default:
        next = stepAfter(*page, *list);
        break;
    }
    // Done after the switch so that it covers whichever branch chose the handover: dravikIot9 goes
    // from networkSetup straight to cloudSetup.
    if (next == S::apNetworkHandover && !state.needsApNetworkHandover())
        return stepAfter(S::apNetworkHandover, *list);
    return next;
}

std::optional<PeripheryConfig> clearPeripheryOnPop(const std::optional<PeripheryConfig> &current, ProvisionStep popped)
{
    switch (popped) {
    case S::advancedPeripherySetup:
        return std::nullopt;
    case S::peripherySelection:
        // The vendor was chosen on an earlier page and stays; product and probe start afresh.
        if (current && current->asManual())
            return PeripheryConfig::manualVendor(current->asManual()->vendor);
        return std::nullopt;
    case S::manualIpConfiguration:
        if (current && current->asManual()) {
            // The entered IP stays, but the probe must succeed or be forced again before
            // canAdvance lets a product with an address leave the page.
            ManualPeripheryConfig kept = *current->asManual();
            kept.probe.verified = false;
            kept.probe.forced = false;
            return PeripheryConfig(std::move(kept));
        }
        return current;
    case S::advancedReview:
        if (current && current->asAdvanced()) {
            AdvancedPeripheryConfig kept = *current->asAdvanced();
            kept.config.probeVerified = false;
            kept.config.probeForced = false;
            return PeripheryConfig(std::move(kept));
        }
        return current;
    default:
        return current;
    }
}

int expectedStepCount(const NewProvisionState &state)
{
    if (!state.deviceType())
        return 0;
    const auto list = provisionSteps(*state.deviceType());
    if (!list)
        return 0;
    int n = int(list->size());
    if (list->contains(S::apNetworkHandover) && !state.needsApNetworkHandover())
        n -= 1;

    const auto &periphery = state.peripheryConfig();
    const ManualPeripheryConfig *manual = manualOf(state);
    const bool noDocs = manual && state.docStepAvailable() == false;
    // For brenvo's 7 pages, a TCP product adds the address page and gives 8, or 7 without
    // documentation; a slave product gives 7 or 6.
    if (manual && manual->product) {
        if (isSlave(*manual->product))
            return noDocs ? n - 1 : n;
        return noDocs ? n : n + 1;
    }
    // Chosen on the vendor page, advanced setup swaps documentation and periphery selection for
    // its own two pages, so 7 stays 7. Reached through periphery selection it adds both, giving 9.
    if (periphery && periphery->isAdvanced())
        return state.pageStack().contains(S::peripherySelection) ? n + 2 : n;
    return noDocs ? n - 1 : n;
}

bool worthAskingForRating(const NewProvisionState &state)
{
    if (state.deviceType() == DeviceType::wifimeter)
        return false;
    const auto &periphery = state.peripheryConfig();
    if (!periphery || periphery->isAuto())
        return true;
    // A forced probe does not count as a good ending; over RTU no probe is asked for.
    if (const auto *advanced = periphery->asAdvanced())
        return advanced->config.transport == ModbusTransport::rtu || advanced->config.probeVerified;
    // Auto and advanced have returned above, so this pointer is not null; a further kind of choice
    // would need its own branch before it.
    const auto *manual = periphery->asManual();
    if (manual->product && (manual->product->asModbusTcp() || manual->product->asHttp()))
        return manual->probe.verified;
    return true;
}

} // namespace ondrel
