#pragma once
// Timers as an injectable service, so that polls, releases and retry delays can be
// driven by a fake in tests.
//
//   TimerHandle poll = timers.periodic(5s, [this] { tick(); });   // cancelled when dropped
//   TimerHandle once = timers.singleShot(120s, [this] { release(); });
//   co_await timers.sleep(400ms);                                   // inside a QCoro task
//
//   FakeTimerSource fake;         // in tests: nothing fires until advance()
//   fake.advance(119s);           // fires every due timer in time order, synchronously
//
// Cancelling a handle (or dropping it) is safe from inside its own callback.
#include <QtGlobal>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace ondrel {

class FakeClock;

class TimerHandle {
public:
    struct Control {
        virtual ~Control() = default;
        virtual void cancel() = 0;
        virtual bool isActive() const = 0;
    };

    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<Control> control) : m_control(std::move(control)) {}
    TimerHandle(TimerHandle &&other) noexcept = default;
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_control = std::move(other.m_control);
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    /// Stops the timer; its callback will not run again.
    void cancel()
    {
        if (auto c = std::move(m_control))
            c->cancel();
    }
    /// A single-shot timer is active until it fired or was cancelled.
    bool isActive() const { return m_control && m_control->isActive(); }

private:
    std::shared_ptr<Control> m_control;
};

class TimerSource;

/// `co_await timers.sleep(d)`: resumes the coroutine from the timer's callback.
class SleepAwaiter {
public:
    SleepAwaiter(TimerSource *source, std::chrono::milliseconds duration)
        : m_source(source), m_duration(duration) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    TimerSource *m_source;
    std::chrono::milliseconds m_duration;
    TimerHandle m_handle;
};

class TimerSource {
public:
    enum class Mode { SingleShot, Periodic };
    virtual ~TimerSource() = default;

    [[nodiscard]] virtual TimerHandle start(std::chrono::milliseconds interval, Mode mode,
                                            std::function<void()> callback) = 0;

    [[nodiscard]] TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback)
    {
        return start(delay, Mode::SingleShot, std::move(callback));
    }
    [[nodiscard]] TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback)
    {
        return start(interval, Mode::Periodic, std::move(callback));
    }
    /// Awaitable wait; the source must outlive the waiting coroutine.
    SleepAwaiter sleep(std::chrono::milliseconds duration) { return SleepAwaiter(this, duration); }

    /// Timers on the Qt event loop.
    static TimerSource &system();
};

/// QTimer-based timers on the calling thread's event loop.
class SystemTimerSource final : public TimerSource {
public:
    TimerHandle start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback) override;
};

/// Manual time for tests: timers fire only inside advance(), in order of their due time
/// (then of their start), with the fake time set to each one's due time while it runs.
class FakeTimerSource final : public TimerSource {
public:
    /// When a clock is given, advance() moves it along with the timers.
    explicit FakeTimerSource(FakeClock *clock = nullptr);
    ~FakeTimerSource() override;

    TimerHandle start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback) override;

    void advance(std::chrono::milliseconds by);
    /// Time advanced since construction.
    std::chrono::milliseconds elapsed() const;
    /// Timers that are still pending.
    int activeTimers() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace ondrel
