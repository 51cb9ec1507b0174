#include "ondrel_core/utils/app_logger.h"

#include "ondrel_core/utils/errors.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <optional>

namespace ondrel {

namespace {
struct LoggerState {
    bool initialised = false;
    LogArchiver archiver;
    LogFileOutput fileOutput;
};

LoggerState &state()
{
    static LoggerState s;
    return s;
}

QString timestamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

int colorFor(LogLevel level)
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

void log(LogLevel level, const QString &message, const QString &stackTrace = {})
{
    LoggerState &s = state();
    if (!s.initialised || level < LogLevel::Debug)
        return;
    const QString stamp = timestamp();
    QStringList stackLines;
    if (level >= LogLevel::Error) {
        for (const QString &piece : stackTrace.split(QLatin1Char('\n'))) {
            if (!piece.trimmed().isEmpty())
                stackLines << QStringLiteral("  ") + piece;
        }
    }
    const QString coloured = QStringLiteral("\x1b[38;5;%1m%2\x1b[0m").arg(colorFor(level)).arg(AppLogger::labelFor(level));
    QByteArray console = (stamp + QLatin1Char(' ') + coloured + QLatin1Char(' ') + message).toUtf8() + '\n';
    for (const QString &l : stackLines)
        console += l.toUtf8() + '\n';
    std::fwrite(console.constData(), 1, size_t(console.size()), stdout);
    std::fflush(stdout);

    QStringList lines{stamp + QLatin1Char(' ') + AppLogger::labelFor(level) + QLatin1Char(' ') + message};
    lines += stackLines;
    for (const QString &l : lines)
        LogBuffer::instance().add(l);
    if (s.fileOutput) {
        try {
            s.fileOutput(level, lines);
        } catch (const std::exception &e) {
            std::fprintf(stdout, "Log output failed: %s\n", e.what());
        }
    }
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

QStringList AppLogger::plainLines(LogLevel level, const QString &message, const QString &stackTrace)
{
    QStringList lines{timestamp() + QLatin1Char(' ') + labelFor(level) + QLatin1Char(' ') + message};
    if (level >= LogLevel::Error) {
        for (const QString &piece : stackTrace.split(QLatin1Char('\n')))
            if (!piece.trimmed().isEmpty())
                lines << QStringLiteral("  ") + piece;
    }
    return lines;
}

void AppLogger::init(LogArchiver archiver, LogFileOutput fileOutput)
{
    LoggerState &s = state();
    s.archiver = std::move(archiver);
    s.fileOutput = std::move(fileOutput);
    s.initialised = true;
    info(QStringLiteral("Logger initialized"));
}

void AppLogger::trace(const QString &message) { log(LogLevel::Trace, message); }
void AppLogger::debug(const QString &message) { log(LogLevel::Debug, message); }
void AppLogger::info(const QString &message) { log(LogLevel::Info, message); }
void AppLogger::warn(const QString &message) { log(LogLevel::Warning, message); }
void AppLogger::error(const QString &message) { log(LogLevel::Error, message); }

QCoro::Task<QString> AppLogger::archiveLogs()
{
    if (!state().archiver)
        throw StateError(QStringLiteral("AppLogger.archiveLogs called but no archiver was registered via AppLogger.init(archiver: ...)"));
    co_return co_await state().archiver();
}

void AppLogger::resetForTests() { state() = LoggerState{}; }

LogBuffer &LogBuffer::instance()
{
    static LogBuffer *buffer = new LogBuffer;
    return *buffer;
}

void LogBuffer::add(const QString &line)
{
    m_lines.append(line);
    if (m_lines.size() > kMaxLines)
        m_lines.removeFirst();
    QMetaObject::invokeMethod(this, [this, line] { emit lineAdded(line); }, Qt::QueuedConnection);
}

QStringList LogBuffer::lines() const { return m_lines; }

} // namespace ondrel
