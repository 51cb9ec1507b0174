/*
 * Tests how a ProviderContainer builds, shares, recomputes and drops its entries, and how the
 * timer sources behind asynchronous builds keep time. The small providers and notifiers at the top
 * are shared by the tests, and each test makes its own container, so no entry passes from one test
 * to the next. Build counts live in globals and statics instead, which init() clears before each
 * test. Asynchronous tests move a FakeTimerSource by hand; it is declared before the container
 * that points to it, so it is destroyed after it. Disposal is deferred, so a test turns the event
 * loop before it expects an entry to be gone.
 */
#include "ondrel_core/state/provider.h"
#include "ondrel_core/utils/hash.h"

#include <QCoreApplication>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

/// Lets the deferred disposal checks of the container run.
void turnEventLoop()
{
    // The second pass picks up what the first one queued, as can happen when dropping a dependent
    // leaves its dependency without watchers.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Key type of labelFamily. Besides equality and a hash it has toString(), whose text shows up in
// the provider name, as in labelFamily(Point(1, a)).
struct Point {
    int x = 0;
    QString label;
    bool operator==(const Point &o) const { return x == o.x && label == o.label; }
    QString toString() const { return QStringLiteral("Point(%1, %2)").arg(x).arg(label); }
};
// Must hash the same fields that operator== compares; equal points with different hashes would get
// separate entries.
size_t qHash(const Point &p, size_t seed = 0) { return hashCombine(seed, hashValues(p.x, p.label)); }

// Kept outside the notifier so the count outlives a dropped entry. Both counter providers raise
// it.
int g_counterBuilds = 0;

class Counter : public Notifier<int> {
public:
    int build() override
    {
        ++g_counterBuilds;
        // Registered inside build(), so each build adds its own callback. It writes through this,
        // so the notifier must still exist when the callback runs.
        ref().onDispose([this] { ++disposed; });
        return 0;
    }
    // The new state differs from the old one each time, so an increment is never swallowed as an
    // equal state.
    void increment() { setState(state() + 1); }
    BuildToken currentToken() { return ref().token(); }
    int disposed = 0;
};

// Two providers over one notifier class, differing in lifetime: each has its own entry and state
// in a container.
const NotifierProvider<Counter> counterProvider{"counterProvider", Lifetime::AutoDispose};
const NotifierProvider<Counter> keptCounterProvider{"keptCounterProvider", Lifetime::KeepAlive};

int g_doubledBuilds = 0;
// The watch inside the build makes the counter a dependency: when the counter changes, this
// function runs again, and meanwhile the counter is kept alive.
const Provider<int> doubledProvider{"doubledProvider", Lifetime::AutoDispose, [](Ref &ref) {
                                        ++g_doubledBuilds;
                                        return ref.watch(counterProvider) * 2;
                                    }};
// Maps many counter states to 0 or 1, so a recomputation can end in the value it had before.
const Provider<int> parityProvider{"parityProvider", Lifetime::AutoDispose,
                                   [](Ref &ref) { return ref.watch(counterProvider) % 2; }};

// Has no value of its own and throws until a container overrides it. storeProvider below watches
// it and fails with it.
const Provider<QString> prefsProvider{"prefsProvider", Lifetime::KeepAlive, [](Ref &) -> QString {
                                          throw StateError(QStringLiteral("prefsProvider must be overridden in main()"));
                                      }};
const Provider<QString> storeProvider{"storeProvider", Lifetime::KeepAlive,
                                      [](Ref &ref) { return QStringLiteral("store over ") + ref.watch(prefsProvider); }};

int g_familyBuilds = 0;
const ProviderFamily<QString, Point> labelFamily{"labelFamily", Lifetime::AutoDispose, [](Ref &, const Point &p) {
                                                     ++g_familyBuilds;
                                                     return p.label + QString::number(p.x);
                                                 }};

/// An asynchronous notifier whose build waits on the container's timers, so a test
/// decides when (and how) each build completes.
class SlowNotifier : public AsyncNotifier<int> {
public:
    // Static, so a test can plan failures before the container creates the notifier and can read
    // the counts after it is gone.
    static inline int builds = 0;
    static inline int failuresLeft = 0;
    static inline QList<int> disposedBuilds;

protected:
    QCoro::Task<int> build() override
    {
        // The number is taken before the wait. A newer build may raise the shared count while this
        // one sleeps, and build 1 would then return 20 instead of 10.
        const int number = ++builds;
        // Captures the number by value, because the callback may run after this coroutine's frame
        // has ended.
        ref().onDispose([number] { disposedBuilds << number; });
        TimerSource &timers = ref().container().timers();
        co_await timers.sleep(100ms);
        // Checked after the sleep, so a build uses up a planned failure when it completes, not
        // when it starts.
        if (failuresLeft > 0) {
            --failuresLeft;
            throw FormatException(QStringLiteral("build %1 failed").arg(number));
        }
        co_return number * 10;
    }
};

// Called with the number of retries already made: 0 and 1 give a delay of 400 ms, 2 gives none.
// That makes three builds at most. It has to be defined above retryingProvider, which copies or
// reads it during static initialization.
RetryRule twoRetries = [](int retryCount, const AsyncError &) -> std::optional<std::chrono::milliseconds> {
    if (retryCount < 2)
        return 400ms;
    return std::nullopt;
};
const NotifierProvider<SlowNotifier> slowProvider{"slowProvider", Lifetime::AutoDispose};
const NotifierProvider<SlowNotifier> retryingProvider{"retryingProvider", Lifetime::AutoDispose, twoRetries};

// The function captures nothing and uses ref before it suspends, so after the sleep it needs
// neither.
const FutureProvider<QString> greetingProvider{"greetingProvider", Lifetime::AutoDispose,
                                               [](Ref &ref) -> QCoro::Task<QString> {
                                                   TimerSource &timers = ref.container().timers();
                                                   co_await timers.sleep(50ms);
                                                   co_return QStringLiteral("hello");
                                               }};

/// Holds itself with a keep-alive link that a test can close through the notifier.
class Holder : public Notifier<int> {
public:
    int build() override
    {
        // Kept in a member, so the entry holds itself until a test closes the link or the notifier
        // goes.
        link = ref().keepAlive();
        ref().onCancel([this] { events << QStringLiteral("cancel"); });
        ref().onResume([this] { events << QStringLiteral("resume"); });
        // Counts through the address of a static, so the result can be read once the notifier and
        // its events are gone.
        ref().onDispose([log = &disposedLog] { ++*log; });
        return 1;
    }
    KeepAliveLink link;
    QStringList events;
    static inline int disposedLog = 0;
};
const NotifierProvider<Holder> holderProvider{"holderProvider", Lifetime::AutoDispose};

} // namespace

class TestStateContainer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, so the expected counts hold when tests run
    // alone or in another order.
    void init()
    {
        g_counterBuilds = g_doubledBuilds = g_familyBuilds = 0;
        SlowNotifier::builds = SlowNotifier::failuresLeft = 0;
        SlowNotifier::disposedBuilds.clear();
        Holder::disposedLog = 0;
    }

    void readCreatesAndAutoDisposeDropsLater()
    {
        ProviderContainer c;
        // A plain read builds the entry without holding it. It stays until the deferred check runs
        // in the event loop.
        QCOMPARE(c.read(counterProvider), 0);
        QVERIFY(c.exists(counterProvider));
        QVERIFY(c.exists(counterProvider)); // still there in this turn
        turnEventLoop();
        QVERIFY(!c.exists(counterProvider));

        QCOMPARE(c.read(keptCounterProvider), 0);
        turnEventLoop();
        QVERIFY(c.exists(keptCounterProvider));
        // One build for each of the two providers; the calls to exists() built nothing.
        QCOMPARE(g_counterBuilds, 2);
    }

    void peekNeverCreates()
    {
        ProviderContainer c;
        QVERIFY(!c.peek(counterProvider).has_value());
        QVERIFY(!c.exists(counterProvider));
        // The watch builds the entry that peek() can then see. The handle has no other use here,
        // but it holds the entry.
        auto w = c.watch(counterProvider);
        c.notifier(counterProvider)->increment();
        QCOMPARE(c.peek(counterProvider).value(), 1);
    }

    void watchNotifiesAndKeepsEntryUntilDropped()
    {
        ProviderContainer c;
        int changes = 0;
        auto w = c.watch(counterProvider, [&] { ++changes; });
        // A borrowed pointer that ends with the entry. It is not used after the last watcher below
        // has gone and the loop has turned.
        Counter *n = c.notifier(counterProvider);
        n->increment();
        n->increment();
        QCOMPARE(changes, 2);
        QCOMPARE(w.value(), 2);
        n->setState(2); // equal state: nobody is told
        QCOMPARE(changes, 2);
        turnEventLoop();
        QVERIFY(c.exists(counterProvider));

        // Giving up the last watch drops nothing yet; it leaves the decision to the next turn of
        // the event loop.
        w.reset();
        QVERIFY(c.exists(counterProvider));
        // A watcher that returns in the same turn keeps the entry and its state.
        auto again = c.watch(counterProvider);
        turnEventLoop();
        QVERIFY(c.exists(counterProvider));
        QCOMPARE(again.value(), 2);
        QCOMPARE(g_counterBuilds, 1);

        again.reset();
        turnEventLoop();
        QVERIFY(!c.exists(counterProvider));
        // The old state 2 went with the old entry, so the new one starts from build() at 0 and
        // raises the count to 2.
        QCOMPARE(c.read(counterProvider), 0); // a new entry
        QCOMPARE(g_counterBuilds, 2);
    }

    void twoWatchersShareOneEntry()
    {
        ProviderContainer c;
        int a = 0, b = 0;
        auto w1 = c.watch(counterProvider, [&] { ++a; });
        auto w2 = c.watch(counterProvider, [&] { ++b; });
        c.notifier(counterProvider)->increment();
        QCOMPARE(a, 1);
        QCOMPARE(b, 1);
        // One of two watchers leaves, so the entry must outlive the turn with its state 1.
        w1.reset();
        turnEventLoop();
        QVERIFY(c.exists(counterProvider));
        QCOMPARE(w2.value(), 1);
        QCOMPARE(g_counterBuilds, 1);
    }

    void dependentsRecomputeAndKeepDependenciesAlive()
    {
        ProviderContainer c;
        QList<int> seen;
        // Reads the provider from inside its own change callback. The new value must be in place
        // by then, or the list would lag behind and start with 0.
        auto w = c.watch(doubledProvider, [&] { seen << c.read(doubledProvider); });
        QCOMPARE(w.value(), 0);
        c.notifier(counterProvider)->increment();
        c.notifier(counterProvider)->increment();
        QCOMPARE(seen, (QList<int>{2, 4}));

        // A derived value that does not change does not notify.
        int parityChanges = 0;
        auto p = c.watch(parityProvider, [&] { ++parityChanges; });
        // The counter goes from 2 to 3 and then to 5. Both are odd, so the second step recomputes
        // the parity but tells nobody.
        c.notifier(counterProvider)->increment(); // parity 0 -> 1
        c.notifier(counterProvider)->setState(5); // parity stays 1
        QCOMPARE(parityChanges, 1);

        // Both dependents have to go, since either one alone would still hold the counter.
        w.reset();
        p.reset();
        turnEventLoop();
        // Dropping the dependents let the counter go too.
        QVERIFY(!c.exists(doubledProvider));
        QVERIFY(!c.exists(counterProvider));
    }

    void listenGetsPreviousAndNext()
    {
        ProviderContainer c;
        QList<QPair<int, int>> changes;
        // The previous value comes as a pointer that may be null; -1 would mark that case in the
        // log. Starting to listen reports nothing: the initial 0 first appears as the previous
        // value of the first change.
        Subscription s = c.listen(counterProvider, [&](const int *previous, const int &next) {
            changes.append({previous ? *previous : -1, next});
        });
        c.notifier(counterProvider)->increment();
        c.notifier(counterProvider)->increment();
        QCOMPARE(changes, (QList<QPair<int, int>>{{0, 1}, {1, 2}}));
    }

    void familyKeysCompareByValue()
    {
        ProviderContainer c;
        auto w1 = c.watch(labelFamily(Point{1, QStringLiteral("a")}));
        auto w2 = c.watch(labelFamily(Point{1, QStringLiteral("a")})); // equal, another object
        auto w3 = c.watch(labelFamily(Point{2, QStringLiteral("a")}));
        // Three watches but two different keys, so the second watch joins the entry of the first.
        QCOMPARE(g_familyBuilds, 2);
        QCOMPARE(c.entryCount(), 2);
        QCOMPARE(w1.value(), QStringLiteral("a1"));
        QCOMPARE(w3.value(), QStringLiteral("a2"));
        QCOMPARE(w1.providerName(), QStringLiteral("labelFamily(Point(1, a))"));
    }

    void failingBuildIsRethrownAndOverridesReplaceIt()
    {
        {
            ProviderContainer c;
            // Reading the store fails with the error of the provider it watches, with its type
            // unchanged.
            QVERIFY_THROWS_EXCEPTION(StateError, c.read(storeProvider));
            // Written out by hand because the macro above checks the type of the exception and not
            // its message. QFAIL leaves the test if nothing was thrown.
            try {
                c.read(prefsProvider);
                QFAIL("no exception");
            } catch (const StateError &e) {
                QCOMPARE(e.message(), QStringLiteral("prefsProvider must be overridden in main()"));
            }
        }
        // The store itself is not overridden; it picks up the replaced value through its watch.
        ProviderContainer c({prefsProvider.overrideWithValue(QStringLiteral("prefs"))});
        QCOMPARE(c.read(storeProvider), QStringLiteral("store over prefs"));

        // Overrides the build for the whole family, key included: the result is "z", where the
        // original function would give "z3".
        ProviderContainer family({labelFamily.overrideWithBuild([](Ref &, const Point &p) { return p.label; })});
        QCOMPARE(family.read(labelFamily(Point{3, QStringLiteral("z")})), QStringLiteral("z"));
    }

    void invalidateRebuildsOnTheSameNotifier()
    {
        ProviderContainer c;
        auto w = c.watch(counterProvider);
        Counter *n = c.notifier(counterProvider);
        n->increment();
        c.invalidate(counterProvider);
        // A rebuild keeps the notifier object, so pointers to it stay valid and its disposed count
        // can be read. The state does start over from build().
        QCOMPARE(c.notifier(counterProvider), n);
        QCOMPARE(n->disposed, 1); // onDispose runs before a rebuild
        QCOMPARE(w.value(), 0);
        QCOMPARE(g_counterBuilds, 2);
    }

    void asyncBuildLoadsThenHoldsValue()
    {
        FakeTimerSource timers;
        ProviderContainer c({}, &timers);
        QList<AsyncValue<int>> states;
        auto w = c.watch(slowProvider, [&] { states << c.read(slowProvider); });
        QVERIFY(w.value().isLoading());
        // Ends the sleep and completes the build within this call, so the value can be checked
        // without turning the event loop.
        timers.advance(100ms);
        QCOMPARE(w.value().value(), 10);

        // A rebuild keeps the previous value while loading.
        c.invalidate(slowProvider);
        QVERIFY(w.value().isRefreshing());
        QCOMPARE(*w.value().valueOrNull(), 10);
        timers.advance(100ms);
        QCOMPARE(w.value().value(), 20);
        // The three changes are the value 10, the refresh that still carries 10, and the value 20.
        // The first loading state was there when the watch began and is not reported.
        QCOMPARE(states.size(), 3);
    }

    void supersededAsyncBuildIsDropped()
    {
        FakeTimerSource timers;
        ProviderContainer c({}, &timers);
        auto w = c.watch(slowProvider);
        timers.advance(50ms);
        // Build 2 starts at 50 ms and is due at 150 ms, while build 1 is still due at 100 ms. The
        // dispose callback of build 1 runs now, not when its sleep ends.
        c.invalidate(slowProvider); // build 1 is still waiting
        QCOMPARE(SlowNotifier::disposedBuilds, QList<int>{1});
        timers.advance(50ms); // build 1 completes now: dropped
        // At 100 ms build 1 would deliver 10. The entry still loading shows that the late result
        // is ignored.
        QVERIFY(w.value().isLoading());
        timers.advance(50ms); // build 2 completes
        QCOMPARE(w.value().value(), 20);
    }

    void retryRuleRebuildsThenHoldsTheError()
    {
        FakeTimerSource timers;
        ProviderContainer c({}, &timers);
        // More failures than the rule allows builds, so each of the three attempts fails.
        SlowNotifier::failuresLeft = 5;
        auto w = c.watch(retryingProvider);
        // The rule is asked with 0 and grants a retry, so the entry goes on loading instead of
        // showing the error.
        timers.advance(100ms); // attempt 1 fails
        QVERIFY(w.value().isLoading());
        QCOMPARE(SlowNotifier::builds, 1);
        // Stops 1 ms short of the 400 ms delay to pin the exact moment at which the second build
        // starts.
        timers.advance(399ms);
        QCOMPARE(SlowNotifier::builds, 1);
        timers.advance(1ms);
        QCOMPARE(SlowNotifier::builds, 2);
        // 100 ms for attempt 2 and 400 ms of delay. The delay is set up during this advance, so
        // the fake clock must also fire timers added on the way.
        timers.advance(500ms); // attempt 2 fails, attempt 3 starts
        QCOMPARE(SlowNotifier::builds, 3);
        timers.advance(100ms); // attempt 3 fails: no further retry
        QVERIFY(w.value().hasError());
        QCOMPARE(w.value().error().message, QStringLiteral("build 3 failed"));
        QVERIFY(!w.value().error().stackTrace.isEmpty());
        // Far longer than the retry delay, so a further attempt would show in the count.
        timers.advance(10s);
        QCOMPARE(SlowNotifier::builds, 3);
        QVERIFY_THROWS_EXCEPTION(FormatException, w.value().value());

        // Without a rule the first failure is the state.
        SlowNotifier::failuresLeft = 1;
        auto w2 = c.watch(slowProvider);
        timers.advance(100ms);
        QVERIFY(w2.value().hasError());
    }

    void keepAliveLinkAndLifecycleCallbacks()
    {
        ProviderContainer c;
        auto w = c.watch(holderProvider);
        Holder *h = c.notifier(holderProvider);
        // The cancel callback runs as soon as the last watcher goes, ahead of any disposal check.
        w.reset();
        QCOMPARE(h->events, QStringList{QStringLiteral("cancel")});
        turnEventLoop();
        QVERIFY(c.exists(holderProvider)); // held by its link

        auto back = c.watch(holderProvider);
        QCOMPARE(h->events, (QStringList{QStringLiteral("cancel"), QStringLiteral("resume")}));
        back.reset();
        // With no watcher and no link left, the entry can go in the next turn. After that h
        // dangles, which is why the check below reads the static count.
        h->link.close();
        turnEventLoop();
        QVERIFY(!c.exists(holderProvider));
        QCOMPARE(Holder::disposedLog, 1);
    }

    void readOnlyEntryWithLinkStillGetsCancel()
    {
        ProviderContainer c;
        // Reaching for the notifier builds the entry without watching it, so the cancel event can
        // come from the deferred check alone.
        Holder *h = c.notifier(holderProvider);
        turnEventLoop();
        // Never watched: the entry counts as left by its last watcher.
        QCOMPARE(h->events, QStringList{QStringLiteral("cancel")});
        QVERIFY(c.exists(holderProvider));
    }

    void buildTokenSeesRebuildAndDisposal()
    {
        // On the heap, so the container can end in the middle of the test while the token and the
        // watch handle live on.
        auto c = std::make_unique<ProviderContainer>();
        auto w = c->watch(counterProvider);
        Counter *n = c->notifier(counterProvider);
        BuildToken token = n->currentToken();
        QVERIFY(token.isCurrent());
        // Sets the two questions apart: after a rebuild the entry is still alive, but the token
        // belongs to the earlier build and is no longer current.
        c->invalidate(counterProvider);
        QVERIFY(token.isAlive());
        QVERIFY(!token.isCurrent());
        c.reset();
        QVERIFY(!token.isAlive());
        // The handle outlives its container and has to notice: it turns inactive, and reading it
        // throws.
        QVERIFY(!w.isActive());
        QVERIFY_THROWS_EXCEPTION(StateError, w.value());
    }

    void futureWaitsOutLoading()
    {
        FakeTimerSource timers;
        ProviderContainer c({}, &timers);
        std::optional<QString> result;
        // The lambda is a temporary that is gone after this statement, so the coroutine takes
        // pointers as parameters, which are copied into its frame. Captures would dangle once it
        // resumes.
        auto task = [](ProviderContainer *c, std::optional<QString> *out) -> QCoro::Task<> {
            *out = co_await c->future(greetingProvider);
        }(&c, &result);
        QVERIFY(!result);
        timers.advance(50ms);
        // Turns the event loop while it waits, since the flow may go on from there and not inside
        // advance().
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, QStringLiteral("hello"));
    }

    void futureRethrowsTheFailure()
    {
        FakeTimerSource timers;
        ProviderContainer c({}, &timers);
        SlowNotifier::failuresLeft = 1;
        QString failure;
        auto task = [](ProviderContainer *c, QString *out) -> QCoro::Task<> {
            // Caught inside the coroutine and handed out as text, so the test can wait for it like
            // for any other result.
            try {
                co_await c->future(slowProvider);
            } catch (const FormatException &e) {
                *out = e.message();
            }
        }(&c, &failure);
        timers.advance(100ms);
        QTRY_COMPARE(failure, QStringLiteral("build 1 failed"));
    }

    void listenInBuildFollowsAnotherEntryUntilRebuilt()
    {
        // A notifier that mirrors every change of the counter into its own log.
        struct Mirror : Notifier<QStringList> {
            QStringList build() override
            {
                // Listening, unlike watching, does not rebuild this notifier when the counter
                // changes. The log in the state would otherwise be emptied by each change.
                ref().listen(counterProvider, [this](const int *previous, const int &next) {
                    setState(state() + QStringList{QStringLiteral("%1->%2").arg(previous ? *previous : -1).arg(next)});
                });
                return {};
            }
        };
        const NotifierProvider<Mirror> mirrorProvider{"mirrorProvider", Lifetime::AutoDispose};
        ProviderContainer c;
        auto w = c.watch(mirrorProvider);
        QVERIFY(c.exists(counterProvider)); // kept alive by the listener
        c.notifier(counterProvider)->increment();
        c.notifier(counterProvider)->increment();
        QCOMPARE(w.value(), (QStringList{QStringLiteral("0->1"), QStringLiteral("1->2")}));
        c.invalidate(mirrorProvider); // the rebuild listens afresh
        c.notifier(counterProvider)->increment();
        // The log starts empty again, but the counter kept its state 2. A single line also shows
        // that the listener of the earlier build is gone, as two listeners would log the change
        // twice.
        QCOMPARE(w.value(), QStringList{QStringLiteral("2->3")});
        w.reset();
        turnEventLoop();
        QVERIFY(!c.exists(mirrorProvider));
        QVERIFY(!c.exists(counterProvider));
    }

    void notifierOverrideAndDisposalWithTheContainer()
    {
        // Static because a local class cannot use the automatic variables of the function around
        // it. It is set to 0 again below, since the initializer runs just once.
        static int disposals = 0;
        disposals = 0;
        struct FakeCounter : Counter {
            int build() override
            {
                ref().onDispose([] { ++disposals; });
                return 41;
            }
        };
        {
            // The factory supplies a subclass whose build() replaces that of Counter, so the
            // global build count stays 0 while increment() still works on 41.
            ProviderContainer c({keptCounterProvider.overrideWith([] { return std::make_unique<FakeCounter>(); })});
            QCOMPARE(c.read(keptCounterProvider), 41);
            c.notifier(keptCounterProvider)->increment();
            QCOMPARE(c.read(keptCounterProvider), 42);
            QCOMPARE(g_counterBuilds, 0);
        }
        // The provider is KeepAlive, so its entry lasts until the block above ends and the
        // container is destroyed.
        QCOMPARE(disposals, 1); // the container's end drops every entry
    }

    void watchOutsideBuildIsRefused()
    {
        struct Sneaky : Notifier<int> {
            int build() override { return 0; }
            // Called when no build is running, so there is no build to which a dependency could be
            // added, and the call throws.
            void peekLater() { ref().watch(counterProvider); }
        };
        const NotifierProvider<Sneaky> sneakyProvider{"sneakyProvider", Lifetime::AutoDispose};
        ProviderContainer c;
        auto w = c.watch(sneakyProvider);
        QVERIFY_THROWS_EXCEPTION(StateError, c.notifier(sneakyProvider)->peekLater());
    }

    void fakeTimersFireInOrderAndCancel()
    {
        FakeTimerSource timers;
        QStringList log;
        // Due at 5, 10 and 15 s, with the single shot at 12 s between the last two.
        TimerHandle periodic = timers.periodic(5s, [&] { log << QStringLiteral("tick"); });
        TimerHandle once = timers.singleShot(12s, [&] { log << QStringLiteral("once"); });
        TimerHandle cancelled = timers.singleShot(1s, [&] { log << QStringLiteral("never"); });
        cancelled.cancel();
        timers.advance(11s);
        QCOMPARE(log, (QStringList{QStringLiteral("tick"), QStringLiteral("tick")}));
        QVERIFY(once.isActive());
        // Moves the clock to 15 s in one step. The single shot at 12 s must come before the tick
        // at 15 s, though it was started later.
        timers.advance(4s);
        QCOMPARE(log, (QStringList{QStringLiteral("tick"), QStringLiteral("tick"), QStringLiteral("once"),
                                   QStringLiteral("tick")}));
        QVERIFY(!once.isActive());
        // Replacing the handle drops the old one and stops the periodic timer; four more ticks
        // would follow otherwise.
        periodic = TimerHandle();
        timers.advance(20s);
        QCOMPARE(log.size(), 4);
        // The sum of the steps, 11 + 4 + 20 s. The clock moves on even when nothing is due.
        QCOMPARE(timers.elapsed(), 35000ms);
    }

    void systemTimerSourceRuns()
    {
        int fired = 0;
        // Runs on real time, so the check below has to wait in the event loop for the timer to
        // fire.
        TimerHandle h = TimerSource::system().singleShot(5ms, [&] { ++fired; });
        QTRY_COMPARE(fired, 1);
        QVERIFY(!h.isActive());
    }

    /// A signal wait goes on from the event loop once the signal came, and answers false
    /// when the sender goes first.
    void signalWaitsGoOnFromTheEventLoop()
    {
        auto sender = std::make_unique<QObject>();
        QStringList log;
        const auto wait = [](QObject *s, QStringList *out) -> QCoro::Task<> {
            const bool came = co_await TimerSource::system().nextSignal(s, &QObject::objectNameChanged);
            *out << (came ? QStringLiteral("came") : QStringLiteral("gone"));
        };
        // A QCoro task starts at once and runs up to its first wait, so it is already listening
        // when the name changes in the next line.
        auto first = wait(sender.get(), &log);
        sender->setObjectName(QStringLiteral("a"));
        // setObjectName() emits before it returns, so an empty log shows that the waiting flow was
        // not resumed inside that call.
        QVERIFY(log.isEmpty()); // never from inside the emission
        QTRY_COMPARE(log, QStringList{QStringLiteral("came")});
        auto second = wait(sender.get(), &log);
        sender.reset();
        QTRY_COMPARE(log, (QStringList{QStringLiteral("came"), QStringLiteral("gone")}));
    }

    /// The app's end: every single-shot timer comes due, sleeps and signal waits end with
    /// WaitEndedException, what starts afterwards comes due at the next end, periodic
    /// timers stay as they are.
    void theEndEndsEveryWait()
    {
        FakeTimerSource inner;
        EndingTimerSource timers(inner);
        QStringList log;
        TimerHandle once = timers.singleShot(10s, [&] { log << QStringLiteral("once"); });
        TimerHandle cancelled = timers.singleShot(10s, [&] { log << QStringLiteral("never"); });
        TimerHandle periodic = timers.periodic(1s, [&] { log << QStringLiteral("tick"); });
        cancelled.cancel();
        // The periodic timer ticks once at 1 s, while the single shot still has 9 s to go.
        inner.advance(1s); // until the end, the inner source's time
        QCOMPARE(log, QStringList{QStringLiteral("tick")});

        QObject sender;
        const auto sleep = [](TimerSource *t, QStringList *out) -> QCoro::Task<> {
            try {
                co_await t->sleep(1h);
                *out << QStringLiteral("slept");
            } catch (const WaitEndedException &) {
                *out << QStringLiteral("sleep ended");
            }
        };
        const auto waitForName = [](TimerSource *t, QObject *s, QStringList *out) -> QCoro::Task<> {
            try {
                co_await t->nextSignal(s, &QObject::objectNameChanged);
                *out << QStringLiteral("signal");
            } catch (const WaitEndedException &) {
                *out << QStringLiteral("signal wait ended");
            }
        };
        auto sleeping = sleep(&timers, &log);
        auto waiting = waitForName(&timers, &sender, &log);
        // Counts the single shot, the sleep and the signal wait. The cancelled timer and the
        // periodic one are left out.
        QCOMPARE(timers.pendingCount(), 3);

        // Returns how many waits it ended. The log shows them in the order in which they were
        // started, and the single shot runs its normal callback 9 s early.
        QCOMPARE(timers.end(), 3);
        QCOMPARE(log, (QStringList{QStringLiteral("tick"), QStringLiteral("once"), QStringLiteral("sleep ended"),
                                   QStringLiteral("signal wait ended")}));
        QVERIFY(timers.hasEnded());
        QVERIFY(!once.isActive());

        // From now on no time passes for single-shot timers and waits: they come due at the
        // next end.
        TimerHandle late = timers.singleShot(0ms, [&] { log << QStringLiteral("late"); });
        auto sleepingLate = sleep(&timers, &log);
        inner.advance(2s);
        // Skips the four lines checked above; mid(6) further down skips these two ticks as well.
        QCOMPARE(log.mid(4), (QStringList{QStringLiteral("tick"), QStringLiteral("tick")}));
        QCOMPARE(timers.end(), 2);
        QCOMPARE(log.mid(6), (QStringList{QStringLiteral("late"), QStringLiteral("sleep ended")}));
        // Nothing new was started since, so another end finds nothing to do. It can be repeated
        // without harm to the periodic timer.
        QCOMPARE(timers.end(), 0);
        QVERIFY(periodic.isActive());
    }

    /// A flow waiting for an entry to load ends when the container goes (the entry with it)
    /// instead of waiting for ever.
    void futureEndsWhenTheContainerGoes()
    {
        FakeTimerSource inner;
        EndingTimerSource timers(inner);
        auto c = std::make_unique<ProviderContainer>(QList<Override>{}, &timers);
        QString outcome;
        auto task = [](ProviderContainer *c, QString *out) -> QCoro::Task<> {
            try {
                co_await c->future(slowProvider);
                *out = QStringLiteral("value");
            } catch (const StateError &) {
                *out = QStringLiteral("entry gone");
            } catch (const WaitEndedException &) {
                *out = QStringLiteral("wait ended");
            }
        }(c.get(), &outcome);
        // The provider is AutoDispose and has no watcher, so this turn also shows that the
        // disposal check does not cut the waiting flow short.
        turnEventLoop();
        QVERIFY(outcome.isEmpty());
        // Destroys the entry while its build still sleeps. The flow must then end with StateError,
        // not WaitEndedException, because the timer source has not ended yet.
        c.reset();
        QTRY_COMPARE(outcome, QStringLiteral("entry gone"));
        QCOMPARE(timers.end(), 1); // the entry's own build, asleep, ends too
    }
};

QTEST_GUILESS_MAIN(TestStateContainer)
#include "tst_state_container.moc"
