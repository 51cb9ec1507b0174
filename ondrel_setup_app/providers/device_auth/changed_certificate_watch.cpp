#include "ondrel_setup_app/providers/device_auth/changed_certificate_watch.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

ChangedCertificateWatch::ChangedCertificateWatch(DeviceAuthServices services, DevDevice device, Trusted trusted,
                                                 QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_device(std::move(device)), m_trusted(std::move(trusted))
{
    if (m_services.certificateChanges && m_device.isHttps() && !m_device.sn().isEmpty())
        connect(m_services.certificateChanges.get(), &CertificateChangeRegistry::changed, this,
                &ChangedCertificateWatch::onChanged);
}

void ChangedCertificateWatch::followOtherQuestions()
{
    if (m_follows || !m_services.certificateChanges || !m_device.isHttps() || m_device.sn().isEmpty())
        return;
    m_follows = true;
    connect(m_services.certificateChanges.get(), &CertificateChangeRegistry::askingChanged, this,
            &ChangedCertificateWatch::onAskingChanged);
    // A question open already is followed as well.
    onAskingChanged(m_device.sn());
}

void ChangedCertificateWatch::onAskingChanged(const QString &serial)
{
    // Another caller opened a question about the device: its answer holds here too.
    if (serial != m_device.sn() || m_awaiting || !isAsking())
        return;
    [[maybe_unused]] QCoro::Task<> started = ask();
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
    [[maybe_unused]] QCoro::Task<> started = ask();
}

void ChangedCertificateWatch::askAgain()
{
    if (!m_services.certificateChanges || !m_device.isHttps() || isAsking() ||
        !m_services.certificateChanges->hasChanged(m_device.sn()))
        return;
    [[maybe_unused]] QCoro::Task<> started = ask();
}

QCoro::Task<> ChangedCertificateWatch::ask()
{
    QPointer<ChangedCertificateWatch> self(this);
    // Copies: the watch may be gone when the answer comes.
    const DeviceAuthServices services = m_services;
    const DevDevice device = m_device;
    // Asks, or waits for the answer to the question open (askAboutChangedCertificate joins it).
    m_awaiting = true;
    std::optional<DevDevice> answered;
    try {
        answered =
            co_await askAboutChangedCertificate(services, device, std::nullopt, [self] { return !self.isNull(); });
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Asking about the certificate of %1 failed: %2")
                            .arg(device.ipAddress(), describeFailure(e)));
        if (self)
            self->m_awaiting = false;
        co_return;
    }
    if (self)
        self->m_awaiting = false;
    if (!self || !answered)
        co_return;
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

} // namespace ondrel
