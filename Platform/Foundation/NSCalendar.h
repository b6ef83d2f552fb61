// Calendar arithmetic in the Gregorian calendar of the current time zone (or a given one).
#pragma once

#include "Platform/Foundation/Date.h"

#include <string>

struct NSDateComponents {
    int year = 0;
    int month = 0;    // 1-12
    int day = 0;      // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1 = Sunday ... 7 = Saturday
};

class NSCalendar {
public:
    // "" is the current time zone.
    static NSDateComponents componentsFromDate(const Date& date, const std::string& timeZoneName = "");
    // Out-of-range fields roll over (month 13 is January of the next year). Seconds are whole.
    static Date dateFromComponents(const NSDateComponents& components, const std::string& timeZoneName = "");
    // Midnight at the start of the date's day (the first moment of the day where midnight does not exist).
    static Date startOfDayForDate(const Date& date, const std::string& timeZoneName = "");
    // Calendar days from the day of `from` to the day of `to` (negative when `to` is earlier).
    static int daysBetween(const Date& from, const Date& to, const std::string& timeZoneName = "");
    static bool isDateInToday(const Date& date);
    static bool isDateInYesterday(const Date& date);
    static Date dateByAddingDays(const Date& date, int days, const std::string& timeZoneName = "");
};
