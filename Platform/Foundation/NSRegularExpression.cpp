/*
 * Compiles ICU patterns and runs them over strings. Each search converts the text to UTF-16 and
 * builds its own ICU matcher from the compiled pattern, so the changing search state stays local
 * to the call and the expression itself is only read. Positions therefore count UTF-16 code units,
 * not bytes of the caller's string. Searches that take a range clamp it to the text and hand it to
 * ICU as the matcher's region. ICU failures come back as ordinary results, such as no matches,
 * false or the unchanged text.
 */
#include "Platform/Foundation/NSRegularExpression.h"

#include "Platform/Foundation/NSString.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

// Keeps ICU types out of the header. Expressions hold it through a shared pointer to const, so
// copies of an expression share one compiled pattern.
struct NSRegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString toICU(std::string_view text) {
    std::u16string units = NSString::toUTF16(text);
    // This constructor copies the units, so the result outlives the local buffer.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()));
}

std::string fromICU(const icu::UnicodeString& text) {
    // The length is passed explicitly because ICU does not promise a terminator after getBuffer's
    // contents.
    return NSString::fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                                   static_cast<std::size_t>(text.length())));
}

// The option bits and ICU's flags are numbered independently, so each is translated by name; bits
// without a line here are ignored. Options 1 | 16 become UREGEX_CASE_INSENSITIVE |
// UREGEX_MULTILINE.
uint32_t icuFlags(NSRegularExpressionOptions options) {
    uint32_t flags = 0;
    if (options & NSRegularExpressionCaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & NSRegularExpressionAllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & NSRegularExpressionIgnoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & NSRegularExpressionDotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & NSRegularExpressionAnchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & NSRegularExpressionUseUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options & NSRegularExpressionUseUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// The search window clamped to the text.
void clamp(std::optional<NSRange> range, int32_t length, int32_t& start, int32_t& end) {
    start = 0;
    end = length;
    if (range) {
        NSUInteger s = std::min<NSUInteger>(range->location, static_cast<NSUInteger>(length));
        // Compares the length with the room left instead of computing s + length first, which
        // could wrap for a huge length. For a text of 10 units, {4, 20} gives s = 4, room 6, and
        // so the window 4 to 10; {12, 3} gives the empty window 10 to 10.
        NSUInteger e = range->length > static_cast<NSUInteger>(length) - s ? static_cast<NSUInteger>(length)
                                                                          : s + range->length;
        start = static_cast<int32_t>(s);
        end = static_cast<int32_t>(e);
    }
}

}  // namespace

std::optional<NSRegularExpression> NSRegularExpression::regularExpressionWithPattern(std::string_view pattern,
                                                                                   NSRegularExpressionOptions options,
                                                                                   NSRegularExpressionError* error) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toICU(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        // The caller may pass no error object; on success a given one is left untouched.
        if (error) {
            error->message = u_errorName(status);
            error->line = parseError.line;
            error->offset = parseError.offset;
        }
        return std::nullopt;
    }
    NSRegularExpression expression;
    // Filled in while still mutable, because compiled_ only gives const access afterwards.
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    expression.compiled_ = std::move(holder);
    expression.pattern_ = std::string(pattern);
    expression.options_ = options;
    return expression;
}

std::string NSRegularExpression::escapedPatternForString(std::string_view text) {
    // Escaping works byte by byte: these characters are all ASCII, and no byte of a multi-byte
    // UTF-8 character can equal one. "1+1" becomes "1\+1".
    static constexpr std::string_view special = "\\*?+[(){}^$|./-";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::size_t NSRegularExpression::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    // A matcher without input is enough to ask for the group count. ICU leaves out group 0, the
    // whole match, so "(a)(b)" gives 2.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    return U_SUCCESS(status) ? static_cast<std::size_t>(matcher->groupCount()) : 0;
}

std::vector<NSTextCheckingResult> NSRegularExpression::matchesInString(std::string_view text,
                                                                        std::optional<NSRange> range) const {
    std::vector<NSTextCheckingResult> results;
    icu::UnicodeString input = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return results;
    }
    int32_t start = 0;
    int32_t end = 0;
    clamp(range, input.length(), start, end);
    matcher->region(start, end, status);
    // Anchors and look-around see the text outside the window as the platform's do not: keep them inside.
    matcher->useTransparentBounds(false);
    // With the window {1, 2} of "abc", "^b" matches at 1 because the window's start counts as the
    // start of the text.
    matcher->useAnchoringBounds(true);
    int32_t groups = matcher->groupCount();
    // After an empty match ICU moves on before searching again, so the loop ends even for patterns
    // that can match nothing: "a*" on "ba" gives {0, 0}, {1, 1} and {2, 0}.
    while (matcher->find(status) && U_SUCCESS(status)) {
        NSTextCheckingResult result;
        result.resultType = NSTextCheckingTypeRegularExpression;
        // Group 0 is the whole match, hence the inclusive bound.
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t s = matcher->start(g, status);
            int32_t e = matcher->end(g, status);
            // ICU reports -1 for a group that took no part. An entry is still added so that
            // ranges[g] stays group g: "(a)|(b)" on "b" gives {0, 1}, {NSNotFound, 0}, {0, 1}.
            if (s < 0) {
                result.ranges.push_back(NSRange{NSNotFound, 0});
            } else {
                result.ranges.push_back(NSRange{static_cast<NSUInteger>(s), static_cast<NSUInteger>(e - s)});
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

std::optional<NSTextCheckingResult> NSRegularExpression::firstMatchInString(std::string_view text,
                                                                            std::optional<NSRange> range) const {
    icu::UnicodeString input = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    int32_t start = 0;
    int32_t end = 0;
    clamp(range, input.length(), start, end);
    // The bounds need no calls here: opaque, anchoring bounds are ICU's defaults, so windows act
    // as in matchesInString.
    matcher->region(start, end, status);
    if (!matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    NSTextCheckingResult result;
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
        int32_t s = matcher->start(g, status);
        int32_t e = matcher->end(g, status);
        result.ranges.push_back(s < 0 ? NSRange{NSNotFound, 0}
                                      : NSRange{static_cast<NSUInteger>(s), static_cast<NSUInteger>(e - s)});
    }
    return result;
}

std::size_t NSRegularExpression::numberOfMatchesInString(std::string_view text, std::optional<NSRange> range) const {
    // Builds every result just to count them, so it costs as much as matchesInString.
    return matchesInString(text, range).size();
}

NSRange NSRegularExpression::rangeOfFirstMatchInString(std::string_view text, std::optional<NSRange> range) const {
    std::optional<NSTextCheckingResult> result = firstMatchInString(text, range);
    return result ? result->range() : NSRange{NSNotFound, 0};
}

bool NSRegularExpression::matchesEntireString(std::string_view text) const {
    icu::UnicodeString input = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return false;
    }
    // Unlike find, matches must cover the whole input: "b" is found in "abc" but does not match it
    // entirely.
    bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

std::string NSRegularExpression::stringByReplacingMatchesInString(std::string_view text, std::string_view templ,
                                                                  std::optional<NSRange> range) const {
    icu::UnicodeString input = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    int32_t start = 0;
    int32_t end = 0;
    clamp(range, input.length(), start, end);
    matcher->region(start, end, status);
    icu::UnicodeString replacement = toICU(templ);
    icu::UnicodeString out;
    // appendReplacement copies the text before each match, the text before the window included.
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Replacing "X" with "-" in "aXbX" within {2, 2} first appends "aXb" and then "-", so the
        // X before the window survives.
        matcher->appendReplacement(out, replacement, status);
        if (U_FAILURE(status)) {
            return std::string(text);  // a template naming a group the pattern lacks
        }
    }
    // appendTail copies from the last match to the end of the input (the region's end is not a limit).
    matcher->appendTail(out);
    return fromICU(out);
}
