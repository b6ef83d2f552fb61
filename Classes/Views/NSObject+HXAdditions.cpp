/*
 * Answers questions about the device, system version, screen and status bar, and offers two
 * main-window and main-queue helpers. The idiom and model answers are computed at first use and
 * kept in three atomics, while version, screen and orientation are read afresh on every call.
 * Answers build on one another, so a kept one also decides the texting and 4-inch tests.
 */
#include "Classes/Views/NSObject+HXAdditions.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace NSObjectHXAdditions {

namespace {
// 0 unknown, 1 no, 2 yes.
std::atomic<int> gIsIPad{0}, gIsIPhoneOrIPodTouch{0}, gIsIPhone{0};

// Zero means not yet asked, so a no is stored as 1 and is not computed again. Threads arriving
// together may each run compute and store their result; no lock is held.
bool cached(std::atomic<int>& slot, const std::function<bool()>& compute) {
    int v = slot.load();
    if (v == 0) {
        v = compute() ? 2 : 1;
        slot.store(v);
    }
    return v == 2;
}
}  // namespace

bool isIOS7OrHigher() { return UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.18; }
// A version number of 847.20 passes the test above but not this one.
bool isIOS703OrHigher() { return UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.21; }

bool isIPad() {
    return cached(gIsIPad, [] { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; });
}

bool isIPhoneOrIPodTouch() {
    return cached(gIsIPhoneOrIPodTouch, [] {
        auto idiom = UIDevice::currentDevice()->userInterfaceIdiom();
        // An unspecified idiom counts as a phone here and in isIPhone, but not as an iPad.
        return idiom == UIUserInterfaceIdiomPhone || idiom == UIUserInterfaceIdiomUnspecified;
    });
}

bool isIPhone() {
    return cached(gIsIPhone, [] {
        auto* device = UIDevice::currentDevice();
        std::string model = device->model();
        auto idiom = device->userInterfaceIdiom();
        // The model text decides as well as the idiom: "iPhone Simulator" answers no, and so does
        // an iPod touch.
        return model.find("iPhone") != std::string::npos && model.find("Simulator") == std::string::npos &&
               (idiom == UIUserInterfaceIdiomPhone || idiom == UIUserInterfaceIdiomUnspecified);
    });
}

bool has4InchScreen() { return isIPhoneOrIPodTouch() && UIScreen::mainScreen()->bounds().size.height == 568; }

bool isWideScreen() {
    // Unlike has4InchScreen, this ignores the idiom. Epsilon is finer than the spacing of doubles
    // near 568, so only exactly 568 passes.
    return std::fabs(UIScreen::mainScreen()->bounds().size.height - 568) < std::numeric_limits<double>::epsilon();
}

bool canText() { return isIPhone(); }

UIInterfaceOrientation currentInterfaceOrientation() {
    return UIApplication::sharedApplication()->statusBarOrientation();
}
bool isCurrentlyLandscape() {
    auto o = currentInterfaceOrientation();
    return o == UIInterfaceOrientationLandscapeRight || o == UIInterfaceOrientationLandscapeLeft;
}
bool isCurrentlyPortrait() {
    auto o = currentInterfaceOrientation();
    return o == UIInterfaceOrientationPortrait || o == UIInterfaceOrientationPortraitUpsideDown;
}

void performBlockAfterDelay(std::function<void()> block, double seconds) {
    if (!block) return;
    // Rounds down: 2.7 nanoseconds become 2. A negative delay becomes 0, yet the block still goes
    // through the queue instead of running inside this call.
    double whole = std::floor(seconds * 1e9) / 1e9;   // whole nanoseconds, as the dispatch time is
    DispatchQueue::main().after(whole < 0 ? 0 : whole, std::move(block));
}

void resignAllResponders() {
    auto app = UIApplication::sharedApplication();
    std::shared_ptr<UIWindow> window;
    if (auto d = app->delegate()) window = d->window();
    // The key window is only the fallback, for no delegate or a delegate without a window; with
    // neither window nothing happens.
    if (!window) window = app->keyWindow();
    if (window) window->endEditing(true);
}

void resetDeviceAnswersForTesting() {
    // Zero is the unknown mark, so the next question computes its answer again.
    gIsIPad = 0;
    gIsIPhoneOrIPodTouch = 0;
    gIsIPhone = 0;
}

}  // namespace NSObjectHXAdditions
