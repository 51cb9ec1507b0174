#pragma once
// Device keys remembered per serial number in the computer's credential store, so a
// device reached over HTTPS can be used again without asking for its key.
//
//   std::shared_ptr<DevicePasswordCache> cache = container.read(devicePasswordCacheProvider);
//   std::optional<QString> key = co_await cache->read(device.serial);
//   co_await cache.write(serial, typedKey);
//
// Entries: "device_pw_<serial>" holds the key, "device_fp_<serial>" the TLS certificate
// fingerprint the device presented when it was first trusted. The serial number is used
// exactly as given. No operation fails towards its caller: a broken store is logged as a
// warning (never with the key) and answered with the empty result. Keys are never kept
// in memory: every key call goes to the store. Fingerprints, asked for with every HTTPS
// request to a device, are read from the store once per serial and then kept (also
// "none"); writeFingerprint, remove and clearAll keep that copy in step.
//
// Whether a key may be sent at all (withdrawn after a new certificate was trusted,
// refused by the device) and whether a device's certificate is in question is kept by the
// cache's access book (access(), see device_access.h): the cache tells it of every key
// stored or removed.
//
// Pass serials and keys by value; keep the cache alive until the returned task is done
// (the application's cache is held by the state container for the whole run).
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_access.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ondrel {

class DevicePasswordCache {
public:
    static inline const QString kKeyPrefix = QStringLiteral("device_pw_");
    static inline const QString kFingerprintPrefix = QStringLiteral("device_fp_");

    explicit DevicePasswordCache(std::shared_ptr<CredentialStore> store);

    /// The stored key; none for an empty serial (the store is not touched), a missing
    /// entry, or a store failure.
    QCoro::Task<std::optional<QString>> read(QString serial);
    /// Stores or replaces the key; does nothing when serial or key is empty.
    QCoro::Task<> write(QString serial, QString key);
    /// Removes the key and the certificate fingerprint; nothing for an empty serial.
    QCoro::Task<> remove(QString serial);
    /// Removes the key only: the device is still the one pinned (its pin stays).
    QCoro::Task<> removeKey(QString serial);
    /// Number of stored device keys; 0 when the store fails.
    QCoro::Task<int> count();
    /// Deletes every device key (and every stored fingerprint) and answers how many keys
    /// there were; 0 when the store fails (entries deleted before the failure stay deleted).
    QCoro::Task<int> clearAll();

    /// The TLS certificate fingerprint remembered for the device (text form chosen by the
    /// caller, e.g. SHA-256 hex); none for an empty serial, a missing entry or a failure.
    QCoro::Task<std::optional<QString>> readFingerprint(QString serial);
    /// Stores or replaces the fingerprint; nothing when serial or fingerprint is empty.
    QCoro::Task<> writeFingerprint(QString serial, QString fingerprint);
    /// The fingerprint as this run knows it now, without asking the store: none when
    /// none is stored, it was not read yet this run, or it was removed since. For the
    /// checks that cannot wait (e.g. before a page of the device loads).
    std::optional<QString> knownFingerprint(const QString &serial) const;

    /// Every device's access (certificate in question, key standing): one book per cache.
    DeviceAccessBook &access() const { return *m_access; }

    static QString keyEntry(const QString &serial) { return kKeyPrefix + serial; }
    static QString fingerprintEntry(const QString &serial) { return kFingerprintPrefix + serial; }

private:
    std::shared_ptr<CredentialStore> m_store;
    /// Fingerprints as read or written this run, by serial (none: no entry).
    QHash<QString, std::optional<QString>> m_fingerprints;
    std::unique_ptr<DeviceAccessBook> m_access = std::make_unique<DeviceAccessBook>();
};

} // namespace ondrel
