#pragma once
// A view that tracks touches and sends actions for control events (touch down, touch up inside or
// outside, drags, value and editing changes) to the registered actions. It has the normal,
// highlighted, selected and disabled states; a disabled control tracks nothing.

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <vector>

class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender, UIEvent* event)>;

    explicit UIControl(CGRect frame = CGRectZero);
    static std::shared_ptr<UIControl> create(CGRect frame = CGRectZero) { return std::make_shared<UIControl>(frame); }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    UIControlState state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }
    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a);
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment a);

    // Target-action: target only identifies the registration for removal (it may be null).
    void addTargetActionForControlEvents(const void* target, Action action, UIControlEvents events);
    void addActionForControlEvents(Action action, UIControlEvents events) {
        addTargetActionForControlEvents(nullptr, std::move(action), events);
    }
    // Removes the target's actions for those events (null target: every action for them).
    void removeTargetForControlEvents(const void* target, UIControlEvents events);
    unsigned allControlEvents() const;
    virtual void sendActionsForControlEvents(UIControlEvents events, UIEvent* event = nullptr);

    // Tracking, for subclasses.
    virtual bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) { return true; }
    virtual bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) { return true; }
    virtual void endTrackingWithTouch(UITouch* touch, UIEvent* event) {}
    virtual void cancelTrackingWithEvent(UIEvent* event) {}
    // How far outside the bounds a moving finger still counts as inside.
    static constexpr double kTouchSlop = 70;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    bool allowsGestureRecognizerOfAncestor(const UIGestureRecognizer& g) const override;
    bool isAccessibilityElement() const override { return true; }

protected:
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    struct Registration {
        const void* target;
        Action action;
        unsigned events;
    };
    std::vector<Registration> actions_;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
    bool tracking_ = false, touchInside_ = false;
    UIControlContentHorizontalAlignment hAlign_ = UIControlContentHorizontalAlignmentCenter;
    UIControlContentVerticalAlignment vAlign_ = UIControlContentVerticalAlignmentCenter;
};

using UIControlPtr = std::shared_ptr<UIControl>;
