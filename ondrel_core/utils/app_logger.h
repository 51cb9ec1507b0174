#pragma once
// The process-wide application logger.
//
//   AppLogger::info(QStringLiteral("Device found at %1").arg(ip));
//   AppLogger::error(QStringLiteral("Upload failed: %1").arg(describeFailure(e)));
//
// A record prints as "HH:mm:ss.zzz LABEL message" (local time), followed for errors by
// the lines of the current stack trace, each indented by two blanks. Every record goes
// to the console (label coloured), then to LogBuffer, then to the log-file output given
// to init. Before init the five log operations do nothing. Trace records are discarded
// everywhere. Logging never throws towards its caller: an output that throws is reported
// on the console and skipped (with the outputs after it) for that record.
//
// Never put a secret into a message: see redact.h. The query of every http(s) address in
// a message is removed before it is printed; a query that belongs in the line travels as
// a LoggedAddress (secrets masked) and is printed as it stands.
#include "ondrel_core/utils/redact.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <functional>
#include <vector>

namespace ondrel {

enum class LogLevel { Trace, Debug, Info, Warning, Error, Fatal };

/// Receives every record of the main logger after the buffer: its level and its
/// printed lines. May throw; the logger reports that on the console and drops the record.
using LogFileOutput = std::function<void(LogLevel level, const QStringList &lines)>;
/// Writes an archive of all log files and yields its path.
using LogArchiver = std::function<QCoro::Task<QString>()>;
/// Writes one console line (without line break); standard output by default.
using ConsoleSink = std::function<void(const QString &line)>;

class AppLogger {
public:
    AppLogger() = delete;

    /// Longest message a record keeps; a longer one keeps its first characters and
    /// names its full size, so one line (in the console, the buffer and the file) never
    /// grows with the text handed in.
    static constexpr qsizetype kMaxMessageChars = 2000;
    /// The message as a record keeps it (see kMaxMessageChars).
    static QString boundedMessage(const QString &message);
    /// A short excerpt of text that came from elsewhere (an answer's body): at most
    /// `maxChars` characters, followed by "… (N bytes in all)" when it was cut. Only the
    /// excerpt is decoded (UTF-8, malformed bytes replaced).
    static QString excerpt(const QByteArray &text, qsizetype maxChars = 500);

    /// Keeps the archiver, sets up the console and the main logger (buffer, then
    /// `fileOutput`; either may be empty) and logs "Logger initialized". A second call
    /// replaces both loggers and the archiver.
    static void init(LogArchiver archiver, LogFileOutput fileOutput);
    static void trace(const QString &message);
    static void debug(const QString &message);
    static void info(const QString &message);
    static void warn(const QString &message);
    /// A record whose message is `before`, the address with its masked query, then
    /// `after`. Only `before` and `after` lose the queries of addresses written in them.
    static void debug(const QString &before, const LoggedAddress &address, const QString &after = {});
    static void info(const QString &before, const LoggedAddress &address, const QString &after = {});
    /// Logs at error level with the stack trace of this call.
    static void error(const QString &message);
    /// Yields the path of the archive the registered archiver wrote. Throws StateError
    /// when no archiver was registered; archiver failures reach the caller.
    static QCoro::Task<QString> archiveLogs();

    /// The plain printed lines of one record (first line, then the indented non-blank
    /// stack lines for error and fatal records).
    static QStringList plainLines(LogLevel level, const QString &message, const QString &stackTrace = {});
    /// The console lines: as plainLines, with the label wrapped in its 256-colour code.
    static QStringList consoleLines(LogLevel level, const QString &message, const QString &stackTrace = {});
    /// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
    static QString labelFor(LogLevel level);
    /// The level's colour in the 256-colour palette, -1 for none.
    static int colorFor(LogLevel level);
    /// The level's lower-case name as the log file writes it ("warning" for Warning).
    static QString levelName(LogLevel level);
    /// The stack of the caller, one frame per line; empty where none can be had.
    static QString currentStackTrace();

    /// Redirects the console (tests); an empty sink restores standard output.
    static void setConsoleSink(ConsoleSink sink);
    /// Test hook: forget init (loggers and archiver); the console sink stays.
    static void resetForTests();
};

/// The last 5000 plain lines, with a stream of new lines.
///
/// A listener receives every line added after it attached, in order, each in a later
/// event-loop turn than the add call (never inside it); a listener attached after a line
/// was added does not receive that line, even if it attached before the delivery.
class LogBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5000;
    using Listener = std::function<void(const QString &line)>;

    static LogBuffer &instance();

    void add(const QString &line);
    /// A copy of the lines now, oldest first; later additions do not change it.
    QStringList lines() const;

    /// Attaches a listener for lines added from now on. It stays attached until `context`
    /// (may be null) is destroyed or unlisten is called with the returned id.
    quint64 listen(QObject *context, Listener listener);
    void unlisten(quint64 id);

private:
    LogBuffer() = default;
    void deliver(const QString &line, quint64 lastListener);

    struct Entry {
        quint64 id;
        QPointer<QObject> context;
        bool bound; // has a context whose end detaches it
        Listener listener;
    };
    QStringList m_lines;
    std::vector<Entry> m_listeners;
    quint64 m_nextId = 1;
};

} // namespace ondrel
