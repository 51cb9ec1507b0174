/*
 * Keeps the configuration requests a simulated device received, both raw and as decoded
 * parameters. A request and the response chosen for it go into record(), which takes the
 * parameters from paramsOf() and appends one entry. Readers then take the entries directly, by
 * path, or as JSON. Nothing here filters by path while recording, so the caller has to ask
 * covers() first. Parameters are held as a list of pairs, not a map, so that their order and
 * repeated names survive.
 */
#include "tools/device-simulator/core/sim_setup_log.h"

#include "ondrel_core/utils/errors.h"

#include <QUrl>
#include <QUrlQuery>

namespace ondrel::sim {

namespace {

QList<QPair<QString, QString>> decodedPairs(QByteArray raw)
{
    // In form encoding "+" stands for a blank, but QUrlQuery leaves it as a plus. A real plus
    // travels as "%2B" and is not touched here, so "a+b" decodes to "a b" and "a%2Bb" to "a+b".
    raw.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(raw)).queryItems(QUrl::FullyDecoded);
}

} // namespace

// A name sent twice is listed twice.
QStringList SimSetupLogEntry::keys() const
{
    QStringList out;
    for (const auto &[key, value] : params)
        if (key != QLatin1String("pw"))
            out << key;
    return out;
}

// The first match wins when a name was sent more than once.
QString SimSetupLogEntry::value(const QString &key) const
{
    for (const auto &[k, v] : params)
        if (k == key)
            return v;
    return {};
}

Json SimSetupLogEntry::toJson() const
{
    Json j = Json::object();
    j["scheme"] = https ? "https" : "http";
    j["method"] = method.toStdString();
    j["path"] = toStd(path);
    j["query"] = query.toStdString();
    // Bytes that are not valid UTF-8 come out as replacement characters here; the entry itself
    // keeps the body unchanged.
    j["body"] = toStd(QString::fromUtf8(body));
    j["contentType"] = contentType.toStdString();
    Json p = Json::array();
    for (const auto &[key, v] : params)
        p.push_back(Json::array({toStd(key), toStd(v)}));
    j["params"] = p;
    Json k = Json::array();
    for (const QString &key : keys())
        k.push_back(toStd(key));
    j["keys"] = k;
    j["status"] = status;
    return j;
}

bool SimSetupLog::covers(const QString &path)
{
    return path == QLatin1String("/setup.jsn") || path == QLatin1String("/api/setwifiadv");
}

QList<QPair<QString, QString>> SimSetupLog::paramsOf(const SimRequest &request)
{
    // Lower-cased because media types may be written in either case. The prefix test below also
    // accepts a suffix such as "; charset=UTF-8".
    const QByteArray type = request.header("content-type").toLower();
    // A request without a body is read from its query whatever its method. Once there is a body,
    // the query no longer adds to the parameters, though record() still stores it raw.
    if (request.method == "GET" || request.body.isEmpty()) {
        const qsizetype q = request.target.indexOf('?');
        return q < 0 ? QList<QPair<QString, QString>>() : decodedPairs(request.target.mid(q + 1));
    }
    if (type.startsWith("application/x-www-form-urlencoded"))
        return decodedPairs(request.body);
    QList<QPair<QString, QString>> out;
    try {
        const Json j = parseJson(request.body);
        // A JSON body that is an array or a plain value has no named members and gives an empty
        // list.
        if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it)
                out.append({fromStd(it.key()),
                            it->is_string() ? fromStd(it->get<std::string>()) : fromStd(it->dump())});
        }
    } catch (const Exception &) {
        // not JSON: the raw body tells what came
    }
    return out;
}

void SimSetupLog::record(const SimRequest &request, const SimResponse &response)
{
    SimSetupLogEntry e;
    e.https = request.https;
    e.method = request.method;
    e.path = request.path;
    const qsizetype q = request.target.indexOf('?');
    if (q >= 0)
        e.query = request.target.mid(q + 1);
    e.body = request.body;
    e.contentType = request.header("content-type");
    e.params = paramsOf(request);
    // Just a response that is really sent has a status to report; for the other actions 0 is
    // stored, even if the response carries a status.
    e.status = response.action == SimResponse::Action::Send ? response.status : 0;
    m_entries.append(std::move(e));
}

QList<SimSetupLogEntry> SimSetupLog::entriesFor(const QString &path) const
{
    QList<SimSetupLogEntry> out;
    for (const auto &e : m_entries)
        if (e.path == path)
            out.append(e);
    return out;
}

Json SimSetupLog::toJson() const
{
    Json list = Json::array();
    for (const auto &e : m_entries)
        list.push_back(e.toJson());
    Json j = Json::object();
    j["entries"] = list;
    return j;
}

} // namespace ondrel::sim
