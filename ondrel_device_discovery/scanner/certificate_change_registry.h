#pragma once
// Devices whose HTTPS certificate is not the one first trusted for their serial number.
//
// The descriptor probe trusts a device's certificate on first use and records its
// SHA-256 with the serial number the descriptor reports (the same record the device
// repository pins its calls to). A device that later presents another certificate is
// entered here: the device tiles mark it, and opening it shows why it is not trusted
// instead of asking for its key. The application holds one registry for the run (the
// state container's certificateChangeRegistryProvider); the scanner reports into it.
//
//   std::shared_ptr<CertificateChangeRegistry> reg = container.read(certificateChangeRegistryProvider);
//   if (auto change = reg->changeFor(device.sn())) ...        // presented vs trusted
//   connect(reg.get(), &CertificateChangeRegistry::changed, ...);
//   co_await acceptChangedCertificate(*reg, cache, serial, now);  // the user decided to trust it
//
// Any device call that meets a changed certificate reports it here as well (the app's
// device repository is told of it), so the tiles are marked without a new scan.
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

namespace ondrel {

class DevicePasswordCache;

struct CertificateChange {
    QString serial;
    QString ipAddress;
    /// SHA-256 (hex) of the certificate the device presents now.
    QString presented;
    /// SHA-256 (hex) of the certificate trusted for the serial number.
    QString trusted;
    bool operator==(const CertificateChange &) const = default;
};

class CertificateChangeRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void report(const CertificateChange &change);
    /// The device presented the trusted certificate again (or the user accepted it).
    void clear(const QString &serial);
    void clearAll();
    std::optional<CertificateChange> changeFor(const QString &serial) const;
    bool hasChanged(const QString &serial) const { return changeFor(serial).has_value(); }

    /// The user is being asked about the device's certificate (the question, then its
    /// key): the calls made for the device in the background wait meanwhile, and another
    /// caller that meets the change waits for that answer instead of asking again.
    void setAsking(const QString &serial, bool asking);
    bool isAsking(const QString &serial) const { return m_asking.contains(serial); }

    /// The user answered the question about the device's change with Cancel (false
    /// forgets it). A declined change is not asked about again where a call meets it in
    /// the background (a poll, a running update); the user's own acts (Try again, refresh,
    /// an action, opening the device) ask all the same. A new change of the device, or
    /// its end, forgets the answer.
    void setDeclined(const QString &serial, bool declined);
    bool isDeclined(const QString &serial) const { return m_declined.contains(serial); }

signals:
    void changed(const QString &serial);
    /// setAsking changed what isAsking answers for the serial.
    void askingChanged(const QString &serial);

private:
    QHash<QString, CertificateChange> m_changes;
    QSet<QString> m_asking;
    QSet<QString> m_declined;
};

/// The user accepts the certificate a device presents now: the device's stored key and
/// trusted certificate are removed and its keys withdrawn (DevicePasswordCache::
/// withdrawKeys), `presentedNow` (the certificate read from the device when the user
/// answered; none: the one reported) becomes the trusted one, and the entry is cleared. Nothing happens when no change is known for the serial. Keep both alive
/// until the task is done.
QCoro::Task<> acceptChangedCertificate(CertificateChangeRegistry &registry, DevicePasswordCache &cache, QString serial,
                                       std::optional<QString> presentedNow = std::nullopt);

} // namespace ondrel
