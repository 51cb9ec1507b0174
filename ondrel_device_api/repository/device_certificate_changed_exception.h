#pragma once
// Raised by a device call over HTTPS when the device presents another certificate than
// the one trusted for its serial number. The handshake was refused before anything of
// the request (a key, a token) was sent. It is the HttpException of type BadCertificate
// that any refused certificate gives, so it is classified and logged as before, and it
// tells which certificate the device presented:
//
//   try { co_await repo.readData(device); }
//   catch (const DeviceCertificateChangedException &e) { registry.report(e.mismatch()); ... }
#include "ondrel_core/http/http_types.h"

namespace ondrel {

/// A device's certificate that is not the one trusted for its serial number.
struct DeviceCertificateMismatch {
    QString serial;
    QString ipAddress;
    /// SHA-256 (hex) of the certificate the device presented.
    QString presented;
    /// SHA-256 (hex) of the certificate trusted for the serial number.
    QString trusted;
    bool operator==(const DeviceCertificateMismatch &) const = default;
};

class DeviceCertificateChangedException : public HttpException {
public:
    DeviceCertificateChangedException(const HttpException &refusal, DeviceCertificateMismatch mismatch)
        : HttpException(HttpFailureType::BadCertificate, refusal.message(), refusal.method(), refusal.url(),
                        refusal.response(), refusal.innerError()),
          m_mismatch(std::move(mismatch))
    {
    }
    const DeviceCertificateMismatch &mismatch() const { return m_mismatch; }

private:
    DeviceCertificateMismatch m_mismatch;
};

} // namespace ondrel
