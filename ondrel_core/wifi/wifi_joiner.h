#pragma once
// Joining a Wi-Fi network, by its exact name or by the first network whose name starts
// with a prefix, open or secured.
//
//   WifiJoinRequest r{.ssid = "ondrelMeter_", .match = WifiSsidMatch::prefix};
//   std::optional<bool> ok = co_await joiner->join(r);   // true: joined; false/none: doubtful
//   WifiJoinOutcome o = co_await joinWithin(*joiner, r, container.timers(), 90s);
//
// A join answers true when the system reports the connection, false or nothing when it
// does not know or could not, and raises WifiJoinError (a code and a message) when the
// platform refused the request. The key is never part of a log line or an error text:
// describe a request with WifiJoinRequest::describe().
#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/errors.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace ondrel {

enum class WifiSsidMatch { exact, prefix };

/// How the network is secured: open, WPA2 personal (pre-shared key, AES) or WEP.
enum class WifiJoinSecurity { open, wpa2Psk, wep };

QString wifiJoinSecurityName(WifiJoinSecurity security);

struct WifiJoinRequest {
    /// The network's name, or the prefix of its name.
    QString ssid{};
    WifiSsidMatch match = WifiSsidMatch::exact;
    WifiJoinSecurity security = WifiJoinSecurity::open;
    /// The network key (ignored for open networks). Never logged.
    QString key{};
    /// The network does not broadcast its name.
    bool hidden = false;
    /// Keep the network among the system's saved networks.
    bool save = true;
    /// The user's own network (such as the home network): a network the system has
    /// already saved is joined with its saved settings, which stay as they are; only a
    /// network without them is saved anew, secured as the system's scan reports it
    /// (`security` then only tells whether a key was given).
    bool keepSavedNetwork = false;

    /// For log lines: name (with "*" for a prefix), security, hidden flag and the key's
    /// length in characters, never the key.
    QString describe() const;
    bool operator==(const WifiJoinRequest &) const = default;
};

/// The platform refused the join; `code` and `message` are those the platform gave
/// (either may be empty).
class WifiJoinError : public Exception {
public:
    WifiJoinError(QString code, QString message);
    const QString &code() const { return m_code; }
    const QString &platformMessage() const { return m_platformMessage; }
    /// Code and message, those that are present, joined by ": ".
    QString detail() const;

private:
    QString m_code;
    QString m_platformMessage;
};

class WifiJoiner {
public:
    virtual ~WifiJoiner() = default;
    /// Joins the network; see the header comment for the answers.
    virtual QCoro::Task<std::optional<bool>> join(WifiJoinRequest request) = 0;
};

/// What a join within a time limit came to.
struct WifiJoinOutcome {
    enum class Kind { answered, timedOut, failed };
    Kind kind = Kind::answered;
    /// The join's answer (answered only).
    std::optional<bool> answer;
    /// failed: the error's detail (WifiJoinError::detail, or the text of any other
    /// error); timedOut: "join timed out after <n>s".
    QString detail;
    /// failed: the error raised.
    std::exception_ptr error;
    /// failed: the error was a WifiJoinError.
    bool platformError = false;

    bool joined() const { return kind == Kind::answered && answer == true; }
};

/// Runs the join against a timer of `timers`: the first of the two to finish decides.
/// A join that answers after the limit is left to finish on its own and is ignored.
/// Never fails.
QCoro::Task<WifiJoinOutcome> joinWithin(std::shared_ptr<WifiJoiner> joiner, WifiJoinRequest request,
                                        TimerSource &timers, std::chrono::milliseconds limit);

/// The running platform's joiner: NetworkManager on Linux, the Native Wifi API on
/// Windows; elsewhere one that raises WifiJoinError("unsupported", ...).
std::shared_ptr<WifiJoiner> createSystemWifiJoiner(TimerSource &timers);

} // namespace ondrel
