#include "ondrel_setup_app/providers/device_auth/device_access_watch.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

DeviceAccessWatch::DeviceAccessWatch(DeviceAuthServices services, DevDevice device, Trusted trusted, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_device(std::move(device)), m_trusted(std::move(trusted))
{
    if (m_services.access && m_device.isHttps() && !m_device.sn().isEmpty()) {
        connect(m_services.access.get(), &DeviceAccessBook::changed, this, &DeviceAccessWatch::onChanged);
        connect(m_services.access.get(), &DeviceAccessBook::askingChanged, this, &DeviceAccessWatch::onAskingChanged);
    }
}

void DeviceAccessWatch::followOtherQuestions()
{
    if (m_follows || !m_services.access || !m_device.isHttps() || m_device.sn().isEmpty())
        return;
    m_follows = true;
    // A question open already is followed as well.
    onAskingChanged(m_device.sn());
}

bool DeviceAccessWatch::isAsking() const
{
    return m_services.access && m_services.access->isAsking(m_device.sn());
}

void DeviceAccessWatch::onChanged(const QString &serial)
{
    if (serial != m_device.sn() || isAsking() || m_asking)
        return;
    // A change is told once (the same change met again is not told again), and its end:
    // only a new change is asked about from here. A key that may no longer be sent (the
    // device refused it, it was withdrawn) is told to the page.
    if (m_services.access->hasChanged(serial)) {
        if (!m_services.access->of(serial).isDeclined()) {
            [[maybe_unused]] QCoro::Task<> started = ask(ChangeMetIn::background);
        }
        return;
    }
    [[maybe_unused]] QCoro::Task<> started = settle();
}

void DeviceAccessWatch::onAskingChanged(const QString &serial)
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

void DeviceAccessWatch::askAgain()
{
    if (!m_services.access || !m_services.cache || !m_device.isHttps() || isAsking())
        return;
    if (!certificateInQuestion() && heldStanding() == KeyStanding::usable)
        return;
    [[maybe_unused]] QCoro::Task<> started = ask(ChangeMetIn::userAct);
}

void DeviceAccessWatch::holdKeyOf(const DevDevice &device)
{
    m_device = m_device.withPassword(device.password());
}

bool DeviceAccessWatch::certificateInQuestion() const
{
    return m_services.access && !m_device.sn().isEmpty() &&
           m_services.access->of(m_device.sn()).certificateInQuestion();
}

KeyStanding DeviceAccessWatch::heldStanding() const
{
    if (!m_services.access || m_device.sn().isEmpty() || !m_device.isHttps())
        return KeyStanding::usable; // nothing to withhold
    return m_services.access->of(m_device.sn()).standingOf(m_device.password());
}

QCoro::Task<bool> DeviceAccessWatch::heldKeyUsable() const
{
    const KeyStanding standing = heldStanding();
    co_return standing == KeyStanding::usable || standing == KeyStanding::none;
}

void DeviceAccessWatch::checkHeldKey()
{
    if (m_asking || isAsking())
        return;
    [[maybe_unused]] QCoro::Task<> started = settle();
}

QCoro::Task<> DeviceAccessWatch::ask(ChangeMetIn metIn, bool join)
{
    QPointer<DeviceAccessWatch> self(this);
    // Copies: the watch may be gone when the answer comes.
    const DeviceAuthServices services = m_services;
    const DevDevice device = m_device;
    std::optional<DevDevice> answered;
    if (join)
        m_asking = true; // joined at once: the question is open now
    try {
        if (!join) {
            if (!certificateInQuestion() && heldStanding() == KeyStanding::usable)
                co_return; // the key held here may be sent
            m_asking = true;
        }
        answered = co_await askForAccess(services, device, std::nullopt, [self] { return !self.isNull(); }, metIn);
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

QCoro::Task<> DeviceAccessWatch::settle()
{
    QPointer<DeviceAccessWatch> self(this);
    const DeviceAuthServices services = m_services;
    const QString serial = m_device.sn();
    if (!services.cache || certificateInQuestion())
        co_return;
    const KeyStanding standing = heldStanding();
    if (standing == KeyStanding::usable || standing == KeyStanding::none)
        co_return;
    std::optional<QString> given;
    try {
        // A key given since (where another caller asked): the page goes on with it.
        given = co_await services.cache->read(serial);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("The key of %1 could not be read: %2").arg(serial, describeFailure(e)));
    }
    if (!self || self->certificateInQuestion() || self->heldStanding() == KeyStanding::usable)
        co_return;
    if (services.access->of(serial).standingOf(given) != KeyStanding::usable) {
        emit self->keyWanted();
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
