#pragma once
// A joiner that answers as a test tells it, and records every request.
//
//   auto joiner = std::make_shared<ScriptedWifiJoiner>();
//   joiner->answerWith(true);                         // every join answers true
//   joiner->failWith("1168", "Element not found.");  // every join raises WifiJoinError
//   joiner->neverAnswer();                            // joins wait until release()
//   joiner->answerNext({false, true});                // these answers first, in turn
//   ... joiner->requests().size(), joiner->pendingCount(), joiner->release(std::nullopt)
//
// Joins still waiting when the joiner goes are released with no answer.
#include "ondrel_core/wifi/wifi_joiner.h"

#include <QList>
#include <coroutine>
#include <functional>
#include <optional>
#include <variant>

namespace ondrel {

class ScriptedWifiJoiner final : public WifiJoiner {
public:
    struct Fail {
        QString code;
        QString message;
    };
    struct Hang {};
    /// One scripted reaction: an answer (true, false or none), a failure, or no answer.
    using Reaction = std::variant<std::optional<bool>, Fail, Hang>;

    ScriptedWifiJoiner() = default;
    ~ScriptedWifiJoiner() override;

    void answerWith(std::optional<bool> answer) { m_default = answer; }
    void failWith(QString code, QString message) { m_default = Fail{std::move(code), std::move(message)}; }
    void neverAnswer() { m_default = Hang{}; }
    /// Reactions for the next joins, before the default one.
    void answerNext(QList<Reaction> reactions) { m_next += std::move(reactions); }
    /// Called with each request when it arrives (before it is answered).
    void onJoin(std::function<void(const WifiJoinRequest &)> hook) { m_onJoin = std::move(hook); }

    QCoro::Task<std::optional<bool>> join(WifiJoinRequest request) override;

    const QList<WifiJoinRequest> &requests() const { return m_requests; }
    /// Joins that wait for an answer.
    int pendingCount() const { return int(m_pending.size()); }
    /// Answers every waiting join with `answer`.
    void release(std::optional<bool> answer);

private:
    struct Pending {
        std::optional<bool> answer;
        std::coroutine_handle<> handle;
    };
    struct PendingAwaiter;

    Reaction m_default = std::optional<bool>(true);
    QList<Reaction> m_next;
    QList<WifiJoinRequest> m_requests;
    std::function<void(const WifiJoinRequest &)> m_onJoin;
    std::vector<std::shared_ptr<Pending>> m_pending;
};

} // namespace ondrel
