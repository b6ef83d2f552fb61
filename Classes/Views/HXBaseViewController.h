#pragma once
// The base of the screens without a store-backed table: the common grey background, the common
// rotation rules, and no operation calling back into a screen that has gone.

#include "Classes/Views/HXImageView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class HXBaseViewController : public UIViewController, public HXImageViewDelegate {
public:
    HXBaseViewController() = default;
    ~HXBaseViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;

    // The remote image view's callback; nothing by default.
    void imageViewLoadedRemoteImage(HXImageView* imageView) override { (void)imageView; }

    CGFloat leftIndent() const { return leftIndent_; }
    void setLeftIndent(CGFloat x) { leftIndent_ = x; }
    CGFloat rightIndent() const { return rightIndent_; }
    void setRightIndent(CGFloat x) { rightIndent_ = x; }

protected:
    // A screen that is an operation delegate is known as one from its first load or appearance (a
    // destructor can no longer see the derived class), and is then taken off every pending
    // operation when it goes. A screen that starts operations earlier calls this itself.
    void noteOperationDelegate();

private:
    CGFloat leftIndent_ = 0, rightIndent_ = 0;
    const void* operationDelegate_ = nullptr;
};
