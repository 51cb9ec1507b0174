/*
 * An HTTP server for tests that runs in the caller's event loop and can misbehave on request.
 * incomingConnection makes a Conn for each socket, onData cuts whole requests out of its buffer,
 * dispatch records each one and picks a handler, and sendAnswer writes the result at once, in
 * slices or cut short. While a Conn is busy its later requests wait in the buffer, which keeps
 * answers in order. Beside it are helpers for test certificates, a listener whose queue is full,
 * and readings of the process's memory from /proc.
 */
#include "ondrel_core/tests/http/support/test_http_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <utility>

// Kept outside the namespace because Q_INIT_RESOURCE declares a function in the scope around it
// and would not link from within one.
static void initTestCertResources()
{
    Q_INIT_RESOURCE(test_only_certs);
}

namespace ondrel::testing {

namespace {

// Reads a certificate and its RSA key from the compiled-in resources. A missing or unreadable pair
// ends the program, so callers never receive a null one.
TestCertificate loadPair(const QString &name)
{
    initTestCertResources();
    QFile crt(QStringLiteral(":/test_only_certs/%1.crt").arg(name));
    QFile key(QStringLiteral(":/test_only_certs/%1.key").arg(name));
    if (!crt.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("test certificate %s missing", qPrintable(name));
    TestCertificate t;
    t.certificate = QSslCertificate(crt.readAll(), QSsl::Pem);
    t.key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    if (t.certificate.isNull() || t.key.isNull())
        qFatal("test certificate %s unreadable", qPrintable(name));
    return t;
}

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

TestCertificate TestCertificate::a() { return loadPair(QStringLiteral("test_only_server_a")); }
TestCertificate TestCertificate::b() { return loadPair(QStringLiteral("test_only_server_b")); }

// Gives the digest as 64 lower-case hex digits without separators.
QString TestCertificate::sha256() const
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

// ---------------------------------------------------------------------------------------

std::optional<QByteArray> TestHttpRequest::header(const QByteArray &name) const
{
    // The first match wins and the case of the name is ignored. An absent header gives nullopt,
    // one without a value gives an empty array.
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

// Splits first and decodes afterwards, so an encoded "&" or "=" stays inside its value:
// "a=1&b&c=x%3Dy" gives (a, 1), (b, empty) and (c, x=y). Order and repeated keys are kept, and a
// plus sign stays a plus sign.
QList<QPair<QString, QString>> TestHttpRequest::decodePairs(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> out;
    if (encoded.isEmpty())
        return out;
    for (const QByteArray &part : encoded.split('&')) {
        const int eq = part.indexOf('=');
        const QByteArray k = eq < 0 ? part : part.left(eq);
        const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(k)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(v))});
    }
    return out;
}

QList<QPair<QString, QString>> TestHttpRequest::queryItems() const { return decodePairs(rawQuery); }

// Keys are compared exactly, after decoding, and the first of several equal ones is returned.
std::optional<QString> TestHttpRequest::queryValue(const QString &key) const
{
    for (const auto &[k, v] : queryItems()) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// Decodes the body whatever its Content-Type says, so the caller has to know that it holds a form.
QList<QPair<QString, QString>> TestHttpRequest::formItems() const { return decodePairs(body); }

std::optional<QString> TestHttpRequest::formValue(const QString &key) const
{
    for (const auto &[k, v] : formItems()) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

TestHttpResponse TestHttpResponse::json(int status, const Json &body, QByteArray contentType)
{
    TestHttpResponse r;
    r.status = status;
    r.body = dumpJson(body);
    r.headers.append({"Content-Type", contentType});
    return r;
}

TestHttpResponse TestHttpResponse::text(int status, const QString &body, QByteArray contentType)
{
    TestHttpResponse r;
    r.status = status;
    r.body = body.toUtf8();
    r.headers.append({"Content-Type", contentType});
    return r;
}

TestHttpResponse TestHttpResponse::bytes(int status, QByteArray body, QByteArray contentType)
{
    TestHttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.append({"Content-Type", contentType});
    return r;
}

TestHttpResponse TestHttpResponse::redirect(int status, const QString &location)
{
    TestHttpResponse r;
    r.status = status;
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

// Works on a copy, so calls can be chained and a shared answer stays unchanged. It appends and
// never replaces: using the same name twice sends two header lines.
TestHttpResponse TestHttpResponse::withHeader(QByteArray name, QByteArray value) const
{
    TestHttpResponse r = *this;
    r.headers.append({std::move(name), std::move(value)});
    return r;
}

// ---------------------------------------------------------------------------------------

struct TestHttpServer::Conn {
    // Turns null when the socket is deleted, which the functions below check before using it.
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    int index = 0;
    bool busy = false; // an answer is pending (delayed, dripping or hanging)
    // Set when either side ends the connection. The Conn itself stays in m_conns until the server
    // is destroyed, so timers and signal handlers can keep a plain pointer to it.
    bool closed = false;
};

TestHttpServer::TestHttpServer(QHostAddress address, QObject *parent)
    : QTcpServer(parent), m_address(std::move(address))
{
}

TestHttpServer::TestHttpServer(QHostAddress address, TestCertificate tls, QObject *parent)
    : QTcpServer(parent), m_address(std::move(address)), m_tls(std::move(tls))
{
}

TestHttpServer::~TestHttpServer()
{
    for (Conn *c : std::as_const(m_conns)) {
        if (c->socket) {
            // Detached first, so that the abort does not call back into this server while it is
            // being taken apart.
            c->socket->disconnect(this);
            c->socket->abort();
            delete c->socket;
        }
        delete c;
    }
}

bool TestHttpServer::listen(quint16 port) { return QTcpServer::listen(m_address, port); }

void TestHttpServer::route(const QByteArray &method, const QByteArray &path, TestHttpHandler handler)
{
    // Goes to the front, so a later route for the same method and path replaces an earlier one.
    m_routes.prepend({{method, path}, std::move(handler)});
}

void TestHttpServer::setFallback(TestHttpHandler handler) { m_fallback = std::move(handler); }

QString TestHttpServer::origin() const
{
    return QStringLiteral("%1://%2:%3").arg(isTls() ? QStringLiteral("https") : QStringLiteral("http"),
                                           m_address.toString()).arg(serverPort());
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const { return QUrl(origin() + pathAndQuery); }

void TestHttpServer::dropConnections()
{
    for (Conn *c : std::as_const(m_conns))
        closeConn(c);
}

void TestHttpServer::releaseHeld()
{
    // The list is emptied before the loop because onData may dispatch a waiting request that is
    // held in its turn. That one joins the new list and waits for the next release.
    const QList<QPair<Conn *, TestHttpResponse>> held = std::exchange(m_held, {});
    for (const auto &[c, answer] : held) {
        c->busy = false;
        sendAnswer(c, answer);
        onData(c);
    }
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    auto *c = new Conn;
    // Numbers connections from 0 in the order they arrive, so a test can tell whether two requests
    // shared one.
    c->index = m_connections++;
    m_conns.append(c);
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(m_tls->certificate);
        ssl->setPrivateKey(m_tls->key);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(ssl, &QSslSocket::encrypted, this, [this] { ++m_encrypted; });
        connect(ssl, &QSslSocket::sslErrors, ssl, [ssl](const QList<QSslError> &) { ssl->ignoreSslErrors(); });
        // When stalling, the TCP connection is accepted but TLS never starts, which leaves the
        // client waiting in its handshake.
        if (!m_stallHandshake)
            ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    c->socket = socket;
    if (m_silent)
        socket->setReadBufferSize(1024); // stop draining the kernel: the sender stalls
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(c); });
    connect(socket, &QTcpSocket::disconnected, this, [c] { c->closed = true; });
}

// Called for new bytes, and also after a late answer to take up requests already in the buffer;
// readAll then may return nothing and the loop still works. Parsing starts over from the head each
// time, so a request may arrive in any number of pieces.
void TestHttpServer::onData(Conn *c)
{
    if (!c->socket || m_silent || m_stallHandshake)
        return;
    const QByteArray got = c->socket->readAll();
    m_bytesReceived += got.size();
    c->buffer += got;
    while (!c->busy && !c->closed) {
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        TestHttpRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        const int q = req.target.indexOf('?');
        // "/a?x=1" gives the path "/a" and the query "x=1"; the target keeps both.
        req.path = q < 0 ? req.target : req.target.left(q);
        req.rawQuery = q < 0 ? QByteArray() : req.target.mid(q + 1);
        qint64 length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Waits for the whole body. With the blank line found at 50 and a Content-Length of 10, 50
        // + 4 + 10 = 64 bytes are needed; without that header the length is 0.
        if (c->buffer.size() < end + 4 + length)
            return;
        req.body = c->buffer.mid(end + 4, length);
        // Removes just this request, so one sent right behind it becomes the start of the buffer.
        c->buffer.remove(0, end + 4 + length);
        req.connection = c->index;
        req.encrypted = m_tls.has_value();
        dispatch(c, std::move(req));
    }
}

void TestHttpServer::dispatch(Conn *c, TestHttpRequest request)
{
    // Recorded before the handler runs, so requests that are left hanging or fail are listed too.
    m_requests.append(request);
    TestHttpHandler handler = m_fallback;
    for (const auto &[key, h] : std::as_const(m_routes)) {
        // The path must match in full, without the query. "*" stands for every method.
        if ((key.first == "*" || key.first == request.method) && key.second == request.path) {
            handler = h;
            break;
        }
    }
    TestHttpResponse answer;
    try {
        answer = handler ? handler(request) : TestHttpResponse::text(404, QStringLiteral("not found"));
    } catch (const std::exception &e) {
        // Never let a handler's failure leave this slot: answer it as a server error.
        qWarning("TestHttpServer: handler for %s failed: %s", request.path.constData(), e.what());
        answer = TestHttpResponse::text(500, QStringLiteral("handler failed: ") + QString::fromUtf8(e.what()));
    }
    if (answer.hang) {
        // Nothing clears this flag again, so the connection stays open, gets no answer and has no
        // further request handled.
        c->busy = true;
        return;
    }
    if (answer.held) {
        c->busy = true;
        // Cleared in the stored copy, which waits in m_held until releaseHeld sends it.
        answer.held = false;
        m_held.append({c, answer});
        return;
    }
    if (answer.delayMs > 0) {
        c->busy = true;
        QTimer::singleShot(answer.delayMs, this, [this, c, answer] {
            c->busy = false;
            // If the connection has closed during the delay, sendAnswer returns without writing.
            sendAnswer(c, answer);
            onData(c);
        });
        return;
    }
    sendAnswer(c, answer);
}

void TestHttpServer::sendAnswer(Conn *c, const TestHttpResponse &r)
{
    if (!c->socket || c->closed)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' '
        + (r.reason.isEmpty() ? reasonFor(r.status) : r.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &[n, v] : r.headers) {
        head += n + ": " + v + "\r\n";
        hasLength = hasLength || n.compare("content-length", Qt::CaseInsensitive) == 0;
    }
    // A length given by the handler is sent as it is, so a test can announce 100 bytes and send
    // 10.
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    if (r.closeConnection)
        head += "Connection: close\r\n";
    head += "\r\n";
    QByteArray all = head + r.body;

    // Counts from the first byte of the head, not of the body: 0 closes without sending anything,
    // and with a head of 60 bytes a value of 70 cuts the answer 10 bytes into the body.
    if (r.closeAfterBytes >= 0) {
        c->socket->write(all.left(r.closeAfterBytes));
        c->socket->flush();
        closeConn(c);
        return;
    }
    // Sends the head at once and the body in slices, one per timer tick: 2500 bytes with a size of
    // 1000 go out as 1000, 1000 and 500. These are plain pieces of one body, not chunked transfer
    // encoding.
    if (r.chunkSize > 0 && r.body.size() > r.chunkSize) {
        c->busy = true;
        c->socket->write(head);
        auto rest = std::make_shared<QByteArray>(r.body);
        auto timer = new QTimer(this);
        timer->setInterval(r.chunkDelayMs);
        const bool closeAfter = r.closeConnection;
        const int size = r.chunkSize;
        connect(timer, &QTimer::timeout, this, [this, c, rest, timer, closeAfter, size] {
            // The client may leave between two slices, and the timer then has to remove itself.
            if (!c->socket || c->closed) {
                timer->deleteLater();
                return;
            }
            c->socket->write(rest->left(size));
            rest->remove(0, size);
            if (rest->isEmpty()) {
                timer->stop();
                timer->deleteLater();
                // Cleared only after the last slice, so that the next answer cannot be mixed into
                // this body.
                c->busy = false;
                if (closeAfter)
                    closeConn(c);
                else
                    onData(c);
            }
        });
        timer->start();
        return;
    }
    c->socket->write(all);
    if (r.closeConnection)
        closeConn(c);
}

void TestHttpServer::closeConn(Conn *c)
{
    if (!c->socket || c->closed)
        return;
    // Set first, so that anything triggered by the calls below already sees the connection as
    // closed.
    c->closed = true;
    c->socket->flush();
    c->socket->disconnectFromHost();
    // disconnectFromHost waits for unsent data, which a client that does not read would hold up
    // for good, so the socket is aborted after 50 ms. With the socket as its context the timer is
    // dropped if the socket is deleted earlier.
    if (c->socket->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(50, c->socket, [s = c->socket] {
            if (s)
                s->abort();
        });
}

// ---------------------------------------------------------------------------------------

FullBacklogListener::FullBacklogListener(QHostAddress address)
    : m_server(std::make_unique<QTcpServer>()), m_address(std::move(address))
{
    // Takes effect only if set before listen().
    m_server->setListenBacklogSize(0);
    if (!m_server->listen(m_address, 0))
        return;
    // Nothing is ever accepted: the kernel queues completed handshakes up to the
    // backlog, then drops further SYNs.
    m_server->pauseAccepting();
    m_port = m_server->serverPort();
    // Opens connections until one fails to complete within 300 ms, which is taken as the sign that
    // the queue is full. The sockets are kept open to hold their places; if all 16 connect,
    // m_ready is not set.
    for (int i = 0; i < 16; ++i) {
        auto *s = new QTcpSocket();
        m_fillers.append(s);
        s->connectToHost(m_address, m_port);
        if (!s->waitForConnected(300)) {
            m_ready = true;
            break;
        }
    }
}

FullBacklogListener::~FullBacklogListener()
{
    for (QTcpSocket *s : std::as_const(m_fillers)) {
        s->abort();
        delete s;
    }
}

QString FullBacklogListener::origin() const
{
    return QStringLiteral("http://%1:%2").arg(m_address.toString()).arg(m_port);
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second field counts resident pages, taken as 4096 bytes each: 2500 pages give 10240000
    // bytes.
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

bool resetPeakResident()
{
#ifdef __GLIBC__
    malloc_trim(0); // what the heap holds free would hide growth
#endif
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes Linux reset the peak to the present resident size, so call this right before
    // the work to be measured and read peakResidentBytes after it. Unbuffered, so that a refused
    // write shows in the result.
    return f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && f.write("5") == 1;
}

qint64 peakResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The line gives the peak in kB: "VmHWM: 12345 kB" becomes 12345 * 1024 = 12641280 bytes. A
    // result of 0 means that it could not be read.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace ondrel::testing
