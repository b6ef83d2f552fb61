#pragma once
// Stand-in for the platform's location services. There is no positioning hardware here: the
// current position is a setting (user defaults "HXLocationCurrentPosition": {"latitude",
// "longitude", "horizontal_accuracy", "vertical_accuracy"}), and the user's permission is the
// setting "HXLocationAuthorizationStatus" (0 not determined, 1 restricted, 2 denied, 3
// authorised; 3 when unset). Starting updates delivers the current position, stamped now, to the
// delegate on the run loop of the thread that started them (or a failure: code 1 when access is
// denied, 0 without a position). Tests hand further fixes to `deliverLocation`.
//
// Beacon regions are monitored and ranged over the machine's shared simulated air
// (SimulatedRadio): about once a second the manager listens, and reports to its delegate on its run
// loop which beacons of each ranged region it hears (an empty list included, as the platform does)
// and when a monitored region is entered or left. Nothing is heard while this device's Bluetooth
// radio is not powered on; monitoring needs the permission (code 4 otherwise).

#include "Platform/System/CLBeaconRegion.h"
#include "Platform/System/CLLocation.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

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
    virtual void locationManagerDidStartMonitoringForRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) {}
    virtual void locationManagerMonitoringDidFailForRegionWithError(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&,
                                                                   const CLError&) {}
    virtual void locationManagerDidDetermineStateForRegion(CLLocationManager&, CLRegionState,
                                                           const std::shared_ptr<CLBeaconRegion>&) {}
    virtual void locationManagerDidEnterRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) {}
    virtual void locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) {}
    virtual void locationManagerDidRangeBeaconsInRegion(CLLocationManager&, const std::vector<CLBeacon>&,
                                                        const std::shared_ptr<CLBeaconRegion>&) {}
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

    // ---- beacon regions ----
    void startMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    std::vector<std::shared_ptr<CLBeaconRegion>> monitoredRegions() const;
    std::vector<std::shared_ptr<CLBeaconRegion>> rangedRegions() const;
    static constexpr double kRangingInterval = 1.0;
    // Every beacon on the air now (what any listener in range would hear).
    static std::vector<CLBeacon> beaconsOnAir();

    CLLocationManager() = default;

    ~CLLocationManager();

private:
    std::shared_ptr<CLLocationManagerDelegate> delegate() const;
    void updateListening();
    void listen();

    struct Monitored {
        std::shared_ptr<CLBeaconRegion> region;
        CLRegionState state = CLRegionStateUnknown;
    };
    mutable std::mutex mutex_;
    std::vector<Monitored> monitored_;
    std::vector<std::shared_ptr<CLBeaconRegion>> ranged_;
    std::shared_ptr<class NSTimer> listenTimer_;
    std::weak_ptr<CLLocationManagerDelegate> delegate_;
    std::shared_ptr<class NSRunLoop> runLoop_;
    std::optional<CLLocation> last_;
    double desiredAccuracy_ = 0;
    double distanceFilter_ = 0;
    std::atomic<bool> updating_{false};
};
