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
void reportChange(CertificateChangeRegistry &registry, const DeviceCertificateMismatch &m)
{
    registry.report({m.serial, m.ipAddress, m.presented, m.trusted});
}

/// Deletes the cached key but keeps the trusted certificate: the key was wrong, the
/// device is still the same one.
QCoro::Task<> forgetKeyKeepCertificate(std::shared_ptr<DevicePasswordCache> cache, QString serial)
{
    const std::optional<QString> fingerprint = co_await cache->readFingerprint(serial);
    co_await cache->remove(serial);
    if (fingerprint)
        co_await cache->writeFingerprint(serial, *fingerprint);
}

void requireServices(const DeviceAuthServices &s)
{
    if (!s.repository || !s.cache || !s.certificateChanges || !s.prompts)
        throw StateError(QStringLiteral("ensureDeviceAuthenticated needs a repository, a key cache, a certificate "
                                        "registry and prompts"));
}

bool wanted(const std::function<bool()> &stillWanted) { return !stillWanted || stillWanted(); }

} // namespace

DeviceAuthServices DeviceAuthServices::of(ProviderContainer &container)
{
    DeviceAuthServices s;
    s.repository = container.read(deviceRepositoryProvider);
    s.cache = container.read(devicePasswordCacheProvider);
    s.certificateChanges = container.read(certificateChangeRegistryProvider);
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

    // Round again whenever a check meets a certificate other than the trusted one: the
    // question comes first, and nothing with a key goes to the device before its answer.
    for (;;) {
        if (services.certificateChanges->hasChanged(serial)) {
            if (!wanted(stillWanted))
                co_return std::nullopt;
            const bool trust = co_await services.prompts->askToTrustNewCertificate(device);
            if (!trust) {
                services.certificateChanges->setDeclined(serial, true);
                co_return std::nullopt;
            }
            // What the device presents now, which may differ from what was reported.
            const std::optional<QString> presentedNow = co_await services.repository->presentedCertificate(device);
            co_await acceptChangedCertificate(*services.certificateChanges, *services.cache, serial, presentedNow);
        }

        const std::optional<QString> cached = co_await services.cache->read(serial);
        if (cached && !cached->isEmpty()) {
            const KeyCheckResult check = co_await checkKey(services.repository, device, *cached);
            switch (check.outcome) {
            case DeviceKeyCheck::Accepted:
                co_return device.withPassword(*cached);
            case DeviceKeyCheck::Rejected:
                co_await forgetKeyKeepCertificate(services.cache, serial);
                break;
            case DeviceKeyCheck::CertificateChanged:
                reportChange(*services.certificateChanges, *check.mismatch);
                continue; // to the question
            case DeviceKeyCheck::Unreachable:
                AppLogger::warn(
                    QStringLiteral("Cached device key for %1 could not be verified: %2").arg(serial, check.error));
                break;
            }
        }

        if (!wanted(stillWanted))
            co_return std::nullopt;
        auto certificateChanged = std::make_shared<bool>(false);
        DeviceKeyRequest request;
        request.device = device;
        request.verify = deviceKeyVerifier(services.repository, device,
                                           [registry = services.certificateChanges,
                                            certificateChanged](const DeviceCertificateMismatch &m) {
                                               *certificateChanged = true;
                                               reportChange(*registry, m);
                                           });
        const std::optional<QString> entry = co_await services.prompts->askForKey(std::move(request));
        if (!entry) {
            if (*certificateChanged && services.certificateChanges->hasChanged(serial))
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

QCoro::Task<std::optional<DevDevice>> askAboutChangedCertificate(DeviceAuthServices services, DevDevice device,
                                                                 std::optional<DeviceCertificateMismatch> met,
                                                                 std::function<bool()> stillWanted, ChangeMetIn metIn)
{
    if (!device.isHttps() || device.sn().isEmpty())
        co_return std::nullopt;
    requireServices(services);
    const QString serial = device.sn();
    const std::shared_ptr<CertificateChangeRegistry> registry = services.certificateChanges;
    const std::shared_ptr<DevicePasswordCache> cache = services.cache;
    TimerSource *timers = services.timers ? services.timers : &TimerSource::system();
    // The device with the key given at an answer that came before (none: not trusted, or
    // trusted without a key).
    const auto answeredBefore = [cache, serial, device]() -> QCoro::Task<std::optional<DevDevice>> {
        const std::optional<QString> key = co_await cache->read(serial);
        if (!key || key->isEmpty())
            co_return std::nullopt;
        co_return device.withPassword(*key);
    };

    if (met && met->serial == serial && !registry->isAsking(serial)) {
        // Reported unless the user has trusted another certificate since the call met it.
        const std::optional<QString> pinned = co_await cache->readFingerprint(serial);
        if (!registry->isAsking(serial) && pinned && pinned->compare(met->trusted, Qt::CaseInsensitive) == 0)
            reportChange(*registry, *met);
    }
    if (registry->isAsking(serial)) {
        // Asked already where another call met it: that answer holds here as well.
        // The registry is held here, so only the answer (or the app's end) ends the wait.
        while (registry->isAsking(serial))
            co_await timers->nextSignal(registry.get(), &CertificateChangeRegistry::askingChanged);
        if (registry->hasChanged(serial))
            co_return std::nullopt; // not trusted
        co_return co_await answeredBefore();
    }
    if (!registry->hasChanged(serial)) {
        // Answered before this caller came: with the key given then. Trusted without a key
        // (the prompt declined): the key is asked for where the user acts, and only there.
        std::optional<DevDevice> before = co_await answeredBefore();
        if (before || metIn == ChangeMetIn::background || !cache->keysWithdrawn(serial) ||
            registry->isAsking(serial) || registry->hasChanged(serial))
            co_return before;
    } else if (metIn == ChangeMetIn::background && registry->isDeclined(serial)) {
        co_return std::nullopt; // the user said no: asked again when the user acts again
    }

    // Marked before anything is awaited: a caller that meets the change from now on joins.
    registry->setAsking(serial, true);
    std::optional<DevDevice> result;
    std::exception_ptr failure;
    try {
        result = co_await ensureDeviceAuthenticated(services, device, std::move(stillWanted));
    } catch (...) {
        failure = std::current_exception();
    }
    registry->setAsking(serial, false);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::optional<DevDevice>> askAboutChangedCertificate(ProviderContainer &container, DevDevice device,
                                                                 std::optional<DeviceCertificateMismatch> met,
                                                                 std::function<bool()> stillWanted, ChangeMetIn metIn)
{
    return askAboutChangedCertificate(DeviceAuthServices::of(container), std::move(device), std::move(met),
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
