#pragma once
// JSON form of the device enumerations: a value is stored as its value name.
//
//   j["mode"] = enumToJson(MainMode::mode3);                       // "mode3"
//   MainMode m = enumFromJson<MainMode>(j["mode"], u"\"mode\"");
//   auto t = optEnum<DeviceType>(j, "deviceType");                 // absent/null -> nullopt
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/utils/json.h"

namespace ondrel {

template <OndrelEnum E>
Json enumToJson(E value)
{
    return Json(valueName(value).toStdString());
}

/// Reads a value name. Throws JsonTypeError when the value is not a string and
/// FormatException when the string names no value; `what` names the value in the text.
template <OndrelEnum E>
E enumFromJson(const Json &value, const QString &what)
{
    const QString name = json::asString(value, what);
    if (const auto v = fromValueName<E>(name))
        return *v;
    const std::string_view type = EnumInfo<E>::typeName;
    throw FormatException(QStringLiteral("Unknown %1 value %2 for %3")
                              .arg(QString::fromLatin1(type.data(), qsizetype(type.size())), name, what));
}

/// Member `key` read with enumFromJson; absent or null gives nullopt.
template <OndrelEnum E>
std::optional<E> optEnum(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return enumFromJson<E>(*it, QStringLiteral("\"%1\"").arg(QLatin1String(key)));
}

/// Member `key` read with enumFromJson; throws JsonTypeError when absent or null.
template <OndrelEnum E>
E requireEnum(const Json &object, const char *key)
{
    return enumFromJson<E>(json::require(object, key), QStringLiteral("\"%1\"").arg(QLatin1String(key)));
}

} // namespace ondrel
