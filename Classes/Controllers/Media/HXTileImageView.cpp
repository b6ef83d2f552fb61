#include "Classes/Controllers/Media/HXTileImageView.h"

#include "Classes/Controllers/Media/HXMediaGraphics.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"

HXTileImageView::HXTileImageView(CGRect frame, std::string reuseIdentifier)
    : UIGridViewTile(frame, std::move(reuseIdentifier)) {
    auto slate = UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1);
    imageView_ = HXImageView::create(bounds());
    imageView_->setBackgroundColor(slate);
    imageView_->innerBackgroundColor = slate;
    imageView_->setUserInteractionEnabled(false);
    imageView_->animateIfGIF = false;
    imageView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    videoGraphic_ = std::make_shared<UIImageView>(HXMediaGraphics::videoAssetGraphic());
    videoGraphic_->setHidden(true);
    durationLabel_ = UILabel::create();
    durationLabel_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.55));
    durationLabel_->setTextAlignment(NSTextAlignmentRight);
    durationLabel_->setFont(UIFont::boldSystemFontOfSize(11));
    durationLabel_->setNumberOfLines(0);
    durationLabel_->setTextColor(UIColor::whiteColor());
    durationLabel_->setHidden(true);
    videoGraphicNoBG_ = std::make_shared<UIImageView>(HXMediaGraphics::videoUploadGraphic());
    videoGraphicNoBG_->setHidden(true);

    addSubview(imageView_);
    addSubview(videoGraphic_);
    addSubview(durationLabel_);
    addSubview(videoGraphicNoBG_);
}

std::shared_ptr<HXTileImageView> HXTileImageView::initWithFrameReuseIdentifier(CGRect frame, std::string reuseIdentifier) {
    return std::make_shared<HXTileImageView>(frame, std::move(reuseIdentifier));
}

void HXTileImageView::setIsVideoWithDuration(bool isVideo, double duration) {
    if (isVideo && duration == 0) {
        videoGraphic_->setHidden(false);
        videoGraphicNoBG_->setHidden(true);
        durationLabel_->setHidden(true);
    } else if (isVideo && duration > 0) {
        videoGraphicNoBG_->setHidden(false);
        durationLabel_->setHidden(false);
        durationLabel_->setText(HXMediaGraphics::durationText(duration) + " ");
    } else {
        videoGraphic_->setHidden(true);
        videoGraphicNoBG_->setHidden(true);
        durationLabel_->setHidden(true);
    }
    setNeedsLayout();
}

void HXTileImageView::prepareForReuse() {
    imageView_->clear();
    videoGraphic_->setHidden(true);
    videoGraphicNoBG_->setHidden(true);
    durationLabel_->setHidden(true);
}

void HXTileImageView::layoutSubviews() {
    UIView::layoutSubviews();
    imageView_->setFrame(bounds());
    double h = imageView_->frame().size.height, w = imageView_->frame().size.width;
    CGSize plain = videoGraphic_->image() ? videoGraphic_->image()->size() : CGSizeZero;
    CGSize badge = videoGraphicNoBG_->image() ? videoGraphicNoBG_->image()->size() : CGSizeZero;
    videoGraphic_->setFrame({0, h - plain.height, plain.width, plain.height});
    videoGraphicNoBG_->setFrame({0, h - badge.height, badge.width, badge.height});
    durationLabel_->setFrame({0, h - badge.height, w, badge.height});
}
