#pragma once
// The iBeacon kind of nearby-users manager. While asked to, it advertises the signed-in user as a
// beacon with the Bluetooth LE peripheral manager: the program's proximity UUID, the upper 16 bits
// of the user's id as the major number and the lower 16 bits as the minor. The peripheral
// manager is made on the first request and answers on its own serial queue; while its state is
// not yet known the request is made again every 0.2 s.

#include "Classes/Singletons/HXBitshiftHelper.h"
#include "Classes/Singletons/HXProximityManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/CBPeripheralManager.h"

#include <memory>

inline constexpr const char* kHXBluetoothProximityDiscoveredUsersChanged = "HXBluetoothProximityDiscoveredUsersChanged";
// The one proximity UUID that marks the program's beacons, the same in every installation.
inline constexpr const char* kHXBeaconProximityUUID = "5A1E3F7C-2B94-4D61-9C08-7E3B6A2F4D15";
inline constexpr const char* kHXBeaconAdvertisingRegionIdentifier = "HuxloMINE";

class HXBeaconProximityManager : public HXProximityManager,
                                 public CBPeripheralManagerDelegate,
                                 public std::enable_shared_from_this<HXBeaconProximityManager> {
public:
    static constexpr double kUnknownStateRetryDelay = 0.2;

    HXBeaconProximityManager() = default;
    ~HXBeaconProximityManager() override;

    // Advertises only while a user is signed in and the device can track beacons.
    void startBroadcasting() override;
    // Stops advertising when the radio is powered on; otherwise nothing.
    void stopBroadcasting() override;
    // Version 7 or later, and the location services can monitor beacon regions and range beacons.
    bool trackingIsSupported() const;
    std::shared_ptr<CBPeripheralManager> peripheralManager() const;
    const HXBitshiftHelper& bitshifter() const { return bitshifter_; }

    void peripheralManagerDidUpdateState(CBPeripheralManager& manager) override;
    void peripheralManagerDidStartAdvertisingError(CBPeripheralManager& manager,
                                                   const std::optional<std::string>& error) override;

private:
    HXBitshiftHelper bitshifter_;
    std::shared_ptr<CBPeripheralManager> peripheralManager_;  // guarded by mutex_
    DispatchQueuePtr peripheralManagerQueue_;                 // guarded by mutex_
};
