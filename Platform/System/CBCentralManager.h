#pragma once
// Stand-in for the Bluetooth LE central manager and the remote devices it finds. It shares the
// process's simulated radio with the peripheral manager (the same state: a new central learns it on
// its queue, later changes reach it there) and hears the machine's shared air (SimulatedRadio):
// while scanning, every live advertisement that names one of the asked-for services is reported
// about once a second (only once per device unless duplicates are allowed), at the strength its
// advertiser set. Connecting, discovering services and characteristics and reading a value answer
// on the central's queue from what the remote device publishes; a device that leaves the air is
// disconnected on the next scan.

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/CBService.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using CBCentralManagerState = CBPeripheralManagerState;
inline constexpr const char* CBCentralManagerScanOptionAllowDuplicatesKey = "kCBScanOptionAllowDuplicates";
// The strength the platform reports when it has none.
inline constexpr int kCBUnknownRSSI = 127;

class CBCentralManager;
class CBPeripheral;

enum CBPeripheralState : int {
    CBPeripheralStateDisconnected = 0,
    CBPeripheralStateConnecting = 1,
    CBPeripheralStateConnected = 2,
};

class CBPeripheralDelegate {
public:
    virtual ~CBPeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(CBPeripheral&, const std::optional<std::string>& /*error*/) {}
    virtual void peripheralDidDiscoverCharacteristicsForServiceError(CBPeripheral&, const std::shared_ptr<CBService>&,
                                                                     const std::optional<std::string>&) {}
    virtual void peripheralDidUpdateValueForCharacteristicError(CBPeripheral&, const std::shared_ptr<CBCharacteristic>&,
                                                                const std::optional<std::string>&) {}
};

class CBCentralManagerDelegate {
public:
    virtual ~CBCentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CBCentralManager& central) = 0;
    virtual void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(CBCentralManager&,
                                                                           const std::shared_ptr<CBPeripheral>&,
                                                                           const nlohmann::json& /*advertisementData*/,
                                                                           int /*rssi*/) {}
    virtual void centralManagerDidConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&) {}
    virtual void centralManagerDidFailToConnectPeripheralError(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                               const std::optional<std::string>&) {}
    virtual void centralManagerDidDisconnectPeripheralError(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                            const std::optional<std::string>&) {}
};

// A remote device: its identifier on the air, and what was discovered of it.
class CBPeripheral : public std::enable_shared_from_this<CBPeripheral> {
public:
    CBPeripheral(std::string identifier, std::weak_ptr<CBCentralManager> central);

    const std::string& identifier() const { return identifier_; }
    std::string name() const { return "Huxlo device " + identifier_; }
    CBPeripheralState state() const { return static_cast<CBPeripheralState>(state_.load()); }
    void setDelegate(std::weak_ptr<CBPeripheralDelegate> delegate);
    std::vector<std::shared_ptr<CBService>> services() const;

    // Each answers on the central's queue (an empty list: every service or characteristic).
    void discoverServices(const std::vector<std::string>& uuids);
    void discoverCharacteristicsForService(const std::vector<std::string>& uuids, const std::shared_ptr<CBService>& service);
    void readValueForCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic);

private:
    friend class CBCentralManager;
    std::shared_ptr<CBPeripheralDelegate> delegate() const;
    // The device's entry on the air, or null when it is gone or not connected.
    nlohmann::json connectedEntry() const;

    std::string identifier_;
    std::weak_ptr<CBCentralManager> central_;
    std::atomic<int> state_{CBPeripheralStateDisconnected};
    mutable std::mutex mutex_;
    std::weak_ptr<CBPeripheralDelegate> delegate_;
    std::vector<std::shared_ptr<CBService>> services_;
};

class CBCentralManager : public std::enable_shared_from_this<CBCentralManager> {
public:
    static std::shared_ptr<CBCentralManager> create(std::weak_ptr<CBCentralManagerDelegate> delegate, DispatchQueuePtr queue,
                                                    const nlohmann::json& options = nullptr);
    ~CBCentralManager();

    CBCentralManagerState state() const { return static_cast<CBCentralManagerState>(state_.load()); }
    void scanForPeripheralsWithServicesOptions(const std::vector<std::string>& serviceUUIDs, const nlohmann::json& options);
    void stopScan();
    bool isScanning() const { return scanning_.load(); }
    void connectPeripheral(const std::shared_ptr<CBPeripheral>& peripheral);
    void cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral);

    // How often a scan listens to the air, in seconds.
    static constexpr double kScanInterval = 1.0;

    CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate, DispatchQueuePtr queue);
    const DispatchQueuePtr& queue() const { return queue_; }

private:
    friend class CBPeripheral;
    void learnState(CBCentralManagerState state);
    void scanOnce(std::uint64_t generation);
    std::shared_ptr<CBPeripheral> peripheralFor(const std::string& identifier);
    void disconnect(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<std::string>& error);
    std::shared_ptr<CBCentralManagerDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<CBCentralManagerDelegate> delegate_;
    DispatchQueuePtr queue_;
    std::atomic<int> state_{CBPeripheralManagerStateUnknown};
    std::atomic<bool> scanning_{false};
    std::mutex mutex_;
    std::uint64_t scanGeneration_ = 0;
    std::vector<std::string> scanServices_;
    bool allowDuplicates_ = false;
    std::set<std::string> reported_;
    std::map<std::string, std::shared_ptr<CBPeripheral>> peripherals_;
};
