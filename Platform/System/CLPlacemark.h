#pragma once
// A place found for a position; every part may be missing.

#include <optional>
#include <string>

struct CLPlacemark {
    std::optional<std::string> subThoroughfare;  // house number
    std::optional<std::string> thoroughfare;     // street
    std::optional<std::string> subLocality;      // district
    std::optional<std::string> locality;         // city
    std::optional<std::string> administrativeArea;
    std::optional<std::string> country;
};
