#pragma once
// The phone's root screen: a deck of three child screens, the left tray (the conversation list),
// the centre (the screen the user works in, inside a deck navigation controller) and the right
// tray (the open group's tray). The centre lies on top. So far the deck holds its three screens
// and lays them out for its state; the centre does not slide yet, it is placed at once.

#include "Platform/UIKit/UIViewController.h"

#include <atomic>
#include <memory>

class UIView;

class HXiPhoneRootViewController : public UIViewController {
public:
    static constexpr CGFloat kDefaultPeekWidth = 274.0;
    static constexpr CGFloat kRightWrapperWidth = 320.0;

    // The deck's states: centre showing, right tray open, left tray open, panning.
    enum ViewState : int { CenterShowing = 0, RightShowing = 1, LeftShowing = 2, Panning = 3 };

    static std::shared_ptr<HXiPhoneRootViewController> create();
    HXiPhoneRootViewController();

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;

    std::shared_ptr<UIViewController> centerController() const { return center_; }
    std::shared_ptr<UIViewController> leftController() const { return left_; }
    std::shared_ptr<UIViewController> rightController() const { return right_; }
    // The right, then the left, then the centre screen.
    void setCenterLeftRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> left,
                            std::shared_ptr<UIViewController> right);
    void setCenterController(std::shared_ptr<UIViewController> center);
    void setLeftController(std::shared_ptr<UIViewController> left);
    void setRightController(std::shared_ptr<UIViewController> right);

    CGFloat leftPeekWidth() const { return leftPeekWidth_; }
    void setLeftPeekWidth(CGFloat width);
    CGFloat rightPeekWidth() const { return rightPeekWidth_; }
    void setRightPeekWidth(CGFloat width);

    // Readable from any thread (the message merges ask whether the centre is on screen).
    bool isCenterShowing() const { return viewState_.load() == CenterShowing; }
    bool isRightShowing() const { return viewState_.load() == RightShowing; }
    bool isLeftShowing() const { return viewState_.load() == LeftShowing; }
    bool isPanning() const { return viewState_.load() == Panning; }
    CGFloat centerXForCurrentState() const;

    void showCenter();
    // Nothing without a left (right) screen or when that tray is already open.
    void showLeft();
    void showRight();

    void layoutViews();

    std::shared_ptr<UIView> centerWrapper() const { return centerWrapper_; }

private:
    void replaceChild(std::shared_ptr<UIViewController>& slot, std::shared_ptr<UIViewController> next,
                      const std::shared_ptr<UIView>& wrapper);

    std::shared_ptr<UIViewController> center_, left_, right_;
    CGFloat leftPeekWidth_ = kDefaultPeekWidth;
    CGFloat rightPeekWidth_ = kDefaultPeekWidth;
    std::atomic<int> viewState_{CenterShowing};
    std::shared_ptr<UIView> leftWrapper_, centerWrapper_, rightWrapper_;
};
