#pragma once
// Timers as an injectable service, so that polls, releases and retry delays can be
// driven by a fake in tests, and so that the app's end can end every flow that waits.
//
//   TimerHandle poll = timers.periodic(5s, [this] { tick(); });   // cancelled when dropped
//   TimerHandle once = timers.singleShot(120s, [this] { release(); });
//   co_await timers.sleep(400ms);                                   // inside a QCoro task
//   bool came = co_await timers.nextSignal(registry, &Registry::askingChanged);
//   HttpDeviceRepository repository(client, cache, timers.sleeper());
//
//   FakeTimerSource fake;         // in tests: nothing fires until advance()
//   fake.advance(119s);           // fires every due timer in time order, synchronously
//
//   EndingTimerSource timers;     // one run of the app (AppStartup gives it to the container)
//   timers.end();                 // the app ends: every timer comes due now (see there)
//
// Cancelling a handle (or dropping it) is safe from inside its own callback.
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/errors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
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
        /// The timer did not run its time: its source's end brought it due.
        virtual bool endedEarly() const { return false; }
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
    /// The timer fired because its source ended (EndingTimerSource::end), not in its time.
    bool endedEarly() const { return m_control && m_control->endedEarly(); }

private:
    std::shared_ptr<Control> m_control;
};

class TimerSource;

/// A wait of a flow that its timers' end cut short: the app ends. The flow cannot go on as
/// if the time had passed; it ends as after any other failure (after its wait it finds its
/// screen or entry gone anyway).
class WaitEndedException : public Exception {
public:
    WaitEndedException() : Exception(QStringLiteral("the wait was ended: the app is ending")) {}
};

/// `co_await timers.sleep(d)`: resumes the coroutine from the timer's callback; throws
/// WaitEndedException when the source's end brought the timer due.
class SleepAwaiter {
public:
    SleepAwaiter(TimerSource *source, std::chrono::milliseconds duration)
        : m_source(source), m_duration(duration) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const;

private:
    TimerSource *m_source;
    std::chrono::milliseconds m_duration;
    TimerHandle m_handle;
};

/// A Sleeper whose waits are timers of a TimerSource (and end with them).
class TimerSleeper final : public Sleeper {
public:
    explicit TimerSleeper(TimerSource &timers) : m_timers(&timers) {}
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

private:
    TimerSource *m_timers;
};

/// `co_await timers.nextSignal(sender, &Sender::signal)`: see TimerSource::nextSignal.
template <class T, class Signal>
class SignalAwaiter {
public:
    SignalAwaiter(TimerSource *source, T *sender, Signal signal)
        : m_source(source), m_sender(sender), m_signal(signal) {}
    SignalAwaiter(SignalAwaiter &&) noexcept = default;

    bool await_ready() const noexcept { return !m_sender; }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const;

private:
    /// Shared by the connections, the end's hook and a resumption on its way.
    struct Wait {
        std::coroutine_handle<> waiter;
        bool came = false;
        bool ended = false;
        QMetaObject::Connection emitted;
        QMetaObject::Connection destroyed;
        TimerHandle endHook;
    };
    static void resume(const std::shared_ptr<Wait> &wait)
    {
        if (auto h = std::exchange(wait->waiter, {})) {
            QObject::disconnect(wait->emitted);
            QObject::disconnect(wait->destroyed);
            wait->endHook.cancel();
            h.resume();
        }
    }
    static void resumeLater(const std::shared_ptr<Wait> &wait)
    {
        // Never from inside the emission: the flow may delete the sender.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [wait] { resume(wait); }, Qt::QueuedConnection);
    }

    TimerSource *m_source;
    QPointer<T> m_sender;
    Signal m_signal;
    std::shared_ptr<Wait> m_wait = std::make_shared<Wait>();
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
    /// Awaitable wait for the sender's next emission of `signal`: true once it came (the
    /// flow goes on from the event loop), false when the sender was destroyed first (or is
    /// gone already); throws WaitEndedException when the source ends first. The source
    /// must outlive the waiting coroutine.
    template <class T, class Signal>
    SignalAwaiter<T, Signal> nextSignal(T *sender, Signal signal)
    {
        return SignalAwaiter<T, Signal>(this, sender, signal);
    }
    /// The same waits as a Sleeper, for services that take one.
    Sleeper &sleeper() { return m_sleeper; }

    /// Runs `callback` when the source ends (the app ends); never on a source that does not
    /// end (the default).
    [[nodiscard]] virtual TimerHandle atEnd(std::function<void()> callback)
    {
        (void)callback;
        return {};
    }

    /// Timers on the Qt event loop.
    static TimerSource &system();

private:
    TimerSleeper m_sleeper{*this};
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

/// The timers of one run of the app over another source's (AppStartup owns them and gives
/// them to the state container, so every flow of the app waits on them). Until end() they
/// are that source's timers. end() is the app's end: every single-shot timer still pending
/// comes due at once, from that call (its callback runs now; a sleep then throws
/// WaitEndedException), every signal wait throws WaitEndedException, and a single-shot
/// timer, sleep or signal wait started from then on comes due at the next end(). Periodic
/// timers are left as they are (their owners have gone with the window and the container).
class EndingTimerSource final : public TimerSource {
public:
    explicit EndingTimerSource(TimerSource &inner = TimerSource::system());
    ~EndingTimerSource() override;

    TimerHandle start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback) override;
    TimerHandle atEnd(std::function<void()> callback) override;
    /// end() has been called: no time passes any more.
    bool hasEnded() const;

    /// Ends the waits pending now (see above); answers how many callbacks ran, 0 when
    /// nothing was left to end. Call it again while it answers more than 0: the flows it
    /// let run on may have started new waits.
    int end();
    /// Single-shot timers and waits still pending.
    int pendingCount() const;

    struct State;

private:
    TimerSource &m_inner;
    std::shared_ptr<State> m_state;
};

// ---------------------------------------------------------------- template definitions

template <class T, class Signal>
void SignalAwaiter<T, Signal>::await_suspend(std::coroutine_handle<> handle)
{
    const std::shared_ptr<Wait> wait = m_wait;
    wait->waiter = handle;
    wait->emitted = QObject::connect(
        m_sender.data(), m_signal, m_sender.data(),
        [wait](auto &&...) {
            QObject::disconnect(wait->emitted);
            wait->came = true;
            resumeLater(wait);
        },
        Qt::DirectConnection);
    wait->destroyed = QObject::connect(m_sender.data(), &QObject::destroyed, QCoreApplication::instance(),
                                       [wait] { resumeLater(wait); }, Qt::DirectConnection);
    // Kept until the flow runs on, so that the end still finds a resumption on its way.
    wait->endHook = m_source->atEnd([wait] {
        wait->ended = !wait->came;
        resume(wait);
    });
}

template <class T, class Signal>
bool SignalAwaiter<T, Signal>::await_resume() const
{
    if (m_wait->ended)
        throw WaitEndedException();
    return m_wait->came;
}

} // namespace ondrel
