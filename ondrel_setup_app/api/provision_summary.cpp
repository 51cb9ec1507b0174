/*
 * Converts a provisioning summary of four texts to and from JSON and to a readable line, reading
 * absent or null fields as empty text.
 */
#include "ondrel_setup_app/api/provision_summary.h"

namespace ondrel {

namespace {
QString readText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return fromStd(it->get<std::string>());
    // Other value types are kept as their JSON text, so a serial stored as the number 42 still
    // reads as "42".
    return QString::fromUtf8(dumpJson(*it));
}
} // namespace

Json ProvisionSummary::toJson() const
{
    Json j = Json::object();
    j["deviceType"] = toStd(deviceType);
    j["serial"] = toStd(serial);
    j["appVersion"] = toStd(appVersion);
    j["timestamp"] = toStd(timestamp);
    return j;
}

ProvisionSummary ProvisionSummary::fromJson(const Json &json)
{
    const Json &object = json::requireObject(json, QStringLiteral("lastProvision"));
    return ProvisionSummary{readText(object, "deviceType"), readText(object, "serial"), readText(object, "appVersion"),
                            readText(object, "timestamp")};
}

QString ProvisionSummary::toString() const
{
    // One arg call with all four texts replaces them in a single pass, so a "%1" inside a value is
    // not substituted again.
    return QStringLiteral("ProvisionSummary(deviceType: %1, serial: %2, appVersion: %3, timestamp: %4)")
        .arg(deviceType, serial, appVersion, timestamp);
}

} // namespace ondrel
