/*
 * Turns a one-line fault text into a SimFault, writes it back as text, and decides whether the
 * fault applies to a request. The text reads PATH, then an optional @scheme, an optional #count,
 * and =ACTION; "/setup.jsn@http#2=401" gives path "/setup.jsn", plain HTTP only, a count of 2 and
 * status 401. Matching looks at the count, scheme and path but changes nothing, so counting down
 * is left to the caller.
 */
#include "tools/device-simulator/core/sim_fault.h"

namespace ondrel::sim {

std::optional<SimFault> SimFault::parse(const QString &spec, QString *error)
{
    // The reason is stored only when the caller passed a pointer; the empty result alone signals
    // failure.
    auto fail = [error, &spec](const QString &why) -> std::optional<SimFault> {
        if (error)
            *error = QStringLiteral("Bad fault \"%1\": %2").arg(spec, why);
        return std::nullopt;
    };
    // Splitting at the first '=' lets a reply body contain more of them, but a path cannot.
    const qsizetype eq = spec.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return fail(QStringLiteral("expected PATH=ACTION"));
    QString left = spec.left(eq).trimmed();
    const QString action = spec.mid(eq + 1).trimmed();
    SimFault f;
    // The count is cut off before the scheme is read, so it must come last: in "/x#2@http" the
    // count would be "2@http" and is refused.
    const qsizetype hash = left.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        bool ok = false;
        f.remaining = left.mid(hash + 1).toInt(&ok);
        if (!ok || f.remaining <= 0)
            return fail(QStringLiteral("count must be a positive number"));
        left = left.left(hash);
    }
    const qsizetype at = left.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString scheme = left.mid(at + 1).toLower();
        if (scheme == QLatin1String("http"))
            f.scheme = Scheme::Http;
        else if (scheme == QLatin1String("https"))
            f.scheme = Scheme::Https;
        else
            return fail(QStringLiteral("scheme must be http or https"));
        left = left.left(at);
    }
    if (left.isEmpty() || (left != QLatin1String("*") && !left.startsWith(QLatin1Char('/'))))
        return fail(QStringLiteral("path must start with / or be *"));
    f.path = left;

    bool ok = false;
    // A bare number is a status; otherwise the action is compared as a case-sensitive word.
    if (const int status = action.toInt(&ok); ok) {
        if (status < 100 || status > 599)
            return fail(QStringLiteral("status out of range"));
        f.kind = Kind::Status;
        f.status = status;
    } else if (action == QLatin1String("hang")) {
        f.kind = Kind::Hang;
    } else if (action == QLatin1String("close")) {
        f.kind = Kind::Close;
    } else if (action == QLatin1String("reset")) {
        f.kind = Kind::Reset;
    } else if (action.startsWith(QLatin1String("delay:"))) {
        f.kind = Kind::Delay;
        f.delayMs = action.mid(6).toInt(&ok);
        if (!ok || f.delayMs < 0)
            return fail(QStringLiteral("delay needs milliseconds"));
    } else if (action.startsWith(QLatin1String("reply:"))) {
        const QString rest = action.mid(6);
        // Only the first colon ends the status, so "reply:200:a:b" answers 200 with body "a:b".
        // Without a colon the body is empty.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        f.kind = Kind::Reply;
        f.status = (colon < 0 ? rest : rest.left(colon)).toInt(&ok);
        if (!ok || f.status < 100 || f.status > 599)
            return fail(QStringLiteral("reply needs a status"));
        f.body = colon < 0 ? QByteArray() : rest.mid(colon + 1).toUtf8();
    } else {
        return fail(QStringLiteral("unknown action"));
    }
    return f;
}

QString SimFault::toString() const
{
    QString s = path;
    if (scheme == Scheme::Http)
        s += QStringLiteral("@http");
    else if (scheme == Scheme::Https)
        s += QStringLiteral("@https");
    // A negative count means no limit and is left out of the text.
    if (remaining >= 0)
        s += QStringLiteral("#%1").arg(remaining);
    s += QLatin1Char('=');
    switch (kind) {
    case Kind::Status: s += QString::number(status); break;
    case Kind::Hang: s += QStringLiteral("hang"); break;
    case Kind::Close: s += QStringLiteral("close"); break;
    case Kind::Reset: s += QStringLiteral("reset"); break;
    case Kind::Delay: s += QStringLiteral("delay:%1").arg(delayMs); break;
    case Kind::Reply: s += QStringLiteral("reply:%1:%2").arg(status).arg(QString::fromUtf8(body)); break;
    }
    return s;
}

bool SimFault::matches(const QString &requestPath, bool https) const
{
    // Zero means used up; a negative count passes and never runs out.
    if (remaining == 0)
        return false;
    if ((scheme == Scheme::Http && https) || (scheme == Scheme::Https && !https))
        return false;
    if (path == QLatin1String("*"))
        return true;
    if (path.endsWith(QLatin1Char('*')))
        return requestPath.startsWith(path.chopped(1));
    return requestPath == path;
}

} // namespace ondrel::sim
