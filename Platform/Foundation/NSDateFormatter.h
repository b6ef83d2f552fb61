// Dates to text and back with ICU, in the current locale and time zone unless set otherwise.
//
// Patterns are UTS #35 (ICU): note that "YYYY" is the week-based year, which differs from the calendar
// year "yyyy" in the last days of December and the first days of January.
//
// One formatter may be shared by any number of threads: each call takes the formatter's own lock. A
// formatter that follows the current locale or time zone remakes its ICU formatter when either changes.
#pragma once

#include "Platform/Foundation/Date.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class NSDateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    NSDateFormatter();
    ~NSDateFormatter();
    NSDateFormatter(const NSDateFormatter&) = delete;
    NSDateFormatter& operator=(const NSDateFormatter&) = delete;

    void setDateFormat(const std::string& pattern);
    std::string dateFormat() const;
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    // An ICU locale id ("en_US_POSIX" for fixed machine formats); "" follows the current locale.
    void setLocaleIdentifier(const std::string& identifier);
    // An Olson id or "UTC"; "" follows the current time zone.
    void setTimeZoneName(const std::string& name);

    std::string stringFromDate(const Date& date) const;
    // None when the text does not match the pattern as a whole.
    std::optional<Date> dateFromString(std::string_view text) const;

    static std::string localizedStringFromDate(const Date& date, Style dateStyle, Style timeStyle);

private:
    struct Impl;
    void invalidate();
    mutable std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
};
