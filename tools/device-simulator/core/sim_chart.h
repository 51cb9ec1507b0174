#pragma once
// The energy history a simulated device serves at "/chart.jsn": repeatable fixtures per
// device type, the queries received in order, and switches for the failures a client
// must live with.
//
//   SimChart &chart = device.chart();
//   chart.setMissingPair(QStringLiteral("meter"));  // 404 for that request
//   chart.setNonJsonBody(true);                     // an HTML page instead of JSON
//   ... chart.queries() ...                          // "chd=14&chm=3&chy=25&..." in order
//
// Pairs a device type does not have answer 404 as well: the heating controllers of the
// Brenvo family serve their three outputs (channels 16 to 21), the others only the
// device totals (3, 4) and the meter (5, 6). Over HTTPS the device asks for a log-in at
// "/auth.jsn" first (SimDevice decides that and passes it in).
#include "tools/device-simulator/core/sim_http_server.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ondrel::sim {

class SimChart {
public:
    explicit SimChart(QString type) : m_type(std::move(type)) {}

    /// The answer to one "/chart.jsn" request; `loginMissing` answers 401.
    SimResponse answer(const SimRequest &request, bool loginMissing);

    /// The request pairs ("powerSum", "power1", "power2", "power3", "meter") this type serves.
    QStringList servedPairs() const;
    /// The values of one channel for a period of `points` buckets.
    QList<double> fixture(int channel, int points, int day, int month, int year) const;

    /// Answers 404 to the request of this pair (by name as above; empty: none).
    void setMissingPair(const QString &pair) { m_missingPair = pair; }
    QString missingPair() const { return m_missingPair; }
    /// Answers 200 with an HTML page instead of the JSON document.
    void setNonJsonBody(bool on) { m_nonJson = on; }
    bool nonJsonBody() const { return m_nonJson; }
    /// Answers every channel with zeros only.
    void setAllZero(bool on) { m_allZero = on; }

    /// "/control/chart": the switches from the query ("missing=meter", "nonjson=1",
    /// "zero=1"; "missing=" clears), answered with the switches and the recorded queries.
    SimResponse control(const SimRequest &request);

    /// The query of every request received, as sent, in order (401 answers included).
    const QStringList &queries() const { return m_queries; }
    void clearQueries() { m_queries.clear(); }

private:
    QString m_type;
    QString m_missingPair;
    bool m_nonJson = false;
    bool m_allZero = false;
    QStringList m_queries;
};

/// The request pair of a "chp1" channel ("powerSum" for 3, ...), empty when unknown.
QString simChartPairOf(int p1);

} // namespace ondrel::sim
