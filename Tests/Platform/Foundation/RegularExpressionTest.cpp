/*
 * Checks compiling, matching and replacing with regular expressions, where strings are UTF-8 but
 * ranges count UTF-16 units. A pattern is compiled first and gives nothing on a syntax error, so
 * most tests assert the expression before they use it. Options are fixed when the pattern is
 * compiled, while the part of the text to search is chosen for each call.
 */
#include "Platform/Foundation/NSRegularExpression.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

// Lets googletest print a readable range when a comparison fails. It finds the overload through
// the namespace of the argument, so this stands outside the anonymous namespace.
static void PrintTo(const NSRange& range, std::ostream* os) { *os << NSString::NSStringFromRange(range); }

namespace {

TEST(NSRegularExpression, BadPatternsGiveAnError) {
    struct Case {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"(unclosed", "U_REGEX_MISMATCHED_PAREN"},
        {"[a-", "U_REGEX_INVALID_RANGE"},
        {"[abc", "U_REGEX_MISSING_CLOSE_BRACKET"},
        {"*a", "U_REGEX_RULE_SYNTAX"},
        {"a{2,1}", "U_REGEX_MAX_LT_MIN"},
        {"\\", "U_REGEX_BAD_ESCAPE_SEQUENCE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        NSRegularExpressionError error;
        EXPECT_FALSE(NSRegularExpression::regularExpressionWithPattern(c.pattern, 0, &error));
        EXPECT_EQ(error.message, c.error);
    }
    EXPECT_FALSE(NSRegularExpression::regularExpressionWithPattern("("));  // no error asked for
}

TEST(NSRegularExpression, MatchesReportUTF16Ranges) {
    auto expression = NSRegularExpression::regularExpressionWithPattern("(\\d+)(x)?");
    ASSERT_TRUE(expression);
    EXPECT_EQ(expression->numberOfCaptureGroups(), 2u);
    // The emoji takes four bytes but two UTF-16 units, so the space is at 2 and "12x" at 3 to 5.
    // Byte offsets would put it at 5.
    std::string text = "\xF0\x9F\x98\x80 12x and 345";
    std::vector<NSTextCheckingResult> matches = expression->matchesInString(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].range(), NSMakeRange(3, 3));
    EXPECT_EQ(matches[0].rangeAtIndex(1), NSMakeRange(3, 2));
    EXPECT_EQ(matches[0].rangeAtIndex(2), NSMakeRange(5, 1));
    EXPECT_EQ(matches[1].range(), NSMakeRange(11, 3));
    // The optional x did not take part in the match of "345". A group index beyond the last one
    // gives the same not-found range.
    EXPECT_EQ(matches[1].rangeAtIndex(2), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(matches[1].rangeAtIndex(9), NSMakeRange(NSNotFound, 0));
    // A range that runs past the end is cut to the text. From 7 on only "345" is left.
    EXPECT_EQ(expression->numberOfMatchesInString(text, NSMakeRange(7, 100)), 1u);
    // The search starts in the middle of the number, so the match is "2x" at 4 with length 2.
    EXPECT_EQ(expression->rangeOfFirstMatchInString(text, NSMakeRange(4, 100)), NSMakeRange(4, 2));
    EXPECT_EQ(expression->rangeOfFirstMatchInString("none"), NSMakeRange(NSNotFound, 0));
    EXPECT_FALSE(expression->firstMatchInString("none"));
}

TEST(NSRegularExpression, OptionsAndWholeTextMatching) {
    // The anchors have to hold at each line for the count of 2; otherwise ^ and $ would fit only
    // the ends of the whole text.
    auto caseless = NSRegularExpression::regularExpressionWithPattern("^huxlo$", NSRegularExpressionCaseInsensitive |
                                                                                     NSRegularExpressionAnchorsMatchLines);
    ASSERT_TRUE(caseless);
    EXPECT_EQ(caseless->numberOfMatchesInString("HuXlo\nhuxlo\nother"), 2u);
    auto literal = NSRegularExpression::regularExpressionWithPattern("a.b", NSRegularExpressionIgnoreMetacharacters);
    EXPECT_EQ(literal->numberOfMatchesInString("a.b axb"), 1u);
    auto dotAll = NSRegularExpression::regularExpressionWithPattern("a.b", NSRegularExpressionDotMatchesLineSeparators);
    EXPECT_EQ(dotAll->numberOfMatchesInString("a\nb"), 1u);
    auto digits = NSRegularExpression::regularExpressionWithPattern("[0-9]+");
    EXPECT_TRUE(digits->matchesEntireString("123"));
    // A match at the start is not enough: the trailing a makes the whole-text test fail.
    EXPECT_FALSE(digits->matchesEntireString("123a"));
    EXPECT_FALSE(digits->matchesEntireString(""));
    auto escaped = NSRegularExpression::regularExpressionWithPattern(NSRegularExpression::escapedPatternForString("1+1=(2)?"));
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->matchesEntireString("1+1=(2)?"));
}

TEST(NSRegularExpression, ReplacingWithTemplates) {
    auto expression = NSRegularExpression::regularExpressionWithPattern("(\\w+)@(\\w+)");
    ASSERT_TRUE(expression);
    EXPECT_EQ(expression->stringByReplacingMatchesInString("mail a@b or c@d", "$2 at $1"), "mail b at a or d at c");
    // The template holds a backslash before the dollar sign, which makes $1 plain text and not a
    // group.
    EXPECT_EQ(expression->stringByReplacingMatchesInString("mail a@b or c@d", "\\$1"), "mail $1 or $1");
    // Units 3 to 6 cover " c@d". Only the match inside is replaced, and the text outside the range
    // is still part of the result.
    EXPECT_EQ(expression->stringByReplacingMatchesInString("a@b c@d", "X", NSMakeRange(3, 4)), "a@b X");
    EXPECT_EQ(expression->stringByReplacingMatchesInString("nothing", "X"), "nothing");
    // The accented letter is two bytes but one unit, so the match starts at unit 2 and byte 3.
    // Mixing the two up would cut the text in the wrong place. $0 is the whole match.
    EXPECT_EQ(expression->stringByReplacingMatchesInString("\xC3\xA9 a@b", "[$0]"), "\xC3\xA9 [a@b]");
}

}  // namespace
