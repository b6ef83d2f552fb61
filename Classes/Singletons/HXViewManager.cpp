#include "Classes/Singletons/HXViewManager.h"

#include "Classes/Controllers/Account/HXSplashViewController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cctype>

namespace {

std::optional<std::string> lastChatViewed() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXLastChatViewedKey);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Runs on the main thread: at once when already there, else queued there without waiting.
template <class F>
bool movedToMain(F&& fn) {
    if (NSThread::isMainThread()) return false;
    DispatchQueue::main()->async(std::forward<F>(fn));
    return true;
}

std::string orDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

std::shared_ptr<UIColor> rootBackgroundColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }

bool isSignedIn() { return HXSettingsManager::sharedSettings().userIsLoggedIn(); }

// A screen standing for a conversation: titled with its name.
std::shared_ptr<UIViewController> conversationScreen(const std::shared_ptr<HXChat>& chat) {
    auto screen = std::make_shared<HXBaseViewController>();
    screen->setTitle(chat->name().value_or(""));
    return screen;
}

}  // namespace

HXViewManager& HXViewManager::sharedManager() {
    static auto* manager = new HXViewManager();
    return *manager;
}

// ---------------------------------------------------------------------------------------------
// The conversation shown last

bool HXViewManager::lastChatWasGroup() const {
    auto last = lastChatViewed();
    return last && last->rfind("group", 0) == 0;
}

bool HXViewManager::lastChatWasUser() const {
    auto last = lastChatViewed();
    return last && last->rfind("user", 0) == 0;
}

std::optional<std::string> HXViewManager::referenceIdForLastChat() const {
    auto last = lastChatViewed();
    if (!last) return std::nullopt;
    auto dash = last->find('-');
    if (dash == std::string::npos) return std::nullopt;
    return last->substr(dash + 1);
}

void HXViewManager::clearLastChat() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kHXLastChatViewedKey);
    defaults.synchronize();
}

// ---------------------------------------------------------------------------------------------
// Root and panes

std::shared_ptr<UIViewController> HXViewManager::mainViewController() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!iPadController_ && !iPhoneController_) {
        if (NSObjectHXAdditions::isIPad()) {
            iPadController_ = HXiPadRootViewController::create();
            iPadController_->view()->setBackgroundColor(rootBackgroundColor());
        } else {
            iPhoneController_ = HXiPhoneRootViewController::create();
            iPhoneController_->view()->setBackgroundColor(rootBackgroundColor());
            iPhoneController_->setLeftPeekWidth(276.0);
            iPhoneController_->setRightPeekWidth(276.0);
        }
    }
    if (iPadController_) return iPadController_;
    return iPhoneController_;
}

std::shared_ptr<HXiPhoneRootViewController> HXViewManager::iPhoneController() {
    mainViewController();
    std::lock_guard<std::mutex> guard(mutex_);
    return iPhoneController_;
}

std::shared_ptr<HXiPadRootViewController> HXViewManager::iPadController() {
    mainViewController();
    std::lock_guard<std::mutex> guard(mutex_);
    return iPadController_;
}

std::shared_ptr<UIViewController> HXViewManager::centerController() {
    auto pad = iPadController();
    auto center = pad ? pad->centerController() : iPhoneController()->centerController();
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(center)) {
        const auto& stack = navigation->viewControllers();
        return stack.empty() ? nullptr : stack.front();
    }
    return center;
}

void HXViewManager::setCenterLeftRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> left,
                                       std::shared_ptr<UIViewController> right) {
    if (auto pad = iPadController()) {
        pad->setCenterLeftRight(std::move(center), std::move(left), std::move(right));
        return;
    }
    iPhoneController()->setCenterLeftRight(std::move(center), std::move(left), std::move(right));
}

void HXViewManager::setCenterRightForceCenterFocus(std::shared_ptr<UIViewController> center,
                                                   std::shared_ptr<UIViewController> right, bool forceCenterFocus) {
    if (auto pad = iPadController()) {
        pad->setRightController(std::move(right));
        pad->setCenterController(std::move(center));
        return;
    }
    auto phone = iPhoneController();
    phone->setRightController(std::move(right));
    phone->setCenterController(std::move(center));
    // The deck does not slide yet: focus puts the centre in view at once.
    if (forceCenterFocus && !phone->isCenterShowing()) phone->showCenter();
}

bool HXViewManager::isShowingCenter() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (showingCenterOverride_) return *showingCenterOverride_;
    if (iPhoneController_) return iPhoneController_->isCenterShowing();
    // The pad always shows it; so does the deck before it is made.
    return true;
}

void HXViewManager::openLeftView() {
    if (movedToMain([this] { openLeftView(); })) return;
    record("openLeftView");
    std::shared_ptr<UIViewController> left;
    if (auto phone = iPhoneController()) {
        phone->showLeft();
        left = phone->leftController();
    } else if (auto pad = iPadController()) {
        left = pad->leftController();
    }
    if (left) left->viewDidAppear(true);
}

void HXViewManager::showCenter() {
    if (movedToMain([this] { showCenter(); })) return;
    record("showCenter");
    if (auto phone = iPhoneController()) {
        if (!phone->isCenterShowing()) phone->showCenter();
    } else if (auto pad = iPadController()) {
        pad->showLeftView();
    }
}

// ---------------------------------------------------------------------------------------------
// Wrappers

std::shared_ptr<UINavigationController>
HXViewManager::wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
    std::shared_ptr<UIViewController> controller, bool, bool, bool) {
    if (!controller) return nullptr;
    auto navigation = HXNavigationController::navigationControllerWithRootViewController(std::move(controller));
    navigation->view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    return navigation;
}

std::shared_ptr<UINavigationController> HXViewManager::wrapDeckNavigationControllerAroundViewControllerShowRightButton(
    std::shared_ptr<UIViewController> controller, bool showRightButton) {
    return wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
        std::move(controller), showRightButton, true, true);
}

std::shared_ptr<UIViewController> HXViewManager::wrapCenter(std::shared_ptr<UIViewController> controller,
                                                            bool showRightButton) {
    bool pad = NSObjectHXAdditions::isIPad();
    return wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
        std::move(controller), showRightButton && !pad, !pad, true);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void HXViewManager::cheapBootstrap() {
    if (movedToMain([this] { cheapBootstrap(); })) return;
    record("cheapBootstrap");
    setCenterLeftRight(wrapCenter(UIViewController::create(), true), nullptr, nullptr);
}

void HXViewManager::bootstrap() {
    if (movedToMain([this] { bootstrap(); })) return;
    bool signedIn = isSignedIn();
    record(std::string("bootstrap ") + (signedIn ? "signed-in" : "signed-out"));
    dismissAllModalsNow();
    auto app = UIApplication::sharedApplication();
    if (!signedIn) {
        if (NSObjectHXAdditions::isIPhoneOrIPodTouch() && NSObjectHXAdditions::isIOS7OrHigher()) {
            app->setStatusBarStyle(UIStatusBarStyleDefault);
        }
        auto splash = wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
            HXSplashViewController::create(), false, false, false);
        setCenterLeftRight(splash, nullptr, nullptr);
        return;
    }
    if (NSObjectHXAdditions::isIOS7OrHigher()) app->setStatusBarStyle(UIStatusBarStyleLightContent);
    if (HXSettingsManager::sharedSettings().userHasBeenLoadedOnce()) {
        HXEmojiManager::sharedEmoji().getAvailablePowerupsWithBlockFailure(
            [](const nlohmann::json& powerups) { HXLog("got %d powerups", static_cast<int>(powerups.size())); }, nullptr);
    } else {
        HXApplicationTaskManager::sharedManager().updateUser();
    }

    auto& data = HXDataManager::sharedInstance();
    auto shown = std::dynamic_pointer_cast<HXChat>(data.lastGroupOrUser());
    if (!shown && HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox()) {
        shown = std::dynamic_pointer_cast<HXChat>(data.lastUpdatedGroupOrUserObject());
    }
    std::shared_ptr<UIViewController> center;
    bool isGroup = false;
    if (auto group = std::dynamic_pointer_cast<HXGroup>(shown); group && group->chatType() == std::optional<std::string>("group")) {
        center = conversationScreen(group);
        isGroup = true;
    } else if (auto user = std::dynamic_pointer_cast<HXUser>(shown)) {
        center = conversationScreen(user);
    } else {
        center = HXWelcomeViewController::create();
    }
    setCenterLeftRight(wrapCenter(center, isGroup), nullptr, nullptr);
}

void HXViewManager::showWelcomeView() {
    if (movedToMain([this] { showWelcomeView(); })) return;
    record("showWelcomeView");
    clearLastChat();
    dismissAllModalsNow();
    if (!isSignedIn()) return;
    std::shared_ptr<UIViewController> welcome = HXWelcomeViewController::create();
    if (!NSObjectHXAdditions::isIPad()) welcome = wrapCenter(welcome, false);
    setCenterRightForceCenterFocus(welcome, nullptr, false);
}

// ---------------------------------------------------------------------------------------------
// Opening conversations and screens

void HXViewManager::showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId) {
    if (movedToMain([this, groupId, lineId] { showGroupAndLine(groupId, lineId); })) return;
    record("showGroupAndLine " + groupId + " " + orDash(lineId));
    NSObjectHXAdditions::resignAllResponders();
    dismissAllModalsNow();
}

void HXViewManager::showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId) {
    if (movedToMain([this, userId, messageId] { showUserAndMessage(userId, messageId); })) return;
    record("showUserAndMessage " + userId + " " + orDash(messageId));
    NSObjectHXAdditions::resignAllResponders();
    dismissAllModalsNow();
}

void HXViewManager::showGroupAndForceCenterFocus(const std::string& groupId, bool forceCenterFocus) {
    if (movedToMain([this, groupId, forceCenterFocus] { showGroupAndForceCenterFocus(groupId, forceCenterFocus); })) return;
    record("showGroup " + groupId + (forceCenterFocus ? " centre" : ""));
    if (!forceCenterFocus) return;
    if (auto phone = iPhoneController(); phone && !phone->isCenterShowing()) phone->showCenter();
}

void HXViewManager::showNewGroupView() {
    if (movedToMain([this] { showNewGroupView(); })) return;
    record("showNewGroupView");
}

void HXViewManager::showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                                   const std::optional<std::string>& brandId) {
    if (movedToMain([this, name, brandId] { showNewGroupViewWithInitialGroupNameAndBrandId(name, brandId); })) return;
    record("showNewGroupView " + orDash(name) + " " + orDash(brandId));
    dismissAllModalsNow();
    clearLastChat();
}

// ---------------------------------------------------------------------------------------------
// Modal screens

void HXViewManager::presentModalViewControllerAnimatedClearAllOtherModals(std::shared_ptr<UIViewController> controller,
                                                                          bool animated, bool clearAllOtherModals) {
    if (!controller) return;
    if (movedToMain([this, controller, animated, clearAllOtherModals] {
            presentModalViewControllerAnimatedClearAllOtherModals(controller, animated, clearAllOtherModals);
        })) {
        return;
    }
    auto root = mainViewController();
    if (clearAllOtherModals) {
        if (root->presentedViewController()) {
            // A screen presented while the others are still leaving would be refused: it comes
            // once they have gone.
            std::weak_ptr<UIViewController> weakRoot = root;
            root->dismissViewControllerAnimatedCompletion(true, [weakRoot, controller] {
                if (auto r = weakRoot.lock()) r->presentViewControllerAnimatedCompletion(controller, true, nullptr);
            });
        } else {
            root->presentViewControllerAnimatedCompletion(controller, true, nullptr);
        }
        return;
    }
    auto top = root;
    while (auto presented = top->presentedViewController()) top = presented;
    top->presentViewControllerAnimatedCompletion(controller, true, nullptr);
}

void HXViewManager::dismissAllModals() {
    if (movedToMain([this] { dismissAllModals(); })) return;
    record("dismissAllModals");
    dismissAllModalsNow();
}

void HXViewManager::dismissAllModalsNow() { UIViewControllerHXAdditions::dismissAllModals(mainViewController()); }

void HXViewManager::showModalWebViewForURLDismissableClearAllOtherModals(const std::optional<std::string>& url,
                                                                         bool dismissable, bool clearAllOtherModals) {
    if (!url) return;
    if (movedToMain([this, url, dismissable, clearAllOtherModals] {
            showModalWebViewForURLDismissableClearAllOtherModals(url, dismissable, clearAllOtherModals);
        })) {
        return;
    }
    record("showModalWebView " + *url + (dismissable ? " dismissable" : "") + (clearAllOtherModals ? " clear" : ""));
    auto address = NSURL::URLWithString(*url);
    if (!address) return;
    std::string lower = address->absoluteString();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.rfind("http", 0) == 0) {
        auto browser = HXWebViewController::create();
        if (!dismissable) browser->setHideDoneButton(true);
        browser->loadURL(*address);
        presentModalViewControllerAnimatedClearAllOtherModals(
            HXNavigationController::navigationControllerWithRootViewController(browser), true, clearAllOtherModals);
        return;
    }
    // Only mail, telephone and text addresses go on to the system's opener.
    auto application = UIApplication::sharedApplication();
    if (HXWebViewController::isAddressForSystemOpener(address->absoluteString()) &&
        application->canOpenURL(address->absoluteString())) {
        application->openURL(address->absoluteString());
    }
}

// ---------------------------------------------------------------------------------------------
// Test hooks

void HXViewManager::record(const std::string& line) {
    HXLog("screens: %s", line.c_str());
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(line);
}

std::vector<std::string> HXViewManager::recordedCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void HXViewManager::clearRecordedCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

void HXViewManager::setShowingCenterForTesting(std::optional<bool> showing) {
    std::lock_guard<std::mutex> guard(mutex_);
    showingCenterOverride_ = showing;
}

void HXViewManager::resetForTesting() {
    auto& manager = sharedManager();
    std::lock_guard<std::mutex> guard(manager.mutex_);
    manager.iPhoneController_.reset();
    manager.iPadController_.reset();
    manager.showingCenterOverride_.reset();
    manager.calls_.clear();
}
