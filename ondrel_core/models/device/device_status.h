#pragma once
// DeviceStatus: set-up and operating state read from a device's live data ("/data.jsn").
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/utils/json.h"

#include <QString>
#include <optional>

namespace ondrel {

class DeviceStatus {
public:
    DeviceStatus() = default;
    DeviceStatus(std::optional<bool> setupComplete, DeviceOperatingState operatingState)
        : m_setupComplete(setupComplete), m_operatingState(operatingState) {}

    /// From the live data object:
    ///  - "fsetup": absent/null -> setupComplete absent; else truncated to an
    ///    integer, setupComplete is true exactly when it is 0;
    ///  - "screen_mode_flag": absent/null -> unknown; else truncated and mapped
    ///    0 standby .. 6 blocked, any other value unknown.
    /// Throws JsonTypeError when either key holds a non-number or the data is not
    /// an object.
    static DeviceStatus fromJson(const Json &liveData);

    /// True when the device reports its first set-up as done; absent when unknown.
    std::optional<bool> setupComplete() const { return m_setupComplete; }
    DeviceOperatingState operatingState() const { return m_operatingState; }

    /// "DeviceStatus(setupComplete: true|false|null, operatingState: DeviceOperatingState.x)"
    QString toString() const;

    friend bool operator==(const DeviceStatus &, const DeviceStatus &) = default;

private:
    std::optional<bool> m_setupComplete;
    DeviceOperatingState m_operatingState = DeviceOperatingState::unknown;
};

size_t qHash(const DeviceStatus &status, size_t seed = 0) noexcept;

} // namespace ondrel
