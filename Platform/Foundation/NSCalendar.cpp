/*
 * Converts between dates and calendar fields through an ICU Gregorian calendar built anew for each
 * call, so calls share no calendar state. Dates hold seconds since 1970 and ICU uses milliseconds,
 * hence the factor of 1000 in both directions. Day arithmetic goes through calendar fields, so a
 * day of 23 or 25 hours still counts as one; plain multiples of 86400 seconds serve only when no
 * calendar can be made.
 */
#include "Platform/Foundation/NSCalendar.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/NSTimeZone.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<icu::Calendar> calendarFor(const std::string& timeZoneName) {
    std::string name = timeZoneName.empty() ? NSTimeZone::defaultTimeZoneName() : timeZoneName;
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone. ICU answers an unknown name with a zone that
    // behaves as GMT, so such a name gives GMT fields and not a null calendar.
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return calendar;
}

UDate toUDate(const Date& date) { return date.timeIntervalSince1970() * 1000.0; }

// The day number of a date's day in its time zone (days since 1970-01-01 of that zone's calendar).
long long localDayNumber(icu::Calendar& calendar, const Date& date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    // ICU's Julian day changes at local midnight, and its starting point cancels out when
    // daysBetween subtracts two of them.
    int32_t julian = calendar.get(UCAL_JULIAN_DAY, status);
    return static_cast<long long>(julian);
}

}  // namespace

NSDateComponents NSCalendar::componentsFromDate(const Date& date, const std::string& timeZoneName) {
    NSDateComponents c;
    auto calendar = calendarFor(timeZoneName);
    if (!calendar) return c;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    // The extended year needs no era: 1 BC is 0 and 2 BC is -1.
    c.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, so January is shifted to 1 here and back in dateFromComponents.
    c.month = calendar->get(UCAL_MONTH, status) + 1;
    c.day = calendar->get(UCAL_DATE, status);
    c.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    c.minute = calendar->get(UCAL_MINUTE, status);
    c.second = calendar->get(UCAL_SECOND, status);
    c.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    return c;
}

Date NSCalendar::dateFromComponents(const NSDateComponents& components, const std::string& timeZoneName) {
    auto calendar = calendarFor(timeZoneName);
    if (!calendar) return Date(0);
    // A new calendar holds the current time; without clearing, its milliseconds would end up in
    // the result. The weekday component is not read.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, components.year);
    calendar->set(UCAL_MONTH, components.month - 1);
    calendar->set(UCAL_DATE, components.day);
    calendar->set(UCAL_HOUR_OF_DAY, components.hour);
    calendar->set(UCAL_MINUTE, components.minute);
    calendar->set(UCAL_SECOND, components.second);
    UErrorCode status = U_ZERO_ERROR;
    UDate value = calendar->getTime(status);
    return Date(value / 1000.0);
}

Date NSCalendar::startOfDayForDate(const Date& date, const std::string& timeZoneName) {
    auto calendar = calendarFor(timeZoneName);
    if (!calendar) return date;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    UDate value = calendar->getTime(status);
    return Date(value / 1000.0);
}

int NSCalendar::daysBetween(const Date& from, const Date& to, const std::string& timeZoneName) {
    auto calendar = calendarFor(timeZoneName);
    // Rounding down makes 12 hours back count as -1, not 0.
    if (!calendar) return clampedInteger<int>(std::floor(to.timeIntervalSinceDate(from) / 86400.0));
    // Only the day matters: 23:59 to 00:01 the next morning is 1, though two minutes apart.
    return static_cast<int>(localDayNumber(*calendar, to) - localDayNumber(*calendar, from));
}

bool NSCalendar::isDateInToday(const Date& date) { return daysBetween(date, Date::now()) == 0; }

bool NSCalendar::isDateInYesterday(const Date& date) { return daysBetween(date, Date::now()) == 1; }

Date NSCalendar::dateByAddingDays(const Date& date, int days, const std::string& timeZoneName) {
    auto calendar = calendarFor(timeZoneName);
    if (!calendar) return date.dateByAddingTimeInterval(days * 86400.0);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    // Adding to the day field keeps the local hour: 09:00 plus one day across a spring clock
    // change is 09:00 again, 23 hours later.
    calendar->add(UCAL_DATE, days, status);
    return Date(calendar->getTime(status) / 1000.0);
}
