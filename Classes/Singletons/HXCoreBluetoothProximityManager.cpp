#include "Classes/Singletons/HXCoreBluetoothProximityManager.h"

#include "Classes/Singletons/HXSettingsManager.h"

void HXCoreBluetoothProximityManager::startBroadcasting() {
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return;
    broadcasting_ = true;
}

void HXCoreBluetoothProximityManager::stopBroadcasting() { broadcasting_ = false; }
