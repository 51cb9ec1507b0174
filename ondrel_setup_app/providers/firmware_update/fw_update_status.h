#pragma once
// The firmware parts of a device with their installed and offered versions, read from
// the device's live data and the update-info server.
//
//   Watch<AsyncValue<QList<FwPartStatus>>> w = container.watch(fwUpdateStatusProvider(device), ...);
//   container.invalidate(fwUpdateStatusProvider(device));   // ask again (retry, after an update)
//
// Tests point the update-info server elsewhere:
//   ProviderContainer c({updateInfoUrlProvider.overrideWithValue(QUrl("https://127.0.0.3:4443"))});
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

namespace ondrel {

/// Keep-alive: the base address of the firmware update-info server (a build setting).
extern const Provider<QUrl> updateInfoUrlProvider;

/// The parts of the device: none for a demonstration device or a type without firmware
/// family (no request is made); otherwise one "/data.jsn" reading and one update-info
/// request paired by resolveFwParts. Failures are logged ("Firmware update check failed
/// for <address>: ...") and passed on. Reads the container only before its first wait.
QCoro::Task<QList<FwPartStatus>> fwUpdateStatus(Ref &ref, DevDevice device);

/// Keep-alive family per device; a failure stays until the entry is invalidated (no
/// automatic retry).
extern const FutureProviderFamily<QList<FwPartStatus>, DevDevice> fwUpdateStatusProvider;

} // namespace ondrel
