#pragma once
// How a simulated device meets a restart request ("/setup.jsn" with "reboot_device=1").
//
// Text form (command line "--restart", control endpoint "/control/restart?mode="):
//
//   answer                  answer 200, then restart (the default)
//   drop                    restart before answering: the connection closes without a byte
//   stall                   take the request and never answer; the device stays up and
//                           the connection stays open until the client gives up
//   refuse:STATUS[:COUNT]   answer STATUS (401, 403, 500...) without restarting, for the
//                           next COUNT restart requests (default: until switched), then
//                           answer again
//
//   SimRestartSwitch sw;
//   sw.set(*SimRestartBehaviour::parse("refuse:500:2"));
//   int status = 0;
//   sw.take(&status);   // Refuse, status 500 (twice), then Answer
#include "ondrel_core/utils/json.h"

#include <QString>
#include <optional>

namespace ondrel::sim {

struct SimRestartBehaviour {
    enum class Mode { Answer, Drop, Stall, Refuse };
    Mode mode = Mode::Answer;
    int refuseStatus = 500;
    int refuseCount = -1; ///< -1: until switched

    /// Parses the text form; nullopt with *error set when it is malformed.
    static std::optional<SimRestartBehaviour> parse(const QString &text, QString *error = nullptr);
    QString toString() const;
};

class SimRestartSwitch {
public:
    void set(const SimRestartBehaviour &behaviour);
    const SimRestartBehaviour &current() const { return m_behaviour; }
    /// What to do with the restart request that came now; for Refuse the status goes to
    /// *status. A counted refusal falls back to Answer once its count is used up.
    SimRestartBehaviour::Mode take(int *status);
    /// Restart requests seen, and how each was met.
    int requests() const { return m_requests; }
    int answered() const { return m_answered; }
    int dropped() const { return m_dropped; }
    int stalled() const { return m_stalled; }
    int refused() const { return m_refused; }
    Json toJson() const;

private:
    SimRestartBehaviour m_behaviour;
    int m_requests = 0;
    int m_answered = 0;
    int m_dropped = 0;
    int m_stalled = 0;
    int m_refused = 0;
};

} // namespace ondrel::sim
