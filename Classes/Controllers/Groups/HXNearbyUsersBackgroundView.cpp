#include "Classes/Controllers/Groups/HXNearbyUsersBackgroundView.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"

HXNearbyUsersBackgroundView::HXNearbyUsersBackgroundView(CGRect frame) : UIView(frame) {
    titleLabel_ = UILabel::create();
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    titleLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(192 / 255.0, 192 / 255.0, 185 / 255.0, 1));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    titleLabel_->setTextAlignment(NSTextAlignmentCenter);
    titleLabel_->setText(NSLocalizedString("nearby-users-header-title"));
    addSubview(titleLabel_);
}

void HXNearbyUsersBackgroundView::layoutSubviews() {
    UIView::layoutSubviews();
    titleLabel_->sizeToFit();
    titleLabel_->setFrame(CGRectMake(0, 4, bounds().size.width, titleLabel_->frame().size.height));
}
