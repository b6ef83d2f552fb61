#include "Classes/Controllers/Chat/FoursquareManager.h"

#include "Classes/Controllers/Chat/HXLocationPickerViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <cstdio>

namespace {

std::mutex gSharedMutex;
std::shared_ptr<FoursquareManager> gShared;

std::string setting(const char* key, const char* fallback) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    return fallback;
}

}  // namespace

std::shared_ptr<FoursquareManager> FoursquareManager::sharedManager() {
    std::lock_guard<std::mutex> guard(gSharedMutex);
    if (!gShared) gShared = std::make_shared<FoursquareManager>();
    return gShared;
}

void FoursquareManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(gSharedMutex);
    gShared.reset();
}

std::string FoursquareManager::baseURL() {
    std::string base = setting(kHXFoursquareBaseURLKey, "https://api.foursquare.com");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string FoursquareManager::requestURL(double latitude, double longitude, const std::optional<std::string>& query) {
    // The application's credentials with the service; settings whose defaults are its own.
    const std::string id = setting(kHXFoursquareClientIdKey, "HXV4N7QK2M9PL3R8TB6WZ1YC5D0FJ4GS7E2UA9NXK3QM8LB6");
    const std::string secret = setting(kHXFoursquareClientSecretKey, "Q7ZP2LM4XK9RB3TN6WC1VD8YF5HJ0GS4AE7UQ2NK9MX3LB6T");
    char ll[96];
    std::snprintf(ll, sizeof ll, "%f,%f", latitude, longitude);
    std::string url = baseURL() + "/v2/venues/search?v=20140707&ll=" + ll;
    if (query) url += "&query=" + NSStringHXAdditions::encodedURLParameterString(*query);
    url += "&client_id=" + NSStringHXAdditions::encodedURLParameterString(id) +
           "&client_secret=" + NSStringHXAdditions::encodedURLParameterString(secret);
    return url;
}

nlohmann::json FoursquareManager::nearbyVenues() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastResults_;
}

nlohmann::json FoursquareManager::lastSearchResults() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastSearchResults_;
}

std::optional<CLLocation> FoursquareManager::requestLocation() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requestLocation_;
}

nlohmann::json FoursquareManager::processVenueResponseData(const std::string& data) {
    auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    return processVenueResponseData(parsed);
}

nlohmann::json FoursquareManager::processVenueResponseData(const nlohmann::json& object) {
    if (object.is_string()) return processVenueResponseData(object.get<std::string>());
    if (!object.is_object()) return nullptr;
    auto response = object.find("response");
    if (response == object.end() || !response->is_object()) return nullptr;
    auto venues = response->find("venues");
    if (venues == response->end() || !venues->is_array()) return nullptr;
    return *venues;
}

void FoursquareManager::send(const std::string& url, std::function<void(const nlohmann::json&)> success,
                             std::function<void()> failure) {
    Net::HTTPRequest request;
    request.method = "GET";
    request.url = url;
    // The plain client's task: no token, no request line with the query (it carries the secret),
    // no count toward the session's bad-answer limit.
    auto& client = HXAPIClient::sharedClient();
    auto task = client.Net::HTTPClient::HTTPRequestOperationWithRequestSuccessFailure(
        request,
        [success](const std::shared_ptr<Net::HTTPTask>& task) { success(processVenueResponseData(task->responseData())); },
        [failure](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
            HXLog("venue search failed: %s %d (HTTP %d)", error.domain, error.code, task ? task->statusCode() : 0);
            failure();
        });
    client.enqueueHTTPRequestOperation(task);
}

void FoursquareManager::refreshVenuesForLocationWithFinishBlock(const std::optional<CLLocation>& location,
                                                                FinishBlock finish) {
    if (!location) return;
    std::optional<CLLocation> previous;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        previous = requestLocation_;
        const CLLocation from = requestLocation_.value_or(CLLocation{});
        const double miles = HXLocationPickerViewController::distanceBetweenCoordinates(
            location->latitude, location->longitude, from.latitude, from.longitude, 'M');
        if (miles < kRefreshDistanceMiles) {
            if (finish) finish(nullptr, false);
            return;
        }
        requestLocation_ = location;
    }
    std::weak_ptr<FoursquareManager> weak = sharedManager();
    const CLLocation sent = *location;
    send(
        requestURL(location->latitude, location->longitude, std::nullopt),
        [weak, finish](const nlohmann::json& venues) {
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> guard(self->mutex_);
                self->lastResults_ = venues;
            }
            DispatchQueue::main()->async([finish, venues] {
                if (finish) finish(venues, false);
            });
        },
        [weak, finish, previous, sent] {
            // A failed request does not count as asked: the same spot is asked again next time.
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> guard(self->mutex_);
                if (self->requestLocation_ && self->requestLocation_->latitude == sent.latitude &&
                    self->requestLocation_->longitude == sent.longitude)
                    self->requestLocation_ = previous;
            }
            DispatchQueue::main()->async([finish] {
                if (finish) finish(nullptr, true);
            });
        });
}

void FoursquareManager::searchVenuesNearLocationWithSearchStringWithFinishBlock(const std::optional<CLLocation>& location,
                                                                                const std::string& text,
                                                                                FinishBlock finish) {
    (void)location;   // centred on the latest nearby request, like the list it refines
    const CLLocation centre = requestLocation().value_or(CLLocation{});
    std::weak_ptr<FoursquareManager> weak = sharedManager();
    send(
        requestURL(centre.latitude, centre.longitude, text),
        [weak, finish](const nlohmann::json& venues) {
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> guard(self->mutex_);
                self->lastSearchResults_ = venues;
            }
            DispatchQueue::main()->async([finish, venues] {
                if (finish) finish(venues, false);
            });
        },
        [finish] {
            DispatchQueue::main()->async([finish] {
                if (finish) finish(nullptr, true);
            });
        });
}

std::optional<std::string> FoursquareManager::closestVenueName() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closestVenueName_ && lastResults_.is_array() && !lastResults_.empty()) {
        std::vector<nlohmann::json> venues(lastResults_.begin(), lastResults_.end());
        auto distance = [](const nlohmann::json& v) {
            auto d = v.is_object() ? v.find("distance") : v.end();
            return (v.is_object() && d != v.end() && d->is_number()) ? d->get<double>() : 1e300;
        };
        std::stable_sort(venues.begin(), venues.end(),
                         [&](const nlohmann::json& a, const nlohmann::json& b) { return distance(a) < distance(b); });
        const auto& first = venues.front();
        if (first.is_object() && first.contains("name") && first["name"].is_string())
            closestVenueName_ = first["name"].get<std::string>();
    }
    return closestVenueName_;
}

bool FoursquareManager::resultsAreNearbyThisLocation(const CLLocation& location) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!resultsLocation_) return false;
    return HXLocationPickerViewController::distanceBetweenCoordinates(location.latitude, location.longitude,
                                                                      resultsLocation_->latitude, resultsLocation_->longitude,
                                                                      'M') < kNearbyMiles;
}

bool FoursquareManager::foursquareAppInstalled() const {
    return UIApplication::sharedApplication()->canOpenURL("foursquare://venue/666");
}
