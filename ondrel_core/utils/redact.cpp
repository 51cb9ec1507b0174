/*
 * Removes or masks secrets in addresses and text before they are shown. The redactUrl pair cuts
 * down a single address, while stripUrlSecrets finds addresses inside longer text.
 * LoggedAddress::masked instead keeps the query, replacing secret values before it stores or
 * encodes them.
 */
#include "ondrel_core/utils/redact.h"

#include <QRegularExpression>

namespace ondrel {

QString redactUrl(const QUrl &url)
{
    // This calls the text overload, which cuts at the first '?' or '#'.
    if (!url.isValid() || url.isRelative())
        return redactUrl(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString redactUrl(const QString &url)
{
    // Strict parsing does not repair a malformed address; such text falls through to the plain cut
    // below.
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.isRelative() && !parsed.host().isEmpty())
        return parsed.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    // The earlier mark wins: "/go?key=a#b" has them at 3 and 9, so "/go" remains.
    qsizetype cut = url.size();
    for (QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(c);
        if (at >= 0)
            cut = qMin(cut, at);
    }
    return url.left(cut);
}

QString stripUrlSecrets(const QString &text)
{
    // scheme://[userinfo@]host[:port][/path][?query][#fragment]; stops at blanks and
    // at the characters that usually close a quoted address.
    static const QRegularExpression address(
        QStringLiteral(R"((?i)\b((?:https?|wss?)://)(?:[^\s/?#@"'<>]*@)?([^\s/?#"'<>]*)([^\s?#"'<>]*)(?:\?[^\s#"'<>]*)?(?:#[^\s"'<>]*)?)"));
    if (!text.contains(QLatin1String("://")))
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype last = 0;
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        result += QStringView(text).mid(last, m.capturedStart() - last);
        result += m.captured(1) + m.captured(2) + m.captured(3);
        last = m.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

QString describeSecret(const QString &secret)
{
    if (secret.isEmpty())
        return QStringLiteral("<empty>");
    return QStringLiteral("<%1 characters>").arg(secret.size());
}

bool LoggedAddress::isSecretName(const QString &name)
{
    static const QStringList names{QStringLiteral("pw"),       QStringLiteral("pwd"),   QStringLiteral("wifi_pwd"),
                                   QStringLiteral("password"), QStringLiteral("token"), QStringLiteral("key"),
                                   QStringLiteral("devicekey")};
    // Whole names are compared: "Token" matches, while "token2" must be named in moreSecrets.
    return names.contains(name, Qt::CaseInsensitive);
}

LoggedAddress LoggedAddress::masked(const QString &base, const QList<QPair<QString, QString>> &params,
                                    const QStringList &moreSecrets)
{
    LoggedAddress a;
    QStringList encoded;
    for (const auto &[name, value] : params) {
        const bool secret = isSecretName(name) || moreSecrets.contains(name, Qt::CaseInsensitive);
        // Masking comes before both uses, so the parameter list and the text agree. For pw=abc the
        // list holds "***(len 3)" and the text its percent-encoded form.
        const QString shown = secret ? QStringLiteral("***(len %1)").arg(value.size()) : value;
        a.m_params.append({name, shown});
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(shown));
    }
    // The base loses its own query first, so the parameters appended below form the whole query.
    a.m_text = redactUrl(base);
    if (!encoded.isEmpty())
        a.m_text += QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    return a;
}

} // namespace ondrel
