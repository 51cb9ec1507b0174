/*
 * Maps each access-point kind to its route name, network name prefix, addresses and label, and
 * finds a kind again by its exact, case-sensitive name.
 */
#include "ondrel_setup_app/components/routing/device_ap_kind.h"

#include "ondrel_setup_app/i18n/translations.h"

namespace ondrel {

const QList<DeviceApKind> &DeviceApKind::values()
{
    static const QList<DeviceApKind> all{DeviceApKind::wifiMeter, DeviceApKind::dravikIot};
    return all;
}

std::optional<DeviceApKind> DeviceApKind::fromId(const QString &id)
{
    for (DeviceApKind k : values())
        if (k.name() == id)
            return k;
    return std::nullopt;
}

// The text must stay in step with fromId(), which compares against it. Here, as in the prefix,
// address and label lookups, whatever isn't wifiMeter gets dravikIot's value, so a further kind
// needs its own branch in each.
QString DeviceApKind::name() const
{
    return m_value == wifiMeter ? QStringLiteral("wifiMeter") : QStringLiteral("dravikIot");
}

QString DeviceApKind::ssidPrefix() const
{
    return m_value == wifiMeter ? QStringLiteral("ondrelMeter_") : QStringLiteral("DRAVIK-IOT-");
}

bool DeviceApKind::secured() const { return m_value == dravikIot; }

QStringList DeviceApKind::apAddresses() const
{
    // Both kinds list the same two addresses; only the order differs.
    if (m_value == wifiMeter)
        return {QStringLiteral("11.11.11.1"), QStringLiteral("11.11.11.2")};
    return {QStringLiteral("11.11.11.2"), QStringLiteral("11.11.11.1")};
}

QString DeviceApKind::label(const Translations &texts) const
{
    return m_value == wifiMeter ? texts.apConnect.wifiMeter() : texts.apConnect.dravik();
}

QString DeviceApKind::toString() const { return QStringLiteral("DeviceApKind.") + name(); }

} // namespace ondrel
