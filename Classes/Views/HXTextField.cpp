#include "Classes/Views/HXTextField.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIView+HXAdditions.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cmath>

HXTextField::HXTextField(CGRect frame) : UITextField(frame) {
    placeholderTextColor_ = UIColor::colorWithWhiteAlpha(0.4, 1.0);
    fieldBackgroundColor_ = UIColor::colorWithWhiteAlpha(0.94, 1.0);
    layer()->setCornerRadius(cornerRadius_);
    setFont(UIFont::systemFontOfSize(14));
    setTextColor(UIColor::blackColor());
    setBackgroundColor(UIColor::clearColor());
    setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
}

void HXTextField::setPlaceholderTextColor(UIColorPtr c) {
    placeholderTextColor_ = std::move(c);
    setNeedsDisplay();
}

void HXTextField::setFieldBackgroundColor(UIColorPtr c) {
    fieldBackgroundColor_ = std::move(c);
    setNeedsDisplay();
}

void HXTextField::setStrokeColor(UIColorPtr c) {
    strokeColor_ = std::move(c);
    setNeedsDisplay();
}

void HXTextField::setCornerRadius(CGFloat r) {
    cornerRadius_ = r;
    layer()->setCornerRadius(r);
    setNeedsDisplay();
}

void HXTextField::setStrokeWidth(CGFloat w) {
    strokeWidth_ = w;
    setNeedsDisplay();
}

void HXTextField::setTextXInset(CGFloat inset) {
    textXInset_ = inset;
    setNeedsLayout();
}

void HXTextField::setFieldStyle(int32_t style) {
    fieldStyle_ = style;
    if (style == 1) {
        layer()->setCornerRadius(4);
        setClipsToBounds(true);
    } else {
        layer()->setCornerRadius(0);
    }
    setNeedsDisplay();
}

void HXTextField::configureForDarkTray() {
    setTextColor(UIColor::whiteColor());
    setPlaceholderTextColor(UIColor::colorWithWhiteAlpha(0.78, 1.0));
    setFieldBackgroundColor(UIColor::colorWithWhiteAlpha(0.0, 0.6));
}

CGRect HXTextField::textRectForBounds(CGRect bounds) const {
    CGRect r = UITextField::textRectForBounds(bounds);
    r.origin.x += 2 * textXInset_;
    r.size.width -= 4 * textXInset_;
    return r;
}

CGRect HXTextField::editingRectForBounds(CGRect bounds) const { return HXTextField::textRectForBounds(bounds); }

void HXTextField::drawLineInRect(const std::string& text, const UIColorPtr& color, CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || text.empty()) return;
    UIColorPtr c = color ? color : UIColor::blackColor();
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        NSAttributes attributes{{NSFontAttributeName, font()}, {NSForegroundColorAttributeName, c->CGColor()}};
        CGSize size = NSStringDrawing::sizeWithAttributes(text, attributes);
        CGFloat dy = std::floor((rect.size.height - size.height) / 2);
        NSStringDrawing::drawInRect(*ctx, text, CGRectInset(rect, 0, dy), attributes);
    } else {
        ctx->setFillColor(c->CGColor());
        NSStringDrawing::drawInRectWithFont(*ctx, text, rect, font());
    }
}

void HXTextField::drawTextInRect(CGRect rect) {
    if (isSecureTextEntry()) {
        UITextField::drawTextInRect(rect);
        return;
    }
    drawLineInRect(text(), textColor(), rect);
}

void HXTextField::drawPlaceholderInRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (ctx && placeholderTextColor_) ctx->setFillColor(placeholderTextColor_->CGColor());
    drawLineInRect(placeholder(), placeholderTextColor_, rect);
}

void HXTextField::drawRect(CGRect rect) {
    if (fieldStyle_ == 1) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    auto path = UIViewHXAdditions::newRoundedPathForRectWithRadius(rect, cornerRadius_);
    ctx->saveGState();
    ctx->clipToPath(*path);
    if (fieldBackgroundColor_) {
        ctx->setFillColor(fieldBackgroundColor_->CGColor());
        ctx->fillPath(*path);
    }
    if (strokeColor_) {
        ctx->setStrokeColor(strokeColor_->CGColor());
        ctx->setLineWidth(strokeWidth_);
        ctx->strokePath(*path);
    }
    ctx->restoreGState();
}
