/*
 * Answers what depends on the present moment from PlatformClock; timeIntervalSinceNow is negative
 * for a past date.
 */
#include "Platform/Foundation/Date.h"

#include "Platform/Foundation/PlatformClock.h"

Date Date::now() { return Date(PlatformClock::now()); }

Date Date::dateWithTimeIntervalSinceNow(double seconds) { return Date(PlatformClock::now() + seconds); }

double Date::timeIntervalSinceNow() const { return secondsSince1970 - PlatformClock::now(); }
