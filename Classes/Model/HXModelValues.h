#pragma once
// Small readings of the service's loose JSON shared by the entity readers: a member of a
// dictionary that may be missing, absent values (missing or null), times in whole seconds and
// the texts of localised formats with "%@" placeholders.

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace HXModelValues {

// The member under the key, or a JSON null when the value is no dictionary or lacks the key.
const nlohmann::json& member(const nlohmann::json& dictionary, const std::string& key);
// Missing or a JSON null.
inline bool isAbsent(const nlohmann::json& value) { return value.is_null(); }
// A time given as whole seconds since 1970, as a number or a digit text, read as 64 bits (so
// times after January 2038 stay right); fractions are dropped. None for any other value.
std::optional<Date> dateFromSeconds(const nlohmann::json& value);
// The same reading, with a missing value giving 1970-01-01 (the epoch).
Date dateFromSecondsOrEpoch(const nlohmann::json& value);
// Fills each "%@" of the format with the next argument in turn ("%%" gives one "%"); a format
// with fewer placeholders leaves the extra arguments out.
std::string format(const std::string& format, const std::vector<std::string>& arguments);
// A text, or a number as its decimal text; none otherwise.
std::optional<std::string> textOrNumber(const nlohmann::json& value);

}  // namespace HXModelValues
