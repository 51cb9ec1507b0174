/*
 * Turns serial numbers into device types and firmware texts into comparable integers, without
 * keeping state. A serial's length is judged first, and prefixes are compared for 16 characters
 * only, five characters before four.
 */
#include "ondrel_capabilities/device_type.h"

#include <limits>

namespace ondrel {

std::optional<DeviceType> deviceTypeFromSerialNumber(QStringView sn)
{
    if (sn.size() < 6)
        return std::nullopt;
    if (sn.size() == 10)
        return DeviceType::wifimeter;
    if (sn.size() != 16)
        return std::nullopt;

    // The Tyrmel serials share "1601" and differ in the fifth character; "16013" matches neither
    // step.
    const QStringView five = sn.left(5);
    if (five == u"16015")
        return DeviceType::actyrmel2;
    if (five == u"16012" || five == u"16014")
        return DeviceType::actyrmelE;

    const QStringView four = sn.left(4);
    if (four == u"1401")
        return DeviceType::kestro;
    if (four == u"2001" || four == u"2002")
        return DeviceType::brenvo;
    if (four == u"2003")
        return DeviceType::brenvo9s;
    if (four == u"2103")
        return DeviceType::dravikIot35;
    if (four == u"2109")
        return DeviceType::dravikIot9;
    if (four == u"1202")
        return DeviceType::dctyrmel2;
    // "1201" and every unlisted prefix have no type.
    return std::nullopt;
}

std::optional<DeviceType> deviceTypeFromSerialNumber(const std::optional<QString> &sn)
{
    if (!sn)
        return std::nullopt;
    return deviceTypeFromSerialNumber(QStringView(*sn));
}

std::optional<qint64> fwVersionDigits(QStringView version)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    bool any = false;
    for (const QChar c : version) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            continue;
        const int d = int(u - u'0');
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits, while 8 lowers the limit to 922337203685477579
        // and is refused.
        if (value > (max - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
        any = true;
    }
    // Tells "0", which is a valid zero, from a text without digits.
    if (!any)
        return std::nullopt;
    return value;
}

} // namespace ondrel
