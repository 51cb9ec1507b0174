#pragma once
// The legacy web set-up page of older firmware: which page suits a firmware version
// (a look-up at the firmware download server that names it in its redirect) and the
// address the device screen opens, with the device, the section and the language in
// its query.
//
//   LegacyWebsetupApi api(settings);
//   std::optional<QUrl> base = co_await api.resolveUrl("b0022500");
//   QUrl page = legacyWebsetupUrl("192.168.1.7", base, "de", settings.fallbackUrl);
//
//   // Per firmware version, once per run (kept alive, never retried):
//   m_base = container.watch(legacyWebsetupBaseProvider(version), [this] { refresh(); });
#include "ondrel_core/http/http_client.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

namespace ondrel {

struct LegacyWebsetupSettings {
    /// The firmware download server ("https://host[:port]"); its scheme is always https.
    QUrl downloadServer;
    /// The fixed fallback page: an http address ending in the page's path.
    QUrl fallbackUrl;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    /// Empty: the system's certificate verification (tests trust their own server).
    HttpCertificatePolicy certificatePolicy;
};

/// The settings of the build: the download server of the application's settings and
/// the fallback page "/websetup/Ondrel Websetup 00329.32.html" over http on the
/// fallback server of the settings.
LegacyWebsetupSettings defaultLegacyWebsetupSettings();

/// Keep-alive: the settings above; tests override it.
extern const Provider<LegacyWebsetupSettings> legacyWebsetupSettingsProvider;

/// The languages the legacy page knows; any other gives "en".
inline const QStringList kLegacyWebsetupLanguages = {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr"),
                                                     QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("nl")};

/// `base` (or `fallback` when there is none) with its whole query replaced by
/// "ip" = the device's address, "presel" = "setup", "lang" = the language when the page
/// knows it, else "en". Scheme, host, port and path stay.
QUrl legacyWebsetupUrl(const QString &deviceIp, const std::optional<QUrl> &base, const QString &languageCode,
                       const QUrl &fallback);

class LegacyWebsetupApi {
public:
    explicit LegacyWebsetupApi(const LegacyWebsetupSettings &settings);
    ~LegacyWebsetupApi();

    /// HEAD "/currentversionget.php?fwvers=<version>&download=no" without following
    /// redirects: the "location" of the answer when it is an absolute http or https
    /// address with a host; none (with a warning in the log) when the answer names no
    /// usable page. A status outside 200..399, a time-out or no connection fails with
    /// the HTTP client's error.
    QCoro::Task<std::optional<QUrl>> resolveUrl(QString firmwareVersion);

    void close();

private:
    /// A transport of its own when a certificate policy is set (tests); else the shared one.
    HttpTransport *m_transport;
    HttpClient m_client;
    QString m_base;
};

/// Keep-alive family keyed by a firmware version text, never retried: resolveUrl of
/// that version, each entry with a client of its own that is closed with the entry.
extern const FutureProviderFamily<std::optional<QUrl>, QString> legacyWebsetupBaseProvider;

} // namespace ondrel
