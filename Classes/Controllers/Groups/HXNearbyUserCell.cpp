#include "Classes/Controllers/Groups/HXNearbyUserCell.h"

#include "Classes/Views/HXImageView.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

HXNearbyUserCell::HXNearbyUserCell(CGRect frame) : UICollectionViewCell(frame) {
    setBackgroundColor(UIColor::clearColor());
    avatarImageView_ = std::make_shared<HXImageView>(CGRect{{0, 0}, {80, 80}});
    avatarImageView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0, 1, 0, 0.1));
    avatarImageView_->layer()->setCornerRadius(40);
    avatarImageView_->setClipsToBounds(true);
    usernameLabel_ = UILabel::create({{0, 80}, {80, 20}});
    usernameLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    usernameLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(89 / 255.0, 88 / 255.0, 84 / 255.0, 1));
    usernameLabel_->setTextAlignment(NSTextAlignmentCenter);
    usernameLabel_->setBackgroundColor(UIColor::clearColor());
    checkmarkView_ = UIImageView::createWithImage(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {64, 64}, UIColor::whiteColor()));
    checkmarkView_->setFrame({{8, 8}, {64, 64}});
    checkmarkView_->setHidden(true);
    contentView()->addSubview(avatarImageView_);
    contentView()->addSubview(usernameLabel_);
    contentView()->addSubview(checkmarkView_);
}

void HXNearbyUserCell::layoutSubviews() {
    UICollectionViewCell::layoutSubviews();
    avatarImageView_->setFrame({{0, 0}, {80, 80}});
    usernameLabel_->setFrame({{0, 80}, {80, 20}});
    checkmarkView_->setCenter(avatarImageView_->center());
}

void HXNearbyUserCell::setSelected(bool selected) {
    UICollectionViewCell::setSelected(selected);
    contentView()->setAlpha(selected ? 0.5 : 1.0);
    checkmarkView_->setHidden(!selected);
}

void HXNearbyUserCell::setHighlighted(bool highlighted) { UICollectionViewCell::setHighlighted(highlighted); }
