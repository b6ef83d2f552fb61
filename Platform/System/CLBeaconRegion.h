#pragma once
// Stand-in for the location services' beacon region: a proximity UUID, optionally a major and a
// minor number, and an identifier. A region with both numbers gives the advertising data a
// peripheral manager sends for it. Whether the location services can monitor beacon regions and
// range beacons is a property of the simulated radio (both true unless a test says otherwise).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

enum CLProximity : int { CLProximityUnknown = 0, CLProximityImmediate = 1, CLProximityNear = 2, CLProximityFar = 3 };

// A beacon heard while ranging.
struct CLBeacon {
    std::string proximityUUID;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    CLProximity proximity = CLProximityUnknown;
    double accuracy = -1;  // metres; negative when unknown
    int rssi = 0;
};

enum CLRegionState : int { CLRegionStateUnknown = 0, CLRegionStateInside = 1, CLRegionStateOutside = 2 };

class CLBeaconRegion {
public:
    // Any major and minor (a listening region).
    CLBeaconRegion(std::string proximityUUID, std::string identifier);
    CLBeaconRegion(std::string proximityUUID, std::uint16_t major, std::uint16_t minor, std::string identifier);

    const std::string& proximityUUID() const { return proximityUUID_; }
    std::optional<std::uint16_t> major() const { return major_; }
    std::optional<std::uint16_t> minor() const { return minor_; }
    const std::string& identifier() const { return identifier_; }

    // {"kCBAdvDataBeaconProximityUUID", "kCBAdvDataBeaconMajor", "kCBAdvDataBeaconMinor",
    // "kCBAdvDataBeaconMeasuredPower"} (the power -59 dBm when none is given); null for a region
    // without both numbers.
    nlohmann::json peripheralDataWithMeasuredPower(std::optional<int> power) const;
    // Whether a beacon belongs to the region (the UUID compared without regard to case).
    bool containsBeacon(const CLBeacon& beacon) const;

    // What the platform's location manager answers for beacon regions.
    static bool isMonitoringAvailable();
    static bool isRangingAvailable();
    static void setBeaconSupportForTesting(bool monitoring, bool ranging);

private:
    std::string proximityUUID_;
    std::optional<std::uint16_t> major_, minor_;
    std::string identifier_;
};
