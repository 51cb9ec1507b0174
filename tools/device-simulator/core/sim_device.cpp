/*
 * Simulates one device behind an HTTP and an HTTPS server that share one request handler. handle()
 * lets downtime, injected faults and an optional extra handler decide first, then route() picks
 * the endpoint, and the outcome is recorded. The endpoints read and change common state (setup
 * values, Wi-Fi data, sessions, tokens), which liveData() and stateJson() report. The constructor
 * completes the configuration, start() must follow to obtain a certificate and open the ports, and
 * restart() takes the servers down and up again. One clock started in the constructor times
 * downtime, sessions, uptime and the live curves.
 */
#include "tools/device-simulator/core/sim_device.h"

#include "tools/device-simulator/core/sim_meter_wifi.h"

#include "ondrel_core/utils/errors.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <cmath>

namespace ondrel::sim {

namespace {

struct TypeInfo {
    const char *type;
    const char *serialPrefix; ///< empty for the Wi-Fi meter (10 characters)
    const char *firmware;
    const char *model;
    int maxHeaterWatts;
};

// The one list of accepted types: the constructor refuses anything else, and the default serial,
// firmware and model come from here. A new type with further parts also needs an entry in
// partVersions().
const TypeInfo kTypes[] = {
    {"actyrmel2", "16015", "t0002408", "Tyrmel 2", 3000},
    {"actyrmelE", "16012", "t0000910", "Tyrmel-E", 3000},
    {"dctyrmel2", "1202", "t0001104", "DC Tyrmel", 3000},
    {"brenvo9s", "2003", "b0022502", "Brenvo 9s", 9000},
    {"brenvo", "2001", "b0022500", "Brenvo", 3500},
    {"kestro", "1401", "k0000411", "Kestro", 3000},
    {"dravikIot35", "2103", "d0000205", "Dravik IoT 3.5", 3500},
    {"dravikIot9", "2109", "d0000205", "Dravik IoT 9", 9000},
    {"wifimeter", "", "w0000107", "Ondrel WiFi Meter", 0},
};

// Points into the static table, so the result stays valid; null for an unknown type. The
// constructor rules that out for m_config.type, which is why liveData() uses the result unchecked.
const TypeInfo *infoOf(const QString &type)
{
    for (const auto &t : kTypes)
        if (type == QLatin1String(t.type))
            return &t;
    return nullptr;
}

/// Versions of the parts beside the controller, as the live data reports them.
QList<QPair<const char *, const char *>> partVersions(const QString &type)
{
    if (type == QLatin1String("brenvo"))
        return {{"psversion", "p0001203"}};
    if (type == QLatin1String("brenvo9s"))
        return {{"psversion", "p0001203"}, {"p9sversion", "s0000502"}};
    if (type == QLatin1String("actyrmel2"))
        return {{"coversion", "tc0000310"}, {"psversion", "tp0000207"}};
    if (type == QLatin1String("kestro"))
        return {{"coversion", "kc0000104"}, {"psversion", "kp0000102"}};
    if (type == QLatin1String("dravikIot35") || type == QLatin1String("dravikIot9"))
        return {{"psversion", "dp0000103"}};
    // The remaining types report no version beside that of the controller.
    return {};
}

QString shortNumber(double v)
{
    // Keeps whole numbers free of a fraction or an exponent: a ratio of 1.0 is written "1", 1.5
    // stays "1.5".
    if (v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(static_cast<qint64>(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray errorBody(const QString &text)
{
    Json j = Json::object();
    j["error"] = toStd(text);
    return dumpJson(j);
}

} // namespace

SimDevice::SimDevice(SimDeviceConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_chart(m_config.type)
{
    // m_chart above was built from m_config, not from the moved-from parameter, so m_config has to
    // be declared before m_chart in the class.
    if (!infoOf(m_config.type))
        throw ArgumentError(QStringLiteral("Unknown device type \"%1\"; known: %2")
                                .arg(m_config.type, knownTypes().join(QStringLiteral(", "))));
    if (m_config.serial.isEmpty())
        m_config.serial = defaultSerial(m_config.type);
    if (m_config.firmware.isEmpty())
        m_config.firmware = defaultFirmware(m_config.type);
    if (m_config.model.isEmpty())
        m_config.model = defaultModel(m_config.type);
    // An unreadable fault or restart text throws out of the constructor, so a wrong configuration
    // shows up before any port is open.
    for (const QString &spec : m_config.faults)
        addFault(spec);
    if (!m_config.restartBehaviour.isEmpty())
        setRestartBehaviour(m_config.restartBehaviour);
    if (!m_config.token.isEmpty())
        m_tokens.append(m_config.token);
    resetWifiDefaults();
    if (!isMeter()) {
        m_firmware.setInstalled(QStringLiteral("fwversion"), m_config.firmware);
        for (const auto &[key, version] : partVersions(m_config.type))
            m_firmware.setInstalled(QString::fromLatin1(key), QString::fromLatin1(version));
        // A simulated update of the controller writes its version back into the configuration,
        // from which the descriptor, the live data and the state read it.
        m_firmware.setControllerChanged([this](const QString &version) { m_config.firmware = version; });
    }
    // Has to run before requests arrive, since handle() compares its elapsed time with the end of
    // the downtime.
    m_clock.start();
    m_http.setHandler([this](const SimRequest &r) { return handle(r); });
    m_https.setHandler([this](const SimRequest &r) { return handle(r); });
}

SimDevice::~SimDevice()
{
    // Closes both servers while the members their handlers use still exist.
    stop();
}

QStringList SimDevice::knownTypes()
{
    QStringList out;
    for (const auto &t : kTypes)
        out << QString::fromLatin1(t.type);
    return out;
}

QString SimDevice::defaultSerial(const QString &type)
{
    const TypeInfo *info = infoOf(type);
    if (!info)
        return {};
    const QString prefix = QString::fromLatin1(info->serialPrefix);
    if (prefix.isEmpty())
        return QStringLiteral("4000512345");
    // Fills up to 16 characters: the prefix "16015" gets 7 zeros and "4711", giving
    // "1601500000004711"; a four-digit prefix gets 8 zeros.
    return prefix + QStringLiteral("000000000000000").left(16 - prefix.size() - 4) + QStringLiteral("4711");
}

QString SimDevice::defaultFirmware(const QString &type)
{
    const TypeInfo *info = infoOf(type);
    return info ? QString::fromLatin1(info->firmware) : QString();
}

QString SimDevice::defaultModel(const QString &type)
{
    const TypeInfo *info = infoOf(type);
    return info ? QString::fromLatin1(info->model) : QString();
}

void SimDevice::start()
{
    // A negative port switches that server off; without HTTPS no certificate is made, so openssl
    // is not needed then.
    if (m_config.httpsPort >= 0) {
        // One of the two paths is enough to choose files; the other one, being empty, then fails
        // to open and start() throws.
        if (!m_config.certPath.isEmpty() || !m_config.keyPath.isEmpty()) {
            m_identity = loadIdentity(m_config.certPath, m_config.keyPath);
            // Keeps a factory reset from replacing a certificate that came from files.
            m_generatedIdentity = false;
        } else {
            m_identity = generateSelfSignedIdentity(QStringLiteral("ondrel-") + m_config.serial);
        }
    }
    // Reports no failure itself, so the checks below look at whether each wanted server is
    // listening.
    openListeners();
    if (m_config.httpPort >= 0 && !m_http.isListening())
        throw IoException(QStringLiteral("Cannot listen on %1:%2: %3")
                              .arg(m_config.address.toString())
                              .arg(m_config.httpPort)
                              .arg(m_http.errorString()));
    if (m_config.httpsPort >= 0 && !m_https.isListening())
        throw IoException(QStringLiteral("Cannot listen on %1:%2: %3")
                              .arg(m_config.address.toString())
                              .arg(m_config.httpsPort)
                              .arg(m_https.errorString()));
}

void SimDevice::openListeners()
{
    // Ports chosen by the system (0) stay the same over a restart.
    if (m_config.httpPort >= 0 && !m_http.isListening()) {
        const quint16 port = m_http.port() ? m_http.port() : quint16(m_config.httpPort);
        m_http.listen(m_config.address, port);
        // Replaces the 0 by the real port, which httpPort(), stateJson() and the next opening
        // after a restart read.
        if (m_config.httpPort == 0)
            m_config.httpPort = m_http.port();
    }
    if (m_config.httpsPort >= 0 && !m_https.isListening()) {
        m_https.listen(m_config.address, quint16(m_config.httpsPort), m_identity.serverConfiguration());
        if (m_config.httpsPort == 0)
            m_config.httpsPort = m_https.port();
    }
}

void SimDevice::stop()
{
    m_http.close();
    m_https.close();
}

quint16 SimDevice::httpPort() const
{
    // 0 means either switched off or not chosen by the system yet.
    return m_config.httpPort > 0 ? quint16(m_config.httpPort) : 0;
}

quint16 SimDevice::httpsPort() const
{
    return m_config.httpsPort > 0 ? quint16(m_config.httpsPort) : 0;
}

QString SimDevice::certificateSha256() const
{
    return m_identity.isValid() ? m_identity.sha256Hex() : QString();
}

void SimDevice::addFault(const QString &spec)
{
    QString error;
    // The text is parsed completely before the list is touched, so a bad one throws and leaves the
    // faults as they were.
    auto fault = SimFault::parse(spec, &error);
    if (!fault)
        throw ArgumentError(error);
    m_faults.append(*fault);
}

void SimDevice::setRestartBehaviour(const QString &text)
{
    QString error;
    const auto behaviour = SimRestartBehaviour::parse(text, &error);
    if (!behaviour)
        throw ArgumentError(error);
    m_restart.set(*behaviour);
}

void SimDevice::clearFaults()
{
    m_faults.clear();
}

QStringList SimDevice::faults() const
{
    QStringList out;
    // Used-up faults stay in m_faults but are left out here. A negative count does not run down,
    // because handle() decrements positive ones only.
    for (const auto &f : m_faults)
        if (f.remaining != 0)
            out << f.toString();
    return out;
}

void SimDevice::rotateCertificate()
{
    // When this throws, nothing has been assigned yet and the old identity stays in use.
    m_identity = generateSelfSignedIdentity(QStringLiteral("ondrel-") + m_config.serial);
    // From now on a factory reset makes a new certificate again, even if the first one was read
    // from files.
    m_generatedIdentity = true;
    // A closed server needs nothing here: openListeners() passes the current identity when it
    // opens the port.
    if (m_https.isListening())
        m_https.setTlsConfiguration(m_identity.serverConfiguration());
}

void SimDevice::setIdentity(const SimIdentity &identity)
{
    m_identity = identity;
    if (m_https.isListening())
        m_https.setTlsConfiguration(m_identity.serverConfiguration());
}

QString SimDevice::issueToken(const QString &value)
{
    QString token = value;
    if (token.isEmpty()) {
        static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        // The alphabet leaves out I, O, 0 and 1, which are easily confused. Its size minus the
        // terminating zero is 32, and bounded() excludes the upper limit, so the indexes are 0 to
        // 31.
        for (int i = 0; i < 8; ++i)
            token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    }
    // Each entry allows one use, so issuing the same value twice allows two.
    m_tokens.append(token);
    return token;
}

void SimDevice::expireSessions()
{
    m_sessions.clear();
}

void SimDevice::dropConnections()
{
    m_http.dropConnections();
    m_https.dropConnections();
}

void SimDevice::overrideData(const QString &key, const Json &value)
{
    // Kept apart from the computed values and laid over them last in liveData(); a factory reset
    // drops the overrides.
    m_dataOverrides[toStd(key)] = value;
}

double SimDevice::secondsUp() const
{
    // restart() sets the boot time to the end of the downtime, so the count begins at 0 when the
    // device is back.
    return (m_clock.elapsed() - m_bootAtMs) / 1000.0;
}

Json SimDevice::descriptor() const
{
    Json j = Json::object();
    j["device"] = toStd(m_config.model);
    // Both Brenvo types carry this flag, 1 or 0; the other types lack the member.
    if (m_config.type == QLatin1String("brenvo9s"))
        j["brenvo9s"] = 1;
    else if (m_config.type == QLatin1String("brenvo"))
        j["brenvo9s"] = 0;
    j["sn"] = toStd(m_config.serial);
    j["fwversion"] = toStd(m_config.firmware);
    return j;
}

Json SimDevice::liveData() const
{
    // Taken from the clock and not from the uptime, so the curves run on smoothly over a restart.
    const double t = m_clock.elapsed() / 1000.0;
    const double pv = std::max(0.0, 3200 + 1200 * std::sin(t / 90) + 300 * std::sin(t / 7.3));
    const double house = 450 + 150 * std::sin(t / 31) + 80 * std::sin(t / 5.1);
    const double battery = std::round(200 * std::sin(t / 45));
    // Swings between 35 and 60 degrees with one decimal, so it passes the 59 degrees at which
    // heating stops below.
    const double temp = std::round((35 + 25 * (0.5 + 0.5 * std::sin(t / 240))) * 10) / 10;
    Json j = Json::object();
    j["sn"] = toStd(m_config.serial);
    j["fwversion"] = toStd(m_config.firmware);
    if (isMeter()) {
        const double grid = std::round(house - pv);
        j["power"] = qint64(grid);
        j["m0sum"] = qint64(grid);
        j["voltage"] = std::round((230 + 3 * std::sin(t / 13)) * 10) / 10;
        j["ctratio"] = m_ctRatio;
    } else {
        const TypeInfo *info = infoOf(m_config.type);
        const bool done = m_config.setupDone;
        // Heats only after setup and below 59 degrees, with what house and battery leave over, up
        // to the type's maximum. At t = 0 that is 3200 - 450 - 0 = 2750 W, and export_ is then 0;
        // before setup the heater is 0 and export_ 2750.
        double heater = 0;
        if (done && temp < 59)
            heater = std::round(std::clamp(pv - house - battery, 0.0, double(info->maxHeaterWatts)));
        const double export_ = std::round(pv - house - battery - heater);
        j["fsetup"] = done ? 0 : 1;
        // 0 before setup, then 3 when hot, 1 while heating and 0 when idle.
        j["screen_mode_flag"] = !done ? 0 : temp >= 59 ? 3 : heater > 0 ? 1 : 0;
        j["power"] = qint64(heater);
        j["temp1"] = temp;
        j["m0sum"] = qint64(export_);
        j["surplus"] = qint64(export_);
        j["m1sum"] = qint64(std::round(pv));
        j["m2sum"] = qint64(battery);
        j["upd_state"] = 0;
        j["fwversionlatest"] = toStd(m_config.firmware);
        // Each part reports its installed version as the latest one too, so by default no update
        // is on offer.
        for (const auto &[key, version] : partVersions(m_config.type)) {
            j[key] = version;
            j[std::string(key) + "latest"] = version;
        }
        // Absent until a setup request has written it.
        if (m_setup.contains("mainmode"))
            j["mainmode"] = m_setup["mainmode"];
        m_firmware.decorate(j);
    }
    j["uptime"] = static_cast<qint64>(secondsUp());
    // Last, so an override wins over every computed value, including those the firmware part has
    // put in.
    for (auto it = m_dataOverrides.begin(); it != m_dataOverrides.end(); ++it)
        j[it.key()] = it.value();
    return j;
}

Json SimDevice::stateJson() const
{
    Json j = Json::object();
    j["type"] = toStd(m_config.type);
    j["sn"] = toStd(m_config.serial);
    j["fwversion"] = toStd(m_config.firmware);
    j["model"] = toStd(m_config.model);
    j["address"] = toStd(m_config.address.toString());
    j["httpPort"] = m_config.httpPort;
    j["httpsPort"] = m_config.httpsPort;
    j["certificateSha256"] = toStd(certificateSha256());
    j["setupDone"] = m_config.setupDone;
    j["httpWriteRefusal"] = m_config.httpWriteRefusal;
    j["setup"] = m_setup;
    if (isMeter()) {
        j["wifi"] = m_wifi;
        j["ctRatio"] = m_ctRatio;
    }
    Json faults = Json::array();
    for (const QString &f : this->faults())
        faults.push_back(toStd(f));
    j["faults"] = faults;
    j["reboots"] = m_reboots;
    j["restart"] = m_restart.toJson();
    j["factoryResets"] = m_factoryResets;
    Json requests = Json::array();
    // A status of 0 marks a request that was closed or left without an answer.
    for (const auto &r : m_requests) {
        Json rj = Json::object();
        rj["scheme"] = r.https ? "https" : "http";
        rj["method"] = r.method.toStdString();
        rj["path"] = toStd(r.path);
        rj["status"] = r.status;
        requests.push_back(rj);
    }
    j["requests"] = requests;
    return j;
}

void SimDevice::clearRequests()
{
    m_requests.clear();
    // The arrival times are a few ms coarse: a request that came just before is still
    // recorded rather than one that came just after lost.
    constexpr qint64 kCoarseMs = 100;
    // handle() drops requests that arrived before this moment, such as one still being received
    // during the clearing. Cleared at 50000 ms, it records arrivals from 49900 ms on.
    m_recordFromMs = QDateTime::currentMSecsSinceEpoch() - kCoarseMs;
}

SimResponse SimDevice::handle(const SimRequest &request)
{
    SimRecordedRequest rec;
    rec.https = request.https;
    rec.method = request.method;
    rec.path = request.path;
    rec.target = request.target;
    rec.body = request.body;
    rec.headers = request.headers;

    SimResponse response;
    // While the device is down the connection is just closed. This comes before the faults, so a
    // request in the downtime uses up none of their counts.
    if (m_clock.elapsed() < m_downUntilMs || m_firmware.refuseRequest()) {
        response.action = SimResponse::Action::CloseNow;
    } else {
        const SimFault *fault = nullptr;
        // The first match in the order of adding wins and the later ones wait. The loop runs over
        // references so that the countdown is stored: 2 becomes 1, then 0.
        for (auto &f : m_faults) {
            if (f.matches(request.path, request.https)) {
                if (f.remaining > 0)
                    --f.remaining;
                fault = &f;
                break;
            }
        }
        std::optional<SimResponse> extra;
        // Asked only when no fault applies; an empty result hands the request on to route().
        if (!fault && m_extraHandler)
            extra = m_extraHandler(request);
        if (extra) {
            response = *extra;
        } else if (!fault) {
            response = route(request);
        } else {
            switch (fault->kind) {
            case SimFault::Kind::Status:
                response = SimResponse::json(fault->status, errorBody(QString::fromLatin1(reasonPhrase(fault->status))));
                break;
            case SimFault::Kind::Hang: response = SimResponse::hang(); break;
            case SimFault::Kind::Close: response.action = SimResponse::Action::CloseMidAnswer; break;
            case SimFault::Kind::Reset: response.action = SimResponse::Action::CloseNow; break;
            case SimFault::Kind::Delay:
                // The request takes effect at once and only its answer is late. The fault is read
                // again afterwards, so route() must not change m_faults.
                response = route(request);
                response.delayMs = fault->delayMs;
                break;
            case SimFault::Kind::Reply:
                response = SimResponse::json(fault->status, fault->body);
                break;
            }
        }
    }
    rec.status = response.action == SimResponse::Action::Send ? response.status : 0;
    // An arrival time of 0 means it is not known; such a request is recorded in any case.
    if (request.arrivedAtMs == 0 || request.arrivedAtMs >= m_recordFromMs)
        m_requests.append(rec);
    // Stands outside the arrival check and sees the final response, so setup requests met by a
    // fault or the downtime are logged as well.
    if (SimSetupLog::covers(request.path))
        m_setupLog.record(request, response);
    if (m_config.verbose) {
        QTextStream(stdout) << (request.https ? "https " : "http  ") << request.method << ' '
                            << request.path << " -> "
                            << (rec.status ? QString::number(rec.status) : QStringLiteral("(no answer)"))
                            << Qt::endl;
    }
    return response;
}

SimResponse SimDevice::route(const SimRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/ondrel_dev.jsn"))
        return SimResponse::json(200, dumpJson(descriptor()));
    if (path == QLatin1String("/data.jsn"))
        return handleData(request);
    // Tested before the general meter check below, since these paths belong to the meter; the
    // other types answer 404 to all of them.
    if (path.startsWith(QLatin1String("/api/")))
        return isMeter() ? handleMeterApi(request) : SimResponse::json(404, errorBody(QStringLiteral("Not found")));
    // Beyond the descriptor, the live data and its API the meter serves nothing, so the handlers
    // below see heating devices only.
    if (isMeter())
        return SimResponse::json(404, errorBody(QStringLiteral("Not found")));
    if (path == QLatin1String("/setup.jsn"))
        return handleSetup(request);
    if (path == QLatin1String("/auth.jsn"))
        return handleAuth(request);
    if (path == QLatin1String("/chart.jsn"))
        return handleChart(request);
    if (path == QLatin1String("/go"))
        return handleGo(request);
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return SimResponse::text(200, rootPage(), "text/html");
    return SimResponse::json(404, errorBody(QStringLiteral("Not found")));
}

QByteArray SimDevice::rootPage() const
{
    // Like the device's own pages, it takes the device key from the per-tab storage
    // (where "/go" puts it); here it is shown as the page title, so a client can see
    // whether the key arrived. The link leads to another host: .250 of the device's /24.
    const QByteArray model = m_config.model.toHtmlEscaped().toUtf8();
    // The integer division clears the last octet before 250 is added: an address ending in .77
    // gives one ending in .250.
    const QByteArray other = QHostAddress(m_config.address.toIPv4Address() / 256 * 256 + 250).toString().toUtf8();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + model
           + "</title><script>(function () { var k = null; try { k = sessionStorage.getItem('ondrel_go_pw'); }"
             " catch (e) {} if (k !== null) document.title = k; })();</script></head><body><h1>"
           + model + "</h1><p>SN " + m_config.serial.toHtmlEscaped().toUtf8()
           + "</p><p><a id=\"other-host\" href=\"http://" + other + "/elsewhere\">Another host</a></p>"
             "<p><a id=\"mail\" href=\"mailto:service@ondrel.example\">Service</a></p></body></html>";
}

bool SimDevice::keyAccepted(const SimRequest &request) const
{
    // Without a configured key everyone is accepted, here and in hasSession(). Otherwise the form
    // field "pw" has to match exactly.
    if (m_config.deviceKey.isEmpty())
        return true;
    const auto pw = request.form().queryItemValue(QStringLiteral("pw"), QUrl::FullyDecoded);
    return pw == m_config.deviceKey;
}

bool SimDevice::hasSession(const SimRequest &request) const
{
    if (m_config.deviceKey.isEmpty())
        return true;
    // A session belongs to the peer's address and not to a cookie, so all clients on one host
    // share it. Expired entries remain in the map and fail the time comparison.
    const auto it = m_sessions.constFind(request.peer.toString());
    return it != m_sessions.constEnd() && it.value() > m_clock.elapsed();
}

SimResponse SimDevice::handleData(const SimRequest &request)
{
    // Over plain HTTP the live data is open; only HTTPS asks for a POST with the key.
    if (request.https) {
        if (request.method != "POST" || !keyAccepted(request))
            return SimResponse::json(401, errorBody(QStringLiteral("Devicekey required")));
    }
    // Moves a simulated update on before the data is built, so a client that polls sees its
    // progress.
    m_firmware.advance();
    return SimResponse::json(200, dumpJson(liveData()));
}

SimResponse SimDevice::handleSetup(const SimRequest &request)
{
    QUrlQuery params;
    // HTTPS takes the settings from the posted form after the key check, plain HTTP from the URL
    // query without a key unless writes are refused.
    if (request.https) {
        if (request.method != "POST" || !keyAccepted(request))
            return SimResponse::json(401, errorBody(QStringLiteral("Devicekey required")));
        params = request.form();
    } else {
        if (m_config.httpWriteRefusal)
            return SimResponse::json(m_config.httpWriteRefusal, errorBody(QStringLiteral("Devicekey required")));
        params = request.query;
    }
    // Decided before anything is stored: a refused, stalled or dropped restart also discards the
    // other settings sent in the same request.
    if (params.queryItemValue(QStringLiteral("reboot_device"), QUrl::FullyDecoded) == QLatin1String("1")) {
        int refusal = 0;
        switch (m_restart.take(&refusal)) {
        case SimRestartBehaviour::Mode::Answer: break;
        case SimRestartBehaviour::Mode::Refuse:
            return SimResponse::json(refusal, errorBody(QStringLiteral("Restart refused")));
        case SimRestartBehaviour::Mode::Stall: return SimResponse::hang();
        case SimRestartBehaviour::Mode::Drop: {
            // Down before the answer is written.
            QTimer::singleShot(0, this, [this] { restart(false); });
            SimResponse dropped;
            dropped.action = SimResponse::Action::CloseNow;
            return dropped;
        }
        }
    }
    // The firmware part may answer the request itself; in that case nothing below is stored or
    // announced.
    if (auto answer = m_firmware.onSetup(params.queryItems(QUrl::FullyDecoded)))
        return *answer;
    bool reboot = false;
    bool reset = false;
    bool configured = false;
    QStringList written;
    // "pw" is no setting, and the two commands are announced but not stored.
    // "mainmode=2&reboot_device=1" stores only mainmode, announces both, marks the setup as done
    // and restarts. A command alone does not mark it as done.
    for (const auto &[key, value] : params.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("pw"))
            continue;
        written << key;
        if (key == QLatin1String("reboot_device")) {
            reboot = value == QLatin1String("1");
            continue;
        }
        if (key == QLatin1String("factory_reset")) {
            reset = value == QLatin1String("1");
            continue;
        }
        // A key sent twice keeps its last value.
        m_setup[toStd(key)] = toStd(value);
        configured = true;
    }
    if (configured)
        m_config.setupDone = true;
    if (!written.isEmpty())
        emit setupWritten(written);
    if (reset || reboot) {
        // The short delay lets the answer go out before restart() cuts the connections. Reset and
        // reboot together cause one restart, with the reset.
        QTimer::singleShot(50, this, [this, reset] { restart(reset); });
    }
    Json answer = Json::object();
    answer["success"] = true;
    return SimResponse::json(200, dumpJson(answer));
}

SimResponse SimDevice::handleAuth(const SimRequest &request)
{
    if (!request.https)
        return SimResponse::json(404, errorBody(QStringLiteral("Not found")));
    if (request.method != "POST" || !keyAccepted(request))
        return SimResponse::json(401, errorBody(QStringLiteral("Devicekey required")));
    // Logging in again replaces the entry and so extends the session. The cast makes the
    // multiplication 64-bit.
    m_sessions.insert(request.peer.toString(), m_clock.elapsed() + qint64(m_config.sessionSeconds) * 1000);
    Json answer = Json::object();
    answer["auth"] = true;
    return SimResponse::json(200, dumpJson(answer));
}

SimResponse SimDevice::handleChart(const SimRequest &request)
{
    // Plain HTTP needs no log-in; over HTTPS the client has to post to "/auth.jsn" first.
    return m_chart.answer(request, request.https && !hasSession(request));
}

SimResponse SimDevice::handleGo(const SimRequest &request)
{
    if (!request.https)
        return SimResponse::json(404, errorBody(QStringLiteral("Not found")));
    const QString token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // removeOne() checks and uses up the token in one step, so opening the same link again answers
    // 403.
    if (token.isEmpty() || !m_tokens.removeOne(token))
        return SimResponse::text(403, "<!DOCTYPE html><html><body><p>Invalid or used token</p></body></html>",
                                 "text/html");
    // The page puts the key into the tab's storage and moves on to "/", where rootPage() reads it
    // under the same name.
    const QByteArray page =
        "<!DOCTYPE html><html><head><script>\n"
        "sessionStorage.setItem('ondrel_go_pw', '" + m_config.deviceKey.toUtf8() + "');\n"
        "location.replace('/');\n"
        "</script></head><body></body></html>";
    return SimResponse::text(200, page, "text/html");
}

// Used by the constructor and by a factory reset, so both start from the same network data and a
// ratio of 1.
void SimDevice::resetWifiDefaults()
{
    m_wifi = Json::object();
    m_wifi["dhcp"] = 1;
    m_wifi["ip"] = toStd(m_config.address.toString());
    m_wifi["netmask"] = "255.255.255.0";
    m_wifi["gw"] = "";
    m_wifi["dns"] = "";
    m_ctRatio = 1.0;
}

SimResponse SimDevice::handleMeterApi(const SimRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/api/wifidata.jsn")) {
        // Works on a copy, so the added members do not end up in the stored Wi-Fi data.
        Json j = m_wifi;
        j["mac"] = "02:00:5E:10:00:42";
        j["SN"] = toStd(m_config.serial);
        j["version"] = toStd(m_config.firmware);
        return m_config.wifiDataAsText ? SimResponse::text(200, dumpJson(j), "text/html")
                                       : SimResponse::json(200, dumpJson(j));
    }
    if (path == QLatin1String("/api/ct"))
        return SimResponse::text(200, "{\"CTratio\":" + shortNumber(m_ctRatio).toUtf8() + "}");
    if (path.startsWith(QLatin1String("/api/ct="))) {
        bool ok = false;
        // Skips the 8 characters of "/api/ct=", so "/api/ct=1.5" gives 1.5. The negated comparison
        // also turns down NaN, which "ratio <= 0" would let pass.
        const double ratio = path.mid(8).toDouble(&ok);
        if (!ok || !(ratio > 0))
            return SimResponse::text(400, "bad ratio");
        m_ctRatio = ratio;
        return SimResponse::text(200, "OK");
    }
    // Has to stand before the next branch, which takes the same path but expects JSON.
    if (path == QLatin1String("/api/setwifiadv") && isWizardWifiBody(request.body))
        return applyWizardWifi(request, m_wifi);
    if (path == QLatin1String("/api/setwifiadv")) {
        if (request.method != "POST")
            return SimResponse::text(405, "POST expected");
        try {
            const Json j = parseJson(request.body);
            json::requireObject(j);
            Json wifi = Json::object();
            wifi["dhcp"] = json::requireBool(j, "dhcp") ? 1 : 0;
            for (const char *key : {"ip", "netmask", "gw", "dns"})
                wifi[key] = toStd(json::requireString(j, key));
            // Assigned only after every field was found, so a missing or mistyped one answers 400
            // and leaves the old data.
            m_wifi = wifi;
        } catch (const Exception &e) {
            return SimResponse::text(400, e.message().toUtf8());
        }
        return SimResponse::json(200, "{\"successful\":true}");
    }
    if (path == QLatin1String("/api/restart")) {
        const QString reset = request.query.queryItemValue(QStringLiteral("reset"));
        if (reset != QLatin1String("true") && reset != QLatin1String("false"))
            return SimResponse::text(400, "reset must be true or false");
        const bool factory = reset == QLatin1String("true");
        QTimer::singleShot(50, this, [this, factory] { restart(factory); });
        return SimResponse::json(200, factory ? "{\"successful\":true,\"message\":\"Resetting\"}"
                                              : "{\"successful\":true,\"message\":\"Restarting\"}");
    }
    return SimResponse::json(404, errorBody(QStringLiteral("Not found")));
}

void SimDevice::restart(bool factoryReset)
{
    ++m_reboots;
    // Log-ins end with every restart, while settings, overrides and unused tokens are lost only in
    // a factory reset.
    m_sessions.clear();
    if (factoryReset) {
        ++m_factoryResets;
        m_setup = Json::object();
        m_dataOverrides = Json::object();
        m_config.setupDone = false;
        m_tokens.clear();
        resetWifiDefaults();
        // A reset device makes itself a new certificate.
        if (m_generatedIdentity && m_config.httpsPort >= 0) {
            // restart() runs from a timer, where an exception would escape through the event loop;
            // without a new certificate the restart still goes on.
            try {
                rotateCertificate();
            } catch (const Exception &) {
                // keep the old identity
            }
        }
    }
    emit restarted(factoryReset);
    const int downtime = std::max(0, m_config.rebootDowntimeMs);
    // At a clock of 10000 ms and a downtime of 3000 ms requests are turned away until 13000 ms,
    // which is also where the uptime starts.
    m_downUntilMs = m_clock.elapsed() + downtime;
    m_bootAtMs = m_downUntilMs;
    // Without a downtime the ports stay open and only the existing connections are cut.
    if (downtime == 0) {
        dropConnections();
        return;
    }
    m_http.close();
    m_https.close();
    // The ports kept in the configuration are opened again, with the new certificate if one was
    // made. Should a second restart overlap, the first timer opens them early, but handle() still
    // turns requests away until m_downUntilMs.
    QTimer::singleShot(downtime, this, [this] { openListeners(); });
}

} // namespace ondrel::sim
