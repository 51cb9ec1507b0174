#pragma once
// The simulated device's TLS identity: a self-signed certificate and its private key.
//
// Qt cannot make keys, so a new identity is made by the `openssl` command (a few tens
// of milliseconds for an EC key). Files given on the command line are read instead.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace ondrel::sim {

struct SimIdentity {
    QSslCertificate certificate;
    QSslKey key;

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    /// SHA-256 of the DER certificate, lower-case hex.
    QString sha256Hex() const;
    QSslConfiguration serverConfiguration() const;
};

/// A new self-signed identity whose subject names `commonName`. Throws
/// ondrel::IoException when openssl is missing or fails.
SimIdentity generateSelfSignedIdentity(const QString &commonName);
/// Reads PEM files. Throws ondrel::IoException on unreadable or invalid files.
SimIdentity loadIdentity(const QString &certPath, const QString &keyPath);

} // namespace ondrel::sim
