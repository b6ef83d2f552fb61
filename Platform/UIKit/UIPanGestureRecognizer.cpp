#include "Platform/UIKit/UIPanGestureRecognizer.h"

#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <cmath>

namespace {
// The linear part of the window-to-view mapping, to express window vectors in a view's space.
CGPoint vectorInView(CGPoint v, const UIView* view, const UIWindow* window) {
    if (!view) return v;
    CGPoint a = view->convertPointFromView({0, 0}, window);
    CGPoint b = view->convertPointFromView(v, window);
    return {b.x - a.x, b.y - a.y};
}
}  // namespace

void UIPanGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    if (numberOfTouches() > maximumNumberOfTouches) {
        if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
        return;
    }
    // A finger added or lifted moves the centroid: keep the translation continuous.
    CGPoint c = centroid();
    if (state() == UIGestureRecognizerStatePossible && lastCount_ == 0) {
        origin_ = c;
    } else {
        origin_.x += c.x - last_.x;
        origin_.y += c.y - last_.y;
    }
    last_ = c;
    lastTime_ = PlatformClock::now();
    lastCount_ = numberOfTouches();
}

void UIPanGestureRecognizer::sample() {
    CGPoint c = centroid();
    double now = PlatformClock::now();
    double dt = now - lastTime_;
    if (dt > 1e-6) velocity_ = {(c.x - last_.x) / dt, (c.y - last_.y) / dt};
    last_ = c;
    lastTime_ = now;
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    sample();
    if (state() == UIGestureRecognizerStatePossible) {
        if (numberOfTouches() < minimumNumberOfTouches) return;
        CGPoint c = centroid();
        if (std::hypot(c.x - origin_.x, c.y - origin_.y) >= kHysteresis) setState(UIGestureRecognizerStateBegan);
        return;
    }
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateChanged);
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    // While some fingers remain the pan goes on.
    if (touches.size() < numberOfTouches()) return;
    if (state() == UIGestureRecognizerStatePossible) return setState(UIGestureRecognizerStateFailed);
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateEnded);
}

void UIPanGestureRecognizer::reset() {
    UIGestureRecognizer::reset();
    velocity_ = CGPointZero;
    lastCount_ = 0;
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
    CGPoint c = centroid();
    CGPoint t{c.x - origin_.x, c.y - origin_.y};
    auto v = this->view();
    return vectorInView(t, view, v ? v->window().get() : nullptr);
}

void UIPanGestureRecognizer::setTranslationInView(CGPoint translation, const UIView* view) {
    auto v = this->view();
    const UIWindow* w = v ? v->window().get() : nullptr;
    // Translation given in the view's space: map back to window space.
    CGPoint inWindow = translation;
    if (view) {
        CGPoint a = view->convertPointToView({0, 0}, w);
        CGPoint b = view->convertPointToView(translation, w);
        inWindow = {b.x - a.x, b.y - a.y};
    }
    CGPoint c = centroid();
    origin_ = {c.x - inWindow.x, c.y - inWindow.y};
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const {
    auto v = this->view();
    return vectorInView(velocity_, view, v ? v->window().get() : nullptr);
}
