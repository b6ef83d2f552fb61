// Loosely typed JSON values read the way the platform reads a decoded JSON object: `[value intValue]` on
// a number, a digit text or a boolean gives the same answer as here. Null, lists, objects and absent keys
// read as 0, false or none.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace JSONValue {

// A whole number keeps its low 32 bits, as the platform's numbers do; a fraction is cut towards zero
// (saturating at the 32-bit limits); a text reads as NSString::intValue.
std::int32_t intValue(const nlohmann::json& value);
long long longLongValue(const nlohmann::json& value);
long long integerValue(const nlohmann::json& value);
double doubleValue(const nlohmann::json& value);
float floatValue(const nlohmann::json& value);
// A number is true when it is not zero; a text reads as NSString::boolValue.
bool boolValue(const nlohmann::json& value);
// A text as it stands; a number in its shortest form ("12", "1.5"); a boolean as "1" or "0";
// none for null, lists and objects.
std::optional<std::string> stringValue(const nlohmann::json& value);

// The member of an object, or null when the value is no object or has no such key.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

}  // namespace JSONValue
