/*
 * Starts a timer once the required number of fingers is down; moving too far or lifting before it
 * fires fails the gesture, and afterwards the same events report change and end.
 */
#include "Platform/UIKit/UILongPressGestureRecognizer.h"

#include <cmath>

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    if (state() != UIGestureRecognizerStatePossible) return;
    if (numberOfTouches() > numberOfTouchesRequired) return setState(UIGestureRecognizerStateFailed);
    // Retaken at each finger that lands, since a new finger shifts the centroid and would
    // otherwise count as movement.
    start_ = centroid();
    if (numberOfTouches() == numberOfTouchesRequired)
        startTimer(minimumPressDuration, [this] { setState(UIGestureRecognizerStateBegan); });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStatePossible) {
        CGPoint p = centroid();
        // The limit itself is allowed: with 10, a shift of 6 across and 8 down still passes.
        if (std::hypot(p.x - start_.x, p.y - start_.y) > allowableMovement) setState(UIGestureRecognizerStateFailed);
        return;
    }
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateChanged);
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStatePossible) return setState(UIGestureRecognizerStateFailed);
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateEnded);
}
