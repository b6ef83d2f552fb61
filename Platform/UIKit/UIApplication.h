#pragma once
// The application object: its windows and the key window, the status bar (style, visibility,
// orientation, frame), the badge number, the preferred text size, and whether touches are taken.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIWindow;

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

class UIApplication : public UIResponder {
public:
    static std::shared_ptr<UIApplication> sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIApplicationDelegate> d) { delegate_ = std::move(d); }

    // Visible windows from the lowest level to the highest (same level: in the order shown).
    std::vector<std::shared_ptr<UIWindow>> windows() const;
    std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }

    UIStatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(UIStatusBarStyle s) { setStatusBarStyleAnimated(s, false); }
    void setStatusBarStyleAnimated(UIStatusBarStyle s, bool animated);
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool h) { setStatusBarHiddenWithAnimation(h, UIStatusBarAnimationNone); }
    void setStatusBarHiddenWithAnimation(bool h, UIStatusBarAnimation animation);
    UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // Posts the will/did change notifications and turns the root controllers of the windows.
    void setStatusBarOrientationAnimated(UIInterfaceOrientation o, bool animated);
    void setStatusBarOrientation(UIInterfaceOrientation o) { setStatusBarOrientationAnimated(o, false); }
    // 20 points along the top edge in portrait, along the side in landscape; zero when hidden.
    CGRect statusBarFrame() const;

    NSInteger applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(NSInteger n) { badge_ = n; }
    std::string preferredContentSizeCategory() const;
    void setPreferredContentSizeCategory(const std::string& category);

    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents() {
        if (ignoring_ > 0) --ignoring_;
    }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }

    // Opening URLs goes through a handler the system layer installs; without one nothing opens.
    using URLHandler = std::function<bool(const std::string& url)>;
    void setOpenURLHandler(URLHandler canOpen, URLHandler open);
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);

    // Posts the memory warning notification and tells every controller on screen.
    void simulateMemoryWarning();

    // Window bookkeeping (UIWindow calls these).
    void windowDidBecomeVisible(const std::shared_ptr<UIWindow>& w);
    void windowDidBecomeHidden(UIWindow* w);
    void windowDidBecomeKey(const std::shared_ptr<UIWindow>& w);
    // Forgets windows and settings (tests start clean).
    void resetForTesting();

    UIApplication();

private:
    std::weak_ptr<UIApplicationDelegate> delegate_;
    std::vector<std::weak_ptr<UIWindow>> windows_;
    std::weak_ptr<UIWindow> keyWindow_;
    UIStatusBarStyle statusBarStyle_ = UIStatusBarStyleDefault;
    bool statusBarHidden_ = false;
    UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientationPortrait;
    NSInteger badge_ = 0;
    int ignoring_ = 0;
    bool idleTimerDisabled_ = false;
    URLHandler canOpen_, open_;
};
