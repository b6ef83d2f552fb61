#include "Platform/System/CLBeaconRegion.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace {
std::atomic<bool> gMonitoring{true};
std::atomic<bool> gRanging{true};
constexpr int kDefaultMeasuredPower = -59;
}  // namespace

CLBeaconRegion::CLBeaconRegion(std::string proximityUUID, std::string identifier)
    : proximityUUID_(std::move(proximityUUID)), identifier_(std::move(identifier)) {}

CLBeaconRegion::CLBeaconRegion(std::string proximityUUID, std::uint16_t major, std::uint16_t minor,
                               std::string identifier)
    : proximityUUID_(std::move(proximityUUID)), major_(major), minor_(minor), identifier_(std::move(identifier)) {}

nlohmann::json CLBeaconRegion::peripheralDataWithMeasuredPower(std::optional<int> power) const {
    if (!major_ || !minor_) return nullptr;
    return {{"kCBAdvDataBeaconProximityUUID", proximityUUID_},
            {"kCBAdvDataBeaconMajor", *major_},
            {"kCBAdvDataBeaconMinor", *minor_},
            {"kCBAdvDataBeaconMeasuredPower", power.value_or(kDefaultMeasuredPower)}};
}

bool CLBeaconRegion::isMonitoringAvailable() { return gMonitoring.load(); }
bool CLBeaconRegion::isRangingAvailable() { return gRanging.load(); }

void CLBeaconRegion::setBeaconSupportForTesting(bool monitoring, bool ranging) {
    gMonitoring = monitoring;
    gRanging = ranging;
}

bool CLBeaconRegion::containsBeacon(const CLBeacon& beacon) const {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    if (lower(beacon.proximityUUID) != lower(proximityUUID_)) return false;
    if (major_ && *major_ != beacon.major) return false;
    if (minor_ && *minor_ != beacon.minor) return false;
    return true;
}
