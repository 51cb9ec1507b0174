#include "ondrel_core/models/device/device_status.h"

#include "ondrel_core/utils/hash.h"

namespace ondrel {

DeviceStatus DeviceStatus::fromJson(const Json &liveData)
{
    json::requireObject(liveData, QStringLiteral("the device data"));
    std::optional<bool> setupComplete;
    if (const auto fsetup = json::optInt(liveData, "fsetup"))
        setupComplete = (*fsetup == 0);

    DeviceOperatingState state = DeviceOperatingState::unknown;
    if (const auto flag = json::optInt(liveData, "screen_mode_flag"); flag && *flag >= 0 && *flag <= 6)
        state = *fromDeviceCode<DeviceOperatingState>(*flag);
    return DeviceStatus(setupComplete, state);
}

QString DeviceStatus::toString() const
{
    const QString setup = !m_setupComplete ? QStringLiteral("null")
                          : *m_setupComplete ? QStringLiteral("true")
                                             : QStringLiteral("false");
    return QStringLiteral("DeviceStatus(setupComplete: %1, operatingState: %2)")
        .arg(setup, enumToString(m_operatingState));
}

size_t qHash(const DeviceStatus &s, size_t seed) noexcept
{
    const int setup = !s.setupComplete() ? -1 : *s.setupComplete() ? 1 : 0;
    return hashCombine(seed, hashValues(setup, s.operatingState()));
}

} // namespace ondrel
