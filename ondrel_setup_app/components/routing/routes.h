#pragma once
// The app's twelve typed routes.
//
//   router.go(HomeRoute{});
//   router.push(ManualSetupRoute{.sn = serial});          // "/manual-setup?sn=..."
//   std::optional<DevDevice> result = co_await router.push(NewProvisionRoute{device});
//   router.push(ApHotspotConnectRoute{.device = DeviceApKind(DeviceApKind::dravikIot).name()});
//
// A device travels to the device-bound routes (DeviceRoute, FirmwareUpdateRoute,
// NewProvisionRoute, WifiMeterSettingsRoute) as the navigation's extra object, never in
// the location; their screens take it with extractDevice(route.extra).
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_setup_app/components/routing/device_ap_kind.h"

#include <QString>
#include <QUrlQuery>
#include <any>
#include <optional>

namespace ondrel {

enum class RouteId {
    Home,
    Setup,
    ManualSetup,
    Device,
    FirmwareUpdate,
    NewProvision,
    DebugLog,
    PeripheryScan,
    WifiMeterSettings,
    Settings,
    DeviceQrScan,
    ApHotspotConnect,
};

/// Path of each route, in declaration order.
struct RouteInfo {
    RouteId id;
    QString path;
    QString name; // "HomeRoute", ...
    bool takesDevice;
};
const QList<RouteInfo> &routeTable();
const RouteInfo &routeInfo(RouteId id);
std::optional<RouteId> routeIdForPath(const QString &path);

/// One navigation target: which route, its parameters and the extra object.
struct Route {
    RouteId id = RouteId::Home;
    /// ManualSetupRoute: the serial number, when set.
    std::optional<QString> sn;
    /// ApHotspotConnectRoute: the access-point kind's name.
    QString device;
    /// The navigation's extra object (device-bound routes: normally a DevDevice).
    std::any extra;

    /// The path plus the route's query ("sn", "device"; percent-encoded).
    QString location() const;
    QString path() const { return routeInfo(id).path; }

    /// The route of a location ("/path?query"), or nullopt when no route matches (also
    /// "/ap-hotspot-connect" without its "device" parameter). The extra is attached.
    static std::optional<Route> fromLocation(const QString &location, std::any extra = {});
};

struct HomeRoute {
    operator Route() const { return {RouteId::Home, {}, {}, {}}; }
};
struct SetupRoute {
    operator Route() const { return {RouteId::Setup, {}, {}, {}}; }
};
struct ManualSetupRoute {
    std::optional<QString> sn;
    operator Route() const { return {RouteId::ManualSetup, sn, {}, {}}; }
};
struct DeviceRoute {
    std::any extra;
    operator Route() const { return {RouteId::Device, {}, {}, extra}; }
};
struct FirmwareUpdateRoute {
    std::any extra;
    operator Route() const { return {RouteId::FirmwareUpdate, {}, {}, extra}; }
};
struct NewProvisionRoute {
    /// The wizard closes with the device it set up (possibly at a new address).
    using Result = DevDevice;
    std::any extra;
    operator Route() const { return {RouteId::NewProvision, {}, {}, extra}; }
};
struct DebugLogRoute {
    operator Route() const { return {RouteId::DebugLog, {}, {}, {}}; }
};
struct PeripheryScanRoute {
    operator Route() const { return {RouteId::PeripheryScan, {}, {}, {}}; }
};
struct WifiMeterSettingsRoute {
    std::any extra;
    operator Route() const { return {RouteId::WifiMeterSettings, {}, {}, extra}; }
};
struct SettingsRoute {
    operator Route() const { return {RouteId::Settings, {}, {}, {}}; }
};
struct DeviceQrScanRoute {
    operator Route() const { return {RouteId::DeviceQrScan, {}, {}, {}}; }
};
struct ApHotspotConnectRoute {
    QString device;
    operator Route() const { return {RouteId::ApHotspotConnect, {}, device, {}}; }
};

/// Raised when a device-bound page gets no usable device.
class InvalidRouteDataException : public Exception {
public:
    using Exception::Exception;
};

/// The device of a device-bound route: a DevDevice unchanged; a JSON object or a
/// QVariantMap decoded with DevDevice::fromJson (its JsonTypeError passes through);
/// anything else, also no extra, raises InvalidRouteDataException
/// "Invalid device data in route".
DevDevice extractDevice(const std::any &extra);

/// The access-point kind of an ApHotspotConnectRoute: the kind named by `device`, or
/// wifiMeter when the text names none.
DeviceApKind apKindOf(const Route &route);

} // namespace ondrel
