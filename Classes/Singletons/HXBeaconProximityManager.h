#pragma once
// The iBeacon kind of nearby-users manager: advertises the signed-in user as a beacon when asked.

#include "Classes/Singletons/HXProximityManager.h"

class HXBeaconProximityManager : public HXProximityManager {
public:
    HXBeaconProximityManager() = default;
    // Advertises only while a user is signed in.
    void startBroadcasting() override;
    void stopBroadcasting() override;
};

