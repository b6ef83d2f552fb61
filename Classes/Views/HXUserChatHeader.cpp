/*
 * Builds a centred grey multi-line label and a button once in the constructor, then on each layout
 * pass stacks them from the top, the button's position following from the height the text needs.
 */
#include "Classes/Views/HXUserChatHeader.h"

#include "Platform/UIKit/UIScreen.h"

#include <cmath>

HXUserChatHeader::HXUserChatHeader() : UIView(CGRectZero) {
    label_ = UILabel::create();
    label_->setFont(UIFont::boldSystemFontOfSize(12));
    label_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    label_->setTextAlignment(NSTextAlignmentCenter);
    label_->setNumberOfLines(0);
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setOpaque(false);
    label_->layer()->setShouldRasterize(true);
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0;
    // Rasterizing at the screen's scale keeps the text sharp; 1 stands in when there is no screen
    // or its scale is not positive.
    label_->layer()->setRasterizationScale(scale > 0 ? scale : 1);
    addSubview(label_);
    button_ = HXButton::create();
    button_->configureGreenFilledInPillButton();
    button_->setPillButton(false);
    button_->setCornerRadius(4);
    button_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    addSubview(button_);
}

void HXUserChatHeader::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGRect inner{{b.origin.x + 20, b.origin.y + 10}, {std::max(0.0, b.size.width - 40), std::max(0.0, b.size.height - 20)}};
    label_->setFrame(inner);
    label_->sizeToFit();
    double fitted = label_->frame().size.height;
    // Fitting may have narrowed the label, so the full width is put back and the text stays
    // centred. At width 320 with a fitted height of 30, the label is 280 wide and the button
    // starts at 50.
    label_->setFrame({{inner.origin.x, 10}, {inner.size.width, fitted}});
    button_->sizeToFit();
    CGSize bs = button_->frame().size;
    button_->setFrame({{std::floor((b.size.width - bs.width) * 0.5), 10 + fitted + 10}, bs});
}
