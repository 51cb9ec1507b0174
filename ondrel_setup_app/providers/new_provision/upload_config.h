#pragma once
// Writing a provisioning run's configuration to its device, and the network push to a
// device on its own access point.
//
//   co_await uploadConfig(state, repository);                 // "/setup.jsn", then a restart
//   co_await applyNetworkConfig(device, network, repository); // only the network keys
//   DeviceParams p = setupParameters(state, capabilities);    // what uploadConfig sends
//
// Controllers get one ordered "/setup.jsn" parameter set, then a restart request unless
// their firmware repaints by itself; a Wi-Fi meter gets its Wi-Fi settings as a JSON
// POST to "/api/setwifiadv" (up to 3 attempts). A demonstration device gets nothing.
// Every failure reaches the caller as an exception with an English text; no such text,
// and no log line, carries the Wi-Fi password, the device key or the request's query.
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

namespace ondrel {

/// What an upload waits on and talks through besides the repository; tests shorten it.
struct UploadConfigOptions {
    /// Back-off pauses of the Wi-Fi meter upload. Not owned.
    Sleeper *sleeper = &Sleeper::system();
    RandomSource *random = &RandomSource::system();
    /// Time-outs of the Wi-Fi meter upload's client (a device client, so it shares the
    /// device connections and their certificate handling).
    std::chrono::milliseconds meterConnectTimeout{15000};
    std::chrono::milliseconds meterReceiveTimeout{15000};
    /// How long a demonstration device pretends to take.
    std::chrono::milliseconds dummyDelay{2000};
    /// Binds the process to the Wi-Fi of a device's access point; empty: the platform's.
    std::function<QCoro::Task<bool>()> bindToCurrentWifi{};
};

/// Uploads the run's configuration to `state.device()`. Fails with "No device set"
/// without a device, passes DeviceAuthRequiredException through unchanged, and fails
/// with "Device returned status <n>" or "Reboot returned status <n>" or the HTTP
/// client's failure otherwise.
QCoro::Task<> uploadConfig(NewProvisionState state, std::shared_ptr<DeviceRepository> repository,
                           UploadConfigOptions options = {});

/// Pushes the network settings alone ("eth_mode", and for Wi-Fi the non-empty
/// "wifi_ssid" and "wifi_pwd") with one setup request, written once on a connection
/// of its own (sendSetupOnce); the answer is not examined.
/// ArgumentError "No network mode selected" without a mode.
QCoro::Task<> applyNetworkConfig(DevDevice device, NetworkConfig networkConfig,
                                 std::shared_ptr<DeviceRepository> repository);

/// The ordered "/setup.jsn" parameter set of a controller run for a device with the
/// given capabilities (the periphery part included).
DeviceParams setupParameters(const NewProvisionState &state, const QList<Capability> &capabilities);

/// The parameters in a form fit for a log line: "wifi_pwd" (and any other secret, see
/// LoggedAddress) shown as "***(len <length>)", everything else as it is.
DeviceParams maskedForLog(const DeviceParams &parameters);

} // namespace ondrel
