/*
 * Builds a device value from a discovery descriptor or from stored JSON, writes it back, and
 * derives product type, features and display name from it. Both readers pass numbers through one
 * helper and hand finished fields to the constructor; discovery fills gaps with defaults, whereas
 * reading stored JSON insists on each key. Type and capabilities are worked out from serial number
 * and firmware text at each call, so no cached result can go stale.
 */
#include "ondrel_core/models/device/dev_device.h"

#include "ondrel_core/utils/hash.h"

#include <cmath>
#include <limits>

namespace ondrel {

namespace {

// "brenvo9s" may be any JSON number; it is truncated to an integer. A number
// outside the int range is a type error rather than an undefined conversion.
int readBrenvo9s(const Json &value)
{
    const QString what = QStringLiteral("\"brenvo9s\"");
    if (value.is_number_float()) {
        // Truncation comes before the range test, so 2147483647.9 becomes 2147483647 and passes,
        // while 2147483648.0 is rejected. NaN would slip through both comparisons, hence the
        // separate finite test.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < double(std::numeric_limits<int>::min())
            || d > double(std::numeric_limits<int>::max()))
            throw JsonTypeError(QStringLiteral("Expected %1 to be an integer, got %2")
                                    .arg(what, QString::number(value.get<double>())));
        return int(d);
    }
    // Integers are read at 64 bits first, so 3000000000 reaches the range test intact instead of
    // being narrowed. Strings and other non-numbers also take this path and are left to asInt to
    // reject.
    const qint64 n = json::asInt(value, what);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw JsonTypeError(QStringLiteral("Expected %1 to be an integer, got %2").arg(what).arg(n));
    return int(n);
}

} // namespace

DevDevice::DevDevice(QString device, int brenvo9s, QString sn, QString fwversion, QString ipAddress,
                     bool isHttps, std::optional<QString> password, bool isDummy)
    : m_device(std::move(device)),
      m_brenvo9s(brenvo9s),
      m_sn(std::move(sn)),
      m_fwversion(std::move(fwversion)),
      m_ipAddress(std::move(ipAddress)),
      m_isHttps(isHttps),
      m_password(std::move(password)),
      m_isDummy(isDummy)
{
}

DevDevice DevDevice::fromDiscovery(const Json &descriptor, const QString &ipAddress, bool isHttps)
{
    json::requireObject(descriptor, QStringLiteral("the device descriptor"));
    const auto device = json::optString(descriptor, "device");
    // -1 means that no value was reported. Null counts as absent, so only a present, non-null
    // member can throw.
    int brenvo9s = -1;
    if (auto it = descriptor.find("brenvo9s"); it != descriptor.end() && !it->is_null())
        brenvo9s = readBrenvo9s(*it);
    const auto sn = json::optString(descriptor, "sn");
    const auto fw = json::optString(descriptor, "fwversion");
    // Key and dummy flag are left to the constructor's defaults; a discovered device gets its key
    // later through withPassword.
    return DevDevice(device.value_or(unknownModel()), brenvo9s, sn.value_or(QString()),
                     fw.value_or(QString()), ipAddress, isHttps);
}

DevDevice DevDevice::fromJson(const Json &json)
{
    json::requireObject(json, QStringLiteral("the device"));
    const QString device = json::requireString(json, "device");
    // Unlike fromDiscovery there is no fallback to -1 here, because toJson writes this key each
    // time.
    const int brenvo9s = readBrenvo9s(json::require(json, "brenvo9s"));
    const QString sn = json::requireString(json, "sn");
    const QString fw = json::requireString(json, "fwversion");
    const QString ip = json::requireString(json, "ipAddress");
    const bool https = json::requireBool(json, "isHttps");
    return DevDevice(device, brenvo9s, sn, fw, ip, https);
}

Json DevDevice::toJson() const
{
    // Since key and dummy flag are not written, reading the result back gives an equal device only
    // if the original had no key and was no dummy. A caller that needs the key after loading must
    // set it again.
    Json j = Json::object();
    j["device"] = toStd(m_device);
    j["brenvo9s"] = m_brenvo9s;
    j["sn"] = toStd(m_sn);
    j["fwversion"] = toStd(m_fwversion);
    j["ipAddress"] = toStd(m_ipAddress);
    j["isHttps"] = m_isHttps;
    return j;
}

DevDevice DevDevice::withIsHttps(bool isHttps) const
{
    // Copying the whole object first means that a field added later is carried over without a
    // change here.
    DevDevice copy = *this;
    copy.m_isHttps = isHttps;
    return copy;
}

DevDevice DevDevice::withPassword(std::optional<QString> password) const
{
    DevDevice copy = *this;
    copy.m_password = std::move(password);
    return copy;
}

std::optional<DeviceType> DevDevice::deviceType() const
{
    return deviceTypeFromSerialNumber(QStringView(m_sn));
}

QList<Capability> DevDevice::capabilities() const
{
    return resolveCapabilities(m_fwversion, m_sn);
}

QString DevDevice::displayName() const
{
    // The serial number wins over the reported text. A device without a reported model still gets
    // its product name if the serial is recognised, and shows "Unknown" only if it is not.
    const auto type = deviceType();
    return type ? deviceTypeDisplayName(*type) : m_device;
}

QString DevDevice::toString() const
{
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    // One arg call with all eight texts replaces the markers in a single pass, so a "%2" inside a
    // text sent by the device is not expanded again, as it would be in chained calls.
    return QStringLiteral("DevDevice(device: %1, brenvo9s: %2, sn: %3, fwversion: %4, ipAddress: %5, "
                          "isHttps: %6, password: %7, isDummy: %8)")
        .arg(m_device, QString::number(m_brenvo9s), m_sn, m_fwversion, m_ipAddress, b(m_isHttps),
             m_password ? QStringLiteral("<set>") : QStringLiteral("null"), b(m_isDummy));
}

size_t qHash(const DevDevice &d, size_t seed) noexcept
{
    // Kind tag first, so a device never hashes like a tuple of the same fields.
    constexpr size_t kindTag = 0x44657644u; // "DevD"
    // No key gives 0; a set key, even an empty one, is mixed with 1, because operator== tells
    // these two cases apart.
    const size_t passwordHash = d.password() ? hashCombine(1, qHash(*d.password())) : 0;
    size_t h = hashCombine(seed, kindTag);
    // Only fields that operator== compares may enter the hash, otherwise equal devices could land
    // in different buckets.
    h = hashCombine(h, hashValues(d.device(), d.brenvo9s(), d.sn(), d.fwversion(), d.ipAddress(),
                                  d.isHttps(), d.isDummy()));
    return hashCombine(h, passwordHash);
}

QString deviceTypeDisplayName(DeviceType type)
{
    // Without a default label, compiler switch warnings can point out a new type that has no name.
    // The empty text after the switch covers values outside the enumeration.
    switch (type) {
    case DeviceType::brenvo: return QStringLiteral("Brenvo");
    case DeviceType::brenvo9s: return QStringLiteral("Brenvo 9s");
    case DeviceType::kestro: return QStringLiteral("Kestro");
    case DeviceType::wifimeter: return QStringLiteral("Ondrel WiFi Meter");
    case DeviceType::dravikIot35: return QStringLiteral("Dravik IoT 3,5 kW");
    case DeviceType::dravikIot9: return QStringLiteral("Dravik IoT 9 kW");
    case DeviceType::actyrmel2: return QStringLiteral("Tyrmel 2");
    case DeviceType::actyrmelE: return QStringLiteral("Tyrmel-E");
    case DeviceType::dctyrmel2: return QStringLiteral("DC Tyrmel");
    }
    return QString();
}

bool isApModeIp(QStringView address)
{
    return address.startsWith(u"11.11.11.");
}

} // namespace ondrel
