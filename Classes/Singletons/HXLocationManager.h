#pragma once
// The device's position on demand: a burst of location updates at most 10 s long that stops by
// itself once a precise fix arrives, the last accepted fix, its reverse-geocoded place, and a
// one-line text of where the user is. Starting, fixes, failures and permission changes all run on
// the background run-loop thread; the notifications are posted there.

#include "Platform/System/CLGeocoder.h"
#include "Platform/System/CLLocationManager.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kHXLocationUpdated = "kHXLocationUpdated";
inline constexpr const char* kHXPlacemarkUpdated = "kHXPlacemarkUpdated";
inline constexpr const char* kHXLocationError = "kHXLocationError";
inline constexpr const char* kHXLocManLastLatKey = "HXLocManLastLat";
inline constexpr const char* kHXLocManLastLngKey = "HXLocManLastLng";

class HXLocationManager : public CLLocationManagerDelegate, public std::enable_shared_from_this<HXLocationManager> {
public:
    static constexpr double kUpdateBurstSeconds = 10.0;
    static constexpr double kDistanceFilterMetres = 500.0;
    static constexpr double kPreciseAccuracyMetres = 10.0;
    static constexpr double kStaleFixSeconds = 4.0;

    static std::shared_ptr<HXLocationManager> sharedManager();

    void startLocationUpdatesBackground();
    void startLocationUpdates();
    void stopLocationUpdates();
    std::string locationDescription() const;
    void getPlacemark();

    void locationManagerDidUpdateToLocationFromLocation(CLLocationManager& manager, const CLLocation& newLocation,
                                                        const std::optional<CLLocation>& oldLocation) override;
    void locationManagerDidFailWithError(CLLocationManager& manager, const CLError& error) override;
    void locationManagerDidChangeAuthorizationStatus(CLLocationManager& manager, int status) override;

    std::optional<CLLocation> lastKnownLocation() const;
    void setLastKnownLocation(const std::optional<CLLocation>& location);
    std::optional<CLPlacemark> lastPlacemark() const;
    void setLastPlacemark(const std::optional<CLPlacemark>& placemark);

    // The platform location manager, once the first start made it.
    std::shared_ptr<CLLocationManager> locControl() const;

    static void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CLLocationManager> locControl_;
    std::shared_ptr<CLGeocoder> geocoder_;
    std::optional<CLLocation> lastKnownLocation_;
    std::optional<CLPlacemark> lastPlacemark_;
};
