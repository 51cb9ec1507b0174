#pragma once
// Obtaining a device key that the device has accepted, without any widget: from a tile's
// tap flow, a notifier or a page.
//
//   std::optional<DevDevice> d = co_await ensureDeviceAuthenticated(container, device);
//   if (!d) co_return;                       // cancelled
//   router.push(DeviceRoute{*d});            // d->password() holds the accepted key
//
//   DeviceAuthServices s = DeviceAuthServices::of(container);   // or assembled by hand
//   auto d = co_await ensureDeviceAuthenticated(s, device, [page = QPointer(page)] { return !page.isNull(); });
//
// Whether a key may be sent and whether the certificate is in question is the device's
// access (ondrel_device_api/keys/device_access.h); this file is the one way on from it:
// the question first, then the key, once.
//
// A device reached over plain HTTP comes back unchanged. Over HTTPS the cached key is
// tried first (a key the device rejects with 401/403 is deleted, its pin kept; a key the
// device refused already is not sent again), then the prompts ask until the device
// accepts an entry or the user cancels; an accepted entry of eight characters is first
// offered to the device's token exchange. A device whose certificate is not its pin is
// not asked for a key: the prompts tell why and let the user trust the new certificate
// explicitly. That holds for a change a scan reported, for one that a check of the flow
// meets, and for one the flow sees when it looks at the device (without a key) before
// the key prompt: the question is asked before anything with a key is sent, and only
// while the device still presents that certificate (a question about a certificate no
// longer presented ends unasked). Trusting pins the certificate the device presents when
// the user answers and withdraws the device's old keys (trustPresentedCertificate);
// Cancel is remembered in the device's access (isDeclined).
//
// The flow holds its services itself: it goes on when the widget that started it is
// destroyed. `stillWanted`, when given, is asked before anything is shown; false
// answers nothing.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_device_api/keys/device_access.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

class ProviderContainer;
class TimerSource;

struct DeviceAuthServices {
    std::shared_ptr<DeviceRepository> repository;
    std::shared_ptr<DevicePasswordCache> cache;
    /// The key cache's access book (deviceAccessProvider).
    std::shared_ptr<DeviceAccessBook> access;
    std::shared_ptr<DeviceAuthPrompts> prompts;
    /// What a caller that waits for another caller's answer waits on, so that the app's end
    /// ends that wait; null: the event loop's timers (TimerSource::system()). Not owned.
    TimerSource *timers = nullptr;

    /// Read from the container's providers (deviceRepositoryProvider,
    /// devicePasswordCacheProvider, deviceAccessProvider,
    /// deviceAuthPromptsProvider) and its timers.
    static DeviceAuthServices of(ProviderContainer &container);
};

/// The device with an accepted key (unchanged over plain HTTP), or none when the user
/// cancelled or `stillWanted` said no before a prompt was shown.
QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(DeviceAuthServices services, DevDevice device,
                                                                std::function<bool()> stillWanted = {});
/// The same with the container's services (read at once; the container may go meanwhile).
QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(ProviderContainer &container, DevDevice device,
                                                                std::function<bool()> stillWanted = {});

/// Where a call met a device's changed certificate (or its withdrawn key): in what the
/// user just did (Try again, refresh, an action, an upload), or in the background (a
/// poll, a running update).
enum class ChangeMetIn { userAct, background };

/// A call for the device met a certificate other than its pin, or failed for want of its
/// key, where the user is (a page's reading, an action, an upload): what is wanted is
/// asked there, and the answer gives the device to go on with. Trust pins what the device presents then and
/// asks for its key where one is needed (the old key went with the old certificate, and
/// is withdrawn from whatever still holds it): the device with the accepted key. Cancel,
/// or `stillWanted` saying no: none, and the call's failure stands. `met`, when given, is
/// reported to the device's access first (a call through the app's repository has reported it
/// already).
///
/// One question per device: a caller that meets the change while it is being asked waits
/// for that answer instead of asking again (and gets the same device, or none), and the
/// device's access tells its background calls to wait meanwhile (isAsking). A change the
/// user answered with Cancel is not asked about again from the background: none at once,
/// until the user acts again. A caller that comes when no change is known (trusted
/// meanwhile) goes on with the stored key where it may be sent; where it may not (none
/// given since Trust, the device refused it), the user's act asks for it (one prompt per
/// device, as the question), the background gets none. Nothing with a key is sent to the
/// device before the answer.
QCoro::Task<std::optional<DevDevice>> askForAccess(DeviceAuthServices services, DevDevice device,
                                                   std::optional<DeviceCertificateMismatch> met = {},
                                                   std::function<bool()> stillWanted = {},
                                                   ChangeMetIn metIn = ChangeMetIn::userAct);
/// The same with the container's services (read at once).
QCoro::Task<std::optional<DevDevice>> askForAccess(ProviderContainer &container, DevDevice device,
                                                   std::optional<DeviceCertificateMismatch> met = {},
                                                   std::function<bool()> stillWanted = {},
                                                   ChangeMetIn metIn = ChangeMetIn::userAct);

/// The changed certificate a failure tells of (a DeviceCertificateChangedException), or none.
std::optional<DeviceCertificateMismatch> certificateChangeOf(std::exception_ptr failure);
/// A call failed for want of the device key (not sendable: withdrawn or refused; or the
/// device answered 401/403): what a page shows as "Device key required".
bool failedForWantOfKey(std::exception_ptr failure);

/// Asks for a key without any check: the trimmed entry, or none when cancelled. Nothing
/// is sent to a device and nothing is cached.
QCoro::Task<std::optional<QString>> promptForDeviceKey(std::shared_ptr<DeviceAuthPrompts> prompts,
                                                       std::optional<QString> verifyLabel = {},
                                                       std::optional<QString> description = {},
                                                       std::optional<QString> whereToFind = {});

/// Told of the certificate a device presented instead of the one trusted for it.
using CertificateMismatchHandler = std::function<void(const DeviceCertificateMismatch &)>;

/// Checks a key with `repository->verifyPassword`; a device that presents another
/// certificate than the one trusted for it is answered CertificateChanged (and
/// `onCertificateChanged` told of it), any other failure but a rejection is logged as a
/// warning and answered Unreachable.
DeviceKeyVerifier deviceKeyVerifier(std::shared_ptr<DeviceRepository> repository, DevDevice device,
                                    CertificateMismatchHandler onCertificateChanged = {});

} // namespace ondrel
