#pragma once
// The rotating log files of the application.
//
//   auto writer = RotatingLogWriter::openDefault();      // <app data>/logs, new file
//   AppLogger::init(writer->archiver(), writer->fileOutput());
//
// Files are named "ondrel-<microseconds since the epoch>.log" after their creation time;
// other files in the folder are never touched. At every start and at the first record of
// a new calendar day (local dates, so daylight-saving days count as one day) the writer
// deletes files created two or more calendar days back, keeps only the 7 newest when 8
// or more remain, and opens a new file. Each record is appended synchronously as
// "[level] [local ISO time] lines...\n".
//
// An old file that cannot be deleted (on Windows, another instance may hold it open)
// stays; the new file is opened all the same and one warning per run says so. When the
// new file cannot be opened, entries go on into the previous one. Other file failures
// are thrown as IoException. The archive is written on a worker thread, one at a time.
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ondrel {

class RotatingLogWriter : public std::enable_shared_from_this<RotatingLogWriter> {
public:
    static constexpr int kKeepFiles = 7;
    static inline const QString kArchiveName = QStringLiteral("log.zip");

    /// Deletes one file; false when it could not be deleted.
    using FileRemover = std::function<bool(const QString &path)>;

    /// A writer on `folder` (created with its parents on start). Call start() next.
    /// `remove` deletes old files (default QFile::remove).
    static std::shared_ptr<RotatingLogWriter> create(QString folder, const Clock &clock = Clock::system(),
                                                     FileRemover remove = {});
    /// The "logs" folder in the application data directory, created and started.
    static std::shared_ptr<RotatingLogWriter> openDefault(const Clock &clock = Clock::system());
    /// "<application data directory>/logs".
    static QString defaultFolder();

    /// Creates the folder, prunes, and opens a new current file.
    void start();
    /// Appends one entry for the record (rotating first on a new calendar day).
    void write(LogLevel level, const QStringList &lines);
    /// Writes `archiveName` into the folder with the given files (default: every log
    /// file, newest first; of a given list only existing files) and yields its path.
    /// An existing archive of that name is replaced; it never contains itself. The files
    /// are read and compressed on a worker thread; a second call waits for the first.
    QCoro::Task<QString> archiveLogs(QString archiveName = kArchiveName, std::optional<QStringList> files = std::nullopt);

    /// For AppLogger::init; they keep the writer alive.
    LogFileOutput fileOutput();
    LogArchiver archiver();

    QString folder() const { return m_folder; }
    /// Absolute path of the file that receives entries; empty before start().
    QString currentFile() const { return m_currentPath; }
    /// Absolute paths of the log files, newest first.
    QStringList logFiles() const;

    /// Creation time (µs since the epoch) read from a log file name; none for a name of
    /// another form.
    static std::optional<qint64> creationFromName(const QString &fileName);
    /// Calendar days from the local date of `from` to the local date of `to`.
    static qint64 calendarDaysBetween(const QDateTime &from, const QDateTime &to);
    /// The entry text of one record, with its closing line break.
    static QByteArray formatEntry(LogLevel level, const QDateTime &at, const QStringList &lines);

private:
    RotatingLogWriter(QString folder, const Clock &clock, FileRemover remove);
    struct LogFile {
        QString path;
        qint64 createdUs;
    };
    QList<LogFile> listFiles() const;
    void rotate();
    void warnOnce(bool &warned, const QString &message);

    QString m_folder;
    const Clock &m_clock;
    FileRemover m_remove;
    QString m_currentPath;
    std::unique_ptr<QFile> m_current;
    // A failed switch to a new file is not retried before this local date.
    QDate m_noRotationBefore;
    // Warnings of this run, said once each; given to the logger after the next entry
    // (the writer is itself the logger's file output).
    bool m_warnedUndeletable = false;
    bool m_warnedUnopenable = false;
    QStringList m_pendingWarnings;
    // The archive being written, if any.
    QFuture<void> m_archiving;
};

} // namespace ondrel
