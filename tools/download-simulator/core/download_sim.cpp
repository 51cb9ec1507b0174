/*
 * Runs two small HTTP servers that together play a firmware look-up and the web page it redirects
 * to. The constructor binds a handler to each server, and start() then opens the listeners the
 * configuration asks for. A look-up records the requested version and answers with a preset reply,
 * or with a redirect built from the port the page listener really has. Following that redirect
 * reaches the page handler, which records the target and returns generated HTML.
 */
#include "tools/download-simulator/core/download_sim.h"

#include "ondrel_core/utils/errors.h"

#include <QUrl>

namespace ondrel::sim {

DownloadSim::DownloadSim(DownloadSimConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_https.setHandler([this](const SimRequest &r) { return handleLookup(r); });
    m_http.setHandler([this](const SimRequest &r) { return handlePage(r); });
}

DownloadSim::~DownloadSim() = default;

// A negative port leaves that listener off. The TLS identity is checked before binding, so a
// missing one gives its own message instead of a listen error.
void DownloadSim::start()
{
    if (m_config.httpsPort >= 0) {
        if (!m_config.tls)
            throw IoException(QStringLiteral("The look-up listener needs a TLS identity"));
        if (!m_https.listen(m_config.address, quint16(m_config.httpsPort), m_config.tls))
            throw IoException(QStringLiteral("HTTPS listen failed: ") + m_https.errorString());
    }
    if (m_config.httpPort >= 0 && !m_http.listen(m_config.address, quint16(m_config.httpPort)))
        throw IoException(QStringLiteral("HTTP listen failed: ") + m_http.errorString());
}

quint16 DownloadSim::httpsPort() const { return m_https.port(); }
quint16 DownloadSim::httpPort() const { return m_http.port(); }

QString DownloadSim::pagesBase() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_config.address.toString());
    if (m_http.port() != 80)
        url.setPort(m_http.port());
    return url.toString();
}

void DownloadSim::setLookupAnswer(const QString &version, LookupAnswer answer) { m_answers.insert(version, answer); }
void DownloadSim::clearLookupAnswers() { m_answers.clear(); }

SimResponse DownloadSim::handleLookup(const SimRequest &request)
{
    if (request.path != QLatin1String("/currentversionget.php"))
        return SimResponse::text(404, "Not found");
    const QString version = request.query.queryItemValue(QStringLiteral("fwvers"), QUrl::FullyDecoded);
    // Recorded before the answer is chosen, so preset versions count too, and a request without
    // fwvers adds an empty string.
    m_lookups << version;
    LookupAnswer answer;
    if (auto it = m_answers.constFind(version); it != m_answers.constEnd()) {
        answer = *it;
    } else {
        QUrl page(pagesBase());
        page.setPath(QStringLiteral("/websetup/Ondrel Websetup %1.html").arg(version));
        page.setQuery(QStringLiteral("ip=0.0.0.0&theme=dark"));
        // Encoding turns the spaces into %20: version b0022500 gives a path ending in
        // "/websetup/Ondrel%20Websetup%20b0022500.html".
        answer.location = page.toEncoded();
    }
    SimResponse response = SimResponse::text(answer.status, request.method == "HEAD" ? QByteArray() : "Moved");
    if (!answer.location.isEmpty())
        response.extraHeaders.append({"Location", answer.location});
    return response;
}

SimResponse DownloadSim::handlePage(const SimRequest &request)
{
    if (!request.path.startsWith(QLatin1String("/websetup/")) || !request.path.endsWith(QLatin1String(".html")))
        return SimResponse::text(404, "Not found");
    m_pages << request.target;
    return SimResponse::text(200, legacyPage(m_config.setupReadDelayMs), "text/html; charset=utf-8");
}

QByteArray DownloadSim::legacyPage(int setupReadDelayMs)
{
    return QByteArrayLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ondrel Websetup</title></head><body>\n"
               "<nav><a id=\"mm_home\" href=\"#\">Home</a> <a id=\"mm_setup\" href=\"#\">Setup</a></nav>\n"
               "<section id=\"page\">home</section>\n"
               "<script>\n"
               "var q = new URLSearchParams(window.location.search);\n"
               "window.activePage = 'home';\n"
               "window.app = { setupgot: { value: null } };\n"
               "window.setupClicks = 0;\n"
               "document.getElementById('mm_setup').addEventListener('click', function (e) {\n"
               "  e.preventDefault();\n"
               "  window.setupClicks += 1;\n"
               "  if (!window.app.setupgot.value) return;\n"
               "  window.activePage = 'setup';\n"
               "  document.getElementById('page').textContent = 'setup';\n"
               "  document.title = 'setup ' + q.get('ip') + ' ' + q.get('lang');\n"
               "});\n"
               "setTimeout(function () { window.app.setupgot.value = { serialno: '2001000000004711' }; }, ")
           + QByteArray::number(setupReadDelayMs)
           + QByteArrayLiteral(");\n"
                               "</script></body></html>\n");
}

} // namespace ondrel::sim
