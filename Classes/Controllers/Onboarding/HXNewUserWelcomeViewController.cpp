/*
 * Shows the deck tutorial full-screen and opens its way out once. viewDidLoad starts two paths to
 * attachAction, the kill-switch callback and a one-shot timer; the first to arrive ties the button
 * to startNewGroup, and the later one finds the work done. Appearing and disappearing start and
 * stop the tutorial's own timers, while the two rotation callbacks carry the current page across a
 * change of width.
 */
#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"

#include "Classes/Controllers/Onboarding/HXFakeDeckControllerTutorial.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UINavigationController.h"

HXNewUserWelcomeViewController::HXNewUserWelcomeViewController() = default;

HXNewUserWelcomeViewController::~HXNewUserWelcomeViewController() {
    if (killSwitchTimeout_) killSwitchTimeout_->invalidate();
}

// The view callbacks use tutorial_ with no null check, so a screen must be made here and not by
// the bare constructor.
std::shared_ptr<HXNewUserWelcomeViewController> HXNewUserWelcomeViewController::create() {
    auto screen = std::make_shared<HXNewUserWelcomeViewController>();
    screen->tutorial_ = HXFakeDeckControllerTutorial::initAsNewHuxloUser(true);
    return screen;
}

void HXNewUserWelcomeViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->addSubview(tutorial_);
    std::weak_ptr<HXNewUserWelcomeViewController> weak = sharedAs<HXNewUserWelcomeViewController>();
    // Both callbacks hold the screen weakly, so an answer that comes after the screen is gone does
    // nothing.
    HXServerConfigManager::updateKillSwitchesWithBlock([weak] {
        if (auto s = weak.lock()) s->attachAction();
    });
    // A feature-flag fetch that never answers would leave the person with no way out.
    killSwitchTimeout_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(kKillSwitchTimeout, false, std::function<void()>([weak] {
        if (auto s = weak.lock()) s->attachAction();
    }));
}

void HXNewUserWelcomeViewController::attachAction() {
    // The timer is cleared before the early return on purpose: if the refresh calls back at once,
    // the timer is created after the button is attached, and its own firing must still release it
    // here.
    if (killSwitchTimeout_) killSwitchTimeout_->invalidate();
    killSwitchTimeout_.reset();
    // Without this flag the slower of the two paths would register the tap handler a second time.
    if (actionAttached_) return;
    actionAttached_ = true;
    std::weak_ptr<HXNewUserWelcomeViewController> weak = sharedAs<HXNewUserWelcomeViewController>();
    tutorial_->actionButton()->addTargetActionForControlEvents(
        this,
        [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->startNewGroup();
        },
        UIControlEventTouchUpInside);
}

void HXNewUserWelcomeViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
    tutorial_->setFrame(view()->bounds());
    tutorial_->updateActionButton();
}

void HXNewUserWelcomeViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // Pages turning by themselves would pull the content away from a VoiceOver user, so the timers
    // stay off then.
    if (!UIAccessibilityIsVoiceOverRunning()) tutorial_->startCheckTimer();
}

void HXNewUserWelcomeViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    tutorial_->invalidateCheckTimer();
    tutorial_->invalidateAutoScrollTimer();
}

bool HXNewUserWelcomeViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientationPortrait;
}

unsigned HXNewUserWelcomeViewController::supportedInterfaceOrientations() {
    return NSObjectHXAdditions::isIPad() ? UIInterfaceOrientationMaskAll : UIInterfaceOrientationMaskPortrait;
}

void HXNewUserWelcomeViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    UIViewController::willRotateToInterfaceOrientationDuration(o, duration);
    // Saved before the turn because a page's scroll offset depends on the width;
    // didRotateFromInterfaceOrientation scrolls back to this page.
    currentPage_ = tutorial_->currentIndex();
}

void HXNewUserWelcomeViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    UIViewController::didRotateFromInterfaceOrientation(from);
    tutorial_->scrollToPageIndexAnimated(currentPage_, true);
}

void HXNewUserWelcomeViewController::startNewGroup() {
    // The completion captures this strong reference, so the screen outlives its own dismissal
    // until that block is released.
    auto keep = sharedAs<HXNewUserWelcomeViewController>();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    dismissViewControllerAnimatedCompletion(true, [keep] {
        auto& views = HXViewManager::sharedManager();
        if (HXSettingsManager::sharedSettings().autostartDMsNewUserKillSwitch()) {
            views.showNewGroupView();
        } else {
            views.openLeftView();
            views.bootstrap();
        }
    });
    defaults.setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    defaults.setBoolForKey(false, kHXUserFlagJustRegisteredKey);
}
