/*
 * Turns text into URL-safe bytes and back. The encoders share one loop and differ only in the test
 * that says which bytes stay. It works byte by byte, so a non-ASCII character becomes several
 * escapes. Decoding undoes one level of escapes, then checks the result as UTF-8.
 */
#include "Platform/Foundation/PercentEncoding.h"

namespace PercentEncoding {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// keep is called with each byte as unsigned char and answers true for those copied unchanged. "é",
// the bytes C3 A9, comes out as "%C3%A9".
template <typename Keep>
std::string encodeWith(std::string_view text, Keep keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a negative char shifted right would index hex below its start.
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encodePathSegment(std::string_view text) {
    static constexpr std::string_view subDelims = "!$&'()*+,;=:@";
    // "." and ".." as a whole segment would be resolved away as "this folder" and "the parent",
    // and so would "%2E" and "%2E%2E", which URL parsers read as the same dots. Their percent
    // signs are encoded once more: the segment names a resource of that odd name, never another.
    if (text == ".") return "%252E";
    if (text == "..") return "%252E%252E";
    return encodeWith(text, [](unsigned char c) { return isUnreserved(c) || subDelims.find(static_cast<char>(c)) != std::string_view::npos; });
}

std::string encodeQueryValue(std::string_view text) { return encodeWith(text, isUnreserved); }

std::string encodeIllegalURLCharacters(std::string_view text, std::string_view extraCharactersToEscape) {
    // "%" is in this list, so escapes already in the text are escaped again: "%20" becomes
    // "%2520".
    static constexpr std::string_view illegal = "\"%<>\\^`{|}";
    return encodeWith(text, [&](unsigned char c) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (illegal.find(static_cast<char>(c)) != std::string_view::npos) return false;
        return extraCharactersToEscape.find(static_cast<char>(c)) == std::string_view::npos;
    });
}

std::optional<std::string> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs three characters counting its "%"; this keeps the two reads below inside
        // the text.
        if (text.size() - i < 3) {
            return std::nullopt;
        }
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
    }
    // Checked only once everything is decoded, since one character may be spread over several
    // escapes.
    if (!isValidUTF8(out)) {
        return std::nullopt;
    }
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        char32_t cp;
        char32_t min;
        // C0 and C1 are left out as lead bytes: they could only begin overlong forms of ASCII.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The remaining length counts the lead byte, so it must exceed need: a lone C3 has 1 left,
        // needs 1 more and fails.
        if (bytes.size() - i <= need) {
            return false;
        }
        for (std::size_t k = 1; k <= need; ++k) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the last code point: E0 80 80 yields
        // 0, below its minimum 0x800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += need + 1;
    }
    return true;
}

}  // namespace PercentEncoding
