/*
 * Runs a server on its own thread that answers each connection's first request with a repeated
 * filler, as fast as the socket takes it. FloodPeer creates the Server, moves it to the thread and
 * reaches it through blocking calls; the Server gives each accepted socket a Flood. There
 * onReadyRead collects the head and asks for the answer, and pump keeps sending, woken again by
 * bytesWritten. For TLS, OpenSSL works on two memory buffers and the bytes are carried to and from
 * the socket by hand. The atomic byte count is shared by all connections and read from other
 * threads.
 */
#include "ondrel_core/tests/http/support/flood/flood_peer.h"

#include "ondrel_core/tests/http/support/test_http_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace ondrel::testing {

namespace {

/// Most waiting in the socket before more is made.
constexpr qint64 kAhead = 1024 * 1024;
/// Filler bytes made at a time.
constexpr qsizetype kBatch = 16 * 1024;

/// One connection (a child of its socket): reads the request's head, then floods.
class Flood : public QObject {
public:
    // The answers and the counter are kept as references: the Server owns the first, the FloodPeer
    // the second. A null ctx means plain HTTP.
    Flood(QTcpSocket *socket, SSL_CTX *ctx, const FloodPeer::Answers &answers, std::atomic<qint64> &sent)
        : QObject(socket),
          m_socket(socket),
          m_answers(answers),
          m_sent(sent)
    {
        if (ctx) {
            m_ssl = SSL_new(ctx);
            m_in = BIO_new(BIO_s_mem());
            m_out = BIO_new(BIO_s_mem());
            // Hands both buffers over to m_ssl, which frees them with itself.
            SSL_set_bio(m_ssl, m_in, m_out);
            SSL_set_accept_state(m_ssl);
        }
        connect(m_socket, &QTcpSocket::readyRead, this, &Flood::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Flood::pump);
        // Deleting the socket also deletes this object, its child, and with it the TLS state.
        connect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
    }
    // When the Server is torn down, its sockets go after its own fields, so m_answers may already
    // be gone here and must not be used.
    ~Flood() override
    {
        if (m_ssl)
            SSL_free(m_ssl); // and its two buffers
    }

private:
    void onReadyRead()
    {
        const QByteArray bytes = m_socket->readAll();
        if (m_ssl) {
            BIO_write(m_in, bytes.constData(), int(bytes.size()));
            char buffer[4096];
            int n;
            // SSL_read also drives the handshake. It gives 0 or less when it needs more input,
            // which ends the loop until the next readyRead.
            while ((n = SSL_read(m_ssl, buffer, int(sizeof buffer))) > 0)
                m_request.append(buffer, n);
            sendOut(); // the handshake's own records
        } else {
            m_request += bytes;
        }
        // Waits for the blank line that ends the head. Once an answer has begun, further requests
        // on the connection are ignored.
        if (m_started || !m_request.contains("\r\n\r\n"))
            return;
        m_started = true;
        // For "GET /a?b HTTP/1.1" the second word is "/a?b"; a line without one gives an empty
        // target.
        m_answer = m_answers(m_request.split(' ').value(1));
        // An empty filler counts as nothing left. Without this, next() would never fill its batch
        // and would divide by a size of zero.
        m_left = m_answer.filler.isEmpty() ? 0 : m_answer.fillerBytes;
        if (m_ssl) {
            if (!m_answer.head.isEmpty())
                SSL_write(m_ssl, m_answer.head.constData(), int(m_answer.head.size()));
            sendOut();
        } else {
            write(m_answer.head);
        }
        // Needed even after the head is sent: with an empty head, no bytesWritten would come to
        // start the flow.
        pump();
    }

    /// The next `n` bytes of the filler, at most what is left of it.
    QByteArray next(qsizetype n)
    {
        if (m_left >= 0)
            n = qsizetype(qMin<qint64>(n, m_left));
        QByteArray out;
        out.reserve(n);
        const QByteArray &f = m_answer.filler;
        while (out.size() < n) {
            const qsizetype take = qMin(n - out.size(), f.size() - m_at);
            out.append(f.constData() + m_at, take);
            // Remembers where the next batch goes on. With a filler of 25 bytes, a batch of 16384
            // ends 9 bytes into a copy, so the next one starts at byte 9.
            m_at = (m_at + take) % f.size();
        }
        // A negative count means endless and stays as it is; a positive one lands exactly on 0,
        // because n was capped above.
        if (m_left > 0)
            m_left -= n;
        return out;
    }

    /// Makes more while the socket has little waiting; closes after the last byte.
    void pump()
    {
        if (!m_started || m_closing)
            return;
        // Stops at 1 MiB waiting, so a slow client holds the flood back instead of filling memory.
        // bytesWritten calls again once the socket has passed some on.
        while (m_left != 0 && m_socket->state() == QAbstractSocket::ConnectedState
               && m_socket->bytesToWrite() < kAhead) {
            const QByteArray batch = next(kBatch);
            if (!m_ssl) {
                write(batch);
                continue;
            }
            // Each SSL_write below makes its own record: a size of 1 turns a batch into 16384
            // records, while 0 sends the batch as one, the largest TLS allows.
            const qsizetype record = m_answer.recordBytes > 0 ? m_answer.recordBytes : batch.size();
            for (qsizetype at = 0; at < batch.size(); at += record)
                SSL_write(m_ssl, batch.constData() + at, int(qMin(record, batch.size() - at)));
            sendOut();
        }
        if (m_left == 0) {
            // Set before the disconnect, so that a bytesWritten from the last data does not start
            // closing again.
            m_closing = true;
            m_socket->disconnectFromHost(); // after what is waiting
        }
    }

    void sendOut()
    {
        char *data = nullptr;
        const long n = BIO_get_mem_data(m_out, &data);
        // The data still belongs to the buffer, so it is copied before the reset empties it.
        if (n > 0)
            write(QByteArray(data, n));
        (void)BIO_reset(m_out);
    }

    void write(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        // Counts what the socket has accepted, which may still be waiting to leave.
        if (m_socket->write(bytes) > 0)
            m_sent += bytes.size();
    }

    QTcpSocket *m_socket;
    const FloodPeer::Answers &m_answers;
    std::atomic<qint64> &m_sent;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr;
    BIO *m_out = nullptr;
    QByteArray m_request;
    bool m_started = false;
    bool m_closing = false;
    FloodAnswer m_answer;
    qsizetype m_at = 0;
    qint64 m_left = 0;
};

} // namespace

class FloodPeer::Server : public QTcpServer {
public:
    Server(bool tls, Answers answers, std::atomic<qint64> &sent)
        : m_answers(std::move(answers)),
          m_sent(sent)
    {
        if (!tls)
            return;
        m_ctx = SSL_CTX_new(TLS_server_method());
        const TestCertificate pair = TestCertificate::a();
        const QByteArray cert = pair.certificate.toPem();
        const QByteArray key = pair.key.toPem();
        // This buffer reads the array in place, so cert must stay alive until the parse is done;
        // the same holds for key below.
        BIO *b = BIO_new_mem_buf(cert.constData(), int(cert.size()));
        X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        b = BIO_new_mem_buf(key.constData(), int(key.size()));
        EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        if (!x || !k || SSL_CTX_use_certificate(m_ctx, x) != 1 || SSL_CTX_use_PrivateKey(m_ctx, k) != 1)
            qFatal("flood peer: the test certificate does not load");
        // The context holds its own references by now, so these can be released.
        X509_free(x);
        EVP_PKEY_free(k);
    }
    ~Server() override
    {
        if (m_ctx)
            SSL_CTX_free(m_ctx); // the connections' own hold it until they go
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Runs on the peer's thread, so the socket and its Flood belong to that thread too.
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new Flood(socket, m_ctx, m_answers, m_sent);
    }

private:
    Answers m_answers;
    std::atomic<qint64> &m_sent;
    SSL_CTX *m_ctx = nullptr;
};

FloodPeer::FloodPeer(QHostAddress address, bool tls, Answers answers)
    : m_address(std::move(address)),
      m_tls(tls)
{
    m_server = new Server(tls, std::move(answers), m_sent);
    // The server has no parent, which moveToThread requires, and is moved before the thread starts
    // handling events.
    m_server->moveToThread(&m_thread);
    m_thread.start();
}

FloodPeer::~FloodPeer()
{
    // The server and its sockets must be deleted on the thread they live on. The call blocks, so
    // this is done before the event loop is told to end.
    QMetaObject::invokeMethod(
        m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool FloodPeer::listen(quint16 port)
{
    bool ok = false;
    // Listening has to start on the server's thread, where its socket events are handled. The
    // captured locals stay valid because the caller is blocked, which also means that calling this
    // from the peer's own thread would deadlock.
    QMetaObject::invokeMethod(
        m_server,
        [&] {
            ok = m_server->listen(m_address, port);
            m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

QString FloodPeer::origin() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_address.toString())
        .arg(m_port);
}

} // namespace ondrel::testing
