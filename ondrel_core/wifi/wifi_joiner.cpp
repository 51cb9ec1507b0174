/*
 * Describes join requests and errors as text, and runs a join against a time limit. joinWithin
 * arms a timer, starts runJoin without awaiting it, and waits on a JoinRace that both sides share.
 * Whichever side calls finish() first sets the outcome and wakes the caller; the later call is
 * ignored.
 */
#include "ondrel_core/wifi/wifi_joiner.h"

#include <coroutine>
#include <utility>

namespace ondrel {

QString wifiJoinSecurityName(WifiJoinSecurity security)
{
    switch (security) {
    case WifiJoinSecurity::open:
        return QStringLiteral("open");
    case WifiJoinSecurity::wpa2Psk:
        return QStringLiteral("wpa2-psk");
    case WifiJoinSecurity::wep:
        return QStringLiteral("wep");
    }
    return QStringLiteral("open");
}

QString WifiJoinRequest::describe() const
{
    const QString name = match == WifiSsidMatch::prefix ? ssid + QLatin1Char('*') : ssid;
    // Both arguments go in with one arg() call, so a "%2" inside a network name is not replaced. A
    // prefix "Ab" with WPA2 and an 8-character key gives "Ab*" (wpa2-psk, pwdLen=8).
    QString text = QStringLiteral("\"%1\" (%2").arg(name, wifiJoinSecurityName(security));
    if (security != WifiJoinSecurity::open)
        text += QStringLiteral(", pwdLen=%1").arg(key.toUcs4().size()); // characters, not UTF-16 units
    if (hidden)
        text += QStringLiteral(", hidden");
    return text + QLatin1Char(')');
}

namespace {

QString joinDetail(const QString &code, const QString &message)
{
    if (!code.isEmpty() && !message.isEmpty())
        return code + QStringLiteral(": ") + message;
    return code.isEmpty() ? message : code;
}

} // namespace

// The base is initialised before the members, so joinDetail reads both strings before they are
// moved from.
WifiJoinError::WifiJoinError(QString code, QString message)
    : Exception(joinDetail(code, message)), m_code(std::move(code)), m_platformMessage(std::move(message))
{
}

QString WifiJoinError::detail() const { return joinDetail(m_code, m_platformMessage); }

namespace {

/// Shared by the join, the timer and the waiting coroutine; the first to set `outcome`
/// wins and resumes the waiter.
struct JoinRace {
    std::optional<WifiJoinOutcome> outcome;
    std::coroutine_handle<> waiter;
    TimerHandle timer;

    void finish(WifiJoinOutcome result)
    {
        if (outcome)
            return;
        outcome = std::move(result);
        timer.cancel();
        // The handle is cleared before resuming, so the waiter is resumed at most once. It is
        // empty when the join finished before anyone waited.
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct JoinRaceAwaiter {
    std::shared_ptr<JoinRace> race;
    // True when the join finished without suspending; waiting then would hang, as finish() has
    // already run.
    bool await_ready() const noexcept { return race->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    WifiJoinOutcome await_resume() { return *race->outcome; }
};

QCoro::Task<> runJoin(std::shared_ptr<WifiJoiner> joiner, WifiJoinRequest request, std::shared_ptr<JoinRace> race)
{
    WifiJoinOutcome result;
    try {
        result.answer = co_await joiner->join(std::move(request));
    } catch (const WifiJoinError &e) {
        result.kind = WifiJoinOutcome::Kind::failed;
        result.detail = e.detail();
        result.error = std::current_exception();
        // Only this handler sets the flag, so it has to come before the general ones.
        result.platformError = true;
    } catch (const std::exception &e) {
        result.kind = WifiJoinOutcome::Kind::failed;
        result.detail = describeFailure(e);
        result.error = std::current_exception();
    } catch (...) {
        result.kind = WifiJoinOutcome::Kind::failed;
        result.detail = QStringLiteral("unknown error");
        result.error = std::current_exception();
    }
    race->finish(std::move(result));
}

} // namespace

QCoro::Task<WifiJoinOutcome> joinWithin(std::shared_ptr<WifiJoiner> joiner, WifiJoinRequest request,
                                        TimerSource &timers, std::chrono::milliseconds limit)
{
    auto race = std::make_shared<JoinRace>();
    // Whole seconds, rounded down: a limit of 1500 ms is reported as 1s.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // Armed before the join starts, so that a join answering at once can cancel it. The weak
    // pointer keeps the timer from holding the race alive.
    race->timer = timers.singleShot(limit, [weak = std::weak_ptr<JoinRace>(race), seconds] {
        if (auto r = weak.lock()) {
            WifiJoinOutcome timedOut;
            timedOut.kind = WifiJoinOutcome::Kind::timedOut;
            timedOut.detail = QStringLiteral("join timed out after %1s").arg(seconds);
            r->finish(std::move(timedOut));
        }
    });
    // Started at once; it finishes on its own when it answers after the limit.
    runJoin(std::move(joiner), std::move(request), race);
    co_return co_await JoinRaceAwaiter{race};
}

} // namespace ondrel
