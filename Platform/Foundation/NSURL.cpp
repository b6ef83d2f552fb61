/*
 * Splits URL text into its parts, builds file URLs and puts the text together again after a
 * change. The parts are stored still percent-encoded, and decoding happens when path(), the path
 * components or the query items are asked for. URLWithString keeps the given text as it is, while
 * the methods that make or alter a URL must call rebuild() after setting the parts, because
 * absoluteString() and equality look only at text_.
 */
#include "Platform/Foundation/NSURL.h"

#include "Platform/Foundation/PercentEncoding.h"

#include <algorithm>
#include <cctype>

namespace {

bool isLegalURLCharacter(unsigned char c) {
    // Drops control characters and the blank at the low end, and DEL and all non-ASCII bytes at
    // the high end.
    if (c <= 0x20 || c >= 0x7F) {
        return false;
    }
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return false;
        default:
            return true;
    }
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    bool seenHash = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!isLegalURLCharacter(c)) {
            return std::nullopt;
        }
        if (c == '#') {
            if (seenHash) {
                return std::nullopt;  // a second "#" may not stand in a fragment
            }
            seenHash = true;
        }
        // The length test comes first so that both digits can be read: in "a%4" the "%" is at 1 of
        // 3 characters, 2 are left, and the text is refused.
        if (c == '%' && (text.size() - i < 3 || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
            return std::nullopt;
        }
    }
    NSURL url;
    url.text_ = std::string(text);
    std::string_view rest = text;
    // scheme ":" — a scheme is a letter followed by letters, digits, "+", "-", "."
    std::size_t colon = rest.find(':');
    std::size_t firstDelimiter = rest.find_first_of("/?#");
    // A colon ends a scheme only if it stands before the first "/", "?" or "#"; "/a:b" is a
    // relative reference whose path holds the colon.
    if (colon != std::string_view::npos && colon > 0 && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        std::string_view scheme = rest.substr(0, colon);
        bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
        for (char c : scheme) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
                valid = false;
            }
        }
        // With an invalid scheme nothing is cut off: "1a:b" is kept whole as a path.
        if (valid) {
            url.scheme_ = lower(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    // The fragment has to go before the query is looked for, since it may hold a "?" of its own:
    // "a#b?c" has the fragment "b?c" and no query.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        // Query and fragment are already gone, so only a "/" can end the authority; without one
        // the path is empty.
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" separates the host, so "a@b@h" gives user "a@b" and host "h". Within the
        // user part the first colon counts: "u:p:q" gives password "p:q".
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            std::size_t userColon = userInfo.find(':');
            url.user_ = std::string(userInfo.substr(0, userColon));
            if (userColon != std::string_view::npos) {
                url.password_ = std::string(userInfo.substr(userColon + 1));
            }
        }
        std::string_view hostPart = authority;
        std::string_view portPart;
        bool hasPort = false;
        // An IPv6 literal has colons of its own, so its host runs to the "]" and only a ":" may
        // follow it.
        if (!authority.empty() && authority[0] == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            hostPart = authority.substr(1, close - 1);
            url.bracketedHost_ = true;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') {
                    return std::nullopt;
                }
                hasPort = true;
                portPart = after.substr(1);
            }
        } else {
            std::size_t portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                hostPart = authority.substr(0, portColon);
                portPart = authority.substr(portColon + 1);
                hasPort = true;
            }
        }
        if (hostPart.find_first_of("[]") != std::string_view::npos) {
            return std::nullopt;
        }
        url.host_ = std::string(hostPart);
        // A colon with nothing after it is accepted and leaves port_ unset.
        if (hasPort && !portPart.empty()) {
            // Five digits at most also keeps std::stoi within range; 65536 to 99999 are caught
            // after the conversion.
            if (portPart.size() > 5 || !std::all_of(portPart.begin(), portPart.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            int port = std::stoi(std::string(portPart));
            if (port > 65535) {
                return std::nullopt;
            }
            url.port_ = port;
        }
    }
    url.path_ = std::string(rest);
    return url;
}

NSURL NSURL::fileURLWithPath(std::string_view path) {
    NSURL url;
    url.scheme_ = "file";
    url.hasAuthority_ = true;
    std::string encoded;
    // Encoding goes segment by segment so that the slashes between them stay as they are. "tmp/a
    // b" becomes "tmp/a%20b", and the step after the loop puts the leading "/" in front.
    for (std::string_view rest = path; !rest.empty();) {
        std::size_t slash = rest.find('/');
        encoded += PercentEncoding::encodePathSegment(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        encoded += '/';
        rest.remove_prefix(slash + 1);
    }
    if (encoded.empty() || encoded[0] != '/') {
        encoded.insert(0, "/");
    }
    url.path_ = encoded;
    url.rebuild();
    return url;
}

void NSURL::rebuild() {
    std::string text;
    if (!scheme_.empty()) {
        text += scheme_ + ":";
    }
    if (hasAuthority_) {
        text += "//";
        if (user_) {
            text += *user_;
            if (password_) {
                text += ":" + *password_;
            }
            text += "@";
        }
        text += bracketedHost_ ? "[" + host_ + "]" : host_;
        if (port_) {
            text += ":" + std::to_string(*port_);
        }
    }
    text += path_;
    if (query_) {
        text += "?" + *query_;
    }
    if (fragment_) {
        text += "#" + *fragment_;
    }
    text_ = text;
}

std::string NSURL::path() const {
    std::optional<std::string> decoded = PercentEncoding::decode(path_);
    // If the path does not decode, the raw form is returned.
    return decoded ? *decoded : path_;
}

std::vector<std::string> NSURL::pathComponents() const {
    std::vector<std::string> components;
    std::string_view raw = path_;
    if (raw.empty()) {
        return components;
    }
    if (raw[0] == '/') {
        components.emplace_back("/");
    }
    // Split first, decode after: an escaped slash stays inside its part, so "/a%2Fb" gives "/" and
    // "a/b". Empty parts are skipped, so "/a//b/" gives "/", "a" and "b".
    while (!raw.empty()) {
        std::size_t slash = raw.find('/');
        std::string_view part = raw.substr(0, slash);
        if (!part.empty()) {
            std::optional<std::string> decoded = PercentEncoding::decode(part);
            components.push_back(decoded ? *decoded : std::string(part));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(slash + 1);
    }
    return components;
}

std::string NSURL::lastPathComponent() const {
    std::vector<std::string> components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string NSURL::pathExtension() const {
    std::string last = lastPathComponent();
    std::size_t dot = last.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".profile" has none, while
    // "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || last == "/") {
        return std::string();
    }
    return last.substr(dot + 1);
}

NSURL NSURL::URLByAppendingPathComponent(std::string_view component) const {
    NSURL url = *this;
    std::string path = path_;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += PercentEncoding::encodePathSegment(component);
    url.path_ = path;
    url.rebuild();
    return url;
}

std::vector<NSURLQueryItem> NSURL::queryItems() const {
    std::vector<NSURLQueryItem> items;
    if (!query_ || query_->empty()) {
        return items;
    }
    std::string_view rest = *query_;
    // Pieces are cut at "&" and "=" before decoding, so escaped ones remain data. Only the first
    // "=" splits: "a=b=c" is the name "a" with the value "b=c".
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        std::size_t equals = piece.find('=');
        std::optional<std::string> name = PercentEncoding::decode(piece.substr(0, equals));
        if (name) {
            NSURLQueryItem item{*name, std::nullopt};
            bool ok = true;
            if (equals != std::string_view::npos) {
                item.value = PercentEncoding::decode(piece.substr(equals + 1));
                ok = item.value.has_value();
            }
            if (ok) {
                items.push_back(std::move(item));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return items;
}
