#pragma once
// Internals of the HTTP client layer; not for use outside ondrel_core/http.
#include "ondrel_core/http/http_types.h"

#include <QObject>

namespace ondrel::detail {

/// A request on the wire (a pooled request or a connection of its own), known to the
/// end of the app (HttpTransport::endAll) from construction to destruction. Its waiter
/// is resumed by an event posted to the exchange itself.
class ExchangeInFlight : public QObject {
public:
    ExchangeInFlight();
    ~ExchangeInFlight() override;
    /// Ends the exchange at once, answered as cancelled: the app ends.
    virtual void endForExit() = 0;
    /// "GET http://host/path" (without secrets), for the log of what the end left.
    virtual QString describe() const = 0;
};

/// Whether the app is ending: a request started now fails at once as cancelled.
bool appEnding();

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
