/*
 * Writes the WLAN profile document piece by piece as a string. wlanProfileXml escapes the texts,
 * names the security through authName and cipherName, and adds a key section only when the cipher
 * calls for one. describeWlanSecurity uses the same two name functions for log and error texts, so
 * changing a spelling there changes the stored profile as well. All functions work on their
 * arguments alone.
 */
#include "ondrel_core/wifi/wlan_profile.h"

namespace ondrel {

namespace {

// Tab, line feed and carriage return are the only characters below 0x20 that pass. The gaps leave
// out the surrogate range 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF.
bool allowedInXml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isHexKey(const QString &key)
{
    // 64 hex digits spell a key of 32 bytes. A text of 63 characters is therefore a pass phrase,
    // even if all of them are hex digits.
    if (key.size() != 64)
        return false;
    for (const QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Walks whole code points, not QChars: a character such as U+1F600 takes two surrogates in a
    // QString, and allowedInXml would reject each of them and lose the character.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'&':
            out += QStringLiteral("&amp;");
            break;
        case U'<':
            out += QStringLiteral("&lt;");
            break;
        case U'>':
            out += QStringLiteral("&gt;");
            break;
        case U'"':
            out += QStringLiteral("&quot;");
            break;
        case U'\'':
            out += QStringLiteral("&apos;");
            break;
        default:
            if (allowedInXml(c))
                out += QString::fromUcs4(&c, 1);
            break;
        }
    }
    return out;
}

WlanSecurity wlanSecurityFor(WifiJoinSecurity security)
{
    // An open network leaves the switch and gets the default WlanSecurity, open with no cipher,
    // for which needsKey() is false. WEP also has open authentication but does need a key, because
    // needsKey() looks at the cipher only.
    switch (security) {
    case WifiJoinSecurity::open:
        break;
    case WifiJoinSecurity::wpa2Psk:
        return {WlanAuth::wpa2Psk, WlanCipher::aes};
    case WifiJoinSecurity::wep:
        return {WlanAuth::open, WlanCipher::wep};
    }
    return {};
}

namespace {

QString authName(WlanAuth auth)
{
    // The switch has no default, so a compiler can warn when a new enumerator is not handled; such
    // a value would come out as "open".
    switch (auth) {
    case WlanAuth::open:
        break;
    case WlanAuth::shared:
        return QStringLiteral("shared");
    case WlanAuth::wpaPsk:
        return QStringLiteral("WPAPSK");
    case WlanAuth::wpa2Psk:
        return QStringLiteral("WPA2PSK");
    case WlanAuth::wpa3Sae:
        return QStringLiteral("WPA3SAE");
    }
    return QStringLiteral("open");
}

QString cipherName(WlanCipher cipher)
{
    switch (cipher) {
    case WlanCipher::none:
        break;
    case WlanCipher::wep:
        return QStringLiteral("WEP");
    case WlanCipher::tkip:
        return QStringLiteral("TKIP");
    case WlanCipher::aes:
        return QStringLiteral("AES");
    }
    return QStringLiteral("none");
}

/// The shared key's type: WEP keys are network keys; a WPA or WPA2 key of 64 hex digits
/// is the raw key, anything else the pass phrase; WPA3 takes pass phrases only.
QString keyTypeOf(const WlanSecurity &security, const QString &key)
{
    // The cipher is tested before the authentication, so a WEP key is a network key whatever its
    // length or digits.
    if (security.cipher == WlanCipher::wep)
        return QStringLiteral("networkKey");
    if ((security.auth == WlanAuth::wpaPsk || security.auth == WlanAuth::wpa2Psk) && isHexKey(key))
        return QStringLiteral("networkKey");
    return QStringLiteral("passPhrase");
}

} // namespace

QString describeWlanSecurity(const WlanSecurity &security)
{
    return authName(security.auth) + QLatin1Char('/') + cipherName(security.cipher);
}

QString wlanProfileXml(const WlanProfileSpec &spec)
{
    const QString name = xmlEscaped(spec.ssid);
    // The hex form is made from the UTF-8 bytes of the unescaped name, so it stays exact where the
    // text form has been escaped or has lost characters. "Home" gives 486F6D65.
    const QString hex = QString::fromLatin1(spec.ssid.toUtf8().toHex().toUpper());
    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\"?>\n");
    xml += QStringLiteral("<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n");
    xml += QStringLiteral("  <name>%1</name>\n").arg(name);
    xml += QStringLiteral("  <SSIDConfig>\n    <SSID>\n      <hex>%1</hex>\n      <name>%2</name>\n    </SSID>\n")
               .arg(hex, name);
    xml += QStringLiteral("    <nonBroadcast>%1</nonBroadcast>\n  </SSIDConfig>\n")
               .arg(spec.hidden ? QStringLiteral("true") : QStringLiteral("false"));
    xml += QStringLiteral("  <connectionType>ESS</connectionType>\n");
    xml += QStringLiteral("  <connectionMode>%1</connectionMode>\n")
               .arg(spec.autoConnect ? QStringLiteral("auto") : QStringLiteral("manual"));
    xml += QStringLiteral("  <MSM>\n    <security>\n      <authEncryption>\n");
    xml += QStringLiteral("        <authentication>%1</authentication>\n").arg(authName(spec.security.auth));
    xml += QStringLiteral("        <encryption>%1</encryption>\n").arg(cipherName(spec.security.cipher));
    xml += QStringLiteral("        <useOneX>false</useOneX>\n      </authEncryption>\n");
    // For a network without encryption the whole sharedKey element is left out, even if spec.key
    // is set.
    if (spec.security.needsKey()) {
        // The type is judged on the key as given, before escaping: escaping can change its length,
        // on which isHexKey depends.
        xml += QStringLiteral("      <sharedKey>\n        <keyType>%1</keyType>\n").arg(keyTypeOf(spec.security, spec.key));
        // Tells the system that keyMaterial is the plain key and not an encrypted form of it.
        xml += QStringLiteral("        <protected>false</protected>\n");
        xml += QStringLiteral("        <keyMaterial>%1</keyMaterial>\n      </sharedKey>\n").arg(xmlEscaped(spec.key));
    }
    xml += QStringLiteral("    </security>\n  </MSM>\n</WLANProfile>\n");
    return xml;
}

} // namespace ondrel
