/*
 * Recognises three kinds of QR text with three parsers that do not call each other and share no
 * changing state. Each checks its text step by step, returns nothing at the first mismatch and
 * fills its result only once the required parts are known. The accepted texts begin differently
 * (WIFI:, http or https, a digit), so no text fits two parsers and a caller may try them in any
 * order.
 */
#include "ondrel_core/models/qr/qr_payloads.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

namespace ondrel {

QString toString(WifiSecurity security)
{
    switch (security) {
    case WifiSecurity::wpa:
        return QStringLiteral("WifiSecurity.wpa");
    case WifiSecurity::wep:
        return QStringLiteral("WifiSecurity.wep");
    case WifiSecurity::none:
        return QStringLiteral("WifiSecurity.none");
    }
    return {};
}

std::optional<WifiQr> WifiQr::tryParse(const QString &text)
{
    // Matched without trimming, so leading white space makes the text fail here.
    if (!text.startsWith(QStringLiteral("WIFI:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = text.mid(5);
    QHash<QString, QString> fields;
    QString buffer;
    std::optional<QString> name;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        // The escape is tested before the separators, so in "P:se\;cret;" the first semicolon
        // joins the value and the second ends it, giving "se;cret". A lone backslash at the very
        // end is kept as a character.
        if (c == u'\\' && i + 1 < rest.size()) {
            buffer += rest.at(++i);
        } else if (c == u':' && !name) {
            // Only the first unescaped colon ends the name; in "P:a:b;" the later one belongs to
            // the value "a:b".
            name = buffer;
            buffer.clear();
        } else if (c == u';') {
            // Without a name, as in the empty field of the closing ";;" or a field that has no
            // colon, nothing is stored. A repeated name overwrites the earlier value.
            if (name)
                fields.insert(*name, buffer);
            buffer.clear();
            name.reset();
        } else {
            buffer += c;
        }
    }
    // A field left open at the end is dropped.
    const QString ssid = fields.value(QStringLiteral("S"));
    // A missing S field and an empty one look the same here, and both reject the code.
    if (ssid.isEmpty())
        return std::nullopt;
    WifiQr qr;
    qr.ssid = ssid;
    const QString type = fields.value(QStringLiteral("T")).toUpper();
    if (type == u"WEP")
        qr.security = WifiSecurity::wep;
    else if (type == u"NOPASS" || type.isEmpty())
        qr.security = WifiSecurity::none;
    else
        qr.security = WifiSecurity::wpa; // WPA, WPA2, WPA3, WPA/WPA2 and anything else
    const QString password = fields.value(QStringLiteral("P"));
    if (!password.isEmpty())
        qr.password = password;
    qr.hidden = fields.value(QStringLiteral("H")).toLower() == u"true";
    return qr;
}

namespace {

const QRegularExpression &dottedQuad()
{
    static const QRegularExpression re(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    return re;
}

const QRegularExpression &schemePattern()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*$"));
    return re;
}

} // namespace

std::optional<DeviceUrlQr> DeviceUrlQr::tryParse(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype sep = t.indexOf(QStringLiteral("://"));
    // Covers both a missing "://" (-1) and an empty scheme (0).
    if (sep <= 0)
        return std::nullopt;
    const QString scheme = t.left(sep);
    if (!schemePattern().match(scheme).hasMatch())
        return std::nullopt;
    const QString lower = scheme.toLower();
    if (lower != u"http" && lower != u"https")
        return std::nullopt;
    for (const QChar c : t)
        if (c.isSpace())
            return std::nullopt; // not a URI
    const QString afterScheme = t.mid(sep + 3);
    qsizetype end = afterScheme.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = afterScheme.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    QString authority = afterScheme.left(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    QString host = authority;
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0) {
        host = authority.left(colon);
        // The port may be empty or digits, and is then discarded; the result carries the host
        // alone.
        const QString port = authority.mid(colon + 1);
        for (const QChar c : port)
            if (c < u'0' || c > u'9')
                return std::nullopt;
    }
    if (!dottedQuad().match(host).hasMatch())
        return std::nullopt;
    DeviceUrlQr qr;
    qr.host = host;
    QString tail = afterScheme.mid(end);
    // The fragment goes first, so a question mark inside it, as in "/#?token=x", does not start a
    // query.
    const qsizetype hash = tail.indexOf(u'#');
    if (hash >= 0)
        tail = tail.left(hash);
    const qsizetype question = tail.indexOf(u'?');
    if (question >= 0) {
        QString query = tail.mid(question + 1);
        // QUrlQuery leaves a plus sign as it is, so it is turned into an encoded space beforehand.
        // A real plus in a token has to arrive as %2B.
        query.replace(u'+', QStringLiteral("%20"));
        const QUrlQuery q(query);
        if (q.hasQueryItem(QStringLiteral("token"))) {
            const QString token = q.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
            if (!token.isEmpty())
                qr.token = token;
        }
    }
    return qr;
}

std::optional<DeviceKeyQr> DeviceKeyQr::tryParse(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression serial(QStringLiteral("^[0-9]{12,20}$"));
    const QStringList parts = text.trimmed().split(space, Qt::SkipEmptyParts);
    // The size test comes first because it guards the two index accesses. Exactly two parts also
    // means that a key cannot contain white space.
    if (parts.size() != 2 || !serial.match(parts[0]).hasMatch() || parts[1].size() < 8)
        return std::nullopt;
    return DeviceKeyQr{parts[0], parts[1]};
}

} // namespace ondrel
