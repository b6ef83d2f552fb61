#include "Classes/Controllers/Shell/HXiPadRootViewController.h"

#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIView.h"

std::shared_ptr<HXiPadRootViewController> HXiPadRootViewController::create() {
    return std::make_shared<HXiPadRootViewController>();
}

void HXiPadRootViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setAutoresizesSubviews(true);
    layoutViews();
}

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

void HXiPadRootViewController::replaceChild(std::shared_ptr<UIViewController>& slot,
                                            std::shared_ptr<UIViewController> next) {
    if (slot == next) return;
    view();
    if (slot) {
        if (slot->isViewLoaded()) slot->view()->removeFromSuperview();
        slot->removeFromParentViewController();
    }
    slot = std::move(next);
    layoutViews();
    if (slot) {
        addChildViewController(slot);
        view()->addSubview(slot->view());
        slot->didMoveToParentViewController(this);
        slot->view()->setUserInteractionEnabled(true);
    }
    layoutViews();
    bringCenterToFront();
}

void HXiPadRootViewController::bringCenterToFront() {
    if (center_ && center_->isViewLoaded()) view()->bringSubviewToFront(center_->view());
}

void HXiPadRootViewController::setCenterLeftRight(std::shared_ptr<UIViewController> center,
                                                  std::shared_ptr<UIViewController> left,
                                                  std::shared_ptr<UIViewController> right) {
    setRightController(std::move(right));
    setLeftController(std::move(left));
    setCenterController(std::move(center));
}

void HXiPadRootViewController::setCenterController(std::shared_ptr<UIViewController> center) {
    replaceChild(center_, std::move(center));
}

void HXiPadRootViewController::setLeftController(std::shared_ptr<UIViewController> left) {
    replaceChild(left_, std::move(left));
}

void HXiPadRootViewController::setRightController(std::shared_ptr<UIViewController> right) {
    replaceChild(right_, std::move(right));
}

void HXiPadRootViewController::updateAutoResizingMasks() {
    auto mask = [](unsigned bits) { return UIViewAutoresizing(bits); };
    if (left_) left_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleHeight));
    if (right_) right_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight));
    if (!center_) return;
    if (left_ && right_) {
        center_->view()->setAutoresizingMask(mask((showRightView_ ? UIViewAutoresizingFlexibleLeftMargin
                                                                  : UIViewAutoresizingFlexibleRightMargin) |
                                                  UIViewAutoresizingFlexibleHeight));
    } else {
        center_->view()->setAutoresizingMask(mask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
    }
}

void HXiPadRootViewController::layoutViews() {
    if (!isViewLoaded()) return;
    updateAutoResizingMasks();
    CGRect bounds = view()->bounds();
    const CGFloat W = bounds.size.width, H = bounds.size.height, D = detailWidth_;
    const CGFloat T = UIViewControllerHXAdditions::statusBarTopInset(*this);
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
    bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    CGFloat x, width;
    if (!showRightView_) {
        x = L.origin.x + L.size.width;
        width = W - L.size.width - (landscape ? R.size.width : 0);
    } else {
        x = landscape ? R.size.width : 0;
        width = W - R.size.width - (landscape ? L.size.width : 0);
    }
    center_->view()->setFrame(CGRectMake(x, T, width, H - T));
}

void HXiPadRootViewController::showLeftView() {
    showRightView_ = false;
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(kPaneAnimationDuration, 0, UIViewAnimationOptionCurveEaseOut,
                                                                [this] { layoutViews(); }, nullptr);
}

void HXiPadRootViewController::showRightView() {
    showRightView_ = true;
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(kPaneAnimationDuration, 0, UIViewAnimationOptionCurveEaseOut,
                                                                [this] { layoutViews(); }, nullptr);
}
