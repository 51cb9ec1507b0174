#pragma once
// How a wizard page reaches the provisioning run: the current state, a watch on it and
// the run's operations that the Modbus pages use.
//
//   ProvisionRunAccess run = provisionRunAccess(container);
//   m_runWatch = run.watch([this] { redraw(); });     // held by the page
//   std::optional<NewProvisionState> s = run.state();
//   run.updateAdvancedConfig(config);
//
// A page never changes the run's state itself: every change goes through one of these
// operations. Tests build an access over a state of their own.
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

struct ProvisionRunAccess {
    /// The run's current state; none while there is no run.
    std::function<std::optional<NewProvisionState>()> state{};
    /// Calls back after every change of the run's state while the handle lives.
    std::function<std::shared_ptr<void>(std::function<void()>)> watch{};
    std::function<void(const AdvancedModbusConfig &)> updateAdvancedConfig{};
    std::function<void()> markAdvancedProbeVerified{};
    std::function<void()> markAdvancedProbeUnverified{};
    std::function<void(bool)> setAdvancedProbeForced{};
    /// `probeVerified` replaced, `probeForced` kept: the outcome of a reading.
    std::function<void(bool)> setAdvancedProbeVerified{};

    bool isConnected() const { return bool(state) && bool(watch); }
};

/// The access of the run held by `container` (its newProvisionProvider entry).
ProvisionRunAccess provisionRunAccess(ProviderContainer &container);

/// The hand-entered Modbus description of a state, or none when the periphery is not one.
std::optional<AdvancedModbusConfig> advancedConfigOf(const std::optional<NewProvisionState> &state);

/// Whether the run's device reads the sign-and-magnitude register forms (false without a
/// device).
bool magnitudeSignSupported(const std::optional<NewProvisionState> &state);

/// The address of the run's device; empty without a device.
QString runDeviceAddress(const std::optional<NewProvisionState> &state);

} // namespace ondrel
