/*
 * Checks string functions that take UTF-8 text but count, index and return ranges in UTF-16 code
 * units. Tables cover number parsing, comparison and formatting, while one mixed string of accents
 * and emoji serves the index, substring and composed-character tests. A further test builds random
 * byte strings and checks that length, conversion, offsets and ranges agree with one another.
 * Bytes that are not valid UTF-8 count as replacement characters throughout, which is what keeps
 * those views consistent.
 */
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

// GoogleTest finds this overload through the argument's type, so it stands outside the unnamed
// namespace. Failed range checks then show text such as {5, 3}.
static void PrintTo(const NSRange& range, std::ostream* os) { *os << NSString::NSStringFromRange(range); }

namespace {

struct IntCase {
    const char* text;
    std::int32_t intValue;
    long long longLongValue;
};

TEST(NSStringNumbers, IntegerReadingsFollowThePlatform) {
    // A reading skips white space, takes at most one sign and then digits up to the first other
    // character. "- 5" and "--5" have no digit right after the sign and give 0, and "0x1A" stops
    // at the x after its zero. Values out of range are held at the limit of the type asked for, so
    // 2147483648 is cut for int but kept for long long.
    const IntCase cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"12", 12, 12},
        {"  42", 42, 42},
        {"\n\t 7", 7, 7},
        {"+5", 5, 5},
        {"-5", -5, -5},
        {"- 5", 0, 0},
        {"--5", 0, 0},
        {"12abc", 12, 12},
        {"3.99", 3, 3},
        {"0x1A", 0, 0},
        {"007", 7, 7},
        {"2147483647", INT32_MAX, 2147483647LL},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"-2147483649", INT32_MIN, -2147483649LL},
        {"99999999999999999999", INT32_MAX, LLONG_MAX},
        {"-99999999999999999999", INT32_MIN, LLONG_MIN},
        {"9223372036854775807", INT32_MAX, LLONG_MAX},
        {"-9223372036854775808", INT32_MIN, LLONG_MIN},
        {"1 2", 1, 1},
        {"\xC2\xA0" "8", 8, 8},  // no-break space is white space
        {"\xE2\x80\x83" "9", 9, 9},  // em space
        {"\xEF\xBC\x91", 0, 0},  // full-width digit one is no ASCII digit
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NSString::intValue(c.text), c.intValue);
        EXPECT_EQ(NSString::longLongValue(c.text), c.longLongValue);
        // Shares the long long column, since integerValue is 64 bits wide here.
        EXPECT_EQ(NSString::integerValue(c.text), c.longLongValue);
    }
}

TEST(NSStringNumbers, DoubleReadings) {
    // An exponent without digits is ignored, so "1e" and "1e+" are 1. The decimal separator is a
    // point whatever the language, so "12,5" stops at 12. The words nan and inf give 0, where the
    // C function strtod would accept them.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0.0},        {"x1", 0.0},         {"1.5", 1.5},       {"  -2.25e2", -225.0}, {".5", 0.5},
        {"5.", 5.0},      {"1e", 1.0},         {"1e+", 1.0},       {"3.14abc", 3.14},     {"+0.1", 0.1},
        {"-.", 0.0},      {"12,5", 12.0},      {"1E3", 1000.0},    {"1e-400", 0.0},       {"nan", 0.0},
        {"inf", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(NSString::doubleValue(c.text), c.value);
    }
    // Infinity is compared exactly, because EXPECT_DOUBLE_EQ allows a few steps of rounding and
    // would take the largest finite double as equal to it.
    EXPECT_EQ(NSString::doubleValue("1e400"), HUGE_VAL);
    EXPECT_EQ(NSString::doubleValue("-1e400"), -HUGE_VAL);
    // Exponents with more digits than any integer holds.
    EXPECT_EQ(NSString::doubleValue("1e99999999999999999999"), HUGE_VAL);
    EXPECT_EQ(NSString::doubleValue("-2.5e+99999999999999999999999"), -HUGE_VAL);
    // A huge negative exponent runs the other way, down to zero.
    EXPECT_EQ(NSString::doubleValue("1e-99999999999999999999"), 0.0);
    EXPECT_FLOAT_EQ(NSString::floatValue("0.1"), 0.1f);
}

TEST(NSStringNumbers, BoolReadings) {
    // After white space, an optional sign and leading zeros, one character decides: a digit from 1
    // to 9 means true. Y and T in either case count only without a sign, so "-y" is false. "0.5"
    // is false because the point follows the zero.
    struct Case {
        const char* text;
        bool value;
    } cases[] = {
        {"", false},     {"Y", true},    {"yes", true},  {"T", true},       {"true", true},
        {"NO", false},   {"false", false}, {"0", false}, {"1", true},       {"0001", true},
        {"000", false},  {"-5", true},   {"+0", false},  {"  y", true},     {"\n9", true},
        {"x1", false},   {"on", false},  {"-y", false},  {"0.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NSString::boolValue(c.text), c.value);
    }
}

TEST(NSStringNumbers, StringValueIsTheShortestForm) {
    EXPECT_EQ(NSString::stringValue(12), "12");
    EXPECT_EQ(NSString::stringValue(-3LL), "-3");
    EXPECT_EQ(NSString::stringValue(18446744073709551615ULL), "18446744073709551615");
    // A real is written with the fewest digits that read back as the same value, so 0.1 stays
    // "0.1" and 12.0 loses its fraction.
    EXPECT_EQ(NSString::stringValue(1.5), "1.5");
    EXPECT_EQ(NSString::stringValue(12.0), "12");
    EXPECT_EQ(NSString::stringValue(0.1), "0.1");
    // The sign of negative zero is dropped.
    EXPECT_EQ(NSString::stringValue(-0.0), "0");
    EXPECT_EQ(NSString::stringValue(1e20), "1e+20");
    EXPECT_EQ(NSString::stringValue(1e-7), "1e-07");
    EXPECT_EQ(NSString::stringValue(true), "1");
}

// "é" precomposed, "e" + combining acute, a thumbs-up with a skin tone, a family joined by ZWJ, a flag.
const char* kMixed = "a\xC3\xA9" "e\xCC\x81" "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b";

TEST(NSStringUTF16, LengthsCountCodeUnits) {
    struct Case {
        const char* text;
        NSUInteger length;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                      // é
        {"e\xCC\x81", 2},                     // e + combining acute
        {"\xF0\x9F\x98\x80", 2},              // 😀
        {"\xE2\x82\xAC", 1},                  // €
        {"\xEF\xBF\xBD", 1},                  // U+FFFD
        {"\xFF", 1},                          // an invalid byte reads as one U+FFFD
        {"\xF0\x9F\x98", 3},                  // a cut 4-byte sequence: three replacement characters
        {"\xC0\xAF", 2},                      // overlong: each byte replaced
        {"\xED\xA0\x80", 3},                  // an encoded surrogate is invalid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NSString::length(c.text), c.length);
        // The length and the converted text must agree, since indexes taken from one are used on
        // the other.
        EXPECT_EQ(NSString::toUTF16(c.text).size(), c.length);
    }
    // One unit each for a, the precomposed letter and b, two for e with its accent, and two each
    // for the thumb and its skin tone: 1 + 1 + 2 + 4 + 1 = 9. In UTF-8 the same text takes 15
    // bytes.
    EXPECT_EQ(NSString::length(kMixed), 9u);
}

TEST(NSStringUTF16, RoundTripsAndIndexMapping) {
    std::string text = kMixed;
    EXPECT_EQ(NSString::fromUTF16(NSString::toUTF16(text)), text);
    EXPECT_EQ(NSString::characterAtIndex(text, 0), u'a');
    EXPECT_EQ(NSString::characterAtIndex(text, 1), u'\u00E9');
    // The thumb is U+1F44D, which lies beyond 16 bits and is split into this high surrogate and
    // the low one after it.
    EXPECT_EQ(NSString::characterAtIndex(text, 4), 0xD83D);
    EXPECT_EQ(NSString::characterAtIndex(text, 5), 0xDC4D);
    // An index past the end gives 0 instead of reading outside the text.
    EXPECT_EQ(NSString::characterAtIndex(text, 99), 0);
    // UTF-16 index -> byte offset and back.
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 0), 0u);
    // Index 2 is the plain e. Before it come a with one byte and the precomposed letter with two,
    // so its offset is 3; e and its accent add three more, which puts the thumb at 6.
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 2), 3u);
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 4), 6u);
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 5), 6u);  // inside the pair: its start
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 9), text.size());
    EXPECT_EQ(NSString::utf8OffsetForUTF16Index(text, 50), text.size());
    EXPECT_EQ(NSString::utf16IndexForUTF8Offset(text, 3), 2u);
    EXPECT_EQ(NSString::utf16IndexForUTF8Offset(text, 7), 4u);  // a byte inside the emoji
    EXPECT_EQ(NSString::utf16IndexForUTF8Offset(text, text.size()), 9u);
    // A high surrogate without its partner can't be written in UTF-8 and becomes U+FFFD.
    EXPECT_EQ(NSString::fromUTF16(u"\xD83D"), "\xEF\xBF\xBD");
}

TEST(NSStringUTF16, SubstringsByRange) {
    std::string text = kMixed;
    EXPECT_EQ(NSString::substringWithRange(text, {1, 3}), "\xC3\xA9" "e\xCC\x81");
    // Ranges are taken literally and may split a composed character: these two units are the thumb
    // without its skin tone.
    EXPECT_EQ(NSString::substringWithRange(text, {4, 2}), "\xF0\x9F\x91\x8D");
    EXPECT_EQ(NSString::substringWithRange(text, {5, 1}), "\xEF\xBF\xBD");  // half a pair
    // A range that runs past the end is cut there, and one that starts at the end or beyond it
    // gives an empty text. A failed search can therefore be passed straight on.
    EXPECT_EQ(NSString::substringWithRange(text, {8, 100}), "b");
    EXPECT_EQ(NSString::substringWithRange(text, {9, 1}), "");
    EXPECT_EQ(NSString::substringWithRange(text, {NSNotFound, 1}), "");
    EXPECT_EQ(NSString::substringFromIndex(text, 8), "b");
    EXPECT_EQ(NSString::substringToIndex(text, 1), "a");
    EXPECT_EQ(NSString::stringByReplacingCharactersInRange(text, {1, 1}, "x"),
              "ax" "e\xCC\x81" "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b");
}

TEST(NSStringUTF16, ComposedCharacterSequences) {
    std::string text = kMixed;
    // The accent belongs to the e before it and the skin tone to the thumb, which gives ranges of
    // two and four units.
    std::vector<NSRange> expected = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 1}};
    EXPECT_EQ(NSString::composedCharacterRanges(text), expected);
    EXPECT_EQ(NSString::rangeOfComposedCharacterSequenceAtIndex(text, 3), NSMakeRange(2, 2));
    EXPECT_EQ(NSString::rangeOfComposedCharacterSequenceAtIndex(text, 6), NSMakeRange(4, 4));
    // Past the end the answer is an empty range at the text's length, 9.
    EXPECT_EQ(NSString::rangeOfComposedCharacterSequenceAtIndex(text, 40), NSMakeRange(9, 0));
    // Units 3 and 4 lie inside two different sequences, so the range grows outward at both ends,
    // from the e at 2 to the end of the skin tone at 8.
    EXPECT_EQ(NSString::rangeOfComposedCharacterSequencesForRange(text, {3, 2}), NSMakeRange(2, 6));
    // A family joined by zero-width joiners and a flag are one sequence each.
    std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string flag = "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9";
    // Three people of two units each and two joiners of one unit make 8; the flag is a pair of
    // two-unit symbols, so it has 4.
    EXPECT_EQ(NSString::composedCharacterRanges(family + flag),
              (std::vector<NSRange>{{0, 8}, {8, 4}}));
    EXPECT_TRUE(NSString::composedCharacterRanges("").empty());
}

// Random bytes, valid or not: every view of a text agrees on its length and its boundaries.
TEST(NSStringUTF16, ViewsAgreeOnArbitraryBytes) {
    // The seed is fixed, so the round number in a failure's trace is enough to reproduce it.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of this kind of generator repeat after very
        // few steps.
        return static_cast<unsigned char>(seed >> 16);
    };
    // Shorter pieces are padded with zeros, and the copying loop below stops at the first one.
    const unsigned char pieces[][4] = {{0xF0, 0x9F, 0x98, 0x80}, {0xCC, 0x81, 0, 0}, {0xE2, 0x80, 0x8D, 0}, {'a', 0, 0, 0}};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int size = next() % 24;
        for (int i = 0; i < size; ++i) {
            // About one pick in three is a lone random byte and the rest are whole characters, so
            // valid, broken and joined sequences end up side by side.
            unsigned char kind = next() % 3;
            if (kind == 0) {
                text.push_back(static_cast<char>(next()));
            } else {
                const unsigned char* piece = pieces[next() % 4];
                for (int k = 0; k < 4 && piece[k] != 0; ++k) text.push_back(static_cast<char>(piece[k]));
            }
        }
        SCOPED_TRACE(round);
        NSUInteger length = NSString::length(text);
        std::u16string units = NSString::toUTF16(text);
        ASSERT_EQ(units.size(), length);
        // The comparison is made on UTF-16 units because the original bytes may be invalid and
        // don't come back: a bad byte turns into the three bytes of U+FFFD.
        EXPECT_EQ(NSString::toUTF16(NSString::fromUTF16(units)), units);
        NSUInteger covered = 0;
        for (const NSRange& r : NSString::composedCharacterRanges(text)) {
            // Each range must begin where the one before ended. With no empty ranges and a total
            // equal to the length, they cover the text without gap or overlap.
            ASSERT_EQ(r.location, covered);
            ASSERT_GT(r.length, 0u);
            covered = NSMaxRange(r);
            for (NSUInteger i = r.location; i < NSMaxRange(r); ++i) {
                EXPECT_EQ(NSString::rangeOfComposedCharacterSequenceAtIndex(text, i), r);
            }
        }
        EXPECT_EQ(covered, length);
        std::string rebuilt;
        for (NSUInteger i = 0; i < length; ++i) {
            std::size_t offset = NSString::utf8OffsetForUTF16Index(text, i);
            ASSERT_LE(offset, text.size());
            // Going to bytes and back gives the same index, except for the second half of a
            // surrogate pair, which maps back to the first half, one lower.
            EXPECT_LE(NSString::utf16IndexForUTF8Offset(text, offset), i);
            // The second half of a pair has the same byte offset as the first. Skipping it keeps a
            // pair, already taken whole as two units, from being added twice.
            if (i == 0 || NSString::utf8OffsetForUTF16Index(text, i - 1) != offset) {
                rebuilt += NSString::substringWithRange(text, NSRange{i, (units[i] >= 0xD800 && units[i] <= 0xDBFF) ? 2u : 1u});
            }
        }
        EXPECT_EQ(NSString::toUTF16(rebuilt), units);
        // An empty search text is never found, not even in an empty text.
        EXPECT_EQ(NSString::rangeOfString(text, text).location, length == 0 ? NSNotFound : 0);
        // The results of these two calls are not looked at; the point is that they get through
        // arbitrary bytes.
        NSString::compare(text, "a", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch);
        NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet());
    }
}

TEST(NSStringCompare, OptionsFoldCaseAndDiacritics) {
    // Without options the two spellings of an accented e are equal. A literal comparison looks at
    // the units instead, and U+00E9 is greater than the plain e, U+0065. Numeric search compares
    // runs of digits by value, so 10 comes after 9 and 007 equals 7, whereas plain order stops at
    // 1 before 9.
    struct Case {
        const char* a;
        const char* b;
        NSStringCompareOptions options;
        NSComparisonResult result;
    } cases[] = {
        {"abc", "abc", 0, NSOrderedSame},
        {"abc", "abd", 0, NSOrderedAscending},
        {"b", "a", 0, NSOrderedDescending},
        {"ABC", "abc", 0, NSOrderedAscending},
        {"ABC", "abc", NSCaseInsensitiveSearch, NSOrderedSame},
        {"\xC3\xA9", "e\xCC\x81", 0, NSOrderedSame},              // canonical equivalence
        {"\xC3\xA9", "e\xCC\x81", NSLiteralSearch, NSOrderedDescending},
        {"caf\xC3\xA9", "cafe", NSDiacriticInsensitiveSearch, NSOrderedSame},
        {"CAF\xC3\x89", "cafe", NSDiacriticInsensitiveSearch | NSCaseInsensitiveSearch, NSOrderedSame},
        {"stra\xC3\x9F" "e", "STRASSE", NSCaseInsensitiveSearch, NSOrderedSame},
        {"ab", "abc", 0, NSOrderedAscending},
        {"file10", "file9", NSNumericSearch, NSOrderedDescending},
        {"file10", "file9", 0, NSOrderedAscending},
        {"a007", "a7", NSNumericSearch, NSOrderedSame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(NSString::compare(c.a, c.b, c.options), c.result);
    }
    // Plain order would put the capital Z before the small a; with case ignored, z comes after a.
    EXPECT_EQ(NSString::caseInsensitiveCompare("Zebra", "apple"), NSOrderedDescending);
    EXPECT_EQ(NSString::localizedCaseInsensitiveCompare("Zebra", "apple"), NSOrderedDescending);
    // By code point the accented first letter would sort after e. The language's order sets
    // accents aside at first, so the third letters decide, e before r.
    EXPECT_EQ(NSString::localizedCompare("\xC3\xA9t\xC3\xA9", "etre"), NSOrderedAscending);
}

TEST(NSStringSearch, RangesAreInTheOriginalText) {
    std::string text = "Caf\xC3\xA9 au lait, CAFE noir";
    // The position counts the accented letter as one unit, though it takes two bytes; a byte
    // offset would be 6.
    EXPECT_EQ(NSString::rangeOfString(text, "au"), NSMakeRange(5, 2));
    EXPECT_EQ(NSString::rangeOfString(text, "cafe"), NSMakeRange(NSNotFound, 0));
    // Ignoring case alone doesn't make the accented word match, so the first hit is the
    // capitalised one at 14.
    EXPECT_EQ(NSString::rangeOfString(text, "cafe", NSCaseInsensitiveSearch), NSMakeRange(14, 4));
    EXPECT_EQ(NSString::rangeOfString(text, "cafe", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch),
              NSMakeRange(0, 4));
    EXPECT_EQ(NSString::rangeOfString(text, "caf", NSCaseInsensitiveSearch | NSBackwardsSearch), NSMakeRange(14, 3));
    // An anchored search looks at the start of the text only, or at its end when combined with a
    // backwards search.
    EXPECT_EQ(NSString::rangeOfString(text, "au", NSAnchoredSearch), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(NSString::rangeOfString(text, "noir", NSAnchoredSearch | NSBackwardsSearch), NSMakeRange(19, 4));
    // The search range limits where to look, but the result still counts from the start of the
    // whole text. The range {1, 10} below ends before unit 14 and finds nothing.
    EXPECT_EQ(NSString::rangeOfString(text, "CAF", 0, NSMakeRange(1, 100)), NSMakeRange(14, 3));
    EXPECT_EQ(NSString::rangeOfString(text, "CAF", 0, NSMakeRange(1, 10)), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(NSString::rangeOfString(text, ""), NSMakeRange(NSNotFound, 0));
    // A match must not end inside a composed letter: "e" does not match the "e" of "e" + accent.
    EXPECT_EQ(NSString::rangeOfString("e\xCC\x81", "e"), NSMakeRange(NSNotFound, 0));
    // With accents ignored the match takes in the accent too, so its length is 2 for a one-letter
    // search.
    EXPECT_EQ(NSString::rangeOfString("e\xCC\x81", "e", NSDiacriticInsensitiveSearch), NSMakeRange(0, 2));
    // After an emoji the index counts two units for it.
    EXPECT_EQ(NSString::rangeOfString("\xF0\x9F\x98\x80x", "x"), NSMakeRange(2, 1));
    EXPECT_TRUE(NSString::localizedCaseInsensitiveContainsString("Hello World", "WORLD"));
    EXPECT_FALSE(NSString::containsString("Hello World", "WORLD"));
    EXPECT_TRUE(NSString::hasPrefix("huxlo://x", "huxlo://"));
    // An empty prefix counts as absent, unlike with starts_with in the standard library.
    EXPECT_FALSE(NSString::hasPrefix("abc", ""));
    EXPECT_TRUE(NSString::hasSuffix("photo.jpg", ".jpg"));
    // Changing case can change the length: the single sharp s becomes SS.
    EXPECT_EQ(NSString::uppercaseString("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(NSString::lowercaseString("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(NSStringCharacterSets, TrimmingAndSplitting) {
    NSCharacterSet white = NSCharacterSet::whitespaceCharacterSet();
    NSCharacterSet whiteAndNewline = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet(" \t a b \t ", white), "a b");
    // The line break is not in this set, so trimming stops at it on both sides and never reaches
    // the spaces within.
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet("\n a \n", white), "\n a \n");
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet("\n a \r\n", whiteAndNewline), "a");
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet("   ", white), "");
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet("\xC2\xA0x\xE2\x80\x83", white), "x");
    EXPECT_EQ(NSString::stringByTrimmingCharactersInSet("--x--", NSCharacterSet::characterSetWithCharactersInString("-")), "x");
    EXPECT_FALSE(white.characterIsMember('\n'));
    EXPECT_TRUE(whiteAndNewline.characterIsMember(0x2028));
    EXPECT_TRUE(white.invertedSet().characterIsMember('a'));
    NSCharacterSet digits = NSCharacterSet::decimalDigitCharacterSet();
    EXPECT_EQ(NSString::rangeOfCharacterFromSet("ab3c4", digits), NSMakeRange(2, 1));
    EXPECT_EQ(NSString::rangeOfCharacterFromSet("ab3c4", digits, NSBackwardsSearch), NSMakeRange(4, 1));
    EXPECT_EQ(NSString::rangeOfCharacterFromSet("abc", digits), NSMakeRange(NSNotFound, 0));
    // Two separators make three pieces, and the empty one between them is kept. A text without a
    // separator gives one piece, even when it is empty.
    EXPECT_EQ(NSString::componentsSeparatedByString("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(NSString::componentsSeparatedByString("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(NSString::componentsSeparatedByCharactersInSet("a b\tc", white),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(NSString::componentsJoinedByString({"a", "b"}, ", "), "a, b");
    EXPECT_EQ(NSString::stringByReplacingOccurrencesOfString("aXbXc", "X", "--"), "a--b--c");
    // An empty search text replaces nothing; it would otherwise match at every position.
    EXPECT_EQ(NSString::stringByReplacingOccurrencesOfString("abc", "", "--"), "abc");
    // A pattern that can't be compiled gives a set without members instead of an error.
    EXPECT_TRUE(NSCharacterSet::characterSetWithPattern("[[bad").isEmpty());
    // The second argument is a count, so 26 characters from a end at z.
    EXPECT_TRUE(NSCharacterSet::characterSetWithRange('a', 26).characterIsMember('z'));
    EXPECT_EQ(NSString::NSStringFromRange(NSMakeRange(5, 3)), "{5, 3}");
    EXPECT_EQ(NSString::NSRangeFromString("{5, 3}"), NSMakeRange(5, 3));
    EXPECT_EQ(NSString::NSRangeFromString("junk"), NSMakeRange(0, 0));
}

TEST(NSStringFormat, PrintfStyleWithObjects) {
    // The texts are produced while the table is being built, and the loop then merely compares
    // them.
    struct Case {
        std::string produced;
        const char* expected;
    } cases[] = {
        {NSString::stringWithFormat("groups/%@/messages", "42"), "groups/42/messages"},
        {NSString::stringWithFormat("%@ and %@", std::string("a"), 7), "a and 7"},
        {NSString::stringWithFormat("%d items", 3), "3 items"},
        {NSString::stringWithFormat("%i:%02i", 1, 5), "1:05"},
        {NSString::stringWithFormat("%ld %lld %u", 5L, -9LL, 7u), "5 -9 7"},
        {NSString::stringWithFormat("%f", 2.0), "2.000000"},
        {NSString::stringWithFormat("%.2f", 3.14159), "3.14"},
        {NSString::stringWithFormat("%.0f%%", 99.5), "100%"},
        {NSString::stringWithFormat("%s!", "hi"), "hi!"},
        {NSString::stringWithFormat("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
        {NSString::stringWithFormat("%x %X %04d", 255, 255, 42), "ff FF 0042"},
        {NSString::stringWithFormat("%d", 4294967296LL), "0"},  // %d prints an int
        {NSString::stringWithFormat("%lld", 4294967296LL), "4294967296"},
        {NSString::stringWithFormat("%@ %@"), " "},               // missing arguments print nothing
        {NSString::stringWithFormat("100%"), "100%"},
        {NSString::stringWithFormat("%@", 1.5), "1.5"},
        {NSString::stringWithFormat("%c", 0x1F600), "\xF0\x9F\x98\x80"},
        {NSString::stringWithFormat("%@", static_cast<const char*>(nullptr)), "(null)"},
        {NSString::stringWithFormat("%k"), "%k"},
        {NSString::stringWithFormat("line%@", 17), "line17"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.produced, c.expected);
    }
}

}  // namespace
