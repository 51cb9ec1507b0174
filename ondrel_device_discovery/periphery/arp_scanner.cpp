/*
 * Finds devices of the configured vendors on a local network and reports each new one through a
 * callback as well as in the returned list. A vendor scan first browses mDNS and identifies the
 * announced hosts, then walks the subnet in batches, probing the endpoints the vendors use and
 * identifying hosts that answer. A scan for one product skips mDNS and takes a live power reading
 * over the walk as the proof of a hit. The coroutines share one state object, held by shared
 * pointer so that it outlives the scanner while they run; its set of identified addresses keeps
 * the walk from probing mDNS finds again.
 */
#include "ondrel_device_discovery/periphery/arp_scanner.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/periphery/completion.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <vector>

namespace ondrel {

namespace {

// Port and TLS together identify an endpoint, so port 443 with TLS and port 443 without it are
// probed and matched separately. In logs they read "443+tls" and "443".
struct HttpEndpoint {
    int port = 0;
    bool tls = false;
    bool operator==(const HttpEndpoint &) const = default;
    QString text() const { return QString::number(port) + (tls ? QStringLiteral("+tls") : QString()); }
};

// What one walk probes on each address. Probe results are matched back to these lists by index, so
// the order must not change while the probes run.
struct Endpoints {
    QList<HttpEndpoint> http;
    QList<int> modbus;
};

struct ProbeResult {
    Vendor vendor;
    QString model;
    Product product;
};

// The periphery devices serve certificates of their own at IP addresses; a reachability
// probe only asks whether something answers, so it accepts any certificate. It runs on a
// transport of its own so that no other client reuses a connection it accepted.
HttpTransport &reachabilityTransport()
{
    // Created on first use and then shared by the reachability clients of all scanners in the
    // process.
    static HttpTransport &transport = HttpTransport::create();
    return transport;
}

// Any status is accepted and redirects are not followed, so a 302, 401 or 404 from the probed
// address counts as an answer just as a 200 does. Connecting, sending and receiving each get the
// given timeout, and the deadline is twice that: 500 ms gives a deadline of 1000 ms.
std::unique_ptr<HttpClient> buildReachabilityClient(std::chrono::milliseconds timeout)
{
    HttpClientOptions o;
    o.connectTimeout = timeout;
    o.receiveTimeout = timeout;
    o.sendTimeout = timeout;
    o.deadline = 2 * timeout;
    o.maxBodyBytes = 1024 * 1024;
    o.redirectPolicy = HttpRedirectPolicy::None;
    o.acceptStatus = httpStatus::any();
    o.responseType = HttpResponseType::Bytes;
    o.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    o.transport = &reachabilityTransport();
    return std::make_unique<HttpClient>(o);
}

} // namespace

// Shared by the scanner and its running coroutines. The scan results and the callback belong to
// the current scan and are replaced when the next one starts, so scans on one scanner must not
// overlap.
struct ArpScanner::State {
    QList<Vendor> vendors;
    bool showHidden = false;
    std::optional<Product> product;
    ArpScannerOptions options;
    std::unique_ptr<VendorIdentifier> identifier;
    // Set only for a product scan; null otherwise, so check it or the product before use.
    std::unique_ptr<LivePowerReader> reader;
    std::unique_ptr<HttpClient> reach;
    std::shared_ptr<MdnsBrowser> mdns;
    // Read by the coroutines after their waits and between steps. Nothing here clears it, so a
    // scan started after disposal probes no host and returns an empty list.
    bool disposed = false;
    // Addresses that already gave a device in this scan; both the mDNS stage and the walk skip
    // them.
    QSet<QString> identified;
    QList<NetworkDevice> found;
    std::function<void(const NetworkDevice &)> onDevice;

    // Both stages report their finds here. The address is marked even when an equal device is
    // already listed, and the callback runs only for a device that is new to the list.
    void addDevice(const NetworkDevice &device)
    {
        identified.insert(device.ip);
        if (found.contains(device))
            return;
        found.append(device);
        if (onDevice) {
            // A throwing callback is logged and swallowed, otherwise it would end the whole scan
            // from inside one host's probe.
            try {
                onDevice(device);
            } catch (...) {
                AppLogger::warn(QStringLiteral("Periphery device callback failed: ") + currentFailureText());
            }
        }
    }
};

ArpScanner::ArpScanner(QList<Vendor> vendors, bool showHidden, std::optional<Product> product,
                       ArpScannerOptions options)
    : d(std::make_shared<State>())
{
    d->vendors = std::move(vendors);
    d->showHidden = showHidden;
    d->product = std::move(product);
    d->options = std::move(options);
    // Every wait of the scan on the same timers.
    if (!d->options.timers)
        d->options.timers = &TimerSource::system();
    if (!d->options.identifier.modbus.timers)
        d->options.identifier.modbus.timers = d->options.timers;
    if (!d->options.livePower.timers)
        d->options.livePower.timers = d->options.timers;
    d->identifier = std::make_unique<VendorIdentifier>(d->options.identifier);
    if (d->product)
        d->reader = std::make_unique<LivePowerReader>(d->options.livePower);
    d->reach = buildReachabilityClient(d->options.probeTimeout);
    d->mdns = d->options.mdns ? d->options.mdns
                              : std::make_shared<DnsSdQuerier>(DnsSdQuerierOptions{.timers = d->options.timers});
}

ArpScanner::~ArpScanner() = default;

// Sets the flag before stopping the helpers, so that a coroutine resumed by their failing calls
// already sees it. A running scan is not cut off: it falls through its remaining steps and returns
// what it had found.
void ArpScanner::dispose()
{
    d->disposed = true;
    d->identifier->dispose();
    if (d->reader)
        d->reader->dispose();
    d->reach->close();
}

bool ArpScanner::isDisposed() const
{
    return d->disposed;
}

// ----------------------------------------------------------------- identification

static QCoro::Task<std::optional<ProbeResult>> identifyAt(std::shared_ptr<ArpScanner::State> d, QString ip,
                                                          QList<Vendor> candidates)
{
    std::optional<ProbeResult> result;
    bool gaveUp = false;
    for (const Vendor &vendor : candidates) {
        // Disposal stops further attempts but does not discard a match already made.
        if (!result && !gaveUp && d->disposed)
            gaveUp = true;
        std::optional<VendorMatch> match;
        if (!result && !gaveUp) {
            try {
                match = co_await d->identifier->identifyProduct(ip, vendor, d->showHidden);
            } catch (...) {
                AppLogger::trace(QStringLiteral("Probe %1@%2 failed: %3").arg(vendor.name, ip, currentFailureText()));
            }
        }
        if (match) {
            AppLogger::info(QStringLiteral("Identified %1 %2 at %3 (model: %4)")
                                .arg(vendor.name, match->product.name(), ip, match->model));
            result = ProbeResult{vendor, match->model, match->product};
        }
    }
    co_return result;
}

// ------------------------------------------------------------------------ mDNS

static MdnsServiceCallback collectInto(std::shared_ptr<QList<MdnsService>> services)
{
    return [services](const MdnsService &s) { services->append(s); };
}

static QCoro::Task<> browseServiceType(std::shared_ptr<ArpScanner::State> d, QString type,
                                       std::shared_ptr<QList<MdnsService>> services)
{
    // A failed browse is logged and ends normally, so the other service types still deliver their
    // results.
    try {
        co_await d->mdns->browse(type, d->options.mdnsWindow, collectInto(services));
    } catch (...) {
        AppLogger::warn(QStringLiteral("mDNS browse %1 failed: %2").arg(type, currentFailureText()));
    }
}

// Wraps the callback lookup in a completion that a coroutine can await. A failed lookup completes
// with no value rather than an error, and the completion is also tied to the end of the timers so
// that the waiting scan is not left hanging.
static std::shared_ptr<Completion<std::optional<QString>>> lookUp(TimerSource &timers, const QString &name)
{
    auto done = std::make_shared<Completion<std::optional<QString>>>();
    done->completeAtEnd(timers, std::nullopt);
    // The application object as context makes the callback run in that object's thread.
    QHostInfo::lookupHost(name, QCoreApplication::instance(), [done, name](const QHostInfo &info) {
        if (info.error() != QHostInfo::NoError) {
            AppLogger::trace(QStringLiteral("DNS lookup failed for %1: %2").arg(name, info.errorString()));
            done->complete(std::nullopt);
            return;
        }
        std::optional<QString> chosen;
        for (const QHostAddress &a : info.addresses()) {
            if (!chosen && a.protocol() == QAbstractSocket::IPv4Protocol)
                chosen = a.toString();
        }
        // Without an IPv4 address the first one of any family is used; an empty answer leaves no
        // value.
        if (!chosen && !info.addresses().isEmpty())
            chosen = info.addresses().first().toString();
        done->complete(chosen);
    });
    return done;
}

static QCoro::Task<std::optional<QString>> resolveHostToIp(std::shared_ptr<ArpScanner::State> d, QString host)
{
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (ipv4.match(host).hasMatch())
        co_return host;
    std::optional<QString> ip;
    if (d->options.resolver) {
        try {
            ip = co_await d->options.resolver(host);
        } catch (...) {
            AppLogger::trace(QStringLiteral("DNS lookup failed for %1: %2").arg(host, currentFailureText()));
        }
    } else {
        // The temporary pointer lives until the await ends, which keeps the completion alive
        // during the wait.
        ip = co_await *lookUp(*d->options.timers, host);
    }
    // An empty text or the unspecified address names no host that could be probed, so both count
    // as unresolved.
    if (ip && (ip->isEmpty() || *ip == QLatin1String("0.0.0.0")))
        ip.reset();
    co_return ip;
}

// Keeps, in their order, the vendors with at least one identification of the wanted kind: Modbus
// if the flag is set, HTTP otherwise.
static QList<Vendor> vendorsWith(const QList<Vendor> &vendors, bool modbus)
{
    QList<Vendor> out;
    for (const Vendor &v : vendors) {
        bool has = false;
        for (const Identification &id : v.identifications)
            has = has || (modbus ? id.asModbus() != nullptr : id.asHttp() != nullptr);
        if (has)
            out << v;
    }
    return out;
}

static NetworkDevice mdnsDevice(const QString &ip, const MdnsService &s, const ProbeResult &r)
{
    NetworkDevice dev;
    dev.ip = ip;
    dev.hostname = s.name;
    dev.vendor = r.vendor.name;
    dev.modelId = r.model;
    dev.product = r.product;
    dev.openPorts = {s.port};
    return dev;
}

// Handles one announced service, using just its first host. The check for known addresses has to
// follow the lookup, since one device may announce several services: once its HTTP service has
// been identified, its Modbus service resolves to the same address and is skipped. If the first
// gave no match, the second still gets its try.
static QCoro::Task<> probeIpAsDevice(std::shared_ptr<ArpScanner::State> d, MdnsService service)
{
    if (d->disposed)
        co_return;
    const QString host = service.hosts.value(0);
    if (host.isEmpty())
        co_return;
    const std::optional<QString> ip = co_await resolveHostToIp(d, host);
    if (!ip || d->identified.contains(*ip))
        co_return;
    AppLogger::debug(QStringLiteral("mDNS service resolved: %1 at %2:%3 (%4)")
                         .arg(service.name, *ip, QString::number(service.port), service.type));
    // The service type narrows the vendors: "_modbus._tcp" selects those with a Modbus
    // identification, the two web types those with an HTTP one.
    const QList<Vendor> candidates = vendorsWith(d->vendors, service.type.contains(QLatin1String("_modbus")));
    const std::optional<ProbeResult> r = co_await identifyAt(d, *ip, candidates);
    if (r)
        d->addDevice(mdnsDevice(*ip, service, *r));
}

static QCoro::Task<> discoverViaMdns(std::shared_ptr<ArpScanner::State> d)
{
    auto services = std::make_shared<QList<MdnsService>>();
    // QCoro tasks start when they are called, so the three browses run side by side and share one
    // window's time instead of adding up.
    std::vector<QCoro::Task<>> browses;
    browses.push_back(browseServiceType(d, QStringLiteral("_http._tcp"), services));
    browses.push_back(browseServiceType(d, QStringLiteral("_https._tcp"), services));
    browses.push_back(browseServiceType(d, QStringLiteral("_modbus._tcp"), services));
    for (auto &b : browses)
        co_await b;
    AppLogger::info(QStringLiteral("mDNS resolved %1 services").arg(services->size()));
    // Iterates over a copy, because a late callback could still append to the shared list while
    // the loop is suspended in a probe.
    const QList<MdnsService> list = *services;
    for (const MdnsService &s : list)
        co_await probeIpAsDevice(d, s);
}

// ------------------------------------------------------------------ the walk

static QCoro::Task<bool> probeHttpEndpoint(std::shared_ptr<ArpScanner::State> d, QString ip, HttpEndpoint ep)
{
    const QString url = (ep.tls ? QStringLiteral("https://") : QStringLiteral("http://")) + ip + QLatin1Char(':') +
                        QString::number(ep.port) + QLatin1Char('/');
    bool answered = false;
    try {
        // A HEAD request is enough: any response means reachable, and any exception, time-outs
        // included, means not.
        co_await d->reach->send(HttpRequest::head(url));
        answered = true;
    } catch (...) {
        answered = false;
    }
    if (answered)
        AppLogger::debug(QStringLiteral("HTTP reachable: ") + url);
    co_return answered;
}

// Resolves to true on connection and to false on an error or time-out, whichever comes first. The
// socket has no parent, so the finishing step is what frees it.
static std::shared_ptr<Completion<bool>> tcpConnect(TimerSource &timers, const QString &ip, int port,
                                                    std::chrono::milliseconds timeout)
{
    auto done = std::make_shared<Completion<bool>>();
    auto *socket = new QTcpSocket();
    // The time-out (or the timers' end) settles the attempt and lets the socket go.
    auto limit = std::make_shared<TimerHandle>();
    // The guard lets only the first outcome count; later signals, including ones raised by the
    // abort, return at once. Deletion is deferred because this may run inside one of the socket's
    // own signals.
    auto finish = [done, socket, limit](bool ok) {
        if (done->isDone())
            return;
        done->complete(ok);
        limit->cancel();
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
    *limit = timers.singleShot(timeout, [finish] { finish(false); });
    // Started last, so that the signal handlers and the time limit are in place before any outcome
    // can arrive.
    socket->connectToHost(ip, quint16(port));
    return done;
}

static QCoro::Task<bool> probeModbusPort(std::shared_ptr<ArpScanner::State> d, QString ip, int port)
{
    const bool open = co_await *tcpConnect(*d->options.timers, ip, port, d->options.probeTimeout);
    if (open)
        AppLogger::debug(QStringLiteral("Modbus reachable: %1:%2").arg(ip, QString::number(port)));
    co_return open;
}

// Keeps the vendors with at least one endpoint among those that answered, so that hosts are not
// asked about vendors they cannot match. HTTP endpoints must agree in both port and TLS. The input
// order is kept, as identification takes the first match.
static QList<Vendor> answeringVendors(const QList<Vendor> &vendors, const QList<HttpEndpoint> &http,
                                      const QList<int> &modbus)
{
    QList<Vendor> out;
    for (const Vendor &v : vendors) {
        bool hit = false;
        for (const Identification &id : v.identifications) {
            if (const HttpIdentification *h = id.asHttp())
                hit = hit || http.contains(HttpEndpoint{h->http.port, h->http.tls});
            else if (const ModbusIdentification *m = id.asModbus())
                hit = hit || modbus.contains(m->modbus.port);
        }
        if (hit)
            out << v;
    }
    return out;
}

static QString joinPorts(const QList<int> &ports)
{
    QStringList parts;
    for (int p : ports)
        parts << QString::number(p);
    return parts.join(QLatin1Char(','));
}

static QString joinEndpoints(const QList<HttpEndpoint> &eps)
{
    QStringList parts;
    for (const HttpEndpoint &e : eps)
        parts << e.text();
    return parts.join(QLatin1Char(','));
}

static NetworkDevice walkDevice(const QString &ip, const ProbeResult &r)
{
    NetworkDevice dev;
    dev.ip = ip;
    dev.vendor = r.vendor.name;
    dev.modelId = r.model;
    dev.product = r.product;
    return dev;
}

static NetworkDevice productDevice(const QString &ip, const QString &vendor, const Product &product,
                                   const QList<int> &ports)
{
    NetworkDevice dev;
    dev.ip = ip;
    dev.vendor = vendor;
    dev.product = product;
    dev.openPorts = ports;
    return dev;
}

// Shortest text that reads back as the same number: 230.5 gives "230.5", without trailing zeros.
static QString wattsText(double w)
{
    return QString::number(w, 'g', QLocale::FloatingPointShortest);
}

// Handles one address of the walk: reachability first, then identification or, in a product scan,
// the power reading. The costlier second step is thus spent only on hosts that answered.
static QCoro::Task<> probeAndIdentify(std::shared_ptr<ArpScanner::State> d, QString ip, Endpoints eps)
{
    if (d->disposed || d->identified.contains(ip))
        co_return;
    // All probes are started before the first is awaited, so a silent host costs the time of its
    // slowest probe, not the sum of them.
    std::vector<QCoro::Task<bool>> httpProbes;
    std::vector<QCoro::Task<bool>> modbusProbes;
    for (const HttpEndpoint &ep : eps.http)
        httpProbes.push_back(probeHttpEndpoint(d, ip, ep));
    for (int port : eps.modbus)
        modbusProbes.push_back(probeModbusPort(d, ip, port));
    QList<HttpEndpoint> httpAnswered;
    QList<int> modbusAnswered;
    for (size_t i = 0; i < httpProbes.size(); ++i) {
        if (co_await httpProbes[i])
            httpAnswered << eps.http[qsizetype(i)];
    }
    for (size_t i = 0; i < modbusProbes.size(); ++i) {
        if (co_await modbusProbes[i])
            modbusAnswered << eps.modbus[qsizetype(i)];
    }
    if (httpAnswered.isEmpty() && modbusAnswered.isEmpty())
        co_return;
    AppLogger::debug(QStringLiteral("Live host %1: http=%2 modbus=%3")
                         .arg(ip, joinEndpoints(httpAnswered), joinPorts(modbusAnswered)));
    if (!d->product) {
        const std::optional<ProbeResult> r =
            co_await identifyAt(d, ip, answeringVendors(d->vendors, httpAnswered, modbusAnswered));
        if (r)
            d->addDevice(walkDevice(ip, *r));
        co_return;
    }
    const Product product = *d->product;
    const std::optional<double> watts = co_await d->reader->readLivePower(ip, product);
    // Without a reading the host is no hit, even though its port is open. Disposal is checked
    // again because it may have happened during the read.
    if (!watts || d->disposed)
        co_return;
    AppLogger::info(QStringLiteral("Product scan hit: %1 at %2 (%3 W)").arg(product.name(), ip, wattsText(*watts)));
    // The device is credited to the first vendor in the list; taking it relies on the walk having
    // returned early for an empty list.
    d->addDevice(productDevice(ip, d->vendors.first().name, product, modbusAnswered));
}

// Collects each distinct endpoint once: three vendors that all use Modbus port 502 lead to one
// probe per address.
static Endpoints collectEndpoints(const QList<Vendor> &vendors)
{
    Endpoints eps;
    for (const Vendor &v : vendors) {
        for (const Identification &id : v.identifications) {
            if (const HttpIdentification *h = id.asHttp()) {
                const HttpEndpoint ep{h->http.port, h->http.tls};
                if (!eps.http.contains(ep))
                    eps.http << ep;
            } else if (const ModbusIdentification *m = id.asModbus()) {
                if (!eps.modbus.contains(m->modbus.port))
                    eps.modbus << m->modbus.port;
            }
        }
    }
    return eps;
}

// Starts all hosts of the range at once and returns when the last is done, so the batch size
// bounds how many hosts are probed at the same time.
static QCoro::Task<> runBatch(std::shared_ptr<ArpScanner::State> d, QString prefix, int first, int last, Endpoints eps)
{
    std::vector<QCoro::Task<>> hosts;
    for (int host = first; host <= last; ++host)
        hosts.push_back(probeAndIdentify(d, prefix + QLatin1Char('.') + QString::number(host), eps));
    for (auto &h : hosts)
        co_await h;
}

static QCoro::Task<> walkSubnet(std::shared_ptr<ArpScanner::State> d, QString prefix)
{
    if (d->vendors.isEmpty()) {
        AppLogger::info(QStringLiteral("No vendors to probe"));
        co_return;
    }
    Endpoints eps;
    // A product scan needs just the product's own Modbus TCP port; a product of another kind ends
    // the walk with nothing found.
    if (d->product) {
        const ModbusProduct *m = d->product->asModbusTcp();
        if (!m) {
            AppLogger::info(QStringLiteral("Product scan unsupported for ") + d->product->name());
            co_return;
        }
        eps.modbus << m->modbusConfig.port;
    } else {
        eps = collectEndpoints(d->vendors);
    }
    AppLogger::info(QStringLiteral("Subnet walk: %1 vendors, %2 HTTP + %3 Modbus endpoints per IP")
                        .arg(d->vendors.size())
                        .arg(eps.http.size())
                        .arg(eps.modbus.size()));
    // The list may already hold mDNS finds; the difference counts those of the walk alone.
    const qsizetype before = d->found.size();
    // At least one, since a step of zero would never advance the loop.
    const int batch = qMax(1, d->options.batchSize);
    // With a batch size of 50 and a last host of 254 the ranges are 1 to 50, 51 to 100 and so on,
    // and the last, from 251, is cut from 300 to 254. After disposal the remaining rounds do
    // nothing.
    for (int first = 1; first <= d->options.lastHost; first += batch) {
        if (!d->disposed)
            co_await runBatch(d, prefix, first, qMin(first + batch - 1, d->options.lastHost), eps);
    }
    AppLogger::info(QStringLiteral("Subnet walk complete: identified %1 device(s)").arg(d->found.size() - before));
}

// Takes the first three parts of the address without a final dot, such as "192.168.1". Results of
// an earlier scan are cleared first.
QCoro::Task<QList<NetworkDevice>> ArpScanner::scanSubnet(QString prefix, std::function<void(const NetworkDevice &)> onDevice)
{
    // A local share of the state, so that nothing after a wait depends on the scanner object still
    // existing.
    std::shared_ptr<State> d = this->d;
    d->identified.clear();
    d->found.clear();
    d->onDevice = std::move(onDevice);
    // Has to come before the walk, which then skips the addresses identified here.
    if (!d->product) {
        AppLogger::info(QStringLiteral("Starting mDNS discovery..."));
        co_await discoverViaMdns(d);
    }
    AppLogger::info(QStringLiteral("Probing %1.0/24 against vendor catalog...").arg(prefix));
    co_await walkSubnet(d, prefix);
    co_return d->found;
}

} // namespace ondrel
