#pragma once
// Finds and identifies a chosen vendor's periphery devices in this computer's /24
// subnet: an mDNS browse of "_http._tcp", "_https._tcp" and "_modbus._tcp", then a walk
// over hosts .1 to .254 in batches of 32 that knocks only on the endpoints the vendors'
// identifications name (HTTP HEAD, TCP connect), and asks answering hosts for their
// model. In product mode (one Modbus TCP product chosen) there is no browse and no model
// question: every host whose live power can be read is that product.
//
//   ArpScanner scanner(vendors, showHidden, std::nullopt);
//   QList<NetworkDevice> all = co_await scanner.scanSubnet("192.168.1",
//       [](const NetworkDevice &d) { show(d); });
//   scanner.dispose();   // a running scan stops at its next check
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_device_discovery/periphery/live_power_reader.h"
#include "ondrel_device_discovery/periphery/mdns_browser.h"
#include "ondrel_device_discovery/periphery/vendor_identifier.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// Resolves a host name to one address text, or none.
using HostResolver = std::function<QCoro::Task<std::optional<QString>>(QString name)>;

struct ArpScannerOptions {
    /// HEAD and TCP-connect probe time-outs.
    std::chrono::milliseconds probeTimeout{800};
    /// How long each mDNS browse listens.
    std::chrono::milliseconds mdnsWindow{5000};
    int batchSize = 32;
    /// Host numbers walked: 1..lastHost.
    int lastHost = 254;
    VendorIdentifierOptions identifier{};
    LivePowerReaderOptions livePower{};
    /// Null: our own DNS-SD querier.
    std::shared_ptr<MdnsBrowser> mdns{};
    /// Null: the system's name service.
    HostResolver resolver{};
    /// What every wait of the scan is timed on (its probes, its browse, its look-ups, the
    /// identification's and the live power's Modbus connections), so that the app's end
    /// ends them: the container's timers in the app. Null: the event loop's timers. Not
    /// owned; it outlives the scan's flows.
    TimerSource *timers = nullptr;
};

class ArpScanner {
public:
    ArpScanner(QList<Vendor> vendors, bool showHidden, std::optional<Product> product, ArpScannerOptions options = {});
    ~ArpScanner();
    ArpScanner(const ArpScanner &) = delete;
    ArpScanner &operator=(const ArpScanner &) = delete;

    /// Every device found, mDNS devices first, then the walk's in the order their
    /// identification finished; `onDevice` hears each one when it is first found.
    QCoro::Task<QList<NetworkDevice>> scanSubnet(QString prefix, std::function<void(const NetworkDevice &)> onDevice = {});
    void dispose();
    bool isDisposed() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace ondrel
