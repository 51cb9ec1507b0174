#pragma once
// One reading of a device's "/data.jsn".
//
//   DeviceReading r(dataObject);             // online: data, no error
//   DeviceReading off = r.offline(failure);  // same data, plus why the device is silent
//   if (off.isOffline()) show(off.error()->message);
//
// An offline reading keeps the last good data (empty when the device never answered)
// and carries the failure with its stack trace. A reading carries no time of its own.
#include "ondrel_core/state/async_value.h"
#include "ondrel_core/utils/json.h"

#include <QString>
#include <optional>

namespace ondrel {

class DeviceReading {
public:
    /// Empty data, online.
    DeviceReading();
    /// Online with this document (a JSON object).
    explicit DeviceReading(Json data);

    /// The decoded document: a JSON object, empty only for a device that went offline
    /// before any good reading.
    const Json &data() const { return m_data; }
    /// The failure that made the device offline; none while online.
    const std::optional<AsyncError> &error() const { return m_error; }
    /// The stack trace of that failure; empty while online.
    QString stackTrace() const { return m_error ? m_error->stackTrace : QString(); }
    bool isOffline() const { return m_error.has_value(); }

    /// The same data with the given failure (and its stack trace).
    DeviceReading offline(AsyncError error) const;
    DeviceReading offline(std::exception_ptr error, QString stackTrace) const
    {
        return offline(AsyncError::fromException(std::move(error), std::move(stackTrace)));
    }

    friend bool operator==(const DeviceReading &, const DeviceReading &) = default;

private:
    Json m_data;
    std::optional<AsyncError> m_error;
};

} // namespace ondrel
