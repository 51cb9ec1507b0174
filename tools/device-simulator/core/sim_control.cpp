/*
 * Lets a test steer a running simulated device over a separate HTTP port. handle() compares the
 * path with the known commands, calls the matching method of the device and answers JSON. The only
 * state kept here is the device pointer and the server; all effects land in the device. Exceptions
 * thrown by the device become error answers, so a bad command does not end the simulator.
 */
#include "tools/device-simulator/core/sim_control.h"

#include "tools/device-simulator/core/sim_device.h"

#include "ondrel_core/utils/errors.h"

#include <QUrl>

namespace ondrel::sim {

namespace {

SimResponse ok(Json extra = Json::object())
{
    Json j = Json::object();
    j["ok"] = true;
    // Merged after "ok", so a member of that name in extra would replace it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        j[it.key()] = it.value();
    return SimResponse::json(200, dumpJson(j));
}

SimResponse bad(int status, const QString &text)
{
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = toStd(text);
    return SimResponse::json(status, dumpJson(j));
}

} // namespace

// The device is not owned and is used on every request, so it has to outlive this object.
SimControl::SimControl(SimDevice *device, QObject *parent) : QObject(parent), m_device(device)
{
    m_server.setHandler([this](const SimRequest &r) { return handle(r); });
}

bool SimControl::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

SimResponse SimControl::handle(const SimRequest &request)
{
    const QString path = request.path;
    try {
        if (path == QLatin1String("/control/state"))
            return SimResponse::json(200, dumpJson(m_device->stateJson(), 2));
        if (path == QLatin1String("/control/fault")) {
            const auto spec = request.param(QStringLiteral("spec"));
            // The query parameter wins; without it the trimmed request body is taken as the fault
            // text.
            const QString text = spec ? *spec : QString::fromUtf8(request.body).trimmed();
            m_device->addFault(text);
            Json j = Json::object();
            j["fault"] = toStd(text);
            return ok(j);
        }
        if (path == QLatin1String("/control/clear-faults")) {
            m_device->clearFaults();
            return ok();
        }
        if (path == QLatin1String("/control/token")) {
            Json j = Json::object();
            // A missing value is passed on as an empty string, on which issueToken() draws a
            // random token.
            j["token"] = toStd(m_device->issueToken(request.param(QStringLiteral("value")).value_or(QString())));
            return ok(j);
        }
        if (path == QLatin1String("/control/rotate-cert")) {
            m_device->rotateCertificate();
            Json j = Json::object();
            // Read after the rotation, so the caller gets the fingerprint of the new certificate.
            j["certificateSha256"] = toStd(m_device->certificateSha256());
            return ok(j);
        }
        if (path == QLatin1String("/control/expire-sessions")) {
            m_device->expireSessions();
            return ok();
        }
        if (path == QLatin1String("/control/data")) {
            for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
                // Values that parse become numbers, whole ones integers: "12" gives 12, "1.5"
                // gives 1.5 and "on" stays a string.
                bool isNumber = false;
                const double d = value.toDouble(&isNumber);
                if (isNumber)
                    m_device->overrideData(key, d == qint64(d) ? Json(qint64(d)) : Json(d));
                else
                    m_device->overrideData(key, Json(toStd(value)));
            }
            return ok();
        }
        if (path == QLatin1String("/control/http-refusal")) {
            // Without a status the value is 0, which lets plain-HTTP writes through again.
            const int status = request.param(QStringLiteral("status")).value_or(QStringLiteral("0")).toInt();
            if (status != 0 && status != 401 && status != 403)
                return bad(400, QStringLiteral("status must be 0, 401 or 403"));
            m_device->setHttpWriteRefusal(status);
            return ok();
        }
        if (path == QLatin1String("/control/key")) {
            // A missing value sets an empty key, with which the device asks for no key at all.
            m_device->setDeviceKey(request.param(QStringLiteral("value")).value_or(QString()));
            return ok();
        }
        if (path == QLatin1String("/control/setup-log"))
            return SimResponse::json(200, dumpJson(m_device->setupLog().toJson(), 2));
        if (path == QLatin1String("/control/clear-setup-log")) {
            m_device->clearSetupLog();
            return ok();
        }
        if (path == QLatin1String("/control/restart")) {
            // Without a mode nothing changes and the current behaviour is only reported.
            const auto mode = request.param(QStringLiteral("mode"));
            if (mode)
                m_device->setRestartBehaviour(*mode);
            return ok(m_device->restartSwitch().toJson());
        }
        if (path == QLatin1String("/control/chart"))
            return m_device->chart().control(request);
        if (path == QLatin1String("/control/clear-requests")) {
            m_device->clearRequests();
            return ok();
        }
    } catch (const ProgrammingError &e) {
        // The more specific type has to be caught first: it marks a mistake in the command and
        // answers 400, other exceptions answer 500.
        return bad(400, e.message());
    } catch (const Exception &e) {
        return bad(500, e.message());
    }
    return bad(404, QStringLiteral("Unknown control path"));
}

} // namespace ondrel::sim
