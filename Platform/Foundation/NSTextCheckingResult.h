// One match of a regular expression or a data detector. Ranges count UTF-16 code units.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSURL.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using NSTextCheckingType = std::uint64_t;
inline constexpr NSTextCheckingType NSTextCheckingTypeAddress = 1ULL << 4;
inline constexpr NSTextCheckingType NSTextCheckingTypeLink = 1ULL << 5;
inline constexpr NSTextCheckingType NSTextCheckingTypePhoneNumber = 1ULL << 11;
inline constexpr NSTextCheckingType NSTextCheckingTypeRegularExpression = 1ULL << 10;

// Keys of an address match's components.
inline constexpr const char* NSTextCheckingStreetKey = "Street";
inline constexpr const char* NSTextCheckingCityKey = "City";
inline constexpr const char* NSTextCheckingStateKey = "State";
inline constexpr const char* NSTextCheckingZIPKey = "ZIP";
inline constexpr const char* NSTextCheckingCountryKey = "Country";

struct NSTextCheckingResult {
    NSTextCheckingType resultType = NSTextCheckingTypeRegularExpression;
    // ranges[0] is the whole match, ranges[i] capture group i ({NSNotFound, 0} when it took no part).
    std::vector<NSRange> ranges;
    // A link's address (mailto: for e-mail addresses, http:// added to bare domains).
    std::optional<NSURL> URL;
    // A phone number as written in the text.
    std::string phoneNumber;
    // An address's parts under the NSTextChecking...Key names; absent parts have no entry.
    std::map<std::string, std::string> addressComponents;

    NSRange range() const { return ranges.empty() ? NSRange{NSNotFound, 0} : ranges[0]; }
    std::size_t numberOfRanges() const { return ranges.size(); }
    NSRange rangeAtIndex(std::size_t index) const {
        return index < ranges.size() ? ranges[index] : NSRange{NSNotFound, 0};
    }
};
