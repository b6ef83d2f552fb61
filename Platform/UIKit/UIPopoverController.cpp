/*
 * Shows a content controller's view in a box above the key or given window, with a full-window
 * catcher view beneath the box to take outside taps. Presenting picks a side of the anchor, builds
 * both views and runs the content's appearance calls around adding its view; dismissing undoes
 * this and drops both views. A tap on the catcher goes through the delegate first, while dismissal
 * from code goes straight to the teardown. The visible flag guards against a second teardown and
 * tells the setters whether there are live views to update.
 */
#include "Platform/UIKit/UIPopoverController.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kArrow = 13;
constexpr double kInset = 8;

// Takes the taps outside the popover; passthrough views get theirs.
class Catcher : public UIView {
public:
    using UIView::UIView;
    UIPopoverController* owner = nullptr;
    std::vector<std::shared_ptr<UIView>>* passthrough = nullptr;
    std::function<void(CGPoint)> onTap;
    // The catcher fills the window, so p serves as a window point and is converted into each
    // passthrough view. Returning null there lets the hit fall to the views beneath instead of
    // counting as an outside tap.
    std::shared_ptr<UIView> hitTestWithEvent(CGPoint p, UIEvent* e) override {
        if (passthrough)
            for (auto& v : *passthrough) {
                if (!v || !v->window()) continue;
                CGPoint local = v->convertPointFromView(p, nullptr);
                if (v->pointInsideWithEvent(local, e)) return nullptr;
            }
        return UIView::hitTestWithEvent(p, e);
    }
    void touchesEnded(const UITouchSet& touches, UIEvent*) override {
        // Several fingers lifted together give one call, with the first touch's window position.
        if (onTap && !touches.empty()) onTap(touches.front()->locationInView(nullptr));
    }
};
}  // namespace

UIPopoverController::UIPopoverController(std::shared_ptr<UIViewController> content) : content_(std::move(content)) {}

UIPopoverController::~UIPopoverController() {
    // The window was given both views too, so releasing the members alone would leave them on
    // screen. The catcher also points into passthroughViews, which goes away with this object.
    if (catcher_) catcher_->removeFromSuperview();
    if (container_) container_->removeFromSuperview();
}

void UIPopoverController::setContentViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool) {
    // Checking that the view is loaded first avoids loading one merely to remove it. The old view
    // leaves before content_ is replaced, as the new controller knows nothing of it.
    if (visible_ && content_ && content_->isViewLoaded()) {
        content_->beginAppearanceTransition(false, false);
        content_->view()->removeFromSuperview();
        content_->endAppearanceTransition();
    }
    content_ = std::move(vc);
    if (visible_ && content_ && container_) {
        content_->beginAppearanceTransition(true, false);
        auto v = content_->view();
        v->setFrame(CGRectInset(container_->bounds(), 0, 0));
        container_->addSubview(v);
        content_->endAppearanceTransition();
    }
}

CGSize UIPopoverController::popoverContentSize() const {
    // Both sides must be positive for a size to count: a set size of 300 x 0 is passed over in
    // favour of the preferred one.
    if (size_.width > 0 && size_.height > 0) return size_;
    if (content_) {
        CGSize p = content_->preferredContentSize();
        if (p.width > 0 && p.height > 0) return p;
    }
    return {320, 480};
}

void UIPopoverController::setPopoverContentSizeAnimated(CGSize s, bool) {
    size_ = s;
    if (visible_ && container_) {
        CGRect f = container_->frame();
        f.size = s;
        container_->setFrame(f);
    }
}

void UIPopoverController::presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(
    const std::shared_ptr<UIBarButtonItem>& item, unsigned directions, bool animated) {
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window) return;
    // Stands in for an item without a custom view in a window: a 44-point square near the top
    // right, leaving 60 - 44 = 16 points to the window's edge.
    CGRect anchor = CGRectMake(window->bounds().size.width - 60, 20, 44, 44);
    if (item && item->customView() && item->customView()->window()) {
        auto v = item->customView();
        anchor = v->convertRectToView(v->bounds(), nullptr);
    }
    presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(anchor, window, directions, animated);
}

void UIPopoverController::presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(
    CGRect rect, const std::shared_ptr<UIView>& view, unsigned directions, bool) {
    if (!content_ || !view) return;
    auto window = view->window();
    if (!window) return;
    // A popover already showing is taken down first, without asking the delegate, so one catcher
    // and one box exist at a time.
    if (visible_) dismissPopoverAnimated(false);
    CGRect anchor = view->convertRectToView(rect, nullptr);
    CGRect wb = window->bounds();
    CGSize s = popoverContentSize();
    // Below the rect when it fits (arrow up), else above it (arrow down), else beside it.
    CGRect box;
    // Centres the box on the anchor but keeps it 8 points from the sides. In a 768-wide window, a
    // 320-wide box for an anchor centred at 730 wants x = 570 and gets 768 - 320 - 8 = 440. The
    // inner max keeps the upper limit from falling below the lower one, which std::clamp does not
    // allow, when the box is too wide.
    double cx = std::clamp(CGRectGetMidX(anchor) - s.width / 2, kInset, std::max(kInset, wb.size.width - s.width - kInset));
    // The same for the vertical position, with 20 more points kept free at the top.
    double cy = std::clamp(CGRectGetMidY(anchor) - s.height / 2, 20 + kInset,
                           std::max(20 + kInset, wb.size.height - s.height - kInset));
    if ((directions & UIPopoverArrowDirectionUp) && CGRectGetMaxY(anchor) + kArrow + s.height <= wb.size.height - kInset) {
        arrow_ = UIPopoverArrowDirectionUp;
        box = CGRectMake(cx, CGRectGetMaxY(anchor) + kArrow, s.width, s.height);
    } else if ((directions & UIPopoverArrowDirectionDown) && anchor.origin.y - kArrow - s.height >= 20) {
        arrow_ = UIPopoverArrowDirectionDown;
        box = CGRectMake(cx, anchor.origin.y - kArrow - s.height, s.width, s.height);
    } else if ((directions & UIPopoverArrowDirectionLeft) && CGRectGetMaxX(anchor) + kArrow + s.width <= wb.size.width) {
        arrow_ = UIPopoverArrowDirectionLeft;
        box = CGRectMake(CGRectGetMaxX(anchor) + kArrow, cy, s.width, s.height);
    } else {
        // The last resort, taken even if the caller's directions leave it out. The left edge stops
        // at 8, so in a narrow window the box can cover the anchor.
        arrow_ = UIPopoverArrowDirectionRight;
        box = CGRectMake(std::max(kInset, anchor.origin.x - kArrow - s.width), cy, s.width, s.height);
    }
    auto catcher = std::make_shared<Catcher>(wb);
    catcher->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    catcher->passthrough = &passthroughViews;
    // Needs this controller to be owned by a shared pointer, as create() arranges;
    // shared_from_this throws otherwise.
    std::weak_ptr<UIPopoverController> weak = shared_from_this();
    // The controller owns the catcher, so a strong capture here would make a cycle and neither
    // would be freed.
    catcher->onTap = [weak](CGPoint p) {
        if (auto self = weak.lock()) self->outsideTap(p);
    };
    catcher_ = catcher;
    container_ = UIView::create(box);
    container_->setBackgroundColor(backgroundColor ? backgroundColor : UIColor::whiteColor());
    container_->layer()->setCornerRadius(8);
    container_->setClipsToBounds(true);
    container_->layer()->setShadowColor(UIColor::blackColor());
    container_->layer()->setShadowOpacity(0.3);
    container_->layer()->setShadowRadius(10);
    // The order matters: the box goes above the catcher, so touches inside it reach the content
    // and the rest land on the catcher.
    window->addSubview(catcher_);
    window->addSubview(container_);
    window_ = window;
    auto v = content_->view();
    v->setFrame(container_->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    content_->beginAppearanceTransition(true, false);
    container_->addSubview(v);
    content_->endAppearanceTransition();
    visible_ = true;
}

void UIPopoverController::outsideTap(CGPoint) {
    // Holds the controller through the delegate calls, since a delegate may drop its last
    // reference in either of them.
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->popoverControllerShouldDismissPopover(*this)) return;
    dismissPopoverAnimated(true);
    if (auto d = delegate()) d->popoverControllerDidDismissPopover(*this);
}

void UIPopoverController::dismissPopoverAnimated(bool) {
    if (!visible_) return;
    // Cleared before the appearance calls, so a dismissal made from within them returns at once.
    visible_ = false;
    if (content_ && content_->isViewLoaded()) {
        content_->beginAppearanceTransition(false, false);
        content_->view()->removeFromSuperview();
        content_->endAppearanceTransition();
    }
    if (catcher_) catcher_->removeFromSuperview();
    if (container_) container_->removeFromSuperview();
    catcher_.reset();
    container_.reset();
    arrow_ = UIPopoverArrowDirectionUnknown;
}
