#pragma once
// Reads the live power (watts) of one catalogue product at one address, over HTTP or
// Modbus TCP, within a time limit; after nothing, lastFailureReason() says why.
//
//   LivePowerReader reader;
//   std::optional<double> w = co_await reader.readLivePower("192.168.1.40", product);
//   if (!w) log(reader.lastFailureReason().value_or("not read"));
//
// Reasons begin with their class: "config:", "connect:", "read:", "http:", "timeout:".
// The maker's own meter (data point obfuscation "ondrel_xor_serial") is unscrambled with
// the meter's serial number, read once per address from its device descriptor.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_device_discovery/periphery/probe_primitives.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

class TimerSource;

/// Reads the serial number of the maker's device at an address (its "sn"), or none.
using DeviceSerialProbe = std::function<QCoro::Task<std::optional<QString>>(QString address)>;

struct LivePowerReaderOptions {
    /// The whole read answers within this limit.
    std::chrono::milliseconds timeLimit{10000};
    std::chrono::milliseconds httpConnectTimeout{5000};
    std::chrono::milliseconds httpReceiveTimeout{5000};
    ModbusTimeouts modbus{};
    /// Port of the HTTP live power requests; 0: the scheme's default (tests use others).
    int httpPort = 0;
    /// Empty: a DeviceScanner probe of the device descriptor "/ondrel_dev.jsn".
    DeviceSerialProbe serialProbe{};
    /// The one-byte mask of the maker's meter (the low byte of the build setting).
    quint8 meterXorMask;
    /// What the time limit and the Modbus connections' waits are timed on, so that the
    /// app's end ends a read (the container's timers in the app); null: the event loop's
    /// timers. Not owned.
    TimerSource *timers = nullptr;

    LivePowerReaderOptions();
};

/// The register description of the maker's meter scrambled for `serial`: the value as an
/// unsigned 32-bit big-endian integer (value + serial), each byte XORed with the mask.
QByteArray scrambleOndrelMeterValue(qint64 watts, quint32 serial, quint8 mask);

/// The first value register that a live power read of `product` would ask for and that
/// a Modbus request cannot name (its registers leave 0..65535), or none. Such a product
/// is never read: the reader fails at once, before it connects, with a "config:" reason.
/// (A scale register out of range is not sent either; the scale falls back to 1.)
std::optional<qint64> unaddressableLivePowerRegister(const Product &product);

class LivePowerReader {
public:
    explicit LivePowerReader(LivePowerReaderOptions options = {});
    ~LivePowerReader();
    LivePowerReader(const LivePowerReader &) = delete;
    LivePowerReader &operator=(const LivePowerReader &) = delete;

    /// Watts, or none (see lastFailureReason). Never throws.
    QCoro::Task<std::optional<double>> readLivePower(QString address, Product product);
    /// The reason of the last read that gave nothing; cleared when a read starts.
    std::optional<QString> lastFailureReason() const;
    /// Closes the HTTP client; later HTTP reads fail.
    void dispose();

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace ondrel
