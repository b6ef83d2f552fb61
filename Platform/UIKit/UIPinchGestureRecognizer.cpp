/*
 * Turns the distance between the first two tracked touches into a scale and its rate of change.
 * The second touch fixes a reference distance, and each move divides the current distance by it,
 * then begins or continues the gesture according to the state. Resetting returns the scale to 1,
 * so the next pinch starts afresh.
 */
#include "Platform/UIKit/UIPinchGestureRecognizer.h"

#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UITouch.h"

#include <cmath>

double UIPinchGestureRecognizer::spread() const {
    auto& t = trackedTouches();
    if (t.size() < 2) return 0;
    return std::hypot(t[0]->location_.x - t[1]->location_.x, t[0]->location_.y - t[1]->location_.y);
}

void UIPinchGestureRecognizer::setScale(double s) {
    double d = spread();
    scale_ = s;
    // Moves the reference so that later moves continue from s: fingers 200 apart with s = 1 give
    // 200, and 220 apart then reads 1.1.
    if (d > 0 && s > 0) initial_ = d / s;
}

void UIPinchGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    if (numberOfTouches() > 2 && state() == UIGestureRecognizerStatePossible)
        return setState(UIGestureRecognizerStateFailed);
    if (numberOfTouches() == 2) {
        initial_ = spread() / (scale_ > 0 ? scale_ : 1);
        lastTime_ = PlatformClock::now();
    }
}

void UIPinchGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    // A zero reference, as when both touches share one point, cannot be divided by.
    if (numberOfTouches() != 2 || initial_ <= 0) return;
    double s = spread() / initial_;
    double now = PlatformClock::now();
    // Moves at practically the same time keep the former velocity.
    if (now - lastTime_ > 1e-6) velocity_ = (s - scale_) / (now - lastTime_);
    lastTime_ = now;
    scale_ = s;
    if (state() == UIGestureRecognizerStatePossible) {
        if (std::fabs(scale_ - 1) >= 0.05) setState(UIGestureRecognizerStateBegan);
        return;
    }
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateChanged);
}

void UIPinchGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        return setState(UIGestureRecognizerStateEnded);
    if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
}

void UIPinchGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    initial_ = 0;
    scale_ = 1;
    velocity_ = 0;
}
