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
// Pinned requests run on a connection pool per serial number (DeviceConnectionLease).
// The network stack remembers on a pooled connection that its certificate was once
// accepted and then takes any certificate when that connection is re-opened, without
// asking the policy again; so a device's pool is emptied before each pinned exchange
// that starts while none of that device runs, and every new connection is checked.
#include "ondrel_core/http/http_client.h"

#include <chrono>
#include <memory>

namespace ondrel {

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
/// that must share connections, such as a log-in and the read that follows). The first
/// lease of an idle device starts with an empty pool, so the device's certificate is
/// checked again on the first connection. Keep it in the coroutine frame for the
/// duration of the exchange; UI thread only.
class DeviceConnectionLease {
public:
    explicit DeviceConnectionLease(const QString &serial);
    ~DeviceConnectionLease();
    DeviceConnectionLease(const DeviceConnectionLease &) = delete;
    DeviceConnectionLease &operator=(const DeviceConnectionLease &) = delete;

    HttpTransport &transport() const { return *m_transport; }
    /// Leases held right now for the serial (tests).
    static int activeLeases(const QString &serial);

private:
    QString m_serial;
    HttpTransport *m_transport;
};

} // namespace ondrel
