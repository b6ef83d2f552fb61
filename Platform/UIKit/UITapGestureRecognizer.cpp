/*
 * Counts taps through the touch callbacks, with one timer doing two jobs: while fingers are down
 * it limits the press, and between taps it limits the wait. Either one running out fails the
 * gesture, and reset clears the counts for the next attempt.
 */
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include "Platform/UIKit/UITouch.h"

#include <cmath>

namespace {
double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
}

void UITapGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    stopTimer();
    maxTouches_ = std::max(maxTouches_, numberOfTouches());
    if (numberOfTouches() > touchesRequired_) return setState(UIGestureRecognizerStateFailed);
    CGPoint here = centroid();
    if (tapsSoFar_ == 0) {
        firstTap_ = here;
    } else if (distance(here, firstTap_) > kMaximumTapDistance) {
        return setState(UIGestureRecognizerStateFailed);
    }
    tapStart_ = here;
    startTimer(kMaximumPressDuration, [this] { setState(UIGestureRecognizerStateFailed); });
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (distance(centroid(), tapStart_) > kAllowableMovement) setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (state() != UIGestureRecognizerStatePossible) return;
    // The tap is complete when the last finger lifts.
    if (touches.size() < numberOfTouches()) return;
    stopTimer();
    // The most fingers down at once must match exactly: one finger fails a two-finger tap.
    if (maxTouches_ != touchesRequired_) return setState(UIGestureRecognizerStateFailed);
    // Each tap of a series counts its fingers afresh.
    maxTouches_ = 0;
    ++tapsSoFar_;
    if (tapsSoFar_ >= tapsRequired_) return setState(UIGestureRecognizerStateRecognized);
    startTimer(kMaximumTapInterval, [this] { setState(UIGestureRecognizerStateFailed); });
}

void UITapGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    tapsSoFar_ = 0;
    maxTouches_ = 0;
}
