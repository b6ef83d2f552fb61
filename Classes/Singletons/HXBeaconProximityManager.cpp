#include "Classes/Singletons/HXBeaconProximityManager.h"

#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/System/CLBeaconRegion.h"

#include <cctype>
#include <climits>

namespace {

constexpr const char* kPeripheralQueueLabel = "huxlo ibeacon queue";
constexpr const char* kStartBroadcastingSelector = "startBroadcasting";

// A text read as a 32-bit integer the way the platform's strings do: leading white space, an
// optional sign, then digits; a value out of range is clamped.
std::int32_t int32Value(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(value);
}

const char* stateText(CBPeripheralManagerState state) {
    switch (state) {
        case CBPeripheralManagerStateResetting:
            return "resetting";
        case CBPeripheralManagerStateUnsupported:
            return "no bluetooth";
        case CBPeripheralManagerStateUnauthorized:
            return "unauthed";
        case CBPeripheralManagerStatePoweredOff:
            return "off";
        case CBPeripheralManagerStatePoweredOn:
            return "on";
        default:
            return "unknown state";
    }
}

}  // namespace

HXBeaconProximityManager::~HXBeaconProximityManager() { cancelPreviousPerformRequests(this, kStartBroadcastingSelector, nullptr); }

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
            peripheralManager_ = CBPeripheralManager::create(weak_from_this(), peripheralManagerQueue_);
        }
        peripheral = peripheralManager_;
    }
    auto& settings = HXSettingsManager::sharedSettings();
    if (!settings.userIsLoggedIn()) return;
    auto state = peripheral->state();
    if (state == CBPeripheralManagerStateUnsupported) return;
    if (state == CBPeripheralManagerStateUnknown) {
        std::weak_ptr<HXBeaconProximityManager> weak = weak_from_this();
        performAfterDelay(this, kStartBroadcastingSelector, kUnknownStateRetryDelay, [weak] {
            if (auto me = weak.lock()) me->startBroadcasting();
        });
        return;
    }
    auto user = settings.user();
    auto id = static_cast<std::uint32_t>(int32Value(user ? user->userId() : std::string()));
    CLBeaconRegion region(kHXBeaconProximityUUID, bitshifter_.highBitsFromUInt32(id), bitshifter_.lowBitsFromUInt32(id),
                          kHXBeaconAdvertisingRegionIdentifier);
    auto data = region.peripheralDataWithMeasuredPower(std::nullopt);
    if (data.is_null()) return;
    peripheral->startAdvertising(data);
    HXLog("starting advert");
}

void HXBeaconProximityManager::stopBroadcasting() {
    auto peripheral = peripheralManager();
    if (!peripheral || peripheral->state() != CBPeripheralManagerStatePoweredOn) return;
    peripheral->stopAdvertising();
    // What is no longer on the air is not reported as broadcasting.
    broadcasting_ = false;
}

void HXBeaconProximityManager::peripheralManagerDidUpdateState(CBPeripheralManager& manager) {
    auto state = manager.state();
    HXLog("peripheral state: %s", stateText(state));
    // The radio stops every advertisement when it is not powered on.
    if (state != CBPeripheralManagerStatePoweredOn) broadcasting_ = false;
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
