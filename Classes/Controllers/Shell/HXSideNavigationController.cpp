/*
 * Paints a light navigation bar and gives the screens of a side stack their left and right
 * indents. The bar draws itself into an image whenever its size changes and installs that image as
 * its background. The controller holds the two indents and copies them to a screen when it is
 * pushed or set on the stack, and again to the whole stack when an indent changes. The factory
 * stores the indents first and hands over the root screen afterwards.
 */
#include "Classes/Controllers/Shell/HXSideNavigationController.h"

#include "Classes/Views/HXBaseTableViewController.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

// Paints from back to front: a near-white fill, a faint gradient that darkens it, then a light
// line along the top and a dark one along the bottom. The lines are placed from y 0 and the height
// alone, so the rectangle has to start at y 0, as the one from layoutSubviews does. At a height of
// 44 the dark line starts at 43.
void HXSideNavigationBar::drawRect(CGRect r) {
    setBackgroundColor(UIColor::clearColor());
    auto context = UIGraphicsGetCurrentContext();
    if (!context) return;
    context->setFillColor(UIColor::colorWithWhiteAlpha(0.925, 1.0)->CGColor());
    context->fillRect(r);
    UIViewHXAdditions::drawGradientInContextForRectWithFirstColorAndSecondColor(
        *context, r, UIColor::colorWithWhiteAlpha(0, 0), UIColor::colorWithWhiteAlpha(0, 0.1));
    context->setFillColor(UIColor::colorWithWhiteAlpha(0.6, 0.4)->CGColor());
    context->fillRect(CGRectMake(r.origin.x, 0, r.size.width, 1));
    context->setFillColor(UIColor::colorWithWhiteAlpha(0.1, 1.0)->CGColor());
    context->fillRect(CGRectMake(r.origin.x, r.size.height - 1, r.size.width, 1));
}

void HXSideNavigationBar::layoutSubviews() {
    UINavigationBar::layoutSubviews();
    const CGSize size = bounds().size;
    // An empty bar has nothing to draw, and an unchanged size keeps the picture it has. The size
    // is stored before the picture is installed, so a layout pass set off by installing it would
    // end here.
    if (size.width <= 0 || size.height <= 0 || (size.width == drawnSize_.width && size.height == drawnSize_.height)) return;
    drawnSize_ = size;
    // The image is not opaque and is made at the screen's scale, so that it stays sharp: a bar of
    // 320 by 44 points at scale 2 gives 640 by 88 pixels.
    UIGraphicsBeginImageContextWithOptions(size, false, UIScreen::mainScreen()->scale());
    drawRect(CGRectMake(0, 0, size.width, size.height));
    auto picture = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    setBackgroundImage(picture);
}

// The bar class is chosen in the constructor, so a controller made without the factory has the
// self-drawing bar too.
HXSideNavigationController::HXSideNavigationController() { useNavigationBarClass<HXSideNavigationBar>(); }

std::shared_ptr<HXSideNavigationController> HXSideNavigationController::navigationControllerWithRootViewControllerLeftIndentRightIndent(
    std::shared_ptr<UIViewController> root, CGFloat leftIndent, CGFloat rightIndent) {
    auto controller = std::make_shared<HXSideNavigationController>();
    // The stack is still empty, so both setters only store their values for the screens to come. A
    // null root leaves the stack empty.
    controller->setRightIndent(rightIndent);
    controller->setLeftIndent(leftIndent);
    if (root) controller->setViewControllers({std::move(root)});
    auto tint = UIColor::colorWithRedGreenBlueAlpha(0.431, 0.486, 0.510, 1.0);
    controller->navigationBar()->setTintColor(tint);
    // The black bar style the trays get would draw the title white, which all but vanishes on this
    // light bar: the title takes the bar's tint, the colour its buttons already read in.
    controller->navigationBar()->setTitleTextAttributes(std::nullopt, tint);
    return controller;
}

// The first matching cast wins, with table screens tried first. A null pointer fails both casts
// and is passed over.
void HXSideNavigationController::addIndentsToViewController(const std::shared_ptr<UIViewController>& controller) const {
    if (auto table = std::dynamic_pointer_cast<HXBaseTableViewController>(controller)) {
        table->setLeftIndent(leftIndent_);
        table->setRightIndent(rightIndent_);
    } else if (auto base = std::dynamic_pointer_cast<HXBaseViewController>(controller)) {
        base->setLeftIndent(leftIndent_);
        base->setRightIndent(rightIndent_);
    }
}

void HXSideNavigationController::setLeftIndent(CGFloat indent) {
    leftIndent_ = indent;
    for (const auto& c : viewControllers()) addIndentsToViewController(c);
}

void HXSideNavigationController::setRightIndent(CGFloat indent) {
    rightIndent_ = indent;
    for (const auto& c : viewControllers()) addIndentsToViewController(c);
}

void HXSideNavigationController::pushViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated) {
    // Comes before the base call, which may lay the screen out and which takes the pointer: after
    // the move vc no longer holds the screen.
    addIndentsToViewController(vc);
    UINavigationController::pushViewControllerAnimated(std::move(vc), animated);
}

void HXSideNavigationController::setViewControllersAnimated(std::vector<std::shared_ptr<UIViewController>> vcs,
                                                            bool animated) {
    for (const auto& c : vcs) addIndentsToViewController(c);
    UINavigationController::setViewControllersAnimated(std::move(vcs), animated);
}
