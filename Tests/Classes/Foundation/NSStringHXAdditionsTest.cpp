/*
 * Checks the string helpers with single calls and with tables that give one input and the expected
 * answer of several helpers. Each table loop sets a trace, so a failure names its row. Lengths and
 * ranges are counted in UTF-16 units although the strings themselves are UTF-8. The phone number
 * test also sets the current locale and the country code provider, which outlast a single call,
 * and sets both again once it has used them.
 */
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Platform/Foundation/NSLocale.h"

#include <gtest/gtest.h>

#include <regex>

// GoogleTest calls this to print a range when a comparison fails. It finds the function through
// the namespace of the argument's type, so it has to stand outside the unnamed namespace below.
static void PrintTo(const NSRange& range, std::ostream* os) { *os << NSString::NSStringFromRange(range); }

namespace {

using namespace NSStringHXAdditions;

TEST(NSStringHXAdditions, IdentifiersAndHex) {
    EXPECT_TRUE(std::regex_match(UUIDString(), std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")));
    // Every byte gives two lower-case digits, so 0x01 keeps its leading zero.
    EXPECT_EQ(hexForData(std::string_view("\x01\xAB\xff", 3)), "01abff");
    EXPECT_EQ(hexForData(""), "");
    std::optional<std::string> deviceId = secureRandomDeviceId();
    ASSERT_TRUE(deviceId);
    // 80 hex digits are 40 bytes.
    EXPECT_TRUE(std::regex_match(*deviceId, std::regex("^[0-9a-f]{80}$")));
    // A second call must give another id, so the result is not a constant that merely has the
    // right form.
    EXPECT_NE(*deviceId, *secureRandomDeviceId());
    EXPECT_EQ(md5("hello"), "5d41402abc4b2a76b9719d911017c592");
    // Hashing stops at the first zero byte: the view is 11 bytes long, yet the digest is that of
    // "hello" alone.
    EXPECT_EQ(md5(std::string_view("hello\0world", 11)), "5d41402abc4b2a76b9719d911017c592");
    // The angle brackets and blanks go and the letters become lower case, leaving only the hex
    // digits.
    EXPECT_EQ(toCleanPushId("<740F4707 BEBCF74F 9B7C25D4 8E335894>"), "740f4707bebcf74f9b7c25d48e335894");
}

TEST(NSStringHXAdditions, Durations) {
    // Parts of a second are dropped, not rounded, so 999 ms is 0:00 and 3599999 ms is still 59:59.
    // An hour part appears from 3600000 ms on, and only then are the minutes padded: 3665000 ms is
    // 3665 s, or 1 h, 1 min and 5 s, hence 1:01:05. A negative time is shown as zero.
    struct Case {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "0:00"}, {999, "0:00"}, {5000, "0:05"}, {65000, "1:05"}, {750000, "12:30"},
        {3599999, "59:59"}, {3600000, "1:00:00"}, {3605000, "1:00:05"}, {3665000, "1:01:05"},
        {36000000 + 120000, "10:02:00"}, {-5000, "0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(durationStringWithMilliseconds(c.ms), c.text);
    }
}

TEST(NSStringHXAdditions, TrimmingKeepsTheEmojiPlaceholder) {
    std::string placeholder = kEmojiPlaceholder;
    EXPECT_EQ(trimWhitespaceExceptEmojiPlaceholder(" " + placeholder + " "), placeholder);
    EXPECT_TRUE(isOnlyWhitespaceAndEmoji(" " + placeholder + " "));
    EXPECT_TRUE(isOnlyWhitespaceAndEmoji("\n\t "));
    // Empty text passes because it holds no character that breaks the rule; callers that need
    // content must test for that themselves.
    EXPECT_TRUE(isOnlyWhitespaceAndEmoji(""));
    EXPECT_FALSE(isOnlyWhitespaceAndEmoji(placeholder + "a"));
    EXPECT_EQ(trimWhitespace("\t hi there \t"), "hi there");
    EXPECT_EQ(trimWhitespace("\nhi\n"), "\nhi\n");  // line breaks are no white space here
    // Characters of the set are taken out wherever they stand, not just at the ends as in
    // trimming.
    EXPECT_EQ(stringByDeletingCharactersInSet("(650) 253-0000", NSCharacterSet::characterSetWithCharactersInString("() -")),
              "6502530000");
    EXPECT_TRUE(containsAnyFromCharacterSet("abc1", NSCharacterSet::decimalDigitCharacterSet()));
    EXPECT_FALSE(containsAnyFromCharacterSet("abc", NSCharacterSet::decimalDigitCharacterSet()));
}

TEST(NSStringHXAdditions, SmallTests) {
    EXPECT_TRUE(isEmpty(""));
    EXPECT_FALSE(isEmpty(" "));
    EXPECT_EQ(firstName("Ada Lovelace"), "Ada");
    // The name is what stands before the first blank, with no trimming first, so a leading blank
    // gives an empty name. Text without a blank is returned whole.
    EXPECT_EQ(firstName(" Ada"), "");
    EXPECT_EQ(firstName("Ada"), "Ada");
    EXPECT_TRUE(hasSuffixCaseInsensitive("photo.JPG", ".jpg"));
    EXPECT_FALSE(hasSuffixCaseInsensitive("photo.jpg.txt", ".jpg"));
    EXPECT_TRUE(containsString("Hello World", "WORLD"));
    // Options of 0 mean an exact comparison, whereas containsString ignores case.
    EXPECT_FALSE(containsStringOptions("Hello World", "WORLD", 0));
    // Both flags are needed: one lets "C" match "c", the other lets the accented letter match "e".
    EXPECT_TRUE(containsStringOptions("Caf\xC3\xA9", "cafe", NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch));
}

TEST(NSStringHXAdditions, PatternTests) {
    struct Case {
        const char* text;
        bool numbers, phoneCharacters, alpha, forceAt, email;
    } cases[] = {
        {"12345", true, true, false, false, false},
        {"", false, false, false, false, false},
        {"+1 (650) 253-0000", false, true, false, false, false},
        {"650.253.0000", false, false, false, false, false},
        {"Huxlo", false, false, true, false, false},
        {"Hux lo", false, false, false, false, false},
        {"ada@", false, false, false, true, false},
        {"ada@example.com", false, false, false, true, true},
        {"Ada.Lovelace+tag@Example.CO.uk", false, false, false, true, true},
        {"ada@example", false, false, false, true, false},
        {"ada @example.com", false, false, false, false, false},
        {"\"quoted name\"@example.com", false, false, false, false, false},  // a blank is not in the quoted set
        {"\"quoted(name)\"@example.com", false, false, false, true, true},
        {"ada@[192.168.0.1]", false, false, false, true, true},
        {"ada@[300.1.1.1]", false, false, false, true, false},
        {"a..b@example.com", false, false, false, true, false},
        {"ada@-example.com", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isOnlyNumbers(c.text), c.numbers);
        EXPECT_EQ(isOnlyPhoneCharacters(c.text), c.phoneCharacters);
        EXPECT_EQ(isOnlyAlpha(c.text), c.alpha);
        EXPECT_EQ(mightBeAnEmailForceAt(c.text), c.forceAt);
        EXPECT_EQ(isValidEmailAddress(c.text), c.email);
    }
}

TEST(NSStringHXAdditions, PhoneNumbers) {
    // Written with spaces, dots and parentheses or as bare digits: the same result.
    auto bare = normalizedPhoneNumberForRegion("6502530000", "US", 1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, "(650) 253-0000");
    // Comparing with the optional itself checks in one step that there is a result and that it is
    // the same text.
    EXPECT_EQ(normalizedPhoneNumberForRegion("(650) 253.0000", "US", 1), bare);
    EXPECT_EQ(normalizedPhoneNumberForRegion("650 253 0000", "US", 1), bare);
    // Another country than the signed-in user's: international form with its plus sign.
    EXPECT_EQ(normalizedPhoneNumberForRegion("6502530000", "US", 39), "+1 650-253-0000");
    // A number that brings its own country code is not read as one of the default region. Its 39
    // differs from the user's 1, so it stays in international form.
    EXPECT_EQ(normalizedPhoneNumberForRegion("+39 06 6982", "US", 1), "+39 06 6982");
    // The number's code 44 equals the user's, so the national form is chosen and a leading 0
    // stands in place of +44.
    EXPECT_EQ(normalizedPhoneNumberForRegion("+44 20 7031 3000", "GB", 44), "020 7031 3000");
    // Signed out: never national.
    EXPECT_EQ(normalizedPhoneNumberForRegion("6502530000", "US", std::nullopt), "+1 650-253-0000");
    // No default region: the digits are tried with a leading plus.
    EXPECT_EQ(normalizedPhoneNumberForRegion("442070313000", "ZZ", 44), "+44 20 7031 3000");
    // A plus in the middle is dropped; one at the start kept.
    EXPECT_EQ(normalizedPhoneNumberForRegion("44+2070313000", "ZZ", std::nullopt), "+44 20 7031 3000");
    EXPECT_FALSE(normalizedPhoneNumberForRegion("not a number", "US", 1));
    EXPECT_FALSE(normalizedPhoneNumberForRegion("", "US", 1));
    // The plus alone passes on no digits, so there is nothing to parse.
    EXPECT_FALSE(normalizedPhoneNumberForRegion("+", "US", 1));

    // The session-bound form reads the locale's region and the signed-in user's code.
    NSLocale::setCurrentLocaleIdentifier("en_US");
    // The provider stays installed after this call. Setting it to nullptr below counts as signed
    // out, which turns the same input into the international form.
    setSignedInUserCountryCodeProvider([] { return std::optional<int>(1); });
    EXPECT_EQ(normalizedPhoneNumber("650-253-0000"), "(650) 253-0000");
    setSignedInUserCountryCodeProvider(nullptr);
    EXPECT_EQ(normalizedPhoneNumber("650-253-0000"), "+1 650-253-0000");
    NSLocale::setCurrentLocaleIdentifier("");

    EXPECT_TRUE(isValidPhoneNumber("+1 650 253 0000"));
    EXPECT_TRUE(isValidPhoneNumber("650-253-0000"));
    EXPECT_FALSE(isValidPhoneNumber("hello"));
    // One digit is too short to be a number, and the 300 digits in the next check are too many.
    EXPECT_FALSE(isValidPhoneNumber("1"));
    EXPECT_FALSE(isValidPhoneNumber(std::string(300, '5')));
}

TEST(NSStringHXAdditions, Numbers) {
    // Leading blanks are skipped, the sign is read and parsing ends at the first character that is
    // no digit. The value needs more than 32 bits.
    EXPECT_EQ(longLongValue("  -1387000000123abc"), -1387000000123LL);
    // Text that does not start with a number gives 0, so a caller cannot tell it from a real "0".
    EXPECT_EQ(longLongValue("x1"), 0);
    // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
    EXPECT_EQ(longValue("4294967297"), 1);  // cut to 32 bits
    EXPECT_EQ(longValue("-7"), -7);
    EXPECT_EQ(digitValue('0'), 0);
    EXPECT_EQ(digitValue('9'), 9);
    // Letters go on after 9 as in hexadecimal, so 'a' is 10.
    EXPECT_EQ(digitValue('a'), 10);
    // Here characters that are no digits are passed over wherever they stand, unlike in
    // longLongValue, which stops at them: the digits 1, 2 and 3 make 123.
    EXPECT_EQ(unsignedLongLongValue("a1b2c3"), 123u);
    EXPECT_EQ(unsignedLongLongValue(""), 0u);
    EXPECT_EQ(unsignedLongLongValue("18446744073709551616"), 0u);  // 2^64 wraps to 0
    // This is 2^64 - 1, the largest value that fits; one more wraps, as in the check above.
    EXPECT_EQ(unsignedLongLongValue("18446744073709551615"), 18446744073709551615ULL);
}

TEST(NSStringHXAdditions, AddressTests) {
    // The whole text must be one http or https address, in either case, so words after it or a
    // blank inside make it no link, and so does the broken escape "%zz". A photo is known by its
    // path's extension, with the query left aside, or by the image host, whose addresses have no
    // extension. The site tests also look at the path: a Vimeo address needs a number, directly or
    // after "m/", and a tweet needs "status" or "statuses" with an id.
    struct Case {
        const char* text;
        bool link, photo, youtube, vine, vimeo, worldStar, tweet;
    } cases[] = {
        {"http://example.com/a.jpg", true, true, false, false, false, false, false},
        {"https://example.com/a.JPG", true, true, false, false, false, false, false},
        {"HTTP://EXAMPLE.COM/A.PNG", true, true, false, false, false, false, false},
        {"http://example.com/a.jpg and more", false, false, false, false, false, false, false},
        {"http://example.com/a.jpg?size=2", true, true, false, false, false, false, false},
        {"http://images.huxlo.com/abc", true, true, false, false, false, false, false},
        {"ftp://example.com/a.jpg", false, false, false, false, false, false, false},
        {"example.com/a.jpg", false, false, false, false, false, false, false},
        {"https://www.youtube.com/watch?v=abc", true, false, true, false, false, false, false},
        {"https://www.youtube.com/user/someone", true, false, false, false, false, false, false},
        {"http://youtu.be/abc", true, false, true, false, false, false, false},
        {"https://vine.co/v/abc", true, false, false, true, false, false, false},
        {"https://vimeo.com/12345", true, false, false, false, true, false, false},
        {"https://vimeo.com/m/12345", true, false, false, false, true, false, false},
        {"https://vimeo.com/channels/staffpicks", true, false, false, false, false, false, false},
        {"http://m.worldstarhiphop.com/video.php?v=wshh1", true, false, false, false, false, true, false},
        {"https://twitter.com/someone/status/123", true, false, false, false, false, false, true},
        {"https://twitter.com/someone/statuses/123", true, false, false, false, false, false, true},
        {"https://twitter.com/someone", true, false, false, false, false, false, false},
        {"http://exa mple.com", false, false, false, false, false, false, false},
        {"http://example.com/%zz", false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(containsLink(c.text), c.link);
        EXPECT_EQ(isPhotoURL(c.text), c.photo);
        EXPECT_EQ(isYoutubeURL(c.text), c.youtube);
        EXPECT_EQ(isVineURL(c.text), c.vine);
        EXPECT_EQ(isVimeoURL(c.text), c.vimeo);
        EXPECT_EQ(isWorldStarURL(c.text), c.worldStar);
        EXPECT_EQ(isTweet(c.text), c.tweet);
    }
}

TEST(NSStringHXAdditions, ImageSizeVariants) {
    // A size suffix that is already there is replaced and not added to: ".preview" becomes
    // ".large", never ".preview.large". Asking for the size an address already has leaves it as it
    // is. Addresses ending in an image file extension are returned unchanged by all four helpers,
    // whatever the case of the extension.
    struct Case {
        const char* text;
        const char* large;
        const char* preview;
        const char* avatar;
        const char* clean;
    } cases[] = {
        {"http://i.huxlo.com/abc", "http://i.huxlo.com/abc.large", "http://i.huxlo.com/abc.preview",
         "http://i.huxlo.com/abc.avatar", "http://i.huxlo.com/abc"},
        {"http://i.huxlo.com/abc.preview", "http://i.huxlo.com/abc.large", "http://i.huxlo.com/abc.preview",
         "http://i.huxlo.com/abc.avatar", "http://i.huxlo.com/abc"},
        {"http://i.huxlo.com/abc.large", "http://i.huxlo.com/abc.large", "http://i.huxlo.com/abc.preview",
         "http://i.huxlo.com/abc.avatar", "http://i.huxlo.com/abc"},
        {"http://example.com/photo.jpg", "http://example.com/photo.jpg", "http://example.com/photo.jpg",
         "http://example.com/photo.jpg", "http://example.com/photo.jpg"},
        {"http://example.com/photo.JPEG", "http://example.com/photo.JPEG", "http://example.com/photo.JPEG",
         "http://example.com/photo.JPEG", "http://example.com/photo.JPEG"},
        // Every occurrence of the ending suffix is replaced.
        {"http://i.huxlo.com/x.avatar/abc.avatar", "http://i.huxlo.com/x.large/abc.large",
         "http://i.huxlo.com/x.preview/abc.preview", "http://i.huxlo.com/x.avatar/abc.avatar",
         "http://i.huxlo.com/x/abc"},
        // No address (a user without a photo) stays no address, so views show their placeholder.
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(largePhotoUrl(c.text), c.large);
        EXPECT_EQ(previewPhotoUrl(c.text), c.preview);
        EXPECT_EQ(avatarPhotoUrl(c.text), c.avatar);
        EXPECT_EQ(cleanPhotoUrl(c.text), c.clean);
    }
    // The suffix is free text here and need not be one of the known sizes.
    EXPECT_EQ(forcePhotoSuffix("http://i.huxlo.com/abc", ".custom"), "http://i.huxlo.com/abc.custom");
}

TEST(NSStringHXAdditions, Encoding) {
    // The marks that shape the address (colon, slash, hash) stay, while "?", "=", "&" and "+" are
    // escaped. A blank becomes %20 and not a plus.
    EXPECT_EQ(encodedURLString("http://h/a b?x=1&y=2+3#f"), "http://h/a%20b%3Fx%3D1%26y%3D2%2B3#f");
    // For a single parameter the slash is escaped too, so the value cannot be taken for part of
    // the path.
    EXPECT_EQ(encodedURLParameterString("a/b c?d=e&f"), "a%2Fb%20c%3Fd%3De%26f");
    // Each UTF-8 byte of the accented letter gets its own escape. The percent sign becomes %25, or
    // a decoder would take it for the start of an escape.
    EXPECT_EQ(encodedURLParameterString("caf\xC3\xA9 100%"), "caf%C3%A9%20100%25");
}

TEST(NSStringHXAdditions, RangesAndTruncation) {
    // The range would end at 15 but the text has 8 units, so 8 - 5 = 3 remain.
    EXPECT_EQ(cleanRange("12345678", {5, 10}), NSMakeRange(5, 3));
    // A start past the end moves to the last unit, 7, and the length is 1. Empty text has no last
    // unit and gives {0, 0}.
    EXPECT_EQ(cleanRange("12345678", {20, 1}), NSMakeRange(7, 1));
    EXPECT_EQ(cleanRange("", {3, 3}), NSMakeRange(0, 0));
    // The emoji takes two UTF-16 units and "a" one, so 3 - 1 = 2 remain; the start may fall inside
    // the emoji's pair. The literal is split because "a" would otherwise be read as part of the
    // hex escape.
    EXPECT_EQ(cleanRange("\xF0\x9F\x98\x80" "a", {1, 9}), NSMakeRange(1, 2));

    std::string twenty = "abcdefghijklmnopqrst";
    // Direction 2 cuts the end, 0 the start and 1 the middle. The ellipsis counts towards the
    // length, so 10 - 3 = 7 letters are kept.
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString(twenty, 10, 2, "..."), "abcdefg...");
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString(twenty, 10, 0, "..."), "...nopqrst");
    // The tail keeps five letters here and in the next check (10 / 2, and 11 / 2 rounded down).
    // The head gets the rest: 10 - 3 - 5 = 2, then 11 - 3 - 5 = 3.
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString(twenty, 10, 1, "..."), "ab...pqrst");
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString(twenty, 11, 1, "..."), "abc...pqrst");
    // Text exactly as long as the limit is not cut; only longer text gets the ellipsis.
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString("abcdefghij", 10, 2, "..."), "abcdefghij");
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString("short", 10, 2, "..."), "short");
    // The ellipsis is longer than the limit of 2, so it is left out and the text is simply cut.
    EXPECT_EQ(stringByTruncatingToLengthDirectionWithEllipsisString(twenty, 2, 2, "..."), "ab");
    // The length counts UTF-16 units; an ellipsis character is one.
    EXPECT_EQ(NSString::length(stringByTruncatingToLengthDirectionWithEllipsisString(
                  "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80xyz", 5, 2, "\xE2\x80\xA6")),
              5u);
}

}  // namespace
