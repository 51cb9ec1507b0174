#pragma once
// The summary of the last successful provisioning run, kept in the preferences.
#include "ondrel_core/utils/json.h"

#include <QString>

namespace ondrel {

struct ProvisionSummary {
    /// The device type's enumeration name, or "unknown".
    QString deviceType;
    QString serial;
    /// "<version>+<build>", or "unknown".
    QString appVersion;
    /// Local date and time of the run's success, ISO 8601 without a zone.
    QString timestamp;

    /// {"deviceType", "serial", "appVersion", "timestamp"} in this order.
    Json toJson() const;
    /// Missing or null members read as empty texts; other non-text values as their JSON
    /// text. Throws JsonTypeError unless `json` is an object.
    static ProvisionSummary fromJson(const Json &json);
    friend bool operator==(const ProvisionSummary &, const ProvisionSummary &) = default;
    QString toString() const;
};

} // namespace ondrel
