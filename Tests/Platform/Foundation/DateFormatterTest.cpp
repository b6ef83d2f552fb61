/*
 * Checks date formatting, parsing and calendar-day arithmetic against one fixed instant and a few
 * chosen dates. The fixture pins the process-wide locale and zone to en_US and UTC before a test,
 * so the expected texts can be literals. Tests that need another locale or zone change the static
 * setting midway, and a formatter without settings of its own picks the change up at its next
 * call. Settings made on the formatter itself win over the current ones.
 */
#include "Platform/Foundation/NSCalendar.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSTimeZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class DateFormatterTest : public ::testing::Test {
protected:
    // Both settings are static and outlive a test, so they are set anew here; otherwise the it_IT
    // or Europe/Rome of one test could decide the texts of the next.
    void SetUp() override {
        NSLocale::setCurrentLocaleIdentifier("en_US");
        NSTimeZone::setDefaultTimeZoneName("UTC");
    }
    void TearDown() override {
        NSLocale::setCurrentLocaleIdentifier("");
        NSTimeZone::setDefaultTimeZoneName("");
    }
};

// 2013-12-14 05:46:40 UTC
constexpr double kSample = 1386999999.0 + 1.0;

TEST_F(DateFormatterTest, PatternsInTheCurrentLocaleAndZone) {
    NSDateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "2013-12-14 05:46:40");
    formatter.setDateFormat("h:mm a");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "5:46 AM");
    formatter.setDateFormat("MMM d, yyyy");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "Dec 14, 2013");

    // The formatter follows a change of the current zone and locale.
    NSTimeZone::setDefaultTimeZoneName("America/New_York");
    // New York is five hours behind UTC in December, so the sample falls at 00:46:40 on the same
    // date. This text cannot show the zone change; the 12:46 AM below does.
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "Dec 14, 2013");
    formatter.setDateFormat("h:mm a");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "12:46 AM");
    NSLocale::setCurrentLocaleIdentifier("it_IT");
    formatter.setDateFormat("MMMM");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "dicembre");
    // Fixed settings do not follow.
    formatter.setLocaleIdentifier("en_US_POSIX");
    // 05:46 UTC plus nine hours is 14:46. The default zone is still New York, which would give
    // 00:46, so the result shows the formatter's own zone at work.
    formatter.setTimeZoneName("Asia/Tokyo");
    formatter.setDateFormat("yyyy-MM-dd HH:mm");
    EXPECT_EQ(formatter.stringFromDate(Date(kSample)), "2013-12-14 14:46");
}

TEST_F(DateFormatterTest, WeekYearDiffersFromCalendarYearAtTheTurnOfTheYear) {
    NSDateFormatter formatter;
    // A Monday in the week that holds 1 January 2014, so the week-based YYYY gives 2014 while yyyy
    // keeps the calendar year.
    Date december30 = NSCalendar::dateFromComponents({2013, 12, 30, 12, 0, 0, 0});
    formatter.setDateFormat("yyyy");
    EXPECT_EQ(formatter.stringFromDate(december30), "2013");
    formatter.setDateFormat("YYYY");
    EXPECT_EQ(formatter.stringFromDate(december30), "2014");
}

TEST_F(DateFormatterTest, ParsingWholeTextsOnly) {
    NSDateFormatter formatter;
    formatter.setLocaleIdentifier("en_US_POSIX");
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZ");
    std::optional<Date> parsed = formatter.dateFromString("2013-12-14T05:46:40+0000");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->timeIntervalSince1970(), kSample);
    EXPECT_FALSE(formatter.dateFromString("2013-12-14"));
    EXPECT_FALSE(formatter.dateFromString("2013-12-14T05:46:40+0000 trailing"));
    // Month 13 and day 45 must be refused, not carried over into a later date.
    EXPECT_FALSE(formatter.dateFromString("2013-13-45T05:46:40+0000"));
    EXPECT_FALSE(formatter.dateFromString(""));
}

TEST_F(DateFormatterTest, OneFormatterSharedByThreads) {
    NSDateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Midnight UTC, so the date-only pattern loses nothing and the round trip is
                // exact. Thread t covers days t*1000 to t*1000+299; the ranges do not overlap, so
                // text mixed up between threads gives a wrong day.
                Date day(86400.0 * (t * 1000 + i));
                std::string text = formatter.stringFromDate(day);
                std::optional<Date> back = formatter.dateFromString(text);
                if (!back || back->timeIntervalSince1970() != day.timeIntervalSince1970()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DateFormatterTest, StylesFollowTheLocale) {
    EXPECT_EQ(NSDateFormatter::localizedStringFromDate(Date(kSample), NSDateFormatter::Style::Short,
                                                      NSDateFormatter::Style::None),
              "12/14/13");
    NSLocale::setCurrentLocaleIdentifier("en_GB");
    EXPECT_EQ(NSDateFormatter::localizedStringFromDate(Date(kSample), NSDateFormatter::Style::Short,
                                                      NSDateFormatter::Style::None),
              "14/12/2013");
}

TEST_F(DateFormatterTest, CalendarDays) {
    NSTimeZone::setDefaultTimeZoneName("Europe/Rome");
    // Just 45 minutes lie between these two, but so does midnight: daysBetween counts calendar
    // days, not spans of 24 hours.
    Date evening = NSCalendar::dateFromComponents({2014, 3, 29, 23, 30, 0, 0});
    Date nextMorning = NSCalendar::dateFromComponents({2014, 3, 30, 0, 15, 0, 0});
    EXPECT_EQ(NSCalendar::daysBetween(evening, nextMorning), 1);
    EXPECT_EQ(NSCalendar::daysBetween(nextMorning, evening), -1);
    EXPECT_EQ(NSCalendar::daysBetween(evening, evening.dateByAddingTimeInterval(600)), 0);
    Date start = NSCalendar::startOfDayForDate(evening);
    NSDateComponents c = NSCalendar::componentsFromDate(start);
    EXPECT_EQ(c.year, 2014);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 29);
    EXPECT_EQ(c.hour, 0);
    EXPECT_EQ(c.weekday, 7);  // a Saturday
    // The day the clocks go forward is 23 hours long; adding a day keeps the wall-clock time.
    Date noon = NSCalendar::dateFromComponents({2014, 3, 29, 12, 0, 0, 0});
    Date nextNoon = NSCalendar::dateByAddingDays(noon, 1);
    EXPECT_DOUBLE_EQ(nextNoon.timeIntervalSinceDate(noon), 23 * 3600.0);
    EXPECT_EQ(NSCalendar::componentsFromDate(nextNoon).hour, 12);
    EXPECT_TRUE(NSCalendar::isDateInToday(Date::now()));
    EXPECT_TRUE(NSCalendar::isDateInYesterday(NSCalendar::dateByAddingDays(Date::now(), -1)));
    // Noon on the 29th is still winter time, one hour ahead of UTC; a day later the offset would
    // be 7200.
    EXPECT_EQ(NSTimeZone::secondsFromGMTForTimeInterval(noon.timeIntervalSince1970()), 3600);
}

}  // namespace
