/*
 * Serves fixed update-info texts over HTTPS and makes the certificates for it at run time by
 * running openssl in temporary folders. A test generates an authority, has it issue a server
 * identity, and passes that identity to the simulator, which uses it when it starts listening.
 * Each request is logged first, then answered with the forced failure status, a 404 or the text
 * set for its family. The base URL is only meaningful after listening has started.
 */
#include "tools/update-info-simulator/core/update_info_sim.h"

#include "ondrel_core/utils/errors.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace ondrel::sim {

namespace {

QString opensslPath()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        throw IoException(QStringLiteral("The openssl command is needed to make test certificates"));
    return openssl;
}

void runOpenssl(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(opensslPath(), arguments);
    // A missed 30 s limit, a crash and a non-zero exit code all end here; with the channels
    // merged, the exception text also carries what openssl wrote to stderr.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw IoException(QStringLiteral("openssl failed: %1").arg(QString::fromLocal8Bit(p.readAll()).trimmed()));
}

// The file is closed on return, so an openssl run started afterwards reads the complete data.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw IoException(QStringLiteral("Cannot write %1").arg(path));
}

// Shared by both req calls; -nodes leaves the key unencrypted, so openssl never waits for a
// passphrase.
const QStringList kEcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestCertificateAuthority TestCertificateAuthority::generate()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoException(QStringLiteral("No temporary folder for the certificate authority"));
    const QString key = dir.filePath(QStringLiteral("ca.key"));
    const QString cert = dir.filePath(QStringLiteral("ca.crt"));
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey
               + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                             QStringLiteral("3650"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=Ondrel test-only update-info CA"), QStringLiteral("-addext"),
                             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // The identity must be loaded before dir goes out of scope, which deletes the key and
    // certificate files.
    return TestCertificateAuthority{loadIdentity(cert, key)};
}

SimIdentity TestCertificateAuthority::issueServer(const QHostAddress &address) const
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoException(QStringLiteral("No temporary folder for the certificate"));
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString caCert = dir.filePath(QStringLiteral("ca.crt"));
    // openssl takes the authority only as files, so the identity held in memory is written out
    // again for this one signing.
    writeFile(caKey, authority.key.toPem());
    writeFile(caCert, authority.certificate.toPem());
    const QString key = dir.filePath(QStringLiteral("server.key"));
    const QString csr = dir.filePath(QStringLiteral("server.csr"));
    const QString cert = dir.filePath(QStringLiteral("server.crt"));
    const QString ext = dir.filePath(QStringLiteral("server.ext"));
    // Clients compare an IP host with subjectAltName, so the address must be listed here; the
    // common name alone is not enough.
    writeFile(ext, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:"
                       + address.toString().toLatin1() + "\n");
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kEcKey
               + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + address.toString()});
    // The extensions come from the ext file at signing, not from the request. The fresh folder has
    // no serial file, hence -CAcreateserial.
    runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"), caCert,
                QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), cert,
                QStringLiteral("-days"), QStringLiteral("365"), QStringLiteral("-extfile"), ext});
    return loadIdentity(cert, key);
}

void trustForThisProcess(const TestCertificateAuthority &ca)
{
    // This is a copy, so the added root takes effect only once it is set as the default again.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(ca.authority.certificate);
    QSslConfiguration::setDefaultConfiguration(conf);
}

UpdateInfoSim::UpdateInfoSim(SimIdentity identity, QObject *parent) : QObject(parent), m_identity(std::move(identity))
{
    m_server.setHandler([this](const SimRequest &r) { return handle(r); });
}

bool UpdateInfoSim::listen(const QHostAddress &address, quint16 port)
{
    m_address = address;
    return m_server.listen(address, port, m_identity.serverConfiguration());
}

QUrl UpdateInfoSim::baseUrl() const
{
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(m_address.toString());
    // Asked from the server because listen() may be given port 0, which lets the system pick a
    // free one.
    u.setPort(m_server.port());
    return u;
}

void UpdateInfoSim::setAnswer(const QString &family, const QString &text)
{
    m_answers.insert(family, text);
}

SimResponse UpdateInfoSim::handle(const SimRequest &request)
{
    // Logged before any check, so failed and unknown requests appear in requests() too; without an
    // "sn" value the serial is empty.
    m_requests.append({request.path, request.query.queryItemValue(QStringLiteral("sn"), QUrl::FullyDecoded)});
    if (m_failureStatus)
        return SimResponse::text(*m_failureStatus, reasonPhrase(*m_failureStatus));
    // "/brenvo/update_info.php" gives "brenvo" and "update_info.php"; the empty part before the
    // first slash is dropped. A family set to an empty text still counts as known and answers 200.
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (request.method != "GET" || parts.size() != 2 || parts.at(1) != QLatin1String("update_info.php")
        || !m_answers.contains(parts.at(0)))
        return SimResponse::text(404, "not found");
    return SimResponse::text(200, m_answers.value(parts.at(0)).toUtf8(), "text/plain; charset=utf-8");
}

} // namespace ondrel::sim
