#pragma once
// A small HTTP/1.1 server for the simulated device, over plain TCP or TLS.
//
// It is written on QTcpServer rather than QHttpServer because the simulator must be
// able to misbehave on purpose: answer late, never answer, or drop the connection in
// the middle of an answer. Requests are parsed with Content-Length bodies (what every
// HTTP client of the app sends), connections are kept open for reuse.
//
//   SimHttpServer server;
//   server.setHandler([](const SimRequest &r) { return SimResponse::json(200, "{}"); });
//   server.listen(QHostAddress("127.0.0.2"), 80);            // plain
//   server.listen(QHostAddress("127.0.0.2"), 443, sslConf);  // TLS
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>
#include <optional>

class QTcpSocket;

namespace ondrel::sim {

struct SimRequest {
    QByteArray method;
    QByteArray target;   ///< as sent: path and query
    QString path;        ///< decoded path without query
    QUrlQuery query;     ///< decoded query of the target
    QList<QPair<QByteArray, QByteArray>> headers; ///< names in lower case
    QByteArray body;
    bool https = false;
    QHostAddress peer;
    /// When the request's last bytes reached this host (ms since the epoch): a request read
    /// late, while the event loop was busy, still tells when it came.
    qint64 arrivedAtMs = 0;

    QByteArray header(const QByteArray &lowerName) const;
    /// The body read as an application/x-www-form-urlencoded form.
    QUrlQuery form() const;
    /// A named value from the query, or else from a form body.
    std::optional<QString> param(const QString &name) const;
};

struct SimResponse {
    enum class Action {
        Send,          ///< write the answer
        Hang,          ///< never answer; keep the connection open
        CloseMidAnswer,///< write part of the status line and headers, then close
        CloseNow,      ///< close the connection without a byte
    };
    int status = 200;
    QByteArray contentType = "text/plain";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    Action action = Action::Send;
    int delayMs = 0;

    static SimResponse json(int status, const QByteArray &body);
    static SimResponse text(int status, const QByteArray &body, const QByteArray &type = "text/plain");
    static SimResponse hang();
};

QByteArray reasonPhrase(int status);

class SimHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<SimResponse(const SimRequest &)>;

    explicit SimHttpServer(QObject *parent = nullptr);
    ~SimHttpServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    /// Plain HTTP when tls is empty, else TLS with that server configuration.
    bool listen(const QHostAddress &address, quint16 port,
                std::optional<QSslConfiguration> tls = std::nullopt);
    QString errorString() const;
    quint16 port() const;
    bool isListening() const;
    bool isTls() const { return m_tls.has_value(); }
    /// New TLS connections use this configuration; open ones are closed.
    void setTlsConfiguration(const QSslConfiguration &tls);
    /// Closes every open connection (hung ones included); keeps listening.
    void dropConnections();
    void close();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    void writeResponse(QTcpSocket *socket, const SimRequest &request, const SimResponse &response);

    QTcpServer *m_server = nullptr;
    std::optional<QSslConfiguration> m_tls;
    Handler m_handler;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace ondrel::sim
