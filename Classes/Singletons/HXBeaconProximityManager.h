#pragma once
// The iBeacon kind of nearby-users manager. While asked to, it advertises the signed-in user as a
// beacon with the Bluetooth LE peripheral manager: the program's proximity UUID, the upper 16 bits
// of the user's id as the major number and the lower 16 bits as the minor. The peripheral
// manager is made on the first request and answers on its own serial queue; while its state is
// not yet known the request is made again every 0.2 s.
//
// While the contact picker is on screen it listens: the location manager monitors the program's
// beacon region, ranges it once inside, and each beacon heard is turned back into a user id and
// resolved to a user: a contact at once, anyone else from the store or the service (with the
// base's per-id look-up cache). Switching Bluetooth off or withdrawing the location permission
// ends listening and drops the list.

#include "Classes/Singletons/HXBitshiftHelper.h"
#include "Classes/Singletons/HXBluetoothProximityManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/CLLocationManager.h"

#include <memory>
#include <mutex>

// The one proximity UUID that marks the program's beacons, the same in every installation.
inline constexpr const char* kHXBeaconProximityUUID = "5A1E3F7C-2B94-4D61-9C08-7E3B6A2F4D15";
inline constexpr const char* kHXBeaconAdvertisingRegionIdentifier = "HuxloMINE";
inline constexpr const char* kHXBeaconListeningRegionIdentifier = "HuxloLISTEN";

class HXBeaconProximityManager : public HXBluetoothProximityManager,
                                 public CBPeripheralManagerDelegate,
                                 public CLLocationManagerDelegate {
public:
    static constexpr double kUnknownStateRetryDelay = 0.2;

    HXBeaconProximityManager() = default;
    ~HXBeaconProximityManager() override;
    static std::shared_ptr<HXBeaconProximityManager> sharedInstance();

    // Advertises only while a user is signed in and the device can track beacons.
    void startBroadcasting() override;
    // Stops advertising when the radio is powered on; otherwise nothing.
    void startListening() override;
    void stopListening() override;
    bool isListening() const override { return listening_.load(); }
    // Version 7 or later, and the location services can monitor beacon regions and range beacons.
    bool trackingIsSupported() const override;
    std::shared_ptr<const UserList> discoveredUsers() const override { return discoveredUsers_; }
    std::shared_ptr<CBPeripheralManager> peripheralManager() const override;
    const HXBitshiftHelper& bitshifter() const { return bitshifter_; }
    std::shared_ptr<CLLocationManager> locationManager() const { return locationManager_; }
    std::shared_ptr<CLBeaconRegion> beaconRegion() const { return beaconRegion_; }

    bool isMyBeacon(const CLBeacon& beacon) const;
    // Every beacon heard is close enough: no distance threshold applies.
    bool beaconIsCloseEnough(const CLBeacon&) const { return true; }
    // The user id a beacon carries, rebuilt whole from its two numbers.
    std::uint32_t userNumberOfBeacon(const CLBeacon& beacon) const;

    void peripheralManagerDidUpdateState(CBPeripheralManager& manager) override;
    void peripheralManagerDidStartAdvertisingError(CBPeripheralManager& manager,
                                                   const std::optional<std::string>& error) override;

    void locationManagerDidChangeAuthorizationStatus(CLLocationManager& manager, int status) override;
    void locationManagerDidStartMonitoringForRegion(CLLocationManager& manager,
                                                    const std::shared_ptr<CLBeaconRegion>& region) override;
    void locationManagerMonitoringDidFailForRegionWithError(CLLocationManager& manager,
                                                           const std::shared_ptr<CLBeaconRegion>& region,
                                                           const CLError& error) override;
    void locationManagerDidDetermineStateForRegion(CLLocationManager& manager, CLRegionState state,
                                                   const std::shared_ptr<CLBeaconRegion>& region) override;
    void locationManagerDidEnterRegion(CLLocationManager& manager, const std::shared_ptr<CLBeaconRegion>& region) override;
    void locationManagerDidExitRegion(CLLocationManager& manager, const std::shared_ptr<CLBeaconRegion>& region) override;
    void locationManagerDidRangeBeaconsInRegion(CLLocationManager& manager, const std::vector<CLBeacon>& beacons,
                                                const std::shared_ptr<CLBeaconRegion>& region) override;

private:
    HXBitshiftHelper bitshifter_;
    mutable std::mutex mutex_;
    std::shared_ptr<CBPeripheralManager> peripheralManager_;  // guarded by mutex_
    DispatchQueuePtr peripheralManagerQueue_;                 // guarded by mutex_
    // Main thread.
    std::shared_ptr<CLBeaconRegion> beaconRegion_;
    std::shared_ptr<CLLocationManager> locationManager_;
};
