#pragma once
// What a simulated device was asked to configure: every "/setup.jsn" and
// "/api/setwifiadv" request in the order it came, with its query and body exactly as
// sent, and the parameters read from them in their order.
//
//   const SimSetupLog &log = device.setupLog();
//   QCOMPARE(log.entries().last().keys(), (QStringList{"fsetup", "language", ...}));
//   // the program: GET /control/setup-log, GET /control/clear-setup-log
//
// Requests are recorded whether or not the device answered them (a fault, a refusal
// or a restart that drops the line included); `status` tells what it answered.
#include "tools/device-simulator/core/sim_http_server.h"

#include "ondrel_core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ondrel::sim {

struct SimSetupLogEntry {
    bool https = false;
    QByteArray method;
    QString path;
    QByteArray query; ///< the raw query of the request line (without "?"), as sent
    QByteArray body;  ///< the raw body, as sent
    QByteArray contentType;
    /// The parameters in the order sent, decoded: the query of a GET, the fields of a
    /// form body, the members of a JSON body (non-text members as their JSON text).
    QList<QPair<QString, QString>> params;
    int status = 0; ///< the status answered; 0: no answer (dropped or never answered)

    /// The parameter names in their order, the device key ("pw") left out.
    QStringList keys() const;
    /// The value of a parameter, or a null text when absent.
    QString value(const QString &key) const;
    Json toJson() const;
};

class SimSetupLog {
public:
    /// True for the paths the log records.
    static bool covers(const QString &path);
    /// The parameters of a request as listed in SimSetupLogEntry::params.
    static QList<QPair<QString, QString>> paramsOf(const SimRequest &request);

    void record(const SimRequest &request, const SimResponse &response);
    const QList<SimSetupLogEntry> &entries() const { return m_entries; }
    /// Only the entries of one path.
    QList<SimSetupLogEntry> entriesFor(const QString &path) const;
    void clear() { m_entries.clear(); }
    /// {"entries": [...]} for the control endpoint.
    Json toJson() const;

private:
    QList<SimSetupLogEntry> m_entries;
};

} // namespace ondrel::sim
