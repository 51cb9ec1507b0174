#pragma once
// The two failure families of the app.
//
//  * ondrel::Exception: failures that are expected to happen at run time: input and
//    output, HTTP, bad formats and the app's own exceptions with an English message.
//    A handler that logs and carries on, and every retry, catches this family only.
//  * ondrel::ProgrammingError: misuse (wrong type, missing value, wrong state). These
//    pass through such handlers; only a flow's outermost boundary catches them.
#include <QString>
#include <stdexcept>
#include <string>

namespace ondrel {

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// A document or value that does not have the expected form.
class FormatException : public Exception {
public:
    using Exception::Exception;
};

/// A JSON member of the wrong type, or a required member that is missing.
class JsonTypeError : public FormatException {
public:
    using FormatException::FormatException;
};

/// File and other input/output failures.
class IoException : public Exception {
public:
    using Exception::Exception;
};

class ProgrammingError : public std::logic_error {
public:
    explicit ProgrammingError(const QString &message)
        : std::logic_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// An operation called in a state that does not allow it.
class StateError : public ProgrammingError {
public:
    using ProgrammingError::ProgrammingError;
};

/// An argument outside the values an operation accepts.
class ArgumentError : public ProgrammingError {
public:
    using ProgrammingError::ProgrammingError;
};

/// The English text of any caught failure, for log lines and failure views.
inline QString describeFailure(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        return ex->message();
    if (auto *pe = dynamic_cast<const ProgrammingError *>(&e))
        return pe->message();
    return QString::fromUtf8(e.what());
}

} // namespace ondrel
