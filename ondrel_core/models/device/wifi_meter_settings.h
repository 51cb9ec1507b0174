#pragma once
// WifiMeterSettings: the network configuration of an Ondrel WiFi Meter as its
// settings answer ("/api/wifidata.jsn") reports it and as the settings write sends it.
#include "ondrel_core/utils/json.h"

#include <QString>
#include <optional>

namespace ondrel {

class WifiMeterSettings {
public:
    WifiMeterSettings() = default;
    WifiMeterSettings(bool dhcp, QString ip, QString netmask, QString gateway, QString dns,
                      std::optional<QString> mac = std::nullopt, std::optional<QString> serial = std::nullopt,
                      std::optional<QString> version = std::nullopt);

    /// From the decoded settings answer. "dhcp" never fails: missing/null -> true,
    /// a bool as is, a number is true unless 0, a text is true for "1" or "true"
    /// (any case), anything else true. "ip", "netmask", "gw", "dns": missing/null ->
    /// empty; "mac", "SN", "version" optional. Throws JsonTypeError when one of
    /// these seven text keys holds a non-text, or when the answer is not an object.
    static WifiMeterSettings fromJson(const Json &json);

    /// {"dhcp", "ip", "netmask", "gw", "dns"} in this order (mac, serial, version
    /// are read-only and never written).
    Json toJson() const;
    /// The object the settings write sends: {"ip", "netmask", "gw", "dns", "dhcp"}.
    Json toNetworkPayload() const;

    /// The form's values replaced; mac, serial and version kept.
    WifiMeterSettings copyWith(bool dhcp, const QString &ip, const QString &netmask, const QString &gateway,
                               const QString &dns) const;

    bool dhcp() const { return m_dhcp; }
    const QString &ip() const { return m_ip; }
    const QString &netmask() const { return m_netmask; }
    const QString &gateway() const { return m_gateway; }
    const QString &dns() const { return m_dns; }
    const std::optional<QString> &mac() const { return m_mac; }
    const std::optional<QString> &serial() const { return m_serial; }
    const std::optional<QString> &version() const { return m_version; }

    /// "WifiMeterSettings(dhcp: true, ip: ..., netmask: ..., gateway: ..., dns: ...,
    ///  mac: ..., serial: ..., version: ...)"; absent values show as null.
    QString toString() const;

    friend bool operator==(const WifiMeterSettings &, const WifiMeterSettings &) = default;

private:
    bool m_dhcp = true;
    QString m_ip;
    QString m_netmask;
    QString m_gateway;
    QString m_dns;
    std::optional<QString> m_mac;
    std::optional<QString> m_serial;
    std::optional<QString> m_version;
};

/// Combines a kind tag with all eight fields.
size_t qHash(const WifiMeterSettings &settings, size_t seed = 0) noexcept;

} // namespace ondrel
