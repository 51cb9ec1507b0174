#pragma once
// Blocking wait for a coroutine in tests, with failures passed on.
//
//   HttpResponse r = ondrel::testing::waitForTask(client.send(req));
//   QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(client.send(bad)));
//
// QCoro::waitFor of QCoro 0.8 never returns when the task throws; this one rethrows
// the task's exception in the caller. Spins a nested event loop until the task ends.
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace ondrel::testing {

namespace detail {
template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::optional<T> *result, std::exception_ptr *error, bool *done,
                       QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

struct Unit {};

inline QCoro::Task<Unit> asUnit(QCoro::Task<> task)
{
    co_await task;
    co_return Unit{};
}
} // namespace detail

template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        waitForTask(detail::asUnit(std::move(task)));
    } else {
        QEventLoop loop;
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        auto runner = detail::runToEnd<T>(std::move(task), &result, &error, &done, &loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace ondrel::testing
