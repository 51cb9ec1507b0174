#pragma once
// Internals of the HTTP client layer; not for use outside ondrel_core/http.
#include "ondrel_core/http/http_types.h"

#include <QObject>

namespace ondrel::detail {

class CancelState : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

/// Whether `rule` accepts `status`: 2xx without a rule; a rule that throws accepts nothing.
bool statusAccepted(const HttpStatusRule &rule, int status);

/// The policy's verdict on `check`; a policy that throws rejects, and its failure is
/// written to `note`.
bool judgeCertificate(const HttpCertificatePolicy &policy, const HttpCertificateCheck &check, QString &note);

} // namespace ondrel::detail
