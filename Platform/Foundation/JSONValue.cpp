/*
 * Turns a JSON value of unknown type into the number, truth value or text a caller wants, by
 * switching on the type it was stored with. Signed, unsigned and floating numbers have separate
 * cases because nlohmann::json stores them apart, and texts go to the NSString parsers. Types
 * without a case fall to the default, so no conversion here reports an error. As member answers a
 * null value for a missing key, a lookup can be passed straight to a conversion.
 */
#include "Platform/Foundation/JSONValue.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/NSString.h"

#include <cmath>
#include <limits>

namespace JSONValue {

// The cast through uint32_t drops the high bits instead of saturating: 4294967297 gives 1 and
// 2147483648 gives -2147483648. Fractions take the clamping path instead, so 1e10 stored as a
// floating number gives 2147483647.
std::int32_t intValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return clampedInteger<std::int32_t>(value.get<double>());
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::string:
            return NSString::intValue(value.get_ref<const std::string&>());
        default:
            return 0;
    }
}

long long longLongValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            // Values above the signed 64-bit maximum wrap to negative: 18446744073709551615 reads
            // as -1.
            return static_cast<long long>(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return clampedInteger<long long>(value.get<double>());
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::string:
            return NSString::longLongValue(value.get_ref<const std::string&>());
        default:
            return 0;
    }
}

long long integerValue(const nlohmann::json& value) { return longLongValue(value); }

double doubleValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return static_cast<double>(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<double>(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case nlohmann::json::value_t::string:
            return NSString::doubleValue(value.get_ref<const std::string&>());
        default:
            return 0.0;
    }
}

// Goes through double for every type, so texts and booleans follow doubleValue's rules before the
// result is narrowed.
float floatValue(const nlohmann::json& value) { return clampedFloat(doubleValue(value)); }

bool boolValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            // Compared as a double, not through intValue: 0.5 is true here although intValue cuts
            // it to 0. NaN is true as well, since it differs from zero.
            return value.get<double>() != 0.0;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::string:
            return NSString::boolValue(value.get_ref<const std::string&>());
        default:
            return false;
    }
}

// An empty text comes back as an empty string, not as none, so callers can tell it from a null or
// absent value.
std::optional<std::string> stringValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return NSString::stringValue(static_cast<long long>(value.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return NSString::stringValue(static_cast<unsigned long long>(value.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return NSString::stringValue(value.get<double>());
        case nlohmann::json::value_t::boolean:
            return std::string(value.get<bool>() ? "1" : "0");
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        default:
            return std::nullopt;
    }
}

// Returns a reference, not a copy. A found member lives inside the object passed in, so the object
// must outlive the result and must not be a temporary whose member is kept. A key that holds null
// can't be told from an absent one.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    // Static so that the reference stays valid after the return; all misses share this one value.
    static const nlohmann::json null;
    if (!object.is_object()) {
        return null;
    }
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

}  // namespace JSONValue
