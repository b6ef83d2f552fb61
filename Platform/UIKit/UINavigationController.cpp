/*
 * Keeps a stack of controllers and shows the view of the last one between a navigation bar and a
 * tool bar. Push, pop and replace first edit stack_ and the parent links, then hand the old and
 * new top to transition(), which swaps the views, refreshes the bars and ends in one shared
 * finishing step, at once or after a slide. Replacing the stack under an unchanged top skips
 * transition(). contentFrameFor() and layoutBars() both derive their geometry from the hidden
 * flags and topInset(), so view and bars agree. Changing the stack needs a controller owned by a
 * shared_ptr, because transition() calls shared_from_this().
 */
#include "Platform/UIKit/UINavigationController.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
bool isIOS7() { return UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.18; }
}  // namespace

UINavigationController::UINavigationController() = default;

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
    if (root) stack_.push_back(root);
}

// The root is set after construction because transition() needs shared_from_this(), which does not
// work inside a constructor. This path also makes the root a child of the controller.
std::shared_ptr<UINavigationController> UINavigationController::create(std::shared_ptr<UIViewController> root) {
    auto nav = std::make_shared<UINavigationController>();
    if (root) nav->setViewControllers({root});
    return nav;
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    return topViewController();
}

// Only the top controller takes part in appearance changes; those below it in the stack are left
// out.
std::vector<std::shared_ptr<UIViewController>> UINavigationController::childrenForAppearance() const {
    if (auto top = topViewController()) return {top};
    return {};
}

// Made on first use, so makeBar_ matters only before the first call; later calls return the same
// bar.
std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
    if (!bar_) {
        bar_ = makeBar_ ? makeBar_() : UINavigationBar::create();
        bar_->setFrame(CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, UINavigationBar::kHeight));
        bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        // The bar is owned by this controller, so its callback holds the controller weakly; a
        // strong pointer would form a cycle and keep both alive.
        std::weak_ptr<UIResponder> weak = weak_from_this();
        bar_->onBack = [weak] {
            if (auto self = std::dynamic_pointer_cast<UINavigationController>(weak.lock()))
                self->popViewControllerAnimated(true);
        };
    }
    return bar_;
}

std::shared_ptr<UIToolbar> UINavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = makeToolbar_ ? makeToolbar_() : UIToolbar::create();
        toolbar_->setFrame(CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, UIToolbar::kHeight));
        toolbar_->setHidden(toolbarHidden_);
    }
    return toolbar_;
}

// The result stays between 0 and 20. A view whose top is at window height 0 gets 20, one starting
// at 12 gets 8, and one starting at 20 or lower gets 0. Without a window or superview to measure
// against, the full 20 is assumed.
double UINavigationController::topInset() const {
    // From 7.0 on, the bar sits below the status bar and its background reaches up behind it, as
    // far as this controller's view lies under the status bar: a view its container already
    // placed below the status bar (a side tray) keeps its bar at its top.
    if (!isIOS7() || UIApplication::sharedApplication()->isStatusBarHidden()) return 0;
    constexpr double kStatusBarHeight = 20;
    if (isViewLoaded()) {
        auto v = const_cast<UINavigationController*>(this)->view();   // loaded: no side effect
        if (auto window = v->window(); window && v->superview()) {
            // Adding the window's own origin turns the position inside the window into one on the
            // screen, where the status bar lies.
            const double top = v->convertPointToView(CGPointZero, window.get()).y + window->frame().origin.y;
            return std::clamp(kStatusBarHeight - top, 0.0, kStatusBarHeight);
        }
    }
    return kStatusBarHeight;
}

void UINavigationController::loadView() {
    auto v = UIView::create(UIScreen::mainScreen()->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    v->setClipsToBounds(true);
    // The view must be set before contentFrameFor() and layoutBars() run, since both ask for
    // view() or isViewLoaded().
    setView(v);
    if (auto top = topViewController()) {
        auto tv = top->view();
        tv->setFrame(contentFrameFor(*top));
        v->addSubview(tv);
    }
    // Both bars are added after the content so that they lie above it. transition() later relies
    // on bar_ being here when it places a view below the bar.
    v->addSubview(navigationBar());
    v->addSubview(toolbar());
    syncBarItems(false);
}

// With the bar shown, a top inset of 20 and content that does not run under it, the view starts at
// 20 + 44 = 64. Content that extends under a translucent bar starts at 0 instead. The bottom edge
// follows the same rule with the tool bar, and the height is kept from going below zero.
CGRect UINavigationController::contentFrameFor(const UIViewController& vc) {
    CGRect b = view()->bounds();
    double top = 0, bottom = b.size.height;
    bool underTop = isIOS7() && (vc.edgesForExtendedLayout & UIRectEdgeTop) &&
                    (navigationBar()->isTranslucent() || vc.extendedLayoutIncludesOpaqueBars);
    if (!barHidden_ && !underTop) top = topInset() + UINavigationBar::kHeight;
    if (barHidden_ && !isIOS7()) top = 0;
    // The controller being measured decides about the tool bar, so the answer may differ from that
    // of the current top.
    bool toolbarShown = !toolbarHidden_ && !vc.hidesBottomBarWhenPushed;
    bool underBottom = isIOS7() && (vc.edgesForExtendedLayout & UIRectEdgeBottom) &&
                       (toolbar()->isTranslucent() || vc.extendedLayoutIncludesOpaqueBars);
    if (toolbarShown && !underBottom) bottom -= UIToolbar::kHeight;
    return CGRectMake(0, top, b.size.width, std::max(0.0, bottom - top));
}

void UINavigationController::layoutBars() {
    if (!isViewLoaded()) return;
    // These calls create the bars if needed, because the lines below use bar_ and toolbar_
    // directly.
    navigationBar();
    toolbar();
    CGRect b = view()->bounds();
    double top = topInset();
    bar_->setFrame(CGRectMake(0, top, b.size.width, UINavigationBar::kHeight));
    // The bar starts below the status bar and its background reaches up by the same distance: at a
    // top of 20 it covers 0 to 64.
    bar_->setBackgroundExtension(top);
    bar_->setHidden(barHidden_);
    auto topVC = topViewController();
    bool toolbarShown = !toolbarHidden_ && !(topVC && topVC->hidesBottomBarWhenPushed);
    toolbar_->setFrame(CGRectMake(0, b.size.height - UIToolbar::kHeight, b.size.width, UIToolbar::kHeight));
    toolbar_->setHidden(!toolbarShown);
    // A view inserted by a transition may lie above the bars, so they are raised again on each
    // layout.
    view()->bringSubviewToFront(bar_);
    view()->bringSubviewToFront(toolbar_);
}

void UINavigationController::viewDidLayoutSubviews() {
    layoutBars();
    // During a transition the top view's frame belongs to the slide; setting it here would make
    // the view jump. The finishing step sets the frame once the slide is over.
    if (transitions_ == 0)
        if (auto top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrameFor(*top));
}

// The bar gets one item per controller in stack order, so its back item belongs to the controller
// just below the top. The tool bar shows the top controller's items, or none for an empty stack.
void UINavigationController::syncBarItems(bool animated) {
    std::vector<UINavigationItemPtr> items;
    for (auto& vc : stack_) items.push_back(vc->navigationItem());
    navigationBar()->setItemsAnimated(items, animated);
    auto top = topViewController();
    toolbar()->setItemsAnimated(top ? top->toolbarItems() : std::vector<std::shared_ptr<UIBarButtonItem>>{}, animated);
    layoutBars();
}

void UINavigationController::toolbarItemsChanged(UIViewController* vc, bool animated) {
    // Changes from a covered controller are not shown now; syncBarItems() reads its items when it
    // becomes the top.
    if (vc == topViewController().get()) toolbar()->setItemsAnimated(vc->toolbarItems(), animated);
}

void UINavigationController::setNavigationBarHiddenAnimated(bool h, bool) {
    barHidden_ = h;
    // layoutBars() moves only the bars; the requested layout pass gives the content its new frame.
    if (isViewLoaded()) view()->setNeedsLayout();
    layoutBars();
}

void UINavigationController::setToolbarHiddenAnimated(bool h, bool) {
    toolbarHidden_ = h;
    if (isViewLoaded()) view()->setNeedsLayout();
    layoutBars();
}

void UINavigationController::pushViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated) {
    // A null controller, one already in the stack, or one that has a parent is ignored without any
    // callback.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    if (vc->parentViewController()) return;
    // Read before the push, as afterwards the top would be vc itself.
    auto from = topViewController();
    addChildViewController(vc);
    stack_.push_back(vc);
    transition(from, vc, true, animated, {});
}

// The last controller stays: with fewer than two in the stack nothing is popped and null is
// returned.
std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    auto popped = popToViewControllerAnimated(stack_[stack_.size() - 2], animated);
    return popped.empty() ? nullptr : popped.back();
}

// Returns the removed controllers from lowest to highest: popping A, B, C, D to B gives C, D. A
// target that is missing or already on top gives an empty list and changes nothing.
std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewControllerAnimated(
    const std::shared_ptr<UIViewController>& vc, bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<std::shared_ptr<UIViewController>> removed(it + 1, stack_.end());
    auto from = topViewController();
    for (auto& r : removed) r->willMoveToParentViewController(nullptr);
    // vc may refer to an element of stack_ itself, as it does from the two other pop methods.
    // Erasing only what follows it keeps that reference valid.
    stack_.erase(it + 1, stack_.end());
    transition(from, vc, false, animated, removed);
    return removed;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewControllerAnimated(stack_.front(), animated);
}

void UINavigationController::setViewControllersAnimated(std::vector<std::shared_ptr<UIViewController>> vcs,
                                                        bool animated) {
    auto from = topViewController();
    std::vector<std::shared_ptr<UIViewController>> removed;
    // Controllers missing from the new list are told first that they will leave; the actual
    // removal waits for the end of the change.
    for (auto& old : stack_)
        if (std::find(vcs.begin(), vcs.end(), old) == vcs.end()) {
            old->willMoveToParentViewController(nullptr);
            removed.push_back(old);
        }
    // A controller that belongs to another container cannot join this stack.
    vcs.erase(std::remove_if(vcs.begin(), vcs.end(),
                             [&](auto& v) {
                                 auto p = v ? v->parentViewController() : nullptr;
                                 return !v || (p && p.get() != this);
                             }),
              vcs.end());
    for (auto& v : vcs)
        if (!v->parentViewController()) addChildViewController(v);
    stack_ = vcs;
    auto to = topViewController();
    // With the same top there is nothing to slide, so dropped controllers leave at once and only
    // the bar items are refreshed.
    if (from == to) {
        for (auto& r : removed) {
            if (r->isViewLoaded()) r->view()->removeFromSuperview();
            r->removeFromParentViewController();
        }
        for (auto& v : stack_) v->didMoveToParentViewController(this);
        syncBarItems(false);
        return;
    }
    // The direction follows the old top: going from A, B to A, B, C keeps B and counts as a push,
    // while going from A, B, C to A drops C and counts as a pop.
    bool isPush = !from || std::find(stack_.begin(), stack_.end(), from) != stack_.end() || removed.empty();
    transition(from, to, isPush, animated, removed);
    for (auto& v : stack_)
        if (v != to) v->didMoveToParentViewController(this);
}

void UINavigationController::transition(std::shared_ptr<UIViewController> from, std::shared_ptr<UIViewController> to,
                                        bool push, bool animated, std::vector<std::shared_ptr<UIViewController>> removed) {
    auto self = std::dynamic_pointer_cast<UINavigationController>(shared_from_this());
    bool onScreen = isViewLoaded() && isVisible();
    if (!isViewLoaded()) {
        // Nothing on screen yet: the stack is all there is to change.
        for (auto& r : removed) r->removeFromParentViewController();
        if (to && push) to->didMoveToParentViewController(this);
        return;
    }
    auto container = view();
    auto d = delegate();
    if (d && to) d->navigationControllerWillShowViewControllerAnimated(*this, *to, animated && onScreen);
    if (to) to->setMovingFlags(push, false);
    if (from) from->setMovingFlags(false, !push);
    // Loading here keeps viewDidLoad ahead of the appearance callbacks.
    if (to) to->view();   // loaded before anything appears or disappears
    if (onScreen) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    std::shared_ptr<UIView> toView = to ? to->view() : nullptr;
    if (toView) {
        toView->setFrame(contentFrameFor(*to));
        // A pushed view goes above the old one and slides over it; a popped-to view goes below and
        // is uncovered as the old one leaves.
        if (from && from->isViewLoaded() && from->view()->superview() == container) {
            if (push) container->insertSubviewAboveSubview(toView, from->view());
            else container->insertSubviewBelowSubview(toView, from->view());
        } else {
            container->insertSubviewBelowSubview(toView, bar_);
        }
    }
    syncBarItems(animated);
    // A count rather than a flag, since another transition may begin before this one has finished.
    ++transitions_;
    using Controllers = std::vector<std::shared_ptr<UIViewController>>;
    // The controllers come in as arguments instead of captures, so that the animated path can
    // store this step without owning them.
    auto finish = [push, onScreen, animated](const std::shared_ptr<UINavigationController>& self,
                                             const std::shared_ptr<UIViewController>& from,
                                             const std::shared_ptr<UIViewController>& to, const Controllers& removed) {
        --self->transitions_;
        if (from && from != to && from->isViewLoaded()) {
            from->view()->removeFromSuperview();
            // The slide leaves a translation on the old view; without this reset it would be off
            // its place when shown again.
            from->view()->setTransform(CGAffineTransformIdentity);
        }
        // Bars or bounds may have changed during the slide, when layout left this frame alone, so
        // it is worked out afresh.
        if (to && to->isViewLoaded()) to->view()->setFrame(self->contentFrameFor(*to));
        if (onScreen) {
            if (from) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        for (auto& r : removed) r->removeFromParentViewController();
        if (to && push) to->didMoveToParentViewController(self.get());
        if (to) to->setMovingFlags(false, false);
        if (from) from->setMovingFlags(false, false);
        if (auto d = self->delegate(); d && to) d->navigationControllerDidShowViewControllerAnimated(*self, *to, animated && onScreen);
    };
    if (animated && onScreen && toView) {
        double w = container->bounds().size.width;
        CGRect target = toView->frame();
        std::shared_ptr<UIView> fromView = from && from->isViewLoaded() ? from->view() : nullptr;
        CGRect start = target;
        // At a width of 320 a push brings the new view in from x = 320 while the old one moves to
        // -96; a pop starts the lower view at -96 and moves the old one out to 320.
        start.origin.x += push ? w : -w * 0.3;
        toView->setFrame(start);
        // Touches wait for the end of the slide, and come back even when the slide is dropped
        // unfinished with the views it moves.
        struct InteractionHold {
            InteractionHold() { UIApplication::sharedApplication()->beginIgnoringInteractionEvents(); }
            ~InteractionHold() { UIApplication::sharedApplication()->endIgnoringInteractionEvents(); }
        };
        // Shared, so that copies of the completion keep one hold between them and the end call is
        // made once.
        auto hold = std::make_shared<InteractionHold>();
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(
            kTransitionDuration, 0, UIViewAnimationOptionCurveEaseInOut,
            [toView, fromView, target, push, w] {
                toView->setFrame(target);
                if (fromView) fromView->setTransform(CGAffineTransformMakeTranslation(push ? -w * 0.3 : w, 0));
            },
            // The move belongs to the screens' views, which the screens and this controller own:
            // its end holds them weakly, or they would own themselves until it comes (for ever
            // when it never does). Screens leaving the stack stay children until then, so all of
            // them live as long as this controller does.
            [finish, weakSelf = std::weak_ptr<UINavigationController>(self), weakFrom = std::weak_ptr<UIViewController>(from),
             weakTo = std::weak_ptr<UIViewController>(to),
             weakRemoved = std::vector<std::weak_ptr<UIViewController>>(removed.begin(), removed.end()), hold](bool) mutable {
                // Let go before the early return below, so touches do not depend on the controller
                // still being alive.
                hold.reset();
                auto self = weakSelf.lock();
                if (!self) return;
                Controllers removed;
                for (auto& r : weakRemoved)
                    if (auto controller = r.lock()) removed.push_back(controller);
                finish(self, weakFrom.lock(), weakTo.lock(), removed);
            });
    } else {
        // Without a slide the whole change, callbacks included, is complete before the caller gets
        // control back.
        finish(self, from, to, removed);
    }
}

// Rotation and status bar questions go to the top controller; an empty stack falls back to the
// base class, or to the default status bar style.
bool UINavigationController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    auto top = topViewController();
    return top ? top->shouldAutorotateToInterfaceOrientation(o) : UIViewController::shouldAutorotateToInterfaceOrientation(o);
}

unsigned UINavigationController::supportedInterfaceOrientations() {
    auto top = topViewController();
    return top ? top->supportedInterfaceOrientations() : UIViewController::supportedInterfaceOrientations();
}

UIStatusBarStyle UINavigationController::preferredStatusBarStyle() const {
    auto top = topViewController();
    return top ? top->preferredStatusBarStyle() : UIStatusBarStyleDefault;
}
