#pragma once
// The Wi-Fi meter's current-transformer ratio in the texts the meter reads and writes.
#include <QString>
#include <optional>

namespace ondrel {

/// The ratio in a meter's "/api/ct" answer: the number after "CTratio" in double quotes
/// (key case ignored), else after a bare "ct:" (case-sensitive); none otherwise.
std::optional<double> parseCtRatio(const std::optional<QString> &text);
/// The ratio as written into "/api/ct=": whole numbers without decimals ("3"), any
/// other value in its shortest decimal form ("1.5"). Throws ArgumentError for NaN or
/// an infinite value.
QString formatCtRatio(double ratio);

} // namespace ondrel
