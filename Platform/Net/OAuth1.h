// OAuth 1.0a request signing with HMAC-SHA1 (RFC 5849): the signature base string, the
// signature and the "Authorization" header value. The nonce and time stamp can be given, so a
// signature can be checked against a known one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Net::OAuth1 {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct Credentials {
    std::string consumerKey;
    std::string consumerSecret;
    std::string token;        // empty: no token (the xAuth exchange signs without one)
    std::string tokenSecret;
};

// RFC 3986 percent-encoding as OAuth wants it: everything except letters, digits, "-", ".",
// "_" and "~", upper-case hexadecimal digits.
std::string percentEncode(std::string_view text);

// The base URI of a request URL: lower-case scheme and host, no default port, no query or
// fragment. None when the URL is not an absolute http or https URL.
std::optional<std::string> baseStringURI(const std::string& url);

// "METHOD&base-uri&normalised-parameters": every parameter (the URL's query, the form body's and
// the oauth ones, without "oauth_signature") encoded, sorted by name then value and joined.
std::optional<std::string> signatureBaseString(const std::string& method, const std::string& url, const Parameters& parameters);

// Base64 of HMAC-SHA1 keyed with "consumer-secret&token-secret" (both encoded).
std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret,
                              const std::string& tokenSecret);

// The "oauth_*" parameters of one request (version "1.0", method "HMAC-SHA1"), with the token
// when there is one; a random nonce and the current time unless given.
Parameters protocolParameters(const Credentials& credentials, const std::optional<std::string>& nonce = std::nullopt,
                              const std::optional<std::int64_t>& timestamp = std::nullopt);

// The whole "OAuth ..." header value for a request whose form parameters are `parameters`
// (the body's, or the query's); none when the URL cannot be signed.
std::optional<std::string> authorizationHeader(const std::string& method, const std::string& url,
                                               const Parameters& parameters, const Credentials& credentials,
                                               const std::optional<std::string>& nonce = std::nullopt,
                                               const std::optional<std::int64_t>& timestamp = std::nullopt);

// "a=1&b=2" with the same encoding (for a form body that matches the signature).
std::string formBody(const Parameters& parameters);

}  // namespace Net::OAuth1
