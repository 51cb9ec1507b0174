#pragma once
// Keeping secrets out of log lines and error texts.
//
// Device keys, Wi-Fi passwords and tokens travel in request addresses (queries), in
// headers and in bodies. Whatever ends up in a log line, an exception message or an
// archive must go through these helpers first:
//
//   throw HttpException(..., QStringLiteral("GET %1 failed").arg(redactUrl(url)));
//   AppLogger::info(QStringLiteral("Key accepted (%1)").arg(describeSecret(key)));
//
// AppLogger also strips the query of every http(s)/ws(s) address in each message, so
// a forgotten call cannot leak a query into the logs; a query that belongs in a line is
// handed over as a LoggedAddress, whose secrets are masked.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ondrel {

/// A request address for a log line that keeps its query, with the value of every
/// secret parameter replaced by "***(len N)" (N: its length in characters). The logger
/// prints it as it stands, while every other address in a message loses its query:
///
///   AppLogger::debug(QStringLiteral("setup.jsn request → GET "),
///                    LoggedAddress::masked(QStringLiteral("http://10.0.0.5/setup.jsn"), params));
///
/// It can only be made through masked(), so no unmasked secret reaches a log line in it.
class LoggedAddress {
public:
    /// Parameter names whose values are always masked: "pw", "pwd", "wifi_pwd",
    /// "password", "token", "key" and "devicekey" (any case).
    static bool isSecretName(const QString &name);
    /// `base` without query, fragment and user info, then "?" and the parameters,
    /// each name and value percent-encoded (every byte outside A-Z a-z 0-9 - . _ ~),
    /// secret values (isSecretName, or named in `moreSecrets`) masked. No "?" without
    /// parameters.
    static LoggedAddress masked(const QString &base, const QList<QPair<QString, QString>> &params,
                                const QStringList &moreSecrets = {});
    /// The masked parameters (decoded) in their order.
    const QList<QPair<QString, QString>> &maskedParams() const { return m_params; }
    const QString &text() const { return m_text; }

private:
    LoggedAddress() = default;
    QList<QPair<QString, QString>> m_params;
    QString m_text;
};

/// The address without its query, fragment, user name and password
/// ("https://10.0.0.5/go?key=abc" -> "https://10.0.0.5/go").
QString redactUrl(const QUrl &url);
/// Like redactUrl, for an address given as text; text that is no absolute address
/// keeps everything before the first '?' or '#'.
QString redactUrl(const QString &url);
/// `text` with the query, fragment and user info removed from every http, https, ws or
/// wss address in it; all other text unchanged. Use it on error texts that may quote a
/// request address (e.g. a network error string).
QString stripUrlSecrets(const QString &text);
/// Describes a secret without showing it: "<empty>" or "<N characters>".
QString describeSecret(const QString &secret);

} // namespace ondrel
