#include "Classes/Singletons/HXCoreBluetoothProximityManager.h"

#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"

namespace {

constexpr const char* kPeripheralQueueLabel = "huxlo peripheral queue";
constexpr const char* kCentralQueueLabel = "huxlo central queue";
constexpr const char* kStartBroadcastingSelector = "startBroadcasting";
constexpr const char* kStartListeningSelector = "startListening";

}  // namespace

HXCoreBluetoothProximityManager::~HXCoreBluetoothProximityManager() {
    cancelPreviousPerformRequests(this, kStartBroadcastingSelector, nullptr);
    cancelPreviousPerformRequests(this, kStartListeningSelector, nullptr);
}

std::shared_ptr<HXCoreBluetoothProximityManager> HXCoreBluetoothProximityManager::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<HXCoreBluetoothProximityManager> instance;
    std::call_once(once, [] { instance = std::make_shared<HXCoreBluetoothProximityManager>(); });
    return instance;
}

std::shared_ptr<CBPeripheralManager> HXCoreBluetoothProximityManager::peripheralManager() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return peripheralManager_;
}

std::shared_ptr<CBCentralManager> HXCoreBluetoothProximityManager::centralManager() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return centralManager_;
}

std::set<std::string> HXCoreBluetoothProximityManager::discoveredPeripherals() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return discoveredPeripherals_;
}

std::vector<std::uint8_t> HXCoreBluetoothProximityManager::valueForUserNumber(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>((number >> 8) & 0xFF),
            static_cast<std::uint8_t>((number >> 16) & 0xFF), static_cast<std::uint8_t>((number >> 24) & 0xFF)};
}

std::uint32_t HXCoreBluetoothProximityManager::userNumberFromValue(const std::vector<std::uint8_t>& value) {
    std::uint32_t number = 0;
    for (size_t i = 0; i < value.size() && i < 4; ++i) number |= static_cast<std::uint32_t>(value[i]) << (8 * i);
    return number;
}

// ---- publishing ----

void HXCoreBluetoothProximityManager::startBroadcasting() {
    std::shared_ptr<CBPeripheralManager> peripheral;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!peripheralManager_) {
            peripheralManagerQueue_ = DispatchQueue::createSerial(kPeripheralQueueLabel);
            nlohmann::json options = nullptr;
            if (NSObjectHXAdditions::isIOS7OrHigher()) {
                options = {{"CBPeripheralManagerOptionRestoreIdentifierKey", kHXProximityRestoreIdentifier}};
            }
            peripheralManager_ = CBPeripheralManager::create(weakSelfAs<HXCoreBluetoothProximityManager>(),
                                                             peripheralManagerQueue_, options);
        }
        peripheral = peripheralManager_;
    }
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return;
    wantsBroadcasting_ = true;
    auto number = signedInUserNumber();
    if (!number) {
        broadcastWhenTheUserIdIsKnown();
        return;
    }
    auto state = peripheral->state();
    if (state == CBPeripheralManagerStateUnsupported) return;
    if (state == CBPeripheralManagerStateUnknown) {
        auto weak = weakSelfAs<HXCoreBluetoothProximityManager>();
        performAfterDelay(this, kStartBroadcastingSelector, kUnknownStateRetryDelay, [weak] {
            if (auto me = weak.lock()) me->startBroadcasting();
        });
        return;
    }
    auto characteristic = std::make_shared<CBMutableCharacteristic>(kHXProximityCharacteristicUUID, CBCharacteristicPropertyRead,
                                                                    valueForUserNumber(*number), CBAttributePermissionsReadable);
    auto service = std::make_shared<CBMutableService>(kHXProximityServiceUUID, true);
    service->characteristics.push_back(characteristic);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        userInfoCharacteristic_ = characteristic;
    }
    // One published service at a time: each start replaces the last (another user may have signed in).
    peripheral->removeAllServices();
    peripheral->addService(service);
    peripheral->startAdvertising({{"kCBAdvDataServiceUUIDs", {kHXProximityServiceUUID}}});
    HXLog("starting advert");
}

void HXCoreBluetoothProximityManager::peripheralManagerDidUpdateState(CBPeripheralManager& manager) {
    auto state = manager.state();
    peripheralStateChanged(state);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXBluetoothProximityDiscoveredUsersChanged, this, nullptr);
}

void HXCoreBluetoothProximityManager::peripheralManagerDidStartAdvertisingError(CBPeripheralManager&,
                                                                                const std::optional<std::string>& error) {
    if (error) {
        broadcasting_ = false;
        HXLog("bluetooth advert error %s", error->c_str());
        return;
    }
    broadcasting_ = true;
    HXLog("started advertising");
}

void HXCoreBluetoothProximityManager::peripheralManagerDidAddServiceError(CBPeripheralManager&, const std::shared_ptr<CBService>&,
                                                                          const std::optional<std::string>& error) {
    if (error) HXLog("bluetooth advert error %s", error->c_str());
    else HXLog("added a service");
}

void HXCoreBluetoothProximityManager::peripheralManagerWillRestoreState(CBPeripheralManager&, const nlohmann::json&) {
    broadcasting_ = false;
    startBroadcasting();
}

void HXCoreBluetoothProximityManager::peripheralManagerCentralDidUnsubscribeFromCharacteristic(
    CBPeripheralManager&, const std::string&, const std::shared_ptr<CBCharacteristic>&) {
    HXLog("Central unsubscribed from characteristic");
}

// ---- scanning (started and stopped on the main thread) ----

void HXCoreBluetoothProximityManager::cleanup() {
    endDiscovery();
    std::lock_guard<std::mutex> guard(mutex_);
    discoveredPeripherals_.clear();
}

void HXCoreBluetoothProximityManager::startListening() {
    auto central = centralManager();
    if (central && central->state() == CBPeripheralManagerStateUnsupported) return;
    if (!signedInUserNumber() || listening_.load()) return;
    cleanup();
    beginDiscovery();
    if (!central) {
        std::lock_guard<std::mutex> guard(mutex_);
        centralManagerQueue_ = DispatchQueue::createSerial(kCentralQueueLabel);
        centralManager_ = CBCentralManager::create(weakSelfAs<HXCoreBluetoothProximityManager>(), centralManagerQueue_);
        central = centralManager_;
    }
    auto state = central->state();
    if (state == CBPeripheralManagerStatePoweredOn) {
        central->scanForPeripheralsWithServicesOptions({kHXProximityServiceUUID},
                                                       {{CBCentralManagerScanOptionAllowDuplicatesKey, true}});
        listening_ = true;
    } else if (state == CBPeripheralManagerStateUnknown) {
        auto weak = weakSelfAs<HXCoreBluetoothProximityManager>();
        performAfterDelay(this, kStartListeningSelector, kUnknownStateRetryDelay, [weak] {
            if (auto me = weak.lock()) me->startListening();
        });
    }
    // Any other state: the radio's report of powered on starts the scan.
}

void HXCoreBluetoothProximityManager::stopListening() {
    if (auto central = centralManager()) central->stopScan();
    listening_ = false;
}

void HXCoreBluetoothProximityManager::centralManagerDidUpdateState(CBCentralManager& central) {
    auto state = central.state();
    auto weak = weakSelfAs<HXCoreBluetoothProximityManager>();
    if (state == CBPeripheralManagerStatePoweredOn) {
        DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock()) me->startListening();
        });
    } else if (state != CBPeripheralManagerStateUnknown) {
        // The radio ended the scan: listening is over, so its return can start it again.
        DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock()) me->stopListening();
        });
    }
}

void HXCoreBluetoothProximityManager::centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
    CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral, const nlohmann::json&, int rssi) {
    HXLog("Discovered %s at %d", peripheral->name().c_str(), rssi);
    if (!rssiIsCloseEnough(rssi)) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!discoveredPeripherals_.insert(peripheral->identifier()).second) return;
    }
    central.connectPeripheral(peripheral);
}

void HXCoreBluetoothProximityManager::centralManagerDidConnectPeripheral(CBCentralManager&,
                                                                         const std::shared_ptr<CBPeripheral>& peripheral) {
    HXLog("Peripheral Connected %d", static_cast<int>(discoveredPeripherals().size()));
    peripheral->setDelegate(weakSelfAs<HXCoreBluetoothProximityManager>());
    peripheral->discoverServices({kHXProximityServiceUUID});
}

void HXCoreBluetoothProximityManager::centralManagerDidFailToConnectPeripheralError(
    CBCentralManager&, const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<std::string>& error) {
    HXLog("Failed to connect to %s. (%s)", peripheral->name().c_str(), error.value_or("").c_str());
    // Not kept as connected: the next discovery tries again.
    std::lock_guard<std::mutex> guard(mutex_);
    discoveredPeripherals_.erase(peripheral->identifier());
}

void HXCoreBluetoothProximityManager::centralManagerDidDisconnectPeripheralError(
    CBCentralManager&, const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<std::string>&) {
    HXLog("Peripheral disconnected");
    std::lock_guard<std::mutex> guard(mutex_);
    discoveredPeripherals_.erase(peripheral->identifier());
}

void HXCoreBluetoothProximityManager::endExchange(CBPeripheral& peripheral) {
    if (auto central = centralManager()) central->cancelPeripheralConnection(peripheral.shared_from_this());
}

void HXCoreBluetoothProximityManager::peripheralDidDiscoverServices(CBPeripheral& peripheral,
                                                                    const std::optional<std::string>& error) {
    if (error) {
        HXLog("Error discovering services: %s", error->c_str());
        endExchange(peripheral);
        return;
    }
    for (const auto& service : peripheral.services()) {
        peripheral.discoverCharacteristicsForService({kHXProximityCharacteristicUUID}, service);
    }
}

void HXCoreBluetoothProximityManager::peripheralDidDiscoverCharacteristicsForServiceError(
    CBPeripheral& peripheral, const std::shared_ptr<CBService>& service, const std::optional<std::string>& error) {
    if (error) {
        HXLog("Error discovering characteristics: %s", error->c_str());
        endExchange(peripheral);
        return;
    }
    for (const auto& characteristic : service->characteristics) {
        if (characteristic->UUID == kHXProximityCharacteristicUUID) peripheral.readValueForCharacteristic(characteristic);
    }
}

void HXCoreBluetoothProximityManager::peripheralDidUpdateValueForCharacteristicError(
    CBPeripheral& peripheral, const std::shared_ptr<CBCharacteristic>& characteristic, const std::optional<std::string>& error) {
    if (error) {
        HXLog("Error discovering characteristics: %s", error->c_str());
        endExchange(peripheral);
        return;
    }
    HXLog("Received: %d bytes", static_cast<int>(characteristic->value.size()));
    auto number = userNumberFromValue(characteristic->value);
    HXLog("got user %u", number);
    if (number == 0) return;
    auto userId = stringFromUserNumber(number);
    auto weak = weakSelfAs<HXCoreBluetoothProximityManager>();
    DispatchQueue::main()->async([weak, userId] {
        if (auto me = weak.lock()) me->handleUserID(userId);
    });
}

void HXCoreBluetoothProximityManager::handleUserID(const std::string& userId) {
    if (!listening_.load()) {
        stopListening();
        return;
    }
    auto mine = signedInUserNumber();
    if (mine && stringFromUserNumber(*mine) == userId) return;
    if (hasListed(userId)) return;
    if (auto user = HXUser::userWithId(userId)) {
        listStoredUser(user);
        return;
    }
    lookUpUserId(userId);
}
