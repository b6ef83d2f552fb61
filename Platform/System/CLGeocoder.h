#pragma once
// Stand-in for reverse geocoding: the places it knows are a setting (user defaults
// "HXLocationPlaces": a list of {"latitude", "longitude", and the place's parts "subThoroughfare",
// "thoroughfare", "subLocality", "locality", "administrativeArea", "country"}); a position within
// 1 km of one of them finds it, any other finds nothing. The answer comes on the run loop of the
// asking thread.

#include "Platform/System/CLLocation.h"
#include "Platform/System/CLPlacemark.h"

#include <functional>
#include <optional>
#include <vector>

inline constexpr const char* kHXLocationPlacesKey = "HXLocationPlaces";

class CLGeocoder {
public:
    using CompletionHandler = std::function<void(const std::vector<CLPlacemark>& placemarks, const std::optional<CLError>& error)>;
    void reverseGeocodeLocationCompletionHandler(const CLLocation& location, CompletionHandler handler);
    // The places the setting gives for a position, nearest first.
    static std::vector<CLPlacemark> placesNear(const CLLocation& location);
};
