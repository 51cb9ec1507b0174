/*
 * Sends readings, setup writes and restarts to devices over HTTP or HTTPS and turns the answers
 * into results or exceptions. A configuration write passes through writeConfigWithFallback,
 * writeWithRetry and sendSetupWith down to sendToDevice, which checks the device's certificate
 * against the pin stored for its serial number. The key cache is the shared state: it supplies
 * keys and pins, and its access records decide whether a key may be sent and learn how the device
 * answered it. The order matters: a key's standing is checked before the request is built, and the
 * answer is noted afterwards. Wi-Fi meter calls bypass this path and use plain HTTP directly.
 */
#include "ondrel_device_api/repository/http_device_repository.h"

#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/ct_ratio.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/setup_secrets.h"

#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/http/http_connection_group.h"
#include "ondrel_core/http/http_send_once.h"
#include "ondrel_core/utils/errors.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace ondrel {

namespace {

// Counts the first try too, so a write that keeps failing is sent three times with two waits
// between.
constexpr int kWriteAttempts = 3;

QString baseUrl(bool https, const QString &address)
{
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + address;
}

// A missing status, as after a time-out, is not a refusal, so a lost connection never counts
// against a key.
bool isAuthStatus(std::optional<int> status)
{
    return status && (*status == 401 || *status == 403);
}

/// The inner error's text, or the message when there is no inner error.
QString innerOrMessage(const HttpException &e)
{
    return e.innerError() ? e.innerError()->text : e.message();
}

/// The message, or the inner error's text when there is no message.
QString messageOrInner(const HttpException &e)
{
    if (!e.message().isEmpty())
        return e.message();
    return e.innerError() ? e.innerError()->text : QString();
}

/// A value of a device's answer for a message: a short excerpt of a text, a scalar as
/// written, and only the kind and size of an array or object (never written out again:
/// its size and shape are the device's choice).
QString jsonValueText(const Json &value)
{
    if (value.is_string()) {
        // Bound by reference because fromRawData does not copy: the bytes must stay in place until
        // excerpt has returned.
        const std::string &text = value.get_ref<const std::string &>();
        return AppLogger::excerpt(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    }
    if (value.is_array())
        return QStringLiteral("an array of %1 items").arg(value.size());
    if (value.is_object())
        return QStringLiteral("an object of %1 members").arg(value.size());
    // Only scalars get here, so dump() stays short: true gives "true" and 12 gives "12".
    return fromStd(value.dump());
}

} // namespace

// Decides whether writeWithRetry may send a write again. An answer with an error status, a refused
// certificate and a cancelled request all fall to the default and are final, since repeating them
// would not change the outcome.
bool isTransientHttpError(const HttpException &error)
{
    switch (error.type()) {
    case HttpFailureType::ConnectionTimeout:
    case HttpFailureType::SendTimeout:
    case HttpFailureType::ReceiveTimeout:
    case HttpFailureType::ConnectionError:
        return true;
    case HttpFailureType::Unknown:
        // An unknown failure is worth a retry only when its inner error shows that the connection
        // broke; without an inner error it is final.
        return error.innerError() && error.innerError()->isSocketOrProtocolError();
    default:
        return false;
    }
}

bool isTransientHttpError(const std::exception &error)
{
    if (auto *http = dynamic_cast<const HttpException *>(&error))
        return isTransientHttpError(*http);
    return false;
}

HttpDeviceRepository::HttpDeviceRepository(HttpClient &client, DevicePasswordCache &cache, Sleeper &sleeper,
                                           RandomSource &random, Options options)
    : m_client(client), m_cache(cache), m_sleeper(sleeper), m_random(random), m_options(options)
{
}

HttpDeviceRepository::~HttpDeviceRepository()
{
    // A write client that is destroyed cancels its running requests; keep it alive
    // instead when requests may still await it (the repository normally lives for the
    // whole run, so this only matters in tests).
    if (m_apWriteClient)
        m_apWriteClient->close(true);
}

namespace {

/// Owns what the repository refers to; a base, so it is built before the repository.
struct RepositoryServices {
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<DevicePasswordCache> cache;
};

// The order of the bases carries the ownership: the services are built first and destroyed last,
// so the references held by HttpDeviceRepository are valid even while its destructor closes the
// write client.
class OwningDeviceRepository final : private RepositoryServices, public HttpDeviceRepository {
public:
    // The parameters are already moved from when the second base is initialised, so it must
    // dereference the members client and cache, not c and k. The sleeper is only referred to and
    // has to outlive the repository.
    OwningDeviceRepository(std::shared_ptr<HttpClient> c, std::shared_ptr<DevicePasswordCache> k, Options options,
                           Sleeper &sleeper)
        : RepositoryServices{std::move(c), std::move(k)},
          HttpDeviceRepository(*client, *cache, sleeper, RandomSource::system(), std::move(options))
    {
    }
};

} // namespace

std::shared_ptr<HttpDeviceRepository> HttpDeviceRepository::create(std::shared_ptr<HttpClient> client,
                                                                   std::shared_ptr<DevicePasswordCache> cache,
                                                                   Options options, Sleeper &sleeper)
{
    // Checked here because the constructor of OwningDeviceRepository dereferences both pointers.
    if (!client || !cache)
        throw StateError(QStringLiteral("HttpDeviceRepository::create needs a client and a key cache"));
    return std::make_shared<OwningDeviceRepository>(std::move(client), std::move(cache), std::move(options), sleeper);
}

// Built at the first write to an access-point address and then kept, because destroying an
// HttpClient cancels the requests still running on it.
HttpClient &HttpDeviceRepository::apClient()
{
    if (!m_apWriteClient) {
        // Same connection pool and certificate handling as the shared client; only the
        // time-outs differ.
        HttpClientOptions o = m_client.options();
        o.connectTimeout = m_options.apConnectTimeout;
        o.receiveTimeout = m_options.apReceiveTimeout;
        // The copied deadline belongs to the shared client's time-outs and has to be replaced as
        // well. With 5 s and 10 s there it would be 15 s, which would cut off a call allowed 15 s
        // to connect and 15 s to receive.
        o.deadline = m_options.apConnectTimeout + m_options.apReceiveTimeout;
        m_apWriteClient = std::make_unique<HttpClient>(std::move(o));
    }
    return *m_apWriteClient;
}

// --- certificate pinning ----------------------------------------------------------

QCoro::Task<> HttpDeviceRepository::recordFingerprint(QString serial, QString fingerprint)
{
    // Both callers get here only when no pin was read for the serial number, so a known pin is not
    // replaced from this path. An empty fingerprint means no certificate was seen, and storing it
    // would leave a pin that nothing can match.
    if (serial.isEmpty() || fingerprint.isEmpty())
        co_return;
    co_await m_cache.writeFingerprint(serial, fingerprint);
}

// The common way to a device for keyed and keyless calls. Over HTTPS with a known serial number it
// adds three things to the request: a lease on the device's connections, a certificate policy
// built from the stored pin, and a second comparison once the answer is in. A certificate mismatch
// is reported before the exception leaves.
QCoro::Task<HttpResponse> HttpDeviceRepository::sendToDevice(HttpClient *client, DevDevice device, HttpRequest request,
                                                             bool once)
{
    const bool https = request.url.startsWith(QLatin1String("https:"));
    // Without HTTPS there is no certificate, and without a serial number no pin to look up, so the
    // request goes out under the client's own policy.
    if (!https || device.sn().isEmpty())
        co_return co_await (once ? sendOnce(*client, std::move(request)) : client->send(std::move(request)));

    const QString serial = device.sn();
    const std::optional<QString> pinned = co_await m_cache.readFingerprint(serial);
    // The device's connections stay open while its pin holds (see DeviceConnectionLease).
    const DeviceConnectionLease lease(serial, pinned.value_or(QString()));
    // The options are copied so that the time-outs of the client passed in still apply, which
    // matters for apClient(). The temporary client lives in the coroutine frame and so outlasts
    // the request it sends.
    HttpClientOptions pinnedOptions = client->options();
    pinnedOptions.transport = &lease.transport();
    HttpClient pinnedClient(std::move(pinnedOptions));
    request = withConnectionGroup(std::move(request), lease.connectionGroup());
    // Shared between the policy and this coroutine: the policy writes the fingerprint during the
    // handshake, and it is read below if the request fails.
    auto presented = std::make_shared<QString>();
    request.certificatePolicy = [pinned, presented](const HttpCertificateCheck &check) {
        *presented = check.leafSha256;
        // The fingerprint is stored only after an answer, not here, so a handshake that leads to
        // nothing does not create a pin.
        if (!pinned)
            return true; // first contact: trust, and remember once an answer came
        // An empty fingerprint fails the check rather than passing as unknown. Case is ignored
        // because hex may be written either way: "AB12" matches "ab12".
        return !check.leafSha256.isEmpty() && pinned->compare(check.leafSha256, Qt::CaseInsensitive) == 0;
    };

    // Taken before the request is moved away; both are needed for the exception built after a
    // mismatching answer.
    const HttpMethod method = request.method;
    const QUrl url = pinnedClient.resolveUrl(request);
    // C++ does not allow co_await inside a catch block, so the handler only collects what
    // happened. The awaiting steps, such as asking for the certificate or storing the pin, follow
    // after it.
    std::exception_ptr failure;
    std::optional<HttpResponse> response;
    QString toRecord;
    std::optional<HttpException> handshakeFailure;
    try {
        response.emplace(co_await (once ? sendOnce(pinnedClient, std::move(request))
                                        : pinnedClient.send(std::move(request))));
    } catch (const HttpException &e) {
        failure = std::current_exception();
        // An error status is an answer too: a device that replies 401 at first contact has shown
        // its certificate, which is then pinned before the failure is passed on.
        if (!pinned && e.response())
            toRecord = e.response()->peerCertificateSha256();
        // Marks the pool stale, which takes effect at the next lease that finds it idle; requests
        // still running keep their group.
        if (e.type() == HttpFailureType::BadCertificate)
            DeviceConnectionLease::resetPool(serial);
        if (pinned && (e.type() == HttpFailureType::BadCertificate ||
                       (e.innerError() && e.innerError()->kind == HttpInnerError::Kind::Tls)))
            handshakeFailure = e;
    }
    if (handshakeFailure) {
        // The policy hears the certificate of the handshake it judged; a request that waited
        // for that connection fails with the handshake without hearing it: ask the device
        // (without a key) which certificate it presents.
        QString seen = *presented;
        if (seen.isEmpty())
            seen = (co_await presentedCertificate(device)).value_or(QString());
        // Only a certificate that was seen and differs turns the failure into a mismatch. If none
        // could be read, or it equals the pin, the handshake failed for another reason and the
        // original exception is rethrown unchanged.
        if (!seen.isEmpty() && pinned->compare(seen, Qt::CaseInsensitive) != 0) {
            DeviceConnectionLease::resetPool(serial);
            AppLogger::warn(QStringLiteral("Device %1 presented another certificate than the one trusted for %2 — "
                                           "nothing was sent")
                                .arg(device.ipAddress(), serial));
            const DeviceCertificateMismatch mismatch{serial, device.ipAddress(), seen, *pinned};
            // Awaited before the exception is made, so the device is already marked when the
            // caller learns of the failure.
            co_await reportMismatch(mismatch);
            // Replaces the caught exception but keeps its message, method and URL. It is still an
            // HttpException of type BadCertificate, so isTransientHttpError does not let it be
            // retried.
            failure = std::make_exception_ptr(DeviceCertificateChangedException(*handshakeFailure, mismatch));
        }
    }
    if (failure) {
        if (!toRecord.isEmpty())
            co_await recordFingerprint(serial, toRecord);
        std::rethrow_exception(failure);
    }
    // Empty when the answer carries no certificate; the comparison and the recording below then
    // both do nothing.
    const QString seen = response->peerCertificateSha256();
    if (pinned && !seen.isEmpty() && pinned->compare(seen, Qt::CaseInsensitive) != 0) {
        // Only a connection that escaped the handshake check could get here; its answer
        // is not used, and the device's connections are not used again.
        DeviceConnectionLease::resetPool(serial);
        AppLogger::warn(QStringLiteral("Device %1 answered with another certificate than the one trusted for %2")
                            .arg(device.ipAddress(), serial));
        const DeviceCertificateMismatch mismatch{serial, device.ipAddress(), seen, *pinned};
        co_await reportMismatch(mismatch);
        throw DeviceCertificateChangedException(
            HttpException(HttpFailureType::BadCertificate,
                          QStringLiteral("The device presented another certificate than the one trusted"), method, url),
            mismatch);
    }
    if (!pinned)
        co_await recordFingerprint(serial, seen);
    else if (!seen.isEmpty())
        m_cache.access().of(serial).metPin(); // the device presents its pin: nothing in question
    co_return std::move(*response);
}

// Compares the pin the request used with the one stored now. If the request went out under A and
// the user has since trusted B, the cache returns B, which differs from A, and nothing is
// reported. The caller still throws its exception in that case.
QCoro::Task<> HttpDeviceRepository::reportMismatch(DeviceCertificateMismatch mismatch)
{
    // A request that set out before the user trusted another certificate meets the old pin:
    // that is no change any more.
    const std::optional<QString> pinnedNow = co_await m_cache.readFingerprint(mismatch.serial);
    if (!pinnedNow || pinnedNow->compare(mismatch.trusted, Qt::CaseInsensitive) != 0)
        co_return;
    // The device is marked as a scan marks it: its tiles show the warning, and its pages
    // ask about the certificate.
    m_cache.access().report({mismatch.serial, mismatch.ipAddress, mismatch.presented, mismatch.trusted});
}

// Lets sendToDevice learn the certificate when its own handshake did not tell. It counts only if
// the answering device names the expected serial number, so another device that took over the
// address is not mistaken for a changed certificate.
QCoro::Task<std::optional<QString>> HttpDeviceRepository::presentedCertificate(DevDevice device)
{
    const QString address = device.ipAddress();
    // Without a serial number the answer could not be matched to the device.
    if (device.sn().isEmpty())
        co_return std::nullopt;
    try {
        // On a connection of its own: a pooled one holds the certificate of its handshake.
        // The descriptor is asked for because it carries nothing of a key, and because it
        // tells that the same device answers.
        HttpRequest request = HttpRequest::get(baseUrl(true, address) + QStringLiteral("/ondrel_dev.jsn"));
        // Takes whatever is presented, because a refused handshake would give no descriptor to
        // identify the device by.
        request.certificatePolicy = [](const HttpCertificateCheck &) { return true; };
        // Goes straight to sendOnce: sendToDevice would apply the pin, fail in the same way and
        // call this method again.
        const HttpResponse response = co_await sendOnce(m_client, std::move(request));
        const QString seen = response.peerCertificateSha256();
        if (!response.isJson() || !response.json().is_object()) {
            AppLogger::warn(
                QStringLiteral("Device %1 answered its descriptor over https with no JSON object").arg(address));
            co_return std::nullopt;
        }
        const DevDevice answered = DevDevice::fromDiscovery(response.json(), address, true);
        if (answered.sn() != device.sn()) {
            AppLogger::warn(QStringLiteral("Another device answers at %1 (SN %2, not %3)")
                                .arg(address, answered.sn(), device.sn()));
            co_return std::nullopt;
        }
        if (seen.isEmpty())
            co_return std::nullopt;
        co_return seen;
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Reading the certificate of %1 failed: %2").arg(address, describeFailure(e)));
    }
    co_return std::nullopt;
}

// --- device HTTP access -------------------------------------------------------------

QCoro::Task<HttpResponse> HttpDeviceRepository::sendSetup(DevDevice device, DeviceParams parameters)
{
    return sendSetupWith(std::move(device), std::move(parameters), std::nullopt);
}

QCoro::Task<HttpResponse> HttpDeviceRepository::sendSetupOnce(DevDevice device, DeviceParams parameters)
{
    return sendSetupWith(std::move(device), std::move(parameters), std::nullopt, true);
}

// Has to run before a key is put into a request. It returns quietly when there is no key or no
// serial number, as no standing can be looked up then, and throws for any standing other than
// usable.
void HttpDeviceRepository::refuseUnsendableKey(const DevDevice &device, const std::optional<QString> &key)
{
    if (!key || key->isEmpty() || device.sn().isEmpty())
        return;
    const QString serial = device.sn();
    const KeyStanding standing = m_cache.access().of(serial).standingOf(key);
    if (standing == KeyStanding::usable) {
        // Forgetting the serial number here makes a later refusal be logged again.
        m_refusedKeys.remove(serial);
        return;
    }
    // Told once, not at every reading of a page that goes on polling.
    if (!m_refusedKeys.contains(serial)) {
        m_refusedKeys.insert(serial);
        AppLogger::info(QStringLiteral("Device %1: the key held for it %2 — not sent until a key is given")
                            .arg(device.ipAddress(),
                                 standing == KeyStanding::refused
                                     ? QStringLiteral("was refused by the device")
                                     : QStringLiteral("was withdrawn when its new certificate was trusted")));
    }
    // The key is taken out of the device handed over, so the catcher does not pick up the same
    // unusable key again.
    throw DeviceAuthRequiredException(device.withPassword(std::nullopt));
}

// To be read before the request leaves. It is handed back with the answer, so the verdict on a key
// is tied to the time of sending and not to the time the answer arrived.
quint64 HttpDeviceRepository::sendingMoment(const DevDevice &device)
{
    return m_cache.access().of(device.sn()).moment();
}

// Only a clear verdict counts: 401 and 403 mark the key as refused, 200 to 299 as accepted. A 404
// or 500 says nothing about the key and leaves its standing as it was, and so does a failure
// without a status.
void HttpDeviceRepository::noteAnswer(const DevDevice &device, const std::optional<QString> &key,
                                      std::optional<int> status, quint64 sentAt)
{
    if (!key || key->isEmpty() || device.sn().isEmpty() || !status)
        return;
    DeviceAccess &access = m_cache.access().of(device.sn());
    if (isAuthStatus(status))
        access.keyRefused(*key, sentAt);
    else if (*status >= 200 && *status < 300)
        access.keyAccepted(*key, sentAt);
}

// Wraps sendToDevice so that the key's standing is updated from both outcomes, since a refusal
// usually arrives as an exception and a success as a response. The key is passed separately
// because the request no longer shows which one it carries.
QCoro::Task<HttpResponse> HttpDeviceRepository::sendKeyed(HttpClient *client, DevDevice device, HttpRequest request,
                                                          std::optional<QString> key, bool once)
{
    const quint64 sentAt = sendingMoment(device);
    std::optional<int> status;
    std::exception_ptr failure;
    std::optional<HttpResponse> response;
    try {
        response.emplace(co_await sendToDevice(client, device, std::move(request), once));
        status = response->status();
    } catch (const HttpException &e) {
        failure = std::current_exception();
        status = e.status();
    }
    noteAnswer(device, key, status, sentAt);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*response);
}

// Builds the setup request for normal writes, single sends, the HTTPS probe and the key check.
// checksKey skips the standing check, so that verifyPassword can try a key that is currently
// marked as refused.
QCoro::Task<HttpResponse> HttpDeviceRepository::sendSetupWith(DevDevice device, DeviceParams parameters,
                                                             std::optional<HttpCancelToken> cancel, bool once,
                                                             bool checksKey)
{
    // An address in access-point mode gets the client with its own time-outs; the request is
    // otherwise the same.
    HttpClient *client = isApModeIp(device.ipAddress()) ? &apClient() : &m_client;
    const QString url = baseUrl(device.isHttps(), device.ipAddress()) + QStringLiteral("/setup.jsn");
    HttpRequest request;
    if (!device.isHttps()) {
        request = HttpRequest::get(url).withQuery(std::move(parameters));
    } else {
        DeviceParams form = std::move(parameters);
        const std::optional<QString> &key = device.password();
        if (!checksKey)
            refuseUnsendableKey(device, key);
        if (key && !key->isEmpty()) {
            // A "pw" given by the caller is dropped first, so the form carries the key exactly
            // once. Without a key the caller's parameters go out untouched.
            form.erase(std::remove_if(form.begin(), form.end(),
                                      [](const auto &p) { return p.first == QLatin1String("pw"); }),
                       form.end());
            form.append({QStringLiteral("pw"), *key});
        }
        request = HttpRequest::post(url, HttpBody::form(std::move(form)));
    }
    if (cancel)
        request = request.withCancelToken(*cancel);
    if (!device.isHttps())
        co_return co_await sendToDevice(client, std::move(device), std::move(request), once);
    // Copied before the call because the device is moved into the same argument list, and the
    // order in which arguments are evaluated is not fixed.
    const std::optional<QString> key = device.password();
    co_return co_await sendKeyed(client, std::move(device), std::move(request), key, once);
}

QCoro::Task<HttpResponse> HttpDeviceRepository::readData(DevDevice device)
{
    const QString url = baseUrl(device.isHttps(), device.ipAddress()) + QStringLiteral("/data.jsn");
    HttpRequest request;
    if (!device.isHttps()) {
        request = HttpRequest::get(url);
    } else {
        refuseUnsendableKey(device, device.password());
        HttpParams form;
        if (device.password() && !device.password()->isEmpty())
            form.append({QStringLiteral("pw"), *device.password()});
        // Without a key the form is simply empty; the request is still a POST.
        request = HttpRequest::post(url, HttpBody::form(std::move(form)));
    }
    if (!device.isHttps())
        co_return co_await sendToDevice(&m_client, std::move(device), std::move(request));
    const std::optional<QString> key = device.password();
    co_return co_await sendKeyed(&m_client, std::move(device), std::move(request), key);
}

// Over HTTPS a chart needs a log-in first: openSession posts the key, then the chart is read, and
// a 401 leads to one more log-in and read. The key is judged by the chart's answer, not by the
// log-in's.
QCoro::Task<HttpResponse> HttpDeviceRepository::readChart(DevDevice device, DeviceParams query)
{
    const QString url = baseUrl(device.isHttps(), device.ipAddress()) + QStringLiteral("/chart.jsn");
    // Statuses below 500 come back as responses, so the 401 that calls for another log-in can be
    // tested without catching an exception.
    const HttpRequest request = HttpRequest::get(url).withQuery(std::move(query)).withAcceptStatus(httpStatus::below(500));
    if (!device.isHttps())
        co_return co_await sendToDevice(&m_client, device, request);

    // The log-in and the reads that follow share the device's connections.
    std::unique_ptr<DeviceConnectionLease> lease;
    // Each sendToDevice takes a lease of its own, so the count goes from 1 to 2 and back to 1.
    // Without this outer lease it would drop to 0 between the requests, and the pool could then be
    // forgotten or renewed in between.
    if (!device.sn().isEmpty()) {
        const std::optional<QString> pinned = co_await m_cache.readFingerprint(device.sn());
        lease = std::make_unique<DeviceConnectionLease>(device.sn(), pinned.value_or(QString()));
    }
    // Read before the log-in, because that is the first request to carry the key.
    const quint64 sentAt = sendingMoment(device);
    const std::optional<QString> key = co_await openSession(device);
    HttpResponse first = co_await sendToDevice(&m_client, device, request);
    // Only 401 asks for another log-in; a 403 is handed back at once and noted against the key.
    if (first.status() != 401) {
        noteAnswer(device, key, first.status(), sentAt);
        co_return first;
    }
    co_await openSession(device);
    // Tried once only: a second 401 is noted as a refusal and returned to the caller, so a wrong
    // key cannot cause a loop.
    HttpResponse second = co_await sendToDevice(&m_client, device, request);
    noteAnswer(device, key, second.status(), sentAt);
    co_return second;
}

// Returns the key it used so that readChart can note the answer against it, or none when no log-in
// took place.
QCoro::Task<std::optional<QString>> HttpDeviceRepository::openSession(DevDevice device)
{
    std::optional<QString> key = device.password();
    // The cache is asked only when the device has no key at all. An empty key counts as given and
    // leads to a read without a log-in.
    if (!key)
        key = co_await m_cache.read(device.sn());
    if (!key || key->isEmpty())
        co_return std::nullopt; // the chart read goes out without a log-in
    // Stands outside the try block on purpose: a key that may not be sent ends the whole chart
    // read with DeviceAuthRequiredException.
    refuseUnsendableKey(device, key);
    const QString url = baseUrl(true, device.ipAddress()) + QStringLiteral("/auth.jsn");
    HttpRequest request = HttpRequest::post(url, HttpBody::form({{QStringLiteral("pw"), *key}}))
                              .withAcceptStatus(httpStatus::below(500));
    try {
        co_await sendToDevice(&m_client, device, std::move(request));
    } catch (const HttpException &) {
        // The chart read that follows tells whether the log-in was needed.
    }
    co_return key;
}

// Gives false for a refused key and rethrows other HTTP failures, so a time-out is not reported as
// a wrong key.
QCoro::Task<bool> HttpDeviceRepository::verifyPassword(DevDevice device, QString key)
{
    const DevDevice withKey = device.withPassword(key);
    try {
        // Empty parameters make this a write that changes no setting; the last argument lets the
        // key through whatever its standing.
        const HttpResponse response = co_await sendSetupWith(withKey, {}, std::nullopt, false, true);
        co_return response.status() == 200;
    } catch (const HttpException &e) {
        if (!isAuthStatus(e.status()))
            throw;
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> HttpDeviceRepository::fetchDevKeyFromToken(QString ipAddress, QString token)
{
    try {
        // Only an address is known here, no serial number, so the request uses the shared client
        // without a pin.
        const HttpRequest request = HttpRequest::get(baseUrl(true, ipAddress) + QStringLiteral("/go"))
                                        .withQuery({{QStringLiteral("token"), token}})
                                        .withResponseType(HttpResponseType::Text);
        const HttpResponse response = co_await m_client.send(request);
        // Captures the quoted text that follows the quoted name: from 'ondrel_go_pw', 'abc123' it
        // takes abc123. Spaces around the comma are allowed, and an empty value does not match.
        static const QRegularExpression assignment(QStringLiteral(R"(ondrel_go_pw'\s*,\s*'([^']+)')"));
        const QRegularExpressionMatch m = assignment.match(response.text());
        if (m.hasMatch()) {
            const QString key = m.captured(1);
            // Only the length is logged, never the key itself.
            AppLogger::info(QStringLiteral("Recovered device key from token (len %1)").arg(key.size()));
            co_return key;
        }
        AppLogger::warn(QStringLiteral("Token exchange: ondrel_go_pw not found in /go response"));
    } catch (const HttpException &e) {
        AppLogger::warn(QStringLiteral("Token exchange failed: ") + e.toString());
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Token exchange failed: ") + describeFailure(e));
    }
    co_return std::nullopt;
}

QCoro::Task<DeviceWriteResult> HttpDeviceRepository::writeConfig(DevDevice device, DeviceParams parameters)
{
    // The texts of a failed write never carry its query (the Wi-Fi password travels
    // there over plain HTTP) nor a device key.
    std::optional<QString> key = device.password();
    // The cached key is looked up although the first write may not use it: the HTTPS fall-back can
    // send it, so it must be among the texts to hide.
    if (!key)
        key = co_await m_cache.read(device.sn());
    // Has to be collected before the parameters are moved into the call below.
    const QStringList secrets = setupSecretForms(parameters, key);
    std::exception_ptr failure;
    try {
        co_return co_await writeConfigWithFallback(std::move(device), std::move(parameters));
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowWithoutSecrets(failure, secrets);
}

// Tries the device as given, and moves to HTTPS only when a plain write got 401 or 403 and an
// HTTPS listener answers. The original failure is kept and rethrown whenever the fall-back does
// not apply, so the caller sees the first cause.
QCoro::Task<DeviceWriteResult> HttpDeviceRepository::writeConfigWithFallback(DevDevice device, DeviceParams parameters)
{
    std::exception_ptr plainFailure;
    std::optional<int> status;
    try {
        HttpResponse response = co_await writeWithRetry(device, parameters);
        co_return DeviceWriteResult{device, std::move(response)};
    } catch (const HttpException &e) {
        plainFailure = std::current_exception();
        status = e.status();
    }
    // Anything but a client error has left already.
    if (device.isHttps() || !isAuthStatus(status))
        std::rethrow_exception(plainFailure);
    if (!co_await httpsListenerAnswers(device))
        std::rethrow_exception(plainFailure);

    std::optional<QString> key = device.password();
    if (!key)
        key = co_await m_cache.read(device.sn());
    const QString address = device.ipAddress();
    if (!key || key->isEmpty()) {
        AppLogger::warn(QStringLiteral("Device %1 rejected the http write (%2) and no Devicekey is cached — "
                                       "asking the UI to prompt for it")
                            .arg(address)
                            .arg(*status));
        throw DeviceAuthRequiredException(device);
    }
    AppLogger::info(QStringLiteral("Device %1 rejected the http write (%2) — retrying over https with the "
                                   "cached Devicekey")
                        .arg(address)
                        .arg(*status));
    // The result returns this device, so follow-up calls start on HTTPS with the key and do not
    // repeat the refused plain write.
    const DevDevice httpsDevice = device.withIsHttps(true).withPassword(*key);

    std::exception_ptr httpsFailure;
    std::optional<int> httpsStatus;
    try {
        HttpResponse response = co_await writeWithRetry(httpsDevice, parameters);
        co_return DeviceWriteResult{httpsDevice, std::move(response)};
    } catch (const HttpException &e) {
        httpsFailure = std::current_exception();
        httpsStatus = e.status();
    }
    if (!isAuthStatus(httpsStatus))
        std::rethrow_exception(httpsFailure);

    // The device refused the key over HTTPS too. A cached key that the device no longer
    // takes would fail every later upload: forget it and let the UI ask for the key.
    const std::optional<QString> cached = co_await m_cache.read(device.sn());
    // A key that came with the device and is not the cached one is the caller's own: the cache
    // stays as it is and the caller gets the HTTPS failure. Comparing again also spares a key that
    // was replaced while the write was running.
    if (!cached || *cached != *key)
        std::rethrow_exception(httpsFailure);
    // Still the same device: its pin stays.
    co_await m_cache.removeKey(device.sn());
    AppLogger::warn(QStringLiteral("Device %1 refused the cached Devicekey over https (%2) — removed it, asking the "
                                   "UI to prompt for it")
                        .arg(address)
                        .arg(*httpsStatus));
    throw DeviceAuthRequiredException(device.withPassword(std::nullopt));
}

// Repeats a setup write after transient failures only; a refusal such as 401 leaves at the first
// attempt. Device and parameters are copied for each try, because sendSetup consumes its
// arguments.
QCoro::Task<HttpResponse> HttpDeviceRepository::writeWithRetry(DevDevice device, DeviceParams parameters)
{
    const QString address = device.ipAddress();
    // The warnings below quote error texts, which can contain the request's query, so the secrets
    // are removed before logging.
    const QStringList secrets = setupSecretForms(parameters, device.password());
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        bool retry = false;
        try {
            co_return co_await sendSetup(device, parameters);
        } catch (const HttpException &e) {
            failure = std::current_exception();
            if (attempt < kWriteAttempts && isTransientHttpError(e)) {
                retry = true;
                AppLogger::warn(QStringLiteral("setup.jsn to %1 failed (%2: %3) — retrying with backoff")
                                    .arg(address, e.typeName(), withoutSecrets(innerOrMessage(e), secrets)));
            } else {
                AppLogger::warn(QStringLiteral("setup.jsn request to %1 gave up after %2 attempts: %3 — %4")
                                    .arg(address)
                                    .arg(attempt)
                                    .arg(e.typeName(), withoutSecrets(messageOrInner(e), secrets)));
            }
        }
        // The wait happens out here because a catch block may not contain co_await.
        if (!retry)
            std::rethrow_exception(failure);
        const double r = 0.75 + 0.5 * m_random.nextDouble();
        // The base doubles with each attempt and is spread by 25 percent either way, so devices do
        // not get their retries in step. With nextDouble() at 0.5, r is 1 and the waits are 4000
        // ms after the first attempt and 8000 ms after the second. The cap of 10000 ms bounds the
        // longest wait.
        const double ms = std::min(10000.0, 2000.0 * std::pow(2.0, attempt) * r);
        co_await m_sleeper.sleep(std::chrono::milliseconds(qint64(std::llround(ms))));
    }
}

// Finds out whether the device talks HTTPS by sending an empty setup write under a time limit. Any
// HTTP answer proves a listener, including a 401. A key held by the device is sent along, and its
// answer is noted like that of other keyed writes.
QCoro::Task<bool> HttpDeviceRepository::httpsListenerAnswers(DevDevice device)
{
    const DevDevice probe = device.withIsHttps(true);
    const QString address = device.ipAddress();
    HttpCancelToken cancel;
    // Tells a cancellation by the timer from any other. It is shared because the timer's handler
    // holds a copy of the pointer.
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    // The handler captures the token by value, so cancelling the copy has to reach the request.
    // The timer itself lives in the coroutine frame and stops when the probe ends.
    QObject::connect(&timer, &QTimer::timeout, [cancel, timedOut]() mutable {
        *timedOut = true;
        cancel.cancel();
    });
    timer.start(m_options.httpsProbeTimeout);
    try {
        co_await sendSetupWith(probe, {}, cancel);
        co_return true;
    } catch (const HttpException &e) {
        if (*timedOut && e.type() == HttpFailureType::Cancel) {
            AppLogger::warn(QStringLiteral("Device %1: https probe timed out").arg(address));
            co_return false;
        }
        // An error status still came from a listener, so the fall-back may go on.
        if (e.response())
            co_return true;
        AppLogger::warn(QStringLiteral("Device %1: no https listener (%2)").arg(address, e.toString()));
    }
    co_return false;
}

// --- restart and Wi-Fi meter calls -------------------------------------------------

QCoro::Task<> HttpDeviceRepository::reboot(DevDevice device)
{
    AppLogger::info(QStringLiteral("Rebooting device ") + device.ipAddress());
    // The serial number tells the device type: Wi-Fi meters restart through their own address,
    // other devices through a setup parameter.
    if (deviceTypeFromSerialNumber(QStringView(device.sn())) == DeviceType::wifimeter) {
        co_await wifimeterRestart(device, false);
        co_return;
    }
    DeviceParams params;
    params.append({QString::fromLatin1("reboot_device"), QString::fromLatin1("1")});
    const HttpResponse r = co_await sendSetupOnce(device, std::move(params));
    // The client lets all of 200 to 299 through, but only 200 counts as done here: a 204 becomes
    // an exception.
    if (r.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(r.status()));
}

QCoro::Task<> HttpDeviceRepository::factoryReset(DevDevice device)
{
    AppLogger::info(QStringLiteral("Resetting device ") + device.ipAddress());
    // The same split as in reboot; for a meter only the reset flag differs.
    if (deviceTypeFromSerialNumber(QStringView(device.sn())) == DeviceType::wifimeter) {
        co_await wifimeterRestart(device, true);
        co_return;
    }
    DeviceParams params;
    params.append({QString::fromLatin1("factory_reset"), QString::fromLatin1("1")});
    const HttpResponse r = co_await sendSetupOnce(device, std::move(params));
    if (r.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(r.status()));
}

// Serves both the restart and the factory reset of a meter. It uses plain HTTP whatever the
// device's own setting, and sends neither key nor pin.
QCoro::Task<> HttpDeviceRepository::wifimeterRestart(DevDevice device, bool reset)
{
    const HttpRequest request =
        HttpRequest::get(baseUrl(false, device.ipAddress()) + QStringLiteral("/api/restart"))
            .withQuery({{QStringLiteral("reset"), reset ? QStringLiteral("true") : QStringLiteral("false")}});
    // Written once: a restarting meter that drops the connection must not get it again.
    const HttpResponse r = co_await sendOnce(m_client, request);
    if (r.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(r.status()));
    if (r.isJson() && r.json().is_object()) {
        const Json &body = r.json();
        const auto successful = body.find("successful");
        // Only an explicit boolean false is a failure. A missing field, another type or a body
        // that is not JSON passes as success once the status is 200.
        if (successful != body.end() && successful->is_boolean() && !successful->get<bool>()) {
            const auto message = body.find("message");
            // For {"successful": false, "message": "busy"} the exception text ends in busy;
            // without a message it ends in null.
            throw Exception(QStringLiteral("Device reported failure: ")
                            + (message == body.end() ? QStringLiteral("null") : jsonValueText(*message)));
        }
    }
}

QCoro::Task<WifiMeterSettings> HttpDeviceRepository::readWifiMeterSettings(DevDevice device)
{
    const HttpResponse r = co_await m_client.send(
        HttpRequest::get(baseUrl(false, device.ipAddress()) + QStringLiteral("/api/wifidata.jsn")));
    // An answer not recognised as JSON is parsed from its raw bytes, so the settings can still be
    // read from it.
    Json body;
    if (r.isJson())
        body = r.json();
    else
        body = parseJson(r.rawBody());
    // fromJson is meant for an object, so the shape is checked before it reads any field.
    json::requireObject(body, QStringLiteral("Wi-Fi meter settings"));
    co_return WifiMeterSettings::fromJson(body);
}

QCoro::Task<> HttpDeviceRepository::writeWifiMeterNetwork(DevDevice device, WifiMeterSettings settings)
{
    const HttpRequest request = HttpRequest::post(
        baseUrl(false, device.ipAddress()) + QStringLiteral("/api/setwifiadv"),
        HttpBody::text(QString::fromUtf8(dumpJson(settings.toNetworkPayload())), "text/plain"));
    const HttpResponse r = co_await m_client.send(request);
    if (r.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(r.status()));
}

QCoro::Task<std::optional<double>> HttpDeviceRepository::readCtRatio(DevDevice device)
{
    // Asked for as text, so parseCtRatio sees the answer as written and can search both of the
    // forms it knows.
    const HttpResponse r = co_await m_client.send(
        HttpRequest::get(baseUrl(false, device.ipAddress()) + QStringLiteral("/api/ct"))
            .withResponseType(HttpResponseType::Text));
    co_return parseCtRatio(r.text());
}

QCoro::Task<> HttpDeviceRepository::writeCtRatio(DevDevice device, double ratio)
{
    // Formatted before anything is sent, so NaN or an infinite value throws without reaching the
    // meter.
    const QString text = formatCtRatio(ratio);
    const HttpResponse r = co_await m_client.send(
        HttpRequest::get(baseUrl(false, device.ipAddress()) + QStringLiteral("/api/ct=") + text));
    if (r.status() != 200)
        throw Exception(QStringLiteral("Device returned status %1").arg(r.status()));
}

} // namespace ondrel
