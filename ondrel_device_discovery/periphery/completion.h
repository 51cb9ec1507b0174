#pragma once
// A one-shot result that callbacks (signals, timers) fill and one coroutine awaits.
//
//   auto done = std::make_shared<Completion<bool>>();
//   QObject::connect(socket, &QTcpSocket::connected, ctx, [done] { done->complete(true); });
//   done->completeAfter(timers, 800ms, false);   // the time-out, or the app's end
//   const bool ok = co_await *done;
//
// The first complete() wins; later calls are ignored. The waiting coroutine is resumed
// from the event loop (never from inside the signal that completed it), so it may delete
// the object that emitted the signal. A wait is timed on a TimerSource (the container's in
// the app), never on a timer of its own, so that the app's end ends it: the end brings its
// time-out due at once (completeAfter) or completes it as told (completeAtEnd).
#include "ondrel_core/state/timer_source.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel {

template <class T>
class Completion : public std::enable_shared_from_this<Completion<T>> {
public:
    bool isDone() const { return m_value.has_value(); }

    void complete(T value)
    {
        if (m_value)
            return;
        m_value.emplace(std::move(value));
        // The time-outs are over (safe from inside their own callbacks).
        std::vector<TimerHandle> timers = std::move(m_timers);
        m_timers.clear();
        if (auto h = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    /// Completes with `value` once `limit` has passed on `timers`, or when they end.
    void completeAfter(TimerSource &timers, std::chrono::milliseconds limit, T value)
    {
        if (m_value)
            return;
        std::weak_ptr<Completion> weak = this->weak_from_this();
        m_timers.push_back(timers.singleShot(limit, [weak, value] {
            if (const std::shared_ptr<Completion> self = weak.lock())
                self->complete(value);
        }));
    }

    /// Completes with `value` when `timers` end (the app's end); a wait that is otherwise
    /// bounded by someone else (a client's own time-out, a look-up).
    void completeAtEnd(TimerSource &timers, T value)
    {
        if (m_value)
            return;
        std::weak_ptr<Completion> weak = this->weak_from_this();
        m_timers.push_back(timers.atEnd([weak, value] {
            if (const std::shared_ptr<Completion> self = weak.lock())
                self->complete(value);
        }));
    }

    struct Awaiter {
        std::shared_ptr<Completion> self;
        bool await_ready() const noexcept { return self->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { self->m_waiter = h; }
        T await_resume() { return std::move(*self->m_value); }
    };
    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
    std::vector<TimerHandle> m_timers;
};

} // namespace ondrel
