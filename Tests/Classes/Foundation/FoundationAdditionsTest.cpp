/*
 * Checks small helpers for dates, image data, URL queries, addresses, random picks and ranges,
 * mostly through tables of inputs and expected results. The date tests share a fixture that pins
 * the locale, the time zone and the clock, because the strings depend on all three; the other
 * tests stand alone. Boundary rows carry most of the meaning: they show where rounding changes a
 * unit, which malformed query parts are dropped, and when a helper gives no value rather than an
 * empty one.
 */
#include "Classes/Foundation/NSArray+HXAdditions.h"
#include "Classes/Foundation/NSAttributedString+HXAdditions.h"
#include "Classes/Foundation/NSData+HXAdditions.h"
#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Foundation/NSTextCheckingResult+HXAdditions.h"
#include "Classes/Foundation/NSURL+HXAdditions.h"
#include "Platform/Foundation/NSCalendar.h"
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Foundation/PlatformClock.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

// Lets gtest print a range as text in failure messages. It stays outside the unnamed namespace so
// that gtest's lookup by argument type can find it.
static void PrintTo(const NSRange& range, std::ostream* os) { *os << NSString::NSStringFromRange(range); }

namespace {

class DateAdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSLocale::setCurrentLocaleIdentifier("en_US");
        NSTimeZone::setDefaultTimeZoneName("UTC");
        // 2014-01-15 12:00:00 UTC
        PlatformClock::useManualClock(1389787200.0);
    }
    void TearDown() override {
        PlatformClock::useSystemClock();
        NSLocale::setCurrentLocaleIdentifier("");
        NSTimeZone::setDefaultTimeZoneName("");
    }
    // A negative argument gives a moment in the future: ago(-10) is ten seconds from now.
    Date ago(double seconds) { return Date::now().dateByAddingTimeInterval(-seconds); }
};

TEST_F(DateAdditionsTest, FriendlyStrings) {
    // The unit is chosen from the raw seconds and the count is rounded afterwards. So 89 s is 1.48
    // and gives 1 minute, 90 s is 1.5 and gives 2, and 3599 s is still in minutes and rounds to
    // 60. 2629742 s is 30.4 days and gives 30, while 31 full days switch to the date. Future times
    // count as "Just now".
    struct Case {
        double secondsAgo;
        const char* text;
    } cases[] = {
        {-10, "Just now"},
        {0, "Just now"},
        {30, "Just now"},
        {59.9, "Just now"},
        {60, "1 minute ago"},
        {89, "1 minute ago"},
        {90, "2 minutes ago"},
        {3599, "60 minutes ago"},
        {3600, "1 hour ago"},
        {5400, "2 hours ago"},
        {86399, "24 hours ago"},
        {86400, "1 day ago"},
        {86400 * 2.5, "3 days ago"},
        {2629742, "30 days ago"},
        {86400 * 31, "Dec 15, 2013"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(NSDateHXAdditions::friendlyString(ago(c.secondsAgo)), c.text);
    }
}

TEST_F(DateAdditionsTest, ShortFormatsAndTheCalendarYear) {
    EXPECT_EQ(NSDateHXAdditions::shortTimeFormat(ago(3 * 3600 + 55 * 60)), "8:05 AM");
    EXPECT_EQ(NSDateHXAdditions::shortTimeFormat(Date::now()), "12:00 PM");
    // 30 December 2013 falls in the first week of 2014: the short date still shows 2013.
    Date december30 = NSCalendar::dateFromComponents({2013, 12, 30, 10, 0, 0, 0});
    // A pattern using the week-based year would print 2014 here.
    EXPECT_EQ(NSDateHXAdditions::shortDateFormat(december30), "Dec 30, 2013");
    EXPECT_EQ(NSDateHXAdditions::justTimeOrJustDateString(ago(3600)), "11:00 AM");
    // The calendar day decides, not the direction: an hour ahead is still today and shows a time.
    // Exactly 24 hours back is another day and shows a date.
    EXPECT_EQ(NSDateHXAdditions::justTimeOrJustDateString(ago(-3600)), "1:00 PM");
    EXPECT_EQ(NSDateHXAdditions::justTimeOrJustDateString(ago(86400)), "Jan 14, 2014");
    // Formatters follow the device's zone.
    NSTimeZone::setDefaultTimeZoneName("America/Los_Angeles");
    // Los Angeles is eight hours behind UTC in January, so noon becomes 4:00 AM. A formatter still
    // holding the old zone would print 12:00 PM.
    EXPECT_EQ(NSDateHXAdditions::shortTimeFormat(Date::now()), "4:00 AM");
}

TEST_F(DateAdditionsTest, FormattersAreSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Threads only count mismatches here, and the total is read after every thread has been
    // joined. The date is a fixed value, so each of the 800 calls must give the same string.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (NSDateHXAdditions::shortDateFormat(Date(1389787200.0)) != "Jan 15, 2014") ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(NSDataHXAdditions, ContentTypeByFirstByte) {
    // The literals become std::string as C strings, so "MM\0*" arrives as just "MM". The type is
    // still found, since the first byte is enough. Empty data and an unknown first byte both give
    // no value.
    struct Case {
        std::string data;
        std::optional<std::string> type;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"GIF89a", "image/gif"},
        {"II*\0", "image/tiff"},
        {"MM\0*", "image/tiff"},
        {"", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSDataHXAdditions::contentTypeForImageData(c.data), c.type);
    }
}

TEST(NSURLHXAdditions, QueryStringsToDictionariesAndBack) {
    using Map = std::map<std::string, std::string>;
    // A repeated key keeps its last value. Parts without "=" or with more than one are dropped, as
    // are parts whose escapes are malformed or do not decode to UTF-8, and the rest of the query
    // survives. "k=" is kept with an empty value, and "+" is not turned into a space.
    struct Case {
        std::optional<std::string> query;
        Map expected;
    } cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"flag&k=&x=1=2&y=%20z", {{"k", ""}, {"y", " z"}}},
        {"bad=%zz", {}},
        {"p=a+b&e=%E2%82%AC", {{"p", "a+b"}, {"e", "\xE2\x82\xAC"}}},
        {"%FF=1&ok=1", {{"ok", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.value_or("(none)"));
        EXPECT_EQ(NSURLHXAdditions::queryStringAsDictionary(c.query), c.expected);
    }
    NSURL url = *NSURL::URLWithString("huxlo://join?group=42&code=a%2Fb");
    // The value is unescaped after the query has been split, so "%2F" comes back as a plain slash.
    EXPECT_EQ(NSURLHXAdditions::queryAsDictionary(url), (Map{{"code", "a/b"}, {"group", "42"}}));

    EXPECT_EQ(NSURLHXAdditions::encodeURLParameter("a b:/=,!$&'()*+;[]@#?%~-._"),
              "a%20b%3A%2F%3D%2C%21%24%26%27%28%29%2A%2B%3B%5B%5D%40%23%3F%25~-._");
    // Pairs come out in the map's key order, so "limit" precedes "q" although it was listed
    // second.
    EXPECT_EQ(NSURLHXAdditions::encodeQueryStringFromParams(Map{{"q", "cats & dogs"}, {"limit", "20"}}),
              "limit=20&q=cats%20%26%20dogs");
    // The null entry is left out entirely, and numbers are written without quotes. The "=" inside
    // a value is escaped, so it cannot be read back as a separator.
    EXPECT_EQ(NSURLHXAdditions::encodeQueryStringFromParams(
                  nlohmann::json{{"id", 5}, {"x", nullptr}, {"ratio", 1.5}, {"t", "a=b"}}),
              "id=5&ratio=1.5&t=a%3Db");
    EXPECT_EQ(NSURLHXAdditions::encodeQueryStringFromParams(Map{}), "");
}

TEST(NSTextCheckingResultHXAdditions, AddressString) {
    NSTextCheckingResult none;
    EXPECT_FALSE(NSTextCheckingResultHXAdditions::addressString(none));
    NSTextCheckingResult cityAndCountry;
    cityAndCountry.addressComponents = {{NSTextCheckingCityKey, "Rome"}, {NSTextCheckingCountryKey, "Italy"}};
    EXPECT_EQ(NSTextCheckingResultHXAdditions::addressString(cityAndCountry), "Rome, Italy");
    NSTextCheckingResult emptyParts;
    emptyParts.addressComponents = {{NSTextCheckingCityKey, ""}, {NSTextCheckingZIPKey, "10118"}};
    // Having components but none that can be shown gives an empty string, whereas having no
    // components gives no value. The postal code is never part of the result, so "94043" is
    // missing from the detected address below too.
    EXPECT_EQ(NSTextCheckingResultHXAdditions::addressString(emptyParts), "");
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeAddress);
    auto match = detector->firstMatchInString("at 1600 Amphitheatre Parkway, Mountain View, CA 94043");
    ASSERT_TRUE(match);
    EXPECT_EQ(NSTextCheckingResultHXAdditions::addressString(*match), "1600 Amphitheatre Parkway, Mountain View, CA");
}

TEST(NSArrayHXAdditions, RandomObject) {
    EXPECT_FALSE(NSArrayHXAdditions::randomObject(std::vector<int>{}));
    EXPECT_EQ(NSArrayHXAdditions::randomObject(std::vector<int>{7}), 7);
    std::vector<int> list{1, 2, 3, 4};
    std::set<int> seen;
    // With even draws, the chance that 400 picks miss one of four values is negligible, so the
    // size check below does not fail by luck.
    for (int i = 0; i < 400; ++i) {
        std::size_t index = NSArrayHXAdditions::randomIndex(list);
        ASSERT_LT(index, list.size());
        seen.insert(*NSArrayHXAdditions::randomObject(list));
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(NSAttributedStringHXAdditions, CleanRange) {
    // The length is cut to what remains: 8 - 5 = 3. A start past the end moves to the last
    // character, so {20, 1} becomes {7, 1}. With a length of 0 there is no last character, and the
    // result is {0, 0}.
    EXPECT_EQ(NSAttributedStringHXAdditions::cleanRange(8, {5, 10}), NSMakeRange(5, 3));
    EXPECT_EQ(NSAttributedStringHXAdditions::cleanRange(8, {20, 1}), NSMakeRange(7, 1));
    EXPECT_EQ(NSAttributedStringHXAdditions::cleanRange(8, {2, 3}), NSMakeRange(2, 3));
    EXPECT_EQ(NSAttributedStringHXAdditions::cleanRange(0, {5, 10}), NSMakeRange(0, 0));
}

}  // namespace
