#include "Classes/Controllers/Seekra/HXSeekraImageViewCell.h"

#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"

HXSeekraImageViewCell::HXSeekraImageViewCell(CGRect frame) : UICollectionViewCell(frame) {
    setBackgroundColor(UIColor::whiteColor());
    imageView_ = HXImageView::create(contentView()->bounds());
    imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    imageView_->setContentMode(UIViewContentModeScaleAspectFill);
    imageView_->setClipsToBounds(true);
    contentView()->addSubview(imageView_);
}

void HXSeekraImageViewCell::setImageViewUrlWithPlaceholder(const std::string& url, const std::shared_ptr<UIImage>& placeholder) {
    (void)placeholder;
    imageView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1));
    if (!url.empty()) imageView_->setImageWithURLStringPlaceholderImageName(url, "");
}

void HXSeekraImageViewCell::prepareForReuse() {
    UICollectionViewCell::prepareForReuse();
    imageView_->clear();
}

void HXSeekraImageViewCell::layoutSubviews() {
    UICollectionViewCell::layoutSubviews();
    imageView_->setFrame(contentView()->bounds());
    auto mask = std::make_shared<CAShapeLayer>();
    mask->setFrame(bounds());
    mask->setPath(UIBezierPath::bezierPathWithRoundedRectCornerRadius(bounds(), 6));
    layer()->setMask(mask);
}
