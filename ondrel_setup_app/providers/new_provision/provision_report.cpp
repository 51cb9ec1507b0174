/*
 * Records how an upload attempt ended, first on this installation and then as telemetry. On
 * success reportProvision stores a summary and may count the run towards the rating prompt; after
 * that, unless the user has opted out, it sends the document built by telemetryDocument. That
 * document starts from the state's own JSON and takes its periphery part from telemetryPeriphery.
 * A std::runtime_error from storing or sending is logged and goes no further, so one failed step
 * does not stop the next.
 */
#include "ondrel_setup_app/providers/new_provision/provision_report.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/setup_secrets.h"
#include "ondrel_setup_app/providers/feedback/feedback_service.h"

namespace ondrel {

namespace {

/// Whether the periphery was reachable when the run ended, as the review rule sees it.
bool peripheryReachable(const std::optional<PeripheryConfig> &config)
{
    // The result is used here only for a log line; whether a run is counted is decided by
    // worthAskingForRating. No choice and a device found automatically both count as reachable.
    if (!config || config->isAuto())
        return true;
    // An RTU meter counts as reachable without a probe, while one on TCP needs a verified one.
    if (const AdvancedPeripheryConfig *advanced = config->asAdvanced())
        return advanced->config.transport == ModbusTransport::rtu || advanced->config.probeVerified;
    if (const ManualPeripheryConfig *manual = config->asManual()) {
        // Only manual Modbus TCP and HTTP products depend on the probe. The other kinds, and a
        // vendor without a product, fall through to true.
        if (manual->product && (manual->product->asModbusTcp() || manual->product->asHttp()))
            return manual->probe.verified;
    }
    return true;
}

/// What a text about this run must not show: the Wi-Fi password and the device key.
QStringList runSecrets(const NewProvisionState &state)
{
    // The password is listed only when a network configuration exists, and the device key only
    // when there is a device.
    DeviceParams secrets;
    if (state.networkConfig())
        secrets.append({QStringLiteral("wifi_pwd"), state.networkConfig()->wifiPassword});
    return setupSecretForms(secrets, state.device() ? state.device()->password() : std::nullopt);
}

} // namespace

QString appVersion(PlatformServices &platform)
{
    // Version 2.3.1 with build number 45 gives "2.3.1+45". A platform that cannot tell must not
    // stop the report, so the failure becomes a fixed text.
    try {
        const PackageInfo info = platform.packageInfo();
        return info.version + QLatin1Char('+') + info.buildNumber;
    } catch (const std::exception &) {
        return QStringLiteral("unknown");
    }
}

// The milliseconds are padded to three digits, so 40 ms is written as ".040". No zone or offset is
// added; the text shows the time as the given QDateTime holds it.
QString provisionTimestamp(const QDateTime &time)
{
    // Milliseconds are the clock's finest unit, so microseconds never follow.
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<Json> telemetryPeriphery(const std::optional<PeripheryConfig> &peripheryConfig)
{
    if (!peripheryConfig)
        return std::nullopt;
    Json j = Json::object();
    if (const AutoPeripheryConfig *found = peripheryConfig->asAuto()) {
        const NetworkDevice &d = found->device;
        j["mode"] = "auto";
        j["ip"] = toStd(d.ip);
        // Details that are not known are left out rather than sent as null, here and in the manual
        // branch.
        if (d.vendor)
            j["vendor"] = toStd(*d.vendor);
        if (d.modelId)
            j["model"] = toStd(*d.modelId);
        if (d.product) {
            j["product"] = toStd(d.product->name());
            if (d.product->ondrelCtrl())
                j["ctrl"] = *d.product->ondrelCtrl();
        }
        return j;
    }
    if (const ManualPeripheryConfig *manual = peripheryConfig->asManual()) {
        j["mode"] = "manual";
        j["vendor"] = toStd(manual->vendor.name);
        if (manual->product) {
            const Product &p = *manual->product;
            j["product"] = toStd(p.name());
            if (p.ondrelCtrl())
                j["ctrl"] = *p.ondrelCtrl();
            j["protocol"] = toStd(p.protocolName());
            if (p.deviceType())
                j["deviceType"] = toStd(*p.deviceType());
        }
        j["probe"] = manual->probe.toJson();
        return j;
    }
    if (const AdvancedPeripheryConfig *advanced = peripheryConfig->asAdvanced()) {
        j["mode"] = "advanced";
        j["config"] = advanced->config.toJson();
        return j;
    }
    return std::nullopt;
}

Json telemetryDocument(const NewProvisionState &state, int attempt, const QString &outcome,
                       std::optional<bool> preSetupCompleted, const std::optional<QString> &error,
                       const std::optional<DeviceFailure> &failure, const Json &client)
{
    // Starting from the state's JSON means that a field added to toJson also reaches telemetry
    // unless it is erased here. Erasing a key that is absent does nothing.
    Json doc = state.toJson();
    // The catalogue entry and the upload flag stay out; the choice goes as "periphery".
    doc.erase("uploadCompleted");
    doc.erase("peripheryConfig");
    doc.erase("peripheryVendor");
    const std::optional<Json> periphery = telemetryPeriphery(state.peripheryConfig());
    // The key "periphery" is always present and is null without a choice, whereas
    // "preSetupCompleted", "error" and "failure" appear only when they have a value.
    doc["periphery"] = periphery ? *periphery : Json();
    if (preSetupCompleted)
        doc["preSetupCompleted"] = *preSetupCompleted;
    doc["dummyDevice"] = state.device() && state.device()->isDummy();
    doc["outcome"] = toStd(outcome);
    doc["uploadAttempt"] = attempt;
    // An error text can quote what was sent, so the run's Wi-Fi password and device key are passed
    // along to be removed from it.
    if (error)
        doc["error"] = toStd(withoutSecrets(*error, runSecrets(state)));
    if (failure)
        doc["failure"] = failure->toJson();
    doc["client"] = client;
    return doc;
}

// State, pointers and texts are taken by value so that they live in the coroutine across its
// awaits, even when the caller does not wait. `clock` and `platform` are references and must
// outlive the task.
QCoro::Task<> reportProvision(NewProvisionState state, std::shared_ptr<TelemetryApi> telemetryApi,
                              std::shared_ptr<SettingsStore> settingsStore, int attempt, QString outcome,
                              std::optional<bool> preSetupCompleted, std::optional<QString> error,
                              std::optional<DeviceFailure> failure, Clock &clock, PlatformServices &platform)
{
    // Without a device there is nothing to report on: nothing is stored, counted or sent.
    if (!state.device())
        co_return;
    const QString typeName = state.deviceType() ? valueName(*state.deviceType()) : QString();

    // This part is local and runs before the telemetry check, so opting out does not affect the
    // stored summary or the count.
    if (outcome == kProvisionOutcomeSuccess) {
        const ProvisionSummary summary{typeName.isEmpty() ? QStringLiteral("unknown") : typeName,
                                       state.device()->sn(), appVersion(platform), provisionTimestamp(clock.now())};
        // The failure is only noted and logged, so the run can still be counted and reported when
        // the summary was not stored.
        std::optional<QString> saveFailure;
        try {
            co_await settingsStore->saveLastProvision(summary);
        } catch (const std::runtime_error &e) {
            saveFailure = QString::fromUtf8(e.what());
        }
        if (saveFailure)
            AppLogger::warn(QStringLiteral("Could not store the last provision summary: ") + *saveFailure);

        if (state.worthAskingForRating()) {
            std::optional<QString> countFailure;
            try {
                co_await settingsStore->recordGoodProvision();
            } catch (const std::runtime_error &e) {
                countFailure = QString::fromUtf8(e.what());
            }
            if (countFailure)
                AppLogger::warn(QStringLiteral("Could not count the successful provision: ") + *countFailure);
        } else {
            AppLogger::info(QStringLiteral("Not counting this run towards the review prompt (device=%1, "
                                           "peripheryReachable=%2)")
                                .arg(typeName.isEmpty() ? QStringLiteral("null") : typeName,
                                     peripheryReachable(state.peripheryConfig()) ? QStringLiteral("true")
                                                                                 : QStringLiteral("false")));
        }
    }

    // The choice is read at the time of the report and applies to successful and failed attempts
    // alike.
    if (!settingsStore->telemetryEnabled()) {
        AppLogger::info(QStringLiteral("Telemetry opted out — skipping provision upload"));
        co_return;
    }
    std::optional<QString> sendFailure;
    try {
        // The document is built inside the try block so that a std::runtime_error while collecting
        // the client information is logged like a failed upload.
        const Json document =
            telemetryDocument(state, attempt, outcome, preSetupCompleted, error, failure, collectClientInfo(platform));
        co_await telemetryApi->uploadProvisionConfig(document);
    } catch (const HttpException &e) {
        // Handlers are tried in order, so the HTTP failure comes first to be logged with its own
        // text.
        sendFailure = e.toString();
    } catch (const std::runtime_error &e) {
        // The application's own exceptions carry their message as a QString; for others the what()
        // text is read as UTF-8.
        const auto *ours = dynamic_cast<const Exception *>(&e);
        sendFailure = ours ? ours->message() : QString::fromUtf8(e.what());
    }
    if (sendFailure) {
        AppLogger::warn(QStringLiteral("Provision telemetry upload failed: ") + withoutSecrets(*sendFailure, runSecrets(state)));
        AppLogger::debug(QStringLiteral("Telemetry failure stack: ") + AppLogger::currentStackTrace());
    }
}

} // namespace ondrel
