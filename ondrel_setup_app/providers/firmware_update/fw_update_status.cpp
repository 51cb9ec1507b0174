/*
 * Builds the list of firmware parts of a device by pairing one live reading with one answer of the
 * update-info server. The reading comes first, so a device that does not answer, or answers with
 * something other than a JSON object, ends the check before the server is asked. A failure in
 * either step passes through one outer handler, which logs it and throws it on to the provider.
 */
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/providers/firmware_update/update_info_api.h"
#include "ondrel_settings.h"

namespace ondrel {

namespace {

// An empty optional means no delay to wait for, which turns the retry off whatever the attempt or
// error.
std::optional<std::chrono::milliseconds> noRetry(int, const AsyncError &)
{
    return std::nullopt;
}

QString failureText(const std::exception &e)
{
    if (auto *http = dynamic_cast<const HttpException *>(&e))
        return http->toString();
    return describeFailure(e);
}

} // namespace

const Provider<QUrl> updateInfoUrlProvider{QStringLiteral("updateInfoUrlProvider"), Lifetime::KeepAlive,
                                           [](Ref &) { return QUrl(QString::fromUtf8(settings::updateInfoUrl)); }};

QCoro::Task<QList<FwPartStatus>> fwUpdateStatus(Ref &ref, DevDevice device)
{
    if (device.isDummy())
        co_return {};
    const std::optional<DeviceType> type = device.deviceType();
    const std::optional<FwFamilySpec> family = fwFamilySpecFor(type);
    if (!family)
        co_return {};
    // Everything needed from the container, before the first wait.
    const std::shared_ptr<DeviceRepository> repository = ref.read(deviceRepositoryProvider);
    const QUrl base = ref.read(updateInfoUrlProvider);
    try {
        const HttpResponse reading = co_await repository->readData(device);
        // An array or plain text is turned into an exception here, so resolveFwParts is handed an
        // object.
        if (!reading.isJson() || !reading.json().is_object())
            throw FormatException(QStringLiteral("data.jsn did not return a JSON object"));
        UpdateInfoApi api(base);
        QList<FwPartStatus> parts;
        try {
            const QString offered = co_await api.fetchLatestVersions(family->name(), device.sn());
            parts = resolveFwParts(reading.json(), type, offered);
        } catch (...) {
            // The client is closed on both ways out, here before the rethrow and below before the
            // parts are returned.
            api.close();
            throw;
        }
        api.close();
        co_return parts;
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Firmware update check failed for ") + device.ipAddress() + QStringLiteral(": ")
                        + failureText(e));
        throw;
    }
}

const FutureProviderFamily<QList<FwPartStatus>, DevDevice> fwUpdateStatusProvider{
    QStringLiteral("fwUpdateStatusProvider"), Lifetime::KeepAlive,
    [](Ref &ref, DevDevice device) { return fwUpdateStatus(ref, std::move(device)); }, &noRetry};

} // namespace ondrel
