#include "ondrel_core/http/http_client.h"

#include "ondrel_core/http/http_connection_group.h"
#include "ondrel_core/http/http_private.h"
#include "ondrel_core/http/http_request_run.h"
#include "ondrel_core/utils/app_logger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <utility>

namespace ondrel {

namespace {

/// Keeps no cookies: no call relies on cookies of the app's own.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

/// What the network stack may hold of an answer that is not read yet.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

/// Suspends until a run is done; resumed from the event loop, never from inside a
/// signal of the reply.
struct RunAwaiter {
    RequestRun *run;
    bool await_ready() const noexcept { return run->isDone(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { run->setWaiter(h); }
    void await_resume() const noexcept {}
};

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
               == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Connection groups

HttpRequest withConnectionGroup(HttpRequest request, const QString &group)
{
    request.headers.removeIf([](const auto &h) { return h.first.compare(kConnectionGroupHeader, Qt::CaseInsensitive) == 0; });
    if (!group.isEmpty())
        request.headers.append({QByteArray(kConnectionGroupHeader), group.toUtf8()});
    return request;
}

QString connectionGroupOf(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare(kConnectionGroupHeader, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(value);
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Transport

namespace {

/// What the end of the app needs to find: every transport and every exchange on the
/// wire. Never destroyed: exchanges may still go after static destructors ran.
struct HttpLife {
    QList<HttpTransport *> transports;
    QList<detail::ExchangeInFlight *> exchanges;
    bool ending = false;
    /// The application object whose end calls endAll() last.
    QPointer<QCoreApplication> hookedApp;
};

HttpLife &httpLife()
{
    static auto *life = new HttpLife();
    return *life;
}

void endAllAtApplicationEnd();

/// Makes the application object's end end what is left (once per application object).
void hookApplicationEnd()
{
    HttpLife &life = httpLife();
    QCoreApplication *app = QCoreApplication::instance();
    if (app && life.hookedApp != app) {
        life.hookedApp = app;
        qAddPostRoutine(&endAllAtApplicationEnd);
    }
}

/// Rounds of ending and delivering before the managers go: each round's coroutines may
/// start further requests (which fail at once) or reach the end of theirs.
constexpr int kEndRounds = 64;

/// Counts the events delivered while it is installed on the application object (it sees
/// every object's).
class DeliveryCounter : public QObject {
public:
    DeliveryCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *) override
    {
        ++delivered;
        return false;
    }
    int delivered = 0;
};

/// Delivers what was posted before the last delivery began: a delivery leaves what is
/// posted during it (a flow resumed by it that resumes another) for the next. True when
/// anything was delivered.
bool deliverLeftovers()
{
    DeliveryCounter counter;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return counter.delivered > 0;
}

/// Ends every exchange and runs the waiters on. With `everyEvent`, every posted event is
/// delivered (the application object is whole); otherwise only those of the exchanges
/// (the application object is going, its windows are gone). `endWaits` ends the flows'
/// other waits after each round's delivery; the rounds go on while it ends any.
void endExchanges(bool everyEvent, const std::function<int()> &endWaits = {})
{
    HttpLife &life = httpLife();
    int lastEnded = 0;
    for (int round = 0; round < kEndRounds; ++round) {
        QList<QPointer<detail::ExchangeInFlight>> now;
        for (detail::ExchangeInFlight *e : std::as_const(life.exchanges))
            now.append(e);
        for (const QPointer<detail::ExchangeInFlight> &e : std::as_const(now)) {
            if (e)
                e->endForExit();
        }
        if (everyEvent) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            for (const QPointer<detail::ExchangeInFlight> &e : std::as_const(now)) {
                if (e)
                    QCoreApplication::sendPostedEvents(e, QEvent::MetaCall);
                if (e)
                    QCoreApplication::sendPostedEvents(e, QEvent::DeferredDelete);
            }
        }
        // After the delivery: the waits that the flows run on by it have gone into.
        const int endedWaits = endWaits ? endWaits() : 0;
        // Settled once nothing is left on the wire, no wait was ended and no flow was still
        // on its way to the next step.
        if (life.exchanges.isEmpty() && endedWaits == 0 && !(everyEvent && deliverLeftovers()))
            return;
        lastEnded = endedWaits;
    }
    // Given up: what is left is abandoned; say what it was.
    QStringList left;
    for (detail::ExchangeInFlight *e : std::as_const(life.exchanges))
        left << e->describe();
    AppLogger::warn(QStringLiteral("The app's end gave up after %1 rounds: %2 request(s) left%3, %4 wait(s) still "
                                   "ending in the last round")
                        .arg(kEndRounds)
                        .arg(left.size())
                        .arg(left.isEmpty() ? QString() : QStringLiteral(" (") + left.join(QStringLiteral(", ")) +
                                                              QLatin1Char(')'))
                        .arg(lastEnded));
}

void endEverything(bool everyEvent, const std::function<int()> &endWaits = {})
{
    HttpLife &life = httpLife();
    if (life.ending)
        return;
    life.ending = true;
    endExchanges(everyEvent, endWaits);
    // Deleting a manager deletes its replies and waits for its network thread.
    for (HttpTransport *transport : std::as_const(life.transports))
        transport->stopManager();
    life.ending = false;
}

void endAllAtApplicationEnd() { endEverything(false); }

} // namespace

namespace detail {

ExchangeInFlight::ExchangeInFlight()
{
    httpLife().exchanges.append(this);
    hookApplicationEnd();
}

ExchangeInFlight::~ExchangeInFlight() { httpLife().exchanges.removeOne(this); }

bool appEnding() { return httpLife().ending; }

} // namespace detail

HttpTransport::HttpTransport()
{
    httpLife().transports.append(this);
}

HttpTransport::~HttpTransport()
{
    httpLife().transports.removeOne(this);
}

QNetworkAccessManager *HttpTransport::manager() const
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager();
        m_manager->setCookieJar(new NoCookieJar(m_manager));
        m_manager->setAutoDeleteReplies(false);
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        hookApplicationEnd();
    }
    return m_manager;
}

void HttpTransport::stopManager()
{
    delete std::exchange(m_manager, nullptr);
}

void HttpTransport::endAll(const std::function<int()> &endWaits) { endEverything(true, endWaits); }

HttpTransport &HttpTransport::shared()
{
    // Never destroyed: clients keep a reference; endAll() stops its manager.
    static HttpTransport *transport = new HttpTransport();
    return *transport;
}

HttpTransport &HttpTransport::create()
{
    return *new HttpTransport();
}

void HttpTransport::release(HttpTransport &transport)
{
    if (&transport == &shared())
        return;
    if (QNetworkAccessManager *manager = std::exchange(transport.m_manager, nullptr)) {
        manager->clearConnectionCache();
        manager->deleteLater();
    }
    delete &transport;
}

// ---------------------------------------------------------------------------------------
// RequestRun

RequestRun::RequestRun(QNetworkAccessManager *manager, RunSettings settings)
    : m_manager(manager), m_s(std::move(settings))
{
    m_connectTimer.setSingleShot(true);
    m_activityTimer.setSingleShot(true);
    m_deadlineTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a deadline is a promise not to cut sooner.
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectTimer, &QTimer::timeout, this, &RequestRun::onConnectTimeout);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &RequestRun::onDeadline);
    connect(&m_activityTimer, &QTimer::timeout, this, &RequestRun::onActivityTimeout);
}

RequestRun::~RequestRun()
{
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

QString RequestRun::ms(std::chrono::milliseconds d)
{
    return QString::number(d.count()) + QStringLiteral(" ms");
}

void RequestRun::start()
{
    const HttpRequest &r = m_s.request;
    if (r.cancelToken) {
        if (r.cancelToken->isCancelled()) {
            fail(std::make_exception_ptr(makeError(HttpFailureType::Cancel,
                QStringLiteral("%1 %2 was cancelled").arg(httpMethodName(r.method), redactedUrl(m_s.url).toString()))));
            return;
        }
        connect(r.cancelToken->state(), &detail::CancelState::cancelled, this, [this] { abortWith(Abort::Cancel); });
    }

    if (!m_s.downloadPath.isEmpty()) {
        m_file = std::make_unique<QSaveFile>(m_s.downloadPath);
        if (!m_file->open(QIODevice::WriteOnly)) {
            fail(std::make_exception_ptr(IoException(
                QStringLiteral("Cannot write %1: %2").arg(m_s.downloadPath, m_file->errorString()))));
            return;
        }
    }

    m_currentUrl = m_s.url;
    m_currentMethod = r.method;
    if (m_s.deadline.count() > 0)
        m_deadlineTimer.start(m_s.deadline);
    sendReply();
}

void RequestRun::sendReply()
{
    const HttpRequest &r = m_s.request;
    QNetworkRequest req(m_currentUrl);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed here, hop by hop, so that every hop passes our rules.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("User-Agent", "OndrelSetupApp");
    const bool withBody = m_sendBody && r.body.kind() != HttpBody::Kind::None;
    if (withBody)
        req.setRawHeader("Content-Type", r.body.contentType());
    for (const auto &[name, value] : m_s.headers) {
        if (!withBody && name.compare("content-type", Qt::CaseInsensitive) == 0)
            continue;
        if (name.compare(kConnectionGroupHeader, Qt::CaseInsensitive) == 0)
            continue; // ours, never sent
        req.setRawHeader(name, value);
    }

    if (m_s.certificatePolicy && m_currentUrl.scheme() == QLatin1String("https")) {
        // Trust no roots at all, so that every presented chain reaches the policy. Made
        // once: polling sends many such requests.
        static const QSslConfiguration conf = [] {
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setCaCertificates({});
            c.setPeerVerifyMode(QSslSocket::VerifyPeer);
            return c;
        }();
        req.setSslConfiguration(conf);
        // The network stack keeps connections apart by address and by the name the
        // certificate is compared with; the policy decides on the certificate and the
        // name's verdict is left out of its check, so the name can carry the group.
        const QString group = connectionGroupOf(r);
        if (!group.isEmpty())
            req.setPeerVerifyName(group);
    }

    if (!m_manager) {
        // The app ended its transports while this request was being redirected.
        fail(std::make_exception_ptr(makeError(HttpFailureType::Cancel,
            QStringLiteral("%1 %2 was cancelled: the app is ending")
                .arg(httpMethodName(r.method), redactedUrl(m_s.url).toString()))));
        return;
    }
    const QByteArray data = withBody ? r.body.data() : QByteArray();
    switch (m_currentMethod) {
    case HttpMethod::Get:
        m_reply = withBody ? m_manager->sendCustomRequest(req, "GET", data) : m_manager->get(req);
        break;
    case HttpMethod::Head: m_reply = m_manager->head(req); break;
    case HttpMethod::Post: m_reply = m_manager->post(req, data); break;
    case HttpMethod::Put: m_reply = m_manager->put(req, data); break;
    case HttpMethod::Delete:
        m_reply = withBody ? m_manager->sendCustomRequest(req, "DELETE", data) : m_manager->deleteResource(req);
        break;
    }
    m_uploadDone = data.isEmpty();
    m_connected = false;
    // Let the network stack hold back what is not read yet instead of buffering it all.
    m_reply->setReadBufferSize(kReadBufferBytes);

    // A request that waited for a free pooled connection starts its connect time
    // afresh when its own connection attempt begins.
    connect(m_reply, &QNetworkReply::socketStartedConnecting, this, [this] {
        if (!m_connected && !m_done && m_s.connectTimeout.count() > 0)
            m_connectTimer.start(m_s.connectTimeout);
    });
    connect(m_reply, &QNetworkReply::encrypted, this, &RequestRun::onEncrypted);
    connect(m_reply, &QNetworkReply::requestSent, this, &RequestRun::onRequestSent);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &RequestRun::onUploadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &RequestRun::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &RequestRun::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &RequestRun::onDownloadProgress);
    connect(m_reply, &QNetworkReply::sslErrors, this, &RequestRun::onSslErrors);
    connect(m_reply, &QNetworkReply::finished, this, &RequestRun::onFinished);

    m_activityTimer.stop();
    if (m_s.connectTimeout.count() > 0)
        m_connectTimer.start(m_s.connectTimeout);
    if (m_reply->isFinished())
        QMetaObject::invokeMethod(this, &RequestRun::onFinished, Qt::QueuedConnection);
}

bool RequestRun::followRedirect(int status)
{
    static const QList<int> redirectStatuses{301, 302, 303, 307, 308};
    if (m_s.redirectPolicy == HttpRedirectPolicy::None || !redirectStatuses.contains(status))
        return false;
    // GET and HEAD follow every redirect; a POST only a 303, as a GET. Nothing else is
    // sent on to another address, so a body never travels where it was not sent.
    const bool getLike = m_currentMethod == HttpMethod::Get || m_currentMethod == HttpMethod::Head;
    if (!getLike && !(m_currentMethod == HttpMethod::Post && status == 303))
        return false;
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty())
        return false;
    const QUrl target = m_currentUrl.resolved(QUrl::fromEncoded(location));
    const auto answer = [&] {
        return HttpResponse(status, m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                            m_reply->rawHeaderPairs(), {}, HttpResponseType::Bytes, m_currentUrl);
    };
    const QString what = httpMethodName(m_s.request.method) + QLatin1Char(' ') + redactedUrl(m_s.url).toString();
    if (m_redirects >= m_s.maxRedirects) {
        throw makeError(HttpFailureType::BadResponse,
                        QStringLiteral("%1: more than %2 redirects").arg(what).arg(m_s.maxRedirects), answer());
    }
    const bool knownScheme = target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https");
    const bool downgrade = m_currentUrl.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
    if (!target.isValid() || !knownScheme || downgrade
        || (m_s.redirectPolicy == HttpRedirectPolicy::SameOrigin && !sameOrigin(m_currentUrl, target))) {
        throw makeError(HttpFailureType::BadResponse,
                        QStringLiteral("%1: redirect (status %2) to %3 refused")
                            .arg(what).arg(status).arg(redactedUrl(target).toString()),
                        answer());
    }
    ++m_redirects;
    if (status == 303 && m_currentMethod != HttpMethod::Head) {
        m_currentMethod = HttpMethod::Get;
        m_sendBody = false;
    }
    m_currentUrl = target;
    m_body.clear();
    m_fileSink = false;
    m_fileBytes = 0;
    if (m_file) {
        m_file->seek(0);
        m_file->resize(0);
    }
    QNetworkReply *old = m_reply;
    old->disconnect(this);
    old->deleteLater();
    m_reply = nullptr;
    sendReply();
    return true;
}

QString RequestRun::describe() const
{
    return httpMethodName(m_s.request.method) + QLatin1Char(' ') + redactedUrl(m_s.url).toString();
}

void RequestRun::endForExit()
{
    if (m_done)
        return;
    if (!m_reply) {
        fail(std::make_exception_ptr(makeError(HttpFailureType::Cancel,
            QStringLiteral("%1 %2 was cancelled: the app is ending")
                .arg(httpMethodName(m_s.request.method), redactedUrl(m_s.url).toString()))));
        return;
    }
    abortWith(Abort::AppEnding);
}

void RequestRun::abortWith(Abort reason)
{
    if (m_done || !m_reply || m_abort != Abort::None)
        return;
    m_abort = reason;
    m_reply->abort(); // emits finished() at once
    if (!m_done)
        onFinished();
}

void RequestRun::markConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    m_connectTimer.stop();
    restartActivityTimer();
}

void RequestRun::activity()
{
    if (m_connected)
        restartActivityTimer();
}

void RequestRun::restartActivityTimer()
{
    if (m_done)
        return;
    const auto limit = (!m_uploadDone && m_s.sendTimeout.count() > 0) ? m_s.sendTimeout : m_s.receiveTimeout;
    if (limit.count() > 0)
        m_activityTimer.start(limit);
    else
        m_activityTimer.stop();
}

void RequestRun::onEncrypted() { markConnected(); }

void RequestRun::onRequestSent()
{
    markConnected();
    activity();
}

void RequestRun::onUploadProgress(qint64 sent, qint64 total)
{
    if (sent > 0)
        markConnected();
    if (total > 0 && sent >= total && !m_uploadDone) {
        m_uploadDone = true;
        restartActivityTimer();
    } else {
        activity();
    }
}

void RequestRun::onMetaDataChanged()
{
    m_uploadDone = true;
    markConnected();
    activity();
    if (m_file) {
        const int status = currentStatus();
        m_fileSink = status > 0 && statusAccepted(status);
    }
    // An announced length past the limit fails before anything of the body is taken.
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > 0)
        overLimit(announced);
}

bool RequestRun::overLimit(qint64 more)
{
    const qint64 limit = m_fileSink ? m_s.maxFileBytes : m_s.maxBodyBytes;
    const qint64 have = m_fileSink ? m_fileBytes : qint64(m_body.size());
    if (limit <= 0 || have + more <= limit)
        return false;
    abortWith(Abort::TooLarge);
    return true;
}

void RequestRun::onReadyRead()
{
    markConnected();
    activity();
    if (m_abort != Abort::None || m_done)
        return;
    // Exactly what is there: readAll() would reserve a whole read-buffer chunk per call,
    // and a large block taken and given back per answer makes the allocator grow and
    // shrink the heap (with a TLB flush on every core) at each poll.
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0 || overLimit(available))
        return;
    if (m_fileSink && m_file) {
        const QByteArray chunk = m_reply->read(available);
        m_fileBytes += chunk.size();
        if (m_file->write(chunk) != chunk.size()) {
            m_certNote = m_file->errorString(); // reused as the file error text
            abortWith(Abort::FileFailed);
        }
    } else {
        const qsizetype had = m_body.size();
        m_body.resize(had + qsizetype(available));
        const qint64 got = m_reply->read(m_body.data() + had, available);
        m_body.resize(had + qsizetype(qMax<qint64>(got, 0)));
    }
}

void RequestRun::onDownloadProgress(qint64 received, qint64 total)
{
    activity();
    if (m_fileSink && m_s.progress && received > 0) {
        try {
            m_s.progress(received, total);
        } catch (...) {
            m_callbackError = std::current_exception();
            abortWith(Abort::CallbackFailed);
        }
    }
}

void RequestRun::onSslErrors(const QList<QSslError> &errors)
{
    m_sslErrors = errors;
    if (!m_s.certificatePolicy) {
        m_certRejected = true; // system verification failed; the handshake ends
        return;
    }
    HttpCertificateCheck check;
    check.host = m_currentUrl.host();
    check.port = m_currentUrl.port(443);
    QSslCertificate leaf;
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::HostNameMismatch && !e.certificate().isNull()) {
            leaf = e.certificate();
            break;
        }
    }
    QList<QSslCertificate> fromErrors;
    if (!leaf.isNull())
        fromErrors.append(leaf);
    for (const QSslError &e : errors) {
        if (!e.certificate().isNull() && !fromErrors.contains(e.certificate()))
            fromErrors.append(e.certificate());
    }
    // The errors name the certificates of this handshake (the leaf for a self-signed
    // or a host-name error). The reply's own chain is brought up to date only after
    // the handshake and may still be an earlier connection's; use it only when it
    // starts with this handshake's leaf.
    const QList<QSslCertificate> replyChain = m_reply->sslConfiguration().peerCertificateChain();
    check.chain = (!replyChain.isEmpty() && !fromErrors.isEmpty() && replyChain.first() == fromErrors.first())
        ? replyChain
        : fromErrors;
    if (!check.chain.isEmpty())
        check.leafSha256 = certificateSha256(check.chain.first());
    for (const QSslError &e : errors) {
        if (e.error() != QSslError::HostNameMismatch)
            check.errors.append(e);
    }
    const bool accept = detail::judgeCertificate(m_s.certificatePolicy, check, m_certNote);
    if (accept) {
        // Only these errors of this certificate: a pooled channel remembers what was
        // ignored, and a reconnect that presents another certificate must reach the
        // policy again instead of passing under a blanket ignore.
        m_reply->ignoreSslErrors(errors);
    } else
        m_certRejected = true;
}

void RequestRun::onConnectTimeout()
{
    if (!m_connected)
        abortWith(Abort::ConnectTimeout);
}

void RequestRun::onDeadline()
{
    abortWith(Abort::Deadline);
}

void RequestRun::onActivityTimeout()
{
    abortWith((!m_uploadDone && m_s.sendTimeout.count() > 0) ? Abort::SendTimeout : Abort::ReceiveTimeout);
}

int RequestRun::currentStatus() const
{
    const QVariant v = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

bool RequestRun::statusAccepted(int status) const { return detail::statusAccepted(m_s.acceptStatus, status); }

QString RequestRun::scrub(const QString &text) const
{
    // The network stack writes addresses into its texts in several forms; take out
    // every form of the addresses of this request before the generic pass.
    QString out = text;
    QList<QUrl> urls{m_s.url};
    if (m_currentUrl != m_s.url)
        urls.append(m_currentUrl);
    for (const QUrl &u : urls) {
        if (!u.hasQuery() && u.userInfo().isEmpty() && !u.hasFragment())
            continue;
        const QString clean = redactedUrl(u).toString();
        const QStringList forms{QUrl::fromPercentEncoding(u.toEncoded()), u.toString(QUrl::PrettyDecoded),
                                u.toString(QUrl::FullyEncoded), u.toDisplayString()};
        for (const QString &s : forms) {
            if (!s.isEmpty())
                out.replace(s, clean);
        }
    }
    return redactUrlsInText(out);
}

HttpException RequestRun::makeError(HttpFailureType type, const QString &message,
                                    std::optional<HttpResponse> response,
                                    std::optional<HttpInnerError> inner) const
{
    return HttpException(type, scrub(message), m_s.request.method, m_s.url, std::move(response), std::move(inner));
}

HttpInnerError RequestRun::innerFromReply() const
{
    HttpInnerError inner;
    inner.code = m_reply->error();
    inner.text = scrub(m_reply->errorString());
    const int c = int(inner.code);
    if (inner.code == QNetworkReply::SslHandshakeFailedError) {
        inner.kind = HttpInnerError::Kind::Tls;
        inner.sslErrors = m_sslErrors;
    }
    else if ((c >= 1 && c < 100) || (c >= 101 && c < 200))
        inner.kind = HttpInnerError::Kind::Socket;
    else if (c >= 301 && c < 400)
        inner.kind = HttpInnerError::Kind::Protocol;
    else
        inner.kind = HttpInnerError::Kind::Other;
    if (!m_certNote.isEmpty() && inner.kind == HttpInnerError::Kind::Tls)
        inner.text += QStringLiteral(" (") + m_certNote + QLatin1Char(')');
    return inner;
}

void RequestRun::onFinished()
{
    if (m_done)
        return;
    m_connectTimer.stop();
    m_activityTimer.stop();
    m_deadlineTimer.stop();
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();

    const QString what = httpMethodName(m_s.request.method) + QLatin1Char(' ') + redactedUrl(m_s.url).toString();
    try {
        switch (m_abort) {
        case Abort::ConnectTimeout:
            throw makeError(HttpFailureType::ConnectionTimeout,
                            QStringLiteral("%1: no connection within %2").arg(what, ms(m_s.connectTimeout)));
        case Abort::SendTimeout:
            throw makeError(HttpFailureType::SendTimeout,
                            QStringLiteral("%1: request not sent within %2").arg(what, ms(m_s.sendTimeout)));
        case Abort::ReceiveTimeout:
            throw makeError(HttpFailureType::ReceiveTimeout,
                            QStringLiteral("%1: no data received for %2").arg(what, ms(m_s.receiveTimeout)));
        case Abort::Cancel:
            throw makeError(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled").arg(what));
        case Abort::ClientClosed:
            throw makeError(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled: the client was closed").arg(what));
        case Abort::AppEnding:
            throw makeError(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled: the app is ending").arg(what));
        case Abort::CallbackFailed:
            std::rethrow_exception(m_callbackError);
        case Abort::FileFailed:
            throw IoException(QStringLiteral("Cannot write %1: %2").arg(m_s.downloadPath, m_certNote));
        case Abort::Deadline:
            throw makeError(m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout,
                            QStringLiteral("%1: no complete answer within %2").arg(what, ms(m_s.deadline)));
        case Abort::TooLarge: {
            const qint64 limit = m_fileSink ? m_s.maxFileBytes : m_s.maxBodyBytes;
            HttpInnerError inner;
            inner.kind = HttpInnerError::Kind::Other;
            inner.text = QStringLiteral("answer larger than %1 bytes").arg(limit);
            throw makeError(HttpFailureType::Unknown,
                            QStringLiteral("%1: the answer is larger than %2 bytes").arg(what).arg(limit),
                            std::nullopt, inner);
        }
        case Abort::None:
            break;
        }

        const auto err = m_reply->error();
        const int code = int(err);
        const int status = currentStatus();
        // Errors the network stack derives from an HTTP status are left to the status
        // rule (Qt reports 400 and 416 as protocol errors, other unusual statuses as a
        // protocol failure); without a status, and at the socket, TLS or proxy level,
        // the exchange itself failed.
        const bool transportError = err != QNetworkReply::NoError
            && (status <= 0 || (code >= 1 && code < 200));
        if (transportError) {
            HttpInnerError inner = innerFromReply();
            HttpFailureType type = HttpFailureType::Unknown;
            switch (err) {
            case QNetworkReply::ConnectionRefusedError:
            case QNetworkReply::HostNotFoundError:
            case QNetworkReply::TemporaryNetworkFailureError:
            case QNetworkReply::NetworkSessionFailedError:
            case QNetworkReply::BackgroundRequestNotAllowedError:
            case QNetworkReply::UnknownNetworkError:
                type = HttpFailureType::ConnectionError;
                break;
            case QNetworkReply::TimeoutError:
                type = m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout;
                break;
            case QNetworkReply::OperationCanceledError:
                type = HttpFailureType::Cancel;
                break;
            case QNetworkReply::SslHandshakeFailedError:
                type = m_certRejected ? HttpFailureType::BadCertificate : HttpFailureType::ConnectionError;
                break;
            case QNetworkReply::TooManyRedirectsError:
            case QNetworkReply::InsecureRedirectError:
                type = HttpFailureType::BadResponse;
                break;
            default:
                if (code >= 101 && code < 200)
                    type = HttpFailureType::ConnectionError; // proxy
                else
                    type = HttpFailureType::Unknown; // e.g. closed mid-answer, protocol errors
                break;
            }
            QString message;
            switch (type) {
            case HttpFailureType::BadCertificate:
                message = QStringLiteral("%1: server certificate rejected").arg(what);
                break;
            case HttpFailureType::ConnectionError:
                message = QStringLiteral("%1: connection failed: %2").arg(what, inner.text);
                break;
            default:
                message = QStringLiteral("%1 failed: %2").arg(what, inner.text);
                break;
            }
            throw makeError(type, message, std::nullopt, inner);
        }

        if (followRedirect(status))
            return;
        const QByteArray reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        const HttpHeaders headers = m_reply->rawHeaderPairs();
        const QUrl answeredUrl = m_reply->url();
        std::optional<HttpResponse> response;
        try {
            response.emplace(status, reason, headers, m_body, m_s.responseType, answeredUrl);
        } catch (const FormatException &e) {
            HttpResponse raw(status, reason, headers, m_body, HttpResponseType::Text, answeredUrl);
            HttpInnerError inner;
            inner.kind = HttpInnerError::Kind::Decode;
            inner.text = e.message();
            if (!statusAccepted(status))
                throw makeError(HttpFailureType::BadResponse,
                                QStringLiteral("%1 answered status %2").arg(what).arg(status), raw, inner);
            throw makeError(HttpFailureType::Unknown,
                            QStringLiteral("%1: the JSON answer does not parse: %2").arg(what, e.message()), raw, inner);
        }
        if (m_reply->url().scheme() == QLatin1String("https"))
            response->setPeerCertificateSha256(certificateSha256(m_reply->sslConfiguration().peerCertificate()));
        if (!statusAccepted(status)) {
            if (m_file)
                m_file->cancelWriting();
            throw makeError(HttpFailureType::BadResponse,
                            QStringLiteral("%1 answered status %2").arg(what).arg(status), response);
        }
        if (m_file) {
            if (!m_file->commit())
                throw IoException(QStringLiteral("Cannot write %1: %2").arg(m_s.downloadPath, m_file->errorString()));
            m_file.reset();
        }
        m_response = std::move(response);
        finish();
    } catch (...) {
        fail(std::current_exception());
    }
}

void RequestRun::fail(std::exception_ptr e)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_error = e;
    finish();
}

void RequestRun::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_connectTimer.stop();
    m_activityTimer.stop();
    m_deadlineTimer.stop();
    m_body.clear(); // nothing more is read; an answer already holds its own copy
    if (m_waiter) {
        auto h = m_waiter;
        m_waiter = {};
        QMetaObject::invokeMethod(this, [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

HttpResponse RequestRun::takeResult()
{
    if (m_error)
        std::rethrow_exception(m_error);
    if (!m_response)
        throw StateError(QStringLiteral("HTTP request taken before it ended"));
    return std::move(*m_response);
}

// ---------------------------------------------------------------------------------------
// Client

namespace {

QCoro::Task<HttpResponse> runRequest(std::shared_ptr<HttpClient::Impl> impl, RunSettings settings)
{
    if (impl->closed) {
        throw HttpException(HttpFailureType::Unknown,
                            QStringLiteral("%1 %2: the HTTP client was closed")
                                .arg(httpMethodName(settings.request.method), redactedUrl(settings.url).toString()),
                            settings.request.method, settings.url);
    }
    if (detail::appEnding()) {
        throw HttpException(HttpFailureType::Cancel,
                            QStringLiteral("%1 %2 was cancelled: the app is ending")
                                .arg(httpMethodName(settings.request.method), redactedUrl(settings.url).toString()),
                            settings.request.method, settings.url);
    }
    std::unique_ptr<RequestRun, DeleteLater> run(new RequestRun(impl->transport->manager(), std::move(settings)));
    impl->running.append(QPointer<RequestRun>(run.get()));
    run->start();
    co_await RunAwaiter{run.get()};
    impl->running.removeAll(QPointer<RequestRun>(run.get()));
    impl->running.removeAll(QPointer<RequestRun>());
    co_return run->takeResult();
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) : d(std::make_shared<Impl>())
{
    d->transport = options.transport ? options.transport : &HttpTransport::shared();
    if (options.certificatePolicy && d->transport == &HttpTransport::shared())
        throw ArgumentError(QStringLiteral("A client with a certificate policy needs a transport of its own"));
    d->options = std::move(options);
}

HttpClient::~HttpClient() { close(true); }

const HttpClientOptions &HttpClient::options() const { return d->options; }

QUrl HttpClient::resolveUrl(const HttpRequest &request) const
{
    QUrl url(request.url);
    if (url.isRelative() || url.scheme().isEmpty()) {
        QString base = d->options.baseUrl.toString(QUrl::FullyEncoded);
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QString path = request.url;
        if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        url = QUrl(base + path);
    }
    if (!request.query.isEmpty()) {
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty())
            query += '&';
        query += encodeHttpParams(request.query);
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    return download(std::move(request), QString(), {});
}

QCoro::Task<HttpResponse> HttpClient::get(QString url, HttpParams query)
{
    return send(HttpRequest::get(std::move(url)).withQuery(std::move(query)));
}

QCoro::Task<HttpResponse> HttpClient::post(QString url, HttpBody body)
{
    return send(HttpRequest::post(std::move(url), std::move(body)));
}

QCoro::Task<HttpResponse> HttpClient::head(QString url)
{
    return send(HttpRequest::head(std::move(url)));
}

QCoro::Task<HttpResponse> HttpClient::download(HttpRequest request, QString filePath, HttpProgress progress)
{
    const HttpClientOptions &o = d->options;
    RunSettings s;
    s.url = resolveUrl(request);
    s.connectTimeout = request.connectTimeout.value_or(o.connectTimeout);
    s.receiveTimeout = request.receiveTimeout.value_or(o.receiveTimeout);
    s.sendTimeout = o.sendTimeout;
    const bool toFile = !filePath.isEmpty();
    s.deadline = request.deadline.value_or(toFile ? o.downloadDeadline : o.deadline);
    s.maxBodyBytes = request.maxBodyBytes.value_or(o.maxBodyBytes);
    s.maxFileBytes = toFile ? request.maxBodyBytes.value_or(o.maxDownloadBytes) : 0;
    s.redirectPolicy = o.redirectPolicy;
    s.maxRedirects = o.maxRedirects;
    s.acceptStatus = request.acceptStatus ? request.acceptStatus : o.acceptStatus;
    s.responseType = request.responseType != HttpResponseType::Auto ? request.responseType : o.responseType;
    s.headers = o.headers + request.headers;
    s.certificatePolicy = request.certificatePolicy ? request.certificatePolicy : o.certificatePolicy;
    if (request.certificatePolicy && d->transport == &HttpTransport::shared())
        throw ArgumentError(QStringLiteral("A request with a certificate policy needs a transport of its own"));
    if (!connectionGroupOf(request).isEmpty() && !s.certificatePolicy)
        throw ArgumentError(QStringLiteral("A connection group needs a certificate policy"));
    s.downloadPath = std::move(filePath);
    s.progress = std::move(progress);
    s.request = std::move(request);
    return runRequest(d, std::move(s));
}

void HttpClient::close(bool cancelRunning)
{
    d->closed = true;
    if (!cancelRunning)
        return;
    const auto running = d->running;
    for (const QPointer<RequestRun> &run : running) {
        if (run)
            run->abortWith(RequestRun::Abort::ClientClosed);
    }
}

bool HttpClient::isClosed() const { return d->closed; }

} // namespace ondrel
