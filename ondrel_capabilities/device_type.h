#pragma once
// The maker's product types, always derived from the serial number (never from the
// model text a device reports), and the digit value of firmware version texts.
#include "ondrel_capabilities/enum_info.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace ondrel {

/// Product type; the index (declaration order) is part of the vocabulary.
enum class DeviceType {
    actyrmel2,   ///< Tyrmel 2 immersion heater
    actyrmelE,   ///< the older Tyrmel-E (recognised, not supported)
    dctyrmel2,   ///< DC Tyrmel
    brenvo9s,    ///< Brenvo 9s heating controller
    brenvo,      ///< Brenvo heating controller
    kestro,      ///< Kestro solar heating controller
    dravikIot35, ///< Dravik IoT 3.5 kW heater
    dravikIot9,  ///< Dravik IoT 9 kW heater
    wifimeter,   ///< Ondrel WiFi Meter
};

template <>
struct EnumInfo<DeviceType> {
    static constexpr std::string_view typeName = "DeviceType";
    static constexpr std::array<std::string_view, 9> names = {
        "actyrmel2", "actyrmelE", "dctyrmel2", "brenvo9s", "brenvo",
        "kestro", "dravikIot35", "dravikIot9", "wifimeter"};
    static constexpr int codeOffset = 0;
};

/// The type a serial number stands for, or nullopt. Case-sensitive, never trimmed:
///  - fewer than 6 characters: none; exactly 10 characters: wifimeter;
///  - otherwise only 16-character serials have a type, chosen by their prefix
///    ("16015" actyrmel2, "16012"/"16014" actyrmelE, "1401" kestro, "2001"/"2002"
///    brenvo, "2003" brenvo9s, "2103" dravikIot35, "2109" dravikIot9, "1202"
///    dctyrmel2; "1201" and every other prefix: none).
std::optional<DeviceType> deviceTypeFromSerialNumber(QStringView serialNumber);

/// Same, for an optional serial (nullopt gives nullopt).
std::optional<DeviceType> deviceTypeFromSerialNumber(const std::optional<QString> &serialNumber);

/// The digit value of a firmware version text: every character that is not an
/// ASCII digit is dropped and the rest read as one decimal integer ("b0022300"
/// gives 22300, "b0022300.1" gives 223001). nullopt when no digit is left or the
/// number does not fit a signed 64-bit integer. Firmware versions are compared by
/// this value only; their initial letters never count.
std::optional<qint64> fwVersionDigits(QStringView version);

} // namespace ondrel
