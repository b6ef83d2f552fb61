/*
 * Converts between query strings and key-value collections by splitting or joining on "&" and "=".
 * Both encoders pass each value through encodeURLParameter, so separators inside a value cannot
 * split a pair when the text is parsed again.
 */
#include "Classes/Foundation/NSURL+HXAdditions.h"

#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/PercentEncoding.h"

namespace NSURLHXAdditions {

std::map<std::string, std::string> queryStringAsDictionary(const std::optional<std::string>& query) {
    std::map<std::string, std::string> result;
    if (!query) {
        return result;
    }
    for (const std::string& piece : NSString::componentsSeparatedByString(*query, "&")) {
        std::vector<std::string> parts = NSString::componentsSeparatedByString(piece, "=");
        // "a" splits into one part and "a=b=c" into three, so both are dropped, as is the single
        // empty piece of an empty query.
        if (parts.size() != 2) {
            continue;
        }
        // Decoding must follow the splitting: "a=1%262" yields "1&2" for a, where decoding first
        // would cut the value at "&".
        std::optional<std::string> key = PercentEncoding::decode(parts[0]);
        std::optional<std::string> value = PercentEncoding::decode(parts[1]);
        if (!key || !value) {
            continue;
        }
        result[*key] = *value;
    }
    return result;
}

std::map<std::string, std::string> queryAsDictionary(const NSURL& url) { return queryStringAsDictionary(url.query()); }

std::string encodeURLParameter(std::string_view text) {
    return PercentEncoding::encodeIllegalURLCharacters(text, ":/=,!$&'()*+;[]@#?");
}

std::string encodeQueryStringFromParams(const std::map<std::string, std::string>& params) {
    std::vector<std::string> pairs;
    pairs.reserve(params.size());
    for (const auto& [key, value] : params) {
        pairs.push_back(NSString::stringWithFormat("%@=%@", key, encodeURLParameter(value)));
    }
    return NSString::componentsJoinedByString(pairs, "&");
}

std::string encodeQueryStringFromParams(const nlohmann::json& params) {
    std::vector<std::string> pairs;
    // Iterators over a JSON list or plain value have no key, and it.key() would throw, so anything
    // but an object ends here with an empty text.
    if (!params.is_object()) {
        return std::string();
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        std::optional<std::string> value = JSONValue::stringValue(it.value());
        if (!value) {
            continue;
        }
        pairs.push_back(NSString::stringWithFormat("%@=%@", it.key(), encodeURLParameter(*value)));
    }
    return NSString::componentsJoinedByString(pairs, "&");
}

}  // namespace NSURLHXAdditions
