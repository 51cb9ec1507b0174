#pragma once
// The Wi-Fi settings that the set-up wizard posts to a Wi-Fi meter's "/api/setwifiadv":
// a JSON object {"ssid": text, "pwd": text, "dhcp": true}. (The meter's settings screen
// posts the address form {"ip", "netmask", "gw", "dns", "dhcp"} to the same path; the
// device handles that one itself.)
#include "tools/device-simulator/core/sim_http_server.h"

#include "ondrel_core/utils/json.h"

#include <optional>

namespace ondrel::sim {

/// True when the body is a JSON object that names "ssid" (the wizard's form).
bool isWizardWifiBody(const QByteArray &body);
/// Takes the wizard's form into the meter's settings `wifi` ("ssid", "pwd", "dhcp" 1)
/// and answers {"successful": true}; a malformed form (no text "ssid" or an empty one,
/// "pwd" not a text, "dhcp" not a boolean) answers 400 and changes nothing.
SimResponse applyWizardWifi(const SimRequest &request, Json &wifi);

} // namespace ondrel::sim
