#pragma once
// The wizard's hand-over from the device's hotspot to the home network: push the network
// settings (unless the upload already did), release the Wi-Fi binding, wait for the
// device to restart, wait for this computer to be back on the home network (joining the
// pushed Wi-Fi once itself when it is not), and find the device again on the computer's
// /24 network by its serial number. The device found becomes the run's device.
//
//   auto w = container.watch(apHandoverProvider, [this] { redraw(); });
//   auto *n = container.notifier(apHandoverProvider);
//   n->start();                         // after the first frame; nothing when already done
//   n->resumeScan();                    // "Continue" / "Retry search"
//   n->connectManualIp("192.168.1.50"); // "Connect"
//   n->retry();                         // "Retry" after a failed push
//   n->backToHome();                    // releases the binding and resets the run
//
// The entry lives as long as its page watches it; after every wait a flow goes on only
// while the entry is alive. Flows may overlap (the footer's buttons stay enabled): each
// carries its generation, a flow superseded by a later one no longer changes the stage,
// and `success` is final, so a late "not found" never replaces a device found.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

enum class HandoverStage { pushing, rebooting, rejoining, ethernetManual, scanning, success, notFound, failed };
/// "HandoverStage." + the stage's name.
QString toString(HandoverStage stage);

enum class TaskStatus { pending, active, done, error };

/// The four task rows: send the settings, device joins, computer reconnects, find the device.
inline constexpr int kHandoverTaskCount = 4;
/// The status of task `task` (0..3) on `stage`.
TaskStatus handoverTaskStatus(HandoverStage stage, int task);

/// Why the manual address was not taken.
enum class HandoverIpError { none, required, unreachable };

struct ApHandoverState {
    HandoverStage stage = HandoverStage::pushing;
    HandoverIpError ipError = HandoverIpError::none;
    /// The generation of the flow started last.
    int generation = 0;

    bool operator==(const ApHandoverState &) const = default;
};

/// What the hand-over uses of the platform and how long it waits.
struct ApHandoverEnvironment {
    /// This computer's LAN IPv4 address, or none.
    std::function<std::optional<QString>()> localAddress;
    std::function<QCoro::Task<bool>()> bindToCurrentWifi;
    std::function<QCoro::Task<>()> unbindProcessFromWifi;
    /// Probe ports, time-outs and certificate store (tests); the certificate services of
    /// the container are filled in where these leave them empty.
    DeviceScannerOptions scannerOptions;
    std::chrono::milliseconds restartWait{12000};
    std::chrono::milliseconds checkPause{2000};
    int subnetChecks = 12;
    std::chrono::milliseconds searchLimit{12000};
    std::chrono::milliseconds joinLimit{90000};
};

/// Keep-alive, named "apHandoverEnvironmentProvider": the platform's address, binding
/// and the standard timings, unless overridden.
extern const Provider<std::shared_ptr<ApHandoverEnvironment>> apHandoverEnvironmentProvider;

/// The first three octets of the access point's network.
QString apHandoverSubnet();

class ApHandoverNotifier : public Notifier<ApHandoverState> {
public:
    /// Starts the sequence unless the hand-over is already complete. Never fails.
    QCoro::Task<> start();
    /// Waits for the home network again, then searches. Never fails.
    QCoro::Task<> resumeScan();
    /// Takes the device that answers at the typed address (whatever its serial number).
    QCoro::Task<> connectManualIp(QString text);
    /// Clears the flags and runs the whole sequence again.
    QCoro::Task<> retry();
    /// Releases the Wi-Fi binding of a device on its hotspot and resets the run.
    void backToHome();

    bool running() const { return m_running; }
    bool joinedOnce() const { return m_joinedOnce; }

protected:
    ApHandoverState build() override;

private:
    QCoro::Task<> guarded(QCoro::Task<> flow, QString what);
    QCoro::Task<> runImpl(int generation);
    QCoro::Task<bool> ensureOnLan(BuildToken token, int generation, std::optional<NetworkMode> mode);
    QCoro::Task<bool> waitForLan(BuildToken token);
    QCoro::Task<bool> forceJoinPushedNetwork(BuildToken token, int generation);
    QCoro::Task<bool> waitForSubnetChange(BuildToken token, std::optional<QString> remembered);
    QCoro::Task<> rediscover(BuildToken token, int generation, QString serial);
    QCoro::Task<std::optional<DevDevice>> search(QString subnet, std::optional<int> ownOctet, QString serial);
    QCoro::Task<> resumeImpl(int generation);
    QCoro::Task<> connectImpl(int generation, QString text);
    /// The run's device found again: taken, and the stage is success (unless a device
    /// was taken already).
    void adopt(const BuildToken &token, const DevDevice &device);

    std::optional<NewProvisionState> runState();
    std::optional<QString> currentSubnet();
    DeviceScannerOptions scannerOptions();
    /// Sets the stage (and the address error) when the entry is alive, the flow is the
    /// current one and the device has not been found yet.
    void set(const BuildToken &token, int generation, HandoverStage stage,
             HandoverIpError ipError = HandoverIpError::none);
    int nextGeneration();

    bool m_running = false;
    bool m_joinedOnce = false;
    int m_generation = 0;
};

/// Auto-dispose, named "apHandoverProvider": the hand-over of the page shown.
extern const NotifierProvider<ApHandoverNotifier> apHandoverProvider;

} // namespace ondrel
