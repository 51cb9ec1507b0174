/*
 * Plays back scripted join reactions: each request is recorded, then answered, failed or parked
 * until release() or the destructor resumes it.
 */
#include "ondrel_core/wifi/scripted_wifi_joiner.h"

namespace ondrel {

struct ScriptedWifiJoiner::PendingAwaiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { pending->handle = h; }
    std::optional<bool> await_resume() const { return pending->answer; }
};

ScriptedWifiJoiner::~ScriptedWifiJoiner() { release(std::nullopt); }

QCoro::Task<std::optional<bool>> ScriptedWifiJoiner::join(WifiJoinRequest request)
{
    m_requests.append(request);
    // Runs before a reaction is picked, so the hook can still script the answer to this very
    // request.
    if (m_onJoin)
        m_onJoin(request);
    const Reaction reaction = m_next.isEmpty() ? m_default : m_next.takeFirst();
    if (const auto *fail = std::get_if<Fail>(&reaction))
        throw WifiJoinError(fail->code, fail->message);
    if (std::holds_alternative<Hang>(reaction)) {
        auto pending = std::make_shared<Pending>();
        m_pending.push_back(pending);
        co_return co_await PendingAwaiter{pending};
    }
    co_return std::get<std::optional<bool>>(reaction);
}

void ScriptedWifiJoiner::release(std::optional<bool> answer)
{
    std::vector<std::shared_ptr<Pending>> waiting;
    // The list is emptied before anyone is resumed, because a resumed caller may call join() again
    // and change m_pending during the loop.
    waiting.swap(m_pending);
    for (const auto &p : waiting) {
        p->answer = answer;
        if (p->handle)
            p->handle.resume();
    }
}

} // namespace ondrel
