#pragma once
// The navigation stack of the deck's centre screens and of nearly every modal screen: a platform
// navigation controller whose bar is an HXNavigationBar styled in the application's blue.

#include "Platform/UIKit/UINavigationController.h"

#include <memory>

class HXNavigationController {
public:
    // The clipping flag is accepted and has no effect.
    static std::shared_ptr<UINavigationController> navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(
        std::shared_ptr<UIViewController> root, bool alwaysClip);
    static std::shared_ptr<UINavigationController> navigationControllerWithRootViewController(
        std::shared_ptr<UIViewController> root);
};
