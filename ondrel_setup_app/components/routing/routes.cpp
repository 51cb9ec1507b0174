/*
 * Maps between typed routes, their location texts and the data they carry. One static table ties
 * each RouteId to its path and name; location() writes a route as path plus query, and
 * fromLocation() reads it back. The `extra` object never appears in the text, so a device has to
 * be handed over separately and is unpacked by extractDevice().
 */
#include "ondrel_setup_app/components/routing/routes.h"

#include "ondrel_core/utils/json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QVariantMap>

namespace ondrel {

const QList<RouteInfo> &routeTable()
{
    // The rows must stay in the order of the RouteId enumerators, because routeInfo() uses the id
    // as an index: Device has value 3 and is found in the fourth row.
    static const QList<RouteInfo> table{
        {RouteId::Home, QStringLiteral("/"), QStringLiteral("HomeRoute"), false},
        {RouteId::Setup, QStringLiteral("/setup"), QStringLiteral("SetupRoute"), false},
        {RouteId::ManualSetup, QStringLiteral("/manual-setup"), QStringLiteral("ManualSetupRoute"), false},
        {RouteId::Device, QStringLiteral("/device"), QStringLiteral("DeviceRoute"), true},
        {RouteId::FirmwareUpdate, QStringLiteral("/firmware-update"), QStringLiteral("FirmwareUpdateRoute"), true},
        {RouteId::NewProvision, QStringLiteral("/new-provision-screen"), QStringLiteral("NewProvisionRoute"), true},
        {RouteId::DebugLog, QStringLiteral("/debug-logs"), QStringLiteral("DebugLogRoute"), false},
        {RouteId::PeripheryScan, QStringLiteral("/periphery-scan"), QStringLiteral("PeripheryScanRoute"), false},
        {RouteId::WifiMeterSettings, QStringLiteral("/wifi-meter-settings"), QStringLiteral("WifiMeterSettingsRoute"), true},
        {RouteId::Settings, QStringLiteral("/settings"), QStringLiteral("SettingsRoute"), false},
        {RouteId::DeviceQrScan, QStringLiteral("/device-qr-scan"), QStringLiteral("DeviceQrScanRoute"), false},
        {RouteId::ApHotspotConnect, QStringLiteral("/ap-hotspot-connect"), QStringLiteral("ApHotspotConnectRoute"), false},
    };
    return table;
}

const RouteInfo &routeInfo(RouteId id) { return routeTable().at(int(id)); }

// Compares the whole path exactly, including case, so "/setup/" doesn't match "/setup".
std::optional<RouteId> routeIdForPath(const QString &path)
{
    for (const RouteInfo &info : routeTable())
        if (info.path == path)
            return info.id;
    return std::nullopt;
}

QString Route::location() const
{
    QString loc = path();
    // Encoding keeps characters such as "&" from splitting the query: a serial "A 1&2" gives
    // "/manual-setup?sn=A%201%262".
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    if (id == RouteId::ManualSetup && sn)
        loc += QStringLiteral("?sn=") + enc(*sn);
    else if (id == RouteId::ApHotspotConnect)
        loc += QStringLiteral("?device=") + enc(device);
    return loc;
}

std::optional<Route> Route::fromLocation(const QString &location, std::any extra)
{
    // Splits at the first "?": "/manual-setup?sn=12%2F3" gives the path "/manual-setup" and, once
    // decoded, the serial "12/3".
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    const QString path = q < 0 ? location : location.left(q);
    const QUrlQuery query(q < 0 ? QString() : location.mid(q + 1));
    const auto id = routeIdForPath(path);
    if (!id)
        return std::nullopt;
    Route r;
    r.id = *id;
    r.extra = std::move(extra);
    // An absent "sn" leaves the serial unset, while "?sn=" sets it to an empty text.
    if (*id == RouteId::ManualSetup && query.hasQueryItem(QStringLiteral("sn")))
        r.sn = query.queryItemValue(QStringLiteral("sn"), QUrl::FullyDecoded);
    if (*id == RouteId::ApHotspotConnect) {
        if (!query.hasQueryItem(QStringLiteral("device")))
            return std::nullopt;
        r.device = query.queryItemValue(QStringLiteral("device"), QUrl::FullyDecoded);
    }
    return r;
}

DevDevice extractDevice(const std::any &extra)
{
    if (const auto *d = std::any_cast<DevDevice>(&extra))
        return *d;
    if (const auto *j = std::any_cast<Json>(&extra)) {
        // JSON that isn't an object, such as an array, matches none of the later casts and ends at
        // the throw.
        if (j->is_object())
            return DevDevice::fromJson(*j);
    }
    if (const auto *m = std::any_cast<QVariantMap>(&extra)) {
        // The map is written out as JSON text and parsed again to get from Qt's JSON classes to
        // the Json type that fromJson() takes.
        const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(*m)).toJson(QJsonDocument::Compact);
        return DevDevice::fromJson(parseJson(bytes));
    }
    throw InvalidRouteDataException(QStringLiteral("Invalid device data in route"));
}

DeviceApKind apKindOf(const Route &route)
{
    return DeviceApKind::fromId(route.device).value_or(DeviceApKind::wifiMeter);
}

} // namespace ondrel
