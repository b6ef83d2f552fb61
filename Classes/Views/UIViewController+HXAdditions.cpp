/*
 * Answers questions about a view controller's orientations, modal state, top insets and popover
 * size, and closes screens presented or pushed from it. Device type and system version decide
 * several answers at the time of the call. The dismissal functions all end in one recursive walk
 * along the chain of presented controllers, while the pop functions act on a navigation stack and
 * do nothing when there is none.
 */
#include "Classes/Views/UIViewController+HXAdditions.h"

#include "Classes/Views/NSObject+HXAdditions.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>

namespace UIViewControllerHXAdditions {

bool isOrientationSupported(UIViewController&, UIInterfaceOrientation orientation) {
    if (NSObjectHXAdditions::isIPad()) return true;
    return orientation == UIInterfaceOrientationPortrait;
}

unsigned defaultSupportedInterfaceOrientations(UIViewController&) {
    return NSObjectHXAdditions::isIPad() ? unsigned(UIInterfaceOrientationMaskAll)
                                         : unsigned(UIInterfaceOrientationMaskAllButUpsideDown);
}

void dismissModalRecursiveAnimated(const std::shared_ptr<UIViewController>& controller, bool animated) {
    if (!controller) return;
    auto presented = controller->presentedViewController();
    if (!presented) return;
    // The deepest screen goes first. If A presents B and B presents C, the walk ends at C, then B
    // dismisses C and A dismisses B; A itself stays.
    dismissModalRecursiveAnimated(presented, animated);
    controller->dismissViewControllerAnimatedCompletion(animated, nullptr);
}

void dismissAllModalsAnimated(const std::shared_ptr<UIViewController>& controller, bool animated) {
    dismissModalRecursiveAnimated(controller, animated);
}

void dismissAllModals(const std::shared_ptr<UIViewController>& controller) { dismissAllModalsAnimated(controller, true); }

void popAnimated(UIViewController& controller) {
    if (auto nav = controller.navigationController()) nav->popViewControllerAnimated(true);
}

void popToRootAnimated(UIViewController& controller) {
    // A navigation controller passed in empties its own stack, even if it sits inside another one.
    if (auto* nav = dynamic_cast<UINavigationController*>(&controller)) {
        nav->popToRootViewControllerAnimated(true);
    } else if (auto navigation = controller.navigationController()) {
        navigation->popToRootViewControllerAnimated(true);
    }
}

void dismissAnimated(UIViewController& controller) { controller.dismissViewControllerAnimatedCompletion(true, nullptr); }

bool isModal(UIViewController& controller) {
    auto presenting = controller.presentingViewController();
    // A child of a presented controller can report a presenter too, so the presenter must name
    // this very controller.
    if (presenting && presenting->presentedViewController().get() == &controller) return true;
    if (auto nav = controller.navigationController()) {
        auto navPresenting = nav->presentingViewController();
        // Holds for every controller in a presented navigation stack, not just its root.
        if (navPresenting && navPresenting->presentedViewController() == nav) return true;
    }
    // There are no tab bar controllers in this application.
    return false;
}

CGFloat statusBarTopInset(UIViewController&) {
    if (!NSObjectHXAdditions::isIOS7OrHigher()) return 0;
    CGRect f = UIApplication::sharedApplication()->statusBarFrame();
    // The shorter side is the bar's thickness even when the frame is reported sideways: 20 by 480
    // and 320 by 20 both give 20.
    return std::min(f.size.height, f.size.width);
}

CGFloat generalTopInset(UIViewController& controller) {
    if (!NSObjectHXAdditions::isIOS7OrHigher()) return 0;
    CGFloat bar = 0;
    if (auto nav = controller.navigationController()) {
        if (auto b = nav->navigationBar()) bar = b->frame().size.height;
    }
    // A 20-point status bar and a 44-point navigation bar give 64.
    return statusBarTopInset(controller) + bar;
}

void setBackButton(UIViewController&) {}

void setPreferredContentSizeForViewInPopover(UIViewController& controller, CGSize size) {
    if (NSObjectHXAdditions::isIOS7OrHigher()) controller.setPreferredContentSize(size);
    else controller.setContentSizeForViewInPopover(size);
}

// Reads back the property the setter above chose for this system version, but only on an iPad;
// elsewhere the screen size is returned whatever was set.
CGSize preferredContentSizeForViewInPopover(UIViewController& controller) {
    if (NSObjectHXAdditions::isIPad()) {
        return NSObjectHXAdditions::isIOS7OrHigher() ? controller.preferredContentSize()
                                                     : controller.contentSizeForViewInPopover();
    }
    return UIScreen::mainScreen()->bounds().size;
}

}  // namespace UIViewControllerHXAdditions
