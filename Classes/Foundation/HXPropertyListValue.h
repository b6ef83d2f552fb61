// Turns the values the thread-safe containers hold into archive values, so that a container of texts,
// numbers, JSON or archive values can be written as a property-list file.
#pragma once

#include "Platform/Foundation/ArchiveValue.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace HXPropertyListValue {

inline ArchiveValue toArchiveValue(const ArchiveValue& value) { return value; }
inline ArchiveValue toArchiveValue(const std::string& value) { return ArchiveValue(value); }
inline ArchiveValue toArchiveValue(const Date& value) { return ArchiveValue(value); }
inline ArchiveValue toArchiveValue(const nlohmann::json& value) { return ArchiveValue::fromJSON(value); }
template <typename T>
    requires std::is_arithmetic_v<T>
ArchiveValue toArchiveValue(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return ArchiveValue(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return ArchiveValue(static_cast<double>(value));
    } else {
        return ArchiveValue(static_cast<long long>(value));
    }
}

}  // namespace HXPropertyListValue
