#pragma once
// Shared by the access-point and QR tests: timers that run a hundred times faster and
// remember what was asked, loopback addresses on the access-point network, and a user
// who types scripted device keys.
//
//   ScaledTimerSource timers(100);                 // 1500 ms pauses take 15 ms
//   QVERIFY(addLoopbackAddress("11.11.11.1"));     // in the program's own namespace only
#include "ondrel_core/state/timer_source.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"

#include <QList>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace ondrel::testing {

/// Real timers whose durations are divided by `factor`; every requested duration is
/// recorded, and `onStart` hears of each before it starts.
class ScaledTimerSource final : public TimerSource {
public:
    explicit ScaledTimerSource(int factor) : m_factor(factor) {}
    TimerHandle start(std::chrono::milliseconds interval, Mode mode, std::function<void()> callback) override
    {
        requested.append(interval);
        if (onStart)
            onStart(interval);
        return m_real.start(std::chrono::milliseconds(interval.count() / m_factor), mode, std::move(callback));
    }
    int countOf(std::chrono::milliseconds interval) const { return int(requested.count(interval)); }

    QList<std::chrono::milliseconds> requested;
    std::function<void(std::chrono::milliseconds)> onStart;

private:
    int m_factor;
    SystemTimerSource m_real;
};

/// Adds an address to the loopback interface (the test runs as root of a private
/// network namespace); true when it is there afterwards. A program that calls it runs in a
/// namespace of its own (ONDREL_OWN_NAMESPACE_TESTS in cmake/TestNets.cmake): the change
/// would reach every program beside it in a shared one.
inline bool addLoopbackAddress(const QString &ip)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"), ip + QStringLiteral("/32"),
                                   QStringLiteral("dev"), QStringLiteral("lo")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// Types the scripted entries one after another until the check accepts one (or answers
/// the first without a check); cancels when none is left.
class ScriptedKeyPrompts final : public DeviceAuthPrompts {
public:
    QStringList entries;
    int keyPrompts = 0;
    QList<DeviceKeyRequest> requests;

    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override
    {
        ++keyPrompts;
        requests << request;
        while (!entries.isEmpty()) {
            const QString entry = entries.takeFirst().trimmed();
            if (!request.verify)
                co_return entry;
            if (co_await request.verify(entry) == DeviceKeyCheck::Accepted)
                co_return entry;
        }
        co_return std::nullopt;
    }
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice) override { co_return false; }
};

} // namespace ondrel::testing
