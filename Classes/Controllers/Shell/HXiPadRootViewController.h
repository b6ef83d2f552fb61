#pragma once
// The pad's root screen: three screens side by side, the conversation list on the left, the open
// conversation or screen in the centre and the open group's tray on the right. In landscape all
// three fit; in portrait the centre covers the right pane (the list shows) until the right pane is
// asked for. So far the root holds its three screens and lays them out for its state; the centre
// is not dragged yet.

#include "Platform/UIKit/UIViewController.h"

#include <memory>

class HXiPadRootViewController : public UIViewController {
public:
    static constexpr CGFloat kDefaultDetailWidth = 256.0;
    static constexpr double kPaneAnimationDuration = 0.3;

    static std::shared_ptr<HXiPadRootViewController> create();
    HXiPadRootViewController() = default;

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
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

    CGFloat detailWidth() const { return detailWidth_; }
    void setDetailWidth(CGFloat width) { detailWidth_ = width; }
    // Whether the right pane is uncovered (in portrait the centre then lies over the list).
    bool isShowingRightView() const { return showRightView_; }
    // Cover (left) or uncover (right) the right pane, animated.
    void showLeftView();
    void showRightView();

    void layoutViews();
    void updateAutoResizingMasks();

private:
    void replaceChild(std::shared_ptr<UIViewController>& slot, std::shared_ptr<UIViewController> next);
    void bringCenterToFront();

    std::shared_ptr<UIViewController> center_, left_, right_;
    CGFloat detailWidth_ = kDefaultDetailWidth;
    bool showRightView_ = false;
};
