/*
 * Keeps the application-wide state that windows, status bar and keyboard depend on, and passes
 * changes of it on. Windows report themselves as they show, hide or become key; they are held
 * weakly, and windows() turns that list into strong pointers sorted by level. An orientation
 * change or a memory warning walks such a sorted copy, so a window shown or hidden by a callback
 * doesn't disturb the loop. Changes to the status bar's look or orientation end by telling CALayer
 * that the whole picture has changed.
 */
#include "Platform/UIKit/UIApplication.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

UIApplication::UIApplication() = default;

// The static local is built on the first call, and later calls return the same object.
std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    static std::shared_ptr<UIApplication> app = std::make_shared<UIApplication>();
    return app;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (auto& w : windows_)
        if (auto s = w.lock()) out.push_back(s);
    // The sort must be stable: windows_ is in the order shown, and equal levels have to keep it.
    // Windows A, B, C with levels 0, 5, 0 come out as A, C, B.
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void UIApplication::setStatusBarStyleAnimated(UIStatusBarStyle s, bool) {
    statusBarStyle_ = s;
    CALayer::noteWholeChange();
}

void UIApplication::setStatusBarHiddenWithAnimation(bool h, UIStatusBarAnimation) {
    statusBarHidden_ = h;
    CALayer::noteWholeChange();
}

void UIApplication::setStatusBarOrientationAnimated(UIInterfaceOrientation o, bool animated) {
    // Setting the current orientation again, or the unknown one, posts nothing and turns nothing.
    if (o == statusBarOrientation_ || o == UIInterfaceOrientationUnknown) return;
    auto& nc = NSNotificationCenter::defaultCenter();
    // Posted before the state changes: statusBarOrientation() still gives the old value, and the
    // new one travels in the user info. The did-change notification below is the reverse and
    // carries the old value.
    nc.postNotificationName(UIApplicationWillChangeStatusBarOrientationNotification, this,
                            nlohmann::json{{"UIApplicationStatusBarOrientationUserInfoKey", int(o)}});
    UIInterfaceOrientation old = statusBarOrientation_;
    // Set before the windows turn, so code that runs during the rotation already reads the new
    // orientation and the matching status bar frame.
    statusBarOrientation_ = o;
    for (auto& w : windows()) w->rotateToOrientation(o, old, animated ? 0.3 : 0);
    UIKeyboard::shared().followInterfaceOrientation();   // also when no screen turned
    nc.postNotificationName(UIApplicationDidChangeStatusBarOrientationNotification, this,
                            nlohmann::json{{"UIApplicationStatusBarOrientationUserInfoKey", int(old)}});
    CALayer::noteWholeChange();
}

CGRect UIApplication::statusBarFrame() const {
    if (statusBarHidden_) return CGRectZero;
    // In the screen's (portrait) coordinates, along the edge that is the interface's top.
    CGRect s = UIScreen::mainScreen()->bounds();
    // On a screen of 320 x 568 points, landscape left gives (0, 0, 20, 568), landscape right (300,
    // 0, 20, 568) and upside down (0, 548, 320, 20). Portrait and the unknown orientation share
    // the default.
    switch (statusBarOrientation_) {
    case UIInterfaceOrientationLandscapeLeft: return CGRectMake(0, 0, 20, s.size.height);
    case UIInterfaceOrientationLandscapeRight: return CGRectMake(s.size.width - 20, 0, 20, s.size.height);
    case UIInterfaceOrientationPortraitUpsideDown: return CGRectMake(0, s.size.height - 20, s.size.width, 20);
    default: return CGRectMake(0, 0, s.size.width, 20);
    }
}

std::string UIApplication::preferredContentSizeCategory() const { return UIFont::preferredContentSizeCategory(); }
void UIApplication::setPreferredContentSizeCategory(const std::string& c) { UIFont::setPreferredContentSizeCategory(c); }

void UIApplication::setOpenURLHandler(URLHandler canOpen, URLHandler open) {
    canOpen_ = std::move(canOpen);
    open_ = std::move(open);
}

bool UIApplication::canOpenURL(const std::string& url) const { return canOpen_ ? canOpen_(url) : false; }
bool UIApplication::openURL(const std::string& url) { return open_ ? open_(url) : false; }

void UIApplication::simulateMemoryWarning() {
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidReceiveMemoryWarningNotification, this);
    for (auto& w : windows())
        if (auto root = w->rootViewController()) root->deliverMemoryWarning();
}

void UIApplication::windowDidBecomeVisible(const std::shared_ptr<UIWindow>& w) {
    // Removing the window first keeps it from being listed twice, and moves a window that is shown
    // again behind the others of its level.
    windowDidBecomeHidden(w.get());
    windows_.push_back(w);
}

void UIApplication::windowDidBecomeHidden(UIWindow* w) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](auto& x) {
                                      auto s = x.lock();
                                      // Expired entries go too, which also covers a window already
                                      // being destroyed: its weak pointer no longer locks, so
                                      // comparing addresses would not find it.
                                      return !s || s.get() == w;
                                  }),
                   windows_.end());
}

// A null window is accepted and leaves no key window. If the old key window has been destroyed, it
// counts as none and no resign step takes place.
void UIApplication::windowDidBecomeKey(const std::shared_ptr<UIWindow>& w) {
    auto old = keyWindow_.lock();
    if (old == w) return;
    auto& nc = NSNotificationCenter::defaultCenter();
    // Changed before any callback, so keyWindow() already answers with the new window while the
    // old one resigns.
    keyWindow_ = w;
    if (old) {
        old->resignKeyWindow();
        nc.postNotificationName(UIWindowDidResignKeyNotification, old.get());
    }
    if (w) {
        w->becomeKeyWindow();
        nc.postNotificationName(UIWindowDidBecomeKeyNotification, w.get());
        UIKeyboard::shared().keyWindowDidChange(w);
    }
}

void UIApplication::resetForTesting() {
    // The windows are just forgotten: none is hidden, and no resign callback or notification is
    // sent.
    windows_.clear();
    keyWindow_.reset();
    statusBarStyle_ = UIStatusBarStyleDefault;
    statusBarHidden_ = false;
    statusBarOrientation_ = UIInterfaceOrientationPortrait;
    badge_ = 0;
    ignoring_ = 0;
    canOpen_ = open_ = nullptr;
    delegate_.reset();
}
