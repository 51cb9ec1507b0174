#pragma once
// The value of an asynchronous computation as application state: loading, a value, or
// a failure with its English message and a stack trace.
//
//   AsyncValue<int> v = AsyncValue<int>::loading();
//   v = AsyncValue<int>::fromData(42);
//   if (v.hasError()) showError(v.error().message);
//   else if (v.hasValue()) showNumber(v.value());
//   else showSpinner();
//
// A rebuild keeps the previous value while the new one loads (`asReloading`), and a
// failed rebuild keeps it beside the failure, so a view may go on showing the last data.
#include "ondrel_core/utils/errors.h"

#include <QString>
#include <cmath>
#include <concepts>
#include <exception>
#include <optional>
#include <utility>

namespace ondrel {

/// A caught failure: the exception itself, its English text and where it was caught.
struct AsyncError {
    std::exception_ptr exception;
    QString message;
    QString stackTrace;

    /// Inside a catch block: the exception being handled with a trace of this call.
    static AsyncError fromCurrentException();
    /// A failure from an exception object; the message is its English text.
    static AsyncError fromException(std::exception_ptr exception, QString stackTrace = {});
    template <class E>
    static AsyncError of(E exception, QString stackTrace = {})
    {
        return fromException(std::make_exception_ptr(std::move(exception)), std::move(stackTrace));
    }

    /// Throws the held exception again (StateError when none is held).
    [[noreturn]] void rethrow() const;

    friend bool operator==(const AsyncError &a, const AsyncError &b)
    {
        return a.exception == b.exception && a.message == b.message && a.stackTrace == b.stackTrace;
    }
};

/// The English text of any exception pointer ("Unknown error" for a non-standard one).
QString describeFailure(const std::exception_ptr &exception);
/// A readable stack trace of the calling code, one frame per line.
QString captureStackTrace();

template <class T>
class AsyncValue {
public:
    using ValueType = T;
    enum class Kind { Loading, Data, Error };

    AsyncValue() = default; // loading
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue fromData(T value)
    {
        AsyncValue v;
        v.m_kind = Kind::Data;
        v.m_value.emplace(std::move(value));
        return v;
    }
    static AsyncValue fromError(AsyncError error)
    {
        AsyncValue v;
        v.m_kind = Kind::Error;
        v.m_error.emplace(std::move(error));
        return v;
    }

    /// Loading again, keeping the value this one holds (if any).
    AsyncValue asReloading() const
    {
        AsyncValue v;
        v.m_value = m_value;
        return v;
    }
    /// This loading or error value with the value of `previous` kept beside it.
    AsyncValue withPreviousValue(const AsyncValue &previous) const
    {
        if (m_kind == Kind::Data || !previous.m_value)
            return *this;
        AsyncValue v = *this;
        v.m_value = previous.m_value;
        return v;
    }

    /// This failure while its computation runs again: hasError() and isLoading() are
    /// both true, and `when` still gives the failure (a view goes on showing it, but
    /// offers no retry while one is under way). Other states are returned unchanged.
    AsyncValue asReloadingError() const
    {
        AsyncValue v = *this;
        v.m_reloading = m_kind == Kind::Error;
        return v;
    }

    Kind kind() const { return m_kind; }
    /// True while loading, also when a previous value is kept or a failure is being
    /// computed again (asReloadingError).
    bool isLoading() const { return m_kind == Kind::Loading || m_reloading; }
    bool isRefreshing() const { return m_kind == Kind::Loading && m_value.has_value(); }
    bool hasValue() const { return m_value.has_value(); }
    bool hasError() const { return m_kind == Kind::Error; }

    /// The value; rethrows the failure of an error state; StateError while loading
    /// without a previous value.
    const T &value() const
    {
        if (m_kind == Kind::Error)
            m_error->rethrow();
        if (!m_value)
            throw StateError(QStringLiteral("AsyncValue has no value yet (loading)"));
        return *m_value;
    }
    /// The value, or the previous value beside a loading or error state; null when none.
    const T *valueOrNull() const { return m_value ? &*m_value : nullptr; }
    const AsyncError &error() const
    {
        if (!m_error)
            throw StateError(QStringLiteral("AsyncValue holds no error"));
        return *m_error;
    }
    const AsyncError *errorOrNull() const { return m_error ? &*m_error : nullptr; }

    /// Dispatches on the state: error first, then a value (also a kept one while
    /// refreshing), then loading.
    template <class OnData, class OnError, class OnLoading>
    auto when(OnData &&onData, OnError &&onError, OnLoading &&onLoading) const
    {
        if (m_kind == Kind::Error)
            return onError(*m_error);
        if (m_value)
            return onData(*m_value);
        return onLoading();
    }

    /// The same state: the same kind, value and failure. Floating-point values compare as
    /// states, not as numbers: two NaNs are the same value, so a source that keeps
    /// answering NaN does not publish a "new" state each time.
    friend bool operator==(const AsyncValue &a, const AsyncValue &b)
        requires std::equality_comparable<T>
    {
        return a.m_kind == b.m_kind && a.m_reloading == b.m_reloading && sameValue(a.m_value, b.m_value)
               && a.m_error == b.m_error;
    }

private:
    static bool sameValue(const std::optional<T> &a, const std::optional<T> &b)
    {
        if constexpr (std::floating_point<T>) {
            if (a && b && std::isnan(*a) && std::isnan(*b))
                return true;
        }
        return a == b;
    }

    Kind m_kind = Kind::Loading;
    std::optional<T> m_value;
    std::optional<AsyncError> m_error;
    bool m_reloading = false;
};

} // namespace ondrel
