/*
 * Runs the platform location manager in short bursts and turns accepted fixes into coordinates, a
 * place and a line of text. A start goes to the background run-loop thread, which sets the
 * delegate and schedules a stop; fixes come back through the delegate methods, are stored,
 * announced and handed to the geocoder, whose answer fills in the place. The shared state sits
 * behind mutex_, which is not recursive, so methods copy what they need and release it before
 * calling out. A shared_ptr must own the object, because its callbacks are built from
 * weak_from_this and shared_from_this.
 */
#include "Classes/Singletons/HXLocationManager.h"

#include "Classes/Singletons/HXBackgroundManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <cmath>
#include <cstdio>

namespace {
std::mutex sharedMutex;
std::shared_ptr<HXLocationManager>& sharedSlot() {
    static std::shared_ptr<HXLocationManager> slot;
    return slot;
}

// Absent and empty parts count alike, so locationDescription leaves no stray commas or blanks.
bool has(const std::optional<std::string>& s) { return s && !s->empty(); }
}  // namespace

std::shared_ptr<HXLocationManager> HXLocationManager::sharedManager() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<HXLocationManager>();
    return slot;
}

// Code still holding the earlier shared pointer goes on using the old manager.
void HXLocationManager::resetForTesting() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    sharedSlot() = std::make_shared<HXLocationManager>();
}

void HXLocationManager::startLocationUpdatesBackground() {
    std::shared_ptr<CLLocationManager> control;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Made at the first start and reused by later bursts.
        if (!locControl_) {
            locControl_ = CLLocationManager::create();
            geocoder_ = std::make_shared<CLGeocoder>();
        }
        // Copied out so that the calls below run without mutex_, which the delegate methods take
        // again through the accessors.
        control = locControl_;
    }
    control->setDelegate(weak_from_this());
    control->setDesiredAccuracy(kCLLocationAccuracyBest);
    control->setDistanceFilter(kDistanceFilterMetres);
    control->startUpdatingLocation();
    // Earlier stops stay scheduled: a restart within the burst still ends at the first deadline.
    std::weak_ptr<HXLocationManager> weak = weak_from_this();
    // The weak pointer lets the manager die before the deadline; the late block then does nothing.
    performBlockAfterDelay(kUpdateBurstSeconds, [weak] {
        if (auto self = weak.lock()) self->stopLocationUpdates();
    });
}

void HXLocationManager::startLocationUpdates() {
    auto self = shared_from_this();
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [self] { self->startLocationUpdatesBackground(); },
                    false);
}

void HXLocationManager::stopLocationUpdates() {
    if (auto control = locControl()) control->stopUpdatingLocation();
}

std::shared_ptr<CLLocationManager> HXLocationManager::locControl() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return locControl_;
}

// Tries the most detailed wording first and falls back step by step. With number "12", street
// "Main St", no sub-locality and locality "Springfield" it gives "12 Main St, Springfield". A
// place without usable parts gives an empty text, not the coordinates; those, with six decimals,
// appear only while there is no place.
std::string HXLocationManager::locationDescription() const {
    auto place = lastPlacemark();
    if (place) {
        const auto& p = *place;
        if (has(p.subThoroughfare) && has(p.thoroughfare) && has(p.subLocality)) {
            return *p.subThoroughfare + " " + *p.thoroughfare + ", " + *p.subLocality;
        }
        if (has(p.subThoroughfare) && has(p.thoroughfare) && has(p.locality)) {
            return *p.subThoroughfare + " " + *p.thoroughfare + ", " + *p.locality;
        }
        if (has(p.subLocality) && has(p.administrativeArea)) return *p.subLocality + ", " + *p.administrativeArea;
        if (has(p.locality) && has(p.administrativeArea)) return *p.locality + ", " + *p.administrativeArea;
        if (has(p.administrativeArea)) return *p.administrativeArea;
        if (has(p.country)) return *p.country;
        return "";
    }
    if (auto fix = lastKnownLocation()) {
        char text[96];
        std::snprintf(text, sizeof text, "%f, %f", fix->latitude, fix->longitude);
        return text;
    }
    return "";
}

void HXLocationManager::getPlacemark() {
    auto fix = lastKnownLocation();
    if (!fix) return;
    std::shared_ptr<CLGeocoder> geocoder;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The geocoder may not exist yet if a fix was set through setLastKnownLocation before the
        // first start.
        geocoder = geocoder_ ? geocoder_ : (geocoder_ = std::make_shared<CLGeocoder>());
    }
    std::weak_ptr<HXLocationManager> weak = weak_from_this();
    geocoder->reverseGeocodeLocationCompletionHandler(
        *fix, [weak](const std::vector<CLPlacemark>& places, const std::optional<CLError>&) {
            auto self = weak.lock();
            if (!self) return;
            if (!places.empty()) {
                self->setLastPlacemark(places.front());
                NSNotificationCenter::defaultCenter().postNotificationName(kHXPlacemarkUpdated, nullptr);
            } else {
                // An empty answer, with or without an error, clears the place and posts nothing.
                self->setLastPlacemark(std::nullopt);
            }
        });
}

void HXLocationManager::locationManagerDidUpdateToLocationFromLocation(CLLocationManager& manager,
                                                                       const CLLocation& newLocation,
                                                                       const std::optional<CLLocation>&) {
    // A past fix gives a negative age, cut to whole seconds: 4.9 s old becomes -4 and passes the
    // limit of 4, while 5 s old is dropped.
    double age = std::trunc(newLocation.timestamp.timeIntervalSinceDate(Date::now()));
    if (std::fabs(age) > kStaleFixSeconds) return;
    // Core Location marks an invalid accuracy with a negative value, hence the lower bounds. A
    // less precise fix is still stored below; it just lets the burst go on.
    if (newLocation.horizontalAccuracy >= 0 && newLocation.horizontalAccuracy < kPreciseAccuracyMetres &&
        newLocation.verticalAccuracy >= 0 && newLocation.verticalAccuracy < kPreciseAccuracyMetres) {
        manager.stopUpdatingLocation();
    }
    HXLog("updated location");
    setLastKnownLocation(newLocation);
    // Cleared before the notification, so observers don't pair the new coordinates with the old
    // place.
    setLastPlacemark(std::nullopt);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXLocationUpdated, nullptr);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(static_cast<float>(newLocation.latitude), kHXLocManLastLatKey);
    defaults.setObjectForKey(static_cast<float>(newLocation.longitude), kHXLocManLastLngKey);
    defaults.synchronize();
    getPlacemark();
}

void HXLocationManager::locationManagerDidFailWithError(CLLocationManager&, const CLError& error) {
    NSNotificationCenter::defaultCenter().postNotificationName(kHXLocationError, nullptr);
    // Code 1 in this domain is Core Location's denial by the user; it changes the log text only.
    if (error.domain == "kCLErrorDomain" && error.code == 1) {
        HXLog("error with location (they said no): %s", error.description().c_str());
    } else {
        HXLog("some other error with location %s", error.description().c_str());
    }
}

// Only status 3 restarts the updates, stopping a running burst first.
void HXLocationManager::locationManagerDidChangeAuthorizationStatus(CLLocationManager&, int status) {
    if (status != 3) return;
    stopLocationUpdates();
    startLocationUpdates();
}

std::optional<CLLocation> HXLocationManager::lastKnownLocation() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastKnownLocation_;
}

void HXLocationManager::setLastKnownLocation(const std::optional<CLLocation>& location) {
    std::lock_guard<std::mutex> guard(mutex_);
    lastKnownLocation_ = location;
}

std::optional<CLPlacemark> HXLocationManager::lastPlacemark() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastPlacemark_;
}

void HXLocationManager::setLastPlacemark(const std::optional<CLPlacemark>& placemark) {
    std::lock_guard<std::mutex> guard(mutex_);
    lastPlacemark_ = placemark;
}
