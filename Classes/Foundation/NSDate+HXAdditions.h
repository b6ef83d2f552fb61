// How dates are shown: relative texts, a short time and a short date, in the device's locale and zone.
#pragma once

#include "Platform/Foundation/Date.h"

#include <string>

namespace NSDateHXAdditions {

// The short time when the date lies less than a day before now (or in the future), else the short date.
std::string justTimeOrJustDateString(const Date& date);
// "Just now", "5 minutes ago", "3 hours ago", "2 days ago", then the short date from about 30.4 days on.
std::string friendlyString(const Date& date);
// "h:mm a": 9:05 PM.
std::string shortTimeFormat(const Date& date);
// "MMM d, yyyy": Dec 30, 2013 (the calendar year, not the week-based year).
std::string shortDateFormat(const Date& date);

}  // namespace NSDateHXAdditions
