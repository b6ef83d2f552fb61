#include "Classes/Controllers/Groups/HXNearbyUsersInfoFooterView.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"

#include <algorithm>

namespace {
struct StateLook {
    const char* title;
    const char* description;
    const char* icon;
    double red, alpha;
};
// Ready in the table's grey; each obstacle in a faint red.
const StateLook kLooks[] = {
    {"nearby-users-footer-title", "nearby-users-footer-desc", "location.pdf", 137, 1.0},
    {"nearby-users-footer-title-bluetooth-off", "nearby-users-footer-desc-bluetooth-off", "bluetooth.pdf", 137, 0.3},
    {"nearby-users-footer-title-location-denied", "nearby-users-footer-desc-location-denied", "infoIcon.pdf", 137, 0.3},
    {"nearby-users-footer-title-bluetooth-denied", "nearby-users-footer-desc-bluetooth-denied", "infoIcon.pdf", 137, 0.3},
};
}  // namespace

HXNearbyUsersInfoFooterView::HXNearbyUsersInfoFooterView(CGRect frame) : UICollectionReusableView(frame) {
    titleLabel_ = UILabel::create();
    titleLabel_->setNumberOfLines(1);
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    descriptionLabel_ = std::make_shared<UITextView>(CGRectZero);
    descriptionLabel_->setEditable(false);
    descriptionLabel_->setSelectable(false);
    descriptionLabel_->setScrollEnabled(false);
    descriptionLabel_->setFont(UIFont::systemFontOfSize(12));
    descriptionLabel_->setBackgroundColor(UIColor::clearColor());
    iconView_ = UIImageView::create();
    addSubview(iconView_);
    addSubview(titleLabel_);
    addSubview(descriptionLabel_);
}

void HXNearbyUsersInfoFooterView::setState(int state) {
    state = std::clamp(state, 0, 3);
    const bool changed = state != state_;
    state_ = state;
    const StateLook& look = kLooks[state];
    titleLabel_->setText(NSLocalizedString(look.title));
    descriptionLabel_->setText(NSLocalizedString(look.description));
    const bool ready = state == kReady;
    auto tint = UIColor::colorWithRedGreenBlueAlpha(look.red / 255.0, ready ? 138 / 255.0 : 0, ready ? 141 / 255.0 : 0, look.alpha);
    iconView_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(look.icon, CGSizeMake(80, 80), tint));
    if (changed) setNeedsLayout();
}

void HXNearbyUsersInfoFooterView::layoutSubviews() {
    UICollectionReusableView::layoutSubviews();
    ++layoutCount_;
    titleLabel_->sizeToFit();
    iconView_->sizeToFit();
    CGRect icon = iconView_->frame();
    icon.origin.y = 22;
    iconView_->setFrame(icon);
    CGRect title = titleLabel_->frame();
    title.origin = CGPointMake(CGRectGetMaxX(icon) + 10, icon.origin.y);
    titleLabel_->setFrame(title);
    const CGFloat top = CGRectGetMaxY(title);
    descriptionLabel_->setFrame(CGRectMake(title.origin.x - 4, top, bounds().size.width - CGRectGetMaxX(icon),
                                           std::max<CGFloat>(0, bounds().size.height - top)));
}
