/*
 * Looks for devices on a subnet by requesting a descriptor from each address, first over HTTP and
 * then over HTTPS. A scan orders the addresses, cuts them into batches and runs the probes of one
 * batch side by side; their results meet in a shared ScanRun, which also carries the cancel token
 * and the callbacks. An HTTPS answer has its certificate compared with the fingerprint stored for
 * the serial number, and a difference is reported. The coroutines hold the scanner's state through
 * a shared pointer, so they can outlast the DeviceScanner object.
 */
#include "ondrel_device_discovery/scanner/device_scanner.h"

#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/keys/device_access.h"

#include <QSet>
#include <vector>

namespace ondrel {

namespace {

const QString kDescriptorPath = QStringLiteral("/ondrel_dev.jsn");

/// The probes' own connection pool: their certificate handling (accept, then compare)
/// must never mix with the pinned device calls.
HttpTransport &probeTransport()
{
    static HttpTransport &transport = HttpTransport::create();
    return transport;
}

bool isCancel(const std::exception &e)
{
    auto *http = dynamic_cast<const HttpException *>(&e);
    return http && http->type() == HttpFailureType::Cancel;
}

QString failureText(const std::exception &e)
{
    if (auto *http = dynamic_cast<const HttpException *>(&e))
        return http->toString();
    return describeFailure(e);
}

QString descriptorUrl(bool https, const QString &ip, int port)
{
    QString url = (https ? QStringLiteral("https://") : QStringLiteral("http://")) + ip;
    if (port != (https ? 443 : 80))
        url += QLatin1Char(':') + QString::number(port);
    return url + kDescriptorPath;
}

enum class AnswerKind { Device, Empty };

/// Reads one descriptor answer: a device for status 200 with a JSON object; nothing for
/// another 2xx status or an empty body; throws for a body that is not a JSON object or
/// a descriptor member of the wrong type.
std::optional<DevDevice> readDescriptor(const HttpResponse &response, const QString &ip, bool https)
{
    // A body of white space alone and a JSON null both count as empty, so they give no device
    // instead of the exception below.
    const bool empty = response.rawBody().trimmed().isEmpty() || (response.isJson() && response.json().is_null());
    if (response.status() != 200 || empty)
        return std::nullopt;
    if (!response.isJson() || !response.json().is_object())
        throw FormatException(QStringLiteral("Descriptor of %1 is not a JSON object").arg(ip));
    return DevDevice::fromDiscovery(response.json(), ip, https);
}

/// What the debug line shows of an answer: the start of the text as it came, never
/// the decoded document written out again (its size and depth are the peer's choice).
QString bodyText(const HttpResponse &response)
{
    return AppLogger::excerpt(response.rawBody());
}

} // namespace

// ------------------------------------------------------------------ probe order

QStringList orderedScanIps(const QString &subnet, std::optional<int> ownOctet, const QStringList &knownIps)
{
    // order holds the octets to probe and taken keeps duplicates out. With own octet 5 and known
    // address .40 the order is 40, 4, 6, 3, 7, 2, 8, 9, 10 and so on up to 254, then 1: 253
    // addresses.
    QSet<int> taken;
    QList<int> order;
    const auto take = [&](int octet) {
        if (!taken.contains(octet)) {
            taken.insert(octet);
            order.append(octet);
        }
    };
    // The own octet is marked but not appended, so this machine does not probe itself, even when
    // its address is among the known ones.
    if (ownOctet)
        taken.insert(*ownOctet);
    for (const QString &ip : knownIps) {
        bool ok = false;
        // Only the last part of the address is used, and it is later joined to the scanned subnet.
        // Text that is no number, 0 and 255 are dropped.
        const int octet = ip.section(QLatin1Char('.'), -1).toInt(&ok);
        if (ok && octet >= 1 && octet <= 254)
            take(octet);
    }
    if (ownOctet) {
        const int own = *ownOctet;
        for (int d = 1; d <= 254; ++d) {
            // The lower side stops at 2 so that .1 is left for the end. Both sides are checked on
            // their own because one runs out earlier: from 5, distance 4 gives only 9.
            if (own - d >= 2 && own - d <= 254)
                take(own - d);
            if (own + d >= 1 && own + d <= 254)
                take(own + d);
        }
    }
    // Without an own octet this loop supplies every address not already known; after a walk
    // outwards from an octet in 1..254 it finds nothing new.
    for (int octet = 2; octet <= 254; ++octet)
        take(octet);
    take(1);

    QStringList ips;
    ips.reserve(order.size());
    const QString prefix = subnet + QLatin1Char('.');
    for (int octet : order)
        ips.append(prefix + QString::number(octet));
    return ips;
}

// ------------------------------------------------------------------ scanner state

struct DeviceScanner::Impl {
    std::shared_ptr<KnownDeviceIpStore> knownIps;
    DeviceScannerOptions options;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<HttpClient> https;
    // The token of the scan started last. A second scan overwrites it, so abort reaches only that
    // one.
    std::optional<HttpCancelToken> currentToken;
    bool disposed = false;

    void clearChange(const QString &serial) const
    {
        if (options.access)
            options.access->of(serial).metPin();
    }
};

namespace {

using ImplPtr = std::shared_ptr<DeviceScanner::Impl>;

// State shared by all probes of one scan, kept alive by the shared pointer each probe holds. It
// has no lock, so the probes must resume on one thread.
struct ScanRun {
    HttpCancelToken token;
    DeviceScanner::FoundCallback onFound;
    DeviceScanner::ProgressCallback onProgress;
    QList<DevDevice> found;
    int probed = 0;
    /// A failure that escaped the probe zone (from a callback); ends the walk.
    std::optional<QString> escaped;
    /// A probe was cancelled: not every address was checked.
    bool probeCancelled = false;
};

HttpRequest descriptorRequest(bool https, const QString &ip, int port, const std::optional<HttpCancelToken> &token)
{
    HttpRequest request = HttpRequest::get(descriptorUrl(https, ip, port));
    if (token)
        request = request.withCancelToken(*token);
    return request;
}

/// Compares the certificate of an HTTPS answer with the one trusted for the serial.
QCoro::Task<bool> certificateChanged(ImplPtr d, DevDevice device, QString presented)
{
    const QString serial = device.sn();
    // Without a serial number, a fingerprint or a store there is nothing to compare; false then
    // means that no change was established.
    if (serial.isEmpty() || presented.isEmpty() || !d->options.certificateStore)
        co_return false;
    DevicePasswordCache &cache = *d->options.certificateStore;
    const std::optional<QString> trusted = co_await cache.readFingerprint(serial);
    // An empty stored fingerprint counts as none. The certificate presented now is recorded and
    // becomes what later probes compare with.
    if (!trusted || trusted->isEmpty()) {
        co_await cache.writeFingerprint(serial, presented);
        AppLogger::debug(QStringLiteral("Trusting the certificate of %1 (SN %2) on first contact").arg(device.ipAddress(), serial));
        d->clearChange(serial);
        co_return false;
    }
    // Hex digits may be stored in either case, so "AB12" and "ab12" are the same fingerprint.
    if (trusted->compare(presented, Qt::CaseInsensitive) == 0) {
        d->clearChange(serial);
        co_return false;
    }
    AppLogger::warn(QStringLiteral("Device %1 (SN %2) presents another certificate than the one trusted for it — "
                                   "not trusting it")
                        .arg(device.ipAddress(), serial));
    // The stored fingerprint is left as it was, so the next probe comes to the same result until
    // the new certificate is accepted.
    if (d->options.access)
        d->options.access->report({serial, device.ipAddress(), presented, *trusted});
    co_return true;
}

// Failures of the two requests end in the result, not in an exception. The caller learns from
// cancelled whether the address was really checked, and from certificateChanged whether the device
// answered with another certificate.
QCoro::Task<ProbeResult> probeImpl(ImplPtr d, QString ip, std::optional<HttpCancelToken> token)
{
    ProbeResult result;
    if (d->disposed)
        co_return result;
    const bool logFailures = ip.endsWith(QLatin1String(".1"));

    // Plain HTTP first; any failure ends the probe.
    std::optional<QString> httpFailure;
    std::optional<DevDevice> httpDevice;
    try {
        const HttpResponse response = co_await d->http->send(descriptorRequest(false, ip, d->options.httpPort, token));
        httpDevice = readDescriptor(response, ip, false);
        if (httpDevice) {
            AppLogger::debug(QStringLiteral("Successfully found ondrel device at %1").arg(ip));
            AppLogger::debug(QStringLiteral("data: %1").arg(bodyText(response)));
        }
    } catch (const std::exception &e) {
        httpFailure = failureText(e);
        result.cancelled = isCancel(e);
    }
    if (httpFailure) {
        if (logFailures)
            AppLogger::debug(QStringLiteral("Probe http://%1 failed: %2").arg(ip, *httpFailure));
        co_return result;
    }
    // An HTTP answer without a descriptor, such as status 204, leaves the device empty but still
    // goes on to HTTPS; only an exception ended the probe above.
    result.device = httpDevice;
    // The scanner may have been disposed while the request was awaited. No HTTPS request is
    // started then, but a device already found is still returned.
    if (d->disposed)
        co_return result;

    // Then HTTPS; its answer wins, its failure leaves the HTTP result.
    std::optional<QString> httpsFailure;
    std::optional<DevDevice> httpsDevice;
    QString presented;
    try {
        const HttpResponse response = co_await d->https->send(descriptorRequest(true, ip, d->options.httpsPort, token));
        httpsDevice = readDescriptor(response, ip, true);
        // Copied out here because the response ends with the try block, while the comparison runs
        // after it.
        presented = response.peerCertificateSha256();
        if (httpsDevice) {
            AppLogger::debug(QStringLiteral("Successfully found ondrel device at https %1").arg(ip));
            AppLogger::debug(QStringLiteral("data: %1").arg(bodyText(response)));
        }
    } catch (const std::exception &e) {
        httpsFailure = failureText(e);
        // A cancelled HTTPS request keeps the device found over HTTP but marks the probe, so the
        // scan counts as incomplete.
        result.cancelled = isCancel(e);
    }
    if (httpsFailure) {
        if (logFailures)
            AppLogger::debug(QStringLiteral("Probe https://%1 failed: %2").arg(ip, *httpsFailure));
        co_return result;
    }
    if (!httpsDevice)
        co_return result;
    // The device is set before its certificate is compared: one with a changed certificate is
    // still found and only carries the mark.
    result.device = httpsDevice;
    result.certificateChanged = co_await certificateChanged(d, *httpsDevice, presented);
    co_return result;
}

/// Counts a completed probe and reports it; a failing callback ends the walk.
void reportProbe(ScanRun &run, const ProbeResult &result)
{
    // The count goes up before the callbacks run, so it stays right when one throws. Progress
    // comes before the device, so an onProgress that throws skips the rest of this step. Only the
    // first failure is kept.
    try {
        ++run.probed;
        run.probeCancelled = run.probeCancelled || result.cancelled;
        if (run.onProgress)
            run.onProgress(run.probed);
        if (result.device) {
            run.found.append(*result.device);
            if (run.onFound)
                run.onFound(*result.device);
        }
    } catch (const std::exception &e) {
        if (!run.escaped)
            run.escaped = describeFailure(e);
    } catch (...) {
        if (!run.escaped)
            run.escaped = QStringLiteral("unknown error");
    }
}

QCoro::Task<> probeAndReport(ImplPtr d, std::shared_ptr<ScanRun> run, QString ip)
{
    // The probe gets the scan's token, so cancelling it reaches the requests already under way.
    const ProbeResult result = co_await probeImpl(d, ip, run->token);
    reportProbe(*run, result);
}

QCoro::Task<> runBatch(ImplPtr d, std::shared_ptr<ScanRun> run, QStringList ips)
{
    std::vector<QCoro::Task<>> probes;
    probes.reserve(size_t(ips.size()));
    // A QCoro task starts when it is called and runs to its first suspension, so after this loop
    // all requests of the batch are under way. The loop below only waits, and the batch lasts as
    // long as its slowest probe.
    for (const QString &ip : ips)
        probes.push_back(probeAndReport(d, run, ip));
    for (QCoro::Task<> &probe : probes)
        co_await std::move(probe);
}

// size must be at least 1, or the loop would not advance; scanImpl sees to that with qMax. 253
// addresses in batches of 50 give five full batches and one of 3.
QList<QStringList> splitBatches(const QStringList &ips, int size)
{
    QList<QStringList> batches;
    for (qsizetype i = 0; i < ips.size(); i += size)
        batches.append(ips.mid(i, size));
    return batches;
}

QString scanStartLine(const QString &subnet, std::optional<int> ownOctet, const QStringList &known)
{
    const QString near = ownOctet ? QString::number(*ownOctet) : QStringLiteral("nothing");
    if (known.isEmpty())
        return QStringLiteral("Scanning %1.* — no known addresses, starting near %2").arg(subnet, near);
    return QStringLiteral("Scanning %1.* — probing %2 known address(es) first (%3), then near %4")
        .arg(subnet)
        .arg(known.size())
        .arg(known.join(QStringLiteral(", ")), near);
}

// Asked between batches. A callback failure does not cancel the token, so the probes of the
// running batch finish first.
bool shouldRunBatch(const ScanRun &run)
{
    return !run.token.isCancelled() && !run.escaped;
}

QStringList foundAddresses(const QList<DevDevice> &found)
{
    QStringList ips;
    for (const DevDevice &device : found)
        ips.append(device.ipAddress());
    return ips;
}

QCoro::Task<QList<DevDevice>> scanImpl(ImplPtr d, QString subnet, std::optional<int> ownOctet,
                                       DeviceScanner::FoundCallback onFound, DeviceScanner::ProgressCallback onProgress)
{
    auto run = std::make_shared<ScanRun>();
    run->onFound = std::move(onFound);
    run->onProgress = std::move(onProgress);
    // Published before the first await, so that abort can reach this scan from the moment it is
    // suspended.
    d->currentToken = run->token;

    const QStringList known = d->knownIps ? d->knownIps->ipsFor(subnet) : QStringList();
    AppLogger::info(scanStartLine(subnet, ownOctet, known));
    const QList<QStringList> batches = splitBatches(orderedScanIps(subnet, ownOctet, known), qMax(1, d->options.batchSize));

    // A stopped scan still passes over the remaining batches, but does not start them.
    for (const QStringList &batch : batches) {
        if (shouldRunBatch(*run))
            co_await runBatch(d, run, batch);
    }
    if (run->escaped)
        AppLogger::trace(QStringLiteral("Device scan: ignoring post-cancel error: %1").arg(*run->escaped));

    // A cancelled probe (the app ending) leaves its address unchecked, as an abort does.
    const bool cancelled = run->token.isCancelled() || run->probeCancelled;
    // A newer scan may have put its own token here meanwhile. Comparing the states clears the
    // field only when it still belongs to this scan.
    if (d->currentToken && d->currentToken->state() == run->token.state())
        d->currentToken.reset();
    // A cancelled scan did not reach every address, so its list is not stored: known devices it
    // had not come to yet would be missing from it.
    if (d->knownIps && !cancelled)
        co_await d->knownIps->remember(subnet, foundAddresses(run->found));
    else if (d->knownIps)
        AppLogger::debug(QStringLiteral("Scan of %1.* was aborted — keeping the known addresses it did not get to re-check")
                             .arg(subnet));
    // The devices found so far are returned after an abort as well.
    co_return run->found;
}

} // namespace

// ------------------------------------------------------------------ DeviceScanner

DeviceScanner::DeviceScanner(std::shared_ptr<KnownDeviceIpStore> knownIps, DeviceScannerOptions options)
    : d(std::make_shared<Impl>())
{
    d->knownIps = std::move(knownIps);
    d->options = options;

    HttpClientOptions base;
    base.connectTimeout = options.connectTimeout;
    base.receiveTimeout = options.receiveTimeout;
    // Any host of the network may answer a probe: it ends within its connect and
    // receive budget, and a descriptor is small.
    base.deadline = options.connectTimeout + options.receiveTimeout;
    // Limits how much a single answering host can make the scanner hold in memory.
    base.maxBodyBytes = options.maxDescriptorBytes;
    base.redirectPolicy = HttpRedirectPolicy::SameOrigin;
    base.responseType = HttpResponseType::Auto;
    base.transport = &probeTransport();
    d->http = std::make_unique<HttpClient>(base);

    // A copy, so that the accepting certificate policy set below applies to the HTTPS client
    // alone.
    HttpClientOptions tls = base;
    // Bare addresses with self-signed certificates: the handshake is accepted and the
    // certificate compared with the trusted one once the descriptor names the device.
    // Nothing secret is sent on this connection.
    tls.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
    d->https = std::make_unique<HttpClient>(tls);
}

DeviceScanner::~DeviceScanner()
{
    // Probes still running hold the shared state themselves; closing the clients and setting the
    // flag makes them end without the scanner object.
    dispose();
}

QCoro::Task<std::optional<DevDevice>> DeviceScanner::probeIp(QString ip, std::optional<HttpCancelToken> cancelToken)
{
    const ProbeResult result = co_await probeImpl(d, std::move(ip), std::move(cancelToken));
    // The cancelled and certificateChanged marks are dropped here; a caller that needs them uses
    // probe.
    co_return result.device;
}

QCoro::Task<ProbeResult> DeviceScanner::probe(QString ip, std::optional<HttpCancelToken> cancelToken)
{
    // The task is handed on without a coroutine of its own. It holds a copy of d, so it does not
    // depend on this object once started.
    return probeImpl(d, std::move(ip), std::move(cancelToken));
}

QCoro::Task<QList<DevDevice>> DeviceScanner::scanSubnet(QString subnet, std::optional<int> ownOctet, FoundCallback onFound,
                                                        ProgressCallback onProgress)
{
    return scanImpl(d, std::move(subnet), ownOctet, std::move(onFound), std::move(onProgress));
}

void DeviceScanner::abort()
{
    // The running scan has its own copy of the token and sees the cancel there. Single probes
    // started with another token go on, and without a running scan only the log line is written.
    if (d->currentToken) {
        d->currentToken->cancel();
        d->currentToken.reset();
    }
    AppLogger::info(QStringLiteral("Device scan aborted!"));
}

void DeviceScanner::dispose()
{
    if (d->disposed)
        return;
    // The flag is set before the clients close, so a probe that resumes because its request was
    // cut off already sees it and starts no further request.
    d->disposed = true;
    d->http->close();
    d->https->close();
}

bool DeviceScanner::isDisposed() const
{
    return d->disposed;
}

// May be null: scans then have no known addresses to begin with and store none at the end.
const std::shared_ptr<KnownDeviceIpStore> &DeviceScanner::knownIps() const
{
    return d->knownIps;
}

const DeviceScannerOptions &DeviceScanner::options() const
{
    return d->options;
}

} // namespace ondrel
