// The device's time zone: the host's (TZ or the system setting), replaceable for the whole process.
#pragma once

#include <cstdint>
#include <string>

class NSTimeZone {
public:
    // An Olson id such as "Europe/Rome", or "UTC".
    static std::string defaultTimeZoneName();
    // Replaces the time zone; "" goes back to the host's. An unknown id reads as UTC.
    static void setDefaultTimeZoneName(const std::string& name);
    // Seconds east of UTC at the given time (seconds since 1970), daylight saving included.
    static int secondsFromGMTForTimeInterval(double secondsSince1970);
    static std::uint64_t generation();
};
