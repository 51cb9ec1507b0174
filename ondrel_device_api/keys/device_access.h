#pragma once
// Whether the app may talk to a device over HTTPS, and with which key: the one rule, one
// object per device.
//
// A device's access is two facts, both kept here and nowhere else:
//   - its certificate is in question: the device presented a certificate other than the
//     one pinned for its serial number (the pin, in the key cache). The question stands
//     only while the device presents that other certificate: a call that meets the pin
//     again ends it (metPin). While it stands, or while the user is asked about it,
//     nothing with a key goes to the device.
//   - the standing of a key (standingOf): usable; withdrawn (the user trusted a new
//     certificate: every key given out before is void for the rest of the run, only a key
//     stored since is sent); refused (the device answered 401/403 to exactly that key:
//     it is not sent again in the background until the device accepts it again, e.g.
//     when the user's act checks it); none (no key held). An answer tells about a key
//     only if the key's standing did not change after its request went out (moment()):
//     a 200 to a request sent before the device refused the key does not make it usable.
//
// Every page, flow and the device repository ask the same object, and the way on is the
// same everywhere (see providers/device_auth/device_auth_flow.h): the question first,
// then the key, once. A page shows what the object says ("Device key required" for any
// standing but usable), never decides it.
//
//   DeviceAccess &access = cache.access().of(device.sn());
//   if (access.certificateInQuestion()) ...              // ask the question first
//   if (access.standingOf(device.password()) != KeyStanding::usable) ... // ask for the key
//
// The book (DeviceAccessBook) is owned by the key cache (DevicePasswordCache::access()),
// so whatever holds the cache reaches the same objects; the state container hands it out
// as deviceAccessProvider. Entries live for the run. UI thread only.
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ondrel {

class DevicePasswordCache;

/// A certificate a device presents that is not the one pinned for its serial number.
struct CertificateChange {
    QString serial;
    QString ipAddress;
    /// SHA-256 (hex) of the certificate the device presents now.
    QString presented;
    /// SHA-256 (hex) of the certificate pinned for the serial number.
    QString trusted;
    bool operator==(const CertificateChange &) const = default;
};

/// Whether a key may be sent to the device.
enum class KeyStanding {
    /// It may be sent.
    usable,
    /// No key is held (none given, or the stored key was rejected and removed).
    none,
    /// The user trusted a new certificate after the key was given out.
    withdrawn,
    /// The device answered 401/403 to this very key.
    refused,
};

/// The access to one device (see the file's comment).
class DeviceAccess : public QObject {
    Q_OBJECT
public:
    explicit DeviceAccess(QString serial, QObject *parent = nullptr);

    const QString &serial() const { return m_serial; }

    // --- the certificate
    std::optional<CertificateChange> change() const { return m_change; }
    /// A change is known (and not answered), or the user is being asked about one.
    bool certificateInQuestion() const { return m_change.has_value() || m_asking; }
    /// A call met a certificate other than the pin: the question stands from now on.
    void report(const CertificateChange &change);
    /// A call met the pin (or the user trusted what the device presents): no question.
    void metPin();
    /// The user is being asked (the question, then the key): background calls wait, and
    /// another caller that meets the change joins that answer instead of asking again.
    bool isAsking() const { return m_asking; }
    void setAsking(bool asking);
    /// The user answered the question with Cancel: the background does not ask again,
    /// the user's own acts do. A new change, or its end, forgets the answer.
    bool isDeclined() const { return m_declined; }
    void setDeclined(bool declined);

    // --- the key
    /// The standing of `key` (none: no key held).
    KeyStanding standingOf(const std::optional<QString> &key) const;
    /// Whether the keys given out before were withdrawn this run (a new certificate trusted).
    bool keysWithdrawn() const { return m_withdrawn; }
    /// The user trusted a new certificate: every key given out until now is void.
    void withdrawKeys();
    /// The key was stored (typed and accepted, exchanged): usable again even if withdrawn
    /// or refused before.
    void keyStored(const QString &key);
    /// The stored key was removed: a key stored before a withdrawal is void again.
    void keyRemoved();
    /// A count that grows at every change of a key's standing; a keyed request notes it
    /// when it goes out and hands it back with its answer (`sentAt` below).
    quint64 moment() const { return m_moment; }
    /// The device answered 401/403 to `key`, sent at `sentAt` (none: just now). An answer to
    /// a request sent before the key's standing last changed tells nothing new.
    void keyRefused(const QString &key, std::optional<quint64> sentAt = std::nullopt);
    /// The device accepted `key` (a keyed request answered 2xx), sent at `sentAt`.
    void keyAccepted(const QString &key, std::optional<quint64> sentAt = std::nullopt);

signals:
    /// What certificateInQuestion, isDeclined or a standing answers changed.
    void changed();
    /// What isAsking answers changed.
    void askingChanged();

private:
    static QByteArray digest(const QString &key);
    /// The standing of the key with digest `d` changes now.
    void changing(const QByteArray &d) { m_changedAt.insert(d, ++m_moment); }
    /// An answer to a request sent at `sentAt` with the key `d` came after its standing changed.
    bool isStale(const QByteArray &d, std::optional<quint64> sentAt) const
    {
        return sentAt && m_changedAt.value(d, 0) > *sentAt;
    }

    QString m_serial;
    std::optional<CertificateChange> m_change;
    bool m_asking = false;
    bool m_declined = false;
    bool m_withdrawn = false;
    /// Digests of the keys stored since the withdrawal (only those are usable then).
    QSet<QByteArray> m_storedSinceWithdrawal;
    /// Digests of the keys the device refused (and has not accepted since).
    QSet<QByteArray> m_refused;
    quint64 m_moment = 0;
    /// When each key's standing last changed (refused, accepted, stored).
    QHash<QByteArray, quint64> m_changedAt;
};

/// One DeviceAccess per serial number, for the run.
class DeviceAccessBook : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The device's access, made on first use (an empty serial gets a throw-away entry
    /// that nothing keeps).
    DeviceAccess &of(const QString &serial);
    /// The device's access if it was ever asked for.
    const DeviceAccess *find(const QString &serial) const;

    // Shorthands over of()/find() for the callers that only hold a serial.
    std::optional<CertificateChange> changeFor(const QString &serial) const;
    bool hasChanged(const QString &serial) const { return changeFor(serial).has_value(); }
    bool isAsking(const QString &serial) const;
    void report(const CertificateChange &change);
    /// Forgets every question (the pins were deleted: nothing is in question any more).
    void clearAll();

signals:
    /// A device's access changed (DeviceAccess::changed).
    void changed(const QString &serial);
    /// A device's question opened or closed (DeviceAccess::askingChanged).
    void askingChanged(const QString &serial);

private:
    QHash<QString, DeviceAccess *> m_devices;
    DeviceAccess m_nobody{QString()};
};

/// The user trusts the certificate the device presents now (`presentedNow`; none: the
/// one reported): every key given out for it is withdrawn and the stored key removed (a
/// new certificate normally means a reset device), then the certificate becomes the pin.
/// The old pin is replaced, never removed first: while a key is held the pin is never
/// absent, so no keyed call can go to an unpinned device. Nothing happens when no change
/// is known. Keep the cache alive until the task is done.
QCoro::Task<> trustPresentedCertificate(DevicePasswordCache &cache, QString serial,
                                        std::optional<QString> presentedNow = std::nullopt);

} // namespace ondrel
