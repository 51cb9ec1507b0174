/*
 * Plays the back-end of the setup app over HTTP and HTTPS so that clients can be run against it. A
 * request on either listener is copied into a plain record, answered by one routing function, sent
 * back, then kept in memory with its status and signature verdict. Routing tries scripted answers
 * first, then the unsigned paths, then the signed ones. Both listeners share the owner's
 * configuration, scripts and logs, so a changed key, skew or catalogue applies to the next request
 * on either. Signatures are checked against the same skewed clock that the time path reports.
 */
#include "tools/backend-simulator/core/backend_sim.h"

#include "ondrel_core/utils/errors.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace ondrel::sim {

namespace {

const QString kTime = QStringLiteral("/api/v1/time");
const QString kVendors = QStringLiteral("/api/v1/vendors");
const QString kFeedback = QStringLiteral("/api/v1/feedback");
const QString kTelemetry = QStringLiteral("/api/v1/telemetry");
const QString kLatest = QStringLiteral("/api/v1/app/windows/latest");
const QString kDownload = QStringLiteral("/api/v1/app/windows/download/");
// This path also starts with kDownload, so answer() has to match it before it hands over to
// handleSigned(), which would demand a signature.
const QString kPublicLatest = QStringLiteral("/api/v1/app/windows/download/stable/latest");
const QString kDocs = QStringLiteral("/docs/");

BackendSimAnswer jsonAnswer(int status, const Json &body)
{
    return BackendSimAnswer{status, dumpJson(body), "application/json", {}};
}

BackendSimAnswer textAnswer(int status, const QByteArray &text)
{
    return BackendSimAnswer{status, text, "text/plain; charset=utf-8", {}};
}

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

QByteArray contentTypeFor(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("ditamap") || suffix == QLatin1String("dita") || suffix == QLatin1String("xml"))
        return "application/xml; charset=utf-8";
    if (suffix == QLatin1String("svg"))
        return "image/svg+xml";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Throws instead of returning empty bytes, so a missing file can't pass for an empty one. During a
// request the exception reaches Server::handleRequest(), which turns it into a 500.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

} // namespace

// The comparison is exact, so the stored names have to be lower case too; handleRequest() sees to
// that, while a test that fills a request by hand must do it itself. With a repeated header the
// first value wins, and an absent one gives an empty array.
QByteArray BackendSimRequest::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

// The signed message is the decimal text, not the binary number: for 1000 the four bytes "1000"
// are hashed. The 32-byte digest becomes 64 hex digits, the form signatureValid() compares with.
QByteArray backendSignature(const QByteArray &key, qint64 seconds)
{
    return QMessageAuthenticationCode::hash(QByteArray::number(seconds), key, QCryptographicHash::Sha256).toHex();
}

// ---------------------------------------------------------------- identity

BackendSimIdentity loadBackendIdentity(const QString &certPath, const QString &keyPath)
{
    BackendSimIdentity id;
    id.certificate = QSslCertificate(readFile(certPath), QSsl::Pem);
    const QByteArray keyPem = readFile(keyPath);
    // QSslKey has to be told the algorithm and is null when the PEM holds another kind, so EC is
    // tried first, the kind generateBackendIdentity() makes, and RSA after it. isValid() then
    // rejects a pair in which either half failed to parse.
    id.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (id.key.isNull())
        id.key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (!id.isValid())
        throw IoException(QStringLiteral("No usable certificate and key in %1 and %2").arg(certPath, keyPath));
    return id;
}

BackendSimIdentity generateBackendIdentity(const QStringList &ipAddresses)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        throw IoException(QStringLiteral("The openssl command is needed to make a certificate (or pass --cert and --cert-key)"));
    // The folder and the key in it are deleted when this function returns. That works because
    // loadBackendIdentity() reads both files into memory before dir is destroyed.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoException(QStringLiteral("No temporary folder for the certificate"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QStringList names;
    for (const QString &ip : ipAddresses)
        names << QStringLiteral("IP:") + ip;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                     QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=ondrel-backend-sim")};
    if (!names.isEmpty())
        args << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + names.join(QLatin1Char(','));
    p.start(openssl, args);
    // waitForFinished() also returns false when the program couldn't start or ran beyond 30
    // seconds; the exit status tells a crash from a normal end, whose code must be 0.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw IoException(QStringLiteral("openssl failed: %1").arg(QString::fromLocal8Bit(p.readAll()).trimmed()));
    return loadBackendIdentity(certPath, keyPath);
}

// ---------------------------------------------------------------- server

class BackendSimulator::Server : public QAbstractHttpServer {
public:
    Server(BackendSimulator *owner, bool https) : m_owner(owner), m_https(https) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        BackendSimRequest r;
        r.method = methodName(request.method());
        r.path = request.url().path();
        r.query = request.query();
        for (const auto &[name, value] : request.headers())
            r.headers.append({name.toLower(), value});
        r.body = request.body();
        r.https = m_https;
        BackendSimAnswer a;
        // An exception must not leave a handler called from the event loop, so it becomes a 500
        // whose text names the cause, and the request is still recorded with that status.
        try {
            a = m_owner->answer(r);
        } catch (const std::exception &e) {
            a = textAnswer(500, QByteArray("simulator failure: ") + e.what());
        }
        // Set before recordTelemetry() and the request list below, which both take the status from
        // r.
        r.status = a.status;
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(a.status));
        // A 304 carries no body, so it goes out without a content type and with length 0, even
        // when a scripted 304 holds a body.
        if (a.status != 304 && !a.contentType.isEmpty())
            responder.writeHeader("Content-Type", a.contentType);
        for (const auto &[name, value] : a.headers)
            responder.writeHeader(name, value);
        responder.writeHeader("Content-Length", QByteArray::number(a.status == 304 ? 0 : a.body.size()));
        responder.writeBody(a.status == 304 ? QByteArray() : a.body);
        const QString line = QStringLiteral("%1 %2 %3 -> %4")
                                 .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"),
                                      QString::fromLatin1(r.method), r.path)
                                 .arg(a.status);
        // Done after answer(), so that refused and scripted POSTs are logged as well, and before
        // the move below, which takes the contents out of r.
        if (r.path == kTelemetry && r.method == "POST")
            m_owner->recordTelemetry(r);
        m_owner->m_requests.append(std::move(r));
        emit m_owner->requestHandled(line);
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    BackendSimulator *m_owner;
    bool m_https;
};

// ---------------------------------------------------------------- simulator

BackendSimulator::BackendSimulator(BackendSimConfig config, Clock *clock, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock)
{
}

// Defined here because the unique_ptr members need the complete Server type to delete it, and the
// header just declares that class.
BackendSimulator::~BackendSimulator() = default;

bool BackendSimulator::listenHttp(const QHostAddress &address, quint16 port)
{
    m_http = std::make_unique<Server>(this, false);
    // listen() returns the bound port, or 0 on failure, so with port 0 the member holds the port
    // the system chose.
    m_httpPort = m_http->listen(address, port);
    m_httpAddress = address;
    return m_httpPort != 0;
}

bool BackendSimulator::listenHttps(const QHostAddress &address, quint16 port, const BackendSimIdentity &identity)
{
    m_https = std::make_unique<Server>(this, true);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(identity.certificate);
    conf.setPrivateKey(identity.key);
    // Clients aren't asked for a certificate of their own; the signed paths rely on the HMAC
    // header instead. sslSetup() has to come before listen(), which makes a TLS listener once a
    // configuration is set.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_https->sslSetup(conf);
    m_httpsPort = m_https->listen(address, port);
    m_httpsAddress = address;
    return m_httpsPort != 0;
}

static QUrl originUrl(const QString &scheme, const QHostAddress &address, quint16 port)
{
    QUrl u;
    u.setScheme(scheme);
    u.setHost(address.toString());
    u.setPort(port);
    return u;
}

QUrl BackendSimulator::httpUrl() const { return m_http ? originUrl(QStringLiteral("http"), m_httpAddress, m_httpPort) : QUrl(); }
QUrl BackendSimulator::httpsUrl() const
{
    return m_https ? originUrl(QStringLiteral("https"), m_httpsAddress, m_httpsPort) : QUrl();
}

void BackendSimulator::setCatalogue(const QByteArray &catalogue) { m_config.catalogue = catalogue; }

QByteArray BackendSimulator::catalogueEtag() const
{
    // The tag follows the content, so setting a former catalogue again brings back its former tag.
    // 20 of the 64 hex digits plus the two quotes give 22 bytes.
    return '"' + QCryptographicHash::hash(m_config.catalogue, QCryptographicHash::Sha256).toHex().left(20) + '"';
}

// Whole seconds, truncated before the skew is added: a clock at 5999 ms with a skew of -2 gives 5
// - 2 = 3.
qint64 BackendSimulator::serverSeconds() const { return m_clock->nowMs() / 1000 + m_config.clockSkewSeconds; }

void BackendSimulator::scriptNext(const QString &path, BackendSimAnswer answer, int count)
{
    // Answers queue behind those already scripted for the path: a 503 scripted twice and then a
    // 401 once answer three requests in that order.
    for (int i = 0; i < count; ++i)
        m_scripts[path].push_back(answer);
}

QList<BackendSimRequest> BackendSimulator::requestsTo(const QString &path) const
{
    QList<BackendSimRequest> out;
    for (const BackendSimRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

bool BackendSimulator::signatureValid(const QByteArray &authorization) const
{
    if (m_config.hmacKey.isEmpty() || !authorization.startsWith("HMAC "))
        return false;
    const QByteArray given = authorization.mid(5).trimmed();
    const qint64 now = serverSeconds();
    // The header doesn't carry the time, so the signature is recomputed for each second that would
    // pass, both ends included: at 1000 with a window of 30 these are 970 to 1030, up to 61
    // hashes.
    for (qint64 t = now - m_config.signatureWindowSeconds; t <= now + m_config.signatureWindowSeconds; ++t) {
        if (backendSignature(m_config.hmacKey, t) == given)
            return true;
    }
    return false;
}

BackendSimAnswer BackendSimulator::answer(BackendSimRequest &request)
{
    // Checked before the scripts so that a scripted answer still leaves the true verdict in the
    // recorded request. The verdict refuses nothing here; handleSigned() acts on it.
    request.signatureValid = signatureValid(request.header("authorization"));
    auto scripted = m_scripts.find(request.path);
    // Used-up queues stay in the hash as empty deques, hence the second test; the path then falls
    // back to its normal answer.
    if (scripted != m_scripts.end() && !scripted->empty()) {
        BackendSimAnswer a = scripted->front();
        scripted->pop_front();
        return a;
    }
    if (request.path == kTime) {
        if (request.method != "GET")
            return textAnswer(405, "method not allowed");
        return jsonAnswer(200, Json{{"timestamp", serverSeconds()}});
    }
    if (request.path.startsWith(kDocs)) {
        if (request.method != "GET")
            return textAnswer(405, "method not allowed");
        return docs(request.path.mid(kDocs.size()));
    }
    if (request.path == kPublicLatest)
        return download(request.path);
    return handleSigned(request);
}

BackendSimAnswer BackendSimulator::handleSigned(BackendSimRequest &request)
{
    const bool known = request.path == kVendors || request.path == kFeedback || request.path == kTelemetry
        || request.path == kLatest || request.path.startsWith(kDownload);
    // The order decides the status: an unknown path gives 404 signed or not, a known one without a
    // valid signature 401, and a wrong method 405 once the signature has passed.
    if (!known)
        return textAnswer(404, "not found");
    if (!request.signatureValid)
        return jsonAnswer(401, Json{{"error", "invalid signature"}});
    if (request.path == kVendors) {
        if (request.method != "GET")
            return textAnswer(405, "method not allowed");
        const QByteArray etag = catalogueEtag();
        if (request.header("if-none-match") == etag)
            return BackendSimAnswer{304, {}, {}, {{"etag", etag}}};
        BackendSimAnswer a{200, m_config.catalogue, "application/json", {}};
        if (m_sendEtag)
            a.headers.append({"etag", etag});
        return a;
    }
    if (request.path == kFeedback || request.path == kTelemetry) {
        if (request.method != "POST")
            return textAnswer(405, "method not allowed");
        return request.path == kFeedback ? store(request, m_feedback, QStringLiteral("feedback"))
                                         : store(request, m_telemetry, QStringLiteral("telemetry"));
    }
    if (request.method != "GET")
        return textAnswer(405, "method not allowed");
    if (request.path == kLatest)
        return release();
    return download(request.path);
}

BackendSimAnswer BackendSimulator::store(BackendSimRequest &request, QList<Json> &into, const QString &kind)
{
    Json doc;
    try {
        doc = parseJson(request.body);
    } catch (const Exception &) {
        return jsonAnswer(400, Json{{"error", "body is not JSON"}});
    }
    if (!doc.is_object())
        return jsonAnswer(400, Json{{"error", "body is not a JSON object"}});
    into.append(doc);
    if (!m_config.storeDir.isEmpty()) {
        QDir().mkpath(m_config.storeDir);
        // The name is built after the append, so the first document is number 1. Numbers restart
        // with a new simulator, and QSaveFile then replaces a file of the same name; the new
        // content takes that name at commit().
        QSaveFile f(QDir(m_config.storeDir).filePath(QStringLiteral("%1-%2.json").arg(kind).arg(into.size())));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(dumpJson(doc, 2));
            f.commit();
        }
    }
    return jsonAnswer(200, Json{{"stored", true}});
}

Json BackendSimTelemetryRecord::toJson() const
{
    Json j = Json::object();
    j["signatureValid"] = signatureValid;
    j["status"] = status;
    // A null document stands for a body that couldn't be parsed; the body text null parses to the
    // same value and so is also written as "body".
    if (document.is_null())
        j["body"] = toStd(QString::fromUtf8(body));
    else
        j["document"] = document;
    return j;
}

void BackendSimulator::recordTelemetry(const BackendSimRequest &request)
{
    BackendSimTelemetryRecord record;
    record.body = request.body;
    // Parsed here again because a POST refused in handleSigned() or answered by a script never got
    // as far as store().
    try {
        record.document = parseJson(request.body);
    } catch (const Exception &) {
        record.document = Json();
    }
    record.signatureValid = request.signatureValid;
    record.status = request.status;
    if (!m_config.storeDir.isEmpty()) {
        QDir().mkpath(m_config.storeDir);
        QFile f(QDir(m_config.storeDir).filePath(QStringLiteral("telemetry-log.jsonl")));
        if (f.open(QIODevice::Append))
            f.write(dumpJson(record.toJson()) + '\n');
    }
    m_telemetryLog.append(std::move(record));
}

BackendSimAnswer BackendSimulator::release() const
{
    if (m_config.installerFile.isEmpty() || !QFileInfo::exists(m_config.installerFile))
        return jsonAnswer(404, Json{{"error", "no release"}});
    // Size and hash come from the bytes on disk at each call, so a replaced installer shows in the
    // next release document without a restart. downloadPath ends in the bare file name, which
    // download() rebuilds the same way to compare.
    const QByteArray data = readFile(m_config.installerFile);
    const QString name = QFileInfo(m_config.installerFile).fileName();
    return jsonAnswer(200, Json{{"msixVersion", toStd(m_config.msixVersion)},
                                {"build", m_config.build},
                                {"minSupportedBuild", m_config.minSupportedBuild},
                                {"size", data.size()},
                                {"sha256", QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString()},
                                {"downloadPath", toStd(kDownload + name)}});
}

BackendSimAnswer BackendSimulator::download(const QString &path) const
{
    if (m_config.installerFile.isEmpty())
        return textAnswer(404, "not found");
    const QString name = QFileInfo(m_config.installerFile).fileName();
    if (path != kDownload + name && path != kPublicLatest)
        return textAnswer(404, "not found");
    return BackendSimAnswer{200, readFile(m_config.installerFile), "application/octet-stream", {}};
}

BackendSimAnswer BackendSimulator::docs(const QString &relative) const
{
    if (m_config.docsDir.isEmpty())
        return textAnswer(404, "not found");
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return textAnswer(404, "not found");
    }
    const QString root = QFileInfo(m_config.docsDir).canonicalFilePath();
    const QString file = QFileInfo(QDir(m_config.docsDir).filePath(relative)).canonicalFilePath();
    // Canonical paths have links resolved and are empty for a missing file, so a link leading out
    // of the folder fails the prefix test, as does "/docs//etc/hosts", whose rest is absolute and
    // replaces the folder. The added slash keeps root "/srv/docs" from matching
    // "/srv/docs-old/a.xml". "/docs/" alone resolves to the root itself and gives 404.
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')) || !QFileInfo(file).isFile())
        return textAnswer(404, "not found");
    return BackendSimAnswer{200, readFile(file), contentTypeFor(file), {}};
}

} // namespace ondrel::sim
