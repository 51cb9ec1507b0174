/*
 * Turns a short text such as "refuse:500:2" into a restart behaviour and back, and keeps the
 * behaviour in force with counters of how restart requests were met. A parsed behaviour goes in
 * through set(). After that, take() is to be called once per restart request, because the call
 * itself counts the request and uses up one counted refusal. What toString() and toJson() report
 * is therefore the state left after the latest take().
 */
#include "tools/device-simulator/core/sim_restart.h"

#include <QStringList>

namespace ondrel::sim {

// Surrounding blanks are ignored, but the words must match exactly, lower case included. On
// failure *error quotes the text as it was given, untrimmed, and on success *error is left
// untouched.
std::optional<SimRestartBehaviour> SimRestartBehaviour::parse(const QString &text, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<SimRestartBehaviour> {
        if (error)
            *error = QStringLiteral("Bad restart behaviour \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    const QString t = text.trimmed();
    SimRestartBehaviour b;
    if (t == QLatin1String("answer")) {
        b.mode = Mode::Answer;
        return b;
    }
    if (t == QLatin1String("drop")) {
        b.mode = Mode::Drop;
        return b;
    }
    if (t == QLatin1String("stall")) {
        b.mode = Mode::Stall;
        return b;
    }
    if (!t.startsWith(QLatin1String("refuse:")))
        return fail(QStringLiteral("expected answer, drop, stall or refuse:STATUS[:COUNT]"));
    // The 7 skips "refuse:", so "refuse:500:2" leaves "500:2" and gives the parts "500" and "2". A
    // bare "refuse:" gives one empty part, which fails as a status below.
    const QStringList parts = t.mid(7).split(QLatin1Char(':'));
    if (parts.size() > 2)
        return fail(QStringLiteral("too many parts"));
    bool ok = false;
    const int status = parts[0].toInt(&ok);
    if (!ok || status < 300 || status > 599)
        return fail(QStringLiteral("the status must be 300..599"));
    b.mode = Mode::Refuse;
    b.refuseStatus = status;
    // Without a count, refuseCount keeps its default of -1, which take() never counts down.
    if (parts.size() == 2) {
        const int count = parts[1].toInt(&ok);
        if (!ok || count < 1)
            return fail(QStringLiteral("the count must be 1 or more"));
        b.refuseCount = count;
    }
    return b;
}

QString SimRestartBehaviour::toString() const
{
    switch (mode) {
    case Mode::Answer: return QStringLiteral("answer");
    case Mode::Drop: return QStringLiteral("drop");
    case Mode::Stall: return QStringLiteral("stall");
    case Mode::Refuse:
        // A count shown here is what remains: after one refusal "refuse:500:2" reads
        // "refuse:500:1".
        return refuseCount < 0 ? QStringLiteral("refuse:%1").arg(refuseStatus)
                               : QStringLiteral("refuse:%1:%2").arg(refuseStatus).arg(refuseCount);
    }
    return QStringLiteral("answer");
}

void SimRestartSwitch::set(const SimRestartBehaviour &behaviour)
{
    // The counters run on across a switch, while a counted refusal starts again with its full
    // count.
    m_behaviour = behaviour;
}

SimRestartBehaviour::Mode SimRestartSwitch::take(int *status)
{
    ++m_requests;
    // The mode is copied first because the last counted refusal resets m_behaviour below, and that
    // request must still be reported as Refuse.
    const SimRestartBehaviour::Mode mode = m_behaviour.mode;
    switch (mode) {
    case SimRestartBehaviour::Mode::Answer: ++m_answered; break;
    case SimRestartBehaviour::Mode::Drop: ++m_dropped; break;
    case SimRestartBehaviour::Mode::Stall: ++m_stalled; break;
    case SimRestartBehaviour::Mode::Refuse:
        ++m_refused;
        // The status has to be read before the reset, which would put the default 500 in its
        // place. With "refuse:403:1" the caller gets 403 and the next request meets Answer.
        if (status)
            *status = m_behaviour.refuseStatus;
        if (m_behaviour.refuseCount > 0 && --m_behaviour.refuseCount == 0)
            m_behaviour = SimRestartBehaviour();
        break;
    }
    return mode;
}

Json SimRestartSwitch::toJson() const
{
    Json j = Json::object();
    j["behaviour"] = toStd(m_behaviour.toString());
    j["requests"] = m_requests;
    j["answered"] = m_answered;
    j["dropped"] = m_dropped;
    j["stalled"] = m_stalled;
    j["refused"] = m_refused;
    return j;
}

} // namespace ondrel::sim
