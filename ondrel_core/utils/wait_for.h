#pragma once
// Blocking wait for a coroutine, for tests and start-up code.
//
// QCoro 0.8's QCoro::waitFor swallows an exception thrown by the awaited task and then
// waits forever. ondrel::waitForTask rethrows it instead:
//
//   QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(client.get(url)));
//   const DitaMap map = waitForTask(loader.load(url, "de", {}));
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace ondrel {

template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    // The runner lives on this frame until it has finished.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace ondrel
