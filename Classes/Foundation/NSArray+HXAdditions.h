// A random element of a list.
#pragma once

#include "Platform/Foundation/Crypto.h"

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace NSArrayHXAdditions {

// A random 32-bit number from the system's secure random source.
inline std::uint32_t random32() {
    std::optional<Crypto::Bytes> bytes = Crypto::randomBytes(4);
    if (!bytes) {
        std::random_device device;
        return static_cast<std::uint32_t>(device());
    }
    return (static_cast<std::uint32_t>((*bytes)[0]) << 24) | (static_cast<std::uint32_t>((*bytes)[1]) << 16) |
           (static_cast<std::uint32_t>((*bytes)[2]) << 8) | static_cast<std::uint32_t>((*bytes)[3]);
}

// A random index of a non-empty list (the random number modulo the count); 0 for an empty one.
template <typename T>
std::size_t randomIndex(const std::vector<T>& array) {
    if (array.empty()) {
        return 0;
    }
    return static_cast<std::size_t>(random32() % array.size());
}

// None for an empty list.
template <typename T>
std::optional<T> randomObject(const std::vector<T>& array) {
    if (array.empty()) {
        return std::nullopt;
    }
    return array[randomIndex(array)];
}

}  // namespace NSArrayHXAdditions
