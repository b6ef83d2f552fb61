#include "Platform/Net/URLEncoding.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace Net::URLEncoding {

namespace {

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void appendPairs(const std::string& key, const nlohmann::json& value,
                 std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
    if (value.is_object()) {
        // nlohmann's object keeps its keys sorted, which is the order the pairs go out in.
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::string nestedKey = key.empty() ? it.key() : key + "[" + it.key() + "]";
            appendPairs(nestedKey, it.value(), out);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            appendPairs(key + "[]", element, out);
        }
    } else if (value.is_null()) {
        out.emplace_back(key, std::nullopt);
    } else {
        out.emplace_back(key, parameterValueString(value));
    }
}

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

bool isSensitiveName(std::string name) {
    name = lower(percentUnescape(name));
    static constexpr std::array<const char*, 10> words = {
        "token", "key", "secret", "password", "passwd", "signature", "auth", "credential", "session", "pin"};
    for (const char* word : words) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string percentEscape(std::string_view text, std::string_view keepUnescaped) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || keepUnescaped.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string percentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string percentEncodedPathSegment(std::string_view segment) {
    // "." and ".." as a whole segment would be resolved away as "this folder" and "the parent",
    // and so would "%2E" and "%2E%2E", which URL parsers read as the same dots. Their percent
    // signs are encoded once more: the segment names a resource of that odd name, never another.
    if (segment == ".") return "%252E";
    if (segment == "..") return "%252E%252E";
    return percentEscape(segment);
}

std::string parameterValueString(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return {};
    return value.dump();
}

std::vector<std::pair<std::string, std::optional<std::string>>> queryPairsFromParameters(
    const nlohmann::json& parameters) {
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
    if (parameters.is_object()) {
        appendPairs({}, parameters, pairs);
    }
    return pairs;
}

std::string queryStringFromParameters(const nlohmann::json& parameters) {
    std::string out;
    for (const auto& [field, value] : queryPairsFromParameters(parameters)) {
        if (!out.empty()) out.push_back('&');
        out += percentEscape(field, "[]");
        if (value) {
            out.push_back('=');
            out += percentEscape(*value);
        }
    }
    return out;
}

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
    CurlURL handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // Setting a relative URL on a handle that holds one resolves it the way a redirect does.
    if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return part(handle.get(), CURLUPART_URL);
}

std::optional<URLParts> parse(const std::string& url) {
    CurlURL handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    URLParts parts;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    parts.scheme = lower(*scheme);
    if (parts.scheme != "http" && parts.scheme != "https" && parts.scheme != "ws" && parts.scheme != "wss") {
        return std::nullopt;
    }
    parts.host = lower(*host);
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        parts.port = std::atoi(port->c_str());
    } else {
        parts.port = (parts.scheme == "https" || parts.scheme == "wss") ? 443 : 80;
    }
    if (auto path = part(handle.get(), CURLUPART_PATH); path && !path->empty()) {
        parts.path = std::move(*path);
    } else {
        parts.path.assign(1, '/');
    }
    if (auto query = part(handle.get(), CURLUPART_QUERY)) parts.query = std::move(*query);
    parts.pathAndQuery = parts.path;
    if (!parts.query.empty()) {
        parts.pathAndQuery.push_back('?');
        parts.pathAndQuery.append(parts.query);
    }
    return parts;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    auto first = parse(a);
    auto second = parse(b);
    return first && second && first->scheme == second->scheme && first->host == second->host &&
           first->port == second->port;
}

std::string redactedForLogging(const std::string& url) {
    std::string text = url;
    // Drop user information: "scheme://user:password@host" -> "scheme://host".
    size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string::npos) {
        size_t authorityStart = schemeEnd + 3;
        size_t authorityEnd = text.find_first_of("/?#", authorityStart);
        if (authorityEnd == std::string::npos) authorityEnd = text.size();
        size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            text.erase(authorityStart, at + 1 - authorityStart);
        }
    }
    size_t queryStart = text.find('?');
    if (queryStart == std::string::npos) return text;
    size_t fragmentStart = text.find('#', queryStart);
    std::string query = text.substr(queryStart + 1, fragmentStart == std::string::npos
                                                         ? std::string::npos
                                                         : fragmentStart - queryStart - 1);
    std::string rebuilt;
    size_t position = 0;
    while (position <= query.size()) {
        size_t end = query.find('&', position);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(position, end - position);
        size_t equals = pair.find('=');
        if (equals != std::string::npos && isSensitiveName(pair.substr(0, equals))) {
            pair.resize(equals + 1);
            pair.append("<redacted>");
        }
        if (!rebuilt.empty() || position > 0) rebuilt.push_back('&');
        rebuilt += pair;
        position = end + 1;
    }
    std::string result = text.substr(0, queryStart + 1) + rebuilt;
    if (fragmentStart != std::string::npos) result += text.substr(fragmentStart);
    return result;
}

}  // namespace Net::URLEncoding
