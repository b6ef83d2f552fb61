/*
 * Checks which links, phone numbers and addresses are found in plain text, and at which ranges.
 * Each test makes a detector for the types it needs, runs it over sample sentences and compares
 * the matched text, the range and the values derived from it. Phone detection also depends on a
 * default region, which is set on the detector before a search for numbers written without a
 * country code. One test searches the phonenumbers library's own numbering data to confirm the
 * digit threshold below which the detector does not look.
 */
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

// GoogleTest finds this through argument-dependent lookup to print a range in a failure, so it
// stands outside the anonymous namespace below.
static void PrintTo(const NSRange& range, std::ostream* os) { *os << NSString::NSStringFromRange(range); }

namespace {

// Joins the text cut out by the range with the resulting URL, so one string comparison checks
// both. The URL is read without a test, which holds because the detector is asked for links alone.
std::vector<std::string> linkTexts(const std::string& text) {
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink);
    std::vector<std::string> out;
    for (const NSTextCheckingResult& r : detector->matchesInString(text)) {
        out.push_back(NSString::substringWithRange(text, r.range()) + " -> " + r.URL->absoluteString());
    }
    return out;
}

// The pairs show where a link ends and how its URL is completed. Closing punctuation is left out,
// but a bracket opened within the link stays in. A bare host gets http, a mail address gets
// mailto, and non-ASCII bytes are percent-encoded in the URL while the matched text keeps them.
TEST(NSDataDetector, Links) {
    struct Case {
        const char* text;
        std::vector<std::string> links;
    } cases[] = {
        {"see https://example.com/a?b=1.", {"https://example.com/a?b=1 -> https://example.com/a?b=1"}},
        {"(http://en.wikipedia.org/wiki/Foo_(bar))", {"http://en.wikipedia.org/wiki/Foo_(bar) -> http://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"(see http://example.com/x)", {"http://example.com/x -> http://example.com/x"}},
        {"go to www.example.com, now", {"www.example.com -> http://www.example.com"}},
        {"visit example.com/path!", {"example.com/path -> http://example.com/path"}},
        {"write to someone@example.org please", {"someone@example.org -> mailto:someone@example.org"}},
        {"mailto:a@b.co", {"mailto:a@b.co -> mailto:a@b.co"}},
        {"\xF0\x9F\x98\x80 http://x.io/\xC3\xA9", {"http://x.io/\xC3\xA9 -> http://x.io/%C3%A9"}},
        {"no links here, version 1.5 or file.txt", {}},
        {"http://", {}},
        {"two: http://a.com and https://b.net/", {"http://a.com -> http://a.com", "https://b.net/ -> https://b.net/"}},
        // Where a link stands among the words: at either end, between tabs and lines, after a
        // space that is not ASCII, in brackets, and within an address that is one link whole.
        {"example.com", {"example.com -> http://example.com"}},
        {"a\tb.com\nwww.c.org\r\nd", {"b.com -> http://b.com", "www.c.org -> http://www.c.org"}},
        {"x\xC2\xA0" "example.com y", {"example.com -> http://example.com"}},
        {"(www.example.com)", {"www.example.com -> http://www.example.com"}},
        {"me@mail.example.com", {"me@mail.example.com -> mailto:me@mail.example.com"}},
        {"-example.com .example.com", {}},
        {"end of a sentence. And another: here.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(linkTexts(c.text), c.links);
    }
    // The range counts UTF-16 units: the emoji before the link is 2.
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink);
    EXPECT_EQ(detector->firstMatchInString("\xF0\x9F\x98\x80 http://x.io")->range(), NSMakeRange(3, 11));
    EXPECT_FALSE(detector->firstMatchInString("nothing"));
    // With no type asked for there is nothing to detect, so no detector is made.
    EXPECT_FALSE(NSDataDetector::dataDetectorWithTypes(0));
}

TEST(NSDataDetector, PhoneNumbers) {
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypePhoneNumber);
    ASSERT_TRUE(detector);
    // The first number below has no country code and can be read only with a region; the second
    // brings its own with +44.
    detector->setDefaultPhoneRegion("US");
    std::string text = "\xF0\x9F\x93\x9E call (650) 253-0000 or +44 20 7031 3000 today, not 12345";
    std::vector<NSTextCheckingResult> matches = detector->matchesInString(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].resultType, NSTextCheckingTypePhoneNumber);
    // The number is reported as it was written, with brackets and spaces, not in a normalised
    // form.
    EXPECT_EQ(matches[0].phoneNumber, "(650) 253-0000");
    // The emoji is 2 units, the space 1 and "call " 5, so the number starts at 8, and its 14 units
    // include the punctuation.
    EXPECT_EQ(matches[0].range(), NSMakeRange(8, 14));
    EXPECT_EQ(NSString::substringWithRange(text, matches[1].range()), "+44 20 7031 3000");
    EXPECT_TRUE(detector->matchesInString("no numbers").empty());
}

// Text with fewer digits than any valid number is not searched: no country's valid number has
// fewer (national numbers of every length below, leading zeros included), and one of exactly
// that many is found.
TEST(NSDataDetector, NoValidPhoneNumberHasFewerDigitsThanTheDetectorLooksFor) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    const std::size_t fewest = NSDataDetector::kFewestPhoneNumberDigits;
    std::set<int> codes;
    util.GetSupportedCallingCodes(&codes);
    // Guards against an empty pass: with few or no calling codes the loops below would check next
    // to nothing and still succeed.
    ASSERT_GT(codes.size(), 200u);
    // Every national number of `length` digits, `zeros` of them leading zeros, until `stop` says so.
    auto each = [&](std::size_t length, const std::function<bool(const PhoneNumber&)>& stop) {
        for (int code : codes)
            for (std::size_t zeros = 0; zeros < length; ++zeros) {
                // With the zeros set aside, the remaining digits count up without a leading zero
                // of their own. For length 3 and one zero, end is 100 and value runs from 10 to
                // 99, which stands for 010 to 099.
                std::uint64_t end = 1;
                for (std::size_t i = zeros; i < length; ++i) end *= 10;
                for (std::uint64_t value = zeros + 1 == length ? 1 : end / 10; value < end; ++value) {
                    PhoneNumber number;
                    number.set_country_code(code);
                    number.set_national_number(value);
                    // The library keeps a national number as an integer, which can't hold leading
                    // zeros, so their count has to be set beside it.
                    if (zeros > 0) {
                        number.set_italian_leading_zero(true);
                        number.set_number_of_leading_zeros(static_cast<int>(zeros));
                    }
                    // Leaves all the nested loops at once, so a caller that has found its number
                    // ends the whole search.
                    if (stop(number)) return;
                }
            }
    };
    for (std::size_t length = 1; length < fewest; ++length)
        each(length, [&](const PhoneNumber& number) {
            EXPECT_FALSE(util.IsValidNumber(number)) << "+" << number.country_code() << " " << number.national_number()
                                                     << ", " << number.number_of_leading_zeros() << " leading zeros";
            // Returning false keeps the search going, so all numbers of this length are tried even
            // after a failure.
            return false;
        });
    // And some text with that many digits holds a number the detector finds (written as its
    // country writes it at home, where a prefix may be wanted).
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypePhoneNumber);
    std::string foundIn;
    each(fewest, [&](const PhoneNumber& number) {
        if (!util.IsValidNumber(number)) return false;
        std::string region, written;
        util.GetRegionCodeForNumber(number, &region);
        util.Format(number, PhoneNumberUtil::NATIONAL, &written);
        // The national format may add a prefix such as a leading 0. Such a text has more digits
        // than the threshold and would not test the detector exactly at its limit, so it is passed
        // over.
        if (std::count_if(written.begin(), written.end(), [](char c) { return c >= '0' && c <= '9'; }) != long(fewest))
            return false;
        // The text carries no country code, so the detector must be told the region the number
        // belongs to.
        detector->setDefaultPhoneRegion(region);
        auto found = detector->firstMatchInString("call " + written + " now");
        // The match must cover the whole written number; a shorter piece of it does not count as
        // found.
        if (found && found->phoneNumber == written) foundIn = region + " " + written;
        return !foundIn.empty();
    });
    EXPECT_FALSE(foundIn.empty()) << "no text of " << fewest << " digits holds a number: the detector could look for more";
}

TEST(NSDataDetector, AddressesByTheDocumentedHeuristic) {
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeAddress);
    ASSERT_TRUE(detector);
    auto first = detector->firstMatchInString("Meet at 1600 Amphitheatre Parkway, Mountain View, CA 94043 at noon");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->resultType, NSTextCheckingTypeAddress);
    // The commas separate the parts, and reading a part with at() throws if it is missing, which
    // also fails the test.
    EXPECT_EQ(first->addressComponents.at(NSTextCheckingStreetKey), "1600 Amphitheatre Parkway");
    EXPECT_EQ(first->addressComponents.at(NSTextCheckingCityKey), "Mountain View");
    EXPECT_EQ(first->addressComponents.at(NSTextCheckingStateKey), "CA");
    EXPECT_EQ(first->addressComponents.at(NSTextCheckingZIPKey), "94043");
    // A country that is not in the text leaves no entry at all, not an empty one.
    EXPECT_EQ(first->addressComponents.count(NSTextCheckingCountryKey), 0u);

    auto withCountry = detector->firstMatchInString("350 5th Ave, Suite 300, New York, NY 10118, USA");
    ASSERT_TRUE(withCountry);
    // The suite follows a comma but still belongs to the street, so the city is not simply
    // whatever comes after the first comma.
    EXPECT_EQ(withCountry->addressComponents.at(NSTextCheckingStreetKey), "350 5th Ave, Suite 300");
    EXPECT_EQ(withCountry->addressComponents.at(NSTextCheckingCityKey), "New York");
    EXPECT_EQ(withCountry->addressComponents.at(NSTextCheckingCountryKey), "USA");

    // A street alone, or numbers in a sentence, are no address.
    EXPECT_FALSE(detector->firstMatchInString("I live on 12 Main Street"));
    EXPECT_FALSE(detector->firstMatchInString("we need 3 more chairs"));
}

// The same digits stand alone and again inside the URL. The second occurrence lies within the
// link's range, so it must not be reported as a phone number too, and the total stays at 2.
TEST(NSDataDetector, MixedTypesInTextOrderWithoutOverlap) {
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber);
    detector->setDefaultPhoneRegion("US");
    std::vector<NSTextCheckingResult> matches =
        detector->matchesInString("call 650-253-0000 or see http://example.com/650-253-0000");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].resultType, NSTextCheckingTypePhoneNumber);
    EXPECT_EQ(matches[1].resultType, NSTextCheckingTypeLink);
}

}  // namespace
