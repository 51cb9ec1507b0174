/*
 * Formats log records and sends each to the console and then to the main output, a line buffer in
 * memory followed by an optional file output. The logging calls go through log() or
 * logWithAddress(), which drop records below Debug or made before init(), bound the length, strip
 * URL secrets and pass the rest to logPrepared(). A failing output is reported on the console
 * instead of reaching the caller. LogBuffer keeps the latest lines and hands new ones to its
 * listeners in a later turn of the event loop.
 */
#include "ondrel_core/utils/app_logger.h"

#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/redact.h"

#include <QMetaObject>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <optional>

// Header-only stack traces; the build picks the backend (libbacktrace for file and line
// where the compiler ships it, else the basic dladdr one).
#include <boost/stacktrace.hpp>

namespace ondrel {

namespace {
// The console entry leaves fileOutput empty; logPrepared() calls only the one of the main logger.
struct Logger {
    LogFileOutput fileOutput; // main logger: buffer first, then this
};

struct LoggerState {
    std::optional<Logger> console; // present after init
    std::optional<Logger> main;    // present after init
    LogArchiver archiver;
};

LoggerState &state()
{
    static LoggerState s;
    return s;
}

ConsoleSink &consoleSink()
{
    static ConsoleSink sink;
    return sink;
}

// A sink that is set replaces stdout altogether. Without one, each line is flushed at once, so it
// is not left in the stdio buffer if the process dies.
void writeConsole(const QString &line)
{
    if (const ConsoleSink &sink = consoleSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString timestamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Only Error and above print a stack, which relies on the order of the LogLevel values. Blank
// pieces are skipped, such as the one that split() leaves after a final newline.
QStringList stackLines(LogLevel level, const QString &stackTrace)
{
    QStringList lines;
    if (level < LogLevel::Error || stackTrace.isEmpty())
        return lines;
    for (const QString &piece : stackTrace.split(QLatin1Char('\n'))) {
        if (!piece.trimmed().isEmpty())
            lines << QStringLiteral("  ") + piece;
    }
    return lines;
}

QStringList printLines(const QString &label, const QString &message, LogLevel level, const QString &stackTrace)
{
    QStringList lines{timestamp() + QLatin1Char(' ') + label + QLatin1Char(' ') + message};
    lines += stackLines(level, stackTrace);
    return lines;
}

// Info becomes ESC[38;5;35mINFO ESC[0m without the space: the label in palette colour 35, then a
// reset so that the message stays plain. A level without a colour keeps the bare label.
QString colouredLabel(LogLevel level)
{
    const int colour = AppLogger::colorFor(level);
    if (colour < 0)
        return AppLogger::labelFor(level);
    return QStringLiteral("\x1b[38;5;%1m%2\x1b[0m").arg(colour).arg(AppLogger::labelFor(level));
}

// An output failed while taking a record: report it on the console, drop the record
// for this output and the ones after it.
void reportOutputFailure(const QString &what)
{
    // Runs inside the catch handlers of logPrepared(), so an exception from here would escape into
    // the code that logged. It writes straight to the console, as going through log() could fail
    // again in the same output.
    try {
        writeConsole(QStringLiteral("Log output failed: ") + what);
        const QString trace = AppLogger::currentStackTrace();
        for (const QString &piece : trace.split(QLatin1Char('\n')))
            if (!piece.trimmed().isEmpty())
                writeConsole(QStringLiteral("  ") + piece);
    } catch (...) {
    }
}

/// `message` is printed as it stands: the callers have taken the queries out of it.
void logPrepared(LogLevel level, const QString &message, const QString &stackTrace = {})
{
    LoggerState &s = state();
    if (s.console) {
        try {
            for (const QString &line : AppLogger::consoleLines(level, message, stackTrace))
                writeConsole(line);
        } catch (const std::exception &e) {
            reportOutputFailure(QString::fromUtf8(e.what()));
        } catch (...) {
            reportOutputFailure(QStringLiteral("unknown failure"));
        }
    }
    if (s.main) {
        // Works on a copy because init() replaces s.main, which would destroy the callable while
        // it is still running.
        const LogFileOutput fileOutput = s.main->fileOutput; // init may run inside an output
        try {
            const QStringList lines = AppLogger::plainLines(level, message, stackTrace);
            if (lines.isEmpty())
                return;
            // The buffer is filled first, so the lines are kept there even if the file output
            // throws.
            for (const QString &line : lines)
                LogBuffer::instance().add(line);
            if (fileOutput)
                fileOutput(level, lines);
        } catch (const Exception &e) {
            reportOutputFailure(e.message());
        } catch (const ProgrammingError &e) {
            reportOutputFailure(e.message());
        } catch (const std::exception &e) {
            reportOutputFailure(QString::fromUtf8(e.what()));
        } catch (...) {
            reportOutputFailure(QStringLiteral("unknown failure"));
        }
    }
}
void log(LogLevel level, const QString &rawMessage, const QString &stackTrace = {})
{
    const LoggerState &s = state();
    // Tested before the message is bounded and stripped, so a dropped record costs neither. Trace
    // records end here.
    if (level < LogLevel::Debug || (!s.console && !s.main))
        return;
    logPrepared(level, stripUrlSecrets(AppLogger::boundedMessage(rawMessage)), stackTrace);
}

void logWithAddress(LogLevel level, const QString &before, const LoggedAddress &address, const QString &after)
{
    const LoggerState &s = state();
    if (level < LogLevel::Debug || (!s.console && !s.main))
        return;
    // Cut as a whole, then only the parts around the address are stripped: a cut may
    // end inside the address, never expose a query of the other parts.
    const QString whole = AppLogger::boundedMessage(before + address.text() + after);
    // With a `before` of 4 characters and an address of 20, addressEnd is 24: characters 0 to 3
    // and those from 24 on are stripped, 4 to 23 stay as they are. If the cut fell earlier, left()
    // and mid() return what there is.
    const qsizetype addressEnd = before.size() + address.text().size();
    QString message = stripUrlSecrets(whole.left(before.size())) + whole.mid(before.size(), address.text().size());
    if (whole.size() > addressEnd)
        message += stripUrlSecrets(whole.mid(addressEnd));
    logPrepared(level, message);
}

} // namespace

QString AppLogger::labelFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return QStringLiteral("TRACE");
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARN");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Fatal: return QStringLiteral("FATAL");
    }
    return QStringLiteral("UNKNOWN");
}

// Indexes into the 256-colour terminal palette, as the 38;5 sequence of colouredLabel() expects;
// -1 means no colour.
int AppLogger::colorFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return 244;
    case LogLevel::Debug: return 12;
    case LogLevel::Info: return 35;
    case LogLevel::Warning: return 208;
    case LogLevel::Error: return 196;
    case LogLevel::Fatal: return 199;
    }
    return -1;
}

QString AppLogger::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return QStringLiteral("trace");
    case LogLevel::Debug: return QStringLiteral("debug");
    case LogLevel::Info: return QStringLiteral("info");
    case LogLevel::Warning: return QStringLiteral("warning");
    case LogLevel::Error: return QStringLiteral("error");
    case LogLevel::Fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("unknown");
}

QString AppLogger::boundedMessage(const QString &message)
{
    if (message.size() <= kMaxMessageChars)
        return message;
    // Sizes count UTF-16 units, so a character outside the basic plane takes two. The result
    // exceeds the limit by the length of the notice.
    qsizetype cut = kMaxMessageChars;
    if (message.at(cut - 1).isHighSurrogate())
        --cut; // never split a character in two
    return message.left(cut) + QStringLiteral("… (message cut, %1 characters in all)").arg(message.size());
}

QString AppLogger::excerpt(const QByteArray &text, qsizetype maxChars)
{
    // At least 1, so that zero or a negative limit can't reach left(), which would return the
    // whole text for a negative length.
    maxChars = std::max<qsizetype>(maxChars, 1);
    // A UTF-8 character has at most 4 bytes: decode no more than that many bytes.
    const QString head = QString::fromUtf8(text.left(maxChars * 4));
    if (head.size() <= maxChars && text.size() <= maxChars * 4)
        return head;
    // For 100 ASCII bytes and maxChars 10, 40 bytes are decoded, 10 characters are kept and the
    // notice says 100 bytes. With maxChars 1 and a surrogate pair in front, the cut drops to 0 and
    // only the notice remains.
    qsizetype cut = std::min(maxChars, head.size());
    if (cut > 0 && head.at(cut - 1).isHighSurrogate())
        --cut;
    return head.left(cut) + QStringLiteral("… (%1 bytes in all)").arg(text.size());
}

QStringList AppLogger::plainLines(LogLevel level, const QString &message, const QString &stackTrace)
{
    return printLines(labelFor(level), message, level, stackTrace);
}

QStringList AppLogger::consoleLines(LogLevel level, const QString &message, const QString &stackTrace)
{
    return printLines(colouredLabel(level), message, level, stackTrace);
}

namespace {
// The stack above `skip` frames of ours (this function's own frame is always skipped);
// a deep call keeps its 64 innermost frames.
BOOST_NOINLINE QString captureStack(std::size_t skip)
{
    // Kept out of line so that its own frame exists and the 1 in 1 + skip removes it. A failed
    // capture gives an empty string, which stackLines() prints as no stack.
    try {
        const boost::stacktrace::stacktrace trace(1 + skip, 64);
        return QString::fromStdString(boost::stacktrace::to_string(trace));
    } catch (...) {
        return {};
    }
}
} // namespace

QString AppLogger::currentStackTrace() { return captureStack(1); }

void AppLogger::init(LogArchiver archiver, LogFileOutput fileOutput)
{
    // The state is set before info() is called, as log() would drop the record otherwise. A second
    // call replaces the archiver and the file output.
    LoggerState &s = state();
    s.archiver = std::move(archiver);
    s.console = Logger{};
    s.main = Logger{std::move(fileOutput)};
    info(QStringLiteral("Logger initialized"));
}

void AppLogger::trace(const QString &message) { log(LogLevel::Trace, message); }
void AppLogger::debug(const QString &message) { log(LogLevel::Debug, message); }
void AppLogger::info(const QString &message) { log(LogLevel::Info, message); }
void AppLogger::warn(const QString &message) { log(LogLevel::Warning, message); }

void AppLogger::debug(const QString &before, const LoggedAddress &address, const QString &after)
{
    logWithAddress(LogLevel::Debug, before, address, after);
}

void AppLogger::info(const QString &before, const LoggedAddress &address, const QString &after)
{
    logWithAddress(LogLevel::Info, before, address, after);
}

void AppLogger::error(const QString &message)
{
    // Repeats the test of log() so that no stack is walked for a record that would be dropped.
    if (!state().console && !state().main)
        return;
    log(LogLevel::Error, message, captureStack(1)); // from the caller of error() on
}

QCoro::Task<QString> AppLogger::archiveLogs()
{
    // The copy lives in the coroutine frame, so the archiver stays alive while suspended even if
    // init() replaces the state. The StateError reaches the caller when the task is awaited.
    const LogArchiver archiver = state().archiver;
    if (!archiver)
        throw StateError(QStringLiteral("AppLogger.archiveLogs called but no archiver was registered via AppLogger.init(archiver: ...)"));
    co_return co_await archiver();
}

// An empty sink brings back the output to stdout.
void AppLogger::setConsoleSink(ConsoleSink sink) { consoleSink() = std::move(sink); }

// Clears the loggers and the archiver; the console sink and the lines and listeners of LogBuffer
// stay.
void AppLogger::resetForTests() { state() = LoggerState{}; }

LogBuffer &LogBuffer::instance()
{
    // Never deleted, so code that logs while static objects are being destroyed still finds it.
    static LogBuffer *buffer = new LogBuffer;
    return *buffer;
}

void LogBuffer::add(const QString &line)
{
    m_lines.append(line);
    if (m_lines.size() > kMaxLines)
        m_lines.removeFirst();
    if (m_listeners.empty())
        return;
    // Only the listeners attached now get this line, in a later turn.
    const quint64 lastListener = m_nextId - 1;
    // Queued, so a listener that logs does not re-enter add(). With m_nextId at 3, lastListener is
    // 2, and a listener that attaches before the delivery gets id 3 and is passed over.
    QMetaObject::invokeMethod(this, [this, line, lastListener] { deliver(line, lastListener); }, Qt::QueuedConnection);
}

void LogBuffer::deliver(const QString &line, quint64 lastListener)
{
    // Copy: a listener may attach or detach others while being called.
    const std::vector<Entry> listeners = m_listeners;
    for (const Entry &entry : listeners) {
        if (entry.id > lastListener)
            break; // ids rise along the list
        // `bound` tells a context that has been destroyed from a listener registered without one,
        // which is still called.
        if (entry.bound && entry.context.isNull())
            continue;
        // Looks in the live list, since the copy still holds listeners that an earlier one has
        // just detached.
        const bool stillAttached = std::any_of(m_listeners.begin(), m_listeners.end(),
                                               [&entry](const Entry &e) { return e.id == entry.id; });
        if (!stillAttached)
            continue;
        try {
            entry.listener(line);
        } catch (...) {
            // A listener's failure must not end the process nor starve the others.
        }
    }
}

QStringList LogBuffer::lines() const { return m_lines; }

quint64 LogBuffer::listen(QObject *context, Listener listener)
{
    const quint64 id = m_nextId++;
    m_listeners.push_back(Entry{id, context, context != nullptr, std::move(listener)});
    // Detaches the listener with its context. Without a context it stays until unlisten() is
    // called with the returned id.
    if (context)
        connect(context, &QObject::destroyed, this, [this, id] { unlisten(id); });
    return id;
}

// An id that is unknown or already removed changes nothing, so an explicit call followed by the
// context's destruction is fine.
void LogBuffer::unlisten(quint64 id)
{
    std::erase_if(m_listeners, [id](const Entry &e) { return e.id == id; });
}

} // namespace ondrel
