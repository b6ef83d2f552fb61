#include "Classes/Views/HXCheckbox.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"

#include "Platform/UIKit/UIGraphics.h"

#include <cmath>

HXCheckbox::HXCheckbox() {
    setFrame(CGRectMake(0, 0, 30, 30));
    addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { toggle(); }, UIControlEventTouchUpInside);
    setBackgroundColor(UIColor::clearColor());
    configureGreenPillButton();
    setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("done.pdf", {19, 19}));
}

void HXCheckbox::setChecked(bool c) {
    checked_ = c;
    setNeedsDisplay();
}

void HXCheckbox::drawRect(CGRect rect) {
    if (checked_) {
        HXButton::drawRect(rect);
        return;
    }
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(CGColor::clearColor());
    ctx->setStrokeColor(CGColor::rgb(213 / 255.0, 212 / 255.0, 207 / 255.0, 1));
    ctx->setLineWidth(2);
    CGRect inset = CGRectInset(rect, 1, 1);
    UIViewHXAdditions::drawRoundedRectInContextInRectWithRadius(*ctx, inset, std::floor(inset.size.height * 0.5));
}
