#pragma once
// The installation record the service keeps for this copy of the client: which device, system,
// version, language and country it runs on and who is signed in. The record is built from the
// device's state now, compared with the one the service last accepted ("HXInstallation" in the
// user defaults), and created or updated on the service only when it changed. These are jobs of
// the application task manager, which calls them at the delayed start-up; the splash screen calls
// `makeSureInstallationOnTheServerIsUpToDate` too.

#include <nlohmann/json.hpp>

#include <functional>

inline constexpr const char* kHXInstallationKey = "HXInstallation";
// The calling application of the same family, found by whether its address scheme opens.
inline constexpr const char* kHXVoxletProbeURL = "voxlet://";

class HXInstallationManager {
public:
    // Runs on the background run-loop thread (moves itself there without waiting).
    static void makeSureInstallationOnTheServerIsUpToDate();
    static void createInstallationWithDictionary(const nlohmann::json& record);
    static void updateInstallationWithDictionary(const nlohmann::json& record);
    // The record of the device's state now (keys whose value is not available are left out).
    static nlohmann::json currentInstallation();
};
