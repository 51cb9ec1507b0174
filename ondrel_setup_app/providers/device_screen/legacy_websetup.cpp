/*
 * Asks the download server which set-up page belongs to a firmware version and builds the address
 * to open from the answer. The settings provider supplies server, fallback and time-outs; the
 * family creates one API object per version, which sends a single HEAD request and reads the page
 * from the redirect's Location header. The result carries nothing about the device, so it can be
 * kept per version, and legacyWebsetupUrl adds address, section and language afterwards.
 */
#include "ondrel_setup_app/providers/device_screen/legacy_websetup.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

#include <QUrlQuery>
#include <memory>

namespace ondrel {

namespace {

HttpClientOptions clientOptions(const LegacyWebsetupSettings &s, HttpTransport *transport)
{
    HttpClientOptions o;
    o.transport = transport;
    o.connectTimeout = s.connectTimeout;
    o.receiveTimeout = s.receiveTimeout;
    // The redirect itself is the answer: following it would lose the Location header, and the
    // accepted range below includes 3xx so that it does not count as a failure.
    o.redirectPolicy = HttpRedirectPolicy::None;
    o.acceptStatus = [](int status) { return status >= 200 && status <= 399; };
    o.certificatePolicy = s.certificatePolicy;
    return o;
}

} // namespace

LegacyWebsetupSettings defaultLegacyWebsetupSettings()
{
    LegacyWebsetupSettings s;
    QUrl server(QString::fromLatin1(settings::fwDownloadUrl));
    server.setScheme(QStringLiteral("https"));
    s.downloadServer = server;
    QUrl fallback(QString::fromLatin1(settings::legacySetupFallbackUrl));
    fallback.setScheme(QStringLiteral("http"));
    fallback.setPath(QStringLiteral("/websetup/Ondrel Websetup 00329.32.html"));
    s.fallbackUrl = fallback;
    return s;
}

const Provider<LegacyWebsetupSettings> legacyWebsetupSettingsProvider{
    QStringLiteral("legacyWebsetupSettingsProvider"), Lifetime::KeepAlive,
    [](Ref &) { return defaultLegacyWebsetupSettings(); }};

QUrl legacyWebsetupUrl(const QString &deviceIp, const std::optional<QUrl> &base, const QString &languageCode,
                       const QUrl &fallback)
{
    QUrl url = base ? *base : fallback;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ip"), deviceIp);
    query.addQueryItem(QStringLiteral("presel"), QStringLiteral("setup"));
    // The match is exact and case-sensitive, so "fr" stays while "pt" and "de_DE" both become
    // "en".
    query.addQueryItem(QStringLiteral("lang"), kLegacyWebsetupLanguages.contains(languageCode)
                                                   ? languageCode
                                                   : QStringLiteral("en"));
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

// m_transport is declared before m_client and so is already set when the client's options take it;
// keep that order in the class.
LegacyWebsetupApi::LegacyWebsetupApi(const LegacyWebsetupSettings &settings)
    : m_transport(settings.certificatePolicy ? &HttpTransport::create() : nullptr),
      m_client(clientOptions(settings, m_transport))
{
    QUrl base = settings.downloadServer;
    base.setScheme(QStringLiteral("https"));
    base.setPath(QString());
    base.setQuery(QString());
    m_base = base.toString(QUrl::StripTrailingSlash);
}

LegacyWebsetupApi::~LegacyWebsetupApi()
{
    // The client is closed before the transport it uses is released. For a disposed family entry
    // this is the second close, after the one from onDispose.
    m_client.close();
    if (m_transport)
        HttpTransport::release(*m_transport);
}

void LegacyWebsetupApi::close() { m_client.close(); }

QCoro::Task<std::optional<QUrl>> LegacyWebsetupApi::resolveUrl(QString firmwareVersion)
{
    const HttpRequest request = HttpRequest::head(m_base + QStringLiteral("/currentversionget.php"))
                                    .withQuery({{QStringLiteral("fwvers"), firmwareVersion},
                                                {QStringLiteral("download"), QStringLiteral("no")}});
    const HttpResponse response = co_await m_client.send(request);
    const std::optional<QByteArray> location = response.header("location");
    // An answer of 200 passes the status check but normally names no page, so it ends here as none
    // instead of as an error.
    if (!location || location->isEmpty()) {
        AppLogger::warn(QStringLiteral("Websetup lookup for %1 returned no Location (status %2)")
                            .arg(firmwareVersion)
                            .arg(response.status()));
        co_return std::nullopt;
    }
    const QString text = QString::fromUtf8(*location);
    // Strict mode reports a malformed address as invalid instead of repairing it. A relative
    // Location such as "/websetup/x.html" is not resolved against the server and gives none.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        AppLogger::info(QStringLiteral("Websetup for %1: %2").arg(firmwareVersion, url.toString()));
        co_return url;
    }
    AppLogger::warn(QStringLiteral("Websetup lookup for %1 gave \"%2\"").arg(firmwareVersion, text));
    co_return std::nullopt;
}

const FutureProviderFamily<std::optional<QUrl>, QString> legacyWebsetupBaseProvider{
    QStringLiteral("legacyWebsetupBaseProvider"), Lifetime::KeepAlive,
    [](Ref &ref, QString version) -> QCoro::Task<std::optional<QUrl>> {
        auto api = std::make_shared<LegacyWebsetupApi>(ref.read(legacyWebsetupSettingsProvider));
        // The callback shares ownership with the running coroutine, so disposal during a request
        // closes the client while the API object stays alive until both have let go.
        ref.onDispose([api] { api->close(); });
        co_return co_await api->resolveUrl(std::move(version));
    }};

} // namespace ondrel
