// The platform's string operations over UTF-8 std::string.
//
// Lengths, indices and ranges count UTF-16 code units, as the platform's strings do: an emoji outside the
// Basic Multilingual Plane is 2, a letter with a combining mark is 2, "é" precomposed is 1. Invalid UTF-8
// bytes read as one U+FFFD each.
#pragma once

#include "Platform/Foundation/NSCharacterSet.h"
#include "Platform/Foundation/NSRange.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Search and comparison options (the platform's bit values).
using NSStringCompareOptions = unsigned;
inline constexpr NSStringCompareOptions NSCaseInsensitiveSearch = 1;
inline constexpr NSStringCompareOptions NSLiteralSearch = 2;
inline constexpr NSStringCompareOptions NSBackwardsSearch = 4;
inline constexpr NSStringCompareOptions NSAnchoredSearch = 8;
inline constexpr NSStringCompareOptions NSNumericSearch = 64;
inline constexpr NSStringCompareOptions NSDiacriticInsensitiveSearch = 128;

namespace NSString {

// ---- Number readings --------------------------------------------------------------------------------
// Each skips leading white space and line breaks, takes an optional sign and then decimal digits, and
// stops at the first character that does not fit. Text that does not start with a number reads as 0.

// 32-bit; saturates at INT32_MAX / INT32_MIN.
std::int32_t intValue(std::string_view text);
// 64-bit; saturates at INT64_MAX / INT64_MIN.
NSInteger integerValue(std::string_view text);
long long longLongValue(std::string_view text);
// Decimal floating point with optional fraction and exponent; HUGE_VAL on overflow.
double doubleValue(std::string_view text);
float floatValue(std::string_view text);
// True for a leading "Y", "y", "T" or "t", or for a number (optional sign, zeros) whose first significant
// digit is 1 to 9; anything after it is ignored.
bool boolValue(std::string_view text);

// The shortest decimal text of a number: 12, -3, 1.5, 0.1, 1e+20.
std::string stringValue(long long value);
std::string stringValue(unsigned long long value);
std::string stringValue(double value);
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string stringValue(T value) {
    if constexpr (std::is_signed_v<T>) {
        return stringValue(static_cast<long long>(value));
    } else {
        return stringValue(static_cast<unsigned long long>(value));
    }
}
// A boolean number prints as 1 or 0.
inline std::string stringValue(bool value) { return value ? "1" : "0"; }

// ---- UTF-16 view ------------------------------------------------------------------------------------
NSUInteger length(std::string_view text);
std::u16string toUTF16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string fromUTF16(std::u16string_view text);
// The UTF-16 code unit at the index; 0 beyond the end.
char16_t characterAtIndex(std::string_view text, NSUInteger index);
// The UTF-8 byte offset where the UTF-16 index begins (the text's size for an index at or past the end).
// An index inside a surrogate pair maps to the start of that character.
std::size_t utf8OffsetForUTF16Index(std::string_view text, NSUInteger index);
// The UTF-16 index of the character that starts at or contains the byte offset.
NSUInteger utf16IndexForUTF8Offset(std::string_view text, std::size_t offset);
// Substrings by UTF-16 range, clamped to the text. A range that cuts a surrogate pair takes the half as U+FFFD.
std::string substringWithRange(std::string_view text, NSRange range);
std::string substringFromIndex(std::string_view text, NSUInteger index);
std::string substringToIndex(std::string_view text, NSUInteger index);
// Composed character sequences (extended grapheme clusters: emoji with modifiers and joiners, letters with
// combining marks, flags). An index past the end gives {length, 0}.
NSRange rangeOfComposedCharacterSequenceAtIndex(std::string_view text, NSUInteger index);
NSRange rangeOfComposedCharacterSequencesForRange(std::string_view text, NSRange range);
std::vector<NSRange> composedCharacterRanges(std::string_view text);

// The platform's text of a range, "{5, 3}", and its reading back ({0, 0} for text that is no range).
std::string NSStringFromRange(NSRange range);
NSRange NSRangeFromString(std::string_view text);

// ---- Comparison and search ----------------------------------------------------------------------------
// Without NSLiteralSearch, canonically equivalent texts compare equal ("é" and "e" + U+0301).
NSComparisonResult compare(std::string_view a, std::string_view b, NSStringCompareOptions options = 0);
NSComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);
// Collation of the current locale (ICU).
NSComparisonResult localizedCompare(std::string_view a, std::string_view b);
NSComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// Finds needle in text under the options; the range is in the text's UTF-16 units, {NSNotFound, 0} when
// absent or when the needle is empty. searchRange limits the search (clamped to the text).
NSRange rangeOfString(std::string_view text, std::string_view needle, NSStringCompareOptions options = 0,
                      std::optional<NSRange> searchRange = std::nullopt);
bool containsString(std::string_view text, std::string_view needle);
bool localizedCaseInsensitiveContainsString(std::string_view text, std::string_view needle);
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// Case mapping with the root locale's rules (full mappings: "ß" upper-cases to "SS").
std::string lowercaseString(std::string_view text);
std::string uppercaseString(std::string_view text);
// Case-folded and, when asked, stripped of diacritics: the key under which two texts compare equal.
std::string foldedString(std::string_view text, NSStringCompareOptions options);

// ---- Character sets -------------------------------------------------------------------------------------
std::string stringByTrimmingCharactersInSet(std::string_view text, const NSCharacterSet& set);
NSRange rangeOfCharacterFromSet(std::string_view text, const NSCharacterSet& set, NSStringCompareOptions options = 0);
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator);
std::vector<std::string> componentsSeparatedByCharactersInSet(std::string_view text, const NSCharacterSet& set);
std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator);
std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement);
std::string stringByReplacingCharactersInRange(std::string_view text, NSRange range, std::string_view replacement);

// ---- Formats ----------------------------------------------------------------------------------------------
// One argument of stringWithFormat: a number or a text.
using FormatArgument = std::variant<long long, unsigned long long, double, std::string>;

// printf-style formatting: %@ (a text, or a number printed by stringValue), %d %i %u %x %X %o %c with
// the h, hh, l, ll, q and z length modifiers, %f %e %g with width and precision (%.2f), %s, %%.
// A missing argument prints as nothing; an argument of the wrong kind is converted.
std::string formatWithArguments(std::string_view format, const std::vector<FormatArgument>& arguments);

namespace detail {
template <typename T>
FormatArgument toFormatArgument(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<long long>(value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<unsigned long long>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<long long>(value);
    } else if constexpr (std::is_pointer_v<T> && !std::is_convertible_v<T, const char*>) {
        return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
        if constexpr (std::is_pointer_v<T>) {
            if (value == nullptr) {
                return std::string("(null)");
            }
        }
        return std::string(std::string_view(value));
    } else {
        static_assert(sizeof(T) == 0, "unsupported format argument");
    }
}
}  // namespace detail

template <typename... Args>
std::string stringWithFormat(std::string_view format, const Args&... args) {
    return formatWithArguments(format, std::vector<FormatArgument>{detail::toFormatArgument(args)...});
}

}  // namespace NSString
