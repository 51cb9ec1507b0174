#pragma once
// The process-wide application logger.
//
//   AppLogger::info(QStringLiteral("Device found at %1").arg(ip));
//   AppLogger::error(QStringLiteral("Upload failed: %1").arg(describeFailure(e)));
//
// Before AppLogger::init the five log operations do nothing. Trace records are
// discarded everywhere. Logging never throws towards its caller.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <functional>

namespace ondrel {

enum class LogLevel { Trace, Debug, Info, Warning, Error, Fatal };

/// Receives every record of the main logger after the buffer: its level and its
/// printed lines. May throw; the logger reports that on the console and drops the record.
using LogFileOutput = std::function<void(LogLevel level, const QStringList &lines)>;
/// Writes an archive of all log files and yields its path.
using LogArchiver = std::function<QCoro::Task<QString>()>;

class AppLogger {
public:
    AppLogger() = delete;

    static void init(LogArchiver archiver, LogFileOutput fileOutput);
    static void trace(const QString &message);
    static void debug(const QString &message);
    static void info(const QString &message);
    static void warn(const QString &message);
    static void error(const QString &message);
    /// Throws StateError when no archiver was registered.
    static QCoro::Task<QString> archiveLogs();

    /// The printed lines of one record (plain label); exposed for the log writer and tests.
    static QStringList plainLines(LogLevel level, const QString &message, const QString &stackTrace = {});
    static QString labelFor(LogLevel level);

    /// Test hook: forget init (loggers and archiver).
    static void resetForTests();
};

/// The last 5000 plain lines, with a stream of new lines delivered after add returns.
class LogBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5000;
    static LogBuffer &instance();

    void add(const QString &line);
    /// A copy of the lines now, oldest first.
    QStringList lines() const;

signals:
    /// Emitted in a later event-loop turn for every added line.
    void lineAdded(const QString &line);

private:
    LogBuffer() = default;
    QStringList m_lines;
};

} // namespace ondrel
