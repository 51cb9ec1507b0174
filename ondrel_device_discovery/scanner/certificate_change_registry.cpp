/*
 * Keeps the reported certificate change of each device by serial number, with two sets beside it:
 * the serials being asked about and those whose change was declined. A report adds or replaces an
 * entry, and signals tell listeners when what they would read has changed.
 * acceptChangedCertificate ends a change by storing the new fingerprint first and clearing the
 * entry last.
 */
#include "ondrel_device_discovery/scanner/certificate_change_registry.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_password_cache.h"

namespace ondrel {

void CertificateChangeRegistry::report(const CertificateChange &change)
{
    if (change.serial.isEmpty())
        return;
    // The same change reported again, as by repeated polls, stops here: no signal, and a declined
    // answer stays. All four fields count, so the same certificate at a new IP address is another
    // change.
    const auto it = m_changes.constFind(change.serial);
    if (it != m_changes.constEnd() && *it == change)
        return;
    m_changes.insert(change.serial, change);
    m_declined.remove(change.serial); // another change: the user has not answered it
    emit changed(change.serial);
}

void CertificateChangeRegistry::clear(const QString &serial)
{
    m_declined.remove(serial);
    if (m_changes.remove(serial) > 0)
        emit changed(serial);
}

void CertificateChangeRegistry::clearAll()
{
    // Both containers are emptied before the first signal, so a slot that calls changeFor sees the
    // final state for every serial. m_asking is left alone.
    const QStringList serials = m_changes.keys();
    m_changes.clear();
    m_declined.clear();
    for (const QString &serial : serials)
        emit changed(serial);
}

void CertificateChangeRegistry::setAsking(const QString &serial, bool asking)
{
    if (serial.isEmpty() || asking == isAsking(serial))
        return;
    if (asking)
        m_asking.insert(serial);
    else
        m_asking.remove(serial);
    emit askingChanged(serial);
}

void CertificateChangeRegistry::setDeclined(const QString &serial, bool declined)
{
    // Only a known change can be declined; an answer that arrives after the entry was cleared
    // leaves no mark behind.
    if (declined && m_changes.contains(serial))
        m_declined.insert(serial);
    else
        m_declined.remove(serial);
}

std::optional<CertificateChange> CertificateChangeRegistry::changeFor(const QString &serial) const
{
    const auto it = m_changes.constFind(serial);
    if (it == m_changes.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> acceptChangedCertificate(CertificateChangeRegistry &registry, DevicePasswordCache &cache, QString serial,
                                       std::optional<QString> presentedNow)
{
    // This is a copy, because the entry may be replaced or cleared while the cache calls below are
    // awaited.
    const std::optional<CertificateChange> change = registry.changeFor(serial);
    if (!change)
        co_return;
    const QString trusted = presentedNow && !presentedNow->isEmpty() ? *presentedNow : change->presented;
    // A new certificate normally means a reset device: its old key is gone as well, also
    // from what holds it now (pages, runs, the wizard), until the user gives one again.
    cache.withdrawKeys(serial);
    // The order matters: remove also drops the trusted fingerprint, so it has to come before the
    // write. The entry is cleared last, when listeners can already find the new fingerprint
    // stored.
    co_await cache.remove(serial);
    co_await cache.writeFingerprint(serial, trusted);
    AppLogger::warn(QStringLiteral("Certificate of device %1 (%2) replaced by the user's choice%3")
                        .arg(serial, change->ipAddress,
                             trusted == change->presented ? QString()
                                                          : QStringLiteral(" (changed again since it was reported)")));
    registry.clear(serial);
}

} // namespace ondrel
