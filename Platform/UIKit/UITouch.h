#pragma once
// One finger on the screen: where it is, where it was, its phase and how many taps it made in a row.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <memory>
#include <vector>

class UIView;
class UIWindow;
class UIGestureRecognizer;

enum UITouchPhase : int {
    UITouchPhaseBegan,
    UITouchPhaseMoved,
    UITouchPhaseStationary,
    UITouchPhaseEnded,
    UITouchPhaseCancelled,
};

class UITouch {
public:
    UITouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    std::shared_ptr<UIWindow> window() const { return window_.lock(); }
    // In the view's coordinates (null: the window's).
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;
    const std::vector<std::weak_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return gestures_; }
    int identifier() const { return identifier_; }

    // Set by the window as the finger moves.
    UITouchPhase phase_ = UITouchPhaseBegan;
    int tapCount_ = 1;
    double timestamp_ = 0;
    CGPoint location_;          // window coordinates
    CGPoint previousLocation_;  // window coordinates
    std::weak_ptr<UIView> view_;
    std::weak_ptr<UIWindow> window_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> gestures_;
    int identifier_ = 0;
    bool viewBegan_ = false;      // the view was sent touchesBegan for it
    bool deliverToView_ = true;   // false once a recognizer cancelled the view's touches
};
