/*
 * Decides what the client shows: it owns the one root controller (a deck with trays on the phone,
 * three panes on the pad) and fills its centre, left and right. Most opening methods move to the
 * main thread, clear modals or the remembered conversation as needed, build a screen, wrap it in a
 * navigation controller and hand it to the root. A conversation that is not in the store gets a
 * loading screen that fetches it. Work that would hold up the main thread is spread over later
 * passes of its run loop, and each pass first checks that its screens are still wanted.
 */
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Singletons/HXViewManagerDelegates.h"

#include "Classes/Controllers/Settings/HXDeviceUserSettingsViewController.h"
#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/Controllers/Account/HXSplashViewController.h"
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"
#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Groups/HXNameNewGroupViewController.h"
#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Controllers/Shell/HXNewsFeedViewController.h"
#include "Classes/Controllers/Shell/HXSideNavigationController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXDeckButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cctype>

namespace {

// The stored form is a kind, a dash and an id, as in "group-42" or "user-42", written by
// rememberChat's callers. A missing setting or one that is not a string counts as no conversation.
std::optional<std::string> lastChatViewed() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXLastChatViewedKey);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

void rememberChat(const std::string& value) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setStringForKey(value, kHXLastChatViewedKey);
    defaults.synchronize();
}

// Runs on the main thread: at once when already there, else queued there without waiting.
template <class F>
bool movedToMain(F&& fn) {
    // False means the caller is on the main thread and must go on with its own body; true means
    // the call has been queued and the caller must return at once. The queued function calls the
    // same method again, which then gets false here. It has to capture its arguments by value,
    // because the caller's references may be gone when it runs.
    if (NSThread::isMainThread()) return false;
    DispatchQueue::main()->async(std::forward<F>(fn));
    return true;
}

std::string orDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

std::shared_ptr<UIColor> rootBackgroundColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }

bool isSignedIn() { return HXSettingsManager::sharedSettings().userIsLoggedIn(); }

bool isPad() { return NSObjectHXAdditions::isIPad(); }

// The empty alternative of the variant stands for "no image", so a default-made argument such as
// {} counts as none.
bool hasImage(const HXInitialImage& image) { return !std::holds_alternative<std::monostate>(image); }

// A chat's table scrolls only once the deck's drag has failed, so that a sideways drag over the
// conversation moves the deck (a vertical one still scrolls the table at once).
void letTableWaitForTheDeck(const std::shared_ptr<HXBaseChatViewController>& chat) {
    // Asking for the recognizer makes the root controller if there is none yet. On the pad the
    // table's own gesture is left alone.
    auto tray = HXViewManager::sharedManager().trayPanGestureRecognizer();
    if (!tray || NSObjectHXAdditions::isIPad()) return;
    if (auto* pan = chat->tableView()->panGestureRecognizer()) pan->requireGestureRecognizerToFail(tray);
}

void handImageToComposer(const std::shared_ptr<HXBaseChatViewController>& chat, const HXInitialImage& image) {
    // Callers do this after the chat has been given to the root or found in the centre. A chat
    // without a composer simply does not take the image.
    if (hasImage(image) && chat->composedMessage()) chat->composedMessage()->selectImageObject(image);
}

// A chat screen's fetch of newer messages, on the data queue.
template <class F>
void onDataQueue(F&& fn) {
    HXBackgroundManager::sharedManager()->runBackgroundBlock(std::forward<F>(fn));
}

// The loading screen shown while what was asked for is fetched: pulsing, with the generic loading text.
std::shared_ptr<HXLoadingViewController> pulsingLoadingScreen() {
    auto loading = HXLoadingViewController::create();
    loading->setPulse(true);
    loading->setMessage(NSLocalizedString("status-generic-loading"));
    return loading;
}

}  // namespace

HXViewManager& HXViewManager::sharedManager() {
    // Made on first use and never destroyed, so blocks still queued with a plain pointer to the
    // manager stay valid until the process ends.
    static auto* manager = new HXViewManager();
    return *manager;
}

HXViewManager::HXViewManager() = default;

// Made once and kept by the manager, so a screen that holds its delegate weakly does not lose it
// while the manager lives.
std::shared_ptr<HXViewManager::Delegates> HXViewManager::delegates() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!delegates_) delegates_ = std::make_shared<Delegates>(*this);
    return delegates_;
}

// ---------------------------------------------------------------------------------------------
// The conversation shown last

bool HXViewManager::lastChatWasGroup() const {
    auto last = lastChatViewed();
    // A test of the prefix: "group-42" passes here and "user-42" passes in lastChatWasUser. With
    // nothing remembered both answer false.
    return last && last->rfind("group", 0) == 0;
}

bool HXViewManager::lastChatWasUser() const {
    auto last = lastChatViewed();
    return last && last->rfind("user", 0) == 0;
}

std::optional<std::string> HXViewManager::referenceIdForLastChat() const {
    auto last = lastChatViewed();
    if (!last) return std::nullopt;
    // Cut at the first dash, so an id with dashes of its own stays whole: "group-12-7" gives
    // "12-7". A value without a dash has no id, while "group-" gives an empty one.
    auto dash = last->find('-');
    if (dash == std::string::npos) return std::nullopt;
    return last->substr(dash + 1);
}

// Most opening methods call this before they show anything. What is remembered afterwards is then
// either the conversation opened or nothing, never the one shown before it.
void HXViewManager::clearLastChat() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kHXLastChatViewedKey);
    defaults.synchronize();
}

// ---------------------------------------------------------------------------------------------
// Root and panes

std::shared_ptr<UIViewController> HXViewManager::mainViewController() {
    // The lock is held while the root is made, so two first callers cannot end up with two roots.
    // The mutex is not recursive: nothing called in here may come back to a manager method that
    // takes it. From then on exactly one of the two pointers is set, and the other stays null.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!iPadController_ && !iPhoneController_) {
        if (isPad()) {
            iPadController_ = HXiPadRootViewController::create();
            iPadController_->view()->setBackgroundColor(rootBackgroundColor());
        } else {
            iPhoneController_ = HXiPhoneRootViewController::create();
            iPhoneController_->view()->setBackgroundColor(rootBackgroundColor());
            iPhoneController_->setLeftPeekWidth(kPeekWidth);
            iPhoneController_->setRightPeekWidth(kPeekWidth);
        }
    }
    if (iPadController_) return iPadController_;
    return iPhoneController_;
}

std::shared_ptr<UIViewController> HXViewManager::existingRoot() const {
    // Unlike mainViewController this only looks, and gives null before the first root is made.
    std::lock_guard<std::mutex> guard(mutex_);
    if (iPadController_) return iPadController_;
    return iPhoneController_;
}

std::shared_ptr<HXiPhoneRootViewController> HXViewManager::existingPhone() const {
    // For button actions, delegate calls and late blocks, which should act on a deck that exists
    // but must not bring one into being.
    std::lock_guard<std::mutex> guard(mutex_);
    return iPhoneController_;
}

std::shared_ptr<HXiPhoneRootViewController> HXViewManager::iPhoneController() {
    // Made before the lock is taken, because mainViewController takes the same mutex. On the pad
    // the result is null, and many methods here use that null, rather than a test of the device,
    // to choose their branch.
    mainViewController();
    std::lock_guard<std::mutex> guard(mutex_);
    return iPhoneController_;
}

std::shared_ptr<HXiPadRootViewController> HXViewManager::iPadController() {
    // The mirror of iPhoneController: null on the phone.
    mainViewController();
    std::lock_guard<std::mutex> guard(mutex_);
    return iPadController_;
}

std::shared_ptr<UIGestureRecognizer> HXViewManager::trayPanGestureRecognizer() {
    if (auto pad = iPadController()) return pad->trayPanGestureRecognizer();
    return iPhoneController()->trayPanGestureRecognizer();
}

std::shared_ptr<UIViewController> HXViewManager::centerController() {
    auto pad = iPadController();
    auto center = pad ? pad->centerController() : iPhoneController()->centerController();
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(center)) {
        // The bottom of the stack, not the screen on top. A chat with a message detail pushed over
        // it is therefore still found as the chat, which centerControllerIsAChatView and the image
        // hand-over count on.
        const auto& stack = navigation->viewControllers();
        return stack.empty() ? nullptr : stack.front();
    }
    return center;
}

bool HXViewManager::centerControllerIsAChatView() {
    return std::dynamic_pointer_cast<HXBaseChatViewController>(centerController()) != nullptr;
}

bool HXViewManager::centerControllerIsWelcomeView() {
    return std::dynamic_pointer_cast<HXWelcomeViewController>(centerController()) != nullptr;
}

void HXViewManager::tryAndPushViewControllerAnimated(std::shared_ptr<UIViewController> controller, bool animated) {
    auto pad = iPadController();
    auto center = pad ? pad->centerController() : iPhoneController()->centerController();
    // A centre that is not a navigation controller has nothing to push onto, and the call does
    // nothing.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(center)) {
        navigation->pushViewControllerAnimated(std::move(controller), animated);
    }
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
        // The pad shows all panes at once, so there is no focus to force and the flag plays no
        // part.
        pad->setRightController(std::move(right));
        pad->setCenterController(std::move(center));
        return;
    }
    auto phone = iPhoneController();
    // The sliding change is for one case: the caller insists on the centre, a tray covers it, and
    // the deck is already on screen. Before the view is loaded there is nothing to animate and the
    // panes are just set.
    if (forceCenterFocus && !phone->isCenterShowing() && phone->isViewLoaded()) {
        phone->slideOutAndInCenter(std::move(center), std::move(right));
        return;
    }
    // An open tray stays open over the new centre.
    phone->setRightController(std::move(right));
    phone->setCenterController(std::move(center));
    phone->updateGestureRecognizers();
}

bool HXViewManager::isShowingCenter() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Reads the pointer directly instead of going through iPhoneController, since a question about
    // the state should not create the deck.
    if (iPhoneController_) return iPhoneController_->isCenterShowing();
    // The pad always shows it; so does the deck before it is made.
    return true;
}

void HXViewManager::openLeftView() {
    if (movedToMain([this] { openLeftView(); })) return;
    Entry entry(*this, "openLeftView");
    std::shared_ptr<UIViewController> left;
    if (auto phone = iPhoneController()) {
        phone->showLeft();
        left = phone->leftController();
    } else if (auto pad = iPadController()) {
        left = pad->leftController();
    }
    // The list is told by hand that it appears. On the pad nothing else in this method would reach
    // it, because its pane does not move.
    if (left) left->viewDidAppear(true);
}

void HXViewManager::showCenter() {
    if (movedToMain([this] { showCenter(); })) return;
    Entry entry(*this, "showCenter");
    if (auto phone = iPhoneController()) {
        // Left alone when the centre already shows, so callers can ask without checking first.
        if (!phone->isCenterShowing()) phone->showCenter();
    } else if (auto pad = iPadController()) {
        pad->showLeftView();
    }
}

void HXViewManager::peekAtRightTray() {
    // A right tray to peek at exists only in the phone's deck; on the pad the pointer is null and
    // nothing happens.
    if (auto phone = iPhoneController()) phone->peekAtRightTray();
}

void HXViewManager::setPanningDisabled(bool disabled) {
    if (auto phone = iPhoneController()) phone->setPanningDisabled(disabled);
}

void HXViewManager::clearLeftLedge() {
    // Stays in force until restoreLeftLedge puts kPeekWidth back.
    if (auto phone = iPhoneController()) phone->setLeftPeekWidth(kClearedLeftLedge);
}

void HXViewManager::restoreLeftLedge() {
    // Asked by the deck when it settles; a deck that is not this manager's (tests) has its own.
    if (auto phone = existingPhone()) {
        // The width is set only when it differs, so a deck that settles again and again does not
        // start a layout each time for nothing.
        if (phone->leftPeekWidth() != kPeekWidth) phone->setLeftPeekWidth(kPeekWidth);
    }
}

void HXViewManager::clearSelectedChats() {
    auto pad = iPadController();
    // The list usually sits inside a side navigation controller, so it is unwrapped to the first
    // screen of the stack. A tray that is still empty or holds something else is passed over.
    auto left = pad ? pad->leftController() : iPhoneController()->leftController();
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(left)) {
        left = navigation->viewControllers().empty() ? nullptr : navigation->viewControllers().front();
    }
    if (auto list = std::dynamic_pointer_cast<HXHomeTrayViewController>(left)) list->clearSelection();
}

// ---------------------------------------------------------------------------------------------
// Wrappers

std::shared_ptr<HXDeckButton> HXViewManager::deckListButtonWithUnreadCount(bool showUnreadCount) {
    auto button = HXDeckButton::create(CGRectMake(0, 0, 35, 35));
    button->setShouldShowUnreadCount(showUnreadCount);
    return button;
}

std::shared_ptr<HXDeckButton> HXViewManager::deckEtcButton() {
    auto button = HXDeckButton::create(CGRectMake(0, 0, 35, 50));
    button->setDeckButtonType(1);
    return button;
}

std::shared_ptr<HXSideNavigationController> HXViewManager::wrapSideNavigationControllerAroundViewController(
    std::shared_ptr<UIViewController> controller) {
    // Null goes in and out unchanged. Bootstrap relies on this when the centre is a direct message
    // or the welcome screen, which have no right tray.
    if (!controller) return nullptr;
    auto side = HXSideNavigationController::navigationControllerWithRootViewControllerLeftIndentRightIndent(std::move(controller), 0, 0);
    if (!isPad()) side->navigationBar()->setTranslucent(true);
    side->navigationBar()->setBarStyle(UIBarStyleBlack);
    return side;
}

std::shared_ptr<UINavigationController>
HXViewManager::wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
    std::shared_ptr<UIViewController> controller, bool showRightButton, bool showLeftButton, bool showUnread) {
    if (!controller) return nullptr;
    // Kept because `controller` is moved away on the next line. The bar buttons belong to the
    // navigation item of the screen itself, not to the navigation controller around it.
    auto root = controller;
    auto navigation = HXNavigationController::navigationControllerWithRootViewController(std::move(controller));
    // A shared pointer that does not own the manager: its deleter does nothing, since the manager
    // is never destroyed. It is static so that its control block lasts, and a weak reference taken
    // from it does not expire when this method returns.
    static std::shared_ptr<HXViewManager> self(this, [](HXViewManager*) {});
    navigation->setDelegate(std::static_pointer_cast<UINavigationControllerDelegate>(self));
    navigation->view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    // On the pad the list is always in view beside the centre, so a button to open it is left out
    // even when asked for.
    if (showLeftButton && !isPad()) {
        auto button = deckListButtonWithUnreadCount(showUnread);
        button->addActionForControlEvents(
            [this](UIControl&, UIEvent*) {
                // The deck is looked up when the button is pressed, not captured when it is made,
                // so the action neither keeps an old deck alive nor needs one at this point.
                if (auto phone = existingPhone()) phone->toggleLeft();
            },
            UIControlEventTouchUpInside);
        root->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithCustomView(button));
    }
    if (showRightButton) {
        auto button = deckEtcButton();
        button->addActionForControlEvents(
            [this](UIControl&, UIEvent*) {
                if (auto phone = existingPhone()) phone->toggleRight();
            },
            UIControlEventTouchUpInside);
        root->navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithCustomView(button));
    }
    return navigation;
}

void HXViewManager::navigationControllerDidShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                                      bool) {
    auto phone = existingPhone();
    // Navigation controllers wrapped earlier still have the manager as delegate. Only the one in
    // the deck's centre now may change the panning; the others are ignored.
    if (!phone || phone->centerController().get() != &nav) return;
    // Coming back to the first screen turns sideways panning on again, so a pushed screen that
    // disabled it need not undo that itself. Showing a screen deeper in the stack changes nothing
    // here.
    if (!nav.viewControllers().empty() && nav.viewControllers().front().get() == &vc) phone->setPanningDisabled(false);
}

std::shared_ptr<UINavigationController> HXViewManager::wrapLoadingScreen(std::shared_ptr<UIViewController> loading) {
    return wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(std::move(loading), false,
                                                                                                   !isPad(), false);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void HXViewManager::cheapBootstrap() {
    if (movedToMain([this] { cheapBootstrap(); })) return;
    Entry entry(*this, "cheapBootstrap");
    // An empty screen stands in the centre until bootstrap decides what belongs there; both trays
    // are empty.
    setCenterLeftRight(wrapDeckNavigationControllerAroundViewControllerShowRightButton(UIViewController::create(), true),
                       nullptr, nullptr);
}

void HXViewManager::bootstrap() {
    if (movedToMain([this] { bootstrap(); })) return;
    // Read once, so that the log entry and the branch below agree even if the sign-in state
    // changes in between.
    bool signedIn = isSignedIn();
    Entry entry(*this, std::string("bootstrap ") + (signedIn ? "signed-in" : "signed-out"));
    // Whatever an earlier bootstrap still had to put in place is dropped: this one decides.
    ++bootstrapGeneration_;
    dismissAllModalsNow();
    auto app = UIApplication::sharedApplication();
    if (!signedIn) {
        if (NSObjectHXAdditions::isIPhoneOrIPodTouch() && NSObjectHXAdditions::isIOS7OrHigher()) {
            app->setStatusBarStyle(UIStatusBarStyleDefault);
        }
        auto splash = wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
            HXSplashViewController::create(), false, false, false);
        // Both trays are emptied along with the change of centre, so no list or group tray of the
        // earlier session can be opened from the splash screen.
        setCenterLeftRight(splash, nullptr, nullptr);
        return;
    }
    if (NSObjectHXAdditions::isIOS7OrHigher()) app->setStatusBarStyle(UIStatusBarStyleLightContent);
    // The powerups are fetched only for a user loaded before; otherwise the user's own record is
    // asked for first. Neither branch waits: the screens below are built from what the store holds
    // now.
    if (HXSettingsManager::sharedSettings().userHasBeenLoadedOnce()) {
        HXEmojiManager::sharedEmoji().getAvailablePowerupsWithBlockFailure(
            [](const nlohmann::json& powerups) { HXLog("got %d powerups", static_cast<int>(powerups.size())); }, nullptr);
    } else {
        HXApplicationTaskManager::sharedManager().updateUser();
    }
    auto& defaults = NSUserDefaults::standardUserDefaults();
    const bool justRegistered = defaults.boolForKey(kHXUserFlagJustRegisteredKey);
    const bool hasUsedVersion44 = defaults.boolForKey(kHXUserFlagHasUsedVersion44Key);

    auto list = HXHomeTrayViewController::create();
    auto& data = HXDataManager::sharedInstance();
    auto shown = std::dynamic_pointer_cast<HXChat>(data.lastGroupOrUser());
    // The most recently updated conversation is used only after a full refresh of the inbox, since
    // before that the store may not know the latest one. Until then the welcome screen is shown,
    // and swapWelcome replaces it under the same condition.
    if (!shown && HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox()) {
        shown = std::dynamic_pointer_cast<HXChat>(data.lastUpdatedGroupOrUserObject());
    }
    std::shared_ptr<UIViewController> center, tray;
    bool isGroup = false;
    // A group object must also have the chat type "group". One of another type matches neither
    // this branch nor the user's, and the welcome screen is shown.
    if (auto group = std::dynamic_pointer_cast<HXGroup>(shown); group && group->chatType() == std::optional<std::string>("group")) {
        auto chat = HXGroupChatViewController::create();
        chat->setGroup(group);
        letTableWaitForTheDeck(chat);
        auto groupTray = HXGroupTrayViewController::create();
        groupTray->setGroup(group);
        center = chat;
        tray = groupTray;
        // Only a group has a right tray, so on the phone only a group gets the button that opens
        // it.
        isGroup = true;
    } else if (auto user = std::dynamic_pointer_cast<HXUser>(shown)) {
        auto chat = HXDirectMessageChatViewController::create();
        chat->setUser(user);
        letTableWaitForTheDeck(chat);
        center = chat;
    } else {
        center = HXWelcomeViewController::create();
    }
    auto wrappedCenter = isPad() ? wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
                                       center, false, false, false)
                                 : wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
                                       center, isGroup, true, true);
    auto sideList = wrapSideNavigationControllerAroundViewController(list);
    auto sideTray = wrapSideNavigationControllerAroundViewController(tray);

    std::shared_ptr<UIViewController> modal;
    // At most one of the two screens is shown, and the one for a new registration goes first. The
    // flags are only read here, not changed.
    if (justRegistered) {
        modal = HXNewUserWelcomeViewController::create();
    } else if (!hasUsedVersion44) {
        modal = HXUpgradeLatestViewController::create();
    }
    auto phone = isPad() ? nullptr : iPhoneController();
    if (!phone) {
        // The pad shows its three panes side by side: they go in together.
        setCenterLeftRight(wrappedCenter, sideList, sideTray);
        if (modal) presentModalViewControllerAnimatedClearAllOtherModals(modal, true, false);
        return;
    }
    // The phone's deck shows its centre; the list waits in the closed left tray, and setting it up
    // (its fetch, bars and icons) is most of a bootstrap's work. So the centre goes in at once and
    // the list in the next pass of the main run loop, followed by the welcome or what's-new screen,
    // and the main thread answers in between. The list exists from now on, so it hears of the
    // inbox meanwhile, and its fetch, made when it appears, holds whatever was saved before.
    // Until then the tray keeps what it held (an open tray stays open over the change).
    phone->setRightController(sideTray);
    // The right tray goes in before the centre, as in setCenterRightForceCenterFocus, so the new
    // centre does not stand beside the previous conversation's tray.
    phone->setCenterController(wrappedCenter);
    phone->updateGestureRecognizers();
    // Copied into the block to tell whether it is still the latest. If this bootstrap has number 5
    // and another runs before the block, the counter is at 6 when the block compares, and it
    // returns without touching the newer screens.
    const auto generation = bootstrapGeneration_;
    // Weak, so that a queued block does not keep a discarded deck alive.
    std::weak_ptr<HXiPhoneRootViewController> deck = phone;
    DispatchQueue::main()->async([this, generation, deck, sideList, modal] {
        // A later bootstrap (or a new deck) has built screens of its own.
        auto phone = deck.lock();
        if (generation != bootstrapGeneration_ || !phone || phone != existingPhone()) return;
        Entry entry(*this, "bootstrap list");
        phone->setLeftController(sideList);
        phone->updateGestureRecognizers();
        if (modal) presentModalViewControllerAnimatedClearAllOtherModals(modal, true, false);
    });
}

void HXViewManager::showWelcomeView() {
    if (movedToMain([this] { showWelcomeView(); })) return;
    Entry entry(*this, "showWelcomeView");
    // The conversation and the selection are forgotten even for a signed-out client. The sign-in
    // test comes after them and only decides whether a welcome screen is built.
    clearLastChat();
    clearSelectedChats();
    dismissAllModalsNow();
    if (!isSignedIn()) return;
    std::shared_ptr<UIViewController> welcome = HXWelcomeViewController::create();
    if (!isPad()) welcome = wrapDeckNavigationControllerAroundViewControllerShowRightButton(welcome, false);
    setCenterRightForceCenterFocus(welcome, nullptr, false);
}

// Opens the latest conversation in place of the welcome screen. It does not move itself to the
// main thread, and the two swap flags have no lock, so it must be called there. Calls may come at
// any time and often: without a welcome screen or a full inbox nothing happens.
void HXViewManager::swapWelcome() {
    Entry entry(*this, "swapWelcome");
    if (swapInProgress_) {
        // Asked again while one is under way: if that one gives up (the welcome screen it meant to
        // replace went), this request is not lost.
        swapAskedMeanwhile_ = true;
        return;
    }
    if (!centerControllerIsWelcomeView() || !HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox()) return;
    // Only the latest conversation is opened: the fetch stops at it rather than reading every one
    // (thousands after a first sync, on the main thread).
    auto chats = HXDataManager::sharedInstance().allChatsDesc(1);
    // Null (the fetch gave nothing) and an empty inbox both leave the welcome screen where it is.
    if (!chats || chats->empty()) return;
    auto first = chats->front();
    // A conversation without an id cannot be looked up again later, so the welcome screen stays in
    // that case too.
    if (auto group = std::dynamic_pointer_cast<HXGroup>(first); group && group->groupId()) {
        swapInGroup(*group->groupId());
    } else if (auto user = std::dynamic_pointer_cast<HXUser>(first); user && user->userId()) {
        // A direct message has no tray to build, so it opens at once instead of in steps.
        showUserAndForceCenterFocus(*user->userId(), false);
    }
}

// The list asks for the swap while it applies a change of the store, and building a group's chat
// screen and tray and putting them in place is the longest single task of a first sync on the
// main thread. So it comes in steps, each in a pass of the main run loop of its own: the screens
// are built, then the closed right tray goes in, then the centre, where the welcome screen gives
// way. A step finds the welcome screen it was meant to replace gone (the person opened something,
// or another bootstrap ran) and the swap ends there; it is opened as showing the group would
// open it, without forcing focus.
void HXViewManager::swapInGroup(const std::string& groupId) {
    // On the pad, or without a deck, the group is opened in one go and the swap flags are not
    // touched.
    auto phone = isPad() ? nullptr : iPhoneController();
    if (!phone) {
        showGroupAndForceCenterFocus(groupId, false);
        return;
    }
    // Set before the first block is queued, so that calls arriving between the steps are noted
    // instead of starting a second swap. Every way out of the steps has to pass through `finish`,
    // or no later swap would start.
    swapInProgress_ = true;
    // The centre is remembered by identity. If another bootstrap puts up a new welcome screen,
    // that is a different object and this swap gives up instead of replacing it.
    std::weak_ptr<UIViewController> welcome = phone->centerController();
    std::weak_ptr<HXiPhoneRootViewController> deck = phone;
    // The welcome screen still in the centre of the same deck.
    auto stillWelcome = [this, welcome, deck] {
        // The answer holds for the current pass of the main run loop only, so each step asks again
        // before it does anything.
        auto phone = deck.lock();
        auto centre = welcome.lock();
        return phone && phone == existingPhone() && centre && phone->centerController() == centre &&
               centerControllerIsWelcomeView();
    };
    auto finish = [this] {
        swapInProgress_ = false;
        swapAskedMeanwhile_ = false;
    };
    // The welcome screen this swap meant to replace went: a request made meanwhile (perhaps for
    // a newer welcome screen) is answered now.
    auto giveUp = [this, finish] {
        // Read before `finish` clears it. The new request comes after `finish`, since with the
        // swap still marked as running swapWelcome would only note the request and return.
        const bool askedAgain = swapAskedMeanwhile_;
        finish();
        if (askedAgain) swapWelcome();
    };
    DispatchQueue::main()->async([this, groupId, stillWelcome, finish, giveUp, deck] {
        if (!stillWelcome()) return giveUp();
        Entry entry(*this, "swapWelcome build " + groupId);
        // Looked up by its id in this step and again in the last one, because a sync between the
        // passes may have removed the group.
        auto group = HXGroup::groupWithId(groupId);
        if (!group) {
            // Gone meanwhile: as showing it would, with its loading screen.
            finish();
            return showGroupAndForceCenterFocus(groupId, false);
        }
        // Held by shared pointer so that both later steps use the same screens. If a step gives
        // up, they go away with the last block that refers to them.
        auto screens = std::make_shared<GroupScreens>(buildGroupScreens(group));
        DispatchQueue::main()->async([this, groupId, stillWelcome, finish, giveUp, deck, screens] {
            if (!stillWelcome()) return giveUp();
            Entry entry(*this, "swapWelcome tray " + groupId);
            // Can be used without a test: stillWelcome has just found the deck alive, and the
            // manager holds it while this pass runs on the main thread.
            deck.lock()->setRightController(screens->right);
            DispatchQueue::main()->async([this, groupId, stillWelcome, finish, giveUp, deck, screens] {
                if (!stillWelcome()) return giveUp();
                // From here the rest happens in one pass, so the swap counts as done. This also
                // covers the return below for a group that has just gone.
                finish();
                Entry entry(*this, "swapWelcome centre " + groupId);
                auto group = HXGroup::groupWithId(groupId);
                if (!group) return showGroupAndForceCenterFocus(groupId, false);
                // The same order as when a group is opened directly: forget the old conversation,
                // log the view, remember the new one, then show it.
                clearLastChat();
                HXTracker::logEventWithGroupAndParameters("View_Group", group, std::nullopt);
                rememberChat("group-" + groupId);
                auto phone = deck.lock();
                phone->setCenterController(screens->center);
                phone->updateGestureRecognizers();
                markGroupViewed(group);
                unhideChat(group);
            });
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Opening conversations

HXViewManager::GroupScreens HXViewManager::buildGroupScreens(const std::shared_ptr<HXGroup>& group) {
    // Builds without placing anything, which lets swapInGroup put the tray and the centre in on
    // separate passes while openGroupChat places both at once.
    GroupScreens screens;
    screens.chat = HXGroupChatViewController::create();
    screens.chat->setGroup(group);
    letTableWaitForTheDeck(screens.chat);
    auto tray = HXGroupTrayViewController::create();
    tray->setGroup(group);
    // On the pad no buttons are needed, as the list and the tray stand beside the chat. On the
    // phone both are shown, the left one with the unread count.
    screens.center = isPad() ? wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(screens.chat, false, false, false)
                             : wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(screens.chat, true, true, true);
    screens.right = wrapSideNavigationControllerAroundViewController(tray);
    return screens;
}

void HXViewManager::openGroupChat(const std::shared_ptr<HXGroup>& group, bool forceCenterFocus, const HXInitialImage& image) {
    HXTracker::logEventWithGroupAndParameters("View_Group", group, std::nullopt);
    rememberChat("group-" + group->groupId().value_or(""));
    auto screens = buildGroupScreens(group);
    // The chat and its tray go in together, so the tray never belongs to another group than the
    // one in the centre.
    setCenterRightForceCenterFocus(screens.center, screens.right, forceCenterFocus);
    handImageToComposer(screens.chat, image);
    markGroupViewed(group);
}

void HXViewManager::markGroupViewed(const std::shared_ptr<HXGroup>& group) {
    const std::string groupId = group->groupId().value_or("");
    // A quick test on this thread saves queueing work for a group already seen. The block repeats
    // it on its own copy, because two openings in quick succession can both get this far. It takes
    // only the id along: managed objects should not cross from one queue to another.
    if (!group->hasBeenViewedValue()) {
        onDataQueue([groupId] {
            auto stored = HXGroup::groupWithId(groupId);
            if (!stored || stored->hasBeenViewedValue()) return;
            stored->setHasBeenViewed(true);
            HXDataManager::sharedInstance().save();
            // Sent after the save, so that a listener which reads the store again finds the group
            // marked as viewed.
            NSNotificationCenter::defaultCenter().postNotificationName("kHXUnreadCountChanged", nullptr);
        });
    }
}

void HXViewManager::showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(const std::string& groupId,
                                                                                       bool forceCenterFocus,
                                                                                       HXInitialImage image,
                                                                                       bool forceNewChatView) {
    // The image and the id are captured by value, since the queued call can run after the caller's
    // own have gone.
    if (movedToMain([this, groupId, forceCenterFocus, image, forceNewChatView] {
            showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(groupId, forceCenterFocus, image, forceNewChatView);
        })) {
        return;
    }
    Entry entry(*this, "showGroup " + groupId + (forceCenterFocus ? " centre" : ""));
    auto group = HXGroup::groupWithId(groupId);
    // A group already open is only brought to the front and asked for newer messages, and its
    // screen keeps its state. Any one of these makes a new screen instead: the caller demands it,
    // the centre is no chat, or there is an image to hand over.
    if (!forceNewChatView && group && group->isGroupShowing() && centerControllerIsAChatView() && !hasImage(image)) {
        showCenter();
        onDataQueue([groupId] { HXApplicationTaskManager::sharedManager().updateMessagesForGroup(groupId); });
        return;
    }
    // Openings that end at the loading screen leave nothing remembered; openGroupChat writes the
    // new value once there is a group to show.
    clearLastChat();
    if (group) {
        openGroupChat(group, forceCenterFocus, image);
    } else {
        // The group is not in the store. The loading screen gets the id and fetches it, and the
        // right tray is emptied because no group is known to fill it.
        auto loading = pulsingLoadingScreen();
        loading->setLoadingBlockForGroupWithId(groupId);
        setCenterRightForceCenterFocus(wrapLoadingScreen(loading), nullptr, forceCenterFocus);
    }
    // For a group that was not found this is null, which unhideChat accepts.
    unhideChat(group);
}

void HXViewManager::showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(const std::string& userId,
                                                                                      bool forceCenterFocus,
                                                                                      HXInitialImage image,
                                                                                      bool forceNewChatView) {
    if (userId.empty()) return;
    if (movedToMain([this, userId, forceCenterFocus, image, forceNewChatView] {
            showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(userId, forceCenterFocus, image, forceNewChatView);
        })) {
        return;
    }
    Entry entry(*this, "showUser " + userId + (forceCenterFocus ? " centre" : ""));
    auto user = HXUser::userWithId(userId);
    // A user of this chat type is treated like one that is not in the store: no chat screen is
    // built from the record, nothing is remembered, and the loading screen fetches by id.
    const bool automatic = user && user->chatType() == std::optional<std::string>("direct_message_auto");
    // The same shortcut as for groups, with the automatic type shut out as well, so that it always
    // reaches the loading screen below.
    if (!forceNewChatView && user && user->isUserShowing() && centerControllerIsAChatView() && !automatic && !hasImage(image)) {
        showCenter();
        onDataQueue([userId] { HXApplicationTaskManager::sharedManager().updateMessagesForUser(userId); });
        return;
    }
    clearLastChat();
    if (user && !automatic) {
        rememberChat("user-" + userId);
        auto chat = HXDirectMessageChatViewController::create();
        chat->setUser(user);
        letTableWaitForTheDeck(chat);
        // A direct message has no right tray, so the right button is off and the right pane is set
        // to null.
        auto wrapped = isPad() ? wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(chat, false, false, false)
                               : wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(chat, false, true, true);
        setCenterRightForceCenterFocus(wrapped, nullptr, forceCenterFocus);
        handImageToComposer(chat, image);
    } else {
        auto loading = pulsingLoadingScreen();
        loading->setLoadingBlockForUserWithIdInModal(userId, false);
        setCenterRight(wrapLoadingScreen(loading), nullptr);
    }
    unhideChat(user);
}

void HXViewManager::pushMessageDetail(const std::shared_ptr<UIViewController>& detail) {
    tryAndPushViewControllerAnimated(detail, false);
    auto pad = iPadController();
    auto center = std::dynamic_pointer_cast<UINavigationController>(pad ? pad->centerController()
                                                                        : iPhoneController()->centerController());
    // Keeps the chat and the newest detail only. A stack of chat, detail A and detail B becomes
    // chat and detail B, so going back leads to the chat instead of through details opened before.
    // A stack of two is already in that form.
    if (center && center->viewControllers().size() >= 3) {
        const auto& stack = center->viewControllers();
        center->setViewControllersAnimated({stack.front(), stack.back()}, false);
    }
}

// Three ways: without a line only the group is shown; a line in the store is opened as a detail
// over its group; an unknown line is left to a loading screen that fetches it for this group.
void HXViewManager::showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId) {
    if (movedToMain([this, groupId, lineId] { showGroupAndLine(groupId, lineId); })) return;
    Entry entry(*this, "showGroupAndLine " + groupId + " " + orDash(lineId));
    NSObjectHXAdditions::resignAllResponders();
    dismissAllModalsNow();
    if (!lineId) {
        showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(groupId, false, {}, true);
        showCenter();
        return;
    }
    if (auto line = HXLine::lineWithId(*lineId)) {
        // A new chat screen is forced even when the group is open, so the detail lands on a fresh
        // stack. The group has to be shown before the push, because the push goes onto whatever is
        // in the centre.
        showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(groupId, false, {}, true);
        pushMessageDetail(HXMessageDetailViewController::createWithMessage(line));
        // Comes last because the group was shown without forcing focus: a tray that was open would
        // otherwise still cover the message.
        showCenter();
        return;
    }
    clearLastChat();
    auto loading = pulsingLoadingScreen();
    loading->setLoadingBlockForMessageWithIdForGroup(*lineId, groupId);
    setCenterRight(wrapLoadingScreen(loading), nullptr);
}

// The counterpart of showGroupAndLine for a direct message, with the same three ways and the same
// order: the chat first, then the detail, then the centre.
void HXViewManager::showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId) {
    if (movedToMain([this, userId, messageId] { showUserAndMessage(userId, messageId); })) return;
    Entry entry(*this, "showUserAndMessage " + userId + " " + orDash(messageId));
    NSObjectHXAdditions::resignAllResponders();
    dismissAllModalsNow();
    if (!messageId) {
        showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(userId, false, {}, true);
        showCenter();
        return;
    }
    if (auto message = HXDirectMessage::messageWithId(*messageId)) {
        showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(userId, false, {}, true);
        pushMessageDetail(HXMessageDetailViewController::createWithMessage(message));
        showCenter();
        return;
    }
    clearLastChat();
    auto loading = pulsingLoadingScreen();
    loading->setLoadingBlockForMessageWithIdForUser(*messageId, userId);
    setCenterRight(wrapLoadingScreen(loading), nullptr);
}

void HXViewManager::showUserInModalAnimatedClearAllOtherModals(const std::string& userId, bool animated,
                                                               bool clearAllOtherModals) {
    if (userId.empty()) return;
    // The signed-in user does not get a conversation with themselves. Like the test for an empty
    // id, this ends the call before anything is queued or presented.
    if (auto me = HXSettingsManager::sharedSettings().user(); me && me->userId() == userId) return;
    if (movedToMain([this, userId, animated, clearAllOtherModals] {
            showUserInModalAnimatedClearAllOtherModals(userId, animated, clearAllOtherModals);
        })) {
        return;
    }
    Entry entry(*this, "showUserInModal " + userId);
    HXBackgroundManager::sharedManager()->suspendAndResumeWhenIdle();
    auto user = HXUser::userWithId(userId);
    std::shared_ptr<UIViewController> screen;
    // The loading screen is told twice that it is modal, by setModal and by the flag of its
    // loading block, unlike the one showUser puts into the centre.
    if (!user || user->chatType() == std::optional<std::string>("direct_message_auto")) {
        auto loading = HXLoadingViewController::create();
        loading->setPulse(true);
        loading->setModal(true);
        loading->setMessage(NSLocalizedString("status-generic-loading"));
        loading->setLoadingBlockForUserWithIdInModal(userId, true);
        screen = loading;
    } else {
        auto chat = HXDirectMessageChatViewController::create();
        chat->setUser(user);
        screen = chat;
    }
    auto wrapper = HXNavigationController::navigationControllerWithRootViewController(screen);
    wrapper->setModalPresentationStyle(UIModalPresentationFormSheet);
    wrapper->view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    // The button's action lives in the screen that the root presents. A strong pointer to the root
    // there would close a ring in which neither could be freed.
    std::weak_ptr<UIViewController> weakRoot = mainViewController();
    screen->navigationItem()->setLeftBarButtonItem(
        HXButton::doneBarButtonItemWithTitleTargetAction(NSLocalizedString("done-label"), this, [weakRoot](UIControl&, UIEvent*) {
            if (auto root = weakRoot.lock()) UIViewControllerHXAdditions::dismissAnimated(*root);
        }));
    auto root = mainViewController();
    // The others are dismissed before the new screen is presented; the other way round it would be
    // dismissed along with them.
    if (clearAllOtherModals) UIViewControllerHXAdditions::dismissAllModalsAnimated(root, animated);
    root->presentViewControllerAnimatedCompletion(wrapper, animated, nullptr);
    unhideChat(user);
}

void HXViewManager::unhideChat(const std::shared_ptr<HXChat>& chat) {
    // Accepts null, so callers can pass on the result of a lookup without testing it. A chat
    // without an id cannot be found again on the data queue and is skipped.
    if (!chat || !chat->chatId()) return;
    const std::string chatId = *chat->chatId();
    // As in markGroupViewed, only the id crosses to the queue and the chat is fetched there. The
    // store is saved only when the chat was really hidden, so opening a visible conversation costs
    // no write.
    onDataQueue([chatId] {
        auto stored = HXChat::chatWithId(chatId);
        if (!stored || stored->showInInboxValue()) return;
        stored->setShowInInbox(true);
        HXDataManager::sharedInstance().save();
    });
}

// ---------------------------------------------------------------------------------------------
// Whole screens

void HXViewManager::showNewGroupView() {
    if (movedToMain([this] { showNewGroupView(); })) return;
    Entry entry(*this, "showNewGroupView");
    showNewGroupViewWithInitialGroupNameAndBrandId(std::nullopt, std::nullopt);
}

void HXViewManager::showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                                   const std::optional<std::string>& brandId) {
    if (movedToMain([this, name, brandId] { showNewGroupViewWithInitialGroupNameAndBrandId(name, brandId); })) return;
    Entry entry(*this, "showNewGroupView " + orDash(name) + " " + orDash(brandId));
    // These three calls open every whole screen that is not a conversation: no modal stays above
    // it, nothing is remembered as the last chat, and no row of the list stays selected.
    dismissAllModalsNow();
    clearLastChat();
    clearSelectedChats();
    auto screen = HXNameNewGroupViewController::createWithGroupNameAndBrandId(name, brandId);
    setCenterRight(wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButton(screen, false, !isPad()),
                   nullptr);
}

void HXViewManager::showNewsFeed() {
    if (movedToMain([this] { showNewsFeed(); })) return;
    Entry entry(*this, "showNewsFeed");
    dismissAllModalsNow();
    clearLastChat();
    clearSelectedChats();
    auto screen = HXNewsFeedViewController::create();
    setCenterRight(wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButton(screen, false, !isPad()),
                   nullptr);
}

// A modal over the current conversation, so unlike the new group screen and the news feed it
// leaves the remembered chat, the selection and the panes alone.
void HXViewManager::showSettings() {
    if (movedToMain([this] { showSettings(); })) return;
    Entry entry(*this, "showSettings");
    auto settings = HXDeviceUserSettingsViewController::initWithStyle(
        NSObjectHXAdditions::isIOS7OrHigher() ? UITableViewStyleGrouped : UITableViewStylePlain);
    auto wrapper = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(settings, true);
    wrapper->setModalPresentationStyle(UIModalPresentationFormSheet);
    wrapper->view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    dismissAllModalsNow();
    // Asks for the others to be cleared although they were dismissed on the line before. They may
    // still be on their way out, and the clearing branch is the one that waits for that before it
    // presents.
    presentModalViewControllerAnimatedClearAllOtherModals(wrapper, true, true);
}

void HXViewManager::showMemeGenInModalForImageURLWithDelegate(const std::string& imageURL,
                                                              std::weak_ptr<HXMemeGenViewControllerDelegate> delegate) {
    Entry entry(*this, "showMemeGen " + imageURL);
    auto meme = HXMemeGenViewController::createWithImageURL(imageURL);
    // Covers both a caller that gave no delegate and one whose delegate has gone: the manager's
    // own then takes the result.
    if (delegate.lock()) {
        meme->setDelegate(std::move(delegate));
    } else {
        meme->setDelegate(delegates());
    }
    presentModalViewControllerAnimatedClearAllOtherModals(UINavigationController::create(meme), true, false);
}

void HXViewManager::setImageForCurrentChatWithSourceImageOrURL(HXInitialImage image, HXMemeSourceObject) {
    // Works on the chat in the centre at this moment. If the person has moved to another kind of
    // screen meanwhile, the image is not used.
    auto chat = std::dynamic_pointer_cast<HXBaseChatViewController>(centerController());
    if (!chat) return;
    // A message detail may be on top of the chat; it is removed first so that the composer
    // receiving the image is in view.
    UIViewControllerHXAdditions::popToRootAnimated(*chat);
    handImageToComposer(chat, image);
}

void HXViewManager::memeGeneratorDidFinishWithMemeImageAndSourceImage(UIViewController& generator,
                                                                      std::shared_ptr<UIImage> meme, HXMemeSourceObject source) {
    // The image is handed over before the generator leaves, so the composer already has it when
    // the chat comes into view.
    setImageForCurrentChatWithSourceImageOrURL(HXInitialImage(std::move(meme)), std::move(source));
    UIViewControllerHXAdditions::dismissAnimated(generator);
}

void HXViewManager::memeGeneratorDidCancel(UIViewController& generator) { UIViewControllerHXAdditions::dismissAnimated(generator); }

// ---------------------------------------------------------------------------------------------
// Modal screens

void HXViewManager::presentModalViewControllerAnimatedClearAllOtherModals(std::shared_ptr<UIViewController> controller,
                                                                          bool animated, bool clearAllOtherModals) {
    // Null is accepted and ignored.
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
            // The root is held weakly during the animation, while the new screen is held strongly:
            // until it is presented this block may be its only owner.
            root->dismissViewControllerAnimatedCompletion(true, [weakRoot, controller] {
                if (auto r = weakRoot.lock()) r->presentViewControllerAnimatedCompletion(controller, true, nullptr);
            });
        } else {
            root->presentViewControllerAnimatedCompletion(controller, true, nullptr);
        }
        return;
    }
    // Finds the topmost modal, because a controller that already presents one cannot present
    // another. If the root presents A and A presents B, the new screen goes over B.
    auto top = root;
    while (auto presented = top->presentedViewController()) {
        if (presented->isBeingDismissed()) {
            // Screens on their way out (bootstrap has just dismissed them) cannot present; the
            // new one comes once they have gone, over what stays.
            DispatchQueue::main()->after(0.05, [this, controller] {
                // Starts the search again from the root, and waits once more if something is still
                // leaving, so it ends at whatever modal is on top by then.
                presentModalViewControllerAnimatedClearAllOtherModals(controller, true, false);
            });
            return;
        }
        top = presented;
    }
    top->presentViewControllerAnimatedCompletion(controller, true, nullptr);
}

void HXViewManager::dismissAllModals() {
    if (movedToMain([this] { dismissAllModals(); })) return;
    Entry entry(*this, "dismissAllModals");
    dismissAllModalsNow();
}

// For callers already on the main thread; dismissAllModals is the form for all others.
void HXViewManager::dismissAllModalsNow() { UIViewControllerHXAdditions::dismissAllModals(mainViewController()); }

void HXViewManager::showModalWebViewForURLDismissableClearAllOtherModals(const std::optional<std::string>& url,
                                                                         bool dismissable, bool clearAllOtherModals) {
    if (!url) return;
    if (movedToMain([this, url, dismissable, clearAllOtherModals] {
            showModalWebViewForURLDismissableClearAllOtherModals(url, dismissable, clearAllOtherModals);
        })) {
        return;
    }
    Entry entry(*this, "showModalWebView " + *url + (dismissable ? " dismissable" : "") + (clearAllOtherModals ? " clear" : ""));
    auto address = NSURL::URLWithString(*url);
    // Text that does not parse as an address ends the call without a screen.
    if (!address) return;
    // Lowered for the comparison only, so that "HTTP" in capitals is recognised too; the page is
    // loaded with the address as it was given. The prefix also covers "https".
    std::string lower = address->absoluteString();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.rfind("http", 0) == 0) {
        auto browser = HXWebViewController::create();
        // Without its button the page offers no way to close it, which is what a caller asks for
        // with `dismissable` false.
        if (!dismissable) browser->setHideDoneButton(true);
        browser->loadURL(*address);
        presentModalViewControllerAnimatedClearAllOtherModals(
            HXNavigationController::navigationControllerWithRootViewController(browser), true, clearAllOtherModals);
        return;
    }
    // Only mail, telephone and text addresses go on to the system's opener.
    auto application = UIApplication::sharedApplication();
    // An address that fails either test is passed over in silence: no screen opens and nothing is
    // reported to the caller.
    if (HXWebViewController::isAddressForSystemOpener(address->absoluteString()) &&
        application->canOpenURL(address->absoluteString())) {
        application->openURL(address->absoluteString());
    }
}

// ---------------------------------------------------------------------------------------------
// The log of screens

void HXViewManager::record(const std::string& line) {
    // Addresses come from messages and pages: the log names the screen, not where it points.
    auto words = NSString::componentsSeparatedByString(line, " ");
    for (auto& word : words) {
        if (word.find("://") != std::string::npos || word.rfind("mailto:", 0) == 0) word = "<address>";
    }
    HXLog("screens: %s", NSString::componentsJoinedByString(words, " ").c_str());
}

// ---------------------------------------------------------------------------------------------
// Test hooks

void HXViewManager::resetForTesting() {
    auto& manager = sharedManager();
    std::lock_guard<std::mutex> guard(manager.mutex_);
    manager.iPhoneController_.reset();
    manager.iPadController_.reset();
    // Raised, not set back to zero, so a block queued before the reset cannot find its own number
    // again and act on the next test's screens.
    ++manager.bootstrapGeneration_;
    manager.swapInProgress_ = false;
    manager.swapAskedMeanwhile_ = false;
    manager.linkPhoneNumber_.reset();
    manager.groupSharePopover_.reset();
}
