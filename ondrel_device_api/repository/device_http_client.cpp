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
    // A device's documents are small; a request ends within its two time-outs even
    // when the peer keeps trickling bytes.
    o.deadline = connectTimeout + receiveTimeout;
    o.maxBodyBytes = kMaxDeviceBodyBytes;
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
    /// Names the pool's connections (see connectionGroup()); a new one starts afresh.
    quint64 group = 0;
    int leases = 0;
    /// The pin its connections were checked against.
    QString pin;
    /// Start on fresh connections at the next idle lease.
    bool stale = false;
    quint64 lastUse = 0;
};

QHash<QString, PinnedPool> &pinnedPools()
{
    // Lives as long as the process, like the transport whose connections it names.
    static auto *pools = new QHash<QString, PinnedPool>();
    return *pools;
}

quint64 nextUse()
{
    static quint64 counter = 0;
    return ++counter;
}

quint64 nextGroup()
{
    static quint64 counter = 0;
    return ++counter;
}

/// Forgets idle pools, least recently used first, until there is room for one more.
void makeRoom()
{
    auto &pools = pinnedPools();
    while (pools.size() >= DeviceConnectionLease::kMaxPools) {
        auto oldest = pools.end();
        for (auto it = pools.begin(); it != pools.end(); ++it) {
            if (it->leases == 0 && (oldest == pools.end() || it->lastUse < oldest->lastUse))
                oldest = it;
        }
        if (oldest == pools.end())
            return; // all busy: over the bound until they finish
        // Nothing names its connections any more: the network stack closes them once
        // they have been idle for its expiry time.
        pools.erase(oldest);
    }
}

} // namespace

DeviceConnectionLease::DeviceConnectionLease(const QString &serial, const QString &pin) : m_serial(serial)
{
    auto &pools = pinnedPools();
    auto it = pools.find(serial);
    if (it == pools.end()) {
        makeRoom();
        it = pools.insert(serial, PinnedPool{nextGroup(), 0, pin, false, 0});
    } else if ((it->leases == 0 && (it->stale || it->pin != pin)) || (!it->pin.isEmpty() && it->pin != pin)) {
        // From first contact to the pin taken from it, the connections stay: they
        // presented the certificate that became the pin (and every answer is compared
        // with the pin again). Any other change of pin starts afresh, also while requests
        // under the old pin still run: a request under the new pin must never wait for a
        // handshake that the old pin judges (the user trusted a new certificate meanwhile).
        if (it->stale || !it->pin.isEmpty())
            it->group = nextGroup();
        it->pin = pin;
        it->stale = false;
    }
    ++it->leases;
    it->lastUse = nextUse();
    m_group = QStringLiteral("pool-%1.device.invalid").arg(it->group);
}

DeviceConnectionLease::~DeviceConnectionLease()
{
    auto it = pinnedPools().find(m_serial);
    if (it != pinnedPools().end() && it->leases > 0)
        --it->leases;
}

HttpTransport &DeviceConnectionLease::transport() const
{
    return DeviceHttpClient::transport();
}

int DeviceConnectionLease::activeLeases(const QString &serial)
{
    return pinnedPools().value(serial).leases;
}

void DeviceConnectionLease::resetPool(const QString &serial)
{
    auto it = pinnedPools().find(serial);
    if (it != pinnedPools().end())
        it->stale = true;
}

int DeviceConnectionLease::poolCount()
{
    return int(pinnedPools().size());
}

} // namespace ondrel
