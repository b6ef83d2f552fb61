/*
 * Builds a platform navigation controller around an HXNavigationBar, installs the root controller
 * and colours the bar; the shorter factory forwards to the longer one.
 */
#include "Classes/Views/HXNavigationController.h"

#include "Classes/Views/HXNavigationBar.h"
#include "Classes/Views/NSObject+HXAdditions.h"

#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UIToolbar.h"

std::shared_ptr<UINavigationController> HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(
    std::shared_ptr<UIViewController> root, bool) {
    auto nav = UINavigationController::createWithNavigationBarClassToolbarClass<HXNavigationBar>();
    // A null root leaves the stack empty instead of putting a null controller on it.
    if (root) nav->setViewControllers({std::move(root)});
    auto bar = nav->navigationBar();
    bar->setTitleTextAttributes(std::nullopt, UIColor::whiteColor());
    // From iOS 7 on, the bar tint colours the background and the tint colours the buttons; before
    // that, the tint colours the bar itself.
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        bar->setBarTintColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1.0));
        bar->setTintColor(UIColor::whiteColor());
    } else {
        bar->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.125, 0.698, 0.929, 1.0));
    }
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleBottomMargin);
    return nav;
}

std::shared_ptr<UINavigationController> HXNavigationController::navigationControllerWithRootViewController(
    std::shared_ptr<UIViewController> root) {
    return navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(std::move(root), false);
}
