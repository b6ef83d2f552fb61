#pragma once
// The screen right after sign-up: the deck tutorial full-screen. Its action button leaves for
// new-group creation or the conversation list, as the server's kill switch for new users'
// automatic direct messages says; the button works once the kill switches are refreshed, or
// after a time-out when that refresh never ends (the stored switches decide then).

#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class HXFakeDeckControllerTutorial;


class HXNewUserWelcomeViewController : public UIViewController {
public:
    HXNewUserWelcomeViewController();
    ~HXNewUserWelcomeViewController() override;
    static std::shared_ptr<HXNewUserWelcomeViewController> create();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    void startNewGroup();
    std::shared_ptr<HXFakeDeckControllerTutorial> tutorial() const { return tutorial_; }
    // Whether the action button leads anywhere yet.
    bool actionAttached() const { return actionAttached_; }
    // How long the button waits for the kill-switch refresh.
    static constexpr double kKillSwitchTimeout = 10.0;

private:
    void attachAction();
    std::shared_ptr<HXFakeDeckControllerTutorial> tutorial_;
    NSInteger currentPage_ = 0;
    bool actionAttached_ = false;
    std::shared_ptr<NSTimer> killSwitchTimeout_;
};
