#pragma once
// The emoji keyboard's key back to the system keyboard: a grey key (white while pressed) with its
// icon centred and hairlines along its top and right edges.

#include "Platform/UIKit/UIControl.h"

#include <memory>
#include <string>

class HXEmojiKeyboardDismissButton : public UIControl {
public:
    HXEmojiKeyboardDismissButton();
    static std::shared_ptr<HXEmojiKeyboardDismissButton> init() { return std::make_shared<HXEmojiKeyboardDismissButton>(); }

    void setHighlighted(bool highlighted) override;
    void drawRect(CGRect rect) override;
    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityLabel() const override;
};
