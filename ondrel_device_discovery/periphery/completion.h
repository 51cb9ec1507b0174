#pragma once
// A one-shot result that callbacks (signals, timers) fill and one coroutine awaits.
//
//   auto done = std::make_shared<Completion<bool>>();
//   QObject::connect(socket, &QTcpSocket::connected, ctx, [done] { done->complete(true); });
//   QTimer::singleShot(800ms, ctx, [done] { done->complete(false); });
//   const bool ok = co_await *done;
//
// The first complete() wins; later calls are ignored. The waiting coroutine is resumed
// from the event loop (never from inside the signal that completed it), so it may delete
// the object that emitted the signal.
#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>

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
        if (auto h = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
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
};

} // namespace ondrel
