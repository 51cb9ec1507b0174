/*
 * Signs each attempt of a GET, POST or download afresh and repeats it while the answer is 401. The
 * three calls reset the failure count, build one request and give retry() an attempt, the test
 * isRefusal and a hook. The attempt counts its 401 in the shared State; the hook reads that count
 * to decide whether to measure the clock offset first. The signature is made inside the attempt,
 * not stored in the request, so that a repeat uses the new offset. Attempts hold State by shared
 * pointer, so calls under way outlive the client object.
 */
#include "ondrel_core/api/ondrel_cloud_client.h"

#include "ondrel_core/http/retry.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

#include <QMessageAuthenticationCode>

namespace ondrel {

namespace {
constexpr int kMaxAttempts = 5;
const char *const kTimePath = "/api/v1/time";
} // namespace

BackendKeyMissingException::BackendKeyMissingException()
    : Exception(QStringLiteral("This build has no setup back-end key (ONDREL_BACKEND_HMAC_KEY); "
                               "signed requests to the setup back-end are disabled"))
{
}

OndrelCloudClientOptions OndrelCloudClientOptions::fromSettings()
{
    OndrelCloudClientOptions o;
    o.baseUrl = QUrl(QString::fromUtf8(settings::backendUrl));
    o.hmacKey = QByteArray(settings::backendHmacKey);
    return o;
}

struct OndrelCloudClient::State {
    explicit State(const OndrelCloudClientOptions &o)
        : options(o), http([&o] {
              HttpClientOptions h;
              h.baseUrl = o.baseUrl;
              h.connectTimeout = o.connectTimeout;
              h.receiveTimeout = o.receiveTimeout;
              // Within the back-end's own origin only: the signature stays with it.
              h.redirectPolicy = HttpRedirectPolicy::SameOrigin;
              // The catalogue is the largest document (some megabytes); firmware files
              // go to disk under their own limit and time.
              h.deadline = std::chrono::seconds(120);
              h.maxBodyBytes = 20ll * 1024 * 1024;
              h.downloadDeadline = std::chrono::minutes(30);
              h.maxDownloadBytes = 64ll * 1024 * 1024;
              h.responseType = HttpResponseType::Auto;
              h.transport = o.transport;
              return h;
          }())
    {
    }

    OndrelCloudClientOptions options;
    HttpClient http;
    // Server time minus local time; kept from call to call, so one measurement serves later
    // signatures too.
    qint64 offset = 0;
    // Counted per client, not per call: a signed call sets it to 0 at its start, and so does an
    // accepted answer.
    int failures = 0;

    qint64 nowSeconds() const { return options.clock->nowMs() / 1000; }

    QByteArray authorization() const
    {
        // Thrown before anything is sent. It is no HttpException, so it is not counted, isRefusal
        // answers false and the caller gets it without a repeat.
        if (options.hmacKey.isEmpty())
            throw BackendKeyMissingException();
        return QByteArrayLiteral("HMAC ") + OndrelCloudClient::signature(options.hmacKey, nowSeconds() + offset);
    }

    /// An attempt was answered 401 (as the HTTP client's bad-response failure).
    void noteFailure(const HttpException &e)
    {
        if (e.status() == 401)
            ++failures;
    }

    // Both checks come before the assignment, so an unusable answer leaves the old offset in
    // place. With server time 1000 and the local clock at 940 the offset is 60, and a signature
    // made at local 950 uses 1010.
    void applyTime(const HttpResponse &r)
    {
        if (!r.isJson() || !r.json().is_object())
            throw BackendAnswerTypeError(QStringLiteral("Time answer is not a JSON object"));
        const Json &body = r.json();
        const auto it = body.find("timestamp");
        if (it == body.end() || !it->is_number_integer())
            throw BackendAnswerTypeError(QStringLiteral("Time answer has no integer \"timestamp\""));
        offset = it->get<qint64>() - nowSeconds();
        AppLogger::info(QStringLiteral("Time offset: %1 seconds").arg(offset));
    }
};

namespace {

using StatePtr = std::shared_ptr<OndrelCloudClient::State>;

// Parameters are taken by value: the coroutine frame keeps its own copies, so they stay valid
// across the co_await when the caller's are gone. The failure is rethrown because retry() decides
// on it.
QCoro::Task<HttpResponse> sendSigned(StatePtr d, HttpRequest request)
{
    HttpResponse response;
    try {
        response = co_await d->http.send(request.withHeader("Authorization", d->authorization()));
    } catch (const HttpException &e) {
        d->noteFailure(e);
        throw;
    }
    d->failures = 0;
    co_return response;
}

QCoro::Task<> downloadSigned(StatePtr d, HttpRequest request, QString filePath, HttpProgress progress)
{
    try {
        co_await d->http.download(request.withHeader("Authorization", d->authorization()), filePath, progress);
    } catch (const HttpException &e) {
        d->noteFailure(e);
        throw;
    }
    d->failures = 0;
}

QCoro::Task<> syncTime(StatePtr d)
{
    AppLogger::info(QStringLiteral("Syncing time with server"));
    // Sent without a signature, so a clock too far off to sign correctly can still be measured; a
    // failure here does not touch the 401 count.
    const HttpResponse r = co_await d->http.send(HttpRequest::get(QString::fromLatin1(kTimePath)));
    d->applyTime(r);
}

/// True when the offset was measured; a run-time failure is logged and answers false.
QCoro::Task<bool> trySyncTime(StatePtr d)
{
    bool synced = false;
    try {
        co_await syncTime(d);
        synced = true;
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Time sync failed: %1").arg(describeFailure(e)));
    }
    co_return synced;
}

// A single 401 is just repeated; the second in a row measures the time first. When the syncs
// succeed, five refusals count 1, 2 (reset to 0), 1, 2 (reset to 0), 1, so the time is measured
// twice. After a failed sync the count stays, and the next 401 measures again.
QCoro::Task<> beforeRepeat(StatePtr d)
{
    AppLogger::warn(QStringLiteral("Auth failed (%1), retrying").arg(d->failures));
    if (d->failures > 1) {
        const bool synced = co_await trySyncTime(d);
        if (synced)
            d->failures = 0;
    }
}

// The response is tested before the status, so a failure that brought no answer is not repeated.
bool isRefusal(const Exception &e)
{
    const auto *h = dynamic_cast<const HttpException *>(&e);
    return h && h->response() && h->status() == 401;
}

RetryOptions authRetryOptions()
{
    // With the waits the header gives, the base is doubled before the first one: 400, 800, 1600
    // and 3200 ms. Even 3200 ms plus 25 % is 4000 ms, so five attempts never reach maxDelay.
    RetryOptions o;
    o.maxAttempts = kMaxAttempts;
    o.baseDelay = std::chrono::milliseconds(200);
    o.randomizationFactor = 0.25;
    o.maxDelay = std::chrono::milliseconds(30000);
    return o;
}

RetryHook hookFor(const StatePtr &d)
{
    return [d](const Exception &, int) { return beforeRepeat(d); };
}

} // namespace

OndrelCloudClient::OndrelCloudClient(OndrelCloudClientOptions options)
    : d(std::make_shared<State>(options))
{
    if (d->options.hmacKey.isEmpty())
        AppLogger::warn(QStringLiteral("No setup back-end key in this build: signed back-end calls are disabled"));
    if (d->options.baseUrl.scheme() != QLatin1String("https"))
        AppLogger::warn(QStringLiteral("Setup back-end address is not HTTPS: %1").arg(d->options.baseUrl.toString()));
}

OndrelCloudClient::~OndrelCloudClient() = default;

QCoro::Task<HttpResponse> OndrelCloudClient::authedGet(QString path, std::optional<QString> etag,
                                                       HttpParams queryParameters)
{
    d->failures = 0;
    // 304 is accepted so that the caller sees it as an answer; 401 is left out so that it arrives
    // as the HttpException on which the repeat depends.
    HttpRequest request = HttpRequest::get(std::move(path))
                              .withQuery(std::move(queryParameters))
                              .withAcceptStatus(httpStatus::oneOf({200, 304}));
    if (etag)
        request = request.withHeader("If-None-Match", etag->toUtf8());
    StatePtr state = d;
    std::function<QCoro::Task<HttpResponse>()> attempt = [state, request] { return sendSigned(state, request); };
    return retry<HttpResponse>(std::move(attempt), authRetryOptions(), isRefusal, hookFor(d), *d->options.sleeper,
                               *d->options.random);
}

QCoro::Task<HttpResponse> OndrelCloudClient::authedPost(QString path, Json body)
{
    d->failures = 0;
    const HttpRequest request = HttpRequest::post(std::move(path), HttpBody::json(body))
                                    .withAcceptStatus([](int status) { return status > 0 && status <= 299; });
    StatePtr state = d;
    std::function<QCoro::Task<HttpResponse>()> attempt = [state, request] { return sendSigned(state, request); };
    return retry<HttpResponse>(std::move(attempt), authRetryOptions(), isRefusal, hookFor(d), *d->options.sleeper,
                               *d->options.random);
}

QCoro::Task<> OndrelCloudClient::authedDownload(QString path, QString filePath, HttpProgress progress)
{
    d->failures = 0;
    // Only a 200 body reaches the file: a refused attempt must not leave its answer there.
    const HttpRequest request = HttpRequest::get(std::move(path)).withAcceptStatus(httpStatus::oneOf({200}));
    StatePtr state = d;
    std::function<QCoro::Task<>()> attempt = [state, request, filePath, progress] {
        return downloadSigned(state, request, filePath, progress);
    };
    return retry<void>(std::move(attempt), authRetryOptions(), isRefusal, hookFor(d), *d->options.sleeper,
                       *d->options.random);
}

void OndrelCloudClient::dispose() { d->http.close(false); }

qint64 OndrelCloudClient::serverTimeOffset() const { return d->offset; }
int OndrelCloudClient::authFailureCount() const { return d->failures; }
bool OndrelCloudClient::hasKey() const { return !d->options.hmacKey.isEmpty(); }
const QUrl &OndrelCloudClient::baseUrl() const { return d->options.baseUrl; }

QByteArray OndrelCloudClient::authorizationHeader() const { return d->authorization(); }

QByteArray OndrelCloudClient::signature(const QByteArray &key, qint64 seconds)
{
    // hash() takes the message first and the key second, the reverse of this function's
    // parameters.
    return QMessageAuthenticationCode::hash(QByteArray::number(seconds), key, QCryptographicHash::Sha256).toHex();
}

} // namespace ondrel
