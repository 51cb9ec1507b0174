#pragma once
// The application's upload and report functions, in the form the run's notifier takes.
//
//   ProviderContainer c({provisionUploadOpsProvider.overrideWithValue(applicationUploadOps())});
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

namespace ondrel {

/// uploadConfig and reportProvision with their default services; the upload's waits (a
/// Wi-Fi meter's back-off, a demonstration device's pause) on `sleeper`, which must
/// outlive the uploads.
ProvisionUploadOps applicationUploadOps(Sleeper &sleeper = Sleeper::system());

} // namespace ondrel
