#pragma once
// Hash combination for value types used as keys (provider families, QHash, std maps).
#include <QHashFunctions>
#include <functional>

namespace ondrel {

inline size_t hashCombine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename... Ts>
size_t hashValues(const Ts &...values)
{
    using ::qHash; // Qt's overloads for built-in types stay visible beside ours
    size_t seed = 0;
    ((seed = hashCombine(seed, qHash(values))), ...);
    return seed;
}

} // namespace ondrel
