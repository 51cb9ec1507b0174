/*
 * Binds uploadConfig and reportProvision to the two callables of ProvisionUploadOps, fixing the
 * sleeper for uploads and leaving the report's clock and platform at their defaults.
 */
#include "ondrel_setup_app/providers/new_provision/provision_upload_ops.h"

#include "ondrel_setup_app/providers/new_provision/provision_report.h"
#include "ondrel_setup_app/providers/new_provision/upload_config.h"

namespace ondrel {

namespace {

QCoro::Task<> upload(NewProvisionState state, std::shared_ptr<DeviceRepository> repository, Sleeper *sleeper)
{
    UploadConfigOptions options;
    options.sleeper = sleeper;
    co_await uploadConfig(std::move(state), std::move(repository), std::move(options));
}

QCoro::Task<> report(ProvisionReportRequest r)
{
    co_await reportProvision(std::move(r.state), std::move(r.telemetryApi), std::move(r.settingsStore), r.attempt,
                             std::move(r.outcome), r.preSetupCompleted, std::move(r.error), std::move(r.failure));
}

} // namespace

ProvisionUploadOps applicationUploadOps(Sleeper &sleeper)
{
    // A plain lambda, not a coroutine: it hands the captured pointer to upload as a parameter,
    // which the coroutine frame keeps. A coroutine lambda would read its capture from the lambda
    // object, which may be gone after a suspension.
    auto uploadWithSleeper = [sleeper = &sleeper](NewProvisionState state,
                                                  std::shared_ptr<DeviceRepository> repository) {
        return upload(std::move(state), std::move(repository), sleeper);
    };
    return ProvisionUploadOps{.uploadConfig = std::move(uploadWithSleeper), .reportProvision = &report};
}

} // namespace ondrel
