#pragma once
// What a device QR code can carry, read from its text. Each parser answers its payload
// or nothing and never fails.
//
//   WifiQr::tryParse("WIFI:S:ondrelMeter_1A;T:WPA;P:se\\;cret;;")   // ssid, wpa, "se;cret"
//   DeviceUrlQr::tryParse("https://192.168.1.20/?token=AB12CD34")    // host, token
//   DeviceKeyQr::tryParse("2103000000000001 device-key")             // serial, key
#include <QString>
#include <optional>

namespace ondrel {

enum class WifiSecurity { wpa, wep, none };
/// "WifiSecurity." + the member's name.
QString toString(WifiSecurity security);

/// The Wi-Fi code of a network ("WIFI:S:<name>;T:<security>;P:<password>;H:<hidden>;;").
struct WifiQr {
    QString ssid;                    ///< never empty
    std::optional<QString> password; ///< an empty password counts as none
    WifiSecurity security = WifiSecurity::none;
    bool hidden = false;

    static std::optional<WifiQr> tryParse(const QString &text);
    bool operator==(const WifiQr &) const = default;
};

/// A device URL (http or https at a dotted-quad address) that may carry a token for the
/// device key in its query parameter "token".
struct DeviceUrlQr {
    QString host;                 ///< dotted quad, no leading zeros
    std::optional<QString> token; ///< an empty token counts as none

    static std::optional<DeviceUrlQr> tryParse(const QString &text);
    bool operator==(const DeviceUrlQr &) const = default;
};

/// A serial number (12 to 20 digits) and its device key (8 characters or more),
/// separated by white space.
struct DeviceKeyQr {
    QString serial;
    QString deviceKey;

    static std::optional<DeviceKeyQr> tryParse(const QString &text);
    bool operator==(const DeviceKeyQr &) const = default;
};

} // namespace ondrel
