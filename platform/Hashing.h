#pragma once
// Hash combination for records whose hash covers all their fields in order.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto {

template <typename T>
std::size_t hashOf(const T& value);

namespace detail {
inline void mix(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace detail

template <typename T>
struct Hasher {
    std::size_t operator()(const T& v) const { return std::hash<T>{}(v); }
};
template <typename T>
struct Hasher<std::optional<T>> {
    std::size_t operator()(const std::optional<T>& v) const {
        std::size_t seed = v.has_value();
        if (v) detail::mix(seed, hashOf(*v));
        return seed;
    }
};
template <typename T>
struct Hasher<std::vector<T>> {
    std::size_t operator()(const std::vector<T>& v) const {
        std::size_t seed = v.size();
        for (const auto& e : v) detail::mix(seed, hashOf(e));
        return seed;
    }
};
template <typename T>
struct Hasher<std::set<T>> {
    std::size_t operator()(const std::set<T>& v) const {
        std::size_t seed = v.size();
        for (const auto& e : v) detail::mix(seed, hashOf(e));
        return seed;
    }
};
template <typename K, typename V>
struct Hasher<std::map<K, V>> {
    std::size_t operator()(const std::map<K, V>& v) const {
        std::size_t seed = v.size();
        for (const auto& [k, e] : v) {
            detail::mix(seed, hashOf(k));
            detail::mix(seed, hashOf(e));
        }
        return seed;
    }
};
template <typename C, typename D>
struct Hasher<std::chrono::time_point<C, D>> {
    std::size_t operator()(const std::chrono::time_point<C, D>& v) const {
        return std::hash<typename D::rep>{}(v.time_since_epoch().count());
    }
};

template <typename T>
std::size_t hashOf(const T& value) {
    return Hasher<T>{}(value);
}

// hashFields(a, b, c): one hash over all fields, in order.
template <typename... Ts>
std::size_t hashFields(const Ts&... fields) {
    std::size_t seed = 0;
    (detail::mix(seed, hashOf(fields)), ...);
    return seed;
}

}  // namespace sorvanto

// Declares std::hash<Type> through a member function `std::size_t hash() const`.
#define SORVANTO_STD_HASH(Type)                                                  \
    template <>                                                                  \
    struct std::hash<Type> {                                                     \
        std::size_t operator()(const Type& value) const { return value.hash(); } \
    }
