// Regular expressions with ICU, which is the syntax the platform's expressions use. Matches report
// UTF-16 ranges. A pattern is compiled once and may be used from any number of threads.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSTextCheckingResult.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using NSRegularExpressionOptions = unsigned;
inline constexpr NSRegularExpressionOptions NSRegularExpressionCaseInsensitive = 1 << 0;
inline constexpr NSRegularExpressionOptions NSRegularExpressionAllowCommentsAndWhitespace = 1 << 1;
inline constexpr NSRegularExpressionOptions NSRegularExpressionIgnoreMetacharacters = 1 << 2;
inline constexpr NSRegularExpressionOptions NSRegularExpressionDotMatchesLineSeparators = 1 << 3;
inline constexpr NSRegularExpressionOptions NSRegularExpressionAnchorsMatchLines = 1 << 4;
inline constexpr NSRegularExpressionOptions NSRegularExpressionUseUnixLineSeparators = 1 << 5;
inline constexpr NSRegularExpressionOptions NSRegularExpressionUseUnicodeWordBoundaries = 1 << 6;

// Why a pattern did not compile.
struct NSRegularExpressionError {
    std::string message;  // the ICU error name, e.g. "U_REGEX_MISSING_CLOSE_BRACKET"
    int line = 0;
    int offset = -1;      // UTF-16 offset of the fault in the pattern, -1 when unknown
};

class NSRegularExpression {
public:
    // None for a pattern that does not compile, with the reason in error.
    static std::optional<NSRegularExpression> regularExpressionWithPattern(std::string_view pattern,
                                                                          NSRegularExpressionOptions options = 0,
                                                                          NSRegularExpressionError* error = nullptr);
    // The pattern that matches the text literally.
    static std::string escapedPatternForString(std::string_view text);

    const std::string& pattern() const { return pattern_; }
    NSRegularExpressionOptions options() const { return options_; }
    std::size_t numberOfCaptureGroups() const;

    // Every non-overlapping match inside range (the whole text when none).
    std::vector<NSTextCheckingResult> matchesInString(std::string_view text,
                                                      std::optional<NSRange> range = std::nullopt) const;
    std::optional<NSTextCheckingResult> firstMatchInString(std::string_view text,
                                                           std::optional<NSRange> range = std::nullopt) const;
    std::size_t numberOfMatchesInString(std::string_view text, std::optional<NSRange> range = std::nullopt) const;
    NSRange rangeOfFirstMatchInString(std::string_view text, std::optional<NSRange> range = std::nullopt) const;
    // True when the pattern matches the whole text (the platform's "SELF MATCHES" predicate).
    bool matchesEntireString(std::string_view text) const;
    // Replaces each match with the template, in which $0-$9 name groups and "\" escapes the next character.
    std::string stringByReplacingMatchesInString(std::string_view text, std::string_view templ,
                                                 std::optional<NSRange> range = std::nullopt) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
    std::string pattern_;
    NSRegularExpressionOptions options_ = 0;
};
