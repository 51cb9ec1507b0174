#pragma once
// The own-device scan of the home and search screens.
//
//   auto w = container.watch(networkScannerProvider, [this] { redraw(); });
//   const ScanState s = w.value();
//   container.notifier(networkScannerProvider)->resolveAndScan();   // may be discarded
//   container.notifier(networkScannerProvider)->reset();
//   container.notifier(showDebugDummiesProvider)->setState(true);   // two demo devices
//
// The notifier looks up this computer's LAN address (three tries, 1.5 s apart), scans
// its /24 with one DeviceScanner per scan (remembered addresses first), publishes every
// probed address and found device, and restarts the scan when a connectivity change
// moves the computer to another subnet. Everything it uses of the outside world comes
// from scanEnvironmentProvider, which tests override (fixed address, fake sleeper,
// scanners with other ports, a connectivity source they trigger themselves).
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_device_discovery/scanner/known_device_ip_store.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/providers/scan/scan_state.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// Tells about changes of the computer's network connections, as a list of connection
/// kinds ("wifi", "ethernet", "mobile", "bluetooth", "other", "none").
class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void connectivityChanged(const QStringList &kinds);
};

/// The platform's connectivity notifications (QNetworkInformation); a platform without
/// a backend sends none.
std::unique_ptr<ConnectivityMonitor> createSystemConnectivityMonitor();

/// What the scan notifier uses of the outside world.
struct ScanEnvironment {
    /// This computer's LAN address (getLocalIpAddress by default).
    std::function<std::optional<QString>()> localIpAddress;
    /// Waits between address look-ups and after a connectivity change.
    Sleeper *sleeper = nullptr;
    /// One scanner per scan, over the remembered-address store.
    std::function<std::shared_ptr<DeviceScanner>(std::shared_ptr<KnownDeviceIpStore>)> createScanner;
    std::function<std::unique_ptr<ConnectivityMonitor>()> createConnectivityMonitor;

    /// The real platform: interfaces, ports 80/443, QNetworkInformation; HTTPS
    /// certificates checked against `certificates` and changes reported to `changes`; the
    /// waits on `sleeper` (which must outlive the scans).
    static std::shared_ptr<ScanEnvironment> system(std::shared_ptr<DevicePasswordCache> certificates,
                                                   std::shared_ptr<DeviceAccessBook> changes,
                                                   Sleeper &sleeper = Sleeper::system());
};

/// Keep-alive, named "scanEnvironmentProvider": ScanEnvironment::system() over the
/// container's key cache, certificate registry and timers, unless overridden.
extern const Provider<std::shared_ptr<ScanEnvironment>> scanEnvironmentProvider;

/// The remembered device addresses in the preferences ("knownDeviceIps").
class PrefsKnownDeviceIpStore final : public KnownDeviceIpStore {
public:
    explicit PrefsKnownDeviceIpStore(std::shared_ptr<SettingsStore> settings) : m_settings(std::move(settings)) {}
    QStringList ipsFor(const QString &subnet) override { return m_settings->knownDeviceIps(subnet); }
    QCoro::Task<> remember(QString subnet, QStringList ips) override
    {
        return m_settings->rememberDeviceIps(std::move(subnet), std::move(ips));
    }

private:
    std::shared_ptr<SettingsStore> m_settings;
};

/// The switch of the two demonstration devices (set by the hidden log screen).
class ShowDebugDummies : public Notifier<bool> {
public:
    using Notifier<bool>::setState;

protected:
    bool build() override { return false; }
};
/// Auto-dispose, named "showDebugDummiesProvider".
extern const NotifierProvider<ShowDebugDummies> showDebugDummiesProvider;

/// "Brenvo 9s (dummy)" at 192.0.2.10 and "Tyrmel 2 (dummy)" at 11.11.11.2.
const QList<DevDevice> &demoDevices();

class NetworkScannerNotifier : public Notifier<ScanState> {
public:
    /// The access point network of the maker's devices.
    static QString apSubnet();

    /// Looks up the LAN address (three tries) and scans its subnet; completes when the
    /// scan has ended. Never fails.
    QCoro::Task<> resolveAndScan();
    /// Replaces any running scan with a scan of `subnet`; completes when it has ended.
    QCoro::Task<> startScan(QString subnet);
    /// Stops any scan and publishes the initial state.
    void reset();

    /// The subnet of the scan started last (tests).
    std::optional<QString> currentSubnet() const { return m_currentSubnet; }

protected:
    ScanState build() override;

private:
    QCoro::Task<std::optional<QString>> lanIpOrFlag();
    QCoro::Task<> onConnectivityChanged(QStringList kinds);
    QCoro::Task<> startScanImpl(QString subnet);
    void onDummiesChanged(bool previous, bool next);
    void stopCurrentScanner();
    /// True while the build that started a scan is current and its scanner is still the
    /// notifier's. After a wait the notifier may be gone: the token is asked first, and
    /// `self` is only used when the token says the notifier is alive.
    static bool isCurrentScan(const BuildToken &token, const NetworkScannerNotifier *self,
                              const std::shared_ptr<DeviceScanner> &scanner);
    QList<DevDevice> startDevices() const;
    DeviceScanner::FoundCallback foundCallback(BuildToken token, std::shared_ptr<DeviceScanner> scanner);
    DeviceScanner::ProgressCallback progressCallback(BuildToken token, std::shared_ptr<DeviceScanner> scanner);
    void publish(const ScanStateChanges &changes);

    std::shared_ptr<ScanEnvironment> m_env;
    std::shared_ptr<DeviceScanner> m_scanner;
    std::unique_ptr<ConnectivityMonitor> m_monitor;
    std::optional<QString> m_currentSubnet;
};

/// Auto-dispose, named "networkScannerProvider".
extern const NotifierProvider<NetworkScannerNotifier> networkScannerProvider;

} // namespace ondrel
