#pragma once
// The Bluetooth LE service kind of nearby-users manager, with the peripherals it has found.

#include "Classes/Singletons/HXProximityManager.h"

#include <set>

class HXCoreBluetoothProximityManager : public HXProximityManager {
public:
    HXCoreBluetoothProximityManager() = default;
    void startBroadcasting() override;
    void stopBroadcasting() override;
    std::set<std::string> discoveredPeripherals() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return discoveredPeripherals_;
    }

private:
    std::set<std::string> discoveredPeripherals_;
};
