#pragma once
// The report that ends every upload attempt of a provisioning run.
//
//   reportProvision(state, telemetryApi, settingsStore, attempt, "success", preSetupCompleted);
//   co_await reportProvision(state, api, store, attempt, "upload_failed", std::nullopt,
//                            QStringLiteral("Devicekey required but not provided"));
//
// After a success it stores the run's summary ("lastProvision") and counts the run
// towards the store-review prompt ("successfulProvisions") when the run is worth it;
// with the user's consent it then posts the telemetry document, signed, to the setup
// back-end. Each of the two preference writes and the post is guarded on its own: a
// failure is logged and the rest goes on. The report never fails towards its caller
// (programming errors aside) and works on the state it was given.
#include "ondrel_core/api/telemetry_api.h"
#include "ondrel_core/platform/platform_services.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_device_api/failure/device_failure.h"
#include "ondrel_setup_app/api/settings_store.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace ondrel {

inline const QString kProvisionOutcomeSuccess = QStringLiteral("success");
inline const QString kProvisionOutcomeUploadFailed = QStringLiteral("upload_failed");

/// Reports one upload attempt. `outcome`: "success" or "upload_failed";
/// `preSetupCompleted`: the device's setup-done flag when the upload began, none when
/// unknown. `clock` gives the summary's time, `platform` the installed package and the
/// client description.
QCoro::Task<> reportProvision(NewProvisionState state, std::shared_ptr<TelemetryApi> telemetryApi,
                              std::shared_ptr<SettingsStore> settingsStore, int attempt, QString outcome,
                              std::optional<bool> preSetupCompleted, std::optional<QString> error = std::nullopt,
                              std::optional<DeviceFailure> failure = std::nullopt, Clock &clock = Clock::system(),
                              PlatformServices &platform = platformServices());

/// The telemetry document of one attempt, keys in their fixed order (see the .cpp).
Json telemetryDocument(const NewProvisionState &state, int attempt, const QString &outcome,
                       std::optional<bool> preSetupCompleted, const std::optional<QString> &error,
                       const std::optional<DeviceFailure> &failure, const Json &client);

/// The document's "periphery" object for a choice, or none without a choice.
std::optional<Json> telemetryPeriphery(const std::optional<PeripheryConfig> &peripheryConfig);

/// The installed version and build joined by "+" ("1.4.0+57"), or "unknown".
QString appVersion(PlatformServices &platform = platformServices());

/// Local time in ISO 8601 without a zone: "2026-12-14T20:15:00.123".
QString provisionTimestamp(const QDateTime &time);

} // namespace ondrel
