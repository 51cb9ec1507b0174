#pragma once
// Time that runs faster, for flows whose waits and deadlines are minutes long: timers
// fire after their interval divided by the factor, and the clock advances by the factor
// times the real time passed. Requests to real peers keep their real speed.
//
//   ScaledTime time(200);                       // 4 s waits take 20 ms
//   ProviderContainer c({fwUpdateTimingProvider.overrideWithValue(time.timing())}, &time);
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/clock.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_runner.h"

#include <QElapsedTimer>

namespace ondrel::testing {

class ScaledTime final : public TimerSource, public Clock {
public:
    explicit ScaledTime(int factor) : m_factor(factor), m_start(QDateTime::currentDateTime()) { m_elapsed.start(); }

    TimerHandle start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback) override
    {
        return m_real.start(std::max(std::chrono::milliseconds(1), interval / m_factor), mode, std::move(callback));
    }
    QDateTime now() const override { return m_start.addMSecs(m_elapsed.elapsed() * m_factor); }

    /// The run's real timing on this clock.
    FwUpdateTiming timing()
    {
        FwUpdateTiming t;
        t.clock = this;
        return t;
    }
    int factor() const { return m_factor; }

private:
    int m_factor;
    QDateTime m_start;
    QElapsedTimer m_elapsed;
    SystemTimerSource m_real;
};

/// A wake lock that counts its switches.
class CountingWakeLock final : public WakeLock {
public:
    void setEnabled(bool on) override
    {
        if (on == m_on)
            return;
        m_on = on;
        ++(on ? enables : disables);
    }
    bool isEnabled() const override { return m_on; }
    int enables = 0;
    int disables = 0;

private:
    bool m_on = false;
};

} // namespace ondrel::testing
