// The retry component with a fake sleeper and fixed random values: no real waiting.
#include "ondrel_core/http/retry.h"
#include "ondrel_core/utils/wait_for.h"

#include <QTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

/// Fails with the given exceptions in turn, then answers its attempt number.
struct Script {
    // Entry n - 1 runs on attempt n and must throw; one that returned normally would let that
    // attempt succeed.
    QList<std::function<void()>> failures;
    int calls = 0;

    std::function<QCoro::Task<int>()> operation()
    {
        // The lambda holds a pointer to the Script, so the Script must outlive the task. With two
        // failures queued, attempts 1 and 2 throw and attempt 3 returns 3, so the result doubles
        // as the attempt count.
        return [this]() -> QCoro::Task<int> {
            const int n = ++calls;
            if (n <= failures.size())
                failures[n - 1]();
            co_return n;
        };
    }
};

// The message is captured by copy, because the closure runs long after the argument is gone.
auto throwEx(const QString &m) { return [m] { throw Exception(m); }; }

} // namespace

class TstRetry : public QObject {
    Q_OBJECT

private slots:
    void delayFormula_data();
    void delayFormula();
    void waitsBeforeEachFurtherAttempt();
    void givesUpAfterMaxAttemptsWithLastFailure();
    void predicateDecides();
    void programmingErrorsAndForeignExceptionsPassThrough();
    void hookRunsBeforeTheWaitAndMayEndTheCall();
    void voidOperations();
};

void TstRetry::delayFormula_data()
{
    QTest::addColumn<int>("failed");
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("expectedMs");
    // base 200 ms, factor 0.25, cap 30 s; r = 2 x random - 1.
    QTest::newRow("k=1 r=0") << 1 << 0.5 << qint64(400);
    // The exponent is the number of failed attempts: 200 ms x 2^2 = 800 ms.
    QTest::newRow("k=2 r=0") << 2 << 0.5 << qint64(800);
    QTest::newRow("k=4 r=0") << 4 << 0.5 << qint64(3200);
    // The lowest random value gives r = -1, so 400 ms x (1 - 0.25) = 300 ms.
    QTest::newRow("k=1 r=-1") << 1 << 0.0 << qint64(300);
    // The product is just under 500 ms, so the expected value holds only if the delay is rounded,
    // not truncated.
    QTest::newRow("k=1 r->1") << 1 << 0.999999 << qint64(500);
    // Uncapped, this would be 200 ms x 2^10 = 204800 ms.
    QTest::newRow("k=10 capped") << 10 << 0.5 << qint64(30000);
}

void TstRetry::delayFormula()
{
    QFETCH(int, failed);
    QFETCH(double, random);
    QFETCH(qint64, expectedMs);
    FixedRandom rnd({random});
    QCOMPARE(retryDelay(RetryOptions{}, failed, rnd).count(), expectedMs);
}

void TstRetry::waitsBeforeEachFurtherAttempt()
{
    // The device setup write: 3 attempts, 2 s x 2^n x (1 ± 0.25), at most 10 s.
    Script s;
    s.failures = {throwEx("a"), throwEx("b")};
    FakeSleeper sleeper;
    // The first wait is 2000 x 2 x 0.75 = 3000 ms, the second 2000 x 4 x 1.25 = 10000 ms after
    // rounding, which just reaches the cap.
    FixedRandom rnd({0.0, 0.999999});
    RetryOptions o{3, 2000ms, 0.25, 10000ms};
    const int result = waitForTask(retry<int>(s.operation(), o, {}, {}, sleeper, rnd));
    QCOMPARE(result, 3);
    QCOMPARE(s.calls, 3);
    QCOMPARE(sleeper.sleeps(), (QList<std::chrono::milliseconds>{3000ms, 10000ms}));
}

void TstRetry::givesUpAfterMaxAttemptsWithLastFailure()
{
    Script s;
    // One failure more than the attempts allowed, so a sixth attempt would show up as a different
    // message and count.
    for (int i = 1; i <= 6; ++i)
        s.failures.append(throwEx(QStringLiteral("failure %1").arg(i)));
    FakeSleeper sleeper;
    FixedRandom rnd({0.5});
    RetryOptions o;
    o.maxAttempts = 5;
    try {
        waitForTask(retry<int>(s.operation(), o, {}, {}, sleeper, rnd));
        QFAIL("no failure");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("failure 5"));
    }
    QCOMPARE(s.calls, 5);
    // Five attempts have four waits between them; the last failure is rethrown without sleeping.
    QCOMPARE(sleeper.sleeps(), (QList<std::chrono::milliseconds>{400ms, 800ms, 1600ms, 3200ms}));
}

void TstRetry::predicateDecides()
{
    Script s;
    s.failures = {throwEx("transient"), [] { throw IoException(QStringLiteral("final")); }};
    FakeSleeper sleeper;
    FixedRandom rnd({0.5});
    RetryPredicate onlyTransient = [](const Exception &e) { return e.message() == QLatin1String("transient"); };
    // The rejected failure must arrive with its own type. The single sleep belongs to the accepted
    // first failure.
    QVERIFY_THROWS_EXCEPTION(IoException,
        waitForTask(retry<int>(s.operation(), RetryOptions{5}, onlyTransient, {}, sleeper, rnd)));
    QCOMPARE(s.calls, 2);
    QCOMPARE(sleeper.sleeps().size(), 1);
}

void TstRetry::programmingErrorsAndForeignExceptionsPassThrough()
{
    FakeSleeper sleeper;
    FixedRandom rnd({0.5});
    // Accepts whatever it is asked about, so an early end below cannot come from the predicate.
    RetryPredicate always = [](const Exception &) { return true; };
    {
        Script s;
        s.failures = {[] { throw StateError(QStringLiteral("bug")); }};
        QVERIFY_THROWS_EXCEPTION(StateError, waitForTask(retry<int>(s.operation(), RetryOptions{5}, always, {}, sleeper, rnd)));
        QCOMPARE(s.calls, 1);
    }
    {
        Script s;
        s.failures = {[] { throw std::runtime_error("other"); }};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
            waitForTask(retry<int>(s.operation(), RetryOptions{5}, always, {}, sleeper, rnd)));
        QCOMPARE(s.calls, 1);
    }
    // Both blocks share the sleeper, so this one check covers them both.
    QVERIFY(sleeper.sleeps().isEmpty());
}

void TstRetry::hookRunsBeforeTheWaitAndMayEndTheCall()
{
    FakeSleeper sleeper;
    FixedRandom rnd({0.5});
    QStringList events;
    Script s;
    s.failures = {throwEx("one"), throwEx("two")};
    RetryHook hook = [&](const Exception &e, int failed) -> QCoro::Task<> {
        // Recording the number of sleeps so far proves the order: the first hook sees 0 and the
        // second sees 1, so each runs before its own wait.
        events << QStringLiteral("hook %1 %2 after %3 sleeps").arg(e.message()).arg(failed).arg(sleeper.sleeps().size());
        co_return;
    };
    QCOMPARE(waitForTask(retry<int>(s.operation(), RetryOptions{5}, {}, hook, sleeper, rnd)), 3);
    QCOMPARE(events, (QStringList{QStringLiteral("hook one 1 after 0 sleeps"), QStringLiteral("hook two 2 after 1 sleeps")}));

    // A hook that fails with a programming error ends the call with it, unwaited.
    sleeper.clear();
    Script t;
    t.failures = {throwEx("one")};
    RetryHook broken = [](const Exception &, int) -> QCoro::Task<> {
        throw StateError(QStringLiteral("no timestamp"));
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of travelling through the awaited task.
        co_return;
    };
    QVERIFY_THROWS_EXCEPTION(StateError, waitForTask(retry<int>(t.operation(), RetryOptions{5}, {}, broken, sleeper, rnd)));
    QCOMPARE(t.calls, 1);
    QVERIFY(sleeper.sleeps().isEmpty());
}

void TstRetry::voidOperations()
{
    FakeSleeper sleeper;
    FixedRandom rnd({0.5});
    int calls = 0;
    std::function<QCoro::Task<>()> op = [&calls]() -> QCoro::Task<> {
        // There is no result to compare, so the counter shows the retry: call 1 throws, call 2
        // completes.
        if (++calls < 2)
            throw Exception(QStringLiteral("once"));
        co_return;
    };
    waitForTask(retry<void>(op, RetryOptions{}, {}, {}, sleeper, rnd));
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TstRetry)
#include "tst_retry.moc"
