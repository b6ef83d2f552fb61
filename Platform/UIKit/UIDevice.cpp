/*
 * Builds the simulated device from defaults and environment variables, and lets setters change it
 * during a run. The idiom decides the model name and the main screen's size, and the system
 * version decides the Core Foundation number, so the setters for these two update what follows
 * from them. A change of orientation is announced first, and then turns the interface if the key
 * window's root controller agrees.
 */
#include "Platform/UIKit/UIDevice.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {
// Splits at the dots and pads with zeros to at least three numbers, so the caller may read p[0] to
// p[2] even for an empty string: "7.1" gives 7, 1, 0. A part that is not a number counts as 0.
std::vector<int> parts(const std::string& v) {
    std::vector<int> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, '.')) out.push_back(std::atoi(item.c_str()));
    while (out.size() < 3) out.push_back(0);
    return out;
}

// Tests run from newest to oldest, so 7.0.4 gives 847.21, 9.3 gives 1140.10 and 4.3 falls through
// to 550.32.
double coreFoundationVersionFor(const std::string& systemVersion) {
    auto p = parts(systemVersion);
    int major = p[0], minor = p[1], patch = p[2];
    if (major >= 8) return 1140.10;
    if (major == 7) {
        if (minor >= 1) return 847.24;
        if (patch >= 3) return 847.21;
        return 847.20;
    }
    if (major == 6) return 793.00;
    if (major == 5) return 675.00;
    return 550.32;
}
}  // namespace

UIDevice* UIDevice::currentDevice() {
    static UIDevice* device = new UIDevice();
    return device;
}

UIDevice::UIDevice() { resetToSettings(); }

// The order matters: the version is settled before its number is worked out, and the idiom before
// the model and the screen. An unknown HUXLO_DEVICE value leaves the phone idiom.
void UIDevice::resetToSettings() {
    idiom_ = UIUserInterfaceIdiomPhone;
    systemVersion_ = "7.1";
    orientation_ = UIDeviceOrientationPortrait;
    if (const char* d = std::getenv("HUXLO_DEVICE")) {
        std::string s = d;
        if (s == "pad" || s == "ipad") idiom_ = UIUserInterfaceIdiomPad;
    }
    if (const char* v = std::getenv("HUXLO_SYSTEM_VERSION"); v && *v) systemVersion_ = v;
    coreFoundationVersion_ = coreFoundationVersionFor(systemVersion_);
    if (const char* o = std::getenv("HUXLO_ORIENTATION")) {
        std::string s = o;
        if (s == "landscape" || s == "landscape-left") orientation_ = UIDeviceOrientationLandscapeLeft;
        if (s == "landscape-right") orientation_ = UIDeviceOrientationLandscapeRight;
    }
    model_ = idiom_ == UIUserInterfaceIdiomPad ? "iPad" : "iPhone";
    UIScreen::mainScreen()->resetForIdiom(idiom_);
}

void UIDevice::setSimulatedIdiom(UIUserInterfaceIdiom idiom) {
    idiom_ = idiom;
    model_ = idiom == UIUserInterfaceIdiomPad ? "iPad" : "iPhone";
    UIScreen::mainScreen()->resetForIdiom(idiom);
}

void UIDevice::setSimulatedSystemVersion(const std::string& version) {
    systemVersion_ = version;
    coreFoundationVersion_ = coreFoundationVersionFor(version);
}

void UIDevice::setOrientation(UIDeviceOrientation o) {
    if (o == orientation_) return;
    orientation_ = o;
    NSNotificationCenter::defaultCenter().postNotificationName(UIDeviceOrientationDidChangeNotification, this);
    // The interface follows when the key window's root controller turns that way. The device held
    // with its home button on the right (landscape left) shows the interface in landscape right.
    UIInterfaceOrientation io = UIInterfaceOrientationUnknown;
    // Any orientation not listed has no matching interface orientation, so it ends here with the
    // notification already posted.
    switch (o) {
    case UIDeviceOrientationPortrait: io = UIInterfaceOrientationPortrait; break;
    case UIDeviceOrientationPortraitUpsideDown: io = UIInterfaceOrientationPortraitUpsideDown; break;
    case UIDeviceOrientationLandscapeLeft: io = UIInterfaceOrientationLandscapeRight; break;
    case UIDeviceOrientationLandscapeRight: io = UIInterfaceOrientationLandscapeLeft; break;
    default: return;
    }
    auto app = UIApplication::sharedApplication();
    auto key = app->keyWindow();
    auto root = key ? key->rootViewController() : nullptr;
    // The supported orientations are a bit mask indexed by the orientation's value. Without a key
    // window or a root controller the interface stays as it is.
    if (!root || !root->shouldAutorotate() || !(root->supportedInterfaceOrientations() & (1u << unsigned(io)))) return;
    app->setStatusBarOrientationAnimated(io, true);
}

double kCFCoreFoundationVersionNumber() { return UIDevice::currentDevice()->coreFoundationVersionNumber(); }
