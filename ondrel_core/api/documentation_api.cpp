/*
 * Fetches manuals as text over HTTP. The base address comes from the settings or from the caller's
 * options, the constructor sets up one client with its limits, and fetchManual resolves a
 * reference against the base before awaiting the response.
 */
#include "ondrel_core/api/documentation_api.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_settings.h"

namespace ondrel {

DocumentationApiOptions DocumentationApiOptions::fromSettings()
{
    DocumentationApiOptions o;
    const QString docs = QString::fromUtf8(settings::docsUrl).trimmed();
    if (!docs.isEmpty()) {
        o.docsBaseUrl = docs;
    } else {
        QString backend = QString::fromUtf8(settings::backendUrl).trimmed();
        // Strips every trailing slash so that appending "/docs" does not double it.
        while (backend.endsWith(QLatin1Char('/')))
            backend.chop(1);
        o.docsBaseUrl = backend + QStringLiteral("/docs");
    }
    return o;
}

namespace {

// Takes its parameters by value because the coroutine may outlive the call; the shared pointer
// keeps the client alive while the request is suspended.
QCoro::Task<QString> fetchText(std::shared_ptr<HttpClient> http, QString url)
{
    AppLogger::info(QStringLiteral("Fetching documentation: %1").arg(url));
    const HttpResponse r =
        co_await http->send(HttpRequest::get(url).withResponseType(HttpResponseType::Text));
    QString text = r.text();
    // An empty body counts as a failure, so a caller that gets a text knows it has content.
    if (text.isEmpty())
        throw StateError(QStringLiteral("Empty documentation response from %1").arg(url));
    co_return text;
}

} // namespace

DocumentationApi::DocumentationApi(DocumentationApiOptions options)
    : m_base(options.docsBaseUrl)
{
    if (m_base.endsWith(QLatin1Char('/')))
        m_base.chop(1);
    HttpClientOptions h;
    h.connectTimeout = options.connectTimeout;
    h.receiveTimeout = options.receiveTimeout;
    h.responseType = HttpResponseType::Text;
    // Manuals and their maps: a few megabytes at most.
    h.deadline = std::chrono::seconds(60);
    h.maxBodyBytes = 10ll * 1024 * 1024;
    h.transport = options.transport;
    m_http = std::make_shared<HttpClient>(h);
}

DocumentationApi::~DocumentationApi() = default;

QString DocumentationApi::resolveUrl(const QString &reference) const
{
    if (reference.startsWith(QLatin1String("http://")) || reference.startsWith(QLatin1String("https://")))
        return reference;
    // "a/b.md" and "/a/b.md" give the same URL, as one leading slash is dropped before joining.
    const QString relative = reference.startsWith(QLatin1Char('/')) ? reference.mid(1) : reference;
    return m_base + QLatin1Char('/') + relative;
}

QCoro::Task<QString> DocumentationApi::fetchManual(QString reference)
{
    return fetchText(m_http, resolveUrl(reference));
}

void DocumentationApi::dispose() { m_http->close(false); }

} // namespace ondrel
