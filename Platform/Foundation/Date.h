#pragma once
// A point in time: seconds since 1970-01-01 00:00:00 UTC as a double. Date::now() reads the
// platform clock, so a test that switches to the manual clock moves every "now" in the program.

#include <compare>

struct Date {
    // Seconds between 1970-01-01 and the platform's reference date, 2001-01-01 (both UTC).
    static constexpr double kTimeIntervalBetween1970AndReferenceDate = 978307200.0;

    double secondsSince1970 = 0.0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSince1970(seconds) {}

    static Date now();
    static constexpr Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds); }
    static constexpr Date dateWithTimeIntervalSinceReferenceDate(double seconds) {
        return Date(seconds + kTimeIntervalBetween1970AndReferenceDate);
    }
    static Date dateWithTimeIntervalSinceNow(double seconds);
    // Year 4001 and year 1 of the common era, as the platform gives them.
    static constexpr Date distantFuture() { return dateWithTimeIntervalSinceReferenceDate(63113904000.0); }
    static constexpr Date distantPast() { return dateWithTimeIntervalSinceReferenceDate(-63114076800.0); }

    constexpr double timeIntervalSince1970() const { return secondsSince1970; }
    constexpr double timeIntervalSinceReferenceDate() const {
        return secondsSince1970 - kTimeIntervalBetween1970AndReferenceDate;
    }
    constexpr double timeIntervalSinceDate(const Date& other) const {
        return secondsSince1970 - other.secondsSince1970;
    }
    double timeIntervalSinceNow() const;
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(secondsSince1970 + seconds); }

    constexpr const Date& earlierDate(const Date& other) const { return other < *this ? other : *this; }
    constexpr const Date& laterDate(const Date& other) const { return other > *this ? other : *this; }
    constexpr bool isEqualToDate(const Date& other) const { return secondsSince1970 == other.secondsSince1970; }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;
};
