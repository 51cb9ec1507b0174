/*
 * Answers GET requests below "/docs/" with files from one folder, so tests can load manuals over
 * real HTTP. The constructor installs answer() as the fallback of the wrapped TestHttpServer,
 * which also keeps the request list that fetchedPaths() and fetchCount() read. Statuses set
 * through failPath() take precedence over the files on disk.
 */
#include "ondrel_dita/tests/support/manual_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace ondrel::testing {

QString ManualServer::manualsFolder()
{
    // The environment variable wins at run time; the path compiled in is used when it is unset or
    // empty.
    QString root = qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR");
#ifdef ONDREL_SOURCE_DIR
    if (root.isEmpty())
        root = QStringLiteral(ONDREL_SOURCE_DIR);
#endif
    return QDir(root).filePath(QStringLiteral("ondrel_dita/tests/manuals"));
}

ManualServer::ManualServer(QString folder, QHostAddress address)
    : m_folder(folder.isEmpty() ? manualsFolder() : std::move(folder)), m_server(std::move(address))
{
    // The handler keeps this pointer, so the object must stay where it was constructed for as long
    // as the server answers.
    m_server.setFallback([this](const TestHttpRequest &r) { return answer(r); });
}

QString ManualServer::docsBase() const { return m_server.origin() + QStringLiteral("/docs"); }

QString ManualServer::docsUrl(const QString &relative) const { return docsBase() + QLatin1Char('/') + relative; }

QStringList ManualServer::fetchedPaths() const
{
    QStringList out;
    for (const TestHttpRequest &r : m_server.requests())
        out << QString::fromUtf8(r.path);
    return out;
}

int ManualServer::fetchCount(const QString &relative) const
{
    // Compares with the path as it was requested, so a percent-encoded name has to be given in its
    // encoded form.
    return int(fetchedPaths().count(QStringLiteral("/docs/") + relative));
}

TestHttpResponse ManualServer::answer(const TestHttpRequest &request) const
{
    const QString path = QUrl::fromPercentEncoding(request.path);
    static const QString prefix = QStringLiteral("/docs/");
    if (request.method != "GET" || !path.startsWith(prefix))
        return TestHttpResponse::text(404, QStringLiteral("not found"));
    const QString relative = path.mid(prefix.size());
    // Looked up by the decoded path before any file access, so a failure can be set for a file
    // that does not exist.
    if (m_failures.contains(relative))
        return TestHttpResponse::text(m_failures.value(relative), QStringLiteral("failure for the test"));
    const QString clean = QDir::cleanPath(relative);
    // Cleaning first folds inner steps, so "a/../b.dita" becomes "b.dita" and is served. A path
    // that still climbs above the folder, or is absolute as after a doubled slash, gets a 404.
    if (clean.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(clean))
        return TestHttpResponse::text(404, QStringLiteral("not found"));
    QFile file(QDir(m_folder).filePath(clean));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return TestHttpResponse::text(404, QStringLiteral("not found"));
    const QByteArray body = file.readAll();
    const QString suffix = QFileInfo(clean).suffix().toLower();
    QByteArray type = "application/octet-stream";
    if (suffix == QLatin1String("dita") || suffix == QLatin1String("ditamap"))
        type = "application/xml; charset=utf-8";
    else if (suffix == QLatin1String("png"))
        type = "image/png";
    else if (suffix == QLatin1String("svg"))
        type = "image/svg+xml";
    return TestHttpResponse::bytes(200, body, type);
}

} // namespace ondrel::testing
