#pragma once
// The simulated setup back-end.
//
//   BackendSimConfig cfg;
//   cfg.hmacKey = "…64 hex digits…";
//   cfg.catalogue = catalogueJsonBytes;
//   cfg.docsDir = "/path/to/docs";
//   BackendSimulator sim(cfg);
//   sim.listenHttp(QHostAddress("127.0.0.5"), 8080);
//   sim.listenHttps(QHostAddress("127.0.0.5"), 8443, identity);   // optional
//
// Paths: "/api/v1/time" (unsigned), "/api/v1/vendors" (signed, entity tag and 304),
// "/api/v1/feedback" and "/api/v1/telemetry" (signed POSTs of JSON objects, kept),
// "/api/v1/app/windows/latest" (signed release document), "/api/v1/app/windows/download/
// <file>" (signed installer download; ".../stable/latest" unsigned, for a browser) and
// "/docs/<path>" (files of docsDir, unsigned). A signed path without a valid
// "Authorization: HMAC <hex>" header answers 401: the signature must be the
// HMAC-SHA256 under the key of the simulator's own seconds (its clock plus the skew),
// give or take the window.
//
// Tests script answers (scriptNext), change the catalogue, the skew and the key while
// it runs, and read what came in (requests(), feedback(), telemetry()).
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <deque>
#include <memory>
#include <optional>

namespace ondrel::sim {

struct BackendSimConfig {
    /// The shared back-end key; empty refuses every signed request.
    QByteArray hmacKey{};
    /// Added to the simulator's clock (seconds), for both the time answer and the check.
    qint64 clockSkewSeconds = 0;
    /// Signatures of up to this many seconds before or after the server time pass.
    int signatureWindowSeconds = 30;
    /// The catalogue served at "/api/v1/vendors", as sent (JSON text).
    QByteArray catalogue{};
    /// Folder served under "/docs/"; empty: "/docs/" answers 404.
    QString docsDir{};
    /// The installer package; empty: the release path answers 404.
    QString installerFile{};
    QString msixVersion = QStringLiteral("1.0.0");
    qint64 build = 1;
    qint64 minSupportedBuild = 1;
    /// Every received POST document is also written here ("feedback-1.json", ...).
    QString storeDir{};
};

/// A TLS identity for the HTTPS listener.
struct BackendSimIdentity {
    QSslCertificate certificate;
    QSslKey key;
    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
};

/// A new self-signed certificate (EC P-256) valid for the given IP addresses, made with
/// the `openssl` command. Throws ondrel::IoException when openssl is missing or fails.
BackendSimIdentity generateBackendIdentity(const QStringList &ipAddresses);
/// Reads PEM files; throws ondrel::IoException.
BackendSimIdentity loadBackendIdentity(const QString &certPath, const QString &keyPath);

/// One answer given by a test instead of the simulator's own.
struct BackendSimAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
};

/// One request as received.
struct BackendSimRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; ///< names in lower case
    QByteArray body;
    bool https = false;
    /// The "Authorization" header passed the check (false also for unsigned paths without one).
    bool signatureValid = false;
    int status = 0; ///< the status answered

    QByteArray header(const QByteArray &lowerName) const;
};

/// One POST to "/api/v1/telemetry" as it came, whether the back-end took it or not.
struct BackendSimTelemetryRecord {
    QByteArray body;      ///< the raw body, as sent
    Json document;        ///< the body read as JSON; null when it is not JSON
    bool signatureValid = false; ///< the HMAC signature passed the check
    int status = 0;       ///< the status answered
    Json toJson() const;  ///< {"signatureValid", "status", "document" or "body"}
};

class BackendSimulator : public QObject {
    Q_OBJECT
public:
    explicit BackendSimulator(BackendSimConfig config, Clock *clock = &Clock::system(), QObject *parent = nullptr);
    ~BackendSimulator() override;

    /// Port 0 picks a free port. False when the address cannot be bound.
    bool listenHttp(const QHostAddress &address, quint16 port = 0);
    bool listenHttps(const QHostAddress &address, quint16 port, const BackendSimIdentity &identity);
    QUrl httpUrl() const;
    QUrl httpsUrl() const;

    const BackendSimConfig &config() const { return m_config; }
    /// Serves another catalogue from now on (with a new entity tag).
    void setCatalogue(const QByteArray &catalogue);
    /// The entity tag of the current catalogue (quoted, as sent).
    QByteArray catalogueEtag() const;
    /// Sends no "etag" header with the catalogue when false.
    void setSendEtag(bool send) { m_sendEtag = send; }
    void setClockSkew(qint64 seconds) { m_config.clockSkewSeconds = seconds; }
    void setHmacKey(const QByteArray &key) { m_config.hmacKey = key; }
    /// The simulator's own time: seconds since the epoch, skew included.
    qint64 serverSeconds() const;

    /// The next `count` requests of `path` (any method) get `answer` instead.
    void scriptNext(const QString &path, BackendSimAnswer answer, int count = 1);
    void clearScripts() { m_scripts.clear(); }

    const QList<BackendSimRequest> &requests() const { return m_requests; }
    /// Requests of one path.
    QList<BackendSimRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    const QList<Json> &feedback() const { return m_feedback; }
    const QList<Json> &telemetry() const { return m_telemetry; }
    /// Every telemetry POST with its HMAC check and answer, in order (with a store
    /// folder also appended to "telemetry-log.jsonl" there).
    const QList<BackendSimTelemetryRecord> &telemetryLog() const { return m_telemetryLog; }
    void clearTelemetryLog() { m_telemetryLog.clear(); }

    /// The answer to a request (what the servers call); public for tests.
    BackendSimAnswer answer(BackendSimRequest &request);

signals:
    /// After every answered request.
    void requestHandled(const QString &line);

private:
    bool signatureValid(const QByteArray &authorization) const;
    BackendSimAnswer handleSigned(BackendSimRequest &request);
    BackendSimAnswer store(BackendSimRequest &request, QList<Json> &into, const QString &kind);
    BackendSimAnswer release() const;
    BackendSimAnswer download(const QString &path) const;
    BackendSimAnswer docs(const QString &path) const;

    class Server;
    BackendSimConfig m_config;
    Clock *m_clock;
    bool m_sendEtag = true;
    std::unique_ptr<Server> m_http;
    std::unique_ptr<Server> m_https;
    QHostAddress m_httpAddress, m_httpsAddress;
    quint16 m_httpPort = 0, m_httpsPort = 0;
    QHash<QString, std::deque<BackendSimAnswer>> m_scripts;
    QList<BackendSimRequest> m_requests;
    QList<Json> m_feedback;
    QList<Json> m_telemetry;
    QList<BackendSimTelemetryRecord> m_telemetryLog;
    void recordTelemetry(const BackendSimRequest &request);
};

/// HMAC-SHA256 of the decimal text of `seconds` under `key`, lower-case hex.
QByteArray backendSignature(const QByteArray &key, qint64 seconds);

} // namespace ondrel::sim
