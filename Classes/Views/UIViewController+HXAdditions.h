#pragma once
// Rotation rules, modal and navigation operations, bar insets and popover sizes for every screen.

#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

namespace UIViewControllerHXAdditions {

// Every orientation on an iPad; elsewhere portrait only.
bool isOrientationSupported(UIViewController& controller, UIInterfaceOrientation orientation);
// All four orientations (30) on an iPad, all but upside down (26) elsewhere.
unsigned defaultSupportedInterfaceOrientations(UIViewController& controller);
// The deepest presented controller is dismissed first.
void dismissModalRecursiveAnimated(const std::shared_ptr<UIViewController>& controller, bool animated);
void dismissAllModalsAnimated(const std::shared_ptr<UIViewController>& controller, bool animated);
void dismissAllModals(const std::shared_ptr<UIViewController>& controller);
void popAnimated(UIViewController& controller);
void popToRootAnimated(UIViewController& controller);
void dismissAnimated(UIViewController& controller);
bool isModal(UIViewController& controller);
// The status bar's thickness in either orientation (system 7 on), else 0.
CGFloat statusBarTopInset(UIViewController& controller);
// The status bar and the navigation bar (system 7 on), else 0.
CGFloat generalTopInset(UIViewController& controller);
// Screens call it where a custom back button would be set; nothing is needed.
void setBackButton(UIViewController& controller);
void setPreferredContentSizeForViewInPopover(UIViewController& controller, CGSize size);
// On an iPad the preferred content size; elsewhere the main screen's bounds size.
CGSize preferredContentSizeForViewInPopover(UIViewController& controller);

}  // namespace UIViewControllerHXAdditions
