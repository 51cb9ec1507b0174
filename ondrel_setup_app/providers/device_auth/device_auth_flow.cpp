#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"

namespace ondrel {

const Provider<std::shared_ptr<DeviceAuthPrompts>> deviceAuthPromptsProvider{
    QStringLiteral("deviceAuthPromptsProvider"), Lifetime::KeepAlive,
    [](Ref &) -> std::shared_ptr<DeviceAuthPrompts> {
        throw StateError(QStringLiteral("deviceAuthPromptsProvider must be overridden in main()"));
    }};

namespace {

struct KeyCheckResult {
    DeviceKeyCheck outcome = DeviceKeyCheck::Unreachable;
    QString error;
    /// With CertificateChanged: what the device presented.
    std::optional<DeviceCertificateMismatch> mismatch;
};

QCoro::Task<KeyCheckResult> checkKey(std::shared_ptr<DeviceRepository> repository, DevDevice device, QString key)
{
    KeyCheckResult result;
    try {
        const bool accepted = co_await repository->verifyPassword(device, key);
        result.outcome = accepted ? DeviceKeyCheck::Accepted : DeviceKeyCheck::Rejected;
    } catch (const DeviceCertificateChangedException &e) {
        result.outcome = DeviceKeyCheck::CertificateChanged;
        result.mismatch = e.mismatch();
        result.error = describeFailure(e);
    } catch (const std::exception &e) {
        result.error = describeFailure(e);
    }
    co_return result;
}

/// Marks the device as a scan does that meets its changed certificate.
void reportChange(DeviceAccessBook &book, const DeviceCertificateMismatch &m)
{
    book.report({m.serial, m.ipAddress, m.presented, m.trusted});
}

/// Whether the device presents its pin now (looked at without a key); none: nothing is
/// pinned for it, or it did not answer its descriptor.
QCoro::Task<std::optional<bool>> presentsItsPin(DeviceAuthServices services, DevDevice device)
{
    const std::optional<QString> pinned = co_await services.cache->readFingerprint(device.sn());
    if (!pinned)
        co_return std::nullopt;
    const std::optional<QString> presented = co_await services.repository->presentedCertificate(device);
    if (!presented)
        co_return std::nullopt;
    if (presented->compare(*pinned, Qt::CaseInsensitive) == 0)
        co_return true;
    // The question stands from now on, as if a call had met it.
    services.access->report({device.sn(), device.ipAddress(), *presented, *pinned});
    co_return false;
}

void requireServices(const DeviceAuthServices &s)
{
    if (!s.repository || !s.cache || !s.access || !s.prompts)
        throw StateError(QStringLiteral("ensureDeviceAuthenticated needs a repository, a key cache, its access book "
                                        "and prompts"));
    if (s.access.get() != &s.cache->access())
        throw StateError(QStringLiteral("ensureDeviceAuthenticated needs the key cache's own access book"));
}

bool wanted(const std::function<bool()> &stillWanted) { return !stillWanted || stillWanted(); }

} // namespace

DeviceAuthServices DeviceAuthServices::of(ProviderContainer &container)
{
    DeviceAuthServices s;
    s.repository = container.read(deviceRepositoryProvider);
    s.cache = container.read(devicePasswordCacheProvider);
    s.access = container.read(deviceAccessProvider);
    s.prompts = container.read(deviceAuthPromptsProvider);
    s.timers = &container.timers();
    return s;
}

DeviceKeyVerifier deviceKeyVerifier(std::shared_ptr<DeviceRepository> repository, DevDevice device,
                                    CertificateMismatchHandler onCertificateChanged)
{
    return [repository = std::move(repository), device = std::move(device),
            onCertificateChanged = std::move(onCertificateChanged)](QString entry) -> QCoro::Task<DeviceKeyCheck> {
        // The lambda may be gone when the check completes: copy what it holds first.
        const std::shared_ptr<DeviceRepository> repo = repository;
        const DevDevice target = device;
        const CertificateMismatchHandler changed = onCertificateChanged;
        const KeyCheckResult result = co_await checkKey(repo, target, entry);
        if (result.outcome == DeviceKeyCheck::Unreachable)
            AppLogger::warn(QStringLiteral("Device key check of %1 failed: %2").arg(target.ipAddress(), result.error));
        if (result.outcome == DeviceKeyCheck::CertificateChanged && changed)
            changed(*result.mismatch);
        co_return result.outcome;
    };
}

QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(DeviceAuthServices services, DevDevice device,
                                                                std::function<bool()> stillWanted)
{
    if (!device.isHttps())
        co_return device;
    requireServices(services);
    const QString serial = device.sn();

    DeviceAccess &access = services.access->of(serial); // the book lives as long as the cache

    // Round again whenever a check meets a certificate other than the pin: the question
    // comes first, and nothing with a key goes to the device before its answer.
    bool looked = false;
    bool justSeen = false;
    for (;;) {
        if (access.change()) {
            // A question stands only while the device presents another certificate than
            // its pin: the device is looked at first (without a key), unless that look
            // just found the change.
            const std::optional<bool> pin =
                justSeen ? std::optional(false) : co_await presentsItsPin(services, device);
            justSeen = false;
            looked = true;
            if (pin == std::optional(true)) {
                access.metPin();
                continue;
            }
            if (!wanted(stillWanted))
                co_return std::nullopt;
            const bool trust = co_await services.prompts->askToTrustNewCertificate(device);
            if (!trust) {
                access.setDeclined(true);
                co_return std::nullopt;
            }
            // What the device presents now, which may differ from what was reported.
            const std::optional<QString> presentedNow = co_await services.repository->presentedCertificate(device);
            co_await trustPresentedCertificate(*services.cache, serial, presentedNow);
            continue;
        }

        const std::optional<QString> cached = co_await services.cache->read(serial);
        bool checked = false;
        if (cached && !cached->isEmpty() && access.standingOf(cached) == KeyStanding::refused) {
            // The device refused that very key: not sent again, the key is asked for.
            co_await services.cache->removeKey(serial);
        } else if (cached && !cached->isEmpty()) {
            const KeyCheckResult check = co_await checkKey(services.repository, device, *cached);
            checked = true;
            switch (check.outcome) {
            case DeviceKeyCheck::Accepted:
                co_return device.withPassword(*cached);
            case DeviceKeyCheck::Rejected:
                co_await services.cache->removeKey(serial); // the device is still the pinned one
                break;
            case DeviceKeyCheck::CertificateChanged:
                reportChange(*services.access, *check.mismatch);
                continue; // to the question
            case DeviceKeyCheck::Unreachable:
                AppLogger::warn(
                    QStringLiteral("Cached device key for %1 could not be verified: %2").arg(serial, check.error));
                break;
            }
        }
        if (!checked && !looked) {
            // Nothing met the device yet: the question, if its certificate is not the pin,
            // comes before the key prompt (the key is asked for once, after the answer).
            looked = true;
            if (co_await presentsItsPin(services, device) == std::optional(false)) {
                justSeen = true;
                continue;
            }
        }

        if (!wanted(stillWanted))
            co_return std::nullopt;
        auto certificateChanged = std::make_shared<bool>(false);
        DeviceKeyRequest request;
        request.device = device;
        request.verify = deviceKeyVerifier(services.repository, device,
                                           [book = services.access,
                                            certificateChanged](const DeviceCertificateMismatch &m) {
                                               *certificateChanged = true;
                                               reportChange(*book, m);
                                           });
        const std::optional<QString> entry = co_await services.prompts->askForKey(std::move(request));
        if (!entry) {
            if (*certificateChanged && access.change())
                continue;
            co_return std::nullopt;
        }
        QString key = *entry;
        if (entry->size() == 8) {
            const std::optional<QString> exchanged =
                co_await services.repository->fetchDevKeyFromToken(device.ipAddress(), *entry);
            if (exchanged)
                key = *exchanged;
        }
        co_await services.cache->write(serial, key);
        co_return device.withPassword(key);
    }
}

QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(ProviderContainer &container, DevDevice device,
                                                                std::function<bool()> stillWanted)
{
    // Not a coroutine: the services are read now, the container is not kept.
    return ensureDeviceAuthenticated(DeviceAuthServices::of(container), std::move(device), std::move(stillWanted));
}

bool failedForWantOfKey(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceAuthRequiredException &) {
        return true;
    } catch (const HttpException &e) {
        // The device refused the key it was sent.
        return e.status() == 401 || e.status() == 403;
    } catch (...) {
    }
    return false;
}

std::optional<DeviceCertificateMismatch> certificateChangeOf(std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceCertificateChangedException &e) {
        return e.mismatch();
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<std::optional<DevDevice>> askForAccess(DeviceAuthServices services, DevDevice device,
                                                   std::optional<DeviceCertificateMismatch> met,
                                                   std::function<bool()> stillWanted, ChangeMetIn metIn)
{
    if (!device.isHttps() || device.sn().isEmpty())
        co_return std::nullopt;
    requireServices(services);
    const QString serial = device.sn();
    const std::shared_ptr<DeviceAccessBook> book = services.access;
    const std::shared_ptr<DevicePasswordCache> cache = services.cache;
    DeviceAccess &access = book->of(serial); // lives as long as the book, which is held here
    TimerSource *timers = services.timers ? services.timers : &TimerSource::system();
    // The device with the stored key, where that key may be sent (given at an answer that
    // came before, here or anywhere else).
    const auto usableStored = [cache, serial, device, &access]() -> QCoro::Task<std::optional<DevDevice>> {
        const std::optional<QString> key = co_await cache->read(serial);
        if (access.standingOf(key) != KeyStanding::usable)
            co_return std::nullopt;
        co_return device.withPassword(*key);
    };

    if (met && met->serial == serial && !access.isAsking()) {
        // Reported unless the user has trusted another certificate since the call met it.
        const std::optional<QString> pinned = co_await cache->readFingerprint(serial);
        if (!access.isAsking() && pinned && pinned->compare(met->trusted, Qt::CaseInsensitive) == 0)
            reportChange(*book, *met);
    }
    if (access.isAsking()) {
        // Asked already where another call met it: that answer holds here as well.
        // The book is held here, so only the answer (or the app's end) ends the wait.
        while (access.isAsking())
            co_await timers->nextSignal(&access, &DeviceAccess::askingChanged);
        if (access.change())
            co_return std::nullopt; // not trusted
        co_return co_await usableStored();
    }
    if (!access.change()) {
        // Nothing in question: the key stored for the device, where it may be sent. Where
        // there is none (withdrawn, refused, the prompt declined), the user's act asks for
        // it (one prompt per device, as the question); the background never asks for a key.
        std::optional<DevDevice> stored = co_await usableStored();
        if (stored || metIn == ChangeMetIn::background || access.isAsking() || access.change())
            co_return stored;
    } else if (metIn == ChangeMetIn::background && access.isDeclined()) {
        co_return std::nullopt; // the user said no: asked again when the user acts again
    }

    // Marked before anything is awaited: a caller that meets the change from now on joins.
    access.setAsking(true);
    std::optional<DevDevice> result;
    std::exception_ptr failure;
    try {
        result = co_await ensureDeviceAuthenticated(services, device, std::move(stillWanted));
    } catch (...) {
        failure = std::current_exception();
    }
    access.setAsking(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::optional<DevDevice>> askForAccess(ProviderContainer &container, DevDevice device,
                                                   std::optional<DeviceCertificateMismatch> met,
                                                   std::function<bool()> stillWanted, ChangeMetIn metIn)
{
    return askForAccess(DeviceAuthServices::of(container), std::move(device), std::move(met),
                                      std::move(stillWanted), metIn);
}

QCoro::Task<std::optional<QString>> promptForDeviceKey(std::shared_ptr<DeviceAuthPrompts> prompts,
                                                       std::optional<QString> verifyLabel,
                                                       std::optional<QString> description,
                                                       std::optional<QString> whereToFind)
{
    if (!prompts)
        throw StateError(QStringLiteral("promptForDeviceKey needs prompts"));
    DeviceKeyRequest request;
    request.verifyLabel = std::move(verifyLabel);
    request.description = std::move(description);
    request.whereToFind = std::move(whereToFind);
    co_return co_await prompts->askForKey(std::move(request));
}

} // namespace ondrel
