// The per-device data poll against a scripted repository and fake timers.
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"

#include <QCoreApplication>
#include <QtTest>

using namespace ondrel;
using namespace std::chrono_literals;

namespace {

// The device in Fixture and the expected text in warnLine both take this address, so a log
// comparison also checks that the poll names the right device.
const QString kAddress = QStringLiteral("192.0.2.44");

// The tests tell one reading from another by p_total. The other two fields feed the status
// provider's parse, so a test that expects a status value needs them in the document.
Json dataWith(int power, int fsetup = 0)
{
    return Json{{"p_total", power}, {"fsetup", fsetup}, {"screen_mode_flag", 2}};
}

/// Answers readData from a script of outcomes (then from a fallback), optionally after
/// a delay on the test's fake timers.
class ScriptedRepository final : public DeviceRepository {
public:
    // Kind picks the form of the answer. Object and List send body as JSON, Text ignores body, and
    // Fail throws with the failure text. The delay applies to all four.
    struct Step {
        enum Kind { Object, List, Text, Fail } kind = Object;
        Json body;
        std::chrono::milliseconds delay{0};
        QString failure;
    };
    // With the default delay of zero the answer is complete before readData returns to its caller,
    // so a test can check the result right after the call that caused the read.
    static Step ok(Json body, std::chrono::milliseconds delay = 0ms) { return {Step::Object, std::move(body), delay, {}}; }
    static Step fail(QString message, std::chrono::milliseconds delay = 0ms) { return {Step::Fail, {}, delay, std::move(message)}; }

    explicit ScriptedRepository(TimerSource *timers) : m_timers(timers) {}

    // Steps are taken from the front, one for each read. Once the list is empty, fallback answers
    // and is not used up, so a test that polls past its script gets the same step again and again.
    QList<Step> script;
    Step fallback = ok(dataWith(100));
    // Counts reads that were started, including those that fail later or are still waiting on
    // their delay.
    int reads = 0;

    QCoro::Task<HttpResponse> readData(DevDevice device) override
    {
        ++reads;
        // The step is copied out before the coroutine can suspend. Overlapping reads therefore
        // each keep their own answer, whatever the script has become when they resume.
        const Step step = script.isEmpty() ? fallback : script.takeFirst();
        // A QCoro task runs at once up to its first real suspension. Skipping the sleep for a zero
        // delay lets the whole read finish inside the call, without an event loop or a step of the
        // fake clock.
        if (step.delay > 0ms)
            co_await m_timers->sleep(step.delay);
        const QUrl url(QStringLiteral("http://%1/data.jsn").arg(device.ipAddress()));
        switch (step.kind) {
        case Step::Fail:
            // Thrown inside a coroutine, this reaches the caller when it awaits the task, not at
            // the call to readData.
            throw HttpException(HttpFailureType::ConnectionError, step.failure, HttpMethod::Get, url);
        case Step::Text:
            co_return HttpResponse(200, "OK", {{"content-type", "text/html"}}, "<html>hi</html>", HttpResponseType::Auto, url);
        case Step::Object:
        // A list is sent just like an object. What makes it wrong for the poll is the array that
        // the test puts in body, not the response around it.
        case Step::List:
            break;
        }
        co_return HttpResponse(200, "OK", {{"content-type", "application/json"}}, dumpJson(step.body),
                               HttpResponseType::Auto, url);
    }

    // The rest of the interface is not part of the poll. A call to one of these methods ends in a
    // StateError when its task is awaited, so an unexpected request makes itself known instead of
    // returning a default value.
    QCoro::Task<std::optional<QString>> fetchDevKeyFromToken(QString, QString) override { co_return unused<std::optional<QString>>(); }
    QCoro::Task<bool> verifyPassword(DevDevice, QString) override { co_return unused<bool>(); }
    QCoro::Task<HttpResponse> sendSetup(DevDevice, DeviceParams) override { co_return unused<HttpResponse>(); }
    // The co_return is not reached, but it has to stay: it is what makes the function a coroutine,
    // so that the exception ends up in the task.
    QCoro::Task<> factoryReset(DevDevice) override { unused<int>(); co_return; }
    QCoro::Task<> reboot(DevDevice) override { unused<int>(); co_return; }
    QCoro::Task<DeviceWriteResult> writeConfig(DevDevice, DeviceParams) override { co_return unused<DeviceWriteResult>(); }
    QCoro::Task<> writeCtRatio(DevDevice, double) override { unused<int>(); co_return; }
    QCoro::Task<> writeWifiMeterNetwork(DevDevice, WifiMeterSettings) override { unused<int>(); co_return; }
    QCoro::Task<HttpResponse> readChart(DevDevice, DeviceParams) override { co_return unused<HttpResponse>(); }
    QCoro::Task<std::optional<double>> readCtRatio(DevDevice) override { co_return unused<std::optional<double>>(); }
    QCoro::Task<WifiMeterSettings> readWifiMeterSettings(DevDevice) override { co_return unused<WifiMeterSettings>(); }

private:
    // T only gives the co_return expression its type, as no value is ever produced. The Task<>
    // methods have no result and pass int as a filler.
    template <class T>
    static T unused()
    {
        throw StateError(QStringLiteral("not scripted"));
    }
    // Not owned. Fixture declares its timers before the repository, so they outlive it.
    TimerSource *m_timers;
};

/// A container with the scripted repository and fake timers, and the log lines.
struct Fixture {
    // Declared first and so destroyed last, because the repository and the container both keep a
    // pointer to these timers.
    FakeTimerSource timers;
    std::shared_ptr<ScriptedRepository> repo = std::make_shared<ScriptedRepository>(&timers);
    std::unique_ptr<ProviderContainer> container;
    DevDevice device{QStringLiteral("Brenvo 9s"), 1, QStringLiteral("4242424242"), QStringLiteral("b0022500"), kAddress, false};
    QStringList log;

    // The logger is shared by the whole process, so it is reset before this fixture attaches its
    // own sink. The sink captures this, which means a Fixture must stay where it was built and not
    // be copied or moved.
    explicit Fixture(QList<Override> extra = {})
    {
        AppLogger::resetForTests();
        AppLogger::init({}, [this](LogLevel, const QStringList &lines) { log << lines; });
        // Drops whatever the logger's own start may have written, so that tests can compare the
        // list from empty.
        log.clear();
        extra << deviceRepositoryProvider.overrideWithValue(repo);
        container = std::make_unique<ProviderContainer>(extra, &timers);
    }
    ~Fixture()
    {
        // The container goes first, while the repository, timers and log that its entries use
        // still exist. The logger is reset after it, since its sink points to this fixture and
        // must not outlive it.
        container.reset();
        AppLogger::resetForTests();
    }

    DeviceDataNotifier *notifier() { return container->notifier(deviceDataProvider(device)); }
    AsyncValue<DeviceReading> state() { return container->read(deviceDataProvider(device)); }
    // Works for an offline reading too, which carries the last good data. If the state holds an
    // error, value() throws it, so tests of a failed first read look at state() instead.
    Json data() { return state().value().data(); }
    /// Log messages without their time stamps.
    QStringList messages() const
    {
        QStringList out;
        // Cuts off everything up to the first space, so "T WARN x" becomes "WARN x". This relies
        // on a time stamp without spaces in it.
        for (const QString &l : log)
            out << l.section(QLatin1Char(' '), 1);
        return out;
    }
    /// One poll tick.
    void tick() { timers.advance(5s); }
};

// Dropping an entry is left to a later turn of the event loop, which the fake timers do not run.
// The second round handles work that was queued during the first.
void turnEventLoop()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Builds the line for a scripted Fail step: warnLine(2, "e2") ends in "(2 in a row): HttpException
// [connectionError]: e2". The error text is filled in last, so a percent sign in it cannot be
// taken for a place marker.
QString warnLine(int count, const QString &error)
{
    return QStringLiteral("WARN data.jsn poll failed for %1 (%2 in a row): HttpException [connectionError]: %3")
        .arg(kAddress)
        .arg(count)
        .arg(error);
}

} // namespace

// Tests of the poll follow one pattern: script the answers, watch a provider, which makes the
// first read, move the fake clock, then compare state, counters and log. The watch handle has to
// stay in a local variable even if it is not used again, because an entry without a watcher pauses
// its poll.
class TestDeviceData : public QObject {
    Q_OBJECT

private slots:
    void firstReadThenPollEveryFiveSeconds()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::ok(dataWith(2))};
        auto w = f.container->watch(deviceDataProvider(f.device));
        QCOMPARE(f.repo->reads, 1);
        QCOMPARE(f.data(), dataWith(1));
        QVERIFY(!f.state().value().isOffline());
        // Stops one millisecond short of the interval, then crosses it, which pins the poll to
        // exactly 5 s and not merely to some time before it.
        f.timers.advance(4999ms);
        QCOMPARE(f.repo->reads, 1);
        f.timers.advance(1ms);
        QCOMPARE(f.repo->reads, 2);
        QCOMPARE(f.data(), dataWith(2));
        // Good polls are silent. Only a run of failures or a return from offline writes to the
        // log.
        QVERIFY(f.log.isEmpty());
        QCOMPARE(w.providerName(), QStringLiteral("deviceDataProvider(") + f.device.toString() + QLatin1Char(')'));
    }

    void failuresTurnTheDeviceOfflineOnlyAtTheSecond()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("e1")),
                          ScriptedRepository::fail(QStringLiteral("e2")), ScriptedRepository::fail(QStringLiteral("e3"))};
        auto status = f.container->watch(deviceStatusProvider(f.device));
        QVERIFY(status.value().hasValue());

        f.tick(); // one failure: nothing visible, a warning with the count 1
        QCOMPARE(f.state(), AsyncValue<DeviceReading>::fromData(DeviceReading(dataWith(1))));
        QCOMPARE(f.messages(), QStringList{warnLine(1, QStringLiteral("e1"))});

        f.tick(); // second failure: offline reading with the last good data
        const DeviceReading offline = f.state().value();
        QVERIFY(offline.isOffline());
        QCOMPARE(offline.data(), dataWith(1));
        QCOMPARE(offline.error()->message, QStringLiteral("e2"));
        QVERIFY(!offline.stackTrace().isEmpty());
        QVERIFY(f.notifier()->isOffline());
        // The data entry still holds a value, an offline reading, while the status view shows that
        // reading's error. The two providers report the same outage in different ways.
        QVERIFY(status.value().hasError());
        QCOMPARE(status.value().error().message, QStringLiteral("e2"));
        QCOMPARE(f.messages(), (QStringList{warnLine(1, QStringLiteral("e1")), warnLine(2, QStringLiteral("e2"))}));

        f.tick(); // third failure while offline: no line, no change
        QCOMPARE(f.state().value(), offline);
        QCOMPARE(f.log.size(), 2);
        // The counter goes on while the device is offline, although the log stopped at two lines.
        QCOMPARE(f.notifier()->failures(), 3);
    }

    // The failure count goes 1, 0, 1 over the three ticks. Two failures in total are not enough to
    // go offline; they must follow each other.
    void aGoodPollBetweenFailuresResetsTheCount()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("a")),
                          ScriptedRepository::ok(dataWith(2)), ScriptedRepository::fail(QStringLiteral("b"))};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick();
        f.tick();
        f.tick();
        QCOMPARE(f.messages(), (QStringList{warnLine(1, QStringLiteral("a")), warnLine(1, QStringLiteral("b"))}));
        QVERIFY(!f.state().value().isOffline());
        QCOMPARE(f.data(), dataWith(2));
    }

    // The first good poll after an outage counts but its data is not shown: p_total stays 1, and 2
    // is skipped. The second good poll brings the device online with 3.
    void onlineAgainAtTheSecondGoodPoll()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("a")),
                          ScriptedRepository::fail(QStringLiteral("b")), ScriptedRepository::ok(dataWith(2)),
                          ScriptedRepository::ok(dataWith(3))};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick();
        f.tick();
        const DeviceReading offline = f.state().value();
        f.log.clear();
        f.tick(); // first good poll: still offline, nothing changes
        QCOMPARE(f.state().value(), offline);
        QVERIFY(f.log.isEmpty());
        f.tick(); // second good poll in a row: online with the new data
        QCOMPARE(f.messages(), QStringList{QStringLiteral("INFO ") + kAddress + QStringLiteral(" is answering again")});
        QCOMPARE(f.state().value(), DeviceReading(dataWith(3)));
        QVERIFY(!f.notifier()->isOffline());
    }

    void manualRefresh()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("a")),
                          ScriptedRepository::fail(QStringLiteral("b")), ScriptedRepository::fail(QStringLiteral("refresh")),
                          ScriptedRepository::ok(dataWith(5)), ScriptedRepository::fail(QStringLiteral("c"))};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick();
        f.tick();
        const DeviceReading offline = f.state().value();
        f.log.clear();

        // A failed refresh reaches the caller and changes nothing.
        bool failed = false;
        // The lambda captures nothing and gets its pointers as arguments. Arguments are copied
        // into the coroutine's frame, while captures would live in the temporary lambda object and
        // be gone after a suspension.
        auto failing = [](DeviceDataNotifier *n, bool *failed) -> QCoro::Task<> {
            try {
                co_await n->manualRefresh();
            } catch (const HttpException &e) {
                *failed = e.message() == QStringLiteral("refresh");
            }
        }(f.notifier(), &failed);
        // The scripted read has no delay, so the coroutine has already run to its end here and no
        // event loop is needed.
        QVERIFY(failed);
        QCOMPARE(f.state().value(), offline);
        // A failed refresh is not counted as a poll failure, so the count stays at the 2 from the
        // ticks.
        QCOMPARE(f.notifier()->failures(), 2);
        QVERIFY(f.notifier()->isOffline());

        // A good one puts the device online at once, without a log line.
        bool done = false;
        auto good = [](DeviceDataNotifier *n, bool *done) -> QCoro::Task<> {
            co_await n->manualRefresh();
            *done = true;
        }(f.notifier(), &done);
        QVERIFY(done);
        QCOMPARE(f.state().value(), DeviceReading(dataWith(5)));
        QVERIFY(!f.notifier()->isOffline());
        // A single good refresh sets the count straight to 2, the number that a return from
        // offline needs, instead of adding one.
        QCOMPARE(f.notifier()->successes(), 2);
        QVERIFY(f.log.isEmpty());
        f.tick(); // the next failure counts from 1 again
        QCOMPARE(f.messages(), QStringList{warnLine(1, QStringLiteral("c"))});
        QCOMPARE(f.data(), dataWith(5));
    }

    void rebuildOfAnOfflineEntryLeavesItOnline()
    {
        // The status card's Retry: a good first read of the new build is online, with
        // the counters of a good manual refresh, so later failures are seen again.
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("a")),
                          ScriptedRepository::fail(QStringLiteral("b")), ScriptedRepository::ok(dataWith(7)),
                          ScriptedRepository::fail(QStringLiteral("c")), ScriptedRepository::fail(QStringLiteral("d"))};
        auto status = f.container->watch(deviceStatusProvider(f.device));
        DeviceDataNotifier *n = f.notifier();
        f.tick();
        f.tick();
        QVERIFY(n->isOffline());
        f.log.clear();

        // Rebuilding reads the device again at once and takes the script's fourth step, the good
        // one with 7.
        f.container->invalidate(deviceDataProvider(f.device));
        QCOMPARE(f.notifier(), n); // same entry, same poller
        QCOMPARE(f.state().value(), DeviceReading(dataWith(7)));
        QVERIFY(!n->isOffline());
        QCOMPARE(n->failures(), 0);
        QCOMPARE(n->successes(), 2);
        QVERIFY(status.value().hasValue());

        f.tick(); // a single failure is logged from 1 and shows nothing
        QCOMPARE(f.messages(), QStringList{warnLine(1, QStringLiteral("c"))});
        QCOMPARE(f.data(), dataWith(7));
        f.tick(); // the second one turns the dead device offline
        QVERIFY(f.state().value().isOffline());
        QVERIFY(status.value().hasError());
        // One first read, two failed polls, one read for the rebuild and two more failed polls
        // make 6. The rebuild therefore added no second poll timer beside the first.
        QCOMPARE(f.repo->reads, 6);
    }

    // The slow poll starts at 5 s and would fail at 8 s, but the rebuild at 5 s has replaced its
    // build by then. Its late failure must not be logged or counted against the new build.
    void rebuildDropsPollsOfThePreviousBuild()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::fail(QStringLiteral("slow"), 3s),
                          ScriptedRepository::ok(dataWith(2))};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick(); // a slow poll starts
        f.container->invalidate(deviceDataProvider(f.device));
        QCOMPARE(f.data(), dataWith(2));
        // Three seconds bring the old poll to its end but stay short of the new build's next poll,
        // so nothing else can touch the counters.
        f.timers.advance(3s); // the old poll fails now: dropped
        QVERIFY(f.log.isEmpty());
        QCOMPARE(f.notifier()->failures(), 0);
    }

    // QtTest runs the test below once for each row. The kind travels as an int, which the data
    // table can store without registering the enum as a meta type, and is cast back in the test.
    void documentThatIsNotAnObjectFailsTheRead_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("list") << int(ScriptedRepository::Step::List);
        QTest::newRow("text") << int(ScriptedRepository::Step::Text);
    }
    void documentThatIsNotAnObjectFailsTheRead()
    {
        QFETCH(int, kind);
        Fixture f;
        // The array matters for the list row only, as a Text step sends its fixed HTML instead.
        ScriptedRepository::Step bad{ScriptedRepository::Step::Kind(kind), Json::array({1, 2}), 0ms, {}};
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), bad};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick();
        // Spelled out here because warnLine adds the HttpException prefix. This error comes from
        // checking the document, after a request that succeeded.
        QCOMPARE(f.messages(), QStringList{QStringLiteral("WARN data.jsn poll failed for %1 (1 in a row): "
                                                          "data.jsn did not return a JSON object")
                                               .arg(kAddress)});

        // The same document as a first read is the build's failure.
        Fixture g;
        // Put in fallback rather than in the script, so that the first read and both of its
        // retries get the same bad document.
        g.repo->fallback = bad;
        auto w2 = g.container->watch(deviceDataProvider(g.device));
        g.timers.advance(800ms);
        QVERIFY(g.state().hasError());
        // value() on a failed state throws the original exception type, not a general one.
        QVERIFY_THROWS_EXCEPTION(FormatException, g.state().value());
        QCOMPARE(g.state().error().message, QStringLiteral("data.jsn did not return a JSON object"));
    }

    // The attempts fall at 0, 400 and 800 ms. The state stays loading between them, and only the
    // error of the third attempt, "3", becomes visible.
    void failingFirstReadIsRetriedTwiceThenHeld()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::fail(QStringLiteral("1")), ScriptedRepository::fail(QStringLiteral("2")),
                          ScriptedRepository::fail(QStringLiteral("3")), ScriptedRepository::ok(dataWith(9))};
        auto status = f.container->watch(deviceStatusProvider(f.device));
        QVERIFY(f.state().isLoading());
        QVERIFY(status.value().isLoading());
        f.timers.advance(399ms);
        QCOMPARE(f.repo->reads, 1);
        f.timers.advance(1ms);
        QCOMPARE(f.repo->reads, 2);
        f.timers.advance(400ms);
        QCOMPARE(f.repo->reads, 3);
        QVERIFY(f.state().hasError());
        QCOMPARE(f.state().error().message, QStringLiteral("3"));
        QVERIFY(status.value().hasError());
        QCOMPARE(status.value().error().message, QStringLiteral("3"));
        f.timers.advance(5s - 1ms);
        QCOMPARE(f.repo->reads, 3); // no fourth attempt; the last build's poll is not due yet
        f.timers.advance(1ms);      // 5 s after the last attempt: a good poll
        QCOMPARE(f.repo->reads, 4);
        // After a failed build, one good poll is enough to show a value. The rule of two good
        // polls applies to a device that is offline.
        QCOMPARE(f.state().value(), DeviceReading(dataWith(9)));
        QVERIFY(status.value().hasValue());
    }

    void failedFirstReadThenTwoFailedPollsIsOfflineWithEmptyData()
    {
        Fixture f;
        f.repo->fallback = ScriptedRepository::fail(QStringLiteral("down"));
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.timers.advance(800ms);
        QVERIFY(f.state().hasError());
        // The last attempt was at 800 ms, so these ticks land exactly on the polls at 5.8 s and
        // 10.8 s.
        f.tick();
        f.tick();
        const DeviceReading r = f.state().value();
        QVERIFY(r.isOffline());
        // No read has ever succeeded, so there is no last good data to carry. The offline reading
        // holds an empty object instead.
        QCOMPARE(r.data(), Json::object());
        QCOMPARE(r.error()->message, QStringLiteral("down"));
    }

    // The status view is built on the data entry, so watching both still costs one read per
    // interval: the count is 1 after both watches and 2 after the first tick.
    void twoViewsShareOneEntryAndOnePoll()
    {
        Fixture f;
        auto status = f.container->watch(deviceStatusProvider(f.device));
        auto flow = f.container->watch(deviceDataProvider(f.device));
        QCOMPARE(f.repo->reads, 1);
        f.tick();
        QCOMPARE(f.repo->reads, 2);
        status.reset();
        f.tick();
        turnEventLoop();
        QCOMPARE(f.repo->reads, 3); // still watched by the other view: still polled
        QVERIFY(!f.notifier()->isPaused());
        // A copy of the device value with equal fields is the same entry.
        DevDevice copy = DevDevice::fromJson(f.device.toJson());
        QCOMPARE(f.container->notifier(deviceDataProvider(copy)), f.notifier());
    }

    void releaseAfter120sUnlessAWatcherReturns()
    {
        Fixture f;
        auto w = f.container->watch(deviceStatusProvider(f.device));
        DeviceDataNotifier *first = f.notifier();
        w.reset();
        // The status entry goes away in this turn, which leaves the data entry without a watcher:
        // it pauses its poll but is held for 120 s.
        turnEventLoop();
        QVERIFY(f.container->exists(deviceDataProvider(f.device)));
        QVERIFY(!f.container->exists(deviceStatusProvider(f.device)));
        QVERIFY(first->isPaused());
        f.timers.advance(119s);
        QCOMPARE(f.repo->reads, 1); // paused: ticks do nothing

        auto back = f.container->watch(deviceStatusProvider(f.device));
        QCOMPARE(f.notifier(), first); // same entry, no new first read
        QCOMPARE(f.repo->reads, 1);
        QVERIFY(!first->isPaused());
        // The poll timer kept its rhythm while paused, so the next tick is at 120 s, one second
        // after the watcher came back, and not a full interval later.
        f.timers.advance(1s); // the tick at 120 s polls again
        QCOMPARE(f.repo->reads, 2);
        // Goes well past the end of the first hold. The returning watcher must have ended that
        // hold, or the entry would be dropped while in use.
        f.timers.advance(200s);
        turnEventLoop();
        QVERIFY(f.container->exists(deviceDataProvider(f.device)));

        back.reset();
        turnEventLoop();
        // The second release starts a full hold of its own; the 119 s of the first one do not
        // count towards it.
        f.timers.advance(119999ms);
        turnEventLoop();
        QVERIFY(f.container->exists(deviceDataProvider(f.device)));
        f.timers.advance(1ms);
        turnEventLoop();
        QVERIFY(!f.container->exists(deviceDataProvider(f.device)));
        // Neither the poll timer nor the hold timer may survive the entry.
        QCOMPARE(f.timers.activeTimers(), 0);

        const int readsBefore = f.repo->reads;
        auto fresh = f.container->watch(deviceDataProvider(f.device));
        QCOMPARE(f.repo->reads, readsBefore + 1); // a new entry with a new first read
        // A good first read leaves the same counters as a good manual refresh, hence 2 successes
        // after a single read.
        QVERIFY(f.notifier()->successes() == 2 && !f.notifier()->isOffline());
    }

    void watcherReturningInTheTurnOfTheReleaseKeepsTheEntryHeld()
    {
        Fixture f;
        auto w = f.container->watch(deviceDataProvider(f.device));
        DeviceDataNotifier *first = f.notifier();
        w.reset();
        // The event loop is deliberately not turned here. The watcher has to return in the gap
        // between the end of the hold and the drop of the entry.
        f.timers.advance(120s); // the hold is let go; the drop would follow in a later turn
        auto back = f.container->watch(deviceDataProvider(f.device));
        turnEventLoop();
        QCOMPARE(f.notifier(), first);
        back.reset();
        // No turn of the event loop comes between the reset and this step, so the hold must be
        // counted from the reset itself for the drop to fall at exactly 120 s.
        f.timers.advance(119s);
        turnEventLoop();
        QVERIFY(f.container->exists(deviceDataProvider(f.device))); // held again for 120 s
        f.timers.advance(1s);
        turnEventLoop();
        QVERIFY(!f.container->exists(deviceDataProvider(f.device)));
    }

    void readWithoutWatcherIsReleasedToo()
    {
        Fixture f;
        f.container->read(deviceDataProvider(f.device)); // e.g. an action reads it once
        turnEventLoop();
        QVERIFY(f.notifier()->isPaused());
        f.timers.advance(120s);
        turnEventLoop();
        QVERIFY(!f.container->exists(deviceDataProvider(f.device)));
        // Reading the data entry does not create the status view that is built on it.
        QVERIFY(!f.container->peek(deviceStatusProvider(f.device)));
    }

    // Readings are not sorted by the time their poll started: 2 replaces 3 although its poll began
    // first. The clock stops at 12 s, before the next poll at 15 s could replace it.
    void overlappingPollsApplyInCompletionOrder()
    {
        Fixture f;
        f.repo->script = {ScriptedRepository::ok(dataWith(1)), ScriptedRepository::ok(dataWith(2), 7s),
                          ScriptedRepository::ok(dataWith(3), 1s)};
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.tick();                      // poll A (7 s) starts at 5 s
        f.tick();                      // poll B (1 s) starts at 10 s
        f.timers.advance(1s);          // B completes at 11 s
        QCOMPARE(f.data(), dataWith(3));
        f.timers.advance(1s);          // A completes at 12 s: applied last
        QCOMPARE(f.data(), dataWith(2));
    }

    void injectedIntervals()
    {
        // The first value is the poll interval and the second the hold without a watcher.
        Fixture f({deviceDataTimingProvider.overrideWithValue(DeviceDataTiming{1s, 3s})});
        auto w = f.container->watch(deviceDataProvider(f.device));
        f.timers.advance(1s);
        QCOMPARE(f.repo->reads, 2);
        w.reset();
        turnEventLoop();
        f.timers.advance(3s);
        turnEventLoop();
        QVERIFY(!f.container->exists(deviceDataProvider(f.device)));
        // The first read and the poll at 1 s make 2. The ticks during the 3 s hold came while the
        // entry was paused and read nothing.
        QCOMPARE(f.repo->reads, 2);
    }

    void deviceViewCases()
    {
        const auto parse = std::function<int(const Json &)>([](const Json &d) {
            if (!d.contains("n"))
                throw FormatException(QStringLiteral("no n"));
            return d["n"].get<int>();
        });
        QVERIFY(deviceView(AsyncValue<DeviceReading>::loading(), parse).isLoading());
        QCOMPARE(deviceView(AsyncValue<DeviceReading>::fromData(DeviceReading(Json{{"n", 4}})), parse).value(), 4);
        // An exception from the parse becomes the error of the view and does not escape to the
        // caller.
        const auto bad = deviceView(AsyncValue<DeviceReading>::fromData(DeviceReading(Json{{"m", 4}})), parse);
        QCOMPARE(bad.error().message, QStringLiteral("no n"));
        const AsyncError failure = AsyncError::of(IoException(QStringLiteral("gone")), QStringLiteral("trace"));
        // The data would parse to 4, but the view of an offline reading shows the outage's error
        // and not the old value.
        const auto offline = deviceView(AsyncValue<DeviceReading>::fromData(DeviceReading(Json{{"n", 4}}).offline(failure)), parse);
        QCOMPARE(offline.error(), failure);
        QCOMPARE(deviceView(AsyncValue<DeviceReading>::fromError(failure), parse).error(), failure);
        // While a rebuild loads, the view goes on showing the kept reading.
        const auto refreshing = AsyncValue<DeviceReading>::fromData(DeviceReading(Json{{"n", 4}})).asReloading();
        QCOMPARE(deviceView(refreshing, parse).value(), 4);

        // The status provider's parse: DeviceStatus from fsetup and screen_mode_flag.
        Fixture f;
        // The document is a valid JSON object, so the read itself succeeds. It is the text in
        // fsetup that the status parse cannot use.
        f.repo->fallback = ScriptedRepository::ok(Json{{"fsetup", "x"}});
        auto status = f.container->watch(deviceStatusProvider(f.device));
        QVERIFY(status.value().hasError());                 // only the view fails
        QVERIFY(!f.state().value().isOffline());
    }

    // The first argument is the number of retries already made. Two waits of 400 ms and then no
    // value give three attempts, the last one at 800 ms.
    void retryRule()
    {
        const AsyncError e = AsyncError::of(IoException(QStringLiteral("x")));
        QCOMPARE(retryFirstRead(0, e), std::optional(400ms));
        QCOMPARE(retryFirstRead(1, e), std::optional(400ms));
        QCOMPARE(retryFirstRead(2, e), std::nullopt);
    }
};

// Creates a QCoreApplication without a GUI, which turnEventLoop needs. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestDeviceData)
#include "tst_device_data.moc"
