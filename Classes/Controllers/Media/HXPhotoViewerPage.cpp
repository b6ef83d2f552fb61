#include "Classes/Controllers/Media/HXPhotoViewerPage.h"

#include "Classes/Controllers/Media/HXMediaGraphics.h"
#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIColor.h"

#include <cmath>

HXPhotoViewerPage::HXPhotoViewerPage() : UIView(CGRectZero) {
    imageView_ = MCCZImageView::initWithFrame(CGRectZero);
    imageView_->setBackgroundColor(UIColor::clearColor());
    videoButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    videoButton_->setImageForState(HXMediaGraphics::videoPlayButton(), UIControlStateNormal);
    videoGraphic_ = std::make_shared<UIImageView>(HXMediaGraphics::anotherVideoUploadGraphic());
    videoGraphic_->setHidden(true);
    imageTooLargeLabel_ = UILabel::create();
    imageTooLargeLabel_->setText(NSLocalizedString("image-too-big-blurb"));
    imageTooLargeLabel_->setBackgroundColor(UIColor::clearColor());
    imageTooLargeLabel_->setHidden(true);
    imageTooLargeLabel_->setNumberOfLines(0);
    imageTooLargeLabel_->setTextColor(UIColor::whiteColor());
    imageTooLargeLabel_->setTextAlignment(NSTextAlignmentCenter);
    setIsVideo(false);
    addSubview(imageView_);
    addSubview(videoButton_);
    addSubview(videoGraphic_);
    addSubview(imageTooLargeLabel_);
    setClipsToBounds(false);
    setBackgroundColor(UIColor::clearColor());
}

std::shared_ptr<HXPhotoViewerPage> HXPhotoViewerPage::init() { return std::make_shared<HXPhotoViewerPage>(); }

void HXPhotoViewerPage::setIsVideo(bool v) {
    isVideo_ = v;
    videoButton_->setHidden(!v);
    videoGraphic_->setHidden(true);
    imageView_->setZoomLocked(v);
}

void HXPhotoViewerPage::setVideoUnplayable() {
    videoButton_->setHidden(true);
    videoGraphic_->setHidden(!isVideo_);
}

void HXPhotoViewerPage::setImage(const std::shared_ptr<UIImage>& image) {
    imageView_->imageView()->setAnimationImages({});
    imageView_->imageView()->stopAnimating();
    imageView_->setImage(image);
    // A video page keeps its fitted scale, also after later refits (the lock stays with the view).
    imageView_->setZoomLocked(isVideo_);
    videoButton_->setHidden(!isVideo_);
}

void HXPhotoViewerPage::setImageTooLarge(bool tooLarge) {
    if (tooLarge) {
        imageTooLargeLabel_->setHidden(false);
        imageView_->setProgress(-1);
    } else {
        imageTooLargeLabel_->setHidden(true);
    }
    setNeedsLayout();
}

void HXPhotoViewerPage::setProgress(double progress) {
    if (!imageTooLargeLabel_->isHidden()) {
        imageView_->setProgress(-1);
        return;
    }
    imageView_->setProgress(progress);
    if (progress < 1) {
        videoButton_->setHidden(true);
    } else {
        videoButton_->setHidden(!isVideo_);
    }
}

void HXPhotoViewerPage::setAsset(const std::shared_ptr<ALAsset>& asset) {
    if (!asset) return;
    if (ALAssetHXAdditions::isGIF(*asset)) {
        auto gif = UIImageHXGIF::animatedGIFWithData(ALAssetHXAdditions::assetData(*asset));
        setIsVideo(false);
        if (!gif || gif->images().size() < 2) {
            setImage(gif);
            return;
        }
        setImage(gif->images().front());
        auto inner = imageView_->imageView();
        inner->setAnimationImages(gif->images());
        inner->setAnimationDuration(gif->duration());
        inner->setAnimationRepeatCount(0);
        inner->startAnimating();
        return;
    }
    std::shared_ptr<UIImage> full;
    if (auto bitmap = asset->thumbnail(1136)) full = UIImage::imageWithBitmap(*bitmap);
    if (asset->type() == ALAssetType::Video) {
        setIsVideo(true);
        setImage(full);
        setVideoUnplayable();
    } else {
        setIsVideo(false);
        setImage(full);
    }
}

void HXPhotoViewerPage::layoutSubviews() {
    UIView::layoutSubviews();
    CGSize b = bounds().size;
    imageView_->setFrame(bounds());
    auto place = [&](const std::shared_ptr<UIView>& v, CGSize s) {
        v->setFrame({std::floor((b.width - s.width) / 2), std::floor((b.height - s.height) / 2), s.width, s.height});
    };
    place(videoButton_, HXMediaGraphics::videoPlayButton()->size());
    place(videoGraphic_, HXMediaGraphics::anotherVideoUploadGraphic()->size());
    if (!imageTooLargeLabel_->isHidden()) {
        imageTooLargeLabel_->setFrame({0, 0, b.width - 40, 500});
        imageTooLargeLabel_->sizeToFit();
        place(imageTooLargeLabel_, imageTooLargeLabel_->frame().size);
    }
}
