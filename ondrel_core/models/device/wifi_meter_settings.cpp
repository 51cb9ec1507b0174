/*
 * Holds one meter's network settings and moves them between the decoded answer, the edit form and
 * the write request. fromJson reads all eight fields, copyWith puts the form's values over the
 * five editable ones, and toNetworkPayload gives the object to send. The class has no setters, so
 * a change means a new value. Equality compares all eight fields, so qHash has to cover no field
 * that equality ignores.
 */
#include "ondrel_core/models/device/wifi_meter_settings.h"

#include "ondrel_core/utils/hash.h"

namespace ondrel {

namespace {

// Meters report the flag as a bool, a number or a text; anything unreadable means
// DHCP on, the meter's factory state.
bool dhcpFrom(const Json &object)
{
    const auto it = object.find("dhcp");
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return it->get<bool>();
    // Reading as double takes integers and fractions alike, so 0 and 0.0 turn DHCP off while 0.5
    // and -1 turn it on.
    if (it->is_number())
        return it->get<double>() != 0.0;
    if (it->is_string()) {
        // The text is not trimmed: "TRUE" gives true, but "0", "yes", "" and " 1" give false.
        // Unlike an unexpected JSON type, an unknown text therefore does not fall back to true.
        const QString s = fromStd(it->get_ref<const std::string &>());
        return s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return true;
}

QString optText(const std::optional<QString> &v) { return v.value_or(QStringLiteral("null")); }

} // namespace

WifiMeterSettings::WifiMeterSettings(bool dhcp, QString ip, QString netmask, QString gateway, QString dns,
                                     std::optional<QString> mac, std::optional<QString> serial,
                                     std::optional<QString> version)
    : m_dhcp(dhcp),
      m_ip(std::move(ip)),
      m_netmask(std::move(netmask)),
      m_gateway(std::move(gateway)),
      m_dns(std::move(dns)),
      m_mac(std::move(mac)),
      m_serial(std::move(serial)),
      m_version(std::move(version))
{
}

WifiMeterSettings WifiMeterSettings::fromJson(const Json &json)
{
    // Checked first because the readers below look up keys and need an object.
    json::requireObject(json, QStringLiteral("the Wi-Fi meter settings"));
    return WifiMeterSettings(dhcpFrom(json),
                             json::optString(json, "ip").value_or(QString()),
                             json::optString(json, "netmask").value_or(QString()),
                             json::optString(json, "gw").value_or(QString()),
                             json::optString(json, "dns").value_or(QString()),
                             json::optString(json, "mac"),
                             json::optString(json, "SN"),
                             json::optString(json, "version"));
}

Json WifiMeterSettings::toJson() const
{
    // Reading this object back with fromJson gives a value without mac, serial and version, so it
    // equals the original only if those were absent.
    Json j = Json::object();
    j["dhcp"] = m_dhcp;
    j["ip"] = toStd(m_ip);
    j["netmask"] = toStd(m_netmask);
    j["gw"] = toStd(m_gateway);
    j["dns"] = toStd(m_dns);
    return j;
}

Json WifiMeterSettings::toNetworkPayload() const
{
    Json j = Json::object();
    j["ip"] = toStd(m_ip);
    j["netmask"] = toStd(m_netmask);
    j["gw"] = toStd(m_gateway);
    j["dns"] = toStd(m_dns);
    j["dhcp"] = m_dhcp;
    return j;
}

WifiMeterSettings WifiMeterSettings::copyWith(bool dhcp, const QString &ip, const QString &netmask,
                                              const QString &gateway, const QString &dns) const
{
    return WifiMeterSettings(dhcp, ip, netmask, gateway, dns, m_mac, m_serial, m_version);
}

QString WifiMeterSettings::toString() const
{
    // The many-argument form of arg() fills all places in one pass, so a value that itself
    // contains "%3" is shown unchanged.
    return QStringLiteral("WifiMeterSettings(dhcp: %1, ip: %2, netmask: %3, gateway: %4, dns: %5, "
                          "mac: %6, serial: %7, version: %8)")
        .arg(m_dhcp ? QStringLiteral("true") : QStringLiteral("false"), m_ip, m_netmask, m_gateway, m_dns,
             optText(m_mac), optText(m_serial), optText(m_version));
}

size_t qHash(const WifiMeterSettings &s, size_t seed) noexcept
{
    constexpr size_t kindTag = 0x57694d53u; // "WiMS"
    // Mixing in 1 for a present value keeps a present but empty text apart from an absent one,
    // which contributes plain 0.
    const auto opt = [](const std::optional<QString> &v) { return v ? hashCombine(1, qHash(*v)) : size_t(0); };
    size_t h = hashCombine(seed, kindTag);
    // The leading :: is needed: inside this namespace the overload for WifiMeterSettings hides
    // Qt's, and a bool brings no argument-dependent lookup to find them.
    h = hashCombine(h, ::qHash(s.dhcp()));
    for (const QString *text : {&s.ip(), &s.netmask(), &s.gateway(), &s.dns()})
        h = hashCombine(h, ::qHash(*text));
    h = hashCombine(h, opt(s.mac()));
    h = hashCombine(h, opt(s.serial()));
    return hashCombine(h, opt(s.version()));
}

} // namespace ondrel
