/*
 * Keeps a folder of log files named after their creation time, appends records to the current one
 * and packs files into a zip on request. A record enters through write(), which rotates if a new
 * local day has begun, then appends and flushes on the calling thread. Age is read from the file
 * names alone, so listing, expiry and the day check need no index. start() makes the folder before
 * rotate() prunes it and opens a file; write() calls start() itself when needed. Troubles that do
 * not stop logging wait in m_pendingWarnings until an entry is written. archiveLogs() leaves the
 * packing to a worker thread.
 */
#include "ondrel_core/utils/rotating_log_writer.h"

#include "ondrel_core/utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <algorithm>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace ondrel {

namespace {
const QRegularExpression &fileNamePattern()
{
    // The whole name must match, so a file such as ondrel-12.log.bak is neither listed nor
    // deleted.
    static const QRegularExpression pattern(QStringLiteral("^ondrel-([0-9]+)\\.log$"));
    return pattern;
}

QDateTime fromMicros(qint64 us)
{
    // Floor division so that times before 1970 round towards the past.
    qint64 ms = us / 1000;
    // Integer division truncates towards zero: -1500 / 1000 gives -1 with remainder -500, so one
    // more is taken off to reach -2.
    if (us % 1000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// The clock gives milliseconds, so the last three digits are 0 here; rotate() counts up in them
// when a name is taken.
qint64 toMicros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }
} // namespace

// The folder is made absolute at once, so a later change of the working directory does not move
// the logs. The clock is held by reference and must outlive the writer.
RotatingLogWriter::RotatingLogWriter(QString folder, const Clock &clock, FileRemover remove)
    : m_folder(QDir(folder).absolutePath())
    , m_clock(clock)
    , m_remove(remove ? std::move(remove) : FileRemover([](const QString &path) { return QFile::remove(path); }))
{
}

std::shared_ptr<RotatingLogWriter> RotatingLogWriter::create(QString folder, const Clock &clock, FileRemover remove)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr has to own the
    // writer because archiveLogs(), fileOutput() and archiver() call shared_from_this().
    return std::shared_ptr<RotatingLogWriter>(new RotatingLogWriter(std::move(folder), clock, std::move(remove)));
}

QString RotatingLogWriter::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
}

std::shared_ptr<RotatingLogWriter> RotatingLogWriter::openDefault(const Clock &clock)
{
    auto writer = create(defaultFolder(), clock);
    writer->start();
    return writer;
}

std::optional<qint64> RotatingLogWriter::creationFromName(const QString &fileName)
{
    const auto m = fileNamePattern().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 us = m.capturedView(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt; // more digits than a time can have
    return us;
}

// From 23:59 on one day to 00:01 on the next gives 1, though two minutes passed. The result is
// negative when `to` has the earlier date.
qint64 RotatingLogWriter::calendarDaysBetween(const QDateTime &from, const QDateTime &to)
{
    // Count dates, not 24-hour spans: a day with a daylight-saving change lasts 23 or 25
    // hours and still is one day.
    return from.toLocalTime().date().daysTo(to.toLocalTime().date());
}

QByteArray RotatingLogWriter::formatEntry(LogLevel level, const QDateTime &at, const QStringList &lines)
{
    const QDateTime local = at.toLocalTime();
    const QString when = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Only the first line of a record carries level and time; its other lines follow bare.
    return (QLatin1Char('[') + AppLogger::levelName(level) + QStringLiteral("] [") + when + QStringLiteral("] ")
            + lines.join(QLatin1Char('\n')) + QLatin1Char('\n'))
        .toUtf8();
}

QList<RotatingLogWriter::LogFile> RotatingLogWriter::listFiles() const
{
    QList<LogFile> files;
    const QDir dir(m_folder);
    // Hidden and system files are listed too, so a log file with such an attribute still expires
    // and counts towards the limit.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (const auto us = creationFromName(name))
            files.append({dir.absoluteFilePath(name), *us});
    }
    // rotate() cuts this list by index and relies on newest first. ondrel-5.log and ondrel-05.log
    // carry the same time, so the path breaks the tie.
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        return a.createdUs != b.createdUs ? a.createdUs > b.createdUs : a.path > b.path;
    });
    return files;
}

QStringList RotatingLogWriter::logFiles() const
{
    QStringList paths;
    for (const LogFile &f : listFiles())
        paths << f.path;
    return paths;
}

void RotatingLogWriter::start()
{
    // mkpath also succeeds when the folder exists, so write() can come through here at each
    // rotation and bring back a folder deleted meanwhile.
    if (!QDir().mkpath(m_folder))
        throw IoException(QStringLiteral("Cannot create log folder %1").arg(m_folder));
    rotate();
}

void RotatingLogWriter::warnOnce(bool &warned, const QString &message)
{
    if (warned)
        return;
    warned = true;
    m_pendingWarnings << message;
}

void RotatingLogWriter::rotate()
{
    const QDateTime now = m_clock.now();
    // Closed first: an open file could not be deleted on Windows when it has expired.
    const QString previousPath = m_currentPath;
    m_current.reset();

    QStringList undeletable;
    auto remove = [&](const QString &path) {
        if (!m_remove(path))
            undeletable << QFileInfo(path).fileName();
    };
    QList<LogFile> kept;
    for (const LogFile &f : listFiles()) {
        // Age goes by date: at any hour of the 10th, a file from the 9th passes this test and one
        // from the 8th is deleted.
        if (calendarDaysBetween(fromMicros(f.createdUs), now) >= 2)
            remove(f.path);
        else
            kept.append(f);
    }
    // The new file is not counted yet. With 9 files left, indexes 7 and 8 are deleted, and the new
    // file becomes the eighth.
    for (qsizetype i = kKeepFiles; i < kept.size(); ++i)
        remove(kept[i].path);

    // A file of the same microsecond (a second start in one millisecond) must not be reused.
    qint64 us = toMicros(now);
    QString path;
    do {
        // If ondrel-5000.log is taken, ondrel-5001.log is tried next; it still parses as a time
        // and sorts as the newer one.
        path = QDir(m_folder).absoluteFilePath(QStringLiteral("ondrel-%1.log").arg(us++));
    } while (QFileInfo::exists(path));

    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_current = std::move(file);
        m_currentPath = path;
        // A successful switch lifts the block that an earlier failed one may have set.
        m_noRotationBefore = {};
    } else {
        const QString reason = file->errorString();
        auto previous = std::make_unique<QFile>(previousPath);
        // Append keeps the entries already there, where WriteOnly alone would truncate the file.
        // If the pruning above deleted it, opening creates it again under its old name.
        if (previousPath.isEmpty() || !previous->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // With an empty path the next write() goes through start() again, so logging can
            // resume once a file opens.
            m_currentPath.clear();
            throw IoException(QStringLiteral("Cannot open log file %1: %2").arg(path, reason));
        }
        // Keep writing where we were; try again on the next day rather than at every record.
        m_current = std::move(previous);
        m_noRotationBefore = now.toLocalTime().date().addDays(1);
        warnOnce(m_warnedUnopenable, QStringLiteral("Cannot open new log file %1 (%2); logging goes on in %3")
                                         .arg(QFileInfo(path).fileName(), reason, QFileInfo(previousPath).fileName()));
    }
    // Reported only now because the message names the file in which logging goes on, and that is
    // settled just above.
    if (!undeletable.isEmpty()) {
        const bool many = undeletable.size() > 1;
        warnOnce(m_warnedUndeletable,
                 QStringLiteral("Cannot delete old log %1 %2 (another program may hold %3 open); logging goes on in %4")
                     .arg(many ? QStringLiteral("files") : QStringLiteral("file"),
                          undeletable.join(QStringLiteral(", ")), many ? QStringLiteral("them") : QStringLiteral("it"),
                          QFileInfo(m_currentPath).fileName()));
    }
}

void RotatingLogWriter::write(LogLevel level, const QStringList &lines)
{
    const QDateTime now = m_clock.now();
    // The path is empty before the first start and after a rotation that could open no file.
    // Otherwise the day check runs, unless a failed switch has set a date to wait for; an invalid
    // date means no block.
    if (m_currentPath.isEmpty()) {
        start();
    } else if (!m_noRotationBefore.isValid() || now.toLocalTime().date() >= m_noRotationBefore) {
        const auto created = creationFromName(QFileInfo(m_currentPath).fileName());
        if (!created || calendarDaysBetween(fromMicros(*created), now) >= 1)
            start();
    }
    const QByteArray entry = formatEntry(level, now, lines);
    // Flushing hands each entry to the operating system, so it outlasts a crash of this process.
    // When this throws, queued warnings stay for a later call.
    if (m_current->write(entry) != entry.size() || !m_current->flush())
        throw IoException(QStringLiteral("Cannot write log file %1: %2").arg(m_currentPath, m_current->errorString()));
    // After this entry, so that the warning's own entry (this writer again, through the
    // logger) finds a current file and does not rotate.
    while (!m_pendingWarnings.isEmpty())
        AppLogger::warn(m_pendingWarnings.takeFirst());
}

namespace {
// Runs on a worker thread: only values in, only values out.
QString writeArchive(const QString &archivePath, const QStringList &sources)
{
    // An empty result means success, any other text is the reason for the failure. The earlier
    // archive goes first, so a run that fails later does not bring it back.
    if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
        return QStringLiteral("Cannot delete %1").arg(archivePath);

    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate))
        return QStringLiteral("Cannot create %1 (zip error %2)").arg(archivePath).arg(zip.getZipError());
    // Closing comes first because Windows does not delete an open file. Removing it keeps a
    // partial archive from passing for a whole one.
    auto fail = [&](const QString &message) {
        zip.close();
        QFile::remove(archivePath);
        return message;
    };
    for (const QString &source : sources) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
        QuaZipFile out(&zip);
        const QuaZipNewInfo info(QFileInfo(source).fileName(), source); // name and modification time
        if (!out.open(QIODevice::WriteOnly, info))
            return fail(QStringLiteral("Cannot add %1 to %2").arg(source, archivePath));
        while (!in.atEnd()) {
            // Reading in pieces of 256 KiB keeps memory use flat however large a log has grown.
            const QByteArray chunk = in.read(256 * 1024);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                break;
            if (out.write(chunk) != chunk.size())
                break;
        }
        // Closing writes out what the compressor still holds, so errors are checked after it.
        out.close();
        if (out.getZipError() != 0 || in.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Cannot add %1 to %2").arg(source, archivePath));
    }
    // The zip's central directory is written on closing, so the archive can still fail after all
    // entries went in.
    zip.close();
    if (zip.getZipError() != 0) {
        QFile::remove(archivePath);
        return QStringLiteral("Cannot write %1 (zip error %2)").arg(archivePath).arg(zip.getZipError());
    }
    return {};
}
} // namespace

QCoro::Task<QString> RotatingLogWriter::archiveLogs(QString archiveName, std::optional<QStringList> files)
{
    // Keeps the writer alive for the whole archive.
    const auto self = shared_from_this();
    // One archive at a time: two would write the same file.
    while (m_archiving.isRunning()) {
        // A copy is awaited because m_archiving may be replaced during the suspension. The loop
        // then looks again, since another waiting call may have started its archive first.
        const QFuture<void> before = m_archiving;
        co_await before;
    }

    const QDir dir(m_folder);
    const QString archivePath = dir.absoluteFilePath(archiveName);
    const QString archiveCanonical = QFileInfo(archivePath).absoluteFilePath();

    QStringList sources;
    if (files) {
        for (const QString &f : *files) {
            const QFileInfo info(f);
            // The archive's own path is left out because writeArchive() deletes that file before
            // it reads the sources.
            if (info.isFile() && info.absoluteFilePath() != archiveCanonical)
                sources << info.absoluteFilePath();
        }
    } else {
        sources = logFiles();
        // This matters when archiveName itself has the form of a log file name; others are not in
        // the list.
        sources.removeAll(archiveCanonical);
    }

    // The worker reads through file handles of its own and sees only what has left this one's
    // buffer.
    if (m_current)
        m_current->flush();

    // Reading and compressing megabytes of logs would freeze the window: a worker does it.
    const QFuture<QString> work = QtConcurrent::run(writeArchive, archivePath, sources);
    // There is no co_await between the loop above and this line, so on one thread no second call
    // can slip in and start a worker too.
    m_archiving = QFuture<void>(work);
    const QString failure = co_await work;
    // The worker reports by value, so the exception is raised here and reaches whoever awaits the
    // archive.
    if (!failure.isEmpty())
        throw IoException(failure);
    co_return archivePath;
}

LogFileOutput RotatingLogWriter::fileOutput()
{
    auto self = shared_from_this();
    return [self](LogLevel level, const QStringList &lines) { self->write(level, lines); };
}

LogArchiver RotatingLogWriter::archiver()
{
    auto self = shared_from_this();
    return [self]() { return self->archiveLogs(); };
}

} // namespace ondrel
