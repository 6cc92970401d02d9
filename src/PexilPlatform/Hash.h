#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace pexil::platform {

/// Memberwise hashing for value types: `std::hash<T>` of a value type returns `hashValues(a.x, a.y, ...)` over its
/// fields in declaration order. Equal values hash alike: -0.0 hashes as +0.0, and a map hashes by its contents.
inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T> std::size_t hashValue(const T& value);

namespace detail {
    template <class T> inline constexpr bool isHashOptional = false;
    template <class T> inline constexpr bool isHashOptional<std::optional<T>> = true;
    template <class T> inline constexpr bool isHashRange = false;
    template <class T, class A> inline constexpr bool isHashRange<std::vector<T, A>> = true;
    template <class T, class C, class A> inline constexpr bool isHashRange<std::set<T, C, A>> = true;
    template <class K, class V, class C, class A> inline constexpr bool isHashRange<std::map<K, V, C, A>> = true;
    template <class T> inline constexpr bool isHashPair = false;
    template <class A, class B> inline constexpr bool isHashPair<std::pair<A, B>> = true;
    template <class T> inline constexpr bool isHashVariant = false;
    template <class... T> inline constexpr bool isHashVariant<std::variant<T...>> = true;
} // namespace detail

template <class T> std::size_t hashValue(const T& value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::hash<T> {}(value == 0 ? T(0) : value);
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>> {}(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (detail::isHashOptional<T>) {
        return value ? hashValue(*value) + 1 : 0;
    } else if constexpr (detail::isHashPair<T>) {
        std::size_t seed = hashValue(value.first);
        hashCombine(seed, hashValue(value.second));
        return seed;
    } else if constexpr (detail::isHashRange<T>) {
        // Ordered containers only: std::map and std::set iterate in key order, so equal contents hash alike.
        std::size_t seed = value.size();
        for (const auto& element : value)
            hashCombine(seed, hashValue(element));
        return seed;
    } else if constexpr (detail::isHashVariant<T>) {
        std::size_t seed = value.index();
        hashCombine(seed, std::visit([](const auto& alternative) { return hashValue(alternative); }, value));
        return seed;
    } else {
        return std::hash<T> {}(value);
    }
}

template <class... T> std::size_t hashValues(const T&... values)
{
    std::size_t seed = 0;
    (hashCombine(seed, hashValue(values)), ...);
    return seed;
}

} // namespace pexil::platform
