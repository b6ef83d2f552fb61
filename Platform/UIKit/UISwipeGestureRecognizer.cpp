/*
 * Decides from the fingers' centroid whether a stroke counts as a swipe: touchesBegan notes where
 * and when it starts, touchesMoved recognises or fails it, and a lift before that fails it.
 */
#include "Platform/UIKit/UISwipeGestureRecognizer.h"

#include "Platform/Foundation/PlatformClock.h"

#include <cmath>

void UISwipeGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    if (state() != UIGestureRecognizerStatePossible) return;
    if (numberOfTouches() > numberOfTouchesRequired) return setState(UIGestureRecognizerStateFailed);
    start_ = centroid();
    startTime_ = PlatformClock::now();
    // Fails a finger that rests, as touchesMoved checks the time only when something moves.
    startTimer(kMaximumDuration, [this] { setState(UIGestureRecognizerStateFailed); });
}

void UISwipeGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (state() != UIGestureRecognizerStatePossible || numberOfTouches() != numberOfTouchesRequired) return;
    if (PlatformClock::now() - startTime_ > kMaximumDuration) return setState(UIGestureRecognizerStateFailed);
    CGPoint c = centroid();
    double dx = c.x - start_.x, dy = c.y - start_.y;
    struct Dir {
        unsigned bit;
        double along, across;
    } dirs[] = {{UISwipeGestureRecognizerDirectionRight, dx, dy},
                {UISwipeGestureRecognizerDirectionLeft, -dx, dy},
                {UISwipeGestureRecognizerDirectionDown, dy, dx},
                {UISwipeGestureRecognizerDirectionUp, -dy, dx}};
    bool possible = false;
    for (auto& d : dirs) {
        if (!(direction & d.bit)) continue;
        if (d.along >= kMinimumDistance && std::fabs(d.across) <= d.along / 2)
            return setState(UIGestureRecognizerStateRecognized);
        // Short of 50 points, up to 25 sideways and less than 10 back keep the stroke open: 30
        // along and 26 across fails. One allowed direction that is still open is enough.
        if (std::fabs(d.across) <= std::max(kMinimumDistance / 2, d.along / 2) && d.along > -10) possible = true;
    }
    if (!possible) setState(UIGestureRecognizerStateFailed);
}

void UISwipeGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
}
