#pragma once
// Finds the maker's devices by their descriptor "/ondrel_dev.jsn".
//
//   DeviceScanner scanner(store);                          // store may be null
//   std::optional<DevDevice> d = co_await scanner.probeIp("192.168.1.20");
//   QList<DevDevice> all = co_await scanner.scanSubnet("192.168.1", 10,
//       [](const DevDevice &d) { ... },                    // each device as it answers
//       [](int probed) { ... });                           // addresses probed so far
//   scanner.abort();                                       // ends the running scan
//   scanner.dispose();                                     // closes both HTTP clients
//
// A probe asks http://<ip>/ondrel_dev.jsn and, after a plain answer, https://<ip>/...;
// an HTTPS answer wins. Devices present self-signed certificates at bare addresses, so
// the HTTPS probe accepts the handshake and then checks the certificate against the one
// trusted for the serial number the descriptor reports: none yet records it (trust on
// first use, the record the device repository pins its calls to); another one enters the
// device into the DeviceAccessBook of the options, so the screens show it as
// changed instead of trusting it. Without a certificate store nothing is checked.
//
// A scan walks the /24 in orderedScanIps() order, 25 probes at a time, and remembers the
// addresses that answered in the KnownDeviceIpStore (not after an abort). Tests give the
// scanner other ports and a memory-backed certificate store through the options.
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_device_discovery/scanner/known_device_ip_store.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

class DeviceAccessBook;
class DevicePasswordCache;

struct DeviceScannerOptions {
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds receiveTimeout{5000};
    int httpPort = 80;
    int httpsPort = 443;
    int batchSize = 25;
    /// Largest descriptor a probe takes; a longer answer fails that probe.
    qint64 maxDescriptorBytes = 1024 * 1024;
    /// Where trusted certificates are recorded; null: certificates are not checked.
    /// Must outlive the scanner.
    DevicePasswordCache *certificateStore = nullptr;
    /// Where changed certificates are reported; null: only the probe result tells.
    /// Must outlive the scanner.
    DeviceAccessBook *access = nullptr;
};

/// What one probe found.
struct ProbeResult {
    std::optional<DevDevice> device;
    /// The device answered over HTTPS with another certificate than the one trusted for
    /// its serial number.
    bool certificateChanged = false;
    /// A request of the probe was cancelled (the scan's token, or the app ending): the
    /// address was not checked.
    bool cancelled = false;
};

/// The addresses of the subnet in probe order: the own octet is never probed; the
/// remembered addresses (last octet 1..254) first, then the own address's neighbours
/// outwards (lower first), then 2..254 ascending, and .1 last.
QStringList orderedScanIps(const QString &subnet, std::optional<int> ownOctet, const QStringList &knownIps);

class DeviceScanner {
public:
    using FoundCallback = std::function<void(const DevDevice &device)>;
    using ProgressCallback = std::function<void(int probed)>;

    explicit DeviceScanner(std::shared_ptr<KnownDeviceIpStore> knownIps = {}, DeviceScannerOptions options = {});
    /// Disposes (a running scan then ends with what it had found).
    ~DeviceScanner();
    DeviceScanner(const DeviceScanner &) = delete;
    DeviceScanner &operator=(const DeviceScanner &) = delete;

    /// The device at that address, or none. Never fails.
    QCoro::Task<std::optional<DevDevice>> probeIp(QString ip, std::optional<HttpCancelToken> cancelToken = {});
    /// The same with the certificate outcome.
    QCoro::Task<ProbeResult> probe(QString ip, std::optional<HttpCancelToken> cancelToken = {});

    /// Scans "<subnet>.1".."<subnet>.254"; answers the devices in the order their probes
    /// completed (the partial list after an abort). Fails only when the store fails.
    QCoro::Task<QList<DevDevice>> scanSubnet(QString subnet, std::optional<int> ownOctet, FoundCallback onFound,
                                             ProgressCallback onProgress = {});

    /// Cancels the scan started last and logs "Device scan aborted!".
    void abort();
    /// Closes both clients; every later probe answers nothing at once.
    void dispose();
    bool isDisposed() const;

    const std::shared_ptr<KnownDeviceIpStore> &knownIps() const;
    const DeviceScannerOptions &options() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace ondrel
