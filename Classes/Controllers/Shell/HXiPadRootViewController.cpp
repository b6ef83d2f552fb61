/*
 * Holds up to three child screens and places the centre one between or over the side panes, driven
 * by the flag showRightView_ and the drag offset offsetX_. layoutViews is where the frames are
 * computed; showLeftView, showRightView and panned change those two values and then run it,
 * directly or inside animateLayout. Child screens come and go through replaceChild, which also
 * moves the pan recogniser to the current centre view and keeps that view on top. The object must
 * be owned by a shared_ptr, because animateLayout calls shared_from_this.
 */
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"

#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>

namespace {

// The points are in the layer's unit square, so (1, 0.5) to (0, 0.5) is darkest at the right edge
// and fades towards the left. That suits the left shadow, whose right edge touches the centre.
std::shared_ptr<CAGradientLayer> makeShadow(CGPoint start, CGPoint end) {
    auto shadow = CAGradientLayer::layer();
    shadow->setColors({UIColor::colorWithWhiteAlpha(0, 0.15), UIColor::clearColor()});
    shadow->setStartPoint(start);
    shadow->setEndPoint(end);
    return shadow;
}

bool isLandscape() { return UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation()); }

}  // namespace

// Forwards the recogniser's question to the root. The root owns this object through a shared_ptr,
// so the pointer back is a plain one and forms no ownership cycle.
class HXiPadRootViewController::GestureDelegate : public UIGestureRecognizerDelegate {
public:
    explicit GestureDelegate(HXiPadRootViewController* root) : root_(root) {}
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) override { return root_->gestureRecognizerShouldBegin(g); }

private:
    HXiPadRootViewController* root_;
};

std::shared_ptr<HXiPadRootViewController> HXiPadRootViewController::create() {
    return std::make_shared<HXiPadRootViewController>();
}

HXiPadRootViewController::HXiPadRootViewController()
    : shadowView_(UIView::create(CGRectZero)),
      leftShadow_(makeShadow(CGPointMake(1.0, 0.5), CGPointMake(0.0, 0.5))),
      rightShadow_(makeShadow(CGPointMake(0.0, 0.5), CGPointMake(1.0, 0.5))),
      gestureDelegate_(std::make_shared<GestureDelegate>(this)) {
    swipeGestureRecognizer_ =
        UIPanGestureRecognizer::create([this](UIGestureRecognizer& g) { panned(static_cast<UIPanGestureRecognizer&>(g)); });
    swipeGestureRecognizer_->setDelegate(gestureDelegate_);
    shadowView_->setBackgroundColor(UIColor::blackColor());
    // The two shadow layers lie outside the view's bounds, 12 points to either side, and clipping
    // would make them vanish.
    shadowView_->layer()->setMasksToBounds(false);
    shadowView_->layer()->insertSublayerAtIndex(leftShadow_, 0);
    shadowView_->layer()->insertSublayerAtIndex(rightShadow_, 0);
}

// The centre screen may be held elsewhere and outlive the root, while the recogniser's action
// keeps a plain pointer to the root. A view that was not loaded cannot carry the recogniser and is
// not loaded for this.
HXiPadRootViewController::~HXiPadRootViewController() {
    if (center_ && center_->isViewLoaded()) center_->view()->removeGestureRecognizer(swipeGestureRecognizer_);
}

void HXiPadRootViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setAutoresizesSubviews(true);
    layoutViews();
}

// Runs on every layout pass of the platform, so layoutViews has to give the same result when
// repeated: it derives the frames afresh from the bounds and adds the shadow view just once.
void HXiPadRootViewController::viewWillLayoutSubviews() { layoutViews(); }

void HXiPadRootViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    layoutViews();
}

unsigned HXiPadRootViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

bool HXiPadRootViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

void HXiPadRootViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    UIViewController::willRotateToInterfaceOrientationDuration(o, duration);
    layoutViews();
}

void HXiPadRootViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    UIViewController::didRotateFromInterfaceOrientation(from);
    const bool landscape = isLandscape();
    // Both states lay out alike in landscape: a drag there would settle where it started.
    swipeGestureRecognizer_->setEnabled(!landscape);
    // In landscape the right pane has its own room, so the flag is not needed there. Clearing it
    // means a later turn to portrait starts with the list showing.
    if (landscape) showRightView_ = false;
    layoutViews();
}

// Swaps one child screen in the order UIKit containment asks for: announce the departure, remove
// the view, detach; then attach, add the view, confirm. slot refers to center_, left_ or right_
// itself, so assigning it changes the member that layoutViews reads. A null next just empties the
// place.
void HXiPadRootViewController::replaceChild(std::shared_ptr<UIViewController>& slot, std::shared_ptr<UIViewController> next,
                                            bool isCenter) {
    if (slot == next) return;
    // Forces the root's own view to load, since layoutViews does nothing before that and the
    // child's view needs a parent.
    view();
    if (slot) {
        if (isCenter && slot->isViewLoaded()) slot->view()->removeGestureRecognizer(swipeGestureRecognizer_);
        slot->willMoveToParentViewController(nullptr);
        if (slot->isViewLoaded()) slot->view()->removeFromSuperview();
        slot->removeFromParentViewController();
    }
    slot = std::move(next);
    // Gives the new screen's view its frame before it is added, so it does not first appear at
    // some other size.
    layoutViews();
    if (slot) {
        addChildViewController(slot);
        view()->addSubview(slot->view());
        slot->didMoveToParentViewController(this);
        if (isCenter) {
            slot->view()->addGestureRecognizer(swipeGestureRecognizer_);
            slot->view()->setUserInteractionEnabled(true);
        }
    }
    layoutViews();
    bringCenterToFront();
}

void HXiPadRootViewController::bringCenterToFront() {
    if (!center_ || !center_->isViewLoaded()) return;
    // The shadow view is black and has the same frame as the centre, so it must be raised first;
    // in the reverse order it would cover the centre. A newly added pane lands on top of both,
    // which is why replaceChild ends with this call.
    if (shadowView_->superview()) view()->bringSubviewToFront(shadowView_);
    view()->bringSubviewToFront(center_->view());
}

void HXiPadRootViewController::setCenterLeftRight(std::shared_ptr<UIViewController> center,
                                                  std::shared_ptr<UIViewController> left,
                                                  std::shared_ptr<UIViewController> right) {
    setRightController(std::move(right));
    setLeftController(std::move(left));
    setCenterController(std::move(center));
}

void HXiPadRootViewController::setCenterController(std::shared_ptr<UIViewController> center) {
    replaceChild(center_, std::move(center), true);
}

void HXiPadRootViewController::setLeftController(std::shared_ptr<UIViewController> left) {
    replaceChild(left_, std::move(left), false);
}

void HXiPadRootViewController::setRightController(std::shared_ptr<UIViewController> right) {
    replaceChild(right_, std::move(right), false);
}

void HXiPadRootViewController::updateAutoResizingMasks() {
    auto mask = [](unsigned bits) { return UIViewAutoresizing(bits); };
    if (left_) left_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleHeight));
    if (right_) right_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight));
    if (!center_) return;
    // With both panes present the centre keeps its width when the root is resized and one side
    // margin gives way. Otherwise the centre stretches. These masks cover the time until
    // layoutViews sets exact frames.
    if (left_ && right_) {
        center_->view()->setAutoresizingMask(mask((showRightView_ ? UIViewAutoresizingFlexibleLeftMargin
                                                                  : UIViewAutoresizingFlexibleRightMargin) |
                                                  UIViewAutoresizingFlexibleHeight));
    } else {
        center_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
    }
}

// Computes the frames from the bounds, the orientation, showRightView_ and offsetX_. With both
// panes 256 wide, a portrait width of 768 puts the centre at x 256, width 512, over the right
// pane; with showRightView_ set it goes to x 0, width 512, over the list. At a landscape width of
// 1024 both cases give x 256, width 512.
void HXiPadRootViewController::layoutViews() {
    if (!isViewLoaded()) return;
    updateAutoResizingMasks();
    CGRect bounds = view()->bounds();
    const CGFloat W = bounds.size.width, H = bounds.size.height, D = detailWidth_;
    const CGFloat T = UIViewControllerHXAdditions::statusBarTopInset(*this);
    // A missing pane leaves its rectangle at zero, so it takes nothing from the centre's width:
    // with no panes the centre gets the full width.
    CGRect L = CGRectZero, R = CGRectZero;
    if (left_) {
        L = CGRectMake(0, T, D, H - T);
        left_->view()->setFrame(L);
    }
    if (right_) {
        R = CGRectMake(W - D, T, D, H - T);
        right_->view()->setFrame(R);
    }
    if (!center_) return;
    const bool landscape = isLandscape();
    CGFloat x, width;
    if (!showRightView_) {
        x = L.origin.x + L.size.width + offsetX_;
        width = W - L.size.width - (landscape ? R.size.width : 0);
    } else {
        x = offsetX_ + (landscape ? R.size.width : 0);
        width = W - R.size.width - (landscape ? L.size.width : 0);
    }
    auto centerView = center_->view();
    centerView->setFrame(CGRectMake(x, T, width, H - T));
    if (!shadowView_->superview()) view()->addSubview(shadowView_);
    // The shadow view copies the centre's frame on each layout, so the shadows follow a drag as
    // well as an animation.
    shadowView_->setFrame(centerView->frame());
    shadowView_->setAutoresizingMask(centerView->autoresizingMask());
    const CGFloat shadowHeight = shadowView_->bounds().size.height;
    leftShadow_->setFrame(CGRectMake(-12, 0, 12, shadowHeight));
    rightShadow_->setFrame(CGRectMake(shadowView_->bounds().size.width, 0, 12, shadowHeight));
}

void HXiPadRootViewController::animateLayout(std::function<void(bool)> completion) {
    // The animation block holds no owning reference and does nothing if the root is gone by the
    // time it runs.
    std::weak_ptr<UIResponder> weak = shared_from_this();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        kPaneAnimationDuration, 0, UIViewAnimationOptionCurveEaseOut,
        [this, weak] {
            if (weak.lock()) layoutViews();
        },
        std::move(completion));
}

void HXiPadRootViewController::showLeftView() {
    showRightView_ = false;
    offsetX_ = 0;
    updateAutoResizingMasks();
    animateLayout(nullptr);
}

void HXiPadRootViewController::showRightView() {
    showRightView_ = true;
    offsetX_ = 0;
    updateAutoResizingMasks();
    animateLayout(nullptr);
}

// Lets the pan start just when the movement is more horizontal than vertical, so vertical
// scrolling in the centre keeps working: (10, 4) starts it, (5, 5) does not. Other recognisers are
// not restricted.
bool HXiPadRootViewController::gestureRecognizerShouldBegin(UIGestureRecognizer& g) {
    if (&g != swipeGestureRecognizer_.get() || !center_) return true;
    CGPoint translation = swipeGestureRecognizer_->translationInView(center_->view().get());
    return std::fabs(translation.y) < std::fabs(translation.x);
}

// Began records the starting finger position, Changed moves the centre with the finger, and Ended
// or Cancelled picks the pane to settle on and animates there.
void HXiPadRootViewController::panned(UIPanGestureRecognizer& pan) {
    UIView* rootView = view().get();
    const CGFloat fingerX = pan.locationInView(rootView).x;
    const auto state = pan.state();
    if (state == UIGestureRecognizerStateBegan) {
        HXBackgroundManager::sharedManager()->suspend();
        DispatchQueue::main()->async([] { NSObjectHXAdditions::resignAllResponders(); });
        originalX_ = fingerX;
        offsetX_ = 0;
        return;
    }
    const CGFloat D = detailWidth_;
    // The drag can reach one pane width at most. From finger x 500 to 400 the offset is -100, and
    // in portrait the centre moves from 256 to 156.
    offsetX_ = std::min(std::max(fingerX - originalX_, -D), D);
    // Right only back over the list, left only to uncover the right pane.
    if (offsetX_ > 0 && !showRightView_) offsetX_ = 0;
    if (offsetX_ < 0 && showRightView_) offsetX_ = 0;
    if (state == UIGestureRecognizerStateChanged) {
        layoutViews();
        return;
    }
    if (state != UIGestureRecognizerStateEnded && state != UIGestureRecognizerStateCancelled) return;
    if (!right_) {
        showRightView_ = false;
    } else {
        const CGFloat velocity = pan.velocityInView(rootView).x;
        // A flick faster than 700 points per second decides by its direction, however short the
        // drag was.
        if (velocity > kFlickVelocity) {
            showRightView_ = false;
        } else if (velocity < -kFlickVelocity) {
            showRightView_ = true;
        } else if (offsetX_ != 0) {
            // A slow release switches panes once the drag passes half the pane width, 128 of 256:
            // -150 uncovers the right pane, -100 falls back to the list. With the right pane
            // showing, 100 keeps it and 150 covers it. With an offset of 0 the flag stays as it
            // was.
            showRightView_ = (offsetX_ > 0 && offsetX_ < D / 2) || (offsetX_ < 0 && -offsetX_ > D / 2);
        }
    }
    // The offset must be cleared before the animated layout, or the centre would settle beside its
    // resting place by the length of the drag.
    offsetX_ = 0;
    updateAutoResizingMasks();
    // Background work suspended when the drag began may resume once the centre has settled.
    animateLayout([](bool) { HXBackgroundManager::sharedManager()->resumeWhenIdle(); });
}
