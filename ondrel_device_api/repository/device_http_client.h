#pragma once
// The HTTP clients that talk to the maker's devices.
//
//   std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient();  // connect 5 s, receive 10 s
//   auto apClient = DeviceHttpClient::createClient(15s, 15s);               // same connection pool
//
// The application's device client is held by the state container
// (deviceHttpClientProvider); there is no process-wide client.
//
// Every device client uses the device transport, a connection pool of its own: devices
// present self-signed certificates at bare addresses, so system verification cannot
// work. A client's default certificate policy takes whatever the device presents; calls
// that know the device (HttpDeviceRepository) attach a per-request policy that pins the
// certificate first seen for the device's serial number (see DeviceCertificatePin).
// Redirects are followed at most 5 times and only within the same origin.
//
// Pinned requests run on a connection pool per serial number (DeviceConnectionLease):
// a connection group of its own on the device transport (one network thread serves all
// devices), so no connection is shared between two devices or two pins. A pooled
// connection was checked against the device's pin when it was opened, and a re-opened
// one that presents another certificate reaches the policy again; so the pool (and its
// TLS connections) is kept from one exchange to the next while the pin stays the same,
// and replaced by a new group when the pin changes or a certificate failed the check.
// Polling a device over HTTPS thus costs one handshake, not one per request. The pools
// of the devices seen least recently are forgotten beyond kMaxPools (their idle
// connections close after the network stack's expiry time).
#include "ondrel_core/http/http_client.h"

#include <chrono>
#include <memory>

namespace ondrel {

/// Largest answer a device client keeps (device documents are a few kilobytes).
inline constexpr qint64 kMaxDeviceBodyBytes = 1024 * 1024;

class DeviceHttpClient {
public:
    DeviceHttpClient() = delete;

    static std::unique_ptr<HttpClient> createClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                                    std::chrono::milliseconds receiveTimeout = std::chrono::seconds(10));
    /// The connection pool of every device client (a transport detail shared by all of
    /// them, like the pinned pools below; it holds no settings of its own).
    static HttpTransport &transport();
    /// The options createClient uses (for clients that need a variation).
    static HttpClientOptions clientOptions(std::chrono::milliseconds connectTimeout,
                                           std::chrono::milliseconds receiveTimeout);
};

/// Holds a device's pinned connection pool for one exchange (or a sequence of requests
/// that must share connections, such as a log-in and the read that follows): send the
/// exchange's requests on transport() with connectionGroup(). Keep it in the coroutine
/// frame for the duration of the exchange; UI thread only.
class DeviceConnectionLease {
public:
    /// Pools kept at most; the idle pool used least recently goes first.
    static constexpr int kMaxPools = 64;

    /// `pin`: the fingerprint the exchange is pinned to (empty before the first contact).
    /// An idle pool that served another pin, or that was marked by resetPool, starts on
    /// new connections.
    DeviceConnectionLease(const QString &serial, const QString &pin);
    ~DeviceConnectionLease();
    DeviceConnectionLease(const DeviceConnectionLease &) = delete;
    DeviceConnectionLease &operator=(const DeviceConnectionLease &) = delete;

    /// The device transport (the same for every pool).
    HttpTransport &transport() const;
    /// The connection group of the pool (see withConnectionGroup).
    const QString &connectionGroup() const { return m_group; }
    /// Leases held right now for the serial (tests).
    static int activeLeases(const QString &serial);
    /// The next exchange with the device starts on fresh connections (after a
    /// certificate that failed the check).
    static void resetPool(const QString &serial);
    /// Pools held right now.
    static int poolCount();

private:
    QString m_serial;
    QString m_group;
};

} // namespace ondrel
