#pragma once
// The device the client believes it runs on. It comes from settings, not hardware: the idiom
// ("phone" or "pad"), the system version ("7.1" by default), the model name and the orientation.
// The environment variables HUXLO_DEVICE ("phone"/"pad"), HUXLO_SYSTEM_VERSION and
// HUXLO_ORIENTATION ("portrait", "landscape") set them for a run; tests set them directly.

#include "Platform/UIKit/UIKitTypes.h"

#include <memory>
#include <atomic>
#include <string>

class UIDevice {
public:
    static UIDevice* currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    std::string systemName() const { return "iPhone OS"; }
    std::string systemVersion() const { return systemVersion_; }
    std::string model() const { return model_; }
    std::string localizedModel() const { return model_; }
    std::string name() const { return name_; }
    UIDeviceOrientation orientation() const { return orientation_; }
    bool isMultitaskingSupported() const { return true; }
    bool isGeneratingDeviceOrientationNotifications() const { return generating_; }
    void beginGeneratingDeviceOrientationNotifications() { generating_ = true; }
    void endGeneratingDeviceOrientationNotifications() { generating_ = false; }

    // The Core Foundation version number that goes with the system version
    // (6.x: 793.00, 7.0: 847.20, 7.0.3: 847.21, 7.1: 847.24, 8.0: 1140.10).
    double coreFoundationVersionNumber() const { return coreFoundationVersion_.load(std::memory_order_relaxed); }

    // Settings: also resize the main screen to the idiom's size and post the orientation change.
    void setSimulatedIdiom(UIUserInterfaceIdiom idiom);
    void setSimulatedSystemVersion(const std::string& version);
    void setSimulatedModel(const std::string& model) { model_ = model; }
    void setOrientation(UIDeviceOrientation o);
    // Back to the defaults and the environment's settings.
    void resetToSettings();

private:
    UIDevice();
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
    std::string systemVersion_ = "7.1";
    // Worked out from the system version when that is set: screens and rows ask for it many times
    // a frame, on any thread.
    std::atomic<double> coreFoundationVersion_{847.24};
    std::string model_ = "iPhone";
    std::string name_ = "Huxlo";
    UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
    bool generating_ = false;
};

// The Core Foundation version of the simulated system (the platform's global reading).
double kCFCoreFoundationVersionNumber();
