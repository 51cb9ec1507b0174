#pragma once
// What the device page shows, derived anew from the device, its firmware parts and the
// legacy set-up look-up on every redraw; and the page's device actions.
//
//   DeviceScreenModel m = deriveDeviceScreen(device, parts, legacyBase, "de", fallback);
//   if (m.webOffered) ... m.webTarget() ...
//   for (DeviceTile t : m.tiles) ...
//
//   DeviceActionOutcome r = co_await runDeviceAction(repository, device, DeviceAction::reboot);
#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/models/device/fw_parts.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_device_api/repository/device_certificate_changed_exception.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

enum class DeviceTile { meterSettings, newProvision, webInterface, reboot, factoryReset };

/// Where the web interface leads: the device's own pages (legacy false; `legacyUrl` is
/// offered there as a further entry) or the legacy set-up page itself (legacy true).
struct WebInterfaceTarget {
    bool legacy = false;
    std::optional<QUrl> legacyUrl;
    friend bool operator==(const WebInterfaceTarget &, const WebInterfaceTarget &) = default;
};

struct DeviceScreenModel {
    std::optional<DeviceType> type;
    /// The controller part's installed version, else the device's own firmware version.
    QString versionInUse;
    /// The firmware in use grants the device's own web interface.
    bool hasLocalWebInterface = false;
    /// The legacy address applies: known type, not the meter, reached over plain HTTP.
    bool legacyApplies = false;
    std::optional<QUrl> legacyUrl;
    /// The legacy address when the device has no web interface of its own.
    std::optional<QUrl> legacyOnlyUrl;
    /// Web tile and tappable address.
    bool webOffered = false;
    /// The offered version of the update offer; none without one.
    std::optional<QString> offeredVersion;
    bool showsStatusCard = true;
    /// Energy flow and statistics (heating controllers and the Tyrmel 2).
    bool showsStatistics = false;
    QList<DeviceTile> tiles;

    WebInterfaceTarget webTarget() const { return {legacyOnlyUrl.has_value(), legacyOnlyUrl ? legacyOnlyUrl : legacyUrl}; }
    friend bool operator==(const DeviceScreenModel &, const DeviceScreenModel &) = default;
};

/// The installed version of the first controller part; the device's own version when
/// there is none.
QString firmwareVersionInUse(const DevDevice &device, const QList<FwPartStatus> &parts);

/// Among the parts with an update: the offered version of the first controller part,
/// else of the first of them; none when no part has an update.
std::optional<QString> offeredUpdateVersion(const QList<FwPartStatus> &parts);

/// The legacy look-up applies to the device (see DeviceScreenModel::legacyApplies).
bool legacyLookupApplies(const DevDevice &device);

/// `legacyBase`: the look-up's current answer (none while it runs or after it failed,
/// the fallback page is then used).
DeviceScreenModel deriveDeviceScreen(const DevDevice &device, const QList<FwPartStatus> &parts,
                                     const std::optional<QUrl> &legacyBase, const QString &languageCode,
                                     const QUrl &legacyFallback);

/// How the device page reaches the firmware parts of its device (the firmware update
/// feature owns them). Empty functions: no parts, nothing to invalidate.
struct FirmwareStatusSource {
    /// Watches the device's parts; `onChange` after every change. The handle keeps the
    /// watch; dropping it stops watching.
    std::function<std::shared_ptr<void>(ProviderContainer &, const DevDevice &, std::function<void()> onChange)> watch;
    /// The parts now: empty while loading or after a failure.
    std::function<QList<FwPartStatus>(ProviderContainer &, const DevDevice &)> parts;
    /// Reads the parts again.
    std::function<void(ProviderContainer &, const DevDevice &)> invalidate;
};

/// The source over a keyed family of the firmware parts (keep-alive, keyed by device):
///   FirmwareStatusSource s = firmwareStatusFromFamily(fwUpdateStatusProvider);
/// The family must live as long as the source (families are namespace-scope objects).
inline FirmwareStatusSource firmwareStatusFromFamily(const FutureProviderFamily<QList<FwPartStatus>, DevDevice> &family)
{
    FirmwareStatusSource s;
    s.watch = [&family](ProviderContainer &c, const DevDevice &d, std::function<void()> onChange) {
        return std::shared_ptr<void>(
            std::make_shared<Watch<AsyncValue<QList<FwPartStatus>>>>(c.watch(family(d), std::move(onChange))));
    };
    s.parts = [&family](ProviderContainer &c, const DevDevice &d) {
        const AsyncValue<QList<FwPartStatus>> v = c.read(family(d));
        return v.hasValue() && !v.hasError() ? v.value() : QList<FwPartStatus>{};
    };
    s.invalidate = [&family](ProviderContainer &c, const DevDevice &d) { c.invalidate(family(d)); };
    return s;
}

enum class DeviceAction { reboot, factoryReset };

struct DeviceActionOutcome {
    bool ok = false;
    /// The failure's text ("Exception: Device returned status 500"); empty on success.
    QString error;
    /// The device presented another certificate than the one trusted for it (nothing
    /// was sent).
    std::optional<DeviceCertificateMismatch> certificateChanged{};
    /// The key held for the device was withdrawn and none was given since (nothing was
    /// sent).
    bool keyRequired = false;
};

/// Calls reboot or factoryReset; a failure is caught and described, never raised.
QCoro::Task<DeviceActionOutcome> runDeviceAction(std::shared_ptr<DeviceRepository> repository, DevDevice device,
                                                 DeviceAction action);

} // namespace ondrel
