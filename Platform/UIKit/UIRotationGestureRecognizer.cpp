/*
 * Measures the turn of the line from the first tracked touch to the second. The second touch
 * stores a starting angle, each move subtracts it from the current one, and the state decides
 * whether the gesture begins or goes on.
 */
#include "Platform/UIKit/UIRotationGestureRecognizer.h"

#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UITouch.h"

#include <cmath>

double UIRotationGestureRecognizer::angle() const {
    auto& t = trackedTouches();
    if (t.size() < 2) return 0;
    // Screen y grows downwards, so a second touch straight below the first gives a positive
    // quarter turn, pi / 2.
    return std::atan2(t[1]->location_.y - t[0]->location_.y, t[1]->location_.x - t[0]->location_.x);
}

void UIRotationGestureRecognizer::setRotation(double r) {
    // Shifts the start so that the next move continues from r.
    initial_ = angle() - r;
    rotation_ = r;
}

void UIRotationGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    if (numberOfTouches() > 2 && state() == UIGestureRecognizerStatePossible)
        return setState(UIGestureRecognizerStateFailed);
    if (numberOfTouches() == 2) {
        initial_ = angle() - rotation_;
        lastTime_ = PlatformClock::now();
    }
}

void UIRotationGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (numberOfTouches() != 2) return;
    // The angle jumps between pi and -pi: from 3.1 to -3.1 the difference is -6.2, which wraps to
    // about 0.083. Results therefore stay within half a turn either way.
    double r = angle() - initial_;
    while (r > M_PI) r -= 2 * M_PI;
    while (r < -M_PI) r += 2 * M_PI;
    double now = PlatformClock::now();
    if (now - lastTime_ > 1e-6) velocity_ = (r - rotation_) / (now - lastTime_);
    lastTime_ = now;
    rotation_ = r;
    if (state() == UIGestureRecognizerStatePossible) {
        // Smaller turns are recorded but not reported: 0.04 leaves the state as it is.
        if (std::fabs(rotation_) >= 0.05) setState(UIGestureRecognizerStateBegan);
        return;
    }
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateChanged);
}

void UIRotationGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        return setState(UIGestureRecognizerStateEnded);
    if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
}

// The starting angle needs no clearing, as the next second touch sets it.
void UIRotationGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    rotation_ = 0;
    velocity_ = 0;
}
