#pragma once
// The process-wide client of the venue-search service: the venues around the user's position for
// the location picker (not asked again while the position has moved less than 0.05 miles), text
// searches for venues, and the latest answers. Requests are plain GETs of the shared HTTP client
// to the service's own address; they carry no session token, and a failure is never counted
// toward the session's bad-answer limit. The client id and secret are settings and never logged.

#include "Platform/System/CLLocation.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kHXFoursquareBaseURLKey = "HXFoursquareBaseURL";
inline constexpr const char* kHXFoursquareClientIdKey = "HXFoursquareClientId";
inline constexpr const char* kHXFoursquareClientSecretKey = "HXFoursquareClientSecret";

class FoursquareManager {
public:
    static constexpr double kRefreshDistanceMiles = 0.05;
    static constexpr double kNearbyMiles = 10;

    // Venues (an array, or null) and whether the request failed.
    using FinishBlock = std::function<void(const nlohmann::json& venues, bool failed)>;

    static std::shared_ptr<FoursquareManager> sharedManager();
    static void resetForTesting();

    nlohmann::json nearbyVenues() const;
    nlohmann::json lastSearchResults() const;
    void refreshVenuesForLocationWithFinishBlock(const std::optional<CLLocation>& location, FinishBlock finish);
    void searchVenuesNearLocationWithSearchStringWithFinishBlock(const std::optional<CLLocation>& location,
                                                                 const std::string& text, FinishBlock finish);
    static nlohmann::json processVenueResponseData(const nlohmann::json& dataOrDictionary);
    static nlohmann::json processVenueResponseData(const std::string& data);
    std::optional<std::string> closestVenueName();
    bool resultsAreNearbyThisLocation(const CLLocation& location) const;
    bool foursquareAppInstalled() const;

    // The service's address and the request URL of a query (for the client and its tests).
    static std::string baseURL();
    static std::string requestURL(double latitude, double longitude, const std::optional<std::string>& query);
    std::optional<CLLocation> requestLocation() const;

private:
    void send(const std::string& url, std::function<void(const nlohmann::json& venues)> success,
              std::function<void()> failure);

    mutable std::mutex mutex_;
    nlohmann::json lastResults_;
    nlohmann::json lastSearchResults_;
    std::optional<std::string> closestVenueName_;
    std::optional<CLLocation> requestLocation_;
    std::optional<CLLocation> resultsLocation_;
};
