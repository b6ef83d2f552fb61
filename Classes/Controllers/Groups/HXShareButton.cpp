#include "Classes/Controllers/Groups/HXShareButton.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>

HXShareButton::HXShareButton() : UIControl(CGRectZero) {
    bottomGradientColor_ = UIColor::colorWithRedGreenBlueAlpha(0.494, 0.525, 0.537, 1);
    label_ = UILabel::create();
    label_->setFont(UIFont::boldSystemFontOfSize(12));
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.357, 0.357, 0.337, 1));
    label_->setBackgroundColor(UIColor::clearColor());
    imageView_ = UIImageView::create();
    imageView_->setUserInteractionEnabled(false);
    label_->setUserInteractionEnabled(false);
}

std::shared_ptr<HXShareButton> HXShareButton::create() {
    auto button = std::make_shared<HXShareButton>();
    button->addSubview(button->imageView_);
    button->addSubview(button->label_);
    return button;
}

void HXShareButton::setPdfName(const std::string& name) {
    pdfName_ = name;
    setNeedsLayout();
    layoutSubviews();
}

void HXShareButton::setBottomGradientColor(UIColorPtr c) {
    bottomGradientColor_ = std::move(c);
    setNeedsLayout();
}

void HXShareButton::setImageInset(double inset) {
    imageInset_ = inset;
    setNeedsLayout();
}

void HXShareButton::setEnabled(bool enabled) {
    UIControl::setEnabled(enabled);
    setAlpha(enabled ? 1.0 : 0.6);
}

void HXShareButton::layoutSubviews() {
    UIControl::layoutSubviews();
    const CGRect b = bounds();
    const double w = std::max(0.0, b.size.width - 2 * imageInset_);
    const double h = std::max(0.0, b.size.height - 20 - 2 * imageInset_);
    const CGRect area = CGRectMake(imageInset_, imageInset_, w, h);
    if (!animating_) {
        imageView_->setTransform(CGAffineTransformIdentity);
        imageView_->setFrame(area);
    }
    if (!pdfName_.empty() && area.size.width > 0 && area.size.height > 0) {
        imageView_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(pdfName_, area.size, bottomGradientColor_));
    }
    label_->setFrame(CGRectMake(0, b.size.height - 30, b.size.width, 20));
}

void HXShareButton::animateIconTo(double scale) {
    if (animating_) return;
    animating_ = true;
    std::weak_ptr<HXShareButton> weak = sharedAs<HXShareButton>();
    auto icon = imageView_;
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.2, 0, UIViewAnimationOptionAllowUserInteraction,
        [icon, scale] { icon->setTransform(scale == 1.0 ? CGAffineTransformIdentity : CGAffineTransformMakeScale(scale, scale)); },
        [weak](bool) {
            if (auto s = weak.lock()) s->animating_ = false;
        });
}

void HXShareButton::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    animateIconTo(1.2);
    UIControl::touchesBegan(touches, event);
}

void HXShareButton::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    animateIconTo(1.0);
    UIControl::touchesEnded(touches, event);
}
