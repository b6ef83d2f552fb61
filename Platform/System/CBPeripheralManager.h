#pragma once
// Stand-in for the Bluetooth LE peripheral manager. There is no radio here: a simulated one, shared
// by the process, has a state that tests (and the settings "HXBluetoothRadioState", read when the
// first manager is made) drive; powered on unless told otherwise. A new manager starts in the
// unknown state and learns the radio's state shortly after, on its queue, as the platform's does;
// every later change of the radio reaches each live manager's delegate on that manager's queue.
// Advertising works only while the radio is powered on; what a manager advertises is kept, so a
// test can read what would be on the air, and it goes on the machine's shared air
// (SimulatedRadio) with the services the manager published, where other processes' centrals and
// location managers hear it.

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/CBService.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kHXBluetoothRadioStateKey = "HXBluetoothRadioState";

enum CBPeripheralManagerState : int {
    CBPeripheralManagerStateUnknown = 0,
    CBPeripheralManagerStateResetting = 1,
    CBPeripheralManagerStateUnsupported = 2,
    CBPeripheralManagerStateUnauthorized = 3,
    CBPeripheralManagerStatePoweredOff = 4,
    CBPeripheralManagerStatePoweredOn = 5,
};

class CBPeripheralManager;

class CBPeripheralManagerDelegate {
public:
    virtual ~CBPeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(CBPeripheralManager& manager) = 0;
    // None on success, else the platform's error text.
    virtual void peripheralManagerDidStartAdvertisingError(CBPeripheralManager&, const std::optional<std::string>&) {}
    virtual void peripheralManagerDidAddServiceError(CBPeripheralManager&, const std::shared_ptr<CBService>&,
                                                     const std::optional<std::string>&) {}
    // The platform hands back a manager it kept for the application (never here: nothing relaunches it).
    virtual void peripheralManagerWillRestoreState(CBPeripheralManager&, const nlohmann::json&) {}
    virtual void peripheralManagerCentralDidUnsubscribeFromCharacteristic(CBPeripheralManager&, const std::string&,
                                                                          const std::shared_ptr<CBCharacteristic>&) {}
};

namespace SimulatedRadio {
class Endpoint;
}

class CBPeripheralManager : public std::enable_shared_from_this<CBPeripheralManager> {
public:
    // The delegate's calls run on the queue (the main queue when none is given).
    static std::shared_ptr<CBPeripheralManager> create(std::weak_ptr<CBPeripheralManagerDelegate> delegate,
                                                       DispatchQueuePtr queue, const nlohmann::json& options = nullptr);

    CBPeripheralManagerState state() const { return static_cast<CBPeripheralManagerState>(state_.load()); }
    // The answer reaches the delegate on the manager's queue.
    void startAdvertising(const nlohmann::json& advertisementData);
    void stopAdvertising();
    bool isAdvertising() const;
    // What this manager advertises now (null when it does not).
    nlohmann::json advertisementData() const;
    // Publishes a service (its characteristics' values as they are now) for centrals that connect;
    // the answer reaches the delegate on the manager's queue.
    void addService(const std::shared_ptr<CBService>& service);
    void removeAllServices();
    std::vector<std::shared_ptr<CBService>> services() const;
    // How strongly other devices hear this one, in dBm (-55 unless a test says otherwise).
    void setSimulatedRSSI(int rssi);

    // ---- the simulated radio ----
    static CBPeripheralManagerState radioState();
    static void setRadioState(CBPeripheralManagerState state);
    // With an error text, the radio refuses every advertising request with it.
    static void setAdvertisingRefusal(std::optional<std::string> error);
    // What every live manager advertises now.
    static std::vector<nlohmann::json> advertisementsOnAir();
    static void resetRadioForTesting();

    // Every live manager learns a new radio state on its queue; centrals are told through this.
    static void addRadioStateListener(std::function<void(CBPeripheralManagerState)> listener);

    CBPeripheralManager(std::weak_ptr<CBPeripheralManagerDelegate> delegate, DispatchQueuePtr queue);
    ~CBPeripheralManager();

private:
    void learnState(CBPeripheralManagerState state);
    // Puts what the manager advertises on the shared air, or takes it off. Called with mutex_ held.
    void publishLocked();

    std::weak_ptr<CBPeripheralManagerDelegate> delegate_;
    DispatchQueuePtr queue_;
    std::atomic<int> state_{CBPeripheralManagerStateUnknown};
    mutable std::mutex mutex_;
    nlohmann::json advertising_;  // null when not advertising
    std::vector<std::shared_ptr<CBService>> services_;
    int rssi_ = -55;
    std::unique_ptr<SimulatedRadio::Endpoint> endpoint_;
};
