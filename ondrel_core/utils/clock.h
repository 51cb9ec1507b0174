#pragma once
// Time, waiting and chance as injectable services, so that retry, poll and rotation
// logic can be tested without waiting for real seconds.
//
//   Clock &clock = Clock::system();        // or a FakeClock in tests
//   co_await sleeper.sleep(500ms);         // SystemSleeper waits on a QTimer
//   double r = random.nextDouble();        // uniform in [0, 1)
//
// A FakeSleeper completes every wait at once (advancing a FakeClock when it has one)
// and records what was asked, so a test can assert the back-off sequence.
#include <QDateTime>
#include <QList>
#include <QRandomGenerator>
#include <QTimer>
#include <QCoroTask>
#include <QCoroTimer>
#include <chrono>

namespace ondrel {

class Clock {
public:
    virtual ~Clock() = default;
    /// Local date and time now.
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

inline Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)))
        : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &t) { m_now = t; }
    void advance(std::chrono::milliseconds d) { m_now = m_now.addMSecs(d.count()); }

private:
    QDateTime m_now;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    static Sleeper &system();
};

class SystemSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration);
        co_await timer;
    }
};

inline Sleeper &Sleeper::system()
{
    static SystemSleeper sleeper;
    return sleeper;
}

class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(FakeClock *clock = nullptr) : m_clock(clock) {}
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        m_sleeps.append(duration);
        if (m_clock)
            m_clock->advance(duration);
        co_return;
    }
    const QList<std::chrono::milliseconds> &sleeps() const { return m_sleeps; }
    void clear() { m_sleeps.clear(); }

private:
    FakeClock *m_clock;
    QList<std::chrono::milliseconds> m_sleeps;
};

class RandomSource {
public:
    virtual ~RandomSource() = default;
    /// Uniform in [0, 1).
    virtual double nextDouble() = 0;
    static RandomSource &system();
};

class SystemRandom final : public RandomSource {
public:
    double nextDouble() override { return QRandomGenerator::global()->generateDouble(); }
};

inline RandomSource &RandomSource::system()
{
    static SystemRandom random;
    return random;
}

/// Returns the given values in turn (the last one again when they run out).
class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(QList<double> values) : m_values(std::move(values)) {}
    double nextDouble() override
    {
        if (m_values.isEmpty())
            return 0.5;
        const double v = m_values[qMin(m_index, m_values.size() - 1)];
        ++m_index;
        return v;
    }

private:
    QList<double> m_values;
    qsizetype m_index = 0;
};

} // namespace ondrel
