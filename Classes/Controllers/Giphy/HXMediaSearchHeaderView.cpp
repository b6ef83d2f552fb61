#include "Classes/Controllers/Giphy/HXMediaSearchHeaderView.h"

#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

HXMediaSearchHeaderView::HXMediaSearchHeaderView(CGRect frame) : UICollectionReusableView(frame) {
    setBackgroundColor(UIColor::whiteColor());
    setClipsToBounds(true);
    textLabel_ = UILabel::create();
    textLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1));
    textLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    textLabel_->setTextAlignment(NSTextAlignmentLeft);
    textLabel_->setBackgroundColor(UIColor::clearColor());
    textLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    addSubview(textLabel_);
    imageView_ = UIImageView::create();
    imageView_->setContentMode(UIViewContentModeScaleAspectFit);
    imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    addSubview(imageView_);
}

void HXMediaSearchHeaderView::layoutSubviews() {
    UICollectionReusableView::layoutSubviews();
    CGRect b = bounds();
    double top = contentInsets.top, left = contentInsets.left, right = contentInsets.right;
    double bottom = contentInsets.bottom - 8;
    double height = b.size.height - top - bottom;
    auto image = imageView_->image();
    if (image) {
        CGSize natural = image->size();
        double width = natural.width;
        if (natural.height > 20) width = natural.width * 20 / natural.height;
        CGRect label = CGRectMake(b.origin.x + left, b.origin.y + top, b.size.width - left - right - width - 10, height);
        textLabel_->setFrame(label);
        imageView_->setFrame(CGRectMake(CGRectGetMaxX(label) + 10, b.origin.y + top, width, height));
    } else {
        CGRect label = CGRectMake(b.origin.x + left, b.origin.y + top, b.size.width - left - right, height);
        textLabel_->setFrame(label);
        imageView_->setFrame(label);
    }
}
