#include "Platform/System/CLGeocoder.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSearchRadiusMetres = 1000.0;

double distanceMetres(double lat1, double lng1, double lat2, double lng2) {
    constexpr double kEarthRadius = 6371000.0;
    constexpr double kRad = M_PI / 180.0;
    double dLat = (lat2 - lat1) * kRad;
    double dLng = (lng2 - lng1) * kRad;
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<std::string> part(const nlohmann::json& place, const char* key) {
    if (place.contains(key) && place[key].is_string() && !place[key].get<std::string>().empty()) {
        return place[key].get<std::string>();
    }
    return std::nullopt;
}
}  // namespace

std::vector<CLPlacemark> CLGeocoder::placesNear(const CLLocation& location) {
    auto places = NSUserDefaults::standardUserDefaults().objectForKey(kHXLocationPlacesKey);
    std::vector<std::pair<double, CLPlacemark>> found;
    if (places.is_array()) {
        for (const auto& place : places) {
            if (!place.is_object() || !place.contains("latitude") || !place.contains("longitude") ||
                !place["latitude"].is_number() || !place["longitude"].is_number()) {
                continue;
            }
            double d = distanceMetres(location.latitude, location.longitude, place["latitude"].get<double>(),
                                      place["longitude"].get<double>());
            if (d > kSearchRadiusMetres) continue;
            CLPlacemark mark{part(place, "subThoroughfare"), part(place, "thoroughfare"), part(place, "subLocality"),
                             part(place, "locality"),        part(place, "administrativeArea"), part(place, "country")};
            found.emplace_back(d, mark);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CLPlacemark> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

void CLGeocoder::reverseGeocodeLocationCompletionHandler(const CLLocation& location, CompletionHandler handler) {
    auto places = placesNear(location);
    NSRunLoop::currentRunLoop()->performBlock([handler, places] {
        if (!handler) return;
        if (places.empty()) {
            handler(places, CLError{"kCLErrorDomain", 8});
        } else {
            handler(places, std::nullopt);
        }
    });
}
