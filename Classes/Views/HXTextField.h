#pragma once
// The application's text field: a rounded box filled with its own colour and, when a stroke colour
// is set, outlined, with the text and the placeholder centred vertically and inset from the sides.
// Style 1 draws no box; the layer is rounded and clips instead. Every look property redraws.

#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UITextField.h"

#include <cstdint>
#include <memory>

class HXTextField : public UITextField {
public:
    explicit HXTextField(CGRect frame = CGRectZero);
    static std::shared_ptr<HXTextField> initWithFrame(CGRect frame = CGRectZero) {
        return std::make_shared<HXTextField>(frame);
    }

    UIColorPtr placeholderTextColor() const { return placeholderTextColor_; }
    void setPlaceholderTextColor(UIColorPtr c);
    UIColorPtr fieldBackgroundColor() const { return fieldBackgroundColor_; }
    void setFieldBackgroundColor(UIColorPtr c);
    // None draws no border.
    UIColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(UIColorPtr c);
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat r);   // also the layer's
    CGFloat strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(CGFloat w);
    CGFloat textXInset() const { return textXInset_; }
    void setTextXInset(CGFloat inset);   // lays the text out again
    // 0: the drawn box; 1: no drawn box, the layer rounded by 4 points and clipping.
    int32_t fieldStyle() const { return fieldStyle_; }
    void setFieldStyle(int32_t style);

    // White text on a dark translucent box (the name fields over the group header and details).
    void configureForDarkTray();

    // The platform's text rectangle, inset by twice textXInset on each side.
    CGRect textRectForBounds(CGRect bounds) const override;
    CGRect editingRectForBounds(CGRect bounds) const override;
    void drawTextInRect(CGRect rect) override;
    void drawPlaceholderInRect(CGRect rect) override;
    void drawRect(CGRect rect) override;

private:
    void drawLineInRect(const std::string& text, const UIColorPtr& color, CGRect rect);

    UIColorPtr placeholderTextColor_, fieldBackgroundColor_, strokeColor_;
    CGFloat cornerRadius_ = 3.0;
    CGFloat strokeWidth_ = 1.0;
    CGFloat textXInset_ = 5.0;
    int32_t fieldStyle_ = 0;
};
