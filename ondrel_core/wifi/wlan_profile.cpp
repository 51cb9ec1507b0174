#include "ondrel_core/wifi/wlan_profile.h"

namespace ondrel {

namespace {

bool allowedInXml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isHexKey(const QString &key)
{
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

QString wlanProfileXml(const WlanProfileSpec &spec)
{
    const QString name = xmlEscaped(spec.ssid);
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
    QString authentication = QStringLiteral("open");
    QString encryption = QStringLiteral("none");
    QString keyType;
    switch (spec.security) {
    case WifiJoinSecurity::open:
        break;
    case WifiJoinSecurity::wpa2Psk:
        authentication = QStringLiteral("WPA2PSK");
        encryption = QStringLiteral("AES");
        // 64 hex digits are the raw key, anything else the pass phrase.
        keyType = isHexKey(spec.key) ? QStringLiteral("networkKey") : QStringLiteral("passPhrase");
        break;
    case WifiJoinSecurity::wep:
        encryption = QStringLiteral("WEP");
        keyType = QStringLiteral("networkKey");
        break;
    }
    xml += QStringLiteral("        <authentication>%1</authentication>\n").arg(authentication);
    xml += QStringLiteral("        <encryption>%1</encryption>\n").arg(encryption);
    xml += QStringLiteral("        <useOneX>false</useOneX>\n      </authEncryption>\n");
    if (!keyType.isEmpty()) {
        xml += QStringLiteral("      <sharedKey>\n        <keyType>%1</keyType>\n").arg(keyType);
        xml += QStringLiteral("        <protected>false</protected>\n");
        xml += QStringLiteral("        <keyMaterial>%1</keyMaterial>\n      </sharedKey>\n").arg(xmlEscaped(spec.key));
    }
    xml += QStringLiteral("    </security>\n  </MSM>\n</WLANProfile>\n");
    return xml;
}

} // namespace ondrel
