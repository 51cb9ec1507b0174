/*
 * Turns live data into a set-up flag and an operating state, with a text form and a hash for the
 * pair. Missing numbers become an absent flag or the unknown state, while wrong types throw.
 */
#include "ondrel_core/models/device/device_status.h"

#include "ondrel_core/utils/hash.h"

#include <cmath>

namespace ondrel {

namespace {

// A number member truncated towards zero; absent or null gives nullopt, any other
// type a JsonTypeError. Kept as a double so that huge values compare safely.
std::optional<double> truncatedNumber(const Json &object, const char *key)
{
    const std::optional<double> n = json::optNumber(object, key);
    if (!n)
        return std::nullopt;
    return std::trunc(*n);
}

} // namespace

DeviceStatus DeviceStatus::fromJson(const Json &liveData)
{
    json::requireObject(liveData, QStringLiteral("the device data"));
    std::optional<bool> setupComplete;
    // After truncation 0.7 counts as 0 and gives true; 1 gives false.
    if (const auto fsetup = truncatedNumber(liveData, "fsetup"))
        setupComplete = (*fsetup == 0.0);

    DeviceOperatingState state = DeviceOperatingState::unknown;
    // The range is tested on the double because casting a value like 1e30 to long long is
    // undefined. It also ensures that fromDeviceCode finds a value to dereference: 6.9 becomes 6,
    // blocked, while 7 stays unknown.
    if (const auto flag = truncatedNumber(liveData, "screen_mode_flag"); flag && *flag >= 0.0 && *flag <= 6.0)
        state = *fromDeviceCode<DeviceOperatingState>(static_cast<long long>(*flag));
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
    // Three numbers keep absent, false and true distinct.
    const int setup = !s.setupComplete() ? -1 : *s.setupComplete() ? 1 : 0;
    return hashCombine(seed, hashValues(setup, s.operatingState()));
}

} // namespace ondrel
