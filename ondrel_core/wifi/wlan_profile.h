#pragma once
// The WLAN profile document that the Windows Native Wifi API takes for a network: name,
// SSID (as text and as hex), whether it is hidden, and its security (open, WEP, WPA or
// WPA2 personal, WPA3 personal; AES or TKIP). Every text is escaped for XML. Plain text
// in, text out, on every platform.
//
//   QString xml = wlanProfileXml({.ssid = "DRAVIK-IOT-01",
//                                 .security = wlanSecurityFor(WifiJoinSecurity::wpa2Psk),
//                                 .key = "secret-key"});
//   QString home = wlanProfileXml({.ssid = "Home", .security = {WlanAuth::wpa3Sae, WlanCipher::aes},
//                                  .key = "pass phrase"});
//
// The document holds the key in plain text: it is handed to the system, never logged.
#include "ondrel_core/wifi/wifi_joiner.h"

#include <QString>

namespace ondrel {

/// How a station proves itself to the network, as a profile names it.
enum class WlanAuth { open, shared, wpaPsk, wpa2Psk, wpa3Sae };
/// How the network's traffic is encrypted.
enum class WlanCipher { none, wep, tkip, aes };

struct WlanSecurity {
    WlanAuth auth = WlanAuth::open;
    WlanCipher cipher = WlanCipher::none;
    /// Takes a key (everything but an open network without encryption).
    bool needsKey() const { return cipher != WlanCipher::none; }
    bool operator==(const WlanSecurity &) const = default;
};

/// The profile security for a request's kind: open, WPA2 personal with AES, or WEP.
WlanSecurity wlanSecurityFor(WifiJoinSecurity security);

/// For log lines, such as "WPA3SAE/AES".
QString describeWlanSecurity(const WlanSecurity &security);

struct WlanProfileSpec {
    /// The exact network name (also the profile's name).
    QString ssid{};
    WlanSecurity security{};
    QString key{};
    bool hidden = false;
    /// Connect to the network by itself when it is in range.
    bool autoConnect = false;
};

/// `text` with &, <, >, " and ' written as character references; characters that XML 1.0
/// does not allow are left out.
QString xmlEscaped(const QString &text);

/// The profile document for the network.
QString wlanProfileXml(const WlanProfileSpec &spec);

} // namespace ondrel
