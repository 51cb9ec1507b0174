#include "ondrel_device_api/repository/device_http_client.h"

#include <QHash>
#include <QNetworkAccessManager>

namespace ondrel {

HttpTransport &DeviceHttpClient::transport()
{
    static HttpTransport &transport = HttpTransport::create();
    return transport;
}

HttpClientOptions DeviceHttpClient::clientOptions(std::chrono::milliseconds connectTimeout,
                                                  std::chrono::milliseconds receiveTimeout)
{
    HttpClientOptions o;
    o.connectTimeout = connectTimeout;
    o.receiveTimeout = receiveTimeout;
    o.sendTimeout = std::chrono::milliseconds(0);
    o.redirectPolicy = HttpRedirectPolicy::SameOrigin;
    o.maxRedirects = 5;
    o.responseType = HttpResponseType::Auto;
    // Without a device in view there is nothing to pin against: take the certificate
    // (first use). Repository calls replace this per request.
    o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    o.transport = &transport();
    return o;
}

std::unique_ptr<HttpClient> DeviceHttpClient::createClient(std::chrono::milliseconds connectTimeout,
                                                           std::chrono::milliseconds receiveTimeout)
{
    return std::make_unique<HttpClient>(clientOptions(connectTimeout, receiveTimeout));
}

namespace {

struct PinnedPool {
    HttpTransport *transport = nullptr;
    int leases = 0;
};

/// One pool per serial number seen, kept for the whole run (a handful per network).
QHash<QString, PinnedPool> &pinnedPools()
{
    static QHash<QString, PinnedPool> pools;
    return pools;
}

} // namespace

DeviceConnectionLease::DeviceConnectionLease(const QString &serial) : m_serial(serial)
{
    PinnedPool &pool = pinnedPools()[serial];
    if (!pool.transport)
        pool.transport = &HttpTransport::create();
    else if (pool.leases == 0)
        pool.transport->manager()->clearConnectionCache();
    ++pool.leases;
    m_transport = pool.transport;
}

DeviceConnectionLease::~DeviceConnectionLease()
{
    auto it = pinnedPools().find(m_serial);
    if (it != pinnedPools().end() && it->leases > 0)
        --it->leases;
}

int DeviceConnectionLease::activeLeases(const QString &serial)
{
    return pinnedPools().value(serial).leases;
}

} // namespace ondrel
