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
// a forgotten call cannot leak a query into the logs.
#include <QString>
#include <QUrl>

namespace ondrel {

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
