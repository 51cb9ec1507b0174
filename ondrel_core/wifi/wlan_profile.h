#pragma once
// The WLAN profile document that the Windows Native Wifi API takes for a network: name,
// SSID (as text and as hex), whether it is hidden, and its security (open, WPA2 personal
// with AES, or WEP with the key). Every text is escaped for XML. Plain text in, text
// out, on every platform.
//
//   QString xml = wlanProfileXml({.ssid = "DRAVIK-IOT-01", .security = WifiJoinSecurity::wpa2Psk,
//                                 .key = "secret-key"});
//
// The document holds the key in plain text: it is handed to the system, never logged.
#include "ondrel_core/wifi/wifi_joiner.h"

#include <QString>

namespace ondrel {

struct WlanProfileSpec {
    /// The exact network name (also the profile's name).
    QString ssid{};
    WifiJoinSecurity security = WifiJoinSecurity::open;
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
