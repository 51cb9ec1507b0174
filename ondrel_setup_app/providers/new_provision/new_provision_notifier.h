#pragma once
// The notifier of one provisioning run: holds the run's NewProvisionState and is the
// only place that changes it. The wizard's host page watches newProvisionProvider for
// as long as it is shown; leaving the wizard drops the notifier and its run.
//
//   auto w = container.watch(newProvisionProvider, [this] { redraw(); });
//   NewProvisionNotifier *run = container.notifier(newProvisionProvider);
//   run->startProvision(device, DeviceType::brenvo);
//   run->selectLanguage(DeviceLanguage::deutsch);
//   run->nextStep();                                   // only while canAdvance()
//   run->selectManualVendor(vendor);                   // starts the documentation pre-scan
//   co_await run->awaitDocScan();                      // at most 750 ms
//   co_await run->uploadProvisionConfig();             // reports the attempt, may throw
//
// Every operation publishes a new state in which only the named fields differ (no new
// state when nothing changes). Operations for one kind of periphery choice do nothing
// for another kind. An upload that is running when the wizard is left still finishes
// and reports; no asynchronous step touches the notifier after it has gone.
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_device_api/failure/device_failure.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// What the report of one upload attempt is given.
struct ProvisionReportRequest {
    NewProvisionState state;                   ///< the state the upload began with
    std::shared_ptr<TelemetryApi> telemetryApi;
    std::shared_ptr<SettingsStore> settingsStore;
    int attempt = 0;                           ///< the run's attempt counter
    QString outcome;                           ///< "success" or "upload_failed"
    std::optional<bool> preSetupCompleted;     ///< the device's setup flag before the upload
    std::optional<QString> error;              ///< text of the failure
    std::optional<DeviceFailure> failure;
};

/// The upload and the report that the run's upload operation calls.
struct ProvisionUploadOps {
    /// Uploads the run's configuration to the state's device; throws on failure
    /// (DeviceAuthRequiredException when a device key is needed).
    std::function<QCoro::Task<>(NewProvisionState state, std::shared_ptr<DeviceRepository> repository)> uploadConfig;
    /// Stores the summary, counts the run and sends the telemetry document; never throws.
    std::function<QCoro::Task<>(ProvisionReportRequest request)> reportProvision;
};

/// Keep-alive: the upload and report functions of the application; tests override it.
extern const Provider<ProvisionUploadOps> provisionUploadOpsProvider;

/// How long Next on the manufacturer page waits for the documentation pre-scan.
inline constexpr std::chrono::milliseconds kDocScanWaitLimit{750};

/// A new run id: the milliseconds since 1970 in base 36, a hyphen, and `random`
/// (0..1048575) in base 36 padded with zeros to four characters.
QString makeProvisionId(qint64 msSinceEpoch, quint32 random);

/// The documentation flags for a loaded manual: whether the documentation page has
/// something for reading over Modbus TCP or RTU, and whether the manual is divided by
/// the vendor's products.
struct DocScanResult {
    bool docStepAvailable = false;
    bool docsProductSplit = false;
    bool operator==(const DocScanResult &) const = default;
};
DocScanResult docScanResultFor(const DitaMap &map);

/// The English text of a failure, as reports and logs carry it, with any address
/// query removed.
QString provisionErrorText(const std::exception_ptr &error);
/// The English message of a failure as the user reads it under a heading ("Reboot
/// returned status 500"): without the HTTP client's class and failure-type prefix, with
/// any address query removed.
QString provisionFailureMessage(const std::exception_ptr &error);

class NewProvisionNotifier : public Notifier<NewProvisionState> {
public:
    NewProvisionNotifier();
    ~NewProvisionNotifier() override;

    // ------------------------------------------------------------ run lifecycle

    /// Starts a new run from scratch: attempt counter 0, the type's first page, the
    /// entry path read once, a new run id. The DC Tyrmel has no pages: its run keeps an
    /// empty page stack (and every later operation that moves does nothing).
    void startProvision(const DevDevice &device, DeviceType deviceType);
    /// Attempt counter 0; the initial state.
    void reset();
    /// Pushes the next page when canAdvance() holds and there is one.
    void nextStep();
    /// Pops the current page (not the first); trims the periphery choice; clears
    /// uploadCompleted.
    void previousStep();
    /// Completes when the pending pre-scan has, or after 750 ms on the container's
    /// timers, whichever comes first; at once without one. Never fails.
    QCoro::Task<> awaitDocScan();
    /// The documentation pre-scan of `vendor` (started by selectManualVendor).
    QCoro::Task<> scanVendorDocs(Vendor vendor);
    void markDocStepUnavailable();
    void setExternalDocsAcknowledged(bool value);
    /// The run's device with its verified device key.
    void setAuthenticatedDevice(const DevDevice &device);
    void markUploadComplete();
    /// Counts the attempt, uploads and starts the report without waiting for it. Fails
    /// with the upload's error; a missing device key (DeviceAuthRequiredException) is
    /// passed on unreported.
    QCoro::Task<> uploadProvisionConfig();
    /// Reports the run as failed for want of a device key; completes with the report.
    QCoro::Task<> reportUploadFailure();

    /// Upload attempts of this run so far.
    int attemptCount() const { return m_attempts; }
    /// Whether a pre-scan has been started and has not completed yet.
    bool docScanPending() const;

    // ------------------------------------------------------------ mode choices

    void selectLanguage(DeviceLanguage language);
    void selectCompatibilityMode(CompatibilityMode mode);
    /// Sets the mode and fills that mode's defaults into options still absent.
    void selectMode(MainMode mode);
    void setAuxRelayEnabled(bool enabled);
    void setAuxRelayMinPower(std::optional<qint64> watts);
    void setControlTolerance(std::optional<qint64> watts);
    void setM3RelayMode(std::optional<qint64> mode);
    void setM3RelayLoad(std::optional<qint64> watts);
    void setM3RelayMeterId(std::optional<qint64> serial);
    void setSchaltLev(std::optional<qint64> watts);
    void setSchaltRegulateOnRelay(bool regulate);
    void setSchaltT1(std::optional<qint64> minutes);
    void setSchaltT2(std::optional<qint64> minutes);
    void setSchaltT3(std::optional<qint64> minutes);

    // ------------------------------------------------------------ network choices

    void setNetworkMode(NetworkMode mode);
    void setWifiCredentials(const QString &ssid, const QString &password);
    /// The device found again after the hand-over, carrying the previous device's key
    /// when it has the same serial number, else no key.
    void setReconnectedDevice(const DevDevice &device);

    // ------------------------------------------------------------ periphery choices

    void selectPeriphery(const NetworkDevice &device);
    /// A manual choice of the vendor (no product, fresh probe), documentation flags
    /// unknown, acknowledgement cleared; then starts the pre-scan (not awaited). A
    /// manual already loaded answers the flags at once.
    void selectManualVendor(const Vendor &vendor);
    void selectManualProduct(const Product &product);              ///< manual only
    void selectAdvancedPeripherySetup();
    void updateAdvancedConfig(const AdvancedModbusConfig &config);
    void setManualIp(const QString &ip);                            ///< manual only
    void setManualIpForced(bool forced);                            ///< manual only
    void setManualModbusOverrides(qint64 port, qint64 unitId);      ///< manual Modbus TCP only
    void setManualRtuUnitId(qint64 unitId);                         ///< manual Modbus RTU only
    void markManualIpVerified(double watts);                        ///< manual only
    void markManualIpUnverified(std::optional<QString> error);      ///< manual only
    void markAdvancedProbeVerified();                               ///< advanced only
    void markAdvancedProbeUnverified();                             ///< advanced only
    void setAdvancedProbeForced(bool forced);                       ///< advanced only
    /// The outcome of a reading that arrives while a connection test is shown: the probe
    /// of the same address is verified exactly when there are watts, with the reading
    /// and the error given; the user's "continue anyway" mark is kept (only a new test
    /// or an edit clears it). Manual only.
    void setManualIpOutcome(std::optional<double> watts, std::optional<QString> error);
    /// `probeVerified` replaced; `probeForced` kept (see setManualIpOutcome). Advanced only.
    void setAdvancedProbeVerified(bool verified);

    // ------------------------------------------------------------ cloud

    void setCloudEnabled(bool enabled);

protected:
    NewProvisionState build() override;

private:
    struct PendingDocScan;
    void updateMode(const std::function<void(ModeConfig &)> &change);
    void updateNetwork(const std::function<void(NetworkConfig &)> &change);
    void updateManual(const std::function<void(ManualPeripheryConfig &)> &change);
    void updateAdvanced(const std::function<void(AdvancedModbusConfig &)> &change);
    /// Publishes the flags of a finished pre-scan when the choice still names the vendor.
    void landDocScan(const QString &vendorName, const std::optional<QString> &runId, DocScanResult result);

    int m_attempts = 0;
    std::shared_ptr<PendingDocScan> m_pendingScan;
};

/// Auto-dispose, named "newProvisionProvider": the notifier of the current run.
extern const NotifierProvider<NewProvisionNotifier> newProvisionProvider;

} // namespace ondrel
