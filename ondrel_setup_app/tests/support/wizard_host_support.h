#pragma once
// For renderers and tests that show pages inside the wizard's host page without a device
// or back end: upload and report steps that do nothing.
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

namespace ondrel::testing {

inline QCoro::Task<> noUpload(NewProvisionState, std::shared_ptr<DeviceRepository>) { co_return; }
inline QCoro::Task<> noReport(ProvisionReportRequest) { co_return; }

/// Upload operations whose upload and report both finish at once without doing anything.
inline ProvisionUploadOps noUploadOps()
{
    return ProvisionUploadOps{.uploadConfig = noUpload, .reportProvision = noReport};
}

} // namespace ondrel::testing
