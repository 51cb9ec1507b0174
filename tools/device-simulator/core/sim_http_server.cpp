/*
 * Runs an HTTP server whose answers can be delayed, withheld or cut off. Received bytes collect in
 * a buffer per connection; complete requests are cut from its front, passed to the handler, and
 * the returned action is carried out. A busy flag holds back later requests on the same connection
 * while an answer is pending, which keeps answers in request order. Everything runs from event
 * loop callbacks, so a handler that blocks also holds up the other connections.
 */
#include "tools/device-simulator/core/sim_http_server.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace ondrel::sim {

namespace {

/// When the last bytes read from `socket` reached this host: now, less the kernel's time
/// since data last came in on the connection (a few ms coarse; now where it cannot tell).
qint64 arrivalOf(const QTcpSocket *socket)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
#ifdef Q_OS_LINUX
    // The kernel reports the milliseconds since data last came in: with now at 10000 and 250
    // reported, the arrival is 9750. The value belongs to the connection, so two requests read
    // together both get the time of the latest bytes.
    tcp_info info{};
    socklen_t size = sizeof info;
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0 && ::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return now - qint64(info.tcpi_last_data_recv);
#else
    Q_UNUSED(socket);
#endif
    return now;
}

// The header limit is tested while the blank line that ends the headers has not come. The sum of
// both limits caps the whole buffer, including requests that pile up behind a pending answer.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;

/// Hands out QSslSocket connections that start the server side of the handshake.
class TlsTcpServer : public QTcpServer {
public:
    explicit TlsTcpServer(QSslConfiguration conf, QObject *parent)
        : QTcpServer(parent), m_conf(std::move(conf)) {}
    // Affects sockets accepted from now on; existing ones hold the configuration they were given.
    void setConfiguration(const QSslConfiguration &conf) { m_conf = conf; }

protected:
    // Replaces the default, which would create a plain QTcpSocket. The socket has to be queued
    // with addPendingConnection, or onNewConnection would not find it.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Must be set before the handshake starts, because the handshake uses its certificate and
        // key.
        socket->setSslConfiguration(m_conf);
        // A client that refuses our certificate just goes away; nothing to report.
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [](const QList<QSslError> &) {});
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_conf;
};

/// Per connection; a child of its socket, so it goes with the socket however that ends
/// (peer gone, dropped, or the server itself destroyed).
struct ConnState : QObject {
    using QObject::QObject;
    // Bytes not yet consumed; may already hold the start of the next request.
    QByteArray buffer;
    bool busy = false; ///< an answer is pending (delayed or hung)
};

const char *kStateProperty = "_simConnState";

// Null for a socket without the property. The pointer must not be kept beyond the life of the
// socket, which owns the state.
ConnState *stateOf(QTcpSocket *socket)
{
    return static_cast<ConnState *>(socket->property(kStateProperty).value<void *>());
}

} // namespace

// The name must be passed in lower case. The first of several equal headers wins, and an absent
// header looks the same as an empty one.
QByteArray SimRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

QUrlQuery SimRequest::form() const
{
    // Form bodies use '+' for blanks; QUrlQuery does not, so translate first.
    QByteArray b = body;
    // A literal plus arrives as %2B and is not touched here, so "a+b%2Bc" becomes "a b+c" once
    // param decodes it.
    b.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(b));
}

// The query wins over the body, even with an empty value. The body is tried as a form whatever its
// content type.
std::optional<QString> SimRequest::param(const QString &name) const
{
    if (query.hasQueryItem(name))
        return query.queryItemValue(name, QUrl::FullyDecoded);
    const QUrlQuery f = form();
    if (f.hasQueryItem(name))
        return f.queryItemValue(name, QUrl::FullyDecoded);
    return std::nullopt;
}

SimResponse SimResponse::json(int status, const QByteArray &body)
{
    SimResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

SimResponse SimResponse::text(int status, const QByteArray &body, const QByteArray &type)
{
    SimResponse r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    return r;
}

SimResponse SimResponse::hang()
{
    SimResponse r;
    r.action = Action::Hang;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Keeps the status line complete for codes not listed.
    default: return "Status";
    }
}

SimHttpServer::SimHttpServer(QObject *parent) : QObject(parent) {}

SimHttpServer::~SimHttpServer()
{
    close();
}

bool SimHttpServer::listen(const QHostAddress &address, quint16 port,
                           std::optional<QSslConfiguration> tls)
{
    // Listening again replaces the earlier server and its connections. The new server object stays
    // even if listening fails, so that errorString can give the reason.
    close();
    m_tls = std::move(tls);
    if (m_tls)
        m_server = new TlsTcpServer(*m_tls, this);
    else
        m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &SimHttpServer::onNewConnection);
    return m_server->listen(address, port);
}

QString SimHttpServer::errorString() const
{
    return m_server ? m_server->errorString() : QStringLiteral("not listening");
}

quint16 SimHttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

bool SimHttpServer::isListening() const
{
    return m_server && m_server->isListening();
}

void SimHttpServer::setTlsConfiguration(const QSslConfiguration &tls)
{
    if (!m_tls)
        return;
    m_tls = tls;
    static_cast<TlsTcpServer *>(m_server)->setConfiguration(tls);
    // An open session would go on with the old certificate; dropping it makes the client do a new
    // handshake.
    dropConnections();
}

void SimHttpServer::dropConnections()
{
    // Works on a copy with the member already cleared, because abort can emit disconnected at once
    // and run other code. The explicit deleteLater covers sockets that were already disconnected;
    // a second call on the same object does no harm.
    const auto sockets = m_sockets;
    m_sockets.clear();
    for (const auto &s : sockets) {
        if (s) {
            s->abort();
            s->deleteLater();
        }
    }
}

void SimHttpServer::close()
{
    dropConnections();
    if (m_server) {
        m_server->close();
        // Deleted later, since close may be reached from a signal of this very server.
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void SimHttpServer::onNewConnection()
{
    // One pass takes in every waiting connection. The pointer is tested on each round because
    // close sets it to null.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            continue;
        // Taken over from the listening server, which would otherwise delete the socket along with
        // itself.
        socket->setParent(this);
        auto *state = new ConnState(socket);
        socket->setProperty(kStateProperty, QVariant::fromValue<void *>(state));
        m_sockets.removeAll(nullptr); // connections that have ended
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SimHttpServer::onReadyRead(QTcpSocket *socket)
{
    ConnState *state = stateOf(socket);
    if (!state)
        return;
    // Read even while an answer is pending; processBuffer then leaves the bytes in the buffer.
    state->buffer += socket->readAll();
    if (state->buffer.size() > kMaxHeaderBytes + kMaxBodyBytes) {
        socket->abort();
        return;
    }
    processBuffer(socket);
}

// Loops because one read may bring several requests. An incomplete one stays in the buffer and is
// parsed again from its start when more bytes arrive.
void SimHttpServer::processBuffer(QTcpSocket *socket)
{
    ConnState *state = stateOf(socket);
    while (state && !state->busy) {
        const qsizetype headerEnd = state->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (state->buffer.size() > kMaxHeaderBytes)
                socket->abort();
            return;
        }
        const QList<QByteArray> lines = state->buffer.left(headerEnd).split('\n');
        SimRequest request;
        // Needs at least three parts, as in "GET /data.jsn HTTP/1.1"; the version itself is not
        // looked at. Trimming also removes the carriage return that the split on line feeds leaves
        // behind.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 3) {
            socket->abort();
            return;
        }
        request.method = first[0];
        request.target = first[1];
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                contentLength = value.toLongLong();
        }
        // Checked before the length enters the sums below, so they can neither overflow nor go
        // backwards.
        if (contentLength < 0 || contentLength > kMaxBodyBytes) {
            socket->abort();
            return;
        }
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 60 and a 20-byte body, 84 bytes are
        // needed.
        if (state->buffer.size() < headerEnd + 4 + contentLength)
            return; // wait for the rest of the body
        request.body = state->buffer.mid(headerEnd + 4, contentLength);
        state->buffer.remove(0, headerEnd + 4 + contentLength);

        // The target has only path and query, so a placeholder scheme and host make it a full URL
        // for QUrl.
        const QUrl url = QUrl::fromEncoded("http://h" + request.target);
        request.path = url.path(QUrl::FullyDecoded);
        QByteArray rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
        rawQuery.replace('+', "%20");
        request.query = QUrlQuery(QString::fromUtf8(rawQuery));
        request.https = m_tls.has_value();
        request.peer = socket->peerAddress();
        request.arrivedAtMs = arrivalOf(socket);

        SimResponse response = m_handler ? m_handler(request) : SimResponse::text(404, "no handler");
        // Busy is not cleared again, so later requests on this connection stay unanswered too.
        // Tested before the delay, which a hang therefore ignores.
        if (response.action == SimResponse::Action::Hang) {
            state->busy = true;
            return;
        }
        if (response.delayMs > 0) {
            state->busy = true;
            // The socket may be deleted during the wait, and the guard then turns null. Request
            // and response are captured by value because the locals are gone by then. The delay
            // also applies to both closing actions.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delayMs, this, [this, guard, request, response] {
                if (!guard)
                    return;
                ConnState *st = stateOf(guard);
                writeResponse(guard, request, response);
                if (st && guard && guard->state() == QAbstractSocket::ConnectedState) {
                    // Cleared only on a live connection, then requests that arrived during the
                    // wait are taken up.
                    st->busy = false;
                    processBuffer(guard);
                }
            });
            return;
        }
        writeResponse(socket, request, response);
        // An answer that ended the connection also ends the loop, so requests still buffered are
        // not handled.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void SimHttpServer::writeResponse(QTcpSocket *socket, const SimRequest &request,
                                  const SimResponse &response)
{
    if (response.action == SimResponse::Action::CloseNow) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    // Only the status line exists at this point: of the 17 bytes for "200 OK" the client gets the
    // first 8, "HTTP/1.1".
    if (response.action == SimResponse::Action::CloseMidAnswer) {
        // Part of the head, then the line goes dead.
        socket->write(head.left(head.size() / 2));
        socket->flush();
        // Unlike abort, this still sends what is queued before closing.
        socket->disconnectFromHost();
        return;
    }
    const bool close = request.header("connection").toLower() == "close";
    head += "Content-Type: " + response.contentType + "\r\n";
    // On a connection that stays open, the client finds the end of the answer by this length. For
    // HEAD it still gives the size of the body that is left out.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // Added as they are, so one named like a header above appears twice instead of replacing it.
    for (const auto &h : response.extraHeaders)
        head += h.first + ": " + h.second + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    socket->write(head);
    if (request.method != "HEAD")
        socket->write(response.body);
    if (close)
        socket->disconnectFromHost();
}

} // namespace ondrel::sim
