#include "ondrel_core/utils/rotating_log_writer.h"

#include "ondrel_core/utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace ondrel {

namespace {
const QRegularExpression &fileNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^ondrel-([0-9]+)\\.log$"));
    return pattern;
}

QDateTime fromMicros(qint64 us)
{
    // Floor division so that times before 1970 round towards the past.
    qint64 ms = us / 1000;
    if (us % 1000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

qint64 toMicros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }
} // namespace

RotatingLogWriter::RotatingLogWriter(QString folder, const Clock &clock)
    : m_folder(QDir(folder).absolutePath())
    , m_clock(clock)
{
}

std::shared_ptr<RotatingLogWriter> RotatingLogWriter::create(QString folder, const Clock &clock)
{
    return std::shared_ptr<RotatingLogWriter>(new RotatingLogWriter(std::move(folder), clock));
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
    return (QLatin1Char('[') + AppLogger::levelName(level) + QStringLiteral("] [") + when + QStringLiteral("] ")
            + lines.join(QLatin1Char('\n')) + QLatin1Char('\n'))
        .toUtf8();
}

QList<RotatingLogWriter::LogFile> RotatingLogWriter::listFiles() const
{
    QList<LogFile> files;
    const QDir dir(m_folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (const auto us = creationFromName(name))
            files.append({dir.absoluteFilePath(name), *us});
    }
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
    if (!QDir().mkpath(m_folder))
        throw IoException(QStringLiteral("Cannot create log folder %1").arg(m_folder));
    rotate();
}

void RotatingLogWriter::rotate()
{
    const QDateTime now = m_clock.now();
    m_current.reset();
    m_currentPath.clear();

    QList<LogFile> kept;
    for (const LogFile &f : listFiles()) {
        if (calendarDaysBetween(fromMicros(f.createdUs), now) >= 2) {
            if (!QFile::remove(f.path))
                throw IoException(QStringLiteral("Cannot delete log file %1").arg(f.path));
        } else {
            kept.append(f);
        }
    }
    if (kept.size() > kKeepFiles) {
        for (qsizetype i = kKeepFiles; i < kept.size(); ++i) {
            if (!QFile::remove(kept[i].path))
                throw IoException(QStringLiteral("Cannot delete log file %1").arg(kept[i].path));
        }
    }

    // A file of the same microsecond (a second start in one millisecond) must not be reused.
    qint64 us = toMicros(now);
    QString path;
    do {
        path = QDir(m_folder).absoluteFilePath(QStringLiteral("ondrel-%1.log").arg(us++));
    } while (QFileInfo::exists(path));

    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw IoException(QStringLiteral("Cannot open log file %1: %2").arg(path, file->errorString()));
    m_current = std::move(file);
    m_currentPath = path;
}

void RotatingLogWriter::write(LogLevel level, const QStringList &lines)
{
    if (m_currentPath.isEmpty()) {
        start();
    } else {
        const auto created = creationFromName(QFileInfo(m_currentPath).fileName());
        if (!created || calendarDaysBetween(fromMicros(*created), m_clock.now()) >= 1)
            start();
    }
    const QByteArray entry = formatEntry(level, m_clock.now(), lines);
    if (m_current->write(entry) != entry.size() || !m_current->flush())
        throw IoException(QStringLiteral("Cannot write log file %1: %2").arg(m_currentPath, m_current->errorString()));
}

QCoro::Task<QString> RotatingLogWriter::archiveLogs(QString archiveName, std::optional<QStringList> files)
{
    // Keeps the writer alive for the whole archive.
    const auto self = shared_from_this();
    const QDir dir(m_folder);
    const QString archivePath = dir.absoluteFilePath(archiveName);
    const QString archiveCanonical = QFileInfo(archivePath).absoluteFilePath();

    QStringList sources;
    if (files) {
        for (const QString &f : *files) {
            const QFileInfo info(f);
            if (info.isFile() && info.absoluteFilePath() != archiveCanonical)
                sources << info.absoluteFilePath();
        }
    } else {
        sources = logFiles();
        sources.removeAll(archiveCanonical);
    }

    if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
        throw IoException(QStringLiteral("Cannot delete %1").arg(archivePath));

    if (m_current)
        m_current->flush();

    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate))
        throw IoException(QStringLiteral("Cannot create %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    for (const QString &source : sources) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            zip.close();
            QFile::remove(archivePath);
            throw IoException(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
        }
        QuaZipFile out(&zip);
        const QuaZipNewInfo info(QFileInfo(source).fileName(), source); // name and modification time
        if (!out.open(QIODevice::WriteOnly, info)) {
            zip.close();
            QFile::remove(archivePath);
            throw IoException(QStringLiteral("Cannot add %1 to %2").arg(source, archivePath));
        }
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(256 * 1024);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                break;
            out.write(chunk);
        }
        out.close();
        if (out.getZipError() != 0 || in.error() != QFileDevice::NoError) {
            zip.close();
            QFile::remove(archivePath);
            throw IoException(QStringLiteral("Cannot add %1 to %2").arg(source, archivePath));
        }
    }
    zip.close();
    if (zip.getZipError() != 0)
        throw IoException(QStringLiteral("Cannot write %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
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
