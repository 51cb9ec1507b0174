/*
 * Recognises the wizard's Wi-Fi form and copies its checked values into a settings object owned by
 * the caller.
 */
#include "tools/device-simulator/core/sim_meter_wifi.h"

#include "ondrel_core/utils/errors.h"

namespace ondrel::sim {

bool isWizardWifiBody(const QByteArray &body)
{
    // A body that does not parse simply counts as another form.
    try {
        const Json j = parseJson(body);
        return j.is_object() && j.contains("ssid");
    } catch (const Exception &) {
        return false;
    }
}

SimResponse applyWizardWifi(const SimRequest &request, Json &wifi)
{
    if (request.method != "POST")
        return SimResponse::text(405, "POST expected");
    try {
        const Json j = parseJson(request.body);
        json::requireObject(j);
        const QString ssid = json::requireString(j, "ssid");
        const QString pwd = json::requireString(j, "pwd");
        const bool dhcp = json::requireBool(j, "dhcp");
        if (ssid.isEmpty())
            return SimResponse::text(400, "ssid must not be empty");
        // Written only after all fields have been read and checked, so an error above leaves the
        // settings as they were.
        wifi["ssid"] = toStd(ssid);
        wifi["pwd"] = toStd(pwd);
        // Stored as a number, though the form carries a boolean.
        wifi["dhcp"] = dhcp ? 1 : 0;
    } catch (const Exception &e) {
        return SimResponse::text(400, e.message().toUtf8());
    }
    return SimResponse::json(200, "{\"successful\":true}");
}

} // namespace ondrel::sim
