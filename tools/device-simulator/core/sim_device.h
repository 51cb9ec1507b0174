#pragma once
// A simulated device of the Ondrel family: the descriptor, live data, setup, charts,
// device-key log-in, token exchange and the Wi-Fi meter's "/api/..." calls, over plain
// HTTP and over HTTPS with a self-signed certificate.
//
//   SimDeviceConfig cfg;
//   cfg.type = "brenvo9s";
//   cfg.address = QHostAddress("127.0.4.2");
//   SimDevice device(cfg);
//   device.start();                          // throws ondrel::IoException on failure
//   device.addFault("/setup.jsn@http=401");  // refuse plain writes
//   ... device.setupParams(), device.requests() ...
//
// The same object runs inside tests and behind the ondrel-device-sim program, which
// adds a control endpoint (see SimControl).
#include "tools/device-simulator/core/sim_certificate.h"
#include "tools/device-simulator/core/sim_chart.h"
#include "tools/device-simulator/core/sim_fault.h"
#include "tools/device-simulator/core/sim_firmware.h"
#include "tools/device-simulator/core/sim_http_server.h"
#include "tools/device-simulator/core/sim_restart.h"
#include "tools/device-simulator/core/sim_setup_log.h"

#include "ondrel_core/utils/json.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ondrel::sim {

struct SimDeviceConfig {
    /// One of actyrmel2, actyrmelE, dctyrmel2, brenvo9s, brenvo, kestro, dravikIot35,
    /// dravikIot9, wifimeter.
    QString type = QStringLiteral("brenvo9s");
    QString serial;    ///< empty: made from the type
    QString firmware;  ///< empty: a current version of the type
    QString model;     ///< the descriptor's "device"; empty: from the type
    /// Device key demanded over HTTPS; empty: the device takes any key.
    QString deviceKey = QStringLiteral("ondrel-sim");
    /// 0: plain-HTTP setup writes are taken; 401 or 403: refused for want of a key.
    int httpWriteRefusal = 0;
    bool setupDone = false;
    QHostAddress address = QHostAddress(QStringLiteral("127.0.0.2"));
    int httpPort = 80;   ///< -1: no HTTP listener
    int httpsPort = 443; ///< -1: no HTTPS listener
    QString certPath;    ///< with keyPath: use this identity instead of a generated one
    QString keyPath;
    QStringList faults;  ///< fault texts, see SimFault
    QString token;       ///< a one-time token for "/go" known from the start
    int sessionSeconds = 600;     ///< lifetime of an "/auth.jsn" log-in
    int rebootDowntimeMs = 2000;  ///< the device is away this long after a restart
    bool wifiDataAsText = false;  ///< serve "/api/wifidata.jsn" as text/html
    QString restartBehaviour;     ///< how restart requests are met (SimRestartBehaviour); empty: answer
    bool verbose = false;         ///< print one line per request
};

struct SimRecordedRequest {
    bool https = false;
    QByteArray method;
    QString path;
    QByteArray target; ///< path and query as sent
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int status = 0;    ///< the status answered (0: no answer)
};

class SimDevice : public QObject {
    Q_OBJECT
public:
    explicit SimDevice(SimDeviceConfig config, QObject *parent = nullptr);
    ~SimDevice() override;

    /// Opens the listeners. Throws ondrel::IoException.
    void start();
    void stop();

    const SimDeviceConfig &config() const { return m_config; }
    QString type() const { return m_config.type; }
    QString serial() const { return m_config.serial; }
    QString firmware() const { return m_config.firmware; }
    QString deviceKey() const { return m_config.deviceKey; }
    void setDeviceKey(const QString &key) { m_config.deviceKey = key; }
    void setHttpWriteRefusal(int status) { m_config.httpWriteRefusal = status; }
    quint16 httpPort() const;
    quint16 httpsPort() const;
    /// SHA-256 of the certificate now presented (lower-case hex), empty without TLS.
    QString certificateSha256() const;

    /// Adds a fault; throws ondrel::ArgumentError when the text is malformed.
    void addFault(const QString &spec);
    void clearFaults();
    QStringList faults() const;

    /// A new self-signed certificate for HTTPS; open connections are dropped.
    void rotateCertificate();
    /// The TLS identity now presented.
    const SimIdentity &identity() const { return m_identity; }
    /// Presents `identity` from now on (an earlier one again, say); open connections are
    /// dropped.
    void setIdentity(const SimIdentity &identity);
    /// A new one-time token for "/go" (8 characters), or `value` when given.
    QString issueToken(const QString &value = {});
    void expireSessions();
    /// Closes every open connection, as a restart would.
    void dropConnections();

    /// Every set-up parameter written so far, last value per key, in first-write order.
    const Json &setupParams() const { return m_setup; }
    /// Extra or changed live-data values ("/control/data").
    void overrideData(const QString &key, const Json &value);
    Json liveData() const;
    Json descriptor() const;
    Json wifiSettings() const { return m_wifi; }
    double ctRatio() const { return m_ctRatio; }
    int rebootCount() const { return m_reboots; }
    int factoryResetCount() const { return m_factoryResets; }
    /// The firmware update side (versions, offers, update switches).
    SimFirmware &fwUpdate() { return m_firmware; }

    /// The energy history served at "/chart.jsn" (fixtures, recorded queries, switches).
    SimChart &chart() { return m_chart; }
    const QList<SimRecordedRequest> &requests() const { return m_requests; }
    /// Every "/setup.jsn" and "/api/setwifiadv" request with its raw query and body.
    const SimSetupLog &setupLog() const { return m_setupLog; }
    void clearSetupLog() { m_setupLog.clear(); }
    /// How restart requests are met from now on; throws ondrel::ArgumentError for a
    /// malformed text (see SimRestartBehaviour).
    void setRestartBehaviour(const QString &text);
    const SimRestartSwitch &restartSwitch() const { return m_restart; }
    /// Forgets the requests recorded so far, and those that reached the host before now
    /// but are read later (a request already under way is not one made from now on).
    void clearRequests();
    /// The whole state as JSON, for the control endpoint.
    Json stateJson() const;

    /// Answers chosen by the caller before the device's own routes (after faults): a
    /// test or a later extension serves extra paths or changes answers this way.
    using ExtraHandler = std::function<std::optional<SimResponse>(const SimRequest &)>;
    void setExtraHandler(ExtraHandler handler) { m_extraHandler = std::move(handler); }

    /// Defaults of a device type; empty texts for an unknown type.
    static QString defaultSerial(const QString &type);
    static QString defaultFirmware(const QString &type);
    static QString defaultModel(const QString &type);
    static QStringList knownTypes();

signals:
    /// Parameters taken by "/setup.jsn" (keys in the order sent; "pw" never included).
    void setupWritten(const QStringList &keys);
    /// The device went through a restart (a factory reset when `factoryReset`).
    void restarted(bool factoryReset);

private:
    SimResponse handle(const SimRequest &request);
    SimResponse route(const SimRequest &request);
    SimResponse handleData(const SimRequest &request);
    SimResponse handleSetup(const SimRequest &request);
    SimResponse handleAuth(const SimRequest &request);
    SimResponse handleChart(const SimRequest &request);
    SimResponse handleGo(const SimRequest &request);
    SimResponse handleMeterApi(const SimRequest &request);
    bool keyAccepted(const SimRequest &request) const;
    QByteArray rootPage() const;
    bool hasSession(const SimRequest &request) const;
    void restart(bool factoryReset);
    void openListeners();
    void resetWifiDefaults();
    bool isMeter() const { return m_config.type == QLatin1String("wifimeter"); }
    double secondsUp() const;

    SimDeviceConfig m_config;
    SimHttpServer m_http;
    SimHttpServer m_https;
    SimIdentity m_identity;
    bool m_generatedIdentity = true;
    QList<SimFault> m_faults;
    Json m_setup = Json::object();
    Json m_dataOverrides = Json::object();
    Json m_wifi = Json::object();
    double m_ctRatio = 1.0;
    QHash<QString, qint64> m_sessions; ///< peer address -> expiry (ms since start)
    QStringList m_tokens;
    QElapsedTimer m_clock;
    qint64 m_bootAtMs = 0;
    qint64 m_downUntilMs = 0;
    int m_reboots = 0;
    int m_factoryResets = 0;
    QList<SimRecordedRequest> m_requests;
    /// Requests that reached the host before this moment are not recorded (clearRequests).
    qint64 m_recordFromMs = 0;
    SimSetupLog m_setupLog;
    SimRestartSwitch m_restart;
    ExtraHandler m_extraHandler;
    SimFirmware m_firmware;
    SimChart m_chart;
};

} // namespace ondrel::sim
