#pragma once
// Stand-in for the Bluetooth LE peripheral manager. There is no radio here: a simulated one, shared
// by the process, has a state that tests (and the settings "HXBluetoothRadioState", read when the
// first manager is made) drive; powered on unless told otherwise. A new manager starts in the
// unknown state and learns the radio's state shortly after, on its queue, as the platform's does;
// every later change of the radio reaches each live manager's delegate on that manager's queue.
// Advertising works only while the radio is powered on; what a manager advertises is kept, so a
// test can read what would be on the air.

#include "Platform/Foundation/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <atomic>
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
};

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

    // ---- the simulated radio ----
    static CBPeripheralManagerState radioState();
    static void setRadioState(CBPeripheralManagerState state);
    // With an error text, the radio refuses every advertising request with it.
    static void setAdvertisingRefusal(std::optional<std::string> error);
    // What every live manager advertises now.
    static std::vector<nlohmann::json> advertisementsOnAir();
    static void resetRadioForTesting();

    CBPeripheralManager(std::weak_ptr<CBPeripheralManagerDelegate> delegate, DispatchQueuePtr queue);

private:
    void learnState(CBPeripheralManagerState state);

    std::weak_ptr<CBPeripheralManagerDelegate> delegate_;
    DispatchQueuePtr queue_;
    std::atomic<int> state_{CBPeripheralManagerStateUnknown};
    mutable std::mutex mutex_;
    nlohmann::json advertising_;  // null when not advertising
};
