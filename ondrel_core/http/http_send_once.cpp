#include "ondrel_core/http/http_send_once.h"

#include "ondrel_core/http/http_connection_group.h"
#include "ondrel_core/http/http_private.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <coroutine>
#include <exception>

namespace ondrel {

namespace {

/// Bounds of the part before the body, and of one chunk-size line.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kMaxHeaderLines = 200;
constexpr qsizetype kMaxChunkLineBytes = 1024;

struct OnceSettings {
    HttpMethod method = HttpMethod::Get;
    QUrl url;
    HttpHeaders headers;
    HttpBody body;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    std::chrono::milliseconds deadline{0};
    qint64 maxBodyBytes = 0;
    HttpStatusRule acceptStatus;
    HttpResponseType responseType = HttpResponseType::Auto;
    HttpCertificatePolicy certificatePolicy;
    std::optional<HttpCancelToken> cancelToken;
};

QNetworkReply::NetworkError replyCode(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

/// One exchange on a socket of its own. Lives on the UI thread; the awaiting coroutine
/// is resumed from the event loop, never from inside a socket signal.
class OnceExchange final : public QObject {
public:
    explicit OnceExchange(OnceSettings s) : m_s(std::move(s))
    {
        for (QTimer *t : {&m_connectTimer, &m_activityTimer, &m_deadlineTimer})
            t->setSingleShot(true);
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_connectTimer, &QTimer::timeout, this, [this] {
            failWith(HttpFailureType::ConnectionTimeout,
                     QStringLiteral("%1: no connection within %2 ms").arg(what()).arg(m_s.connectTimeout.count()));
        });
        connect(&m_activityTimer, &QTimer::timeout, this, [this] {
            failWith(HttpFailureType::ReceiveTimeout,
                     QStringLiteral("%1: no data received for %2 ms").arg(what()).arg(m_s.receiveTimeout.count()));
        });
        connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
            failWith(m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout,
                     QStringLiteral("%1: no complete answer within %2 ms").arg(what()).arg(m_s.deadline.count()));
        });
    }

    void start();
    bool isDone() const { return m_done; }
    void setWaiter(std::coroutine_handle<> h) { m_waiter = h; }
    HttpResponse takeResult()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if (!m_response)
            throw StateError(QStringLiteral("HTTP request taken before it ended"));
        return std::move(*m_response);
    }

private:
    enum class Phase { Head, Body, Done };
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd };

    bool https() const { return m_s.url.scheme() == QLatin1String("https"); }
    QString what() const { return httpMethodName(m_s.method) + QLatin1Char(' ') + redactedUrl(m_s.url).toString(); }
    QByteArray requestBytes() const;
    void onConnected();
    void onSslErrors(const QList<QSslError> &errors);
    bool checkCertificate(const QList<QSslError> &errors);
    void onReadyRead();
    void onClosed(QAbstractSocket::SocketError error);
    void process();
    bool readHead();
    bool readChunks();
    void answered();
    void failWith(HttpFailureType type, const QString &message, std::optional<HttpInnerError> inner = std::nullopt,
                  std::optional<HttpResponse> response = std::nullopt);
    void failProtocol(const QString &why);
    void failTooLarge();
    void fail(std::exception_ptr e);
    void finish();

    OnceSettings m_s;
    QSslSocket *m_socket = nullptr;
    QTimer m_connectTimer;
    QTimer m_activityTimer;
    QTimer m_deadlineTimer;
    bool m_connected = false;
    bool m_certChecked = false;
    bool m_certRejected = false;
    QString m_certNote;
    QList<QSslError> m_sslErrors;
    QByteArray m_in;
    Phase m_phase = Phase::Head;
    Framing m_framing = Framing::UntilClose;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_remaining = 0;
    int m_status = 0;
    QByteArray m_reason;
    HttpHeaders m_headers;
    QByteArray m_body;
    bool m_done = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

QByteArray OnceExchange::requestBytes() const
{
    QByteArray target = m_s.url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_s.url.hasQuery())
        target += '?' + m_s.url.query(QUrl::FullyEncoded).toLatin1();
    const bool withBody = m_s.body.kind() != HttpBody::Kind::None;
    QByteArray out = httpMethodName(m_s.method).toLatin1() + ' ' + target + " HTTP/1.1\r\n";
    out += "Host: " + m_s.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    out += "User-Agent: OndrelSetupApp\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
    static const QList<QByteArray> ours{"host", "connection", "content-length", "transfer-encoding", "user-agent",
                                        "accept-encoding", kConnectionGroupHeader};
    for (const auto &[name, value] : m_s.headers) {
        const QByteArray lower = name.toLower();
        if (ours.contains(lower) || (lower == "content-type" && withBody))
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (withBody)
        out += "Content-Type: " + m_s.body.contentType() + "\r\n";
    if (withBody || m_s.method == HttpMethod::Post || m_s.method == HttpMethod::Put)
        out += "Content-Length: " + QByteArray::number(m_s.body.data().size()) + "\r\n";
    out += "\r\n";
    return out + m_s.body.data();
}

void OnceExchange::start()
{
    if (m_s.cancelToken) {
        if (m_s.cancelToken->isCancelled()) {
            failWith(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled").arg(what()));
            return;
        }
        connect(m_s.cancelToken->state(), &detail::CancelState::cancelled, this,
                [this] { failWith(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled").arg(what())); });
    }
    m_socket = new QSslSocket(this);
    connect(m_socket, &QSslSocket::connected, this, [this] {
        if (!https())
            onConnected();
    });
    connect(m_socket, &QSslSocket::encrypted, this, &OnceExchange::onConnected);
    connect(m_socket, &QSslSocket::sslErrors, this, &OnceExchange::onSslErrors);
    connect(m_socket, &QSslSocket::readyRead, this, &OnceExchange::onReadyRead);
    connect(m_socket, &QSslSocket::bytesWritten, this, [this] {
        if (!m_done && m_s.receiveTimeout.count() > 0)
            m_activityTimer.start(m_s.receiveTimeout);
    });
    connect(m_socket, &QSslSocket::errorOccurred, this, &OnceExchange::onClosed);
    connect(m_socket, &QSslSocket::disconnected, this,
            [this] { onClosed(QAbstractSocket::RemoteHostClosedError); });

    if (m_s.connectTimeout.count() > 0)
        m_connectTimer.start(m_s.connectTimeout);
    if (m_s.deadline.count() > 0)
        m_deadlineTimer.start(m_s.deadline);
    const QString host = m_s.url.host();
    if (https()) {
        if (m_s.certificatePolicy) {
            // Trust no roots at all, so that every presented chain reaches the policy.
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setCaCertificates({});
            c.setPeerVerifyMode(QSslSocket::VerifyPeer);
            m_socket->setSslConfiguration(c);
        }
        m_socket->connectToHostEncrypted(host, quint16(m_s.url.port(443)));
    } else {
        m_socket->connectToHost(host, quint16(m_s.url.port(80)));
    }
}

void OnceExchange::onConnected()
{
    if (m_done || m_connected)
        return;
    if (https() && m_s.certificatePolicy && !m_certChecked && !checkCertificate({})) {
        failWith(HttpFailureType::BadCertificate, QStringLiteral("%1: server certificate rejected").arg(what()));
        return;
    }
    m_connected = true;
    m_connectTimer.stop();
    if (m_s.receiveTimeout.count() > 0)
        m_activityTimer.start(m_s.receiveTimeout);
    // The one and only write of the request.
    m_socket->write(requestBytes());
}

bool OnceExchange::checkCertificate(const QList<QSslError> &errors)
{
    m_certChecked = true;
    HttpCertificateCheck check;
    check.host = m_s.url.host();
    check.port = m_s.url.port(443);
    check.chain = m_socket->peerCertificateChain();
    if (check.chain.isEmpty()) {
        for (const QSslError &e : errors)
            if (!e.certificate().isNull() && !check.chain.contains(e.certificate()))
                check.chain.append(e.certificate());
    }
    if (!check.chain.isEmpty())
        check.leafSha256 = certificateSha256(check.chain.first());
    for (const QSslError &e : errors)
        if (e.error() != QSslError::HostNameMismatch)
            check.errors.append(e);
    return detail::judgeCertificate(m_s.certificatePolicy, check, m_certNote);
}

void OnceExchange::onSslErrors(const QList<QSslError> &errors)
{
    m_sslErrors = errors;
    if (m_s.certificatePolicy && checkCertificate(errors))
        m_socket->ignoreSslErrors(errors);
    else
        m_certRejected = true; // the handshake ends with SslHandshakeFailedError
}

void OnceExchange::onReadyRead()
{
    if (m_done)
        return;
    if (m_s.receiveTimeout.count() > 0)
        m_activityTimer.start(m_s.receiveTimeout);
    m_in += m_socket->readAll();
    process();
}

void OnceExchange::process()
{
    if (m_phase == Phase::Head && !readHead())
        return;
    if (m_phase != Phase::Body)
        return;
    switch (m_framing) {
    case Framing::Length: {
        const qint64 take = qMin<qint64>(m_remaining, m_in.size());
        m_body += m_in.left(qsizetype(take));
        m_in.clear(); // anything past the announced length is not part of this answer
        m_remaining -= take;
        if (m_remaining == 0)
            answered();
        return;
    }
    case Framing::UntilClose:
        if (m_body.size() + m_in.size() > m_s.maxBodyBytes && m_s.maxBodyBytes > 0) {
            failTooLarge();
            return;
        }
        m_body += m_in;
        m_in.clear();
        return;
    case Framing::Chunked:
        if (readChunks())
            answered();
        return;
    }
}

/// Takes the status line and headers once they are complete (skipping interim 1xx
/// answers); false while more is needed or after a failure.
bool OnceExchange::readHead()
{
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_in.size() > kMaxHeadBytes)
                failProtocol(QStringLiteral("answer header larger than %1 bytes").arg(kMaxHeadBytes));
            return false;
        }
        if (end > kMaxHeadBytes) {
            failProtocol(QStringLiteral("answer header larger than %1 bytes").arg(kMaxHeadBytes));
            return false;
        }
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        m_in.remove(0, end + 4);
        const QByteArray statusLine = lines.first().trimmed();
        const qsizetype sp = statusLine.indexOf(' ');
        bool ok = false;
        const int status = sp > 0 ? statusLine.mid(sp + 1, 3).toInt(&ok) : 0;
        if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999
            || (statusLine.size() > sp + 4 && statusLine.at(sp + 4) != ' ')) {
            failProtocol(QStringLiteral("malformed status line"));
            return false;
        }
        if (lines.size() > kMaxHeaderLines) {
            failProtocol(QStringLiteral("more than %1 header lines").arg(kMaxHeaderLines));
            return false;
        }
        if (status < 200)
            continue; // interim answer; the real one follows
        m_status = status;
        m_reason = statusLine.mid(sp + 5).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                failProtocol(QStringLiteral("malformed header line"));
                return false;
            }
            m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        break;
    }
    m_phase = Phase::Body;
    std::optional<QByteArray> length;
    bool chunked = false;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value;
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            chunked = chunked || value.toLower().contains("chunked");
    }
    if (m_s.method == HttpMethod::Head || m_status == 204 || m_status == 304) {
        m_framing = Framing::Length;
        m_remaining = 0;
    } else if (chunked) {
        m_framing = Framing::Chunked;
    } else if (length) {
        bool ok = false;
        m_remaining = length->toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            failProtocol(QStringLiteral("malformed Content-Length"));
            return false;
        }
        if (m_s.maxBodyBytes > 0 && m_remaining > m_s.maxBodyBytes) {
            failTooLarge();
            return false;
        }
        m_framing = Framing::Length;
    } else {
        m_framing = Framing::UntilClose;
    }
    return true;
}

/// Decodes what has come of a chunked body; true once the last chunk is in.
bool OnceExchange::readChunks()
{
    for (;;) {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            const qsizetype eol = m_in.indexOf("\r\n");
            if (eol < 0) {
                if (m_in.size() > kMaxChunkLineBytes)
                    failProtocol(QStringLiteral("malformed chunk"));
                return false;
            }
            QByteArray line = m_in.left(eol);
            m_in.remove(0, eol + 2);
            const qsizetype ext = line.indexOf(';');
            if (ext >= 0)
                line.truncate(ext);
            bool ok = false;
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                failProtocol(QStringLiteral("malformed chunk"));
                return false;
            }
            if (size == 0)
                return true; // trailers, if any, are not needed: the connection closes
            if (m_s.maxBodyBytes > 0 && m_body.size() + size > m_s.maxBodyBytes) {
                failTooLarge();
                return false;
            }
            m_remaining = size;
            m_chunkStep = ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            const qint64 take = qMin<qint64>(m_remaining, m_in.size());
            m_body += m_in.left(qsizetype(take));
            m_in.remove(0, qsizetype(take));
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_chunkStep = ChunkStep::DataEnd;
            break;
        }
        case ChunkStep::DataEnd:
            if (m_in.size() < 2)
                return false;
            if (!m_in.startsWith("\r\n")) {
                failProtocol(QStringLiteral("malformed chunk"));
                return false;
            }
            m_in.remove(0, 2);
            m_chunkStep = ChunkStep::Size;
            break;
        }
    }
}

void OnceExchange::onClosed(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    if (m_socket->bytesAvailable() > 0) {
        m_in += m_socket->readAll();
        process();
        if (m_done)
            return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError && m_phase == Phase::Body
        && m_framing == Framing::UntilClose) {
        answered();
        return;
    }
    HttpInnerError inner;
    inner.code = replyCode(error);
    inner.text = error == QAbstractSocket::RemoteHostClosedError
        ? QStringLiteral("connection closed before a complete answer")
        : m_socket->errorString();
    inner.kind = HttpInnerError::Kind::Socket;
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        inner.kind = HttpInnerError::Kind::Tls;
        inner.sslErrors = m_sslErrors;
        if (!m_certNote.isEmpty())
            inner.text += QStringLiteral(" (") + m_certNote + QLatin1Char(')');
        if (m_certRejected) {
            failWith(HttpFailureType::BadCertificate, QStringLiteral("%1: server certificate rejected").arg(what()),
                     inner);
            return;
        }
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SslHandshakeFailedError:
        failWith(HttpFailureType::ConnectionError, QStringLiteral("%1: connection failed: %2").arg(what(), inner.text),
                 inner);
        return;
    case QAbstractSocket::SocketTimeoutError:
        failWith(m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout,
                 QStringLiteral("%1 failed: %2").arg(what(), inner.text), inner);
        return;
    default:
        if (!m_connected) {
            failWith(HttpFailureType::ConnectionError,
                     QStringLiteral("%1: connection failed: %2").arg(what(), inner.text), inner);
            return;
        }
        failWith(HttpFailureType::Unknown, QStringLiteral("%1 failed: %2").arg(what(), inner.text), inner);
        return;
    }
}

void OnceExchange::answered()
{
    m_phase = Phase::Done;
    const QString sha = https() ? certificateSha256(m_socket->peerCertificate()) : QString();
    const bool accepted = detail::statusAccepted(m_s.acceptStatus, m_status);
    std::optional<HttpResponse> response;
    try {
        response.emplace(m_status, m_reason, m_headers, m_body, m_s.responseType, m_s.url);
    } catch (const FormatException &e) {
        HttpResponse raw(m_status, m_reason, m_headers, m_body, HttpResponseType::Text, m_s.url);
        raw.setPeerCertificateSha256(sha);
        HttpInnerError inner;
        inner.kind = HttpInnerError::Kind::Decode;
        inner.text = e.message();
        if (!accepted)
            failWith(HttpFailureType::BadResponse, QStringLiteral("%1 answered status %2").arg(what()).arg(m_status),
                     inner, raw);
        else
            failWith(HttpFailureType::Unknown,
                     QStringLiteral("%1: the JSON answer does not parse: %2").arg(what(), e.message()), inner, raw);
        return;
    }
    response->setPeerCertificateSha256(sha);
    if (!accepted) {
        failWith(HttpFailureType::BadResponse, QStringLiteral("%1 answered status %2").arg(what()).arg(m_status),
                 std::nullopt, std::move(response));
        return;
    }
    m_response = std::move(response);
    finish();
}

void OnceExchange::failWith(HttpFailureType type, const QString &message, std::optional<HttpInnerError> inner,
                            std::optional<HttpResponse> response)
{
    fail(std::make_exception_ptr(
        HttpException(type, message, m_s.method, m_s.url, std::move(response), std::move(inner))));
}

void OnceExchange::failProtocol(const QString &why)
{
    HttpInnerError inner;
    inner.kind = HttpInnerError::Kind::Protocol;
    inner.code = QNetworkReply::ProtocolFailure;
    inner.text = why;
    failWith(HttpFailureType::Unknown, QStringLiteral("%1 failed: %2").arg(what(), why), inner);
}

void OnceExchange::failTooLarge()
{
    HttpInnerError inner;
    inner.kind = HttpInnerError::Kind::Other;
    inner.text = QStringLiteral("answer larger than %1 bytes").arg(m_s.maxBodyBytes);
    failWith(HttpFailureType::Unknown,
             QStringLiteral("%1: the answer is larger than %2 bytes").arg(what()).arg(m_s.maxBodyBytes), inner);
}

void OnceExchange::fail(std::exception_ptr e)
{
    if (m_done)
        return;
    m_error = std::move(e);
    finish();
}

void OnceExchange::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_phase = Phase::Done;
    m_connectTimer.stop();
    m_activityTimer.stop();
    m_deadlineTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_in.clear();
    m_body.clear();
    if (m_waiter) {
        auto h = m_waiter;
        m_waiter = {};
        QMetaObject::invokeMethod(this, [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

struct OnceAwaiter {
    OnceExchange *exchange;
    bool await_ready() const noexcept { return exchange->isDone(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { exchange->setWaiter(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<HttpResponse> runOnce(OnceSettings settings, bool clientClosed)
{
    const QString what = httpMethodName(settings.method) + QLatin1Char(' ') + redactedUrl(settings.url).toString();
    if (clientClosed)
        throw HttpException(HttpFailureType::Unknown, what + QStringLiteral(": the HTTP client was closed"),
                            settings.method, settings.url);
    const QString scheme = settings.url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || settings.url.host().isEmpty())
        throw ArgumentError(QStringLiteral("Not an http or https address: ") + redactedUrl(settings.url).toString());
    std::unique_ptr<OnceExchange, DeleteLater> exchange(new OnceExchange(std::move(settings)));
    exchange->start();
    co_await OnceAwaiter{exchange.get()};
    co_return exchange->takeResult();
}

} // namespace

QCoro::Task<HttpResponse> sendOnce(const HttpClient &client, HttpRequest request)
{
    const HttpClientOptions &o = client.options();
    OnceSettings s;
    s.method = request.method;
    s.url = client.resolveUrl(request);
    s.headers = o.headers + request.headers;
    s.body = request.body;
    s.connectTimeout = request.connectTimeout.value_or(o.connectTimeout);
    s.receiveTimeout = request.receiveTimeout.value_or(o.receiveTimeout);
    s.deadline = request.deadline.value_or(o.deadline);
    s.maxBodyBytes = request.maxBodyBytes.value_or(o.maxBodyBytes);
    s.acceptStatus = request.acceptStatus ? request.acceptStatus : o.acceptStatus;
    s.responseType = request.responseType != HttpResponseType::Auto ? request.responseType : o.responseType;
    s.certificatePolicy = request.certificatePolicy ? request.certificatePolicy : o.certificatePolicy;
    s.cancelToken = request.cancelToken;
    return runOnce(std::move(s), client.isClosed());
}

} // namespace ondrel
