/*
 * Checks the release document and supplies the rules an update run applies to it: which build
 * numbers count, how progress is scaled, what the package file is called and whether its digest
 * fits. Parsing is the gate, since a release is filled in only after the type, digest and path
 * checks have passed. Hashing keeps its state in a stream object that moves forward one block at a
 * time, so the digest may be taken only after the last block. Failures are wrapped in an exception
 * that turns its cause into text at construction.
 */
#include "ondrel_setup_app/update/windows_release.h"

#include "ondrel_core/http/http_types.h"
#include "ondrel_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace ondrel {

QString updateChannelName(UpdateChannel channel)
{
    switch (channel) {
    case UpdateChannel::stable:
        return QStringLiteral("stable");
    }
    return QStringLiteral("stable");
}

QString updateFailureName(UpdateFailure failure)
{
    // There is no default label, so a compiler can warn when an enumerator is added; the return
    // after the switch serves values outside the enum.
    switch (failure) {
    case UpdateFailure::download:
        return QStringLiteral("download");
    case UpdateFailure::integrity:
        return QStringLiteral("integrity");
    case UpdateFailure::launch:
        return QStringLiteral("launch");
    }
    return QStringLiteral("download");
}

namespace {

// contains() has to come first in both checks, because at() throws on a missing key.
bool isText(const Json &doc, const char *key) { return doc.contains(key) && doc.at(key).is_string(); }
bool isInteger(const Json &doc, const char *key) { return doc.contains(key) && doc.at(key).is_number_integer(); }
QString text(const Json &doc, const char *key) { return QString::fromStdString(doc.at(key).get<std::string>()); }
qint64 integer(const Json &doc, const char *key) { return doc.at(key).get<qint64>(); }

QString messageFor(UpdateFailure failure, const QString &causeText, bool hasCause)
{
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the cause's
    // text is left as it is.
    return QStringLiteral("UpdateException(%1: %2)")
        .arg(updateFailureName(failure), hasCause ? causeText : QStringLiteral("null"));
}

} // namespace

std::optional<WindowsRelease> WindowsRelease::tryParse(const Json &document)
{
    try {
        if (!document.is_object())
            return std::nullopt;
        if (!isText(document, "msixVersion") || !isInteger(document, "build") ||
            !isInteger(document, "minSupportedBuild") || !isInteger(document, "size") ||
            !isText(document, "sha256") || !isText(document, "downloadPath"))
            return std::nullopt;
        // Static, so the pattern is built once and not at each parse.
        static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
        const QString sha = text(document, "sha256");
        if (!digest.match(sha).hasMatch())
            return std::nullopt;
        const QString path = text(document, "downloadPath");
        if (!path.startsWith(QLatin1String(kWindowsDownloadPrefix)))
            return std::nullopt;
        WindowsRelease r;
        r.msixVersion = text(document, "msixVersion");
        r.build = integer(document, "build");
        r.minSupportedBuild = integer(document, "minSupportedBuild");
        // The sign is not checked: a size of 0 or less is accepted, and downloadFraction() then
        // reports no progress unless the download announces a length.
        r.size = integer(document, "size");
        r.sha256 = sha;
        r.downloadPath = path;
        return r;
    } catch (const std::exception &) {
        // An integer beyond 64 bits, for instance.
        return std::nullopt;
    }
}

// Writes the same six keys that tryParse() reads; renaming one here means renaming it there too.
Json WindowsRelease::toJson() const
{
    return Json{{"msixVersion", msixVersion.toStdString()}, {"build", build},
                {"minSupportedBuild", minSupportedBuild}, {"size", size},
                {"sha256", sha256.toStdString()}, {"downloadPath", downloadPath.toStdString()}};
}

QString WindowsRelease::toString() const
{
    return QStringLiteral("WindowsRelease(%1, build %2, min %3, %4 bytes)")
        .arg(msixVersion).arg(build).arg(minSupportedBuild).arg(size);
}

QString describeUpdateCause(const std::exception_ptr &cause)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so an absent cause has to leave here
    // with an empty text.
    if (!cause)
        return {};
    // Rethrowing lets the catch clauses sort the stored failure by type. They run from specific to
    // general: behind std::exception, the HTTP clause would lose its fuller description.
    try {
        std::rethrow_exception(cause);
    } catch (const HttpException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Initialisation order matters. The base message is built while `cause` still holds its value;
// `cause` is then moved into m_cause, so the text must be read from m_cause, which is declared
// before m_causeText.
UpdateException::UpdateException(UpdateFailure failure, std::exception_ptr cause)
    : Exception(messageFor(failure, describeUpdateCause(cause), bool(cause))), m_failure(failure),
      m_cause(std::move(cause)), m_causeText(describeUpdateCause(m_cause))
{
}

bool shouldCheckForUpdates(const QString &buildNumber)
{
    bool ok = false;
    // The whole text must be a number: "2" gives true, while "1.4.0" leaves ok false and so gives
    // false.
    const qlonglong n = buildNumber.toLongLong(&ok);
    return ok && n > 1;
}

QUrl publicStableDownloadUri(const QString &backendBaseUrl)
{
    QString base = backendBaseUrl;
    // A base ending in "//" loses both slashes, so the joined address has exactly one before
    // "api".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/api/v1/app/windows/download/stable/latest"));
}

QUrl publicStableDownloadUri() { return publicStableDownloadUri(QString::fromUtf8(settings::backendUrl)); }

// File and hash sit behind shared pointers, so a copy of the stream shares the read position and
// the running digest with the original.
Sha256FileStream::Sha256FileStream(const QString &path)
    : m_path(path), m_file(std::make_shared<QFile>(path)),
      m_hash(std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256))
{
    if (!m_file->open(QIODevice::ReadOnly))
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(path, m_file->errorString()));
}

bool Sha256FileStream::step()
{
    // Blocks are at most 262144 bytes. A file of 600000 bytes takes three steps (262144, 262144,
    // 75712), and the third returns false.
    const QByteArray block = m_file->read(256 * 1024);
    // read() also gives an empty block on failure; without this test a broken read would pass for
    // the end of the file and yield the digest of a part.
    if (m_file->error() != QFileDevice::NoError)
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(m_path, m_file->errorString()));
    m_hash->addData(block);
    return !block.isEmpty() && !m_file->atEnd();
}

QString Sha256FileStream::hex() const { return QString::fromLatin1(m_hash->result().toHex()); }

QString sha256OfFile(const QString &path)
{
    Sha256FileStream stream(path);
    // The work happens in the condition. An empty file still takes one step, which adds nothing
    // and ends the loop.
    while (stream.step()) {
    }
    return stream.hex();
}

bool sha256Matches(const QString &path, const QString &expected)
{
    return sha256OfFile(path) == expected.toLower();
}

std::optional<double> downloadFraction(qint64 received, qint64 announced, qint64 releaseSize)
{
    // With 50 bytes received, -1 announced and a release size of 200, the total is 200 and the
    // result 0.25. With 300 received it would be 1.5, cut to 1.
    const qint64 total = announced > 0 ? announced : releaseSize;
    if (total <= 0)
        return std::nullopt;
    const double f = double(received) / double(total);
    return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
}

QString installerFileName(const QString &msixVersion)
{
    QString safe = msixVersion;
    // Replaces one character by one, so "1.2/3 b" becomes "1.2_3_b". Different versions can share
    // a name: "1/2" and "1:2" both give "1_2".
    for (QChar &c : safe) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!ok)
            c = QLatin1Char('_');
    }
    return QStringLiteral("ondrel_setup_app_%1.msix").arg(safe);
}

} // namespace ondrel
