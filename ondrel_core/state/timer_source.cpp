/*
 * Supplies the waits and three kinds of timer behind TimerHandle: one on QTimer, one moved by
 * hand, and one that wraps another source and can bring its single-shot timers due early. Each
 * start() returns a handle around a control object. The fake and the ending source keep their
 * entries in a shared State, and their controls hold only a weak pointer and an id, so a handle
 * may outlive its source. A single-shot timer is taken off the books before its callback runs, so
 * that callback may start, cancel or drop timers.
 */
#include "ondrel_core/state/timer_source.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/errors.h"

#include <QPointer>
#include <QTimer>

#include <vector>

namespace ondrel {

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The handle has to be kept in the awaiter: dropping it would cancel the timer and leave the
    // coroutine suspended for good.
    m_handle = m_source->singleShot(m_duration, [handle] { handle.resume(); });
}

void SleepAwaiter::await_resume() const
{
    // Asked of the handle, never of the source: a flow may be resumed after its source went.
    if (m_handle.endedEarly())
        throw WaitEndedException();
}

QCoro::Task<> TimerSleeper::sleep(std::chrono::milliseconds duration)
{
    // A WaitEndedException thrown by the inner wait passes through this task to whoever awaits it.
    co_await m_timers->sleep(duration);
}

TimerSource &TimerSource::system()
{
    // Built on the first call and shared by all callers after that.
    static SystemTimerSource source;
    return source;
}

namespace {

// Must already be owned by a shared_ptr when begin() is called; otherwise weak_from_this() is
// empty and each timeout returns without running the callback.
class QtTimerControl final : public TimerHandle::Control, public std::enable_shared_from_this<QtTimerControl> {
public:
    ~QtTimerControl() override { cancel(); }

    void begin(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback)
    {
        // The timer has no parent, so cancel() is what disposes of it, at the latest from the
        // destructor.
        m_timer = new QTimer;
        m_timer->setSingleShot(!periodic);
        m_timer->setInterval(interval);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_active = true;
        // A strong pointer in the lambda would keep the control alive through its own timer, and
        // dropping the last handle would no longer stop anything.
        std::weak_ptr<QtTimerControl> weak = weak_from_this();
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [weak, periodic, cb = std::move(callback)] {
            auto self = weak.lock();
            if (!self || !self->m_active)
                return;
            // Cleared before the callback runs, so isActive() already answers false inside it.
            if (!periodic)
                self->m_active = false;
            self.reset(); // the callback may drop the last handle
            // Nothing may escape into the event loop.
            try {
                cb();
            } catch (const std::exception &e) {
                AppLogger::error(QStringLiteral("Timer callback failed: %1").arg(describeFailure(e)));
            } catch (...) {
                AppLogger::error(QStringLiteral("Timer callback failed"));
            }
        });
        m_timer->start();
    }

    void cancel() override
    {
        // May run twice, by hand and again from the destructor; the second call finds no timer and
        // does nothing.
        m_active = false;
        if (m_timer) {
            // Stopped at once, because the deferred delete leaves the object alive until the event
            // loop gets to it.
            m_timer->stop();
            // Never delete a timer from inside its own timeout signal.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

    bool isActive() const override { return m_active; }

private:
    QPointer<QTimer> m_timer;
    bool m_active = false;
};

} // namespace

TimerHandle SystemTimerSource::start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback)
{
    auto control = std::make_shared<QtTimerControl>();
    control->begin(interval, mode == Mode::Periodic, std::move(callback));
    return TimerHandle(control);
}

// Times are milliseconds since construction. The map is ordered by id, which is also the order in
// which the timers were started.
struct FakeTimerSource::State {
    struct Entry {
        qint64 due;
        qint64 interval;
        bool periodic;
        std::shared_ptr<std::function<void()>> callback;
    };
    FakeClock *clock = nullptr;
    qint64 now = 0;
    quint64 nextId = 0;
    std::map<quint64, Entry> entries;
};

namespace {

class FakeTimerControl final : public TimerHandle::Control {
public:
    FakeTimerControl(std::weak_ptr<FakeTimerSource::State> state, quint64 id) : m_state(std::move(state)), m_id(id) {}
    void cancel() override
    {
        // Erasing an id that has already fired does nothing, so a late cancel is harmless.
        if (auto s = m_state.lock())
            s->entries.erase(m_id);
    }
    bool isActive() const override
    {
        auto s = m_state.lock();
        return s && s->entries.count(m_id) > 0;
    }

private:
    std::weak_ptr<FakeTimerSource::State> m_state;
    quint64 m_id;
};

} // namespace

FakeTimerSource::FakeTimerSource(FakeClock *clock) : m_state(std::make_shared<State>())
{
    m_state->clock = clock;
}

FakeTimerSource::~FakeTimerSource() = default;

TimerHandle FakeTimerSource::start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback)
{
    const quint64 id = ++m_state->nextId;
    // A periodic step of 0 would stay due for ever and advance() would never leave its loop, so it
    // is raised to 1. A single shot may have 0 and then fires at the next advance(), even
    // advance(0).
    const qint64 step = qMax<qint64>(interval.count(), mode == Mode::Periodic ? 1 : 0);
    m_state->entries.emplace(id, State::Entry{m_state->now + step, step, mode == Mode::Periodic,
                                              std::make_shared<std::function<void()>>(std::move(callback))});
    return TimerHandle(std::make_shared<FakeTimerControl>(m_state, id));
}

void FakeTimerSource::advance(std::chrono::milliseconds by)
{
    // Keeps the state alive if a callback destroys the source.
    std::shared_ptr<State> s = m_state;
    const qint64 target = s->now + by.count();
    for (;;) {
        auto next = s->entries.end();
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
            // The strict comparison lets the lower id win a tie: timers 1 and 2, both due at 50,
            // run in that order.
            if (it->second.due <= target && (next == s->entries.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == s->entries.end())
            break;
        const qint64 step = next->second.due - s->now;
        // Time moves before the callback runs, so a timer started there counts from this moment
        // and still fires in this call if it is due by the target. Example: advance(10) with a 4
        // ms periodic timer fires at 4 and 8, leaves it due at 12 and ends at 10.
        s->now = next->second.due;
        if (s->clock)
            s->clock->advance(std::chrono::milliseconds(step));
        // Holds the function itself, since the entry may be erased below or cancelled by its own
        // callback.
        std::shared_ptr<std::function<void()>> callback = next->second.callback;
        if (next->second.periodic)
            next->second.due += next->second.interval;
        else
            s->entries.erase(next);
        (*callback)();
    }
    // Covers the stretch after the last timer, 2 ms in the example above.
    if (s->clock)
        s->clock->advance(std::chrono::milliseconds(target - s->now));
    s->now = target;
}

std::chrono::milliseconds FakeTimerSource::elapsed() const { return std::chrono::milliseconds(m_state->now); }

int FakeTimerSource::activeTimers() const { return int(m_state->entries.size()); }

// ---------------------------------------------------------------- the app's timers

struct EndingTimerSource::State {
    struct Entry {
        /// The inner source's timer; none for an end hook and once the source has ended.
        TimerHandle inner;
        std::shared_ptr<std::function<void()>> callback;
        /// Set when end() runs the callback; shared with the entry's handle.
        std::shared_ptr<bool> endedEarly = std::make_shared<bool>(false);
    };
    // Once set it stays set; start() then gives new entries no inner timer.
    bool ended = false;
    quint64 nextId = 0;
    std::map<quint64, Entry> pending;
};

namespace {

using EndingState = EndingTimerSource::State;

/// Takes the entry out (its inner timer stops) and runs its callback; false when it had
/// gone already. `byEnd`: the source's end runs it, before its time.
bool runPending(const std::shared_ptr<EndingState> &state, quint64 id, bool byEnd)
{
    const auto it = state->pending.find(id);
    if (it == state->pending.end())
        return false;
    // Copied out because the entry is destroyed before the callback is called.
    const std::shared_ptr<std::function<void()>> callback = it->second.callback;
    *it->second.endedEarly = byEnd;
    {
        // The entry dies at the end of this block, which cancels its inner timer, so the callback
        // meets a map that no longer holds it.
        EndingState::Entry entry = std::move(it->second);
        state->pending.erase(it);
    }
    // Nothing may escape into the event loop or into the app's end.
    try {
        (*callback)();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Timer callback failed: %1").arg(describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Timer callback failed"));
    }
    // A callback that threw counts as run too.
    return true;
}

// Shares the flag with the entry, because a sleep asks for it only after the entry has left the
// map, perhaps after the state has gone as well.
class EndingTimerControl final : public TimerHandle::Control {
public:
    EndingTimerControl(std::weak_ptr<EndingState> state, quint64 id, std::shared_ptr<bool> endedEarly)
        : m_state(std::move(state)), m_id(id), m_endedEarly(std::move(endedEarly))
    {
    }
    void cancel() override
    {
        const std::shared_ptr<EndingState> s = m_state.lock();
        if (!s)
            return;
        const auto it = s->pending.find(m_id);
        if (it == s->pending.end())
            return;
        EndingState::Entry entry = std::move(it->second); // stops the inner timer when it goes
        s->pending.erase(it);
    }
    bool isActive() const override
    {
        const std::shared_ptr<EndingState> s = m_state.lock();
        return s && s->pending.count(m_id) > 0;
    }
    bool endedEarly() const override { return *m_endedEarly; }

private:
    std::weak_ptr<EndingState> m_state;
    quint64 m_id;
    std::shared_ptr<bool> m_endedEarly;
};

} // namespace

EndingTimerSource::EndingTimerSource(TimerSource &inner) : m_inner(inner), m_state(std::make_shared<State>()) {}

EndingTimerSource::~EndingTimerSource()
{
    // What is still pending never runs; the inner timers stop with their entries.
    std::map<quint64, State::Entry> pending = std::move(m_state->pending);
    // Emptied before the entries are destroyed: captures that die with them may cancel other
    // handles, which then look into this map.
    m_state->pending.clear();
}

TimerHandle EndingTimerSource::start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback)
{
    // Passed straight through, so periodic timers are neither counted by pendingCount() nor
    // touched by end().
    if (mode == Mode::Periodic)
        return m_inner.start(interval, mode, std::move(callback));
    const quint64 id = ++m_state->nextId;
    // Entered before the inner timer starts, so its callback can find the id. The reference stays
    // good, as a map does not move its nodes.
    State::Entry &entry =
        m_state->pending.emplace(id, State::Entry{{}, std::make_shared<std::function<void()>>(std::move(callback))})
            .first->second;
    if (!m_state->ended) {
        // A strong pointer would close a ring from the state through the entry and its inner timer
        // back to the state.
        std::weak_ptr<State> weak = m_state;
        entry.inner = m_inner.start(interval, Mode::SingleShot, [weak, id] {
            if (const std::shared_ptr<State> s = weak.lock())
                runPending(s, id, false);
        });
    }
    return TimerHandle(std::make_shared<EndingTimerControl>(m_state, id, entry.endedEarly));
}

TimerHandle EndingTimerSource::atEnd(std::function<void()> callback)
{
    // Takes its id from the same counter as the timers, so end() runs hooks and timers in the
    // order they were registered.
    const quint64 id = ++m_state->nextId;
    State::Entry &entry =
        m_state->pending.emplace(id, State::Entry{{}, std::make_shared<std::function<void()>>(std::move(callback))})
            .first->second;
    return TimerHandle(std::make_shared<EndingTimerControl>(m_state, id, entry.endedEarly));
}

bool EndingTimerSource::hasEnded() const { return m_state->ended; }

int EndingTimerSource::end()
{
    const std::shared_ptr<State> s = m_state;
    // Set before any callback runs, so a single shot started by one of them gets no inner timer.
    s->ended = true;
    // What the callbacks start now waits for the next call.
    std::vector<quint64> due;
    due.reserve(s->pending.size());
    // Only ids are collected, because the callbacks add to and remove from the map while the loop
    // below runs.
    for (const auto &[id, entry] : s->pending)
        due.push_back(id);
    int ran = 0;
    // An entry cancelled by an earlier callback is not counted: with three pending, if the first
    // cancels the third, the answer is 2.
    for (const quint64 id : due)
        ran += runPending(s, id, true) ? 1 : 0;
    return ran;
}

int EndingTimerSource::pendingCount() const { return int(m_state->pending.size()); }

} // namespace ondrel
