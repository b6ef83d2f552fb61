// Finds links, phone numbers and postal addresses in text.
//
// Links: addresses with a scheme (http, https, ftp), "mailto:" addresses and bare e-mail addresses
// (given a "mailto:" URL), "www." names and bare domain names under common top-level domains (given an
// "http://" URL). Trailing punctuation and an unbalanced closing bracket are not part of a link.
// Phone numbers: libphonenumber's matcher, with the current locale's region as the default region
// ("US" when the locale has none), at its "valid" leniency.
// Addresses (a heuristic, as no library reads them): a house number, up to five words and a street
// suffix ("Street", "St", "Avenue", "Road", "Broadway", ...), optionally followed by an apartment or
// suite, a city of capitalised words, a two-letter US state code, a ZIP code and a country ("USA",
// "United States"), separated by commas or blanks.
#pragma once

#include "Platform/Foundation/NSTextCheckingResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NSDataDetector {
public:
    // None when no supported type is asked for.
    static std::optional<NSDataDetector> dataDetectorWithTypes(NSTextCheckingType types);

    NSTextCheckingType checkingTypes() const { return types_; }
    // Matches in text order; a link never overlaps a phone number or an address found earlier in the text.
    std::vector<NSTextCheckingResult> matchesInString(std::string_view text) const;
    std::optional<NSTextCheckingResult> firstMatchInString(std::string_view text) const;
    // Used by tests and by callers that know the number's country: "" is the current locale's region.
    void setDefaultPhoneRegion(const std::string& region) { phoneRegion_ = region; }

    // The fewest digits of a valid phone number of any country (its national number, leading
    // zeros included); text with fewer is not searched for one. The tests hold it to the phone
    // number library's rules.
    static constexpr std::size_t kFewestPhoneNumberDigits = 4;

private:
    NSTextCheckingType types_ = 0;
    std::string phoneRegion_;
};
