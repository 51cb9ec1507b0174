#pragma once
// Name and code conversions shared by the app's small enumerations.
//
// Every enumeration of the device vocabulary is an `enum class` whose values are
// numbered 0, 1, 2, ... in declaration order (the value's index) and that has an
// EnumInfo specialisation listing its type name and value names. That gives:
//
//   valueName(MainMode::mode3)              -> "mode3"   (JSON form of app state)
//   fromValueName<MainMode>(u"mode3")       -> MainMode::mode3, nullopt if unknown
//   enumToString(MainMode::mode3)           -> "MainMode.mode3"
//   deviceCode(MainMode::mode3)             -> 3         (number the device takes)
//   fromDeviceCode<MainMode>(3)             -> MainMode::mode3, nullopt if unknown
//   enumValues<MainMode>()                  -> all values in order
//   qHash(MainMode::mode3)                  -> usable as QHash/QSet key
//
// A device code is the value's index plus EnumInfo<E>::codeOffset (0 for every
// enumeration except MainMode, whose codes start at 1).
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ondrel {

/// Specialise for each enumeration:
///   static constexpr std::string_view typeName = "MainMode";
///   static constexpr std::array<std::string_view, N> names = {...}; // in index order
///   static constexpr int codeOffset = 0;
template <typename E>
struct EnumInfo;

template <typename E>
concept OndrelEnum = std::is_enum_v<E> && requires {
    { EnumInfo<E>::typeName } -> std::convertible_to<std::string_view>;
    EnumInfo<E>::names;
    { EnumInfo<E>::codeOffset } -> std::convertible_to<int>;
};

template <OndrelEnum E>
constexpr std::size_t enumCount() { return EnumInfo<E>::names.size(); }

/// The value's position in declaration order.
template <OndrelEnum E>
constexpr int enumIndex(E value) { return static_cast<int>(value); }

/// All values of the enumeration, in declaration order.
template <OndrelEnum E>
constexpr std::array<E, EnumInfo<E>::names.size()> enumValues()
{
    std::array<E, EnumInfo<E>::names.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<E>(i);
    return out;
}

/// The value name, e.g. "brenvo9s".
template <OndrelEnum E>
QString valueName(E value)
{
    const std::string_view n = EnumInfo<E>::names.at(static_cast<std::size_t>(value));
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

/// The value with exactly this name (case-sensitive), or nullopt.
template <OndrelEnum E>
std::optional<E> fromValueName(QStringView name)
{
    const auto &names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1StringView(names[i].data(), qsizetype(names[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

/// Text form: the enumeration's name, a point and the value name ("DeviceType.brenvo9s").
template <OndrelEnum E>
QString enumToString(E value)
{
    const std::string_view t = EnumInfo<E>::typeName;
    return QString::fromLatin1(t.data(), qsizetype(t.size())) + QLatin1Char('.') + valueName(value);
}

/// The number a device's set-up interface takes for this value.
template <OndrelEnum E>
constexpr int deviceCode(E value) { return static_cast<int>(value) + EnumInfo<E>::codeOffset; }

/// The value a device code stands for, or nullopt for a code outside the enumeration.
template <OndrelEnum E>
constexpr std::optional<E> fromDeviceCode(long long code)
{
    const long long index = code - EnumInfo<E>::codeOffset;
    if (index < 0 || index >= static_cast<long long>(EnumInfo<E>::names.size()))
        return std::nullopt;
    return static_cast<E>(index);
}

// Declaring qHash inside namespace ondrel hides Qt's global overloads (int, bool, ...)
// from unqualified calls made inside the namespace; bring them back in.
using ::qHash;

template <OndrelEnum E>
constexpr size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}

} // namespace ondrel
