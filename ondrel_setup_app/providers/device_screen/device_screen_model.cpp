/*
 * Turns a device, its firmware parts and the answer of the legacy look-up into one value that the
 * page draws from, and runs the page's reboot and factory reset. The derivation works in steps
 * that build on each other: the version in use decides the capabilities, these and the legacy
 * address decide the web offer, and the web offer decides whether its tile appears. It keeps no
 * state between calls. The action half turns failures thrown by the repository into an outcome and
 * a log entry, so its caller reads fields instead of catching.
 */
#include "ondrel_setup_app/providers/device_screen/device_screen_model.h"

#include "ondrel_capabilities/capability.h"
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/repository/device_auth_required_exception.h"
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"

namespace ondrel {

QString firmwareVersionInUse(const DevDevice &device, const QList<FwPartStatus> &parts)
{
    for (const FwPartStatus &p : parts) {
        if (p.spec().kind() == FwPartKind::controller)
            return p.installedVersion();
    }
    return device.fwversion();
}

std::optional<QString> offeredUpdateVersion(const QList<FwPartStatus> &parts)
{
    // Holds the first offer of another part while the search goes on, because a controller further
    // down the list still wins: an offer of 2.0 followed by a controller offer of 3.1 gives 3.1.
    std::optional<QString> first;
    for (const FwPartStatus &p : parts) {
        if (!p.updateAvailable())
            continue;
        if (p.spec().kind() == FwPartKind::controller)
            return p.offeredVersion();
        if (!first)
            first = p.offeredVersion();
    }
    return first;
}

bool legacyLookupApplies(const DevDevice &device)
{
    const std::optional<DeviceType> type = device.deviceType();
    // The presence test has to come first, since reading an empty optional is undefined; an
    // unknown type therefore gives false.
    return type && *type != DeviceType::wifimeter && !device.isHttps();
}

DeviceScreenModel deriveDeviceScreen(const DevDevice &device, const QList<FwPartStatus> &parts,
                                     const std::optional<QUrl> &legacyBase, const QString &languageCode,
                                     const QUrl &legacyFallback)
{
    DeviceScreenModel m;
    m.type = device.deviceType();
    m.versionInUse = firmwareVersionInUse(device, parts);
    // Asks with the version in use, so a controller part's installed version takes precedence over
    // the device's own version here too.
    m.hasLocalWebInterface =
        resolveCapabilities(m.versionInUse, device.sn()).contains(Capability::hasLocalWebInterface);
    m.legacyApplies = legacyLookupApplies(device);
    // Once the legacy look-up applies, the address is always set, because the fallback page stands
    // in for a missing base.
    if (m.legacyApplies)
        m.legacyUrl = legacyWebsetupUrl(device.ipAddress(), legacyBase, languageCode, legacyFallback);
    // Copies an empty value when the legacy address does not apply, so an HTTPS device without its
    // own web interface gets no web tile.
    if (!m.hasLocalWebInterface)
        m.legacyOnlyUrl = m.legacyUrl;
    m.webOffered = m.hasLocalWebInterface || m.legacyOnlyUrl.has_value();
    m.offeredVersion = offeredUpdateVersion(parts);

    const bool meter = m.type == DeviceType::wifimeter;
    m.showsStatusCard = !meter;
    m.showsStatistics = m.type == DeviceType::brenvo || m.type == DeviceType::brenvo9s ||
                        m.type == DeviceType::kestro || m.type == DeviceType::actyrmel2;
    if (meter)
        m.tiles.append(DeviceTile::meterSettings);
    m.tiles.append(DeviceTile::newProvision);
    if (m.webOffered)
        m.tiles.append(DeviceTile::webInterface);
    m.tiles.append(DeviceTile::reboot);
    m.tiles.append(DeviceTile::factoryReset);
    return m;
}

// The repository and the device are taken by value so that the coroutine frame owns them across
// the suspension, whatever the caller drops meanwhile.
QCoro::Task<DeviceActionOutcome> runDeviceAction(std::shared_ptr<DeviceRepository> repository, DevDevice device,
                                                 DeviceAction action)
{
    QString error;
    std::optional<DeviceCertificateMismatch> changed;
    bool keyRequired = false;
    try {
        if (action == DeviceAction::reboot)
            co_await repository->reboot(device);
        else
            co_await repository->factoryReset(device);
        co_return DeviceActionOutcome{true, {}};
    } catch (const DeviceCertificateChangedException &e) {
        // Handlers are tried in order, so those that fill in more than the text must stay ahead of
        // the general Exception.
        error = e.toString();
        changed = e.mismatch();
    } catch (const HttpException &e) {
        error = e.toString();
        keyRequired = e.status() == 401 || e.status() == 403; // the device refused the key
    } catch (const DeviceAuthRequiredException &e) {
        error = QStringLiteral("Exception: ") + e.message();
        keyRequired = true;
    } catch (const Exception &e) {
        error = QStringLiteral("Exception: ") + e.message();
    } catch (...) {
        // The exception has to be described inside the handler, because current_exception is null
        // once it has been left.
        error = describeFailure(std::current_exception());
    }
    AppLogger::warn(QStringLiteral("%1 of %2 failed: %3")
                        .arg(action == DeviceAction::reboot ? QStringLiteral("Reboot") : QStringLiteral("Factory reset"),
                             device.ipAddress(), error));
    co_return DeviceActionOutcome{false, error, changed, keyRequired};
}

} // namespace ondrel
