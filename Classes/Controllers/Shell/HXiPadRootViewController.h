#pragma once
// The pad's root screen: three screens side by side, the conversation list on the left, the open
// conversation or screen in the centre and the open group's tray on the right. In landscape all
// three fit; in portrait the centre covers the right pane (the list shows) until the right pane is
// asked for or the user drags the centre to the left. A drop shadow on both sides of the centre
// sets it off from the panes below it.

#include "Platform/UIKit/UIViewController.h"

#include <memory>

class CAGradientLayer;
class UIGestureRecognizer;
class UIPanGestureRecognizer;
class UIView;

class HXiPadRootViewController : public UIViewController {
public:
    static constexpr CGFloat kDefaultDetailWidth = 256.0;
    static constexpr double kPaneAnimationDuration = 0.3;
    static constexpr CGFloat kFlickVelocity = 700.0;

    static std::shared_ptr<HXiPadRootViewController> create();
    HXiPadRootViewController();
    ~HXiPadRootViewController() override;

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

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
    // YES when the platform does not forward appearance to the contained screens.
    bool mustRelayAppearance() const { return !shouldAutomaticallyForwardAppearanceMethods(); }

    void layoutViews();
    void updateAutoResizingMasks();

    std::shared_ptr<UIPanGestureRecognizer> trayPanGestureRecognizer() const { return swipeGestureRecognizer_; }
    void panned(UIPanGestureRecognizer& pan);
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g);
    CGFloat offsetX() const { return offsetX_; }
    std::shared_ptr<UIView> shadowView() const { return shadowView_; }
    std::shared_ptr<CAGradientLayer> leftShadow() const { return leftShadow_; }
    std::shared_ptr<CAGradientLayer> rightShadow() const { return rightShadow_; }

private:
    class GestureDelegate;
    void replaceChild(std::shared_ptr<UIViewController>& slot, std::shared_ptr<UIViewController> next, bool isCenter);
    void bringCenterToFront();
    void animateLayout(std::function<void(bool)> completion);

    std::shared_ptr<UIViewController> center_, left_, right_;
    CGFloat detailWidth_ = kDefaultDetailWidth;
    bool showRightView_ = false;
    CGFloat originalX_ = 0;
    CGFloat offsetX_ = 0;
    std::shared_ptr<UIView> shadowView_;
    std::shared_ptr<CAGradientLayer> leftShadow_, rightShadow_;
    std::shared_ptr<GestureDelegate> gestureDelegate_;
    std::shared_ptr<UIPanGestureRecognizer> swipeGestureRecognizer_;
};
