/*
 * Looks up the address parts through a fixed key list, so that list sets their order and other
 * components never reach the text.
 */
#include "Classes/Foundation/NSTextCheckingResult+HXAdditions.h"

#include "Platform/Foundation/NSString.h"

namespace NSTextCheckingResultHXAdditions {

std::optional<std::string> addressString(const NSTextCheckingResult& match) {
    if (match.addressComponents.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const char* key : {NSTextCheckingStreetKey, NSTextCheckingCityKey, NSTextCheckingStateKey,
                            NSTextCheckingCountryKey}) {
        auto it = match.addressComponents.find(key);
        if (it != match.addressComponents.end() && !it->second.empty()) {
            parts.push_back(it->second);
        }
    }
    // Components holding none of these four keys give an empty text here, not none.
    return NSString::componentsJoinedByString(parts, ", ");
}

}  // namespace NSTextCheckingResultHXAdditions
