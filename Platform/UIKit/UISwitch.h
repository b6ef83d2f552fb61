#pragma once
// An on/off switch of 51 x 31 points: a tap flips it, a drag sets it by where the thumb ends; each
// change by the user sends value-changed.

#include "Platform/UIKit/UIControl.h"

class UISwitch : public UIControl {
public:
    explicit UISwitch(CGRect frame = CGRectZero);
    static std::shared_ptr<UISwitch> create(CGRect frame = CGRectZero) { return std::make_shared<UISwitch>(frame); }

    bool isOn() const { return on_; }
    void setOn(bool on) { setOnAnimated(on, false); }
    void setOnAnimated(bool on, bool animated);
    UIColorPtr onTintColor() const { return onTint_; }
    void setOnTintColor(UIColorPtr c);
    UIColorPtr thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(UIColorPtr c);

    void setFrame(CGRect f) override;
    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override { return {51, 31}; }
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
    bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) override;
    bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) override;
    UIAccessibilityTraits accessibilityTraits() const override { return UIAccessibilityTraitButton; }
    std::string accessibilityValue() const override { return on_ ? "1" : "0"; }

private:
    bool on_ = false;
    bool moved_ = false;
    double startX_ = 0;
    UIColorPtr onTint_;
    UIColorPtr thumbTint_;
};
