#include "Classes/Singletons/HXBeaconProximityManager.h"

#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Log.h"

void HXBeaconProximityManager::startBroadcasting() {
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return;
    if (!broadcasting_.exchange(true)) HXLog("advertising as a nearby-users beacon");
}

void HXBeaconProximityManager::stopBroadcasting() {
    if (broadcasting_.exchange(false)) HXLog("stopped advertising as a nearby-users beacon");
}
