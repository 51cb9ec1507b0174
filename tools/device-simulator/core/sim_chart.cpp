/*
 * Answers chart queries with computed energy curves that are the same for the same date, channel
 * and number of points. answer() records the query, checks the log-in, the channels and the
 * failure switches in that order, and only then has fixture() compute each requested channel. The
 * curves come from a sun shape, a weather factor and a heat demand, varied by a hash instead of a
 * random generator. control() changes the switches that later answers obey and reports them with
 * the recorded queries.
 */
#include "tools/device-simulator/core/sim_chart.h"

#include "ondrel_core/utils/json.h"

#include <QLocale>
#include <cmath>

namespace ondrel::sim {

namespace {

QByteArray errorJson(const char *text)
{
    Json j = Json::object();
    j["error"] = text;
    return dumpJson(j);
}

QString number(double v)
{
    // Whole values are printed as integers because the shortest 'g' form would write 1000000 as
    // "1e+06". Negative zero, which channel 5 yields without sun, comes out as "0".
    if (v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(static_cast<qint64>(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

/// A repeatable value in [0, 1).
double noise(int a, int b, int c, int d, int e)
{
    // The fixed first argument is the hash seed, so the value does not depend on Qt's per-process
    // seed. The result has steps of 0.0001 and ends at 0.9999.
    quint32 h = quint32(qHashMulti(0xc4a7, a, b, c, d, e));
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 10000) / 10000.0;
}

} // namespace

// Only the first channel of a pair is known here: 3 gives "powerSum", while 4 gives an empty name.
QString simChartPairOf(int p1)
{
    switch (p1) {
    case 3: return QStringLiteral("powerSum");
    case 16: return QStringLiteral("power1");
    case 18: return QStringLiteral("power2");
    case 20: return QStringLiteral("power3");
    case 5: return QStringLiteral("meter");
    default: return {};
    }
}

QStringList SimChart::servedPairs() const
{
    if (m_type == QLatin1String("brenvo") || m_type == QLatin1String("brenvo9s"))
        return {QStringLiteral("powerSum"), QStringLiteral("power1"), QStringLiteral("power2"),
                QStringLiteral("power3"), QStringLiteral("meter")};
    return {QStringLiteral("powerSum"), QStringLiteral("meter")};
}

QList<double> SimChart::fixture(int channel, int points, int day, int month, int year) const
{
    QList<double> out;
    out.reserve(points);
    const double peak = m_type == QLatin1String("brenvo9s") ? 9000 : 3500;
    for (int i = 0; i < points; ++i) {
        // Sun over the period: a bell around noon for a day, a summer arch for a year,
        // the weather of each day for a month.
        double sun;
        // The arch runs from about 0.35 in the first month to 0.99 in the sixth and seventh, so no
        // month is without sun.
        if (points == 12)
            sun = 0.25 + 0.75 * std::sin((i + 0.5) * M_PI / 12.0);
        else if (points == 24)
            sun = std::max(0.0, std::sin((i - 6) * M_PI / 14.0));
        else if (points > 24)
            sun = std::max(0.0, std::sin((i * 24.0 / points - 6) * M_PI / 14.0));
        else
            sun = 0.3 + 0.7 * noise(day, month, year, 0, i);
        // Between 0.75 and 1. The fourth argument of noise() differs per quantity, so weather,
        // heat demand and feed-in vary independently within a bucket.
        const double weather = 0.75 + 0.25 * noise(day, month, year, 1, i);
        // A day reports mean watts per bucket; a month or a year watt-hours per bucket.
        const double scale = points == 12 ? peak * 90 : (points == 31 ? peak * 3.2 : peak * 0.8);
        const double heat = scale * (0.55 + 0.45 * noise(day, month, year, 2, i));
        // Solar is capped by the demand and the grid covers 60 % of the rest. With scale 2800, sun
        // 0.5, weather 0.9 and heat 2170, solar is 1260 and grid 910 * 0.6 = 546.
        const double solar = std::min(heat, scale * sun * weather);
        const double grid = std::max(0.0, heat - solar) * 0.6;
        double v = 0;
        // The three outputs share the totals 50/30/20: a solar value of 1260 splits into 630, 378
        // and 252.
        switch (channel) {
        case 3: v = solar; break;
        case 4: v = grid; break;
        case 16: v = solar * 0.5; break;
        case 17: v = grid * 0.5; break;
        case 18: v = solar * 0.3; break;
        case 19: v = grid * 0.3; break;
        case 20: v = solar * 0.2; break;
        case 21: v = grid * 0.2; break;
        case 5: v = -(scale * sun * 0.7 * noise(day, month, year, 3, i)); break; // fed in: negative
        case 6: v = grid * 1.4 + (points == 24 && sun == 0 ? scale * 0.1 : 0); break;
        default: v = solar * (0.4 + 0.6 * noise(day, month, year, channel, i)); // channels of no pair
        }
        out << (m_allZero ? 0.0 : std::round(v));
    }
    return out;
}

SimResponse SimChart::answer(const SimRequest &request, bool loginMissing)
{
    // Recorded before any check, so refused requests are listed too. Without a "?" indexOf() gives
    // -1 and the whole target is recorded.
    m_queries << QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1));
    if (loginMissing)
        return SimResponse::json(401, errorJson("Login required"));
    // A missing or unparsable number yields the fallback, so "chp1=abc" counts as no channel.
    auto intParam = [&request](const char *name, int fallback) {
        bool ok = false;
        const int v = request.query.queryItemValue(QString::fromLatin1(name)).toInt(&ok);
        return ok ? v : fallback;
    };
    const int p1 = intParam("chp1", -1);
    const int p2 = intParam("chp2", -1);
    if (p1 < 0 && p2 < 0)
        return SimResponse::json(400, errorJson("chp1 or chp2 required"));
    // Channels outside the known pairs are served as plain curves (diagnostic reads).
    const QString pair = simChartPairOf(p1);
    // The pair is judged by chp1 alone; a request with only chp2 passes. An empty m_missingPair
    // matches nothing because pair is not empty here.
    if (!pair.isEmpty() && (!servedPairs().contains(pair) || pair == m_missingPair))
        return SimResponse::json(404, errorJson("Not found"));
    if (m_nonJson)
        return SimResponse::text(200, "<!DOCTYPE html><html><body><p>Busy, try again</p></body></html>", "text/html");
    // Bounds the work per request: 0 becomes 1 point and 1000 becomes 400.
    const int points = std::clamp(intParam("chpl", 24), 1, 400);
    const int day = intParam("chd", 1);
    const int month = intParam("chm", 1);
    const int year = intParam("chy", 25);
    Json doc = Json::object();
    // Each channel becomes a member named by its number, holding the values as one comma-separated
    // string, not as an array.
    for (int channel : {p1, p2}) {
        if (channel < 0)
            continue;
        QStringList parts;
        for (double v : fixture(channel, points, day, month, year))
            parts << number(v);
        doc[std::to_string(channel)] = toStd(parts.join(QLatin1Char(',')));
    }
    return SimResponse::json(200, dumpJson(doc));
}

SimResponse SimChart::control(const SimRequest &request)
{
    // An absent parameter leaves its switch alone, so a call without parameters only reads the
    // state.
    if (const auto missing = request.param(QStringLiteral("missing")))
        m_missingPair = *missing;
    if (const auto nonJson = request.param(QStringLiteral("nonjson")))
        m_nonJson = *nonJson == QLatin1String("1");
    if (const auto zero = request.param(QStringLiteral("zero")))
        m_allZero = *zero == QLatin1String("1");
    Json j = Json::object();
    j["missing"] = toStd(m_missingPair);
    j["nonjson"] = m_nonJson;
    j["zero"] = m_allZero;
    Json queries = Json::array();
    for (const QString &q : m_queries)
        queries.push_back(toStd(q));
    j["queries"] = queries;
    return SimResponse::json(200, dumpJson(j, 2));
}

} // namespace ondrel::sim
