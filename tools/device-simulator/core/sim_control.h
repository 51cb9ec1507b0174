#pragma once
// The run-time switchboard of a simulated device: a plain-HTTP endpoint on a port of
// its own (never on the device's ports), answering JSON.
//
//   GET /control/state                      the whole state (setup, faults, requests...)
//   GET /control/fault?spec=/setup.jsn%40http%3D401   add a fault (see SimFault)
//   GET /control/clear-faults
//   GET /control/token[?value=ABCDEFGH]     a new one-time token for "/go"
//   GET /control/rotate-cert                a new certificate (answers its SHA-256)
//   GET /control/expire-sessions            forget every "/auth.jsn" log-in
//   GET /control/data?KEY=VALUE...          override live-data values (numbers if they parse)
//   GET /control/http-refusal?status=401    refuse plain-HTTP writes (0: take them)
//   GET /control/key?value=NEWKEY           change the device key
//   GET /control/clear-requests
//   GET /control/setup-log                  every "/setup.jsn" and "/api/setwifiadv" request
//                                           in order, raw query and body (SimSetupLog)
//   GET /control/clear-setup-log
//   GET /control/restart[?mode=drop]        how restart requests are met (SimRestartBehaviour:
//                                           answer, drop, stall, refuse:STATUS[:COUNT]);
//                                           answers the behaviour and its counters
#include "tools/device-simulator/core/sim_http_server.h"

#include <QObject>

namespace ondrel::sim {

class SimDevice;

class SimControl : public QObject {
    Q_OBJECT
public:
    SimControl(SimDevice *device, QObject *parent = nullptr);
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.port(); }

private:
    SimResponse handle(const SimRequest &request);

    SimDevice *m_device;
    SimHttpServer m_server;
};

} // namespace ondrel::sim
