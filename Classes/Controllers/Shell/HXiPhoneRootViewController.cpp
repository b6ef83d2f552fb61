/*
 * Slides a centre screen over a left and a right tray, with the child screens hosted in three
 * fixed wrapper views. viewState_ names the part that shows; centerXForCurrentState turns it into
 * a position, updateViewVisibility into hidden flags and updateGestureRecognizers into which
 * screen takes touches. The show, toggle, tap and pan paths set viewState_ first and then call
 * animateToCurrentState, whose completion brings the rest in line. slideOutAndInCenter instead
 * runs its own two-stage animation around replaceChild. The show and toggle calls requeue
 * themselves when made off the main thread; other code that touches views has to run on it.
 */
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Shell/HXSideNavigationController.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXMarqueeLabel.h"
#include "Classes/Views/HXNavTitle.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewController.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>

namespace {

// One flag for the whole process, not one per deck. disableAllViews sets it and
// setEnabledOnViewController clears it as soon as something is enabled again; being atomic, it can
// be read from another thread.
std::atomic<bool> gAllViewsDisabled{false};

std::shared_ptr<UIColor> trayColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }

// The wrapper starts with an empty frame, which layoutViews fills in later. It resizes its
// subviews so that the hosted screen follows it.
std::shared_ptr<UIView> makeWrapper(std::shared_ptr<UIColor> colour) {
    auto wrapper = UIView::create(CGRectZero);
    wrapper->setBackgroundColor(std::move(colour));
    wrapper->setOpaque(true);
    wrapper->setAutoresizesSubviews(true);
    return wrapper;
}

std::shared_ptr<CAGradientLayer> makeShadow(CGPoint start, CGPoint end) {
    auto shadow = CAGradientLayer::layer();
    // No locations are set, so the four stops are spread evenly: the shadow drops from 0.3 to 0.1
    // within the first third and then fades out slowly.
    shadow->setColors({UIColor::colorWithWhiteAlpha(0, 0.3), UIColor::colorWithWhiteAlpha(0, 0.1),
                       UIColor::colorWithWhiteAlpha(0, 0.05), UIColor::clearColor()});
    shadow->setStartPoint(start);
    shadow->setEndPoint(end);
    return shadow;
}

// The trays keep their width and stay at their own edge of the deck, while the centre stretches
// with it. A hosted view gets the same mask as its wrapper.
const UIViewAutoresizing kLeftMask = UIViewAutoresizing(UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleHeight);
const UIViewAutoresizing kCenterMask = UIViewAutoresizing(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
const UIViewAutoresizing kRightMask = UIViewAutoresizing(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight);

// The first screen of a navigation controller, or the screen itself.
std::shared_ptr<UIViewController> rootOf(const std::shared_ptr<UIViewController>& controller) {
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller)) {
        // A navigation controller with an empty stack gives null, so callers have to check the
        // result.
        return navigation->viewControllers().empty() ? nullptr : navigation->viewControllers().front();
    }
    return controller;
}

}  // namespace

// The deck answers its pan recogniser's questions.
class HXiPhoneRootViewController::GestureDelegate : public UIGestureRecognizerDelegate {
public:
    explicit GestureDelegate(HXiPhoneRootViewController* deck) : deck_(deck) {}
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) override { return deck_->gestureRecognizerShouldBegin(g); }
    bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(UIGestureRecognizer&, UIGestureRecognizer&) override {
        return false;
    }

private:
    // A plain pointer, since the deck owns this delegate and an owning one would keep both alive
    // for good.
    HXiPhoneRootViewController* deck_;
};

std::shared_ptr<HXiPhoneRootViewController> HXiPhoneRootViewController::create() {
    return std::make_shared<HXiPhoneRootViewController>();
}

// The wrappers, shadows and recognisers exist before the deck's view is loaded, so child screens
// and peek widths have something to act on. viewDidLoad later puts them into the view tree.
HXiPhoneRootViewController::HXiPhoneRootViewController()
    : leftWrapper_(makeWrapper(trayColor())),
      centerWrapper_(makeWrapper(UIColor::colorWithWhiteAlpha(0.925, 1.0))),
      rightWrapper_(makeWrapper(trayColor())),
      leftShadow_(makeShadow(CGPointMake(1.0, 0.5), CGPointMake(0.0, 0.5))),
      rightShadow_(makeShadow(CGPointMake(0.0, 0.5), CGPointMake(1.0, 0.5))),
      gestureDelegate_(std::make_shared<GestureDelegate>(this)) {
    tapGestureRecognizer_ = UITapGestureRecognizer::create([this](UIGestureRecognizer& g) { tapped(g); });
    // Taps on the centre mean something just while a tray is open; updateGestureRecognizers turns
    // this on then, so that normal taps reach the centre screen.
    tapGestureRecognizer_->setEnabled(false);
    swipeGestureRecognizer_ =
        UIPanGestureRecognizer::create([this](UIGestureRecognizer& g) { panned(static_cast<UIPanGestureRecognizer&>(g)); });
    swipeGestureRecognizer_->setDelegate(gestureDelegate_);
    // The shadows are drawn 9 points outside the wrapper on either side and would be cut off by
    // clipping.
    centerWrapper_->layer()->setMasksToBounds(false);
    centerWrapper_->layer()->insertSublayerAtIndex(leftShadow_, 0);
    centerWrapper_->layer()->insertSublayerAtIndex(rightShadow_, 0);
    updateAutoResizingMasks();
}

HXiPhoneRootViewController::~HXiPhoneRootViewController() {
    // The recognisers' actions point back at this deck.
    centerWrapper_->removeGestureRecognizer(swipeGestureRecognizer_);
    centerWrapper_->removeGestureRecognizer(tapGestureRecognizer_);
}

bool HXiPhoneRootViewController::allViewsDisabled() { return gAllViewsDisabled.load(); }

// Returns false on the main thread, and the caller goes on. Elsewhere it queues fn for the main
// queue and returns true, and the caller must return at once. A showCenter from a worker thus runs
// twice: the first call just queues, the second does the work. The queued block owns the deck,
// which therefore lives until the block has run.
template <class F>
bool HXiPhoneRootViewController::movedToMain(F&& fn) {
    if (NSThread::isMainThread()) return false;
    auto self = std::static_pointer_cast<HXiPhoneRootViewController>(shared_from_this());
    DispatchQueue::main()->async([self, fn = std::forward<F>(fn)] { fn(*self); });
    return true;
}

void HXiPhoneRootViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto v = view();
    // The centre lies on top of both trays.
    v->addSubview(leftWrapper_);
    v->addSubview(rightWrapper_);
    v->addSubview(centerWrapper_);
    v->setAutoresizesSubviews(true);
    // The recognisers sit on the wrapper and not on the centre screen's view, so they survive a
    // change of the centre screen.
    centerWrapper_->addGestureRecognizer(swipeGestureRecognizer_);
    centerWrapper_->addGestureRecognizer(tapGestureRecognizer_);
    layoutViews();
    updateViewVisibility();
}

void HXiPhoneRootViewController::viewWillLayoutSubviews() { layoutViews(); }

// Opens an appearance transition for the child screens, which viewDidAppear closes. UIKit expects
// each begin to be matched by an end; viewWillDisappear and viewDidDisappear form the other pair.
void HXiPhoneRootViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    hasAppeared_ = true;
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->beginAppearanceTransition(true, animated);
    }
}

void HXiPhoneRootViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->endAppearanceTransition();
    }
    updateViewVisibility();
}

void HXiPhoneRootViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->beginAppearanceTransition(false, animated);
    }
}

void HXiPhoneRootViewController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->endAppearanceTransition();
    }
    hasAppeared_ = false;
}

unsigned HXiPhoneRootViewController::supportedInterfaceOrientations() {
    if (!center_) return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
    // The screen on top of the centre's navigation decides which orientations are allowed. With an
    // empty stack the question goes to the navigation controller itself.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(center_)) {
        if (auto top = navigation->topViewController()) return top->supportedInterfaceOrientations();
    }
    return center_->supportedInterfaceOrientations();
}

bool HXiPhoneRootViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    if (center_) return center_->shouldAutorotateToInterfaceOrientation(o);
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

void HXiPhoneRootViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    UIViewController::willRotateToInterfaceOrientationDuration(o, duration);
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->willRotateToInterfaceOrientationDuration(o, duration);
    }
}

void HXiPhoneRootViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o,
                                                                                   double duration) {
    UIViewController::willAnimateRotationToInterfaceOrientationDuration(o, duration);
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->willAnimateRotationToInterfaceOrientationDuration(o, duration);
    }
}

void HXiPhoneRootViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    UIViewController::didRotateFromInterfaceOrientation(from);
    // Laid out before the children are told, so that they find their final frames when they react
    // to the rotation.
    layoutViews();
    for (auto* c : {&center_, &left_, &right_}) {
        if (*c) (*c)->didRotateFromInterfaceOrientation(from);
    }
}

// ---------------------------------------------------------------------------------------------
// Child screens

std::shared_ptr<UIView> HXiPhoneRootViewController::wrapperFor(Place place) const {
    switch (place) {
        case Place::Left:
            return leftWrapper_;
        case Place::Right:
            return rightWrapper_;
        default:
            return centerWrapper_;
    }
}

// Returns the member itself and not a copy, because replaceChild stores the new screen through it.
std::shared_ptr<UIViewController>& HXiPhoneRootViewController::slotFor(Place place) {
    switch (place) {
        case Place::Left:
            return left_;
        case Place::Right:
            return right_;
        default:
            return center_;
    }
}

// Swaps the screen of one place. The old one is detached completely before the slot changes, then
// the wrappers are laid out, then the new one is attached. When the platform does not forward
// appearance, the begin and end calls around both halves give the screens their will and did
// callbacks.
void HXiPhoneRootViewController::replaceChild(Place place, std::shared_ptr<UIViewController> next,
                                              bool callViewDidAppear) {
    auto& slot = slotFor(place);
    if (slot && next && slot == next) return;
    view();
    const bool relay = mustRelayAppearance();
    if (slot) {
        // A second owner, so the old screen lives through its callbacks even if the slot changes
        // meanwhile.
        auto old = slot;
        if (relay) old->beginAppearanceTransition(false, false);
        old->willMoveToParentViewController(nullptr);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->removeFromParentViewController();
        if (relay) old->endAppearanceTransition();
    }
    slot = std::move(next);
    // The wrappers need their frames first, since the new view takes its size from the wrapper's
    // bounds below.
    layoutViews();
    updateViewVisibility();
    if (slot) {
        auto child = slot;
        if (place == Place::Right) {
            // The right tray is 320 points wide but only its part beyond the centre's strip shows.
            CGFloat indent = kRightWrapperWidth - leftPeekWidth_;
            if (auto table = std::dynamic_pointer_cast<HXBaseTableViewController>(child)) table->setLeftIndent(indent);
            else if (auto base = std::dynamic_pointer_cast<HXBaseViewController>(child)) base->setLeftIndent(indent);
            else if (auto side = std::dynamic_pointer_cast<HXSideNavigationController>(child)) side->setLeftIndent(indent);
        }
        if (relay) child->beginAppearanceTransition(true, false);
        addChildViewController(child);
        auto wrapper = wrapperFor(place);
        auto childView = child->view();
        childView->setFrame(wrapper->bounds());
        childView->setAutoresizingMask(wrapper->autoresizingMask());
        wrapper->addSubview(childView);
        child->didMoveToParentViewController(this);
        // For a centre screen with callViewDidAppear false, the transition stays open. The caller
        // then has to end it, as slideOutAndInCenter does once the slide is over.
        if (relay && (place != Place::Center || callViewDidAppear)) child->endAppearanceTransition();
        if (place == Place::Center) childView->setUserInteractionEnabled(true);
    }
    // A tray whose screen went closes at once, without animation or notification.
    if (!slot && ((place == Place::Left && isLeftShowing()) || (place == Place::Right && isRightShowing()))) {
        viewState_ = CenterShowing;
    }
}

void HXiPhoneRootViewController::setCenterLeftRight(std::shared_ptr<UIViewController> center,
                                                    std::shared_ptr<UIViewController> left,
                                                    std::shared_ptr<UIViewController> right) {
    setRightController(std::move(right));
    setLeftController(std::move(left));
    setCenterController(std::move(center));
    // Runs last, so that touches are switched on or off for the screens just installed.
    updateGestureRecognizers();
}

void HXiPhoneRootViewController::setCenterControllerAndCallViewDidAppear(std::shared_ptr<UIViewController> center,
                                                                         bool callViewDidAppear) {
    replaceChild(Place::Center, std::move(center), callViewDidAppear);
}

void HXiPhoneRootViewController::setLeftController(std::shared_ptr<UIViewController> left) {
    replaceChild(Place::Left, std::move(left), true);
}

void HXiPhoneRootViewController::setRightController(std::shared_ptr<UIViewController> right) {
    replaceChild(Place::Right, std::move(right), true);
}

// The left wrapper is as wide as its peek width, so both change together. If the left tray is
// open, the centre's resting place depends on the width too and the centre is moved there with an
// animation.
void HXiPhoneRootViewController::setLeftPeekWidth(CGFloat width) {
    leftPeekWidth_ = width;
    CGRect frame = leftWrapper_->frame();
    frame.size.width = width;
    leftWrapper_->setFrame(frame);
    if (left_ && left_->isViewLoaded()) left_->view()->setFrame(leftWrapper_->bounds());
    if (isLeftShowing()) animateToCurrentState();
}

void HXiPhoneRootViewController::setRightPeekWidth(CGFloat width) {
    rightPeekWidth_ = width;
    // The right wrapper has a fixed width, so a new peek width affects just the resting place of
    // the centre, and that matters only while the right tray is open.
    if (isRightShowing()) animateToCurrentState();
}

// ---------------------------------------------------------------------------------------------
// Geometry

CGFloat HXiPhoneRootViewController::centerXForCurrentState() const {
    // A positive x moves the centre right and uncovers the left tray, a negative one uncovers the
    // right: a left peek width of 276 puts the open centre at 276. During a drag the centre simply
    // follows offsetX_.
    switch (viewState_.load()) {
        case Panning:
            return offsetX_;
        case LeftShowing:
            return leftPeekWidth_;
        case RightShowing:
            return -rightPeekWidth_;
        default:
            return 0;
    }
}

void HXiPhoneRootViewController::updateAutoResizingMasks() {
    leftWrapper_->setAutoresizingMask(kLeftMask);
    centerWrapper_->setAutoresizingMask(kCenterMask);
    rightWrapper_->setAutoresizingMask(kRightMask);
    if (left_ && left_->isViewLoaded()) left_->view()->setAutoresizingMask(kLeftMask);
    if (center_ && center_->isViewLoaded()) center_->view()->setAutoresizingMask(kCenterMask);
    if (right_ && right_->isViewLoaded()) right_->view()->setAutoresizingMask(kRightMask);
}

// Can run at any time and any number of times, as it derives the frames from the bounds and the
// current state. The trays start below the status-bar inset. The right wrapper is held to the
// right edge: in a 375 point wide view it starts at 375 - 320 = 55.
void HXiPhoneRootViewController::layoutViews() {
    if (!isViewLoaded()) return;
    updateAutoResizingMasks();
    CGRect bounds = view()->bounds();
    CGFloat inset = UIViewControllerHXAdditions::statusBarTopInset(*this);
    if (left_) leftWrapper_->setFrame(CGRectMake(0, inset, leftPeekWidth_, bounds.size.height - inset));
    if (right_) {
        rightWrapper_->setFrame(
            CGRectMake(bounds.size.width - kRightWrapperWidth, inset, kRightWrapperWidth, bounds.size.height - inset));
    }
    // The screens are sized from their wrappers' bounds, so this has to follow the wrapper frames
    // above. For the same reason the centre screen comes after layoutCenterView.
    if (right_) right_->view()->setFrame(rightWrapper_->bounds());
    if (left_) left_->view()->setFrame(leftWrapper_->bounds());
    layoutShadows();
    layoutCenterView();
    if (center_) center_->view()->setFrame(centerWrapper_->bounds());
}

void HXiPhoneRootViewController::layoutCenterView() {
    if (!isViewLoaded()) return;
    CGRect bounds = view()->bounds();
    // The centre covers the whole view, the status-bar area included.
    centerWrapper_->setFrame(CGRectMake(centerXForCurrentState(), bounds.origin.y, bounds.size.width, bounds.size.height));
}

void HXiPhoneRootViewController::layoutShadows() {
    // The frames are relative to the centre wrapper, which is as wide as the deck's view. Before
    // that view is loaded the wrapper's own bounds stand in, so that asking for the size does not
    // load it.
    CGSize size = isViewLoaded() ? view()->bounds().size : centerWrapper_->bounds().size;
    leftShadow_->setFrame(CGRectMake(-9, 0, 9, size.height));
    rightShadow_->setFrame(CGRectMake(size.width, 0, 9, size.height));
}

// ---------------------------------------------------------------------------------------------
// Moving the centre

void HXiPhoneRootViewController::postTrayNotification(const char* name) {
    NSNotificationCenter::defaultCenter().postNotificationName(name, this);
}

double HXiPhoneRootViewController::trayAnimationDuration(CGFloat distance) {
    // The pace is 0.3 seconds for 320 points, with a floor of 0.16 seconds. A move of 276 points
    // takes about 0.26 seconds; one of 100 would take 0.09 and is raised to 0.16.
    float duration = float(distance) / 320.0f * 0.3f;
    return duration < 0.16f ? 0.16 : double(duration);
}

// Moves the centre to the place viewState_ asks for, so callers set the state before calling. Does
// nothing until the view is loaded.
void HXiPhoneRootViewController::animateToCurrentState() {
    if (!isViewLoaded()) return;
    HXBackgroundManager::sharedManager()->suspend();
    // Measured from where the centre is now, so a move that starts halfway through a drag gets a
    // shorter time.
    CGFloat distance = std::fabs(centerXForCurrentState() - centerWrapper_->frame().origin.x);
    postTrayNotification(kHXiPhoneStartedTrayAnimation);
    std::weak_ptr<UIResponder> weak = shared_from_this();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        trayAnimationDuration(distance), 0, UIViewAnimationOptionNone, [this] { layoutCenterView(); },
        [this, weak](bool) {
            auto alive = weak.lock();
            if (!alive) return;
            // Hiding waits until the centre has arrived; a closing tray would otherwise disappear
            // while still in sight. Touches are handed to the showing screen at the same moment.
            updateViewVisibility();
            updateGestureRecognizers();
            // The state is read when the animation ends, not when it began. If it changed
            // meanwhile, the newer state is reported, and if a new drag is under way no arrival is
            // posted.
            switch (viewState_.load()) {
                case CenterShowing:
                    HXViewManager::sharedManager().restoreLeftLedge();
                    postTrayNotification(kHXiPhoneAnimatedToCenter);
                    break;
                case RightShowing:
                    postTrayNotification(kHXiPhoneAnimatedToRight);
                    break;
                case LeftShowing:
                    postTrayNotification(kHXiPhoneAnimatedToLeft);
                    break;
                default:
                    break;
            }
            HXBackgroundManager::sharedManager()->resumeWhenIdle();
            // Posted without a sender, unlike the other tray notifications, so an observer that
            // filters by deck does not receive this one.
            NSNotificationCenter::defaultCenter().postNotificationName(kHXiPhoneEndedTrayAnimation, nullptr);
        });
}

void HXiPhoneRootViewController::showCenter() {
    if (movedToMain([](HXiPhoneRootViewController& d) { d.showCenter(); })) return;
    // There is no early return when the centre is already showing, so a centre that is off its
    // place is still brought back.
    viewState_ = CenterShowing;
    NSObjectHXAdditions::resignAllResponders();
    animateToCurrentState();
}

void HXiPhoneRootViewController::showLeft() {
    if (movedToMain([](HXiPhoneRootViewController& d) { d.showLeft(); })) return;
    if (isLeftShowing() || !left_) return;
    viewState_ = LeftShowing;
    NSObjectHXAdditions::resignAllResponders();
    // The tray must be made visible before the centre starts to move, or the slide would uncover
    // nothing.
    updateViewVisibility();
    animateToCurrentState();
}

void HXiPhoneRootViewController::showRight() {
    if (movedToMain([](HXiPhoneRootViewController& d) { d.showRight(); })) return;
    if (isRightShowing() || !right_) return;
    viewState_ = RightShowing;
    NSObjectHXAdditions::resignAllResponders();
    updateViewVisibility();
    animateToCurrentState();
}

void HXiPhoneRootViewController::toggleLeft() {
    if (movedToMain([](HXiPhoneRootViewController& d) { d.toggleLeft(); })) return;
    if (!left_) return;
    // Closing leaves the tray visible until the animation's completion hides it, while opening
    // shows it at once. If the right tray is open, this goes straight over to the left one.
    if (isLeftShowing()) {
        viewState_ = CenterShowing;
    } else {
        viewState_ = LeftShowing;
        updateViewVisibility();
    }
    NSObjectHXAdditions::resignAllResponders();
    animateToCurrentState();
}

void HXiPhoneRootViewController::toggleRight() {
    if (movedToMain([](HXiPhoneRootViewController& d) { d.toggleRight(); })) return;
    if (!right_) return;
    if (isRightShowing()) {
        viewState_ = CenterShowing;
    } else {
        viewState_ = RightShowing;
        updateViewVisibility();
    }
    NSObjectHXAdditions::resignAllResponders();
    animateToCurrentState();
}

// Replaces the centre screen in two stages: the old one slides out to the right in 0.1 seconds,
// then the new one slides in over 0.2 seconds. The right tray is emptied in between and gets its
// new screen after the centre has settled.
void HXiPhoneRootViewController::slideOutAndInCenter(std::shared_ptr<UIViewController> center,
                                                     std::shared_ptr<UIViewController> right) {
    view();
    // leftPeekWidth_ is borrowed below to push the centre further out, so its normal value is
    // carried through both completions. With the left tray open the centre goes from 276, for
    // example, to 320.
    const CGFloat remembered = leftPeekWidth_;
    HXBackgroundManager::sharedManager()->suspend();
    NSObjectHXAdditions::resignAllResponders();
    // The list covers the whole width while the old centre leaves.
    leftPeekWidth_ = 320.0;
    CGRect leftFrame = leftWrapper_->frame();
    leftFrame.size.width = 320.0;
    leftWrapper_->setFrame(leftFrame);
    if (left_ && left_->isViewLoaded()) left_->view()->setFrame(leftWrapper_->bounds());
    postTrayNotification(kHXiPhoneStartedTrayAnimation);
    std::weak_ptr<UIResponder> weak = shared_from_this();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.1, 0, UIViewAnimationOptionNone, [this] { layoutCenterView(); },
        [this, weak, center, right, remembered](bool) {
            if (!weak.lock()) return;
            // The new centre's appearance is left open here, because it is not really in view
            // until the second animation is done.
            setCenterControllerAndCallViewDidAppear(center, false);
            setRightController(nullptr);
            HXBackgroundManager::sharedManager()->suspend();
            UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                0.2, 0, UIViewAnimationOptionNone,
                [this] {
                    // The state changes inside the animation and after the swap. Set earlier, the
                    // layout within replaceChild would already put the new centre at 0 and there
                    // would be nothing left to slide.
                    viewState_ = CenterShowing;
                    layoutCenterView();
                },
                [this, weak, center, right, remembered](bool finished) {
                    if (!finished || !weak.lock()) return;
                    // Ends the transition that replaceChild left open for the new centre screen.
                    if (center_ && mustRelayAppearance()) center_->endAppearanceTransition();
                    // Must come before setRightController: the tray's indent is worked out from
                    // leftPeekWidth_, and with the borrowed 320 it would be 0 instead of 44 for a
                    // normal width of 276.
                    setLeftPeekWidth(remembered);
                    postTrayNotification(kHXiPhoneAnimatedToCenter);
                    HXViewManager::sharedManager().restoreLeftLedge();
                    // If another centre screen was installed during the slide, this right tray
                    // does not belong to it and is dropped.
                    if (center_ == center) setRightController(right);
                    updateViewVisibility();
                    updateGestureRecognizers();
                    HXBackgroundManager::sharedManager()->resumeWhenIdle();
                    layoutCenterView();
                    CGRect frame = leftWrapper_->frame();
                    frame.size.width = 276.0;
                    leftWrapper_->setFrame(frame);
                });
        });
}

// Moves the centre 80 points to the left for a moment as a hint. viewState_ stays untouched, and
// the right tray is already visible below the centre because updateViewVisibility does not hide it
// in the centre state.
void HXiPhoneRootViewController::peekAtRightTray() {
    if (!isCenterShowing() || !isViewLoaded()) return;
    CGRect bounds = view()->bounds();
    std::weak_ptr<UIResponder> weak = shared_from_this();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.3, 0, UIViewAnimationOptionNone,
        [this, bounds] { centerWrapper_->setFrame(CGRectMake(-80, 0, bounds.size.width, bounds.size.height)); },
        [this, weak](bool) {
            if (!weak.lock()) return;
            DispatchQueue::main()->async([weak] {
                // The way back goes to whatever state holds by then, so a tray opened during the
                // hint is respected. From -80 to 0 takes the minimum time of 0.16 seconds.
                if (auto deck = std::static_pointer_cast<HXiPhoneRootViewController>(weak.lock())) deck->animateToCurrentState();
            });
        });
}

// ---------------------------------------------------------------------------------------------
// Gestures

CGFloat HXiPhoneRootViewController::limitedOffset(CGFloat x, bool stopAtZeroWithoutRight) const {
    // With both widths at 276, an x of 300 becomes 276 and -300 becomes -276. The flag then raises
    // the latter to 0 if there is no right tray to uncover.
    CGFloat offset = std::min(std::max(x, -leftPeekWidth_), rightPeekWidth_);
    // As it always was: the drag is held within the peek widths the other way round, which is
    // the same range while both widths are equal.
    if (stopAtZeroWithoutRight && !right_ && offset < 0) offset = 0;
    return offset;
}

// Began records where the centre was grabbed, Changed moves it, and an end of any kind chooses the
// state to settle in. Without trays, or with panning disabled, the drag is ignored.
void HXiPhoneRootViewController::panned(UIPanGestureRecognizer& pan) {
    if (panningDisabled_ || (!left_ && !right_)) return;
    UIView* deckView = view().get();
    const CGFloat fingerX = pan.locationInView(deckView).x;
    if (pan.state() == UIGestureRecognizerStateBegan) {
        HXBackgroundManager::sharedManager()->suspend();
        if (center_) {
            double scale = UIScreen::mainScreen()->scale();
            center_->view()->layer()->setRasterizationScale(scale > 0 ? scale : 1.0);
        }
        std::weak_ptr<UIResponder> weak = shared_from_this();
        // Touches in the child screens are switched off while the drag runs; the completion of the
        // settling animation switches the showing one on again. The queued block checks that the
        // deck still exists.
        DispatchQueue::main()->async([weak] {
            auto deck = std::static_pointer_cast<HXiPhoneRootViewController>(weak.lock());
            if (!deck) return;
            NSObjectHXAdditions::resignAllResponders();
            deck->disableAllViews();
        });
        // Stores the distance between the finger and the centre's left edge, so the centre does
        // not jump when grabbed. With the centre at 276 and the finger at 300 this is 24, and
        // moving the finger to 200 gives an offset of 176.
        originalX_ = fingerX - centerWrapper_->frame().origin.x;
        offsetX_ = limitedOffset(fingerX - originalX_, false);
        // From here on the centre's position comes from offsetX_, which is why the offset is set
        // first.
        viewState_ = Panning;
        postTrayNotification(kHXiPhoneStartedTrayAnimation);
        return;
    }
    const CGFloat previous = offsetX_;
    offsetX_ = limitedOffset(fingerX - originalX_, true);
    const auto state = pan.state();
    if (state == UIGestureRecognizerStateEnded || state == UIGestureRecognizerStateCancelled ||
        state == UIGestureRecognizerStateFailed) {
        HXBackgroundManager::sharedManager()->suspend();
        // The centre is the default; a tray opens only if a condition below holds and it has a
        // screen.
        viewState_ = CenterShowing;
        const CGFloat velocity = pan.velocityInView(deckView).x;
        if (velocity > kFlickVelocity) {
            // A flick opens a tray only when the centre is already displaced in the flick's
            // direction. A flick to the right while the right tray is partly uncovered therefore
            // closes that tray and does not run on to the left one.
            if (offsetX_ > 0 && left_) {
                viewState_ = LeftShowing;
                updateViewVisibility();
            }
        } else if (velocity < -kFlickVelocity) {
            if (offsetX_ < 0 && right_) {
                viewState_ = RightShowing;
                updateViewVisibility();
            }
        } else {
            // A slow release opens a tray when the centre has moved by more than half the view's
            // width. In a 320 point wide view that is 160: a centre at 170 opens the left tray,
            // one at 150 goes back.
            const CGFloat half = view()->bounds().size.width * 0.5;
            const CGFloat x = centerWrapper_->frame().origin.x;
            if (x > half && left_) {
                viewState_ = LeftShowing;
                updateViewVisibility();
            } else if (x < -half && right_) {
                viewState_ = RightShowing;
                updateViewVisibility();
            }
        }
        offsetX_ = 0;
        animateToCurrentState();
        return;
    }
    if (state == UIGestureRecognizerStateChanged) {
        // Which trays are hidden depends on the sign of the offset, so a refresh is needed just
        // when the drag leaves or crosses zero: 0 to 5 and 3 to -2 count, 5 to 9 does not.
        if ((previous >= 0 && offsetX_ < 0) || (previous <= 0 && offsetX_ > 0)) updateViewVisibility();
        layoutCenterView();
    }
}

void HXiPhoneRootViewController::tapped(UIGestureRecognizer& tap) {
    // The recogniser is enabled just while the centre is not showing, so a tap on the visible
    // strip of the centre closes the open tray.
    if (tap.state() != UIGestureRecognizerStateEnded) return;
    viewState_ = CenterShowing;
    animateToCurrentState();
}

bool HXiPhoneRootViewController::gestureRecognizerShouldBegin(UIGestureRecognizer& g) {
    if (&g != swipeGestureRecognizer_.get()) return true;
    // Drags work only at the root of the centre's navigation.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(center_)) {
        if (navigation->viewControllers().size() > 1) return false;
    }
    // Without a centre screen the movement is measured in the wrapper. The drag has to be more
    // horizontal than vertical, which leaves vertical scrolling to the screen inside.
    UIView* reference = center_ ? center_->view().get() : centerWrapper_.get();
    CGPoint translation = swipeGestureRecognizer_->translationInView(reference);
    return std::fabs(translation.y) < std::fabs(translation.x);
}

// ---------------------------------------------------------------------------------------------
// Interaction and visibility

void HXiPhoneRootViewController::updateGestureRecognizers() {
    // Touches go to the one screen that is showing; during a drag none of the three qualifies.
    // With its own view disabled, the centre's strip passes touches on to the wrapper, where the
    // tap recogniser waits.
    tapGestureRecognizer_->setEnabled(!isCenterShowing());
    setEnabledOnViewController(isCenterShowing(), center_);
    setEnabledOnViewController(isRightShowing(), right_);
    setEnabledOnViewController(isLeftShowing(), left_);
}

void HXiPhoneRootViewController::setEnabledOnViewController(bool enabled,
                                                            const std::shared_ptr<UIViewController>& controller) {
    // Cleared before the null check, so the flag also goes down when the showing place has no
    // screen.
    if (enabled) gAllViewsDisabled = false;
    if (!controller) return;
    auto v = controller->view();
    if (v->isUserInteractionEnabled() != enabled) v->setUserInteractionEnabled(enabled);
    std::shared_ptr<UIViewController> shown = controller;
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller)) shown = navigation->topViewController();
    // A tap on the status bar scrolls only the table in view.
    if (auto table = std::dynamic_pointer_cast<UITableViewController>(shown)) table->tableView()->scrollsToTop = enabled;
}

void HXiPhoneRootViewController::disableAllViews() {
    // Repeated calls do nothing until some screen has been enabled again.
    if (gAllViewsDisabled) return;
    NSObjectHXAdditions::resignAllResponders();
    gAllViewsDisabled = true;
    setEnabledOnViewController(false, left_);
    setEnabledOnViewController(false, right_);
    setEnabledOnViewController(false, center_);
}

// Derives the hidden flags from viewState_ and, during a drag, from the sign of offsetX_. It must
// run before a tray is uncovered and again after the centre has come to rest.
void HXiPhoneRootViewController::updateViewVisibility() {
    updateNavButtonAccessibilityProperties();
    const int state = viewState_.load();
    const bool leftHidden = !((state == Panning && offsetX_ >= 0) || state == LeftShowing);
    // The right wrapper is hidden just when the left side is open or being uncovered, since both
    // wrappers may share the same area. At rest it stays visible below the centre, and at a drag
    // offset of exactly 0 both trays are visible.
    const bool rightHidden = state == LeftShowing || (state == Panning && offsetX_ > 0);
    if (leftWrapper_->isHidden() != leftHidden) leftWrapper_->setHidden(leftHidden);
    if (rightWrapper_->isHidden() != rightHidden) rightWrapper_->setHidden(rightHidden);
    if (centerWrapper_->isHidden()) centerWrapper_->setHidden(false);
}

void HXiPhoneRootViewController::updateNavButtonAccessibilityProperties() {
    // The buttons belong to the first screen of the centre's navigation. Without one, the trays'
    // accessibility flags are left as they are too.
    auto first = rootOf(center_);
    if (!first) return;
    auto item = first->navigationItem();
    auto leftButton = item->leftBarButtonItem();
    auto rightButton = item->rightBarButtonItem();
    std::string title = first->title();
    if (auto direct = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(first)) {
        // A direct message screen may show its name in a custom title view, whose label text then
        // replaces the screen's title.
        if (auto navTitle = std::dynamic_pointer_cast<HXNavTitle>(item->titleView()); navTitle && navTitle->titleLabel()) {
            title = navTitle->titleLabel()->text();
        }
    }
    const int state = viewState_.load();
    // The default leaves the centre readable and both trays hidden, and it also holds during a
    // drag. An open tray swaps places with the centre, so that assistive technology is offered one
    // screen at a time.
    bool centerHidden = false, leftHidden = true, rightHidden = true;
    if (state == LeftShowing) {
        // While a tray is open, the button on its side takes the centre screen's title as its
        // label; the last branch restores the usual labels.
        if (leftButton) leftButton->accessibilityLabel = title;
        centerHidden = true;
        leftHidden = false;
    } else if (state == RightShowing) {
        if (rightButton) rightButton->accessibilityLabel = title;
        centerHidden = true;
        rightHidden = false;
    } else {
        if (leftButton) leftButton->accessibilityLabel = NSLocalizedString("home-label");
        if (rightButton) rightButton->accessibilityLabel = NSLocalizedString("more-info-label");
    }
    updateViewControllerAccessibilityHidden(first, centerHidden);
    updateViewControllerAccessibilityHidden(left_, leftHidden);
    updateViewControllerAccessibilityHidden(right_, rightHidden);
}

// The flag has to be set on the view, the navigation item and the title view, because the bar's
// contents are not inside the screen's own view. A chat screen's table is marked separately as
// well.
void HXiPhoneRootViewController::updateViewControllerAccessibilityHidden(const std::shared_ptr<UIViewController>& controller,
                                                                         bool hidden) {
    if (!controller) return;
    auto v = controller->view();
    v->setAccessibilityElementsHidden(hidden);
    auto item = controller->navigationItem();
    item->accessibilityElementsHidden = hidden;
    if (auto titleView = item->titleView()) titleView->setAccessibilityElementsHidden(hidden);
    auto chat = std::dynamic_pointer_cast<HXBaseChatViewController>(controller);
    if (chat) chat->tableView()->setAccessibilityElementsHidden(hidden);
    // Tells VoiceOver that the screen has changed and hands it the view to move to. This happens
    // on each call with hidden false, even if the screen was readable before.
    if (!hidden) UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification, {v, {}});
}
