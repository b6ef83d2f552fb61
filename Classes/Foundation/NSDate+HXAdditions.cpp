/*
 * Turns dates into display text by comparing them with the current time. The age in seconds picks
 * the form: a relative text from the localized strings, or one of two fixed formats. Both
 * formatters are shared by the whole process and are only read once they are set up.
 */
#include "Classes/Foundation/NSDate+HXAdditions.h"

#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"

#include <cmath>

namespace NSDateHXAdditions {

namespace {

// One formatter each for the whole process, made on first use (thread-safe static initialisation);
// each follows the device's locale and time zone.
const NSDateFormatter& timeFormatter() {
    // The format is set inside the initialiser of the outer static, so it happens once, before any
    // caller gets the formatter.
    static const NSDateFormatter& formatter = [] () -> const NSDateFormatter& {
        static NSDateFormatter instance;
        instance.setDateFormat("h:mm a");
        return instance;
    }();
    return formatter;
}

const NSDateFormatter& dateFormatter() {
    static const NSDateFormatter& formatter = [] () -> const NSDateFormatter& {
        static NSDateFormatter instance;
        instance.setDateFormat("MMM d, yyyy");
        return instance;
    }();
    return formatter;
}

std::string counted(double elapsed, double unit, const char* singularKey, const char* pluralKey) {
    // Rounds to the nearest unit, then picks the key: 80 seconds is 1 minute (singular), 100
    // seconds is 2. Callers pass at least one whole unit, so n is never 0.
    long long n = std::llround(elapsed / unit);
    return NSString::stringWithFormat(NSLocalizedString(n == 1 ? singularKey : pluralKey), n);
}

}  // namespace

std::string justTimeOrJustDateString(const Date& date) {
    if (Date::now().timeIntervalSince1970() - date.timeIntervalSince1970() < 86400.0) {
        return shortTimeFormat(date);
    }
    return shortDateFormat(date);
}

std::string friendlyString(const Date& date) {
    double elapsed = Date::now().timeIntervalSince1970() - date.timeIntervalSince1970();
    // A date in the future has a negative age and lands here too.
    if (elapsed < 60.0) {
        return NSLocalizedString("time-friendly-just-now");
    }
    if (elapsed < 3600.0) {
        return counted(elapsed, 60.0, "time-friendly-minute-ago", "time-friendly-minutes-ago");
    }
    if (elapsed < 86400.0) {
        return counted(elapsed, 3600.0, "time-friendly-hour-ago", "time-friendly-hours-ago");
    }
    if (elapsed < 2629743.0) {
        return counted(elapsed, 86400.0, "time-friendly-day-ago", "time-friendly-days-ago");
    }
    return shortDateFormat(date);
}

std::string shortTimeFormat(const Date& date) { return timeFormatter().stringFromDate(date); }

std::string shortDateFormat(const Date& date) { return dateFormatter().stringFromDate(date); }

}  // namespace NSDateHXAdditions
