#pragma once
// The phone's root screen: a deck of three child screens, the left tray (the conversation list),
// the centre (the screen the user works in, inside a deck navigation controller) and the right
// tray (the open group's tray). The centre lies on top and slides: right to uncover the left
// tray, left to uncover the right tray, under the finger, by a flick, by a tap on the strip that
// stays visible, or by the deck buttons. Every move posts the tray notifications below and holds
// the background queues back until it has settled.

#include "Platform/UIKit/UIViewController.h"

#include <atomic>
#include <memory>

class CAGradientLayer;
class UIGestureRecognizer;
class UIPanGestureRecognizer;
class UITapGestureRecognizer;
class UIView;

inline constexpr const char* kHXiPhoneStartedTrayAnimation = "kHXiPhoneStartedTrayAnimation";
inline constexpr const char* kHXiPhoneAnimatedToCenter = "kHXiPhoneAnimatedToCenter";
inline constexpr const char* kHXiPhoneAnimatedToLeft = "kHXiPhoneAnimatedToLeft";
inline constexpr const char* kHXiPhoneAnimatedToRight = "kHXiPhoneAnimatedToRight";
inline constexpr const char* kHXiPhoneEndedTrayAnimation = "kHXiPhoneEndedTrayAnimation";

class HXiPhoneRootViewController : public UIViewController {
public:
    static constexpr CGFloat kDefaultPeekWidth = 274.0;
    static constexpr CGFloat kRightWrapperWidth = 320.0;
    static constexpr CGFloat kFlickVelocity = 700.0;

    // The deck's states: centre showing, right tray open, left tray open, panning.
    enum ViewState : int { CenterShowing = 0, RightShowing = 1, LeftShowing = 2, Panning = 3 };

    static std::shared_ptr<HXiPhoneRootViewController> create();
    HXiPhoneRootViewController();
    ~HXiPhoneRootViewController() override;

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The deck relays appearance and rotation to its three screens itself.
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    unsigned supportedInterfaceOrientations() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    std::shared_ptr<UIViewController> centerController() const { return center_; }
    std::shared_ptr<UIViewController> leftController() const { return left_; }
    std::shared_ptr<UIViewController> rightController() const { return right_; }
    // The right, then the left, then the centre screen; then the gestures follow the state.
    void setCenterLeftRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> left,
                            std::shared_ptr<UIViewController> right);
    void setCenterController(std::shared_ptr<UIViewController> center) { setCenterControllerAndCallViewDidAppear(std::move(center), true); }
    void setCenterControllerAndCallViewDidAppear(std::shared_ptr<UIViewController> center, bool callViewDidAppear);
    void setLeftController(std::shared_ptr<UIViewController> left);
    void setRightController(std::shared_ptr<UIViewController> right);

    CGFloat leftPeekWidth() const { return leftPeekWidth_; }
    void setLeftPeekWidth(CGFloat width);
    CGFloat rightPeekWidth() const { return rightPeekWidth_; }
    void setRightPeekWidth(CGFloat width);
    bool mustRelayAppearance() const { return hasAppeared_; }
    bool panningDisabled() const { return panningDisabled_; }
    void setPanningDisabled(bool disabled) { panningDisabled_ = disabled; }

    // Readable from any thread (the message merges ask whether the centre is on screen).
    bool isCenterShowing() const { return viewState_.load() == CenterShowing; }
    bool isRightShowing() const { return viewState_.load() == RightShowing; }
    bool isLeftShowing() const { return viewState_.load() == LeftShowing; }
    bool isPanning() const { return viewState_.load() == Panning; }
    int viewState() const { return viewState_.load(); }
    CGFloat centerXForCurrentState() const;

    // Called off the main thread, these move there without waiting.
    void showCenter();
    // Nothing without a left (right) screen or when that tray is already open.
    void showLeft();
    void showRight();
    void toggleLeft();
    void toggleRight();
    // Replaces the centre and the right screen: the open tray's centre slides out, the new one in.
    void slideOutAndInCenter(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> right);
    // Briefly uncovers the right tray while the centre shows.
    void peekAtRightTray();
    void animateToCurrentState();
    // The settling animation's length for a move of this many points: 0.3 s a 320-point move,
    // never under 0.16 s (computed in single precision).
    static double trayAnimationDuration(CGFloat distance);

    void layoutViews();
    void layoutCenterView();
    void layoutShadows();
    void updateAutoResizingMasks();
    void updateViewVisibility();
    void updateGestureRecognizers();
    void setEnabledOnViewController(bool enabled, const std::shared_ptr<UIViewController>& controller);
    void disableAllViews();
    void updateNavButtonAccessibilityProperties();
    void updateViewControllerAccessibilityHidden(const std::shared_ptr<UIViewController>& controller, bool hidden);

    std::shared_ptr<UIPanGestureRecognizer> trayPanGestureRecognizer() const { return swipeGestureRecognizer_; }
    std::shared_ptr<UITapGestureRecognizer> tapGestureRecognizer() const { return tapGestureRecognizer_; }
    // The gesture steps, for the recognisers (and for tests that drive a drag by its numbers).
    void panned(UIPanGestureRecognizer& pan);
    void tapped(UIGestureRecognizer& tap);
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g);

    std::shared_ptr<UIView> leftWrapper() const { return leftWrapper_; }
    std::shared_ptr<UIView> centerWrapper() const { return centerWrapper_; }
    std::shared_ptr<UIView> rightWrapper() const { return rightWrapper_; }
    std::shared_ptr<CAGradientLayer> leftShadow() const { return leftShadow_; }
    std::shared_ptr<CAGradientLayer> rightShadow() const { return rightShadow_; }
    CGFloat offsetX() const { return offsetX_; }

    // The process-wide flag set by disableAllViews, cleared when any screen is enabled again.
    static bool allViewsDisabled();

private:
    class GestureDelegate;
    enum class Place { Left, Center, Right };
    void replaceChild(Place place, std::shared_ptr<UIViewController> next, bool callViewDidAppear);
    std::shared_ptr<UIView> wrapperFor(Place place) const;
    std::shared_ptr<UIViewController>& slotFor(Place place);
    void postTrayNotification(const char* name);
    // Limits a drag offset to the peek widths (and to 0 on the left without a right screen).
    CGFloat limitedOffset(CGFloat x, bool stopAtZeroWithoutRight) const;
    template <class F>
    bool movedToMain(F&& fn);

    std::shared_ptr<UIViewController> center_, left_, right_;
    CGFloat leftPeekWidth_ = kDefaultPeekWidth;
    CGFloat rightPeekWidth_ = kDefaultPeekWidth;
    std::atomic<int> viewState_{CenterShowing};
    CGFloat offsetX_ = 0;
    CGFloat originalX_ = 0;
    bool hasAppeared_ = false;
    bool panningDisabled_ = false;
    std::shared_ptr<UIView> leftWrapper_, centerWrapper_, rightWrapper_;
    std::shared_ptr<CAGradientLayer> leftShadow_, rightShadow_;
    std::shared_ptr<GestureDelegate> gestureDelegate_;
    std::shared_ptr<UITapGestureRecognizer> tapGestureRecognizer_;
    std::shared_ptr<UIPanGestureRecognizer> swipeGestureRecognizer_;
};
