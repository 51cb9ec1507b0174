#pragma once
// The state of the wizard's periphery search and the rule that decides whether the
// discovery panel is offered.
//
//   auto w = container.watch(peripheryScannerProvider, [this] { redraw(); });
//   co_await startPeripheryScan(container, vendor, std::nullopt);    // this computer's /24
//   container.notifier(peripheryScannerProvider)->reset();           // pull-to-refresh
//
// Only the current scan changes the state: a scan replaced by a later startScan or by
// reset() neither adds devices nor sets its error or its end.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_discovery/periphery/arp_scanner.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

struct PeripheryScanState {
    QList<NetworkDevice> devices{};
    bool isScanning = false;
    std::optional<QString> error{};

    PeripheryScanState copyWith(std::optional<QList<NetworkDevice>> devices = {}, std::optional<bool> isScanning = {},
                                std::optional<std::optional<QString>> error = {}) const;
    /// "PeripheryScanState(devices: [...], isScanning: false, error: null)".
    QString toString() const;
    bool operator==(const PeripheryScanState &) const = default;
};

/// Keep-alive: how scanners are built (time-outs, mDNS browser); tests override it.
extern const Provider<ArpScannerOptions> peripheryScannerOptionsProvider;

/// Keep-alive: this computer's LAN IPv4 address, asked once per scan start; tests
/// override it with a loopback address.
extern const Provider<std::function<std::optional<QString>()>> peripheryLocalAddressProvider;

class PeripheryScannerNotifier : public Notifier<PeripheryScanState> {
public:
    ~PeripheryScannerNotifier() override;
    /// Scans "<subnet>.1".."<subnet>.254" for the catalogue vendors named like `vendor`;
    /// completes when the scan has ended.
    QCoro::Task<> startScan(QString subnet, Vendor vendor, std::optional<Product> product);
    /// Disposes the current scanner and returns to the default state.
    void reset();
    /// The scanner of the current scan (null before the first and after reset).
    const std::shared_ptr<ArpScanner> &scanner() const { return m_scanner; }

protected:
    PeripheryScanState build() override;

private:
    std::function<void(const NetworkDevice &)> deviceSink(BuildToken token, quint64 run);
    bool isCurrentRun(const BuildToken &token, quint64 run) const { return token.isCurrent() && run == m_run; }
    void disposeScanner();

    std::shared_ptr<ArpScanner> m_scanner;
    quint64 m_run = 0;
};

/// Auto-dispose provider named "peripheryScannerProvider".
extern const NotifierProvider<PeripheryScannerNotifier> peripheryScannerProvider;

/// Finds this computer's subnet and runs startScan; does nothing without a LAN address.
QCoro::Task<> startPeripheryScan(ProviderContainer &container, Vendor vendor, std::optional<Product> product);

/// Whether the discovery panel is shown and scans: with a product, only a Modbus TCP
/// product that is discoverable (or hidden products shown); without, a vendor with at
/// least one discoverable product (or hidden products shown).
bool peripheryDiscoveryAvailable(bool showHidden, const Vendor &vendor, const std::optional<Product> &product);

} // namespace ondrel
