/*
 * Turns the touches a view receives into control events and runs the actions registered for them.
 * The touch handlers keep touchInside_, tracking_ and the highlight up to date, then call
 * sendActionsForControlEvents, which matches the event bits against the registrations in actions_.
 * The began, moved and ended handlers do nothing on a disabled control and follow the first touch
 * of the set alone. The state setters call stateDidChange when their flag really changes.
 */
#include "Platform/UIKit/UIControl.h"

#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

UIControl::UIControl(CGRect frame) : UIView(frame) {}

void UIControl::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    // Cleared directly rather than through setHighlighted, so disabling a highlighted control
    // reports one state change, not two.
    if (!e) highlighted_ = false;
    stateDidChange();
}

void UIControl::setSelected(bool s) {
    if (selected_ == s) return;
    selected_ = s;
    stateDidChange();
}

void UIControl::setHighlighted(bool h) {
    if (highlighted_ == h) return;
    highlighted_ = h;
    stateDidChange();
}

UIControlState UIControl::state() const {
    unsigned s = UIControlStateNormal;
    if (highlighted_) s |= UIControlStateHighlighted;
    if (!enabled_) s |= UIControlStateDisabled;
    if (selected_) s |= UIControlStateSelected;
    return UIControlState(s);
}

void UIControl::setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) {
    hAlign_ = a;
    setNeedsLayout();
}

void UIControl::setContentVerticalAlignment(UIControlContentVerticalAlignment a) {
    vAlign_ = a;
    setNeedsLayout();
}

void UIControl::addTargetActionForControlEvents(const void* target, Action action, UIControlEvents events) {
    if (!action || events == 0) return;
    actions_.push_back({target, std::move(action), unsigned(events)});
}

// Clears event bits, not whole registrations: an action registered for touch down and touch up
// inside stays for the second when touch down is removed. It is erased once no bit is left.
void UIControl::removeTargetForControlEvents(const void* target, UIControlEvents events) {
    for (auto& r : actions_)
        if (!target || r.target == target) r.events &= ~unsigned(events);
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](auto& r) { return r.events == 0; }),
                   actions_.end());
}

unsigned UIControl::allControlEvents() const {
    unsigned all = 0;
    for (auto& r : actions_) all |= r.events;
    return all;
}

void UIControl::sendActionsForControlEvents(UIControlEvents events, UIEvent* event) {
    auto self = sharedAs<UIControl>();
    // An action may add or remove registrations, which would upset a loop over actions_ itself.
    // One removed during the loop still runs this time.
    auto actions = actions_;
    for (auto& r : actions)
        if (r.events & unsigned(events)) r.action(*this, event);
}

namespace {
// A negative inset grows the rectangle: with a slop of 70, bounds 100 wide accept x from -70 to
// 170.
bool within(const UIView& v, CGPoint p, double slop) { return CGRectContainsPoint(CGRectInset(v.bounds(), -slop, -slop), p); }
}  // namespace

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return;
    auto& t = *touches.front();
    touchInside_ = true;
    tracking_ = beginTrackingWithTouch(t, event);
    setHighlighted(true);
    if (t.tapCount() > 1) sendActionsForControlEvents(UIControlEventTouchDownRepeat, event);
    sendActionsForControlEvents(UIControlEventTouchDown, event);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return;
    auto& t = *touches.front();
    bool wasInside = touchInside_;
    touchInside_ = within(*this, t.locationInView(this), kTouchSlop);
    setHighlighted(touchInside_);
    if (tracking_) tracking_ = continueTrackingWithTouch(t, event);
    if (touchInside_ != wasInside)
        sendActionsForControlEvents(touchInside_ ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit, event);
    sendActionsForControlEvents(touchInside_ ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside, event);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return;
    // touchInside_ is written after the actions have run, so the control must outlive them.
    auto self = sharedAs<UIControl>();
    auto& t = *touches.front();
    touchInside_ = within(*this, t.locationInView(this), kTouchSlop);
    if (tracking_) endTrackingWithTouch(&t, event);
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(touchInside_ ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside, event);
    touchInside_ = false;
}

// Has no enabled check, so a control disabled in mid-touch still drops its tracking. The old flags
// are read before they are cleared, so a control neither highlighted nor touched sends no cancel
// event.
void UIControl::touchesCancelled(const UITouchSet&, UIEvent* event) {
    if (tracking_) cancelTrackingWithEvent(event);
    bool was = highlighted_ || touchInside_;
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    if (was) sendActionsForControlEvents(UIControlEventTouchCancel, event);
}

// Refuses an ancestor's one-finger single tap when an action here listens for touch events. A
// double tap, or a control without such an action, leaves the ancestor's recogniser alone.
bool UIControl::allowsGestureRecognizerOfAncestor(const UIGestureRecognizer& g) const {
    // A single tap on a control is the control's own.
    if (auto tap = dynamic_cast<const UITapGestureRecognizer*>(&g))
        return !(tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1 &&
                 (allControlEvents() & UIControlEventAllTouchEvents));
    return true;
}
