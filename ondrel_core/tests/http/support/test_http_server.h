#pragma once
// Small real HTTP/1.1 and HTTPS servers for tests (library target ondrel_test_http_server).
// They bind a loopback address (127.0.0.N) only; run test binaries in a private
// network namespace.
//
//   TestHttpServer server;                                   // 127.0.0.1, any port
//   server.route("GET", "/data.jsn", [](const TestHttpRequest &r) {
//       return TestHttpResponse::json(200, Json{{"p", 42}});
//   });
//   server.route("POST", "/setup.jsn", [](const TestHttpRequest &r) {
//       if (r.formValue("pw") != "secret") return TestHttpResponse::text(401, "no");
//       return TestHttpResponse::text(200, "OK");
//   });
//   QVERIFY(server.listen());
//   QUrl u = server.url("/data.jsn");                      // http://127.0.0.1:<port>/data.jsn
//   server.requests();                                      // everything received, in order
//
// HTTPS: TestHttpServer server(testAddress(2), TestCertificate::a());
// Answers can be delayed (delayMs), held until the test lets them go (held,
// releaseHeld()), never sent (hang), cut off after N bytes
// (closeAfterBytes, 0 = before the status line) or dripped in chunks (chunkSize and
// chunkDelayMs, e.g. to show download progress or that a receive time-out restarts).
// setSilent(true) accepts connections and never reads or answers (and stops taking
// bytes off the socket, so a large upload stalls); for HTTPS,
// setStallHandshake(true) accepts TCP and never starts TLS.
//
// FullBacklogListener: a loopback port whose accept queue is full, so that a further
// TCP connect is never completed (the kernel drops the SYN) — a connect time-out that
// stays on loopback.
#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace ondrel::testing {

/// A test-only self-signed certificate and key (committed under test_only_certs/,
/// valid for 127.0.0.1-3). Two distinct pairs, so a test can present a changed one.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static TestCertificate a();
    static TestCertificate b();
    /// SHA-256 of the certificate's DER form, lower-case hex.
    QString sha256() const;
};

struct TestHttpRequest {
    QByteArray method;
    /// The request target exactly as sent ("/p?x=%2B").
    QByteArray target;
    /// Path part of the target, still percent-encoded.
    QByteArray path;
    /// Query part of the target (without "?"), still percent-encoded.
    QByteArray rawQuery;
    /// Header lines; names as sent.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Serial number of the connection it came on (0, 1, ...).
    int connection = 0;
    bool encrypted = false;

    std::optional<QByteArray> header(const QByteArray &name) const;
    /// Query pairs percent-decoded; a "+" stays a "+".
    QList<QPair<QString, QString>> queryItems() const;
    std::optional<QString> queryValue(const QString &key) const;
    /// Form body pairs percent-decoded ("+" stays "+").
    QList<QPair<QString, QString>> formItems() const;
    std::optional<QString> formValue(const QString &key) const;
    /// Splits "a=b&c=d" and percent-decodes each part.
    static QList<QPair<QString, QString>> decodePairs(const QByteArray &encoded);
};

struct TestHttpResponse {
    int status = 200;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Wait this long before answering.
    int delayMs = 0;
    /// Never answer; the connection stays open.
    bool hang = false;
    /// Answer only when the test lets it go (TestHttpServer::releaseHeld()); the
    /// connection stays open until then.
    bool held = false;
    /// Close the connection after this many bytes of the answer (0: nothing sent).
    int closeAfterBytes = -1;
    /// Send the body in chunks of this size with chunkDelayMs between them.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    /// Close the connection after the answer.
    bool closeConnection = false;

    static TestHttpResponse json(int status, const Json &body, QByteArray contentType = "application/json");
    static TestHttpResponse text(int status, const QString &body, QByteArray contentType = "text/plain; charset=utf-8");
    static TestHttpResponse bytes(int status, QByteArray body, QByteArray contentType = "application/octet-stream");
    static TestHttpResponse redirect(int status, const QString &location);
    TestHttpResponse withHeader(QByteArray name, QByteArray value) const;
};

using TestHttpHandler = std::function<TestHttpResponse(const TestHttpRequest &)>;

class TestHttpServer : public QTcpServer {
    Q_OBJECT
public:
    /// Plain HTTP.
    explicit TestHttpServer(QHostAddress address = QHostAddress(QStringLiteral("127.0.0.1")), QObject *parent = nullptr);
    /// HTTPS with the given certificate.
    TestHttpServer(QHostAddress address, TestCertificate tls, QObject *parent = nullptr);
    ~TestHttpServer() override;

    /// Binds the address; port 0 picks a free one.
    bool listen(quint16 port = 0);

    /// Adds a route; method "*" matches every method; path is compared with the
    /// request's (still encoded) path. Later routes win over earlier ones. A handler
    /// that throws is answered with 500 (and a warning).
    void route(const QByteArray &method, const QByteArray &path, TestHttpHandler handler);
    /// Handler for requests no route matches (default: 404 "not found").
    void setFallback(TestHttpHandler handler);

    void setSilent(bool silent) { m_silent = silent; }
    void setStallHandshake(bool stall) { m_stallHandshake = stall; }
    /// Presents another certificate from now on (new connections).
    void setCertificate(TestCertificate tls) { m_tls = std::move(tls); }

    bool isTls() const { return m_tls.has_value(); }
    QString origin() const;
    QUrl url(const QString &pathAndQuery = QString()) const;

    const QList<TestHttpRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    /// TCP connections accepted so far.
    int connectionCount() const { return m_connections; }
    /// TLS handshakes that completed.
    int encryptedCount() const { return m_encrypted; }
    /// Every byte received on any connection after TLS (or plain), in order.
    qint64 bytesReceived() const { return m_bytesReceived; }

    /// Closes every open connection (the listening socket stays).
    void dropConnections();
    /// Answers held now (TestHttpResponse::held).
    int heldCount() const { return int(m_held.size()); }
    /// Sends the answers held so far, in the order they were asked for.
    void releaseHeld();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Conn;
    void onData(Conn *c);
    void dispatch(Conn *c, TestHttpRequest request);
    void sendAnswer(Conn *c, const TestHttpResponse &r);
    void closeConn(Conn *c);

    QHostAddress m_address;
    std::optional<TestCertificate> m_tls;
    QList<QPair<QPair<QByteArray, QByteArray>, TestHttpHandler>> m_routes;
    TestHttpHandler m_fallback;
    QList<TestHttpRequest> m_requests;
    QList<Conn *> m_conns;
    QList<QPair<Conn *, TestHttpResponse>> m_held;
    bool m_silent = false;
    bool m_stallHandshake = false;
    int m_connections = 0;
    int m_encrypted = 0;
    qint64 m_bytesReceived = 0;
};

/// A listening loopback port with a full accept queue (see the file comment).
class FullBacklogListener {
public:
    explicit FullBacklogListener(QHostAddress address = QHostAddress(QStringLiteral("127.0.0.1")));
    ~FullBacklogListener();
    /// False when the queue could not be filled (then skip the test).
    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }
    QString origin() const;

private:
    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    bool m_ready = false;
    QHostAddress m_address;
    QList<QTcpSocket *> m_fillers;
};

/// Resident memory of this process in bytes (Linux; 0 where it cannot be read).
qint64 residentBytes();

/// Starts measuring the most resident memory afresh (Linux), after handing the heap's
/// free memory back to the system (so take residentBytes() after it); false where it
/// cannot. Unlike sampling residentBytes() on a timer, this also sees what is held and
/// given back within one turn of the event loop.
bool resetPeakResident();
/// The most resident memory of this process since resetPeakResident(), in bytes.
qint64 peakResidentBytes();

} // namespace ondrel::testing
