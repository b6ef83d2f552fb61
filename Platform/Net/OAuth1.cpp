#include "Platform/Net/OAuth1.h"

#include "Platform/Foundation/Crypto.h"
#include "Platform/Net/URLEncoding.h"

#include <algorithm>
#include <chrono>

namespace Net::OAuth1 {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Splits "a=1&b" into decoded pairs ("+" is a space in a query, as forms send it).
Parameters queryParameters(const std::string& query) {
    Parameters out;
    size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        if (!piece.empty()) {
            std::replace(piece.begin(), piece.end(), '+', ' ');
            size_t eq = piece.find('=');
            std::string name = eq == std::string::npos ? piece : piece.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
            out.emplace_back(URLEncoding::percentUnescape(name), URLEncoding::percentUnescape(value));
        }
        start = end + 1;
        if (end == query.size()) break;
    }
    return out;
}

}  // namespace

std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> baseStringURI(const std::string& url) {
    auto parts = URLEncoding::parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
    std::string out = parts->scheme + "://" + lower(parts->host);
    const bool defaultPort = (parts->scheme == "http" && parts->port == 80) || (parts->scheme == "https" && parts->port == 443);
    if (!defaultPort) out += ":" + std::to_string(parts->port);
    out += parts->path.empty() ? "/" : parts->path;
    return out;
}

std::optional<std::string> signatureBaseString(const std::string& method, const std::string& url, const Parameters& parameters) {
    auto base = baseStringURI(url);
    if (!base) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> encoded;
    auto add = [&](const std::string& name, const std::string& value) {
        if (name == "oauth_signature") return;
        encoded.emplace_back(percentEncode(name), percentEncode(value));
    };
    if (auto parts = URLEncoding::parse(url)) {
        for (const auto& [name, value] : queryParameters(parts->query)) add(name, value);
    }
    for (const auto& [name, value] : parameters) add(name, value);
    std::sort(encoded.begin(), encoded.end());
    std::string normalised;
    for (const auto& [name, value] : encoded) {
        if (!normalised.empty()) normalised += '&';
        normalised += name + "=" + value;
    }
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return upper + "&" + percentEncode(*base) + "&" + percentEncode(normalised);
}

std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret, const std::string& tokenSecret) {
    const std::string key = percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret);
    return Crypto::base64Encode(Crypto::view(Crypto::hmacSha1(key, baseString)));
}

Parameters protocolParameters(const Credentials& credentials, const std::optional<std::string>& nonce,
                              const std::optional<std::int64_t>& timestamp) {
    std::string n;
    if (nonce) {
        n = *nonce;
    } else if (auto bytes = Crypto::randomBytes(16)) {
        n = Crypto::hexString(*bytes);
    } else {
        n = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    const std::int64_t t = timestamp ? *timestamp
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    Parameters out{{"oauth_consumer_key", credentials.consumerKey},
                   {"oauth_nonce", n},
                   {"oauth_signature_method", "HMAC-SHA1"},
                   {"oauth_timestamp", std::to_string(t)}};
    if (!credentials.token.empty()) out.emplace_back("oauth_token", credentials.token);
    out.emplace_back("oauth_version", "1.0");
    return out;
}

std::optional<std::string> authorizationHeader(const std::string& method, const std::string& url, const Parameters& parameters,
                                               const Credentials& credentials, const std::optional<std::string>& nonce,
                                               const std::optional<std::int64_t>& timestamp) {
    Parameters oauth = protocolParameters(credentials, nonce, timestamp);
    Parameters all = parameters;
    all.insert(all.end(), oauth.begin(), oauth.end());
    auto base = signatureBaseString(method, url, all);
    if (!base) return std::nullopt;
    oauth.emplace_back("oauth_signature", hmacSha1Signature(*base, credentials.consumerSecret, credentials.tokenSecret));
    std::sort(oauth.begin(), oauth.end());
    std::string header = "OAuth ";
    for (size_t i = 0; i < oauth.size(); ++i) {
        if (i) header += ", ";
        header += percentEncode(oauth[i].first) + "=\"" + percentEncode(oauth[i].second) + "\"";
    }
    return header;
}

std::string formBody(const Parameters& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out += '&';
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

}  // namespace Net::OAuth1
