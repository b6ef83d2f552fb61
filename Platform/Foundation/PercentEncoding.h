// Percent-encoding of UTF-8 text for URLs, and decoding that tells a broken escape apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace PercentEncoding {

// Keeps the unreserved characters (letters, digits, "-._~") and "!$&'()*+,;=:@"; everything else,
// "/", "?", "#" and "%" included, is escaped, so the result is always exactly one path segment.
std::string encodePathSegment(std::string_view text);
// Keeps only the unreserved characters (letters, digits, "-._~"); for one query key or value.
std::string encodeQueryValue(std::string_view text);
// Escapes what may not stand in a URL (controls, blanks, non-ASCII and "\"%<>\\^`{|}") and also every
// character of extraCharactersToEscape.
std::string encodeIllegalURLCharacters(std::string_view text, std::string_view extraCharactersToEscape);
// Decodes every "%XY"; "+" stays "+". None when an escape is broken ("%", "%4", "%zz") or when the
// decoded bytes are not valid UTF-8.
std::optional<std::string> decode(std::string_view text);
bool isValidUTF8(std::string_view bytes);

}  // namespace PercentEncoding
