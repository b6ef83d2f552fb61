/*
 * Answers which locale is current: an identifier set by the program, else one taken from the
 * environment. A mutex guards the identifier, and an atomic generation lets caches such as
 * NSDateFormatter's notice a change without taking it.
 */
#include "Platform/Foundation/NSLocale.h"

#include <unicode/locid.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& localeMutex() {
    // Never destroyed: threads still running at exit may ask.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Callers must hold localeMutex() while they use the reference. Empty means no override.
std::string& overrideIdentifier() {
    static auto* identifier = new std::string;
    return *identifier;
}

std::atomic<std::uint64_t>& localeGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

std::string environmentIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string text(value);
        // "en_GB.UTF-8@euro" -> "en_GB"
        std::size_t cut = text.find_first_of(".@");
        if (cut != std::string::npos) {
            text.erase(cut);
        }
        // Ends the search instead of trying the next variable: LC_ALL=C with LANG=de_DE gives
        // "en_US", and so does "C.UTF-8" once cut.
        if (text.empty() || text == "C" || text == "POSIX") {
            break;
        }
        return text;
    }
    return "en_US";
}

}  // namespace

std::string NSLocale::currentLocaleIdentifier() {
    std::lock_guard<std::mutex> lock(localeMutex());
    if (!overrideIdentifier().empty()) {
        return overrideIdentifier();
    }
    // The environment is read once, on the first call without an override; later changes to it go
    // unnoticed.
    static const auto* fromEnvironment = new std::string(environmentIdentifier());
    return *fromEnvironment;
}

std::optional<std::string> NSLocale::currentCountryCode() {
    icu::Locale locale(currentLocaleIdentifier().c_str());
    std::string country = locale.getCountry();
    // "en_GB" gives "GB"; "en" has no region and "es_419" a three-digit one, so both give none.
    if (country.size() != 2) {
        return std::nullopt;
    }
    return country;
}

std::string NSLocale::currentLanguageCode() {
    icu::Locale locale(currentLocaleIdentifier().c_str());
    return locale.getLanguage();
}

void NSLocale::setCurrentLocaleIdentifier(const std::string& identifier) {
    {
        std::lock_guard<std::mutex> lock(localeMutex());
        // An empty identifier returns to the environment's locale.
        overrideIdentifier() = identifier;
    }
    // Raised after the identifier is stored, so whoever sees the new number also reads the new
    // identifier.
    localeGeneration().fetch_add(1);
}

std::uint64_t NSLocale::generation() { return localeGeneration().load(); }
