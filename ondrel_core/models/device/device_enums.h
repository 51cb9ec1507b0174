#pragma once
// The small enumerations the maker's devices understand as numbers, the Wi-Fi
// meter's current-clamp presets, and what each device type offers.
//
// Conversions for every enumeration here come from enum_info.h / enum_json.h:
// valueName / fromValueName (JSON form of app state), enumToString ("MainMode.mode3"),
// deviceCode / fromDeviceCode (the number the device's set-up interface takes).
#include "ondrel_capabilities/capability.h"
#include "ondrel_capabilities/device_type.h"
#include "ondrel_capabilities/enum_info.h"

#include <QList>
#include <QString>
#include <optional>

namespace ondrel {

/// Operating mode, set-up parameter "mainmode". Device code = position + 1 (1..8).
enum class MainMode { mode1, mode2, mode3, mode4, mode5, mode6, mode7, mode8 };

template <>
struct EnumInfo<MainMode> {
    static constexpr std::string_view typeName = "MainMode";
    static constexpr std::array<std::string_view, 8> names = {
        "mode1", "mode2", "mode3", "mode4", "mode5", "mode6", "mode7", "mode8"};
    static constexpr int codeOffset = 1;
};

/// Network connection, set-up parameter "eth_mode". Device code = position (0..2).
enum class NetworkMode { ethernet, wifi, ap };

template <>
struct EnumInfo<NetworkMode> {
    static constexpr std::string_view typeName = "NetworkMode";
    static constexpr std::array<std::string_view, 3> names = {"ethernet", "wifi", "ap"};
    static constexpr int codeOffset = 0;
};

/// How a Tyrmel 2 presents itself, set-up parameter "compmode" (Tyrmel 2 only).
/// The device code is compatibilityModeCode() (equal to the position).
enum class CompatibilityMode { tyrmel2Default, tyrmelEHeater, tyrmelEImitation, tyrmel2Limited3kw };

template <>
struct EnumInfo<CompatibilityMode> {
    static constexpr std::string_view typeName = "CompatibilityMode";
    static constexpr std::array<std::string_view, 4> names = {
        "tyrmel2Default", "tyrmelEHeater", "tyrmelEImitation", "tyrmel2Limited3kw"};
    static constexpr int codeOffset = 0;
};

/// The code a compatibility mode carries (0..3).
constexpr int compatibilityModeCode(CompatibilityMode mode) { return deviceCode(mode); }
/// The wizard's default compatibility mode.
inline constexpr CompatibilityMode defaultCompatibilityMode = CompatibilityMode::tyrmel2Default;

/// Language of the device's own display, set-up parameter "language" (code 0..6).
enum class DeviceLanguage { deutsch, english, italiano, francais, netherlands, espanol, portugues };

template <>
struct EnumInfo<DeviceLanguage> {
    static constexpr std::string_view typeName = "DeviceLanguage";
    static constexpr std::array<std::string_view, 7> names = {
        "deutsch", "english", "italiano", "francais", "netherlands", "espanol", "portugues"};
    static constexpr int codeOffset = 0;
};

/// The operating state a device reports as "screen_mode_flag" (0..6; other codes
/// mean unknown).
enum class DeviceOperatingState { standby, heating, heatingEnsure, heatingDone, disconnected, error, blocked, unknown };

template <>
struct EnumInfo<DeviceOperatingState> {
    static constexpr std::string_view typeName = "DeviceOperatingState";
    static constexpr std::array<std::string_view, 8> names = {
        "standby", "heating", "heatingEnsure", "heatingDone", "disconnected", "error", "blocked", "unknown"};
    static constexpr int codeOffset = 0;
};

/// Current-clamp presets of the Wi-Fi meter; the meter stores the ratio.
enum class CtClampPreset { a75, a100, a200, a400, a600 };

template <>
struct EnumInfo<CtClampPreset> {
    static constexpr std::string_view typeName = "CtClampPreset";
    static constexpr std::array<std::string_view, 5> names = {"a75", "a100", "a200", "a400", "a600"};
    static constexpr int codeOffset = 0;
};

/// The ratio the meter stores for a preset: 1.0, 1.5, 3.0, 6.0, 9.0.
double ctClampRatio(CtClampPreset preset);
/// The rated current in amperes: 75, 100, 200, 400, 600.
int ctClampAmps(CtClampPreset preset);
/// The first preset whose ratio equals the number exactly; nullopt for an absent
/// number, NaN or a ratio no preset has (1.25 gives none, 1.5 gives a100).
std::optional<CtClampPreset> ctClampPresetFromRatio(std::optional<double> ratio);

/// The operating modes offered for a device type, in order:
///   brenvo: mode1..mode7; brenvo9s: mode1..mode7 plus mode8 when the capabilities
///   hold supportsTuxhornIntegration or brenvoSupportsFrequencyMode; kestro: mode1,
///   mode2; dravikIot35, dravikIot9, actyrmel2, actyrmelE: mode1, mode3.
/// dctyrmel2 and wifimeter have no operating modes (and no mode page): empty list.
QList<MainMode> supportedMainModes(DeviceType type, const QList<Capability> &capabilities);

/// The network connections offered for a device type, in order; empty for no type.
///   dravikIot35, dravikIot9, kestro, actyrmel2, dctyrmel2: wifi, ethernet, ap;
///   brenvo, brenvo9s, actyrmelE: ethernet; wifimeter: wifi.
QList<NetworkMode> supportedNetworkModes(std::optional<DeviceType> type);

} // namespace ondrel
