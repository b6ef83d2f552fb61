// Percent-encoding, form encoding of parameter dictionaries, URL resolution and the redaction of
// credentials from URLs that go into a log.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Net::URLEncoding {

// Percent-encodes every byte except the unreserved characters (letters, digits, "-", ".", "_",
// "~") and the characters in `keepUnescaped`.
std::string percentEscape(std::string_view text, std::string_view keepUnescaped = {});

// Decodes "%XX" escapes ("+" stays a plus). Invalid escapes are kept as they are.
std::string percentUnescape(std::string_view text);

// One path segment: "/" , "?" , "#" and everything else outside the unreserved set are escaped,
// so outside text can never change which resource a path names.
std::string percentEncodedPathSegment(std::string_view segment);

// The (field, value) pairs of a parameter dictionary, flattened the way the platform's HTTP client
// does: keys sorted, nested dictionaries as "a[b]", arrays as "a[]", null as a field without a
// value, booleans as "1" / "0". Values are unescaped text.
std::vector<std::pair<std::string, std::optional<std::string>>> queryPairsFromParameters(
    const nlohmann::json& parameters);

// "a=1&b%5B%5D=..." from a parameter dictionary (keys keep "[" and "]" unescaped).
std::string queryStringFromParameters(const nlohmann::json& parameters);

// The text form of one scalar parameter value.
std::string parameterValueString(const nlohmann::json& value);

// Resolves `reference` against `base` (RFC 3986); an absolute reference stands alone. Returns
// std::nullopt when either cannot be parsed.
std::optional<std::string> resolve(const std::string& base, const std::string& reference);

struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without brackets
    int port = 0;        // the explicit port or the scheme's default
    std::string pathAndQuery;  // "/path?query", "/" when empty
    std::string path;
    std::string query;
};

// Splits an absolute http, https, ws or wss URL; std::nullopt when it is not one.
std::optional<URLParts> parse(const std::string& url);

// True when both URLs have the same scheme, host and port.
bool sameOrigin(const std::string& a, const std::string& b);

// The URL with the values of credential-bearing query parameters ("token", "access_token", "key",
// "secret", "password", ... and any name containing one of those) replaced by "<redacted>", and
// user information ("user:password@") removed. Safe to log.
std::string redactedForLogging(const std::string& url);

}  // namespace Net::URLEncoding
