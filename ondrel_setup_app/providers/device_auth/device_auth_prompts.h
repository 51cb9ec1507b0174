#pragma once
// What the device-key flow asks the user, behind an interface: the key dialog in the app,
// a scripted prompter in tests.
//
//   ProviderContainer c({deviceAuthPromptsProvider.overrideWithValue(prompts)});
//   std::optional<QString> key = co_await prompts->askForKey(request);
//
// The app's root overrides deviceAuthPromptsProvider with the dialog-backed prompts
// (components/device_key); a container without the override fails to read it.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

/// What a device said to a key.
enum class DeviceKeyCheck {
    Accepted,    ///< status 200
    Rejected,    ///< status 401 or 403
    Unreachable, ///< any other failure (logged by the checker)
    /// The device presents another certificate than the one trusted for it (nothing was
    /// sent): the prompt closes without an entry, and the flow asks about the certificate.
    CertificateChanged,
};

/// Checks one trimmed entry against the device.
using DeviceKeyVerifier = std::function<QCoro::Task<DeviceKeyCheck>(QString entry)>;

struct DeviceKeyRequest {
    /// The device whose key is asked for (decides the hint where the key is found).
    std::optional<DevDevice> device{};
    /// Checks each entry before it is answered; null: the entry is answered unchecked.
    DeviceKeyVerifier verify{};
    std::optional<QString> whereToFind{};
    std::optional<QString> description{};
    std::optional<QString> verifyLabel{};
};

class DeviceAuthPrompts {
public:
    virtual ~DeviceAuthPrompts() = default;
    /// Asks for a key until `verify` accepts an entry (or, without `verify`, until one is
    /// given) or the user cancels: the trimmed entry, or none. A check that answers
    /// CertificateChanged ends the prompt with none as well.
    virtual QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) = 0;
    /// Tells that the device presents another certificate than the one trusted for it:
    /// true when the user chose to trust the new certificate.
    virtual QCoro::Task<bool> askToTrustNewCertificate(DevDevice device) = 0;
};

/// Keep-alive, named "deviceAuthPromptsProvider"; must be overridden (the app's root
/// does it with the key dialog).
extern const Provider<std::shared_ptr<DeviceAuthPrompts>> deviceAuthPromptsProvider;

} // namespace ondrel
