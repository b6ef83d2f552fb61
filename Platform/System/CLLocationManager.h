#pragma once
// Stand-in for the platform's location services. There is no positioning hardware here: the
// current position is a setting (user defaults "HXLocationCurrentPosition": {"latitude",
// "longitude", "horizontal_accuracy", "vertical_accuracy"}), and the user's permission is the
// setting "HXLocationAuthorizationStatus" (0 not determined, 1 restricted, 2 denied, 3
// authorised; 3 when unset). Starting updates delivers the current position, stamped now, to the
// delegate on the run loop of the thread that started them (or a failure: code 1 when access is
// denied, 0 without a position). Tests hand further fixes to `deliverLocation`.

#include "Platform/System/CLLocation.h"

#include <atomic>
#include <memory>
#include <mutex>

inline constexpr const char* kHXLocationCurrentPositionKey = "HXLocationCurrentPosition";
inline constexpr const char* kHXLocationAuthorizationStatusKey = "HXLocationAuthorizationStatus";
inline constexpr double kCLLocationAccuracyBest = -1;

class CLLocationManager;

class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateToLocationFromLocation(CLLocationManager&, const CLLocation& /*newLocation*/,
                                                                const std::optional<CLLocation>& /*oldLocation*/) {}
    virtual void locationManagerDidFailWithError(CLLocationManager&, const CLError&) {}
    virtual void locationManagerDidChangeAuthorizationStatus(CLLocationManager&, int /*status*/) {}
};

class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
public:
    static std::shared_ptr<CLLocationManager> create();

    void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate);
    void setDesiredAccuracy(double accuracy) { desiredAccuracy_ = accuracy; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    double distanceFilter() const { return distanceFilter_; }

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return updating_.load(); }

    static int authorizationStatus();
    // Changes the permission and tells the delegate of every live manager, on its run loop.
    static void setAuthorizationStatus(int status);

    // Hands a fix to the delegate (on the manager's run loop) while updates run.
    void deliverLocation(const CLLocation& location);

    CLLocationManager() = default;

private:
    std::mutex mutex_;
    std::weak_ptr<CLLocationManagerDelegate> delegate_;
    std::shared_ptr<class NSRunLoop> runLoop_;
    std::optional<CLLocation> last_;
    double desiredAccuracy_ = 0;
    double distanceFilter_ = 0;
    std::atomic<bool> updating_{false};
};
