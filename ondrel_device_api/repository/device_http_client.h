#pragma once
// The HTTP clients that talk to the maker's devices.
//
//   HttpClient &client = DeviceHttpClient::shared();           // connect 5 s, receive 10 s
//   auto apClient = DeviceHttpClient::createClient(15s, 15s);   // same connection pool
//
// Every device client uses the device transport, a connection pool of its own: devices
// present self-signed certificates at bare addresses, so system verification cannot
// work. A client's default certificate policy takes whatever the device presents; calls
// that know the device (HttpDeviceRepository) attach a per-request policy that pins the
// certificate first seen for the device's serial number (see DeviceCertificatePin).
// Redirects are followed at most 5 times and only within the same origin.
#include "ondrel_core/http/http_client.h"

#include <chrono>
#include <memory>

namespace ondrel {

class DeviceHttpClient {
public:
    DeviceHttpClient() = delete;

    static std::unique_ptr<HttpClient> createClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                                    std::chrono::milliseconds receiveTimeout = std::chrono::seconds(10));
    /// The one process-wide device client, created on first use and never closed.
    static HttpClient &shared();
    /// The connection pool of every device client.
    static HttpTransport &transport();
    /// The options createClient uses (for clients that need a variation).
    static HttpClientOptions clientOptions(std::chrono::milliseconds connectTimeout,
                                           std::chrono::milliseconds receiveTimeout);
};

} // namespace ondrel
