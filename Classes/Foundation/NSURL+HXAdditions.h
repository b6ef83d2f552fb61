// URL query strings to a dictionary and back.
#pragma once

#include "Platform/Foundation/NSURL.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace NSURLHXAdditions {

// "a=1&b=2" -> {a: 1, b: 2}. Only pieces with exactly one "=" count ("k=" gives an empty value); key and
// value are percent-decoded ("+" stays "+"), a pair that cannot be decoded is skipped, a later pair
// replaces an earlier one with the same key. None gives an empty dictionary.
std::map<std::string, std::string> queryStringAsDictionary(const std::optional<std::string>& query);
std::map<std::string, std::string> queryAsDictionary(const NSURL& url);
// Percent-encodes what may not stand in a URL and also ":/=,!$&'()*+;[]@#?" (for one query value).
std::string encodeURLParameter(std::string_view text);
// "key=value" pairs joined by "&", in the dictionary's order; keys as they stand, values encoded.
std::string encodeQueryStringFromParams(const std::map<std::string, std::string>& params);
// The same for a JSON object: each value read as text (numbers in their shortest form); null values and
// lists or objects are left out.
std::string encodeQueryStringFromParams(const nlohmann::json& params);

}  // namespace NSURLHXAdditions
