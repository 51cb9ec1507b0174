#pragma once
// A stand-in for the maker's firmware update-info server: "/<family>/update_info.php"
// answers the offered firmware versions of a family as plain text, over HTTPS only.
//
// Its certificate is issued by a test certificate authority made at run time; a test
// that wants the app's client to accept it adds that authority to the trusted roots of
// its own process:
//
//   TestCertificateAuthority ca = TestCertificateAuthority::generate();
//   UpdateInfoSim server(ca.issueServer(QHostAddress("127.0.0.3")));
//   QVERIFY(server.listen(QHostAddress("127.0.0.3")));
//   server.setAnswer("brenvo", "b0022510-p0001300");
//   trustForThisProcess(ca);                 // tests only; the app never does this
//   UpdateInfoApi api(server.baseUrl());
#include "tools/device-simulator/core/sim_certificate.h"
#include "tools/device-simulator/core/sim_http_server.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace ondrel::sim {

struct TestCertificateAuthority {
    SimIdentity authority;

    /// A new authority (EC key) made with the openssl command. Throws IoException.
    static TestCertificateAuthority generate();
    /// A server certificate for the address, signed by this authority.
    SimIdentity issueServer(const QHostAddress &address) const;
};

/// Adds the authority to the trusted roots of the calling process (tests only).
void trustForThisProcess(const TestCertificateAuthority &ca);

struct UpdateInfoRequest {
    QString path;
    QString serial; ///< the "sn" query value
};

class UpdateInfoSim : public QObject {
    Q_OBJECT
public:
    explicit UpdateInfoSim(SimIdentity identity, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port = 0);
    /// https://<address>:<port>
    QUrl baseUrl() const;

    /// The answer for a family folder ("brenvo", "ac_tyrmel_2", ...); unknown families
    /// answer 404.
    void setAnswer(const QString &family, const QString &text);
    /// Every request answered with this status instead (none: normal answers).
    void setFailureStatus(std::optional<int> status) { m_failureStatus = status; }

    const QList<UpdateInfoRequest> &requests() const { return m_requests; }

private:
    SimResponse handle(const SimRequest &request);

    SimIdentity m_identity;
    SimHttpServer m_server;
    QHostAddress m_address;
    QHash<QString, QString> m_answers;
    std::optional<int> m_failureStatus;
    QList<UpdateInfoRequest> m_requests;
};

} // namespace ondrel::sim
