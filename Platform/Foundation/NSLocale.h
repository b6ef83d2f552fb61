// The device's current locale. Read from the environment (LC_ALL, LC_MESSAGES, LANG) once; a device
// without one, or with the C locale, is "en_US". Tests set it with setCurrentLocaleIdentifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class NSLocale {
public:
    // An ICU locale id such as "en_US" or "it_IT".
    static std::string currentLocaleIdentifier();
    // The locale's two-letter region code in upper case, none when the locale names no region.
    static std::optional<std::string> currentCountryCode();
    static std::string currentLanguageCode();
    // Replaces the current locale for the whole process; "" goes back to the environment's.
    static void setCurrentLocaleIdentifier(const std::string& identifier);
    // Rises on every change, so that caches made for one locale can tell they are stale.
    static std::uint64_t generation();
};
