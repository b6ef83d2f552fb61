/*
 * Builds a label, a spinner and a retry button once, then only switches between them. Texts are
 * stored per mode, so they may be set before or after that mode is shown; setMode picks the stored
 * text and the visible parts, and layoutSubviews places them around the view's centre.
 */
#include "Classes/Emoji/HXStatusView.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"

#include <cmath>

HXStatusView::HXStatusView() : UIView(CGRectZero) {
    setBackgroundColor(UIColor::whiteColor());
    statusLabel_ = UILabel::create();
    statusLabel_->setNumberOfLines(1);
    statusLabel_->setTextAlignment(NSTextAlignmentCenter);
    statusLabel_->setFont(UIFont::systemFontOfSize(12));
    statusLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.647, 0.647, 0.647, 1));
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    addSubview(statusLabel_);

    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    spinner_->setFrame(CGRectMake(0, 0, 20, 20));
    addSubview(spinner_);

    retryButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    retryButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(
                                       "refresh.pdf", {30, 30}, UIColor::colorWithRedGreenBlueAlpha(0.592, 0.592, 0.592, 1),
                                       UIColor::clearColor(), false),
                                   UIControlStateNormal);
    // The bottom inset lifts the icon clear of the centred text: in a button 200 high the content
    // area is 140 high, so the icon centres at 70 instead of 100.
    retryButton_->setContentEdgeInsets(UIEdgeInsetsMake(0, 0, 60, 0));
    retryButton_->setBackgroundColor(UIColor::clearColor());
    retryButton_->setAccessibilityLabel("");
    addSubview(retryButton_);
    // Comes last because setMode uses all three subviews.
    setMode(0);
}

void HXStatusView::setTextForMode(const std::optional<std::string>& text, NSInteger mode) {
    // No text keeps the stored one, whereas an empty string replaces it.
    if (!text) return;
    messages_[mode] = *text;
    // Running the current mode again puts its new text on screen at once.
    if (mode == mode_) setMode(mode_);
}

void HXStatusView::setMode(NSInteger mode) {
    mode_ = mode;
    auto it = messages_.find(mode);
    statusLabel_->setText(it == messages_.end() ? std::string() : it->second);
    // The button shows only an image, so the visible message serves as its spoken label.
    retryButton_->setAccessibilityLabel(statusLabel_->text());
    switch (mode) {
    case 0:
        spinner_->setHidden(true);
        spinner_->stopAnimating();
        retryButton_->setHidden(true);
        break;
    case 1:
        spinner_->setHidden(false);
        spinner_->startAnimating();
        retryButton_->setHidden(true);
        break;
    case 2:
        spinner_->setHidden(true);
        spinner_->stopAnimating();
        retryButton_->setHidden(false);
        break;
    // Any other mode changes the text but leaves the spinner and button as they were.
    default:
        break;
    }
    setNeedsLayout();
}

void HXStatusView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    // Sized first, because centring keeps the size and the spinner's position depends on the
    // label's height.
    statusLabel_->sizeToFit();
    CGSize label = statusLabel_->frame().size;
    CGPoint c = center();
    // Centred on the view's centre point, as the keyboard places it.
    statusLabel_->setCenter(c);
    CGSize spin = spinner_->frame().size;
    // With the label centred at 100 and 16 high, a spinner 20 high centres at 74 and ends at 84,
    // half a label height above the text.
    spinner_->setCenter({statusLabel_->center().x, statusLabel_->center().y - label.height - spin.height / 2});
    retryButton_->setFrame(b);
}
