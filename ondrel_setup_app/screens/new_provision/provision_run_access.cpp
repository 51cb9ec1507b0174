/*
 * Ties the run's operations to one container and answers small questions about a state. Each
 * function of the access goes back to newProvisionProvider when it is called and keeps no copy of
 * the state. The helpers below work only on the state they are given, and answer none, false or an
 * empty text when it lacks what they need.
 */
#include "ondrel_setup_app/screens/new_provision/provision_run_access.h"

#include "ondrel_capabilities/capability.h"

#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

namespace ondrel {

ProvisionRunAccess provisionRunAccess(ProviderContainer &container)
{
    ProvisionRunAccess run;
    // The functions hold this bare pointer, so the container must outlive every copy of the
    // access.
    ProviderContainer *c = &container;
    run.state = [c]() -> std::optional<NewProvisionState> { return c->read(newProvisionProvider); };
    run.watch = [c](std::function<void()> onChange) -> std::shared_ptr<void> {
        // Behind the untyped shared pointer the Watch is still destroyed as a Watch, so dropping
        // the last handle ends it.
        return std::make_shared<Watch<NewProvisionState>>(c->watch(newProvisionProvider, std::move(onChange)));
    };
    run.updateAdvancedConfig = [c](const AdvancedModbusConfig &config) {
        c->notifier(newProvisionProvider)->updateAdvancedConfig(config);
    };
    run.markAdvancedProbeVerified = [c] { c->notifier(newProvisionProvider)->markAdvancedProbeVerified(); };
    run.markAdvancedProbeUnverified = [c] { c->notifier(newProvisionProvider)->markAdvancedProbeUnverified(); };
    run.setAdvancedProbeForced = [c](bool forced) { c->notifier(newProvisionProvider)->setAdvancedProbeForced(forced); };
    run.setAdvancedProbeVerified = [c](bool verified) {
        c->notifier(newProvisionProvider)->setAdvancedProbeVerified(verified);
    };
    return run;
}

std::optional<AdvancedModbusConfig> advancedConfigOf(const std::optional<NewProvisionState> &state)
{
    if (!state || !state->peripheryConfig())
        return std::nullopt;
    const AdvancedPeripheryConfig *advanced = state->peripheryConfig()->asAdvanced();
    if (!advanced)
        return std::nullopt;
    // A copy: changing it does not touch the run.
    return advanced->config;
}

bool magnitudeSignSupported(const std::optional<NewProvisionState> &state)
{
    if (!state || !state->device())
        return false;
    const DevDevice &device = *state->device();
    return resolveCapabilities(device.fwversion(), device.sn()).contains(Capability::supportsMagnitudeSignRegisters);
}

QString runDeviceAddress(const std::optional<NewProvisionState> &state)
{
    if (!state || !state->device())
        return {};
    return state->device()->ipAddress();
}

} // namespace ondrel
