#pragma once
// The Bluetooth LE service kind of nearby-users manager. Each device publishes a small GATT
// service whose one readable characteristic holds the signed-in user's id (4 bytes, least
// significant first); a listening device scans for the service, connects to each device close
// enough, reads the id and resolves it to a user as the beacon kind does. Complete, though no
// setting of the system selects it.

#include "Classes/Singletons/HXBluetoothProximityManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/CBCentralManager.h"
#include "Platform/System/CBPeripheralManager.h"

#include <mutex>
#include <set>

inline constexpr const char* kHXProximityServiceUUID = "8C3B2A61-4E0F-4B7D-A1C5-29D6E47F0B38";
inline constexpr const char* kHXProximityCharacteristicUUID = "E2F04D19-7A3C-4C8E-9B51-6D0A38C7F214";
inline constexpr const char* kHXProximityRestoreIdentifier = "HuxloPeripheralRestore";

class HXCoreBluetoothProximityManager : public HXBluetoothProximityManager,
                                        public CBPeripheralManagerDelegate,
                                        public CBCentralManagerDelegate,
                                        public CBPeripheralDelegate {
public:
    static constexpr double kUnknownStateRetryDelay = 0.2;

    HXCoreBluetoothProximityManager() = default;
    ~HXCoreBluetoothProximityManager() override;
    static std::shared_ptr<HXCoreBluetoothProximityManager> sharedInstance();

    void startBroadcasting() override;
    void startListening() override;
    void stopListening() override;
    bool isListening() const override { return listening_.load(); }
    bool trackingIsSupported() const override { return true; }
    std::shared_ptr<const UserList> discoveredUsers() const override { return discoveredUsers_; }
    std::shared_ptr<CBPeripheralManager> peripheralManager() const override;
    std::shared_ptr<CBCentralManager> centralManager() const;
    // The identifiers of the devices connected to or being connected to.
    std::set<std::string> discoveredPeripherals() const;

    // Main thread: an id read from a device.
    void handleUserID(const std::string& userId);
    // Below -10 dBm; -10 and above, and the unknown marker, are refused.
    static bool rssiIsCloseEnough(int rssi) { return rssi < -10; }
    void cleanup();
    // The characteristic's value for an id, and the id a value holds (at most its first 4 bytes,
    // least significant first, missing bytes 0).
    static std::vector<std::uint8_t> valueForUserNumber(std::uint32_t number);
    static std::uint32_t userNumberFromValue(const std::vector<std::uint8_t>& value);

    // CBPeripheralManagerDelegate
    void peripheralManagerDidUpdateState(CBPeripheralManager& manager) override;
    void peripheralManagerDidStartAdvertisingError(CBPeripheralManager& manager, const std::optional<std::string>& error) override;
    void peripheralManagerDidAddServiceError(CBPeripheralManager& manager, const std::shared_ptr<CBService>& service,
                                             const std::optional<std::string>& error) override;
    void peripheralManagerWillRestoreState(CBPeripheralManager& manager, const nlohmann::json& state) override;
    void peripheralManagerCentralDidUnsubscribeFromCharacteristic(CBPeripheralManager& manager, const std::string& central,
                                                                  const std::shared_ptr<CBCharacteristic>& characteristic) override;
    // CBCentralManagerDelegate
    void centralManagerDidUpdateState(CBCentralManager& central) override;
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(CBCentralManager& central,
                                                                   const std::shared_ptr<CBPeripheral>& peripheral,
                                                                   const nlohmann::json& advertisementData, int rssi) override;
    void centralManagerDidConnectPeripheral(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral) override;
    void centralManagerDidFailToConnectPeripheralError(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral,
                                                       const std::optional<std::string>& error) override;
    void centralManagerDidDisconnectPeripheralError(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral,
                                                    const std::optional<std::string>& error) override;
    // CBPeripheralDelegate
    void peripheralDidDiscoverServices(CBPeripheral& peripheral, const std::optional<std::string>& error) override;
    void peripheralDidDiscoverCharacteristicsForServiceError(CBPeripheral& peripheral, const std::shared_ptr<CBService>& service,
                                                             const std::optional<std::string>& error) override;
    void peripheralDidUpdateValueForCharacteristicError(CBPeripheral& peripheral,
                                                        const std::shared_ptr<CBCharacteristic>& characteristic,
                                                        const std::optional<std::string>& error) override;

private:
    void endExchange(CBPeripheral& peripheral);
    mutable std::mutex mutex_;
    std::shared_ptr<CBPeripheralManager> peripheralManager_;
    DispatchQueuePtr peripheralManagerQueue_;
    std::shared_ptr<CBMutableCharacteristic> userInfoCharacteristic_;
    std::shared_ptr<CBCentralManager> centralManager_;
    DispatchQueuePtr centralManagerQueue_;
    std::set<std::string> discoveredPeripherals_;  // guarded by mutex_
};
