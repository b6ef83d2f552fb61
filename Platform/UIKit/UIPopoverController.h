#pragma once
// A controller's view shown in a floating box next to a rect or bar item (the pad's popovers).
// A tap outside the box (not on a passthrough view) asks the delegate and dismisses it.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <vector>

class UIPopoverController;

class UIPopoverControllerDelegate {
public:
    virtual ~UIPopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(UIPopoverController& p) { return true; }
    virtual void popoverControllerDidDismissPopover(UIPopoverController& p) {}
};

enum UIPopoverArrowDirection : unsigned {
    UIPopoverArrowDirectionUp = 1 << 0,
    UIPopoverArrowDirectionDown = 1 << 1,
    UIPopoverArrowDirectionLeft = 1 << 2,
    UIPopoverArrowDirectionRight = 1 << 3,
    UIPopoverArrowDirectionAny = 0xF,
    UIPopoverArrowDirectionUnknown = 0xFFFFFFFF,
};

class UIPopoverController : public std::enable_shared_from_this<UIPopoverController> {
public:
    explicit UIPopoverController(std::shared_ptr<UIViewController> content);
    static std::shared_ptr<UIPopoverController> create(std::shared_ptr<UIViewController> content) {
        return std::make_shared<UIPopoverController>(std::move(content));
    }
    ~UIPopoverController();

    std::shared_ptr<UIViewController> contentViewController() const { return content_; }
    void setContentViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated);
    std::shared_ptr<UIPopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIPopoverControllerDelegate> d) { delegate_ = std::move(d); }
    // Zero: the content controller's preferred size, else 320 x 480 at most.
    CGSize popoverContentSize() const;
    void setPopoverContentSizeAnimated(CGSize s, bool animated);
    bool isPopoverVisible() const { return visible_; }
    UIPopoverArrowDirection popoverArrowDirection() const { return arrow_; }
    std::vector<std::shared_ptr<UIView>> passthroughViews;
    UIColorPtr backgroundColor;

    void presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(CGRect rect, const std::shared_ptr<UIView>& view,
                                                                      unsigned directions, bool animated);
    void presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(const std::shared_ptr<UIBarButtonItem>& item,
                                                                         unsigned directions, bool animated);
    // Dismisses without asking the delegate (as the platform does when code asks).
    void dismissPopoverAnimated(bool animated);
    // The box that holds the content (while shown).
    std::shared_ptr<UIView> containerView() const { return container_; }

private:
    void outsideTap(CGPoint windowPoint);

    std::shared_ptr<UIViewController> content_;
    std::weak_ptr<UIPopoverControllerDelegate> delegate_;
    CGSize size_ = CGSizeZero;
    bool visible_ = false;
    UIPopoverArrowDirection arrow_ = UIPopoverArrowDirectionUnknown;
    std::weak_ptr<UIWindow> window_;
    std::shared_ptr<UIView> catcher_;
    std::shared_ptr<UIView> container_;
};
