/*
 * Runs one fetch on behalf of a screen that cannot be shown yet, then gives way to that screen or
 * to an error text. A preparing method stores two blocks: one that starts the request and one that
 * judges the result. The first viewDidAppear runs the load block, the operation reports back
 * through finishedOperation, and the finish block looks in the store before queueing the hand-over
 * or the error on the main queue. Preparation has to come before that first appearance, because
 * the load runs once. insideNavigation_ and the finish block are shared between threads, hence the
 * atomic and the mutex.
 */
#include "Classes/Controllers/Shell/HXLoadingViewController.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXLoadMessageOperation.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Network/HXUpdateUserOperation.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {
// The layer keeps the scaling animation under this key, and pulse() looks it up there, so no
// separate flag has to be kept in step.
constexpr const char* kThrob = "throb";
}

std::shared_ptr<HXLoadingViewController> HXLoadingViewController::create() {
    return std::make_shared<HXLoadingViewController>();
}

// The picture and the label are made here rather than in viewDidLoad, so pulse and text can be set
// before the view is loaded.
HXLoadingViewController::HXLoadingViewController() {
    wumble_ = std::make_shared<UIImageView>(UIImage::imageNamed("wumbleWelcome.png"));
    status_ = UILabel::create();
    status_->setFont(UIFont::boldSystemFontOfSize(14));
    status_->setBackgroundColor(UIColor::clearColor());
    status_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1.0));
    status_->setTextAlignment(NSTextAlignmentCenter);
    status_->setNumberOfLines(3);
}

HXLoadingViewController::~HXLoadingViewController() {
    std::lock_guard<std::mutex> guard(finishMutex_);
    operationFinishedBlock_ = nullptr;
}

// The character test works on bytes: "abc-12_X" passes, "a/b" fails at the slash, and 65 letters
// fail on length. The lambda takes unsigned char because std::isalnum is undefined for negative
// values.
bool HXLoadingViewController::isPlausibleId(const std::string& id) {
    if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Needs the screen to be owned by a shared_ptr, as create() makes it; shared_from_this has nothing
// to hand out for a screen on the stack.
std::weak_ptr<HXLoadingViewController> HXLoadingViewController::weakSelf() {
    return std::static_pointer_cast<HXLoadingViewController>(shared_from_this());
}

void HXLoadingViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto v = view();
    const CGFloat width = v->bounds().size.width;
    CGSize picture = wumble_->image() ? wumble_->image()->size() : CGSizeZero;
    const CGFloat pictureY = NSObjectHXAdditions::isIPad() ? 160 : 80;
    // Rounded down to whole points so the picture is not drawn blurred: in a width of 320 a
    // picture 101 wide starts at 109, not 109.5. Without an image the size is zero and the label
    // moves up to pictureY + 20.
    wumble_->setFrame(CGRectMake(std::floor(width / 2 - picture.width / 2), pictureY, picture.width, picture.height));
    wumble_->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin));
    // 75 is half the label's width of 150, so both must change together. On a phone a picture 100
    // high puts the label at 80 + 100 + 20 = 200.
    status_->setFrame(CGRectMake(std::floor(width / 2 - 75), pictureY + picture.height + 20, 150, 60));
    status_->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin));
    setTitle(NSLocalizedString("status-generic-loading"));
    // The text first, then the picture.
    v->addSubview(status_);
    v->addSubview(wumble_);
}

void HXLoadingViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    refreshInsideNavigation();
}

void HXLoadingViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    // Refreshed before the load starts, since finishedOperation drops a result that arrives while
    // the flag is still false.
    refreshInsideNavigation();
    loadWhatever();
}

void HXLoadingViewController::viewDidDisappear(bool animated) {
    HXBaseViewController::viewDidDisappear(animated);
    refreshInsideNavigation();
}

// Covers a change of parent that comes without an appearance callback, as when a screen lower in
// the stack is removed.
void HXLoadingViewController::didMoveToParentViewController(UIViewController* parent) {
    HXBaseViewController::didMoveToParentViewController(parent);
    refreshInsideNavigation();
}

void HXLoadingViewController::refreshInsideNavigation() {
    // Read on the operation's thread when it finishes: a screen taken off its navigation stack
    // (replaced, or its modal gone) does nothing more.
    insideNavigation_ = navigationController() != nullptr;
}

bool HXLoadingViewController::pulse() const { return wumble_->layer()->animationForKey(kThrob) != nullptr; }

void HXLoadingViewController::setPulse(bool pulse) {
    if (pulse) {
        // Adding an animation under a key already in use replaces the running one, which would
        // make the pulse jump back to its start.
        if (this->pulse()) return;
        wumble_->layer()->addAnimationForKey(UIViewHXAdditions::animationForScalingWithScaleAndDuration(0.9, 0.5), kThrob);
    } else {
        wumble_->layer()->removeAllAnimations();
    }
}

std::string HXLoadingViewController::message() const { return status_->text(); }

void HXLoadingViewController::setMessage(const std::string& message) { status_->setText(message); }

// hasStartedLoad_ stays set, so appearing again after an error does not send the request a second
// time.
void HXLoadingViewController::showError(const std::string& text) {
    setPulse(false);
    setMessage(text);
    setTitle("");
}

// On the main thread, at the hand-over: a loading screen the person has left meanwhile (another
// conversation opened, its modal gone) must not pull them back to what it was loading.
bool HXLoadingViewController::stillOnScreen(const std::weak_ptr<HXLoadingViewController>& screen) {
    // The lock gives null once the screen has been destroyed, which counts as having left.
    auto s = screen.lock();
    return s && s->insideNavigation_;
}

void HXLoadingViewController::showErrorLater(std::weak_ptr<HXLoadingViewController> screen, const std::string& key) {
    // The key is captured by value because the calling block may be gone when this runs. A screen
    // destroyed by then simply gets no error.
    DispatchQueue::main()->async([screen, key] {
        if (auto s = screen.lock()) s->showError(NSLocalizedString(key));
    });
}

void HXLoadingViewController::loadWhatever() {
    if (hasStartedLoad_) return;
    // Set before the block runs, so coming back to the screen cannot start a second request. It is
    // set even when no block was prepared, and a block stored after that would not run.
    hasStartedLoad_ = true;
    if (loadBlock_) loadBlock_(*this);
}

void HXLoadingViewController::finishedOperation(HXBaseOperation&) {
    FinishBlock finish;
    {
        // The block is copied under the lock and called outside it. The mutex is not recursive, so
        // a finish block that led to another preparing call on this thread would otherwise
        // deadlock, and a store lookup would hold up the main thread.
        std::lock_guard<std::mutex> guard(finishMutex_);
        finish = operationFinishedBlock_;
    }
    // Whether the object is now stored decides, not the operation's own outcome.
    if (finish && insideNavigation_) finish(weakSelf());
}

// ---------------------------------------------------------------------------------------------
// Preparations. Every load block runs on the main thread; every finish block on the thread that
// finished the operation, which it never holds up: the pause before a hand-over is a delayed
// block, not a sleep.

void HXLoadingViewController::setLoadingBlockForGroupWithId(const std::string& groupId) {
    const std::string errorKey = "error-status-could-not-load-group";
    // The screen comes in as an argument instead of being captured: it owns this block, and a
    // captured shared_ptr would keep it alive for good.
    loadBlock_ = [groupId, errorKey](HXLoadingViewController& screen) {
        if (!isPlausibleId(groupId)) return screen.showError(NSLocalizedString(errorKey));
        auto self = std::static_pointer_cast<HXLoadingViewController>(screen.shared_from_this());
        HXUpdateGroupOperation::spawnForGroupIdWithDelegate(groupId, std::static_pointer_cast<HXBaseOperationDelegate>(self));
    };
    // The lock is for finishedOperation, which copies this block on the operation's thread.
    std::lock_guard<std::mutex> guard(finishMutex_);
    operationFinishedBlock_ = [groupId, errorKey](std::weak_ptr<HXLoadingViewController> screen) {
        // Unlike the other three, this one waits first and looks in the store afterwards, on a
        // global queue, so its error also appears after the 0.4 s pause.
        DispatchQueue::global()->after(kHandOverDelay, [screen, groupId, errorKey] {
            if (HXGroup::groupWithId(groupId)) {
                DispatchQueue::main()->async([screen, groupId] {
                    // Tested here, at the last moment, because the person can leave during the
                    // pause or while this block waits in the main queue.
                    if (stillOnScreen(screen)) HXViewManager::sharedManager().showGroupAndForceCenterFocus(groupId, false);
                });
            } else {
                showErrorLater(screen, errorKey);
            }
        });
    };
}

void HXLoadingViewController::setLoadingBlockForUserWithIdInModal(const std::string& userId, bool inModal) {
    const std::string errorKey = "error-status-could-not-load-user";
    loadBlock_ = [userId, errorKey](HXLoadingViewController& screen) {
        if (!isPlausibleId(userId)) return screen.showError(NSLocalizedString(errorKey));
        auto self = std::static_pointer_cast<HXLoadingViewController>(screen.shared_from_this());
        HXUpdateUserOperation::spawnForUserIdWithDelegate(userId, std::static_pointer_cast<HXBaseOperationDelegate>(self));
    };
    std::lock_guard<std::mutex> guard(finishMutex_);
    operationFinishedBlock_ = [userId, inModal, errorKey](std::weak_ptr<HXLoadingViewController> screen) {
        // Looked up at once on the finishing thread, so a missing user shows the error without the
        // pause; the delay applies to a found one.
        if (!HXUser::userWithId(userId)) return showErrorLater(screen, errorKey);
        DispatchQueue::main()->after(kHandOverDelay, [screen, userId, inModal] {
            if (!stillOnScreen(screen)) return;
            auto& views = HXViewManager::sharedManager();
            // The choice was fixed when the block was prepared, through inModal; the screen's own
            // modal_ is not consulted.
            if (inModal) {
                views.showUserInModalAnimatedClearAllOtherModals(userId, false, true);
            } else {
                views.showUserAndForceCenterFocus(userId, false);
            }
        });
    };
}

void HXLoadingViewController::setLoadingBlockForMessageWithIdForUser(const std::string& messageId,
                                                                     const std::string& userId) {
    const std::string errorKey = "error-status-could-not-load-message";
    loadBlock_ = [messageId, userId, errorKey](HXLoadingViewController& screen) {
        // Both ids must pass, since both go into the operation. One bad id is enough to show the
        // error with nothing sent.
        if (!isPlausibleId(messageId) || !isPlausibleId(userId)) return screen.showError(NSLocalizedString(errorKey));
        auto self = std::static_pointer_cast<HXLoadingViewController>(screen.shared_from_this());
        auto operation = std::make_shared<HXLoadMessageOperation>();
        operation->userId = userId;
        operation->messageId = messageId;
        operation->loadingAsFavorite = true;
        // The delegate has to be set before start(), or the end of the operation could go by
        // without reaching finishedOperation.
        operation->setDelegate(std::static_pointer_cast<HXBaseOperationDelegate>(self));
        operation->start();
    };
    std::lock_guard<std::mutex> guard(finishMutex_);
    operationFinishedBlock_ = [messageId, userId, errorKey](std::weak_ptr<HXLoadingViewController> screen) {
        // The message id alone decides between error and hand-over; the user id is used again when
        // the conversation is opened.
        if (!HXDirectMessage::messageWithId(messageId)) return showErrorLater(screen, errorKey);
        DispatchQueue::main()->after(kHandOverDelay, [messageId, userId] {
            HXViewManager::sharedManager().showUserAndMessage(userId, messageId);
        });
    };
}

// The group counterpart of the method above: groupId is filled in instead of userId, and the
// result is sought among HXLine objects, not HXDirectMessage. A change to one of the two usually
// belongs in the other.
void HXLoadingViewController::setLoadingBlockForMessageWithIdForGroup(const std::string& messageId,
                                                                      const std::string& groupId) {
    const std::string errorKey = "error-status-could-not-load-message";
    loadBlock_ = [messageId, groupId, errorKey](HXLoadingViewController& screen) {
        if (!isPlausibleId(messageId) || !isPlausibleId(groupId)) return screen.showError(NSLocalizedString(errorKey));
        auto self = std::static_pointer_cast<HXLoadingViewController>(screen.shared_from_this());
        auto operation = std::make_shared<HXLoadMessageOperation>();
        operation->groupId = groupId;
        operation->messageId = messageId;
        operation->loadingAsFavorite = true;
        operation->setDelegate(std::static_pointer_cast<HXBaseOperationDelegate>(self));
        operation->start();
    };
    std::lock_guard<std::mutex> guard(finishMutex_);
    operationFinishedBlock_ = [messageId, groupId, errorKey](std::weak_ptr<HXLoadingViewController> screen) {
        if (!HXLine::lineWithId(messageId)) return showErrorLater(screen, errorKey);
        DispatchQueue::main()->after(kHandOverDelay, [messageId, groupId] {
            HXViewManager::sharedManager().showGroupAndLine(groupId, messageId);
        });
    };
}
