/*
 * Makes or loads the certificate and key a TLS server presents, and turns them into a Qt server
 * configuration. Generated and loaded identities take the same path: the two PEM files are read
 * whole and parsed together, and an identity leaves here only when both parts parsed. Failures on
 * the way are thrown as IoException.
 */
#include "tools/device-simulator/core/sim_certificate.h"

#include "ondrel_core/utils/errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace ondrel::sim {

// Hashes the DER form, so the layout of the PEM text has no influence. An identity without a
// certificate would still give a digest, that of empty input, so isValid() has to be asked first.
QString SimIdentity::sha256Hex() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

QSslConfiguration SimIdentity::serverConfiguration() const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(certificate);
    conf.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}

namespace {

QByteArray readAllOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

SimIdentity fromPem(const QByteArray &certPem, const QByteArray &keyPem, const QString &what)
{
    SimIdentity id;
    id.certificate = QSslCertificate(certPem, QSsl::Pem);
    id.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    // QSslKey has to be told the algorithm and is null when it does not match, so EC is tried
    // first and RSA second.
    if (id.key.isNull())
        id.key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (!id.isValid())
        throw IoException(QStringLiteral("No usable certificate and key in %1").arg(what));
    return id;
}

} // namespace

SimIdentity generateSelfSignedIdentity(const QString &commonName)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        throw IoException(QStringLiteral("The openssl command is needed to make a certificate "
                                         "(or pass --cert and --key)"));
    // Removed with its files when the function returns; the return statement reads both files
    // before that.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoException(QStringLiteral("No temporary folder for the certificate"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QString cn = commonName;
    // A slash separates the fields of openssl's -subj argument: "a/b" becomes "ab" and the subject
    // "/CN=ab".
    cn.remove(QLatin1Char('/'));
    QProcess p;
    // openssl reports errors on stderr; merging the channels brings them into the exception text
    // below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                      QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                      QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
                      QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=") + cn});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw IoException(QStringLiteral("openssl failed: %1")
                              .arg(QString::fromLocal8Bit(p.readAll()).trimmed()));
    return fromPem(readAllOf(certPath), readAllOf(keyPath), QStringLiteral("the generated files"));
}

SimIdentity loadIdentity(const QString &certPath, const QString &keyPath)
{
    return fromPem(readAllOf(certPath), readAllOf(keyPath), certPath + QStringLiteral(" / ") + keyPath);
}

} // namespace ondrel::sim
