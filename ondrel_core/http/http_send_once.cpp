/*
 * Sends one HTTP/1.1 request over a socket of its own, outside the connection pool, and follows no
 * redirects. sendOnce() settles the options and runOnce() checks them, creates an exchange and
 * suspends on it. Socket signals then drive the exchange: connect, judge the certificate, write
 * the request, feed the incoming bytes to the parser. Success, failure, time-out and cancellation
 * all end in finish(), where the first outcome wins and the waiting coroutine is resumed through
 * the event loop. Because the request is written only after the certificate check, a refused
 * server sees nothing of it.
 */
#include "ondrel_core/http/http_send_once.h"

#include "ondrel_core/http/http_answer_parser.h"
#include "ondrel_core/http/http_connection_group.h"
#include "ondrel_core/http/http_private.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <exception>

namespace ondrel {

namespace {

/// The most taken off the socket at once, and the most the socket holds: it takes no
/// more from the connection until this is read, so that a peer that sends faster than
/// the answer is read never fills memory, and one turn of the event loop handles at most
/// this much (for TLS, also of the encrypted bytes behind it).
constexpr qint64 kReadPiece = 64 * 1024;

// The values of one exchange, copied so that it never reaches back to the client. In the three
// times, 0 means that the timer is not started.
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

// Translates socket errors into the QNetworkReply codes that HttpInnerError carries. Errors
// without a counterpart here become UnknownNetworkError; the socket's own text is then the more
// telling part.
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
class OnceExchange final : public detail::ExchangeInFlight {
public:
    // The initialisers read m_s, not s, which has already been moved from. This relies on m_s
    // being declared before m_parser.
    explicit OnceExchange(OnceSettings s)
        : m_s(std::move(s)),
          m_parser(HttpAnswerParser::Limits{.maxBodyBytes = m_s.maxBodyBytes}, m_s.method == HttpMethod::Head)
    {
        for (QTimer *t : {&m_connectTimer, &m_activityTimer, &m_deadlineTimer})
            t->setSingleShot(true);
        // Qt's default coarse timer may be off by 5 percent, which is up to 500 ms on a 10 s
        // deadline.
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_connectTimer, &QTimer::timeout, this, [this] {
            failWith(HttpFailureType::ConnectionTimeout,
                     QStringLiteral("%1: no connection within %2 ms").arg(what()).arg(m_s.connectTimeout.count()));
        });
        connect(&m_activityTimer, &QTimer::timeout, this, [this] {
            failWith(HttpFailureType::ReceiveTimeout,
                     QStringLiteral("%1: no data received for %2 ms").arg(what()).arg(m_s.receiveTimeout.count()));
        });
        // The deadline runs across both phases, so the failure type depends on how far the
        // exchange got: still connecting or in the TLS handshake gives ConnectionTimeout, later
        // ReceiveTimeout.
        connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
            failWith(m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout,
                     QStringLiteral("%1: no complete answer within %2 ms").arg(what()).arg(m_s.deadline.count()));
        });
    }

    void start();
    bool isDone() const { return m_done; }
    void setWaiter(std::coroutine_handle<> h) { m_waiter = h; }
    // Only records the outcome. The waiting coroutine runs on when the event posted by finish() is
    // delivered, so the caller must still let events be processed.
    void endForExit() override
    {
        if (!m_done)
            failWith(HttpFailureType::Cancel, QStringLiteral("%1 was cancelled: the app is ending").arg(what()));
    }
    // To be called once, after the exchange is done: it throws the stored failure or moves the
    // answer out. StateError means that it was called before there was either.
    HttpResponse takeResult()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if (!m_response)
            throw StateError(QStringLiteral("HTTP request taken before it ended"));
        return std::move(*m_response);
    }

private:
    // Whatever is not https is treated as plain http; runOnce() lets only these two schemes
    // through. QUrl keeps schemes in lower case, so the comparison may be exact.
    bool https() const { return m_s.url.scheme() == QLatin1String("https"); }
    // Names the request in error texts and in describe(). It goes through redactedUrl() because
    // these texts can end up in logs.
    QString what() const { return httpMethodName(m_s.method) + QLatin1Char(' ') + redactedUrl(m_s.url).toString(); }
    QString describe() const override { return what(); }
    QByteArray requestBytes() const;
    void onConnected();
    void onSslErrors(const QList<QSslError> &errors);
    bool checkCertificate(const QList<QSslError> &errors);
    void onReadyRead();
    void onClosed(QAbstractSocket::SocketError error);
    void readAvailable();
    void afterInput();
    void answered();
    void failWith(HttpFailureType type, const QString &message, std::optional<HttpInnerError> inner = std::nullopt,
                  std::optional<HttpResponse> response = std::nullopt);
    void failProtocol(const QString &why);
    void failTooLarge();
    void fail(std::exception_ptr e);
    void finish();

    OnceSettings m_s;
    // Null until start() has passed the check for an already cancelled token, hence the test in
    // finish(). Owned by this object as its child.
    QSslSocket *m_socket = nullptr;
    QTimer m_connectTimer;
    QTimer m_activityTimer;
    QTimer m_deadlineTimer;
    // For https this becomes true only after the handshake and the policy's consent, not at the
    // TCP connection.
    bool m_connected = false;
    // The policy has been asked, whatever it answered. Keeps onConnected() from asking a second
    // time after onSslErrors().
    bool m_certChecked = false;
    // Tells a refused certificate from a handshake that broke for another reason; both reach
    // onClosed() as SslHandshakeFailedError.
    bool m_certRejected = false;
    QString m_certNote;
    QList<QSslError> m_sslErrors;
    HttpAnswerParser m_parser;
    bool m_done = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
    // Empty when the exchange ended before anyone waited; finish() then posts nothing.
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
    // "close" fits a connection that serves a single request, and "identity" asks for a body
    // without compression.
    out += "User-Agent: OndrelSetupApp\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
    // Names that are written here or must not leave the app. A caller's header of such a name is
    // dropped whatever its case, since a second Host or Content-Length would make the request
    // ambiguous. The connection group is a mark for the client only.
    static const QList<QByteArray> ours{"host", "connection", "content-length", "transfer-encoding", "user-agent",
                                        "accept-encoding", kConnectionGroupHeader};
    for (const auto &[name, value] : m_s.headers) {
        // The body's own content type wins over a Content-Type header; without a body the caller's
        // header is sent as it is.
        const QByteArray lower = name.toLower();
        if (ours.contains(lower) || (lower == "content-type" && withBody))
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (withBody)
        out += "Content-Type: " + m_s.body.contentType() + "\r\n";
    // A POST or PUT without a body still announces "Content-Length: 0", so that the server does
    // not wait for one. A GET without a body sends no length.
    if (withBody || m_s.method == HttpMethod::Post || m_s.method == HttpMethod::Put)
        out += "Content-Length: " + QByteArray::number(m_s.body.data().size()) + "\r\n";
    out += "\r\n";
    return out + m_s.body.data();
}

// Call once. It may end the exchange before it returns, as with a token that is already cancelled;
// the awaiter then does not suspend.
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
    m_socket->setReadBufferSize(kReadPiece);
    // For https this signal marks only the TCP connection. The connect time-out must keep running
    // through the handshake, so `encrypted` takes over there.
    connect(m_socket, &QSslSocket::connected, this, [this] {
        if (!https())
            onConnected();
    });
    connect(m_socket, &QSslSocket::encrypted, this, &OnceExchange::onConnected);
    connect(m_socket, &QSslSocket::sslErrors, this, &OnceExchange::onSslErrors);
    connect(m_socket, &QSslSocket::readyRead, this, &OnceExchange::onReadyRead);
    // Bytes going out count as a sign of life, so a large body on a slow line does not trip the
    // receive time-out. An upload that stalls ends as ReceiveTimeout.
    connect(m_socket, &QSslSocket::bytesWritten, this, [this] {
        if (!m_done && m_s.receiveTimeout.count() > 0)
            m_activityTimer.start(m_s.receiveTimeout);
    });
    // One close can raise both signals. The first to reach onClosed() settles the outcome; after
    // that finish() has cut the connections and m_done is set.
    connect(m_socket, &QSslSocket::errorOccurred, this, &OnceExchange::onClosed);
    connect(m_socket, &QSslSocket::disconnected, this,
            [this] { onClosed(QAbstractSocket::RemoteHostClosedError); });

    // Both timers start before the connection attempt, so the host name lookup counts too.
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
            // Has to come before connectToHostEncrypted(), because the handshake uses the
            // configuration the socket holds when it starts.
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
    // Reached without a verdict when the handshake raised no sslErrors. The policy is asked here
    // with an empty error list, still ahead of the write below.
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

// Gathers what the handshake presented and returns the policy's verdict. The policy is asked even
// when no certificate was found; the chain is then empty and leafSha256 keeps its initial value.
bool OnceExchange::checkCertificate(const QList<QSslError> &errors)
{
    m_certChecked = true;
    HttpCertificateCheck check;
    check.host = m_s.url.host();
    check.port = m_s.url.port(443);
    check.chain = m_socket->peerCertificateChain();
    // Falls back to the certificates named in the errors, each taken once: two errors about the
    // same certificate give a chain of one.
    if (check.chain.isEmpty()) {
        for (const QSslError &e : errors)
            if (!e.certificate().isNull() && !check.chain.contains(e.certificate()))
                check.chain.append(e.certificate());
    }
    if (!check.chain.isEmpty())
        check.leafSha256 = certificateSha256(check.chain.first());
    // A host name mismatch is not passed on as an error; the policy gets the host in check.host
    // and can weigh it itself. For [self-signed, mismatch] it sees only self-signed.
    for (const QSslError &e : errors)
        if (e.error() != QSslError::HostNameMismatch)
            check.errors.append(e);
    return detail::judgeCertificate(m_s.certificatePolicy, check, m_certNote);
}

// Runs during the handshake and must decide before it returns, since ignoreSslErrors() has an
// effect only while this signal is handled. Without a policy the system's refusal stands.
void OnceExchange::onSslErrors(const QList<QSslError> &errors)
{
    m_sslErrors = errors;
    // The whole list is ignored on consent, including the mismatch that checkCertificate() left
    // out; a single remaining error would still end the handshake.
    if (m_s.certificatePolicy && checkCertificate(errors))
        m_socket->ignoreSslErrors(errors);
    else
        m_certRejected = true; // the handshake ends with SslHandshakeFailedError
}

void OnceExchange::onReadyRead()
{
    if (m_done)
        return;
    // Restarted at each arrival, so this limits the silence between chunks and not the total time;
    // the deadline does that.
    if (m_s.receiveTimeout.count() > 0)
        m_activityTimer.start(m_s.receiveTimeout);
    readAvailable();
    afterInput();
}

/// Hands what the socket holds to the parser, a piece at a time, until the answer is
/// complete or has failed.
void OnceExchange::readAvailable()
{
    while (m_parser.state() == HttpAnswerParser::State::Reading && m_socket->bytesAvailable() > 0) {
        // Only what is there: a read of a whole piece would allocate the piece even for
        // one waiting byte, and a peer that trickles its answer would cost an allocation
        // of kReadPiece per byte.
        const QByteArray piece = m_socket->read(std::min(kReadPiece, m_socket->bytesAvailable()));
        // Without this return a read that yields nothing while bytes are still reported would loop
        // forever.
        if (piece.isEmpty())
            return;
        m_parser.feed(piece);
    }
}

// Acts on the parser's state after new input. Reading means waiting for more; the other two states
// end the exchange, and bytes behind a complete answer stay unread.
void OnceExchange::afterInput()
{
    switch (m_parser.state()) {
    case HttpAnswerParser::State::Reading:
        return;
    case HttpAnswerParser::State::Complete:
        answered();
        return;
    case HttpAnswerParser::State::Failed:
        if (m_parser.failure() == HttpAnswerParser::Failure::TooLarge)
            failTooLarge();
        else
            failProtocol(m_parser.error());
        return;
    }
}

// Handles socket errors and the peer's close alike. First it tries to get an answer out of what
// has arrived, and only if there is none does it report the connection's failure.
void OnceExchange::onClosed(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    // A peer may send its whole answer and close at once, so the rest of the buffer is read before
    // the close is judged.
    readAvailable();
    // Only an orderly close may mark the end of a body without a length. After another error the
    // same bytes could be a truncated answer and must not pass as complete.
    if (m_parser.state() == HttpAnswerParser::State::Reading && error == QAbstractSocket::RemoteHostClosedError)
        m_parser.close(); // completes an answer that lasts to the close
    // An incomplete answer skips afterInput(), which would report it as a protocol error; below it
    // becomes a socket error. A parser that is still Reading passes through afterInput() without
    // effect and also goes on below.
    if (m_parser.state() != HttpAnswerParser::State::Failed
        || m_parser.failure() != HttpAnswerParser::Failure::Incomplete) {
        afterInput();
        if (m_done)
            return;
    }
    HttpInnerError inner;
    inner.code = replyCode(error);
    // A fixed text for the close, because `disconnected` arrives here without an error of its own
    // and errorString() might not describe it.
    inner.text = error == QAbstractSocket::RemoteHostClosedError
        ? QStringLiteral("connection closed before a complete answer")
        : m_socket->errorString();
    inner.kind = HttpInnerError::Kind::Socket;
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        inner.kind = HttpInnerError::Kind::Tls;
        inner.sslErrors = m_sslErrors;
        if (!m_certNote.isEmpty())
            inner.text += QStringLiteral(" (") + m_certNote + QLatin1Char(')');
        // A handshake that failed without a refused certificate, for example for want of a common
        // cipher, goes on to ConnectionError.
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
    // The system's own time-out on the socket, which may come before the timers here or when they
    // are off.
    case QAbstractSocket::SocketTimeoutError:
        failWith(m_connected ? HttpFailureType::ReceiveTimeout : HttpFailureType::ConnectionTimeout,
                 QStringLiteral("%1 failed: %2").arg(what(), inner.text), inner);
        return;
    default:
        // Includes a peer that closes during the TLS handshake: the request was not written yet,
        // so this is a failed connection and not a broken answer.
        if (!m_connected) {
            failWith(HttpFailureType::ConnectionError,
                     QStringLiteral("%1: connection failed: %2").arg(what(), inner.text), inner);
            return;
        }
        failWith(HttpFailureType::Unknown, QStringLiteral("%1 failed: %2").arg(what(), inner.text), inner);
        return;
    }
}

// Turns the complete answer into the outcome. The HttpResponse constructor decodes the body and
// may throw, so the status is judged beforehand and both failures can be told apart.
void OnceExchange::answered()
{
    const int status = m_parser.status();
    const QByteArray reason = m_parser.reason();
    const HttpHeaders headers = m_parser.headers();
    const QByteArray body = m_parser.takeBody();
    const QString sha = https() ? certificateSha256(m_socket->peerCertificate()) : QString();
    const bool accepted = detail::statusAccepted(m_s.acceptStatus, status);
    std::optional<HttpResponse> response;
    try {
        response.emplace(status, reason, headers, body, m_s.responseType, m_s.url);
    } catch (const FormatException &e) {
        // Built again as Text, which leaves the JSON alone, so that the caller still gets status,
        // headers and body with the failure.
        HttpResponse raw(status, reason, headers, body, HttpResponseType::Text, m_s.url);
        raw.setPeerCertificateSha256(sha);
        HttpInnerError inner;
        inner.kind = HttpInnerError::Kind::Decode;
        inner.text = e.message();
        // The refused status outweighs the bad JSON: under the default rule a 502 with a broken
        // body is BadResponse with the decode error inside, while a 200 with the same body is
        // Unknown.
        if (!accepted)
            failWith(HttpFailureType::BadResponse, QStringLiteral("%1 answered status %2").arg(what()).arg(status),
                     inner, raw);
        else
            failWith(HttpFailureType::Unknown,
                     QStringLiteral("%1: the JSON answer does not parse: %2").arg(what(), e.message()), inner, raw);
        return;
    }
    response->setPeerCertificateSha256(sha);
    if (!accepted) {
        failWith(HttpFailureType::BadResponse, QStringLiteral("%1 answered status %2").arg(what()).arg(status),
                 std::nullopt, std::move(response));
        return;
    }
    m_response = std::move(response);
    finish();
}

// Adds method and address to the failure. Calling it after the end is harmless, since fail() drops
// it.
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

// The first outcome stays: a cancellation or time-out that arrives after a complete answer changes
// nothing.
void OnceExchange::fail(std::exception_ptr e)
{
    if (m_done)
        return;
    m_error = std::move(e);
    finish();
}

// The single end of the exchange. It may run inside a signal of the socket, so the socket is only
// aborted here and is deleted later with its parent.
void OnceExchange::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_connectTimer.stop();
    m_activityTimer.stop();
    m_deadlineTimer.stop();
    if (m_socket) {
        // Comes before abort(), which can emit `disconnected` at once and would lead back into
        // onClosed().
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_parser = HttpAnswerParser(); // what it held goes now, not with the exchange
    if (m_waiter) {
        auto h = m_waiter;
        m_waiter = {};
        // Posted to this object, so the coroutine runs on from a fresh event and not from within
        // the signal or timer that ended the exchange. Were the exchange deleted first, Qt would
        // discard the event.
        QMetaObject::invokeMethod(this, [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

// The coroutine is resumed from an event delivered to the exchange and may drop it right there; a
// plain delete would destroy the object while it is still handling that event.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

struct OnceAwaiter {
    OnceExchange *exchange;
    // An exchange that ended inside start() had no waiter to resume. Suspending now would wait
    // forever, so the coroutine goes straight on to takeResult().
    bool await_ready() const noexcept { return exchange->isDone(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { exchange->setWaiter(h); }
    void await_resume() const noexcept {}
};

// As this is a coroutine, the exceptions below reach the caller when it awaits the task, not when
// it calls. The settings are taken by value and live in the coroutine frame.
QCoro::Task<HttpResponse> runOnce(OnceSettings settings, bool clientClosed)
{
    const QString what = httpMethodName(settings.method) + QLatin1Char(' ') + redactedUrl(settings.url).toString();
    if (clientClosed)
        throw HttpException(HttpFailureType::Unknown, what + QStringLiteral(": the HTTP client was closed"),
                            settings.method, settings.url);
    if (detail::appEnding())
        throw HttpException(HttpFailureType::Cancel, what + QStringLiteral(" was cancelled: the app is ending"),
                            settings.method, settings.url);
    const QString scheme = settings.url.scheme();
    // An unusable address counts as a wrong argument and throws ArgumentError, which a handler for
    // HttpException alone does not catch.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || settings.url.host().isEmpty())
        throw ArgumentError(QStringLiteral("Not an http or https address: ") + redactedUrl(settings.url).toString());
    std::unique_ptr<OnceExchange, DeleteLater> exchange(new OnceExchange(std::move(settings)));
    exchange->start();
    co_await OnceAwaiter{exchange.get()};
    co_return exchange->takeResult();
}

} // namespace

// A plain function, not a coroutine: all it needs from the client is copied before it returns, so
// the reference is not held while the request runs. Whether the client is closed is also read just
// once, here.
QCoro::Task<HttpResponse> sendOnce(const HttpClient &client, HttpRequest request)
{
    const HttpClientOptions &o = client.options();
    OnceSettings s;
    s.method = request.method;
    s.url = client.resolveUrl(request);
    s.headers = o.headers + request.headers;
    s.body = request.body;
    // A value set on the request wins even when it is 0: with 5000 ms on the client and 0 on the
    // request, the connect timer stays off.
    s.connectTimeout = request.connectTimeout.value_or(o.connectTimeout);
    s.receiveTimeout = request.receiveTimeout.value_or(o.receiveTimeout);
    s.deadline = request.deadline.value_or(o.deadline);
    s.maxBodyBytes = request.maxBodyBytes.value_or(o.maxBodyBytes);
    s.acceptStatus = request.acceptStatus ? request.acceptStatus : o.acceptStatus;
    // Auto on the request means "not chosen", so a request cannot return to Auto when the client
    // has set another type.
    s.responseType = request.responseType != HttpResponseType::Auto ? request.responseType : o.responseType;
    // The request's policy replaces the client's; the two are not combined.
    s.certificatePolicy = request.certificatePolicy ? request.certificatePolicy : o.certificatePolicy;
    s.cancelToken = request.cancelToken;
    return runOnce(std::move(s), client.isClosed());
}

} // namespace ondrel
