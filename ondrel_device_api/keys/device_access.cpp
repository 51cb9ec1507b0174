/*
 * Keeps, for each device serial, whether its certificate has changed, what the user answered, and
 * which keys are refused or withdrawn. DeviceAccessBook makes one DeviceAccess per serial on
 * demand and passes its signals on with the serial added. Calls that report certificates, stored
 * keys and the device's answers change that state, and standingOf reads it to judge a key.
 * trustPresentedCertificate joins this to the password cache when the user accepts a new
 * certificate, and there the order of steps matters.
 */
#include "ondrel_device_api/keys/device_access.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_password_cache.h"

#include <QCryptographicHash>

namespace ondrel {

DeviceAccess::DeviceAccess(QString serial, QObject *parent) : QObject(parent), m_serial(std::move(serial)) {}

QByteArray DeviceAccess::digest(const QString &key)
{
    // Only digests are kept: the object outlives the pages that held the keys.
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
}

void DeviceAccess::report(const CertificateChange &change)
{
    // A repeated report of the same change stops here, so it neither signals again nor wipes out
    // the user's earlier refusal.
    if (m_serial.isEmpty() || change.serial != m_serial || m_change == change)
        return;
    m_change = change;
    m_declined = false; // another change: the user has not answered it
    emit changed();
}

void DeviceAccess::metPin()
{
    if (!m_change && !m_declined)
        return;
    m_change.reset();
    m_declined = false;
    emit changed();
}

void DeviceAccess::setAsking(bool asking)
{
    if (m_serial.isEmpty() || asking == m_asking)
        return;
    m_asking = asking;
    emit askingChanged();
}

void DeviceAccess::setDeclined(bool declined)
{
    // Declining counts only while a change is pending; without one, true is treated as false.
    const bool now = declined && m_change.has_value();
    if (now == m_declined)
        return;
    m_declined = now;
    emit changed();
}

KeyStanding DeviceAccess::standingOf(const std::optional<QString> &key) const
{
    if (!key || key->isEmpty())
        return KeyStanding::none;
    // Refusal is tested before withdrawal, so a key that is both reads as refused. After a
    // withdrawal, a key is usable only if it was stored since and is not refused.
    const QByteArray d = digest(*key);
    if (m_refused.contains(d))
        return KeyStanding::refused;
    if (m_withdrawn && !m_storedSinceWithdrawal.contains(d))
        return KeyStanding::withdrawn;
    return KeyStanding::usable;
}

void DeviceAccess::withdrawKeys()
{
    if (m_serial.isEmpty())
        return;
    // Refused digests are kept. Clearing the set means that keys stored after an earlier
    // withdrawal are withdrawn too.
    m_withdrawn = true;
    m_storedSinceWithdrawal.clear();
    emit changed();
}

void DeviceAccess::keyStored(const QString &key)
{
    if (key.isEmpty())
        return;
    const QByteArray d = digest(key);
    changing(d);
    // Storing a key lifts its refusal and its withdrawal together. If both applied, changed() is
    // still emitted only once.
    bool news = m_refused.remove(d);
    if (m_withdrawn && !m_storedSinceWithdrawal.contains(d)) {
        m_storedSinceWithdrawal.insert(d);
        news = true;
    }
    if (news)
        emit changed();
}

void DeviceAccess::keyRemoved()
{
    if (m_storedSinceWithdrawal.isEmpty())
        return;
    // With the set empty, keys stored since the withdrawal read as withdrawn again. Refusals and
    // m_withdrawn stay as they were.
    m_storedSinceWithdrawal.clear();
    emit changed();
}

void DeviceAccess::keyRefused(const QString &key, std::optional<quint64> sentAt)
{
    if (key.isEmpty() || m_serial.isEmpty())
        return;
    const QByteArray d = digest(key);
    // A repeated refusal, or one that isStale rejects for this key and sentAt, changes nothing and
    // logs nothing.
    if (m_refused.contains(d) || isStale(d, sentAt))
        return;
    changing(d);
    m_refused.insert(d);
    AppLogger::info(QStringLiteral("Device %1 refused the key sent to it: it is asked for again").arg(m_serial));
    emit changed();
}

void DeviceAccess::keyAccepted(const QString &key, std::optional<quint64> sentAt)
{
    if (key.isEmpty())
        return;
    const QByteArray d = digest(key);
    // Acceptance only undoes a refusal. A withdrawn key stays withdrawn until keyStored is called
    // for it.
    if (!m_refused.contains(d) || isStale(d, sentAt))
        return;
    changing(d);
    m_refused.remove(d);
    emit changed();
}

DeviceAccess &DeviceAccessBook::of(const QString &serial)
{
    if (serial.isEmpty())
        return m_nobody;
    // The reference is to the map's own slot, which operator[] creates as null, so the assignment
    // below also stores the new object. The book is its parent and deletes it; callers may hold
    // the returned object while the map grows, since the map holds only pointers.
    DeviceAccess *&access = m_devices[serial];
    if (!access) {
        access = new DeviceAccess(serial, this);
        connect(access, &DeviceAccess::changed, this, [this, serial] { emit changed(serial); });
        connect(access, &DeviceAccess::askingChanged, this, [this, serial] { emit askingChanged(serial); });
    }
    return *access;
}

// Does not create an entry, so asking about an unknown serial leaves the book as it was.
const DeviceAccess *DeviceAccessBook::find(const QString &serial) const { return m_devices.value(serial, nullptr); }

std::optional<CertificateChange> DeviceAccessBook::changeFor(const QString &serial) const
{
    const DeviceAccess *access = find(serial);
    return access ? access->change() : std::nullopt;
}

bool DeviceAccessBook::isAsking(const QString &serial) const
{
    const DeviceAccess *access = find(serial);
    return access && access->isAsking();
}

void DeviceAccessBook::report(const CertificateChange &change) { of(change.serial).report(change); }

void DeviceAccessBook::clearAll()
{
    // std::as_const keeps the loop from detaching, and so copying, a shared container. Refusals
    // and withdrawals outlast this call.
    for (DeviceAccess *access : std::as_const(m_devices)) {
        access->metPin();
        access->keyRemoved();
    }
}

QCoro::Task<> trustPresentedCertificate(DevicePasswordCache &cache, QString serial, std::optional<QString> presentedNow)
{
    DeviceAccess &access = cache.access().of(serial);
    // A copy, because a new report may replace the stored change while the awaits below are
    // suspended. The serial is taken by value for the same reason; the cache must outlive the
    // coroutine.
    const std::optional<CertificateChange> change = access.change();
    if (!change)
        co_return;
    // If change->presented is A but the device now shows B, B is pinned and the log line says that
    // it changed again. Without a current value, A is used.
    const QString trusted = presentedNow && !presentedNow->isEmpty() ? *presentedNow : change->presented;
    // A new certificate normally means a reset device: its old key is gone as well, also
    // from what holds it now (pages, runs, the wizard), until the user gives one again.
    // Withdrawn before anything is awaited, and the pin replaced, never removed: no keyed
    // call finds the device unpinned meanwhile.
    access.withdrawKeys();
    co_await cache.removeKey(serial);
    co_await cache.writeFingerprint(serial, trusted);
    AppLogger::warn(QStringLiteral("Certificate of device %1 (%2) replaced by the user's choice%3")
                        .arg(serial, change->ipAddress,
                             trusted == change->presented ? QString()
                                                          : QStringLiteral(" (changed again since it was reported)")));
    // Comes last: if an await above throws, the change stays reported and the keys stay withdrawn.
    cache.access().of(serial).metPin();
}

} // namespace ondrel
