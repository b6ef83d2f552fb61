/*
 * Gives screens a light grey background and shared rotation rules. For a screen that is also an
 * operation delegate it records the delegate's address while the whole object still exists, so
 * that the destructor can detach it from operations.
 */
#include "Classes/Views/HXBaseViewController.h"

#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Views/UIViewController+HXAdditions.h"

#include "Platform/UIKit/UIView.h"

HXBaseViewController::~HXBaseViewController() {
    // Also clears the main REST client's in-flight requests of this delegate.
    if (operationDelegate_) {
        HXBaseOperation::clearDelegateFromAnyOperations(operationDelegate_);
    }
}

void HXBaseViewController::noteOperationDelegate() {
    // The implicit conversion keeps the address of the delegate base, which can differ from this
    // under multiple inheritance. A screen without that base leaves the field null, and the
    // destructor then skips the detaching.
    if (auto* d = dynamic_cast<HXBaseOperationDelegate*>(this)) operationDelegate_ = d;
}

void HXBaseViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    noteOperationDelegate();
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
}

void HXBaseViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    noteOperationDelegate();
}

bool HXBaseViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

unsigned HXBaseViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}
