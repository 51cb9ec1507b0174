/*
 * Turns caught exceptions into storable failures and back. The factories funnel into
 * fromException, which derives the text through describeFailure, while rethrow restores the
 * original exception with its type intact.
 */
#include "ondrel_core/state/async_value.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace ondrel {

QString describeFailure(const std::exception_ptr &exception)
{
    if (!exception)
        return QStringLiteral("Unknown error");
    // An exception_ptr cannot be inspected directly; rethrowing it is how its type is found.
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString captureStackTrace()
{
    std::ostringstream out;
    // Skip this function itself.
    out << boost::stacktrace::stacktrace(1, 64);
    return QString::fromStdString(out.str()).trimmed();
}

AsyncError AsyncError::fromCurrentException()
{
    // Outside a catch block the pointer is null, giving "Unknown error" and a later StateError
    // from rethrow.
    return fromException(std::current_exception(), captureStackTrace());
}

AsyncError AsyncError::fromException(std::exception_ptr exception, QString stackTrace)
{
    AsyncError e;
    // Must precede the move below, which would leave the pointer null.
    e.message = describeFailure(exception);
    e.exception = std::move(exception);
    e.stackTrace = std::move(stackTrace);
    return e;
}

void AsyncError::rethrow() const
{
    if (!exception)
        throw StateError(QStringLiteral("AsyncError without an exception: %1").arg(message));
    std::rethrow_exception(exception);
}

} // namespace ondrel
