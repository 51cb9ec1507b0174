#include "ondrel_setup_app/providers/device_auth/changed_certificate_watch.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

ChangedCertificateWatch::ChangedCertificateWatch(DeviceAuthServices services, DevDevice device, Trusted trusted,
                                                 QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_device(std::move(device)), m_trusted(std::move(trusted))
{
    if (m_services.certificateChanges && m_device.isHttps() && !m_device.sn().isEmpty()) {
        connect(m_services.certificateChanges.get(), &CertificateChangeRegistry::changed, this,
                &ChangedCertificateWatch::onChanged);
        connect(m_services.certificateChanges.get(), &CertificateChangeRegistry::askingChanged, this,
                &ChangedCertificateWatch::onAskingChanged);
    }
}

void ChangedCertificateWatch::followOtherQuestions()
{
    if (m_follows || !m_services.certificateChanges || !m_device.isHttps() || m_device.sn().isEmpty())
        return;
    m_follows = true;
    // A question open already is followed as well.
    onAskingChanged(m_device.sn());
}

bool ChangedCertificateWatch::isAsking() const
{
    return m_services.certificateChanges && m_services.certificateChanges->isAsking(m_device.sn());
}

void ChangedCertificateWatch::onChanged(const QString &serial)
{
    // The registry tells of a change once (the same change met again is not told again),
    // and of its end: only a new change is asked about from here.
    if (serial != m_device.sn() || !m_services.certificateChanges->hasChanged(serial) || isAsking())
        return;
    [[maybe_unused]] QCoro::Task<> started = ask(ChangeMetIn::background);
}

void ChangedCertificateWatch::onAskingChanged(const QString &serial)
{
    if (serial != m_device.sn() || m_asking)
        return;
    if (isAsking()) {
        // Another caller opened a question about the device: a watch that follows others'
        // questions waits for its answer, which holds here too.
        if (m_follows) {
            [[maybe_unused]] QCoro::Task<> started = ask(ChangeMetIn::background, true);
        }
        return;
    }
    // Answered where another caller asked (the upload, an update, another page): a key
    // declined there is withdrawn here as well.
    [[maybe_unused]] QCoro::Task<> started = settle();
}

void ChangedCertificateWatch::askAgain()
{
    if (!m_services.certificateChanges || !m_services.cache || !m_device.isHttps() || isAsking())
        return;
    const QString serial = m_device.sn();
    if (!m_services.certificateChanges->hasChanged(serial) && !m_services.cache->keysWithdrawn(serial))
        return;
    [[maybe_unused]] QCoro::Task<> started = ask(ChangeMetIn::userAct);
}

void ChangedCertificateWatch::holdKeyOf(const DevDevice &device)
{
    m_device = m_device.withPassword(device.password());
}

bool ChangedCertificateWatch::certificateInQuestion() const
{
    return m_services.certificateChanges && !m_device.sn().isEmpty() &&
           (m_services.certificateChanges->isAsking(m_device.sn()) ||
            m_services.certificateChanges->hasChanged(m_device.sn()));
}

QCoro::Task<bool> ChangedCertificateWatch::heldKeyUsable() const
{
    // Copies: the watch may go while the store is asked.
    const std::shared_ptr<DevicePasswordCache> cache = m_services.cache;
    const QString serial = m_device.sn();
    const std::optional<QString> key = m_device.password();
    if (!cache || !key || key->isEmpty() || !cache->keysWithdrawn(serial))
        co_return true;
    co_return co_await cache->keyUsable(serial, *key);
}

void ChangedCertificateWatch::checkHeldKey()
{
    if (m_asking || isAsking())
        return;
    [[maybe_unused]] QCoro::Task<> started = settle();
}

QCoro::Task<> ChangedCertificateWatch::ask(ChangeMetIn metIn, bool join)
{
    QPointer<ChangedCertificateWatch> self(this);
    // Copies: the watch may be gone when the answer comes.
    const DeviceAuthServices services = m_services;
    const DevDevice device = m_device;
    std::optional<DevDevice> answered;
    if (join)
        m_asking = true; // joined at once: the question is open now
    try {
        if (!join) {
            if (!services.certificateChanges->hasChanged(device.sn()) &&
                co_await services.cache->keyUsable(device.sn(), device.password().value_or(QString())))
                co_return; // the key held here is the one given since
            if (!self || isAsking())
                co_return;
            m_asking = true;
        }
        answered = co_await askAboutChangedCertificate(services, device, std::nullopt,
                                                       [self] { return !self.isNull(); }, metIn);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Asking about the certificate of %1 failed: %2")
                            .arg(device.ipAddress(), describeFailure(e)));
    }
    if (!self)
        co_return;
    m_asking = false;
    if (!answered) {
        co_await settle();
        co_return;
    }
    // The page may go in the call (opened again with another key): nothing of the watch
    // is touched after it.
    const Trusted trusted = self->m_trusted;
    try {
        if (trusted)
            trusted(*answered);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Going on after the certificate of %1 was trusted failed: %2")
                            .arg(device.ipAddress(), describeFailure(e)));
    }
}

QCoro::Task<> ChangedCertificateWatch::settle()
{
    QPointer<ChangedCertificateWatch> self(this);
    const DeviceAuthServices services = m_services;
    const QString serial = m_device.sn();
    const QString key = m_device.password().value_or(QString());
    if (!services.cache || !services.cache->keysWithdrawn(serial) || services.certificateChanges->hasChanged(serial))
        co_return;
    bool usable = true;
    std::optional<QString> given;
    try {
        usable = co_await services.cache->keyUsable(serial, key);
        // A key given since (where another caller asked): the page goes on with it.
        if (!usable)
            given = co_await services.cache->read(serial);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("The key of %1 could not be checked: %2").arg(serial, describeFailure(e)));
    }
    if (!self || usable)
        co_return;
    if (!given || given->isEmpty()) {
        emit self->keyWithdrawn();
        co_return;
    }
    const Trusted trusted = self->m_trusted;
    const DevDevice device = self->m_device.withPassword(*given);
    try {
        if (trusted)
            trusted(device);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Going on with the key given for %1 failed: %2")
                            .arg(device.ipAddress(), describeFailure(e)));
    }
}

} // namespace ondrel
