#pragma once
// Retry of asynchronous operations with exponential back-off and jitter.
//
//   RetryOptions opts;                      // maxAttempts 3, base 200 ms, factor 0.25, cap 30 s
//   opts.maxAttempts = 5;
//   HttpResponse r = co_await retry<HttpResponse>(
//       [&client] { return client.send(HttpRequest::get("/api/v1/time")); },
//       opts,
//       [](const Exception &e) {            // which failures are tried again
//           auto *h = dynamic_cast<const HttpException *>(&e);
//           return h && h->status() == 401;
//       },
//       [](const Exception &e, int failed) -> QCoro::Task<> {   // optional hook
//           AppLogger::warn(...); co_return;
//       },
//       Sleeper::system(), RandomSource::system());
//
// Before attempt k+1 (k = attempts failed so far, 1..maxAttempts-1) it runs the hook,
// then waits min(maxDelay, baseDelay × 2^k × (1 + randomizationFactor × r)) with r
// uniform in [-1, 1) (r = 2 × random.nextDouble() - 1). Only ondrel::Exception and its
// subclasses are ever retried; ProgrammingError and every other exception end the call
// at once, and so does a failure of the hook. The last failure reaches the caller
// unchanged. The operation is a factory called once per attempt; capture by value
// what must outlive the caller's frame.
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/errors.h"

#include <QCoroTask>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <type_traits>

namespace ondrel {

struct RetryOptions {
    int maxAttempts = 3;
    std::chrono::milliseconds baseDelay{200};
    double randomizationFactor = 0.25;
    std::chrono::milliseconds maxDelay{30000};
};

/// The wait before the attempt that follows `failedAttempts` failures.
inline std::chrono::milliseconds retryDelay(const RetryOptions &options, int failedAttempts, RandomSource &random)
{
    const double r = 2.0 * random.nextDouble() - 1.0;
    const double ms = double(options.baseDelay.count()) * std::pow(2.0, failedAttempts)
        * (1.0 + options.randomizationFactor * r);
    const double capped = std::min(ms, double(options.maxDelay.count()));
    return std::chrono::milliseconds(std::max<qint64>(0, qint64(std::llround(capped))));
}

using RetryPredicate = std::function<bool(const Exception &)>;
/// Runs before the wait; `failedAttempts` counts the failures so far.
using RetryHook = std::function<QCoro::Task<>(const Exception &, int failedAttempts)>;

template <typename T>
QCoro::Task<T> retry(std::function<QCoro::Task<T>()> operation, RetryOptions options,
                     RetryPredicate retryIf = {}, RetryHook onRetry = {},
                     Sleeper &sleeper = Sleeper::system(), RandomSource &random = RandomSource::system())
{
    // Held by value in the coroutine frame; the references are process-wide services.
    Sleeper *sleep = &sleeper;
    RandomSource *rnd = &random;
    const int attempts = std::max(1, options.maxAttempts);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        const Exception *failed = nullptr;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const Exception &e) {
            if (attempt >= attempts || (retryIf && !retryIf(e)))
                throw;
            failure = std::current_exception();
            failed = &e; // stays valid while `failure` holds the exception
        }
        if (onRetry)
            co_await onRetry(*failed, attempt);
        co_await sleep->sleep(retryDelay(options, attempt, *rnd));
        (void)failure;
    }
}

} // namespace ondrel
