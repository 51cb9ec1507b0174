#pragma once
// Hash combination for value types used as keys (provider families, QHash, std maps).
#include <QHashFunctions>
#include <QList>
#include <functional>
#include <optional>
#include <type_traits>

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

/// How a field of a value type joins a running hash. The general case is the type's
/// own qHash; other headers add specialisations for their own types before use.
template <typename T>
struct HashOf {
    static size_t of(size_t seed, const T &v)
    {
        using ::qHash;
        return hashCombine(seed, qHash(v, size_t(0)));
    }
};

template <>
struct HashOf<bool> {
    static size_t of(size_t seed, bool v) { return hashCombine(seed, v ? 0x51ed27u : 0x2b7e15u); }
};

template <typename E>
    requires std::is_enum_v<E>
struct HashOf<E> {
    static size_t of(size_t seed, E v) { return hashCombine(seed, ::qHash(static_cast<int>(v))); }
};

template <typename T>
struct HashOf<std::optional<T>> {
    static size_t of(size_t seed, const std::optional<T> &v)
    {
        return v ? HashOf<T>::of(hashCombine(seed, 1u), *v) : hashCombine(seed, 0x6e756c6cu);
    }
};

template <typename T>
struct HashOf<QList<T>> {
    static size_t of(size_t seed, const QList<T> &list)
    {
        seed = hashCombine(seed, size_t(list.size()));
        for (const T &v : list)
            seed = HashOf<T>::of(seed, v);
        return seed;
    }
};

/// Joins one field into a running hash.
template <typename T>
size_t hashField(size_t seed, const T &v)
{
    return HashOf<T>::of(seed, v);
}

} // namespace ondrel
