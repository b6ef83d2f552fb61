#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIView.h"

namespace {

std::shared_ptr<UIColor> trayColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }

std::shared_ptr<UIView> makeWrapper(std::shared_ptr<UIColor> colour, UIViewAutoresizing mask) {
    auto wrapper = UIView::create(CGRectZero);
    wrapper->setBackgroundColor(std::move(colour));
    wrapper->setOpaque(true);
    wrapper->setAutoresizesSubviews(true);
    wrapper->setAutoresizingMask(mask);
    return wrapper;
}

const UIViewAutoresizing kLeftMask = UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleHeight;
const UIViewAutoresizing kCenterMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
const UIViewAutoresizing kRightMask = UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleHeight;

}  // namespace

std::shared_ptr<HXiPhoneRootViewController> HXiPhoneRootViewController::create() {
    return std::make_shared<HXiPhoneRootViewController>();
}

HXiPhoneRootViewController::HXiPhoneRootViewController()
    : leftWrapper_(makeWrapper(trayColor(), kLeftMask)),
      centerWrapper_(makeWrapper(UIColor::colorWithWhiteAlpha(0.925, 1.0), kCenterMask)),
      rightWrapper_(makeWrapper(trayColor(), kRightMask)) {}

void HXiPhoneRootViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto v = view();
    // The centre lies on top of both trays.
    v->addSubview(leftWrapper_);
    v->addSubview(rightWrapper_);
    v->addSubview(centerWrapper_);
    v->setAutoresizesSubviews(true);
    layoutViews();
}

void HXiPhoneRootViewController::viewWillLayoutSubviews() { layoutViews(); }

unsigned HXiPhoneRootViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

bool HXiPhoneRootViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

void HXiPhoneRootViewController::replaceChild(std::shared_ptr<UIViewController>& slot,
                                              std::shared_ptr<UIViewController> next,
                                              const std::shared_ptr<UIView>& wrapper) {
    if (slot == next) return;
    if (slot) {
        if (slot->isViewLoaded()) slot->view()->removeFromSuperview();
        slot->removeFromParentViewController();
    }
    slot = std::move(next);
    if (!slot) return;
    addChildViewController(slot);
    auto childView = slot->view();
    childView->setFrame(wrapper->bounds());
    childView->setAutoresizingMask(wrapper->autoresizingMask());
    wrapper->addSubview(childView);
    slot->didMoveToParentViewController(this);
}

void HXiPhoneRootViewController::setCenterLeftRight(std::shared_ptr<UIViewController> center,
                                                    std::shared_ptr<UIViewController> left,
                                                    std::shared_ptr<UIViewController> right) {
    setRightController(std::move(right));
    setLeftController(std::move(left));
    setCenterController(std::move(center));
}

void HXiPhoneRootViewController::setCenterController(std::shared_ptr<UIViewController> center) {
    view();
    replaceChild(center_, std::move(center), centerWrapper_);
    layoutViews();
}

void HXiPhoneRootViewController::setLeftController(std::shared_ptr<UIViewController> left) {
    view();
    replaceChild(left_, std::move(left), leftWrapper_);
    // An open tray whose screen went shows the centre again.
    if (!left_ && isLeftShowing()) viewState_ = CenterShowing;
    layoutViews();
}

void HXiPhoneRootViewController::setRightController(std::shared_ptr<UIViewController> right) {
    view();
    replaceChild(right_, std::move(right), rightWrapper_);
    if (!right_ && isRightShowing()) viewState_ = CenterShowing;
    layoutViews();
}

void HXiPhoneRootViewController::setLeftPeekWidth(CGFloat width) {
    leftPeekWidth_ = width;
    CGRect frame = leftWrapper_->frame();
    frame.size.width = width;
    leftWrapper_->setFrame(frame);
    if (left_ && left_->isViewLoaded()) left_->view()->setFrame(leftWrapper_->bounds());
    if (isLeftShowing()) layoutViews();
}

void HXiPhoneRootViewController::setRightPeekWidth(CGFloat width) {
    rightPeekWidth_ = width;
    if (isRightShowing()) layoutViews();
}

CGFloat HXiPhoneRootViewController::centerXForCurrentState() const {
    switch (viewState_.load()) {
        case LeftShowing:
            return leftPeekWidth_;
        case RightShowing:
            return -rightPeekWidth_;
        default:
            return 0;
    }
}

void HXiPhoneRootViewController::showCenter() {
    viewState_ = CenterShowing;
    NSObjectHXAdditions::resignAllResponders();
    layoutViews();
}

void HXiPhoneRootViewController::showLeft() {
    if (isLeftShowing() || !left_) return;
    viewState_ = LeftShowing;
    NSObjectHXAdditions::resignAllResponders();
    layoutViews();
}

void HXiPhoneRootViewController::showRight() {
    if (isRightShowing() || !right_) return;
    viewState_ = RightShowing;
    NSObjectHXAdditions::resignAllResponders();
    layoutViews();
}

void HXiPhoneRootViewController::layoutViews() {
    if (!isViewLoaded()) return;
    CGRect bounds = view()->bounds();
    CGFloat inset = UIViewControllerHXAdditions::statusBarTopInset(*this);
    if (left_) leftWrapper_->setFrame(CGRectMake(0, inset, leftPeekWidth_, bounds.size.height - inset));
    if (right_) {
        rightWrapper_->setFrame(
            CGRectMake(bounds.size.width - kRightWrapperWidth, inset, kRightWrapperWidth, bounds.size.height - inset));
    }
    if (right_) right_->view()->setFrame(rightWrapper_->bounds());
    if (left_) left_->view()->setFrame(leftWrapper_->bounds());
    // The centre covers the whole view, the status-bar area included.
    centerWrapper_->setFrame(CGRectMake(centerXForCurrentState(), bounds.origin.y, bounds.size.width, bounds.size.height));
    if (center_) center_->view()->setFrame(centerWrapper_->bounds());
}
