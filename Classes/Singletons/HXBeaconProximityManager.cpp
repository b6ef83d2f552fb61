#include "Classes/Singletons/HXBeaconProximityManager.h"

#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/System/CLBeaconRegion.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"

namespace {

constexpr const char* kPeripheralQueueLabel = "huxlo ibeacon queue";
constexpr const char* kStartBroadcastingSelector = "startBroadcasting";

}  // namespace

HXBeaconProximityManager::~HXBeaconProximityManager() { cancelPreviousPerformRequests(this, kStartBroadcastingSelector, nullptr); }

std::shared_ptr<HXBeaconProximityManager> HXBeaconProximityManager::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<HXBeaconProximityManager> instance;
    std::call_once(once, [] { instance = std::make_shared<HXBeaconProximityManager>(); });
    return instance;
}

bool HXBeaconProximityManager::trackingIsSupported() const {
    return NSObjectHXAdditions::isIOS7OrHigher() && CLBeaconRegion::isMonitoringAvailable() &&
           CLBeaconRegion::isRangingAvailable();
}

std::shared_ptr<CBPeripheralManager> HXBeaconProximityManager::peripheralManager() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return peripheralManager_;
}

void HXBeaconProximityManager::startBroadcasting() {
    if (!trackingIsSupported()) return;
    std::shared_ptr<CBPeripheralManager> peripheral;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!peripheralManager_) {
            if (!peripheralManagerQueue_) peripheralManagerQueue_ = DispatchQueue::createSerial(kPeripheralQueueLabel);
            peripheralManager_ = CBPeripheralManager::create(weakSelfAs<HXBeaconProximityManager>(), peripheralManagerQueue_);
        }
        peripheral = peripheralManager_;
    }
    auto& settings = HXSettingsManager::sharedSettings();
    if (!settings.userIsLoggedIn()) return;
    wantsBroadcasting_ = true;
    auto state = peripheral->state();
    if (state == CBPeripheralManagerStateUnsupported) return;
    if (state == CBPeripheralManagerStateUnknown) {
        auto weak = weakSelfAs<HXBeaconProximityManager>();
        performAfterDelay(this, kStartBroadcastingSelector, kUnknownStateRetryDelay, [weak] {
            if (auto me = weak.lock()) me->startBroadcasting();
        });
        return;
    }
    // The id whole as 32 bits; an id that is no such number has no beacon.
    auto number = signedInUserNumber();
    if (!number) {
        broadcastWhenTheUserIdIsKnown();
        return;
    }
    auto id = *number;
    CLBeaconRegion region(kHXBeaconProximityUUID, bitshifter_.highBitsFromUInt32(id), bitshifter_.lowBitsFromUInt32(id),
                          kHXBeaconAdvertisingRegionIdentifier);
    auto data = region.peripheralDataWithMeasuredPower(std::nullopt);
    if (data.is_null()) return;
    peripheral->startAdvertising(data);
    HXLog("starting advert");
}

void HXBeaconProximityManager::peripheralManagerDidUpdateState(CBPeripheralManager& manager) {
    auto state = manager.state();
    peripheralStateChanged(state);
    if (state == CBPeripheralManagerStatePoweredOff) {
        // Switching Bluetooth off empties the list of users found.
        auto weak = weakSelfAs<HXBeaconProximityManager>();
        DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock()) me->stopListening();
        });
    }
    NSNotificationCenter::defaultCenter().postNotificationName(kHXBluetoothProximityDiscoveredUsersChanged, this, nullptr);
}

void HXBeaconProximityManager::peripheralManagerDidStartAdvertisingError(CBPeripheralManager&,
                                                                         const std::optional<std::string>& error) {
    if (error) {
        broadcasting_ = false;
        HXLog("bluetooth advert error %s", error->c_str());
        return;
    }
    broadcasting_ = true;
    HXLog("started advertising");
}

// ---- listening (main thread) ----

void HXBeaconProximityManager::startListening() {
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn() || listening_.load()) return;
    if (!beaconRegion_) {
        beaconRegion_ = std::make_shared<CLBeaconRegion>(kHXBeaconProximityUUID, kHXBeaconListeningRegionIdentifier);
        locationManager_ = CLLocationManager::create();
        locationManager_->setDelegate(weakSelfAs<HXBeaconProximityManager>());
    }
    beginDiscovery();
    locationManager_->startMonitoringForRegion(beaconRegion_);
    listening_ = true;
}

void HXBeaconProximityManager::stopListening() {
    if (!trackingIsSupported()) return;
    endDiscovery();
    if (locationManager_ && beaconRegion_) {
        locationManager_->stopRangingBeaconsInRegion(beaconRegion_);
        locationManager_->stopMonitoringForRegion(beaconRegion_);
    }
    listening_ = false;
}

std::uint32_t HXBeaconProximityManager::userNumberOfBeacon(const CLBeacon& beacon) const {
    return bitshifter_.reassembledUInt32FromHighBitsLowBits(beacon.major & 0xFFFF, beacon.minor & 0xFFFF);
}

bool HXBeaconProximityManager::isMyBeacon(const CLBeacon& beacon) const {
    auto mine = signedInUserNumber();
    return mine && *mine == userNumberOfBeacon(beacon);
}

void HXBeaconProximityManager::locationManagerDidChangeAuthorizationStatus(CLLocationManager&, int status) {
    if (status == 3) startListening();
    else stopListening();
    NSNotificationCenter::defaultCenter().postNotificationName(kHXBluetoothProximityDiscoveredUsersChanged, this, nullptr);
}

void HXBeaconProximityManager::locationManagerDidStartMonitoringForRegion(CLLocationManager& manager,
                                                                          const std::shared_ptr<CLBeaconRegion>& region) {
    HXLog("started :)");
    manager.startRangingBeaconsInRegion(region);
    listening_ = true;
}

void HXBeaconProximityManager::locationManagerMonitoringDidFailForRegionWithError(CLLocationManager&,
                                                                                 const std::shared_ptr<CLBeaconRegion>& region,
                                                                                 const CLError& error) {
    HXLog("failed monitor for region %s with error %s", region ? region->identifier().c_str() : "",
          error.description().c_str());
    // Nothing can be heard: not listening, so a later grant of the permission starts again.
    if (region && beaconRegion_ && region->identifier() == beaconRegion_->identifier()) listening_ = false;
}

void HXBeaconProximityManager::locationManagerDidDetermineStateForRegion(CLLocationManager& manager, CLRegionState state,
                                                                         const std::shared_ptr<CLBeaconRegion>& region) {
    HXLog("state determined?");
    if (state == CLRegionStateInside && region) manager.startRangingBeaconsInRegion(region);
}

void HXBeaconProximityManager::locationManagerDidEnterRegion(CLLocationManager& manager,
                                                             const std::shared_ptr<CLBeaconRegion>& region) {
    HXLog("in a region! %s", region ? region->identifier().c_str() : "");
    if (region) manager.startMonitoringForRegion(region);
}

void HXBeaconProximityManager::locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>& region) {
    HXLog("left region %s", region ? region->identifier().c_str() : "");
}

void HXBeaconProximityManager::locationManagerDidRangeBeaconsInRegion(CLLocationManager&, const std::vector<CLBeacon>& beacons,
                                                                      const std::shared_ptr<CLBeaconRegion>&) {
    HXLog("Ranging %d beacons", static_cast<int>(beacons.size()));
    if (!listening_.load()) stopListening();
    for (const auto& beacon : beacons) {
        if (isMyBeacon(beacon) || !beaconIsCloseEnough(beacon)) {
            HXLog("ditching something");
            continue;
        }
        auto number = userNumberOfBeacon(beacon);
        auto userId = stringFromUserNumber(number);
        HXLog("found beacon for user id %u", number);
        // Nothing is added while the manager is not listening, and a listed user is not looked up again.
        if (!listening_.load() || hasListed(userId)) continue;
        auto relationship = HXRelationship::relationshipWithUserId(userId);
        auto user = relationship ? HXUser::userWithId(relationship->userId()) : nullptr;
        if (relationship && user && user->userId()) {
            if (auto name = relationship->name()) user->setName(*name);
            listStoredUser(user);
            continue;
        }
        lookUpUserId(userId);
    }
}
