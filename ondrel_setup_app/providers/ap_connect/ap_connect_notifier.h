#pragma once
// Reaching a device without a display over its own Wi-Fi hotspot: join the kind's
// network by its SSID prefix (asking for the device key first for a secured kind),
// probe the kind's fixed addresses in rounds, authenticate the device found, and hand
// it to the page, which replaces itself by the device screen.
//
//   auto w = container.watch(apConnectProvider(kind), [this] { redraw(); });
//   container.notifier(apConnectProvider(kind))->run(prompt);     // after the first frame
//   ...->run(prompt)                        // "Show the network list again"
//   ...->retry(prompt)                      // "Try again": forgets the entered key
//   ...->continueAfterManualJoin()          // "I'm connected"
//   w.value().openedDevice                  // set once: the page navigates to it
//
// Every run raises the run generation; after each wait a run goes on only while the
// entry is alive (its page still watches) and its generation is still the current one.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_setup_app/components/routing/device_ap_kind.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

inline size_t qHash(DeviceApKind kind, size_t seed = 0) { return ::qHash(kind.index(), seed); }

enum class ApConnectStage { unsupported, connecting, probing, authenticating, error };
/// "_Stage." + the stage's name.
QString toString(ApConnectStage stage);

/// Why the error stage is shown.
enum class ApConnectFailure { none, notReached, notAuthenticated };

struct ApConnectState {
    ApConnectStage stage = ApConnectStage::connecting;
    ApConnectFailure failure = ApConnectFailure::none;
    /// The detail of the last failed join ("join timed out after 90s", "<code>: <message>"),
    /// for the log: the page says what failed in the user's language.
    std::optional<QString> joinDetail;
    /// A device key has been entered on this screen (the key itself stays in the notifier).
    bool keyEntered = false;
    int runGeneration = 0;
    /// The authenticated device the page opens (once).
    std::optional<DevDevice> openedDevice;
    /// The key dialog was cancelled: the page closes.
    bool closeRequested = false;

    bool operator==(const ApConnectState &) const = default;
};

/// The texts of the key dialog a secured kind shows before it joins.
struct ApKeyPrompt {
    QString verifyLabel;
    QString description;
    QString whereToFind;
};

/// What the flow uses of the platform.
struct ApConnectEnvironment {
    /// Whether the platform can offer its network picker for the join (true here).
    std::function<QCoro::Task<bool>()> pickerSupported;
    /// Probe ports, time-outs and certificate store (tests); the certificate services
    /// of the container are filled in where these leave them empty.
    DeviceScannerOptions scannerOptions;
    std::chrono::milliseconds joinLimit{90000};
    std::chrono::milliseconds roundPause{1500};
    int rounds = 8;
};

/// Keep-alive, named "apConnectEnvironmentProvider": the platform's picker answer
/// (true) and the standard probe settings, unless overridden.
extern const Provider<std::shared_ptr<ApConnectEnvironment>> apConnectEnvironmentProvider;

/// Whether the platform can offer its network picker for the join; true here.
QCoro::Task<bool> apPickerSupported();

class ApConnectNotifier : public Notifier<ApConnectState> {
public:
    explicit ApConnectNotifier(DeviceApKind kind) : m_kind(kind) {}
    DeviceApKind kind() const { return m_kind; }

    /// One run: key (secured kinds), join, probe rounds, authentication. Never fails.
    QCoro::Task<> run(ApKeyPrompt prompt);
    /// Forgets the entered key, then runs.
    QCoro::Task<> retry(ApKeyPrompt prompt);
    /// After the user joined the network by hand: probe and open, without a join.
    QCoro::Task<> continueAfterManualJoin();

protected:
    ApConnectState build() override { return {}; }

private:
    QCoro::Task<> runImpl(ApKeyPrompt prompt);
    QCoro::Task<> continueImpl();
    /// Runs a flow; a failure that escapes it is logged and shown as the error stage.
    QCoro::Task<> guarded(QCoro::Task<> flow);
    QCoro::Task<> join(BuildToken token);
    QCoro::Task<std::optional<DevDevice>> probe(BuildToken token, int generation);
    QCoro::Task<> open(BuildToken token, DevDevice device);
    QCoro::Task<std::optional<DevDevice>> authenticate(BuildToken token, DevDevice device);
    QCoro::Task<> probeAndOpen(BuildToken token, int generation);
    /// The entry is alive and `generation` is the current run.
    static bool current(const BuildToken &token, const ApConnectNotifier *self, int generation);
    void update(const std::function<void(ApConnectState &)> &change);
    void fail(ApConnectFailure failure);

    DeviceApKind m_kind;
    std::optional<QString> m_key;
    int m_generation = 0;
};

/// Auto-dispose, named "apConnectProvider": one flow per screen of a kind.
extern const NotifierFamily<ApConnectNotifier, DeviceApKind> apConnectProvider;

} // namespace ondrel
