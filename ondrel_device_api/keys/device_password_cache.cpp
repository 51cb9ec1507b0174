/*
 * Reads, stores and deletes device keys and certificate fingerprints by serial through the given
 * credential store, and turns an Exception from it into a logged warning and an empty result. Keys
 * go to the store on each call, while fingerprints are also kept in m_fingerprints, filled by the
 * store's answer or by a fingerprint write. The access book is told too: a stored key is reported
 * after the store took it, a removal before the store is asked. Store calls can suspend, so other
 * calls may run between a method's check and its answer.
 */
#include "ondrel_device_api/keys/device_password_cache.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

namespace {

// Store failures are expected at run time (locked or missing credential store); any
// other exception is a fault of ours and passes on.
QString failureText(const Exception &e) { return e.message(); }
} // namespace

DevicePasswordCache::DevicePasswordCache(std::shared_ptr<CredentialStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<QString>> DevicePasswordCache::read(QString serial)
{
    if (serial.isEmpty())
        co_return std::nullopt;
    try {
        co_return co_await m_store->read(keyEntry(serial));
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache read failed for %1: %2").arg(serial, failureText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<> DevicePasswordCache::write(QString serial, QString key)
{
    if (serial.isEmpty() || key.isEmpty())
        co_return;
    try {
        co_await m_store->write(keyEntry(serial), key);
        // Reached only when the store took the key: after a failed write the key's standing stays
        // as it was.
        m_access->of(serial).keyStored(key);
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache write failed for %1: %2").arg(serial, failureText(e)));
    }
}

QCoro::Task<> DevicePasswordCache::remove(QString serial)
{
    if (serial.isEmpty())
        co_return;
    m_fingerprints.remove(serial);
    m_access->of(serial).keyRemoved();
    m_access->of(serial).metPin(); // no pin: nothing to be in question about
    try {
        co_await m_store->remove(keyEntry(serial));
        co_await m_store->remove(fingerprintEntry(serial));
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache delete failed for %1: %2").arg(serial, failureText(e)));
    }
}

// Unlike remove(), this leaves m_fingerprints, the stored fingerprint entry and an open
// certificate question untouched.
QCoro::Task<> DevicePasswordCache::removeKey(QString serial)
{
    if (serial.isEmpty())
        co_return;
    m_access->of(serial).keyRemoved();
    try {
        co_await m_store->remove(keyEntry(serial));
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache delete failed for %1: %2").arg(serial, failureText(e)));
    }
}

QCoro::Task<int> DevicePasswordCache::count()
{
    try {
        const QStringList keys = co_await m_store->keys();
        int n = 0;
        // Fingerprint entries share the store, so names are told apart by prefix: device_pw_A,
        // device_fp_A and device_pw_B count as 2.
        for (const QString &k : keys)
            if (k.startsWith(kKeyPrefix))
                ++n;
        co_return n;
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache count failed: %1").arg(failureText(e)));
    }
    co_return 0;
}

QCoro::Task<int> DevicePasswordCache::clearAll()
{
    m_fingerprints.clear();
    m_access->clearAll();
    try {
        const QStringList keys = co_await m_store->keys();
        QStringList passwordKeys;
        QStringList fingerprintKeys;
        for (const QString &k : keys) {
            if (k.startsWith(kKeyPrefix))
                passwordKeys << k;
            else if (k.startsWith(kFingerprintPrefix))
                fingerprintKeys << k;
        }
        // Keys go before fingerprints, so a failure part way can leave a fingerprint in the store
        // without its key, but not a key whose fingerprint was already deleted here.
        for (const QString &k : passwordKeys)
            co_await m_store->remove(k);
        for (const QString &k : fingerprintKeys)
            co_await m_store->remove(k);
        co_return int(passwordKeys.size());
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache clear failed: %1").arg(failureText(e)));
    }
    co_return 0;
}

QCoro::Task<std::optional<QString>> DevicePasswordCache::readFingerprint(QString serial)
{
    if (serial.isEmpty())
        co_return std::nullopt;
    if (const auto known = m_fingerprints.constFind(serial); known != m_fingerprints.constEnd())
        co_return *known;
    try {
        std::optional<QString> stored = co_await m_store->read(fingerprintEntry(serial));
        // A write that ran while the store was asked wins over what it said.
        if (const auto known = m_fingerprints.constFind(serial); known != m_fingerprints.constEnd())
            co_return *known;
        // Only an answer from the store is kept, a missing entry included; after a failure nothing
        // is inserted, so the next call asks the store again.
        m_fingerprints.insert(serial, stored);
        co_return stored;
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache fingerprint read failed for %1: %2").arg(serial, failureText(e)));
    }
    co_return std::nullopt;
}

std::optional<QString> DevicePasswordCache::knownFingerprint(const QString &serial) const
{
    return m_fingerprints.value(serial, std::nullopt);
}

QCoro::Task<> DevicePasswordCache::writeFingerprint(QString serial, QString fingerprint)
{
    if (serial.isEmpty() || fingerprint.isEmpty())
        co_return;
    // The copy is set before the store is asked, so a readFingerprint() still waiting on the store
    // finds it when it resumes, and the new fingerprint holds for this run even if the store write
    // fails.
    m_fingerprints.insert(serial, fingerprint);
    try {
        co_await m_store->write(fingerprintEntry(serial), fingerprint);
    } catch (const Exception &e) {
        AppLogger::warn(QStringLiteral("Password cache fingerprint write failed for %1: %2").arg(serial, failureText(e)));
    }
}

} // namespace ondrel
