#pragma once
// A position fix: coordinates in degrees, accuracies in metres (negative: unknown), and when it
// was taken.

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>

struct CLLocation {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    Date timestamp;
};

// What a location failure reports: the domain "kCLErrorDomain", code 1 when the user refused
// access, 0 when the position is unknown.
struct CLError {
    std::string domain = "kCLErrorDomain";
    int code = 0;
    std::string description() const {
        return "Error Domain=" + domain + " Code=" + std::to_string(code);
    }
};
