#include "Classes/Controllers/Media/HXImageCarousel.h"

#include "Classes/Controllers/Media/HXMediaGraphics.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>

HXImageCarousel::HXImageCarousel(CGRect frame) : HXGenericCarousel(frame) {
    deleteButton_ = HXButton::create();
    deleteButton_->configureRoundDeleteButtonWithImageSize({14, 14});
    deleteButton_->addActionForControlEvents([this](UIControl&, UIEvent*) { removeSelectedItem(); }, UIControlEventTouchUpInside);
    deleteButton_->setFrame({0, 0, 28, 28});
    deleteButton_->setHidden(true);
    scrollView()->addSubview(deleteButton_);
}

std::shared_ptr<UIView> HXImageCarousel::addAsset(const std::shared_ptr<ALAsset>& asset) {
    if (!asset) return nullptr;
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    UIView* raw = button.get();
    button->addActionForControlEvents([this, raw](UIControl&, UIEvent*) { tappedImage(raw); }, UIControlEventTouchUpInside);

    auto imageView = HXImageView::create({0, 0, kItemSide, kItemSide});
    imageView->setUserInteractionEnabled(true);
    auto preview = HXAssetManager::sharedInstance().savedPhotoPreviewForId(asset->defaultRepresentation().url());
    if (preview) {
        imageView->setImage(preview);
        CGSize s = preview->size();
        imageView->setFrame({0, 0, s.width, s.height});
    } else {
        std::shared_ptr<UIImage> thumb;
        if (auto bitmap = asset->thumbnail(150)) thumb = UIImage::imageWithBitmap(*bitmap, 2.0);
        imageView->setImage(imageView->renderImage(thumb));
    }
    if (asset->type() == ALAssetType::Video) {
        CGSize shown = imageView->frame().size;
        auto badgeImage = HXMediaGraphics::videoUploadGraphic();
        CGSize bs = badgeImage->size();
        auto label = UILabel::create({0, shown.height - bs.height, shown.width, bs.height});
        label->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.55));
        label->setTextAlignment(NSTextAlignmentRight);
        label->setFont(UIFont::boldSystemFontOfSize(11));
        label->setNumberOfLines(0);
        label->setTextColor(UIColor::whiteColor());
        label->setText(HXMediaGraphics::durationText(asset->duration()));
        auto badge = std::make_shared<UIImageView>(badgeImage);
        badge->setFrame({0, shown.height - bs.height, bs.width, bs.height});
        imageView->addSubview(label);
        imageView->addSubview(badge);
    }
    button->setFrame(imageView->bounds());
    imageView->addSubview(button);
    addItem(imageView);
    setNeedsLayout();
    return imageView;
}

std::shared_ptr<UIView> HXImageCarousel::insertImageAtIndexFromCamera(const std::shared_ptr<UIImage>& image, int index,
                                                                     bool fromCamera) {
    maybeRemoveInsertedImage(index);
    auto scaled = UIImageHXAdditions::scaleAndRotateToHeightExceptForExtremeRatios(
        UIImageHXAdditions::scaleAndRotateWithMaxResolution(image, 600), 100);
    auto view = std::make_shared<UIImageView>(scaled);
    if (scaled) view->setFrame({0, 0, scaled->size().width, scaled->size().height});
    index = std::clamp(index, 0, int(items().size()));
    insertItemAtIndex(view, index);
    setSelectedIndex(index);
    if (!fromCamera) insertedImageIndex_ = index;
    return view;
}

void HXImageCarousel::removeImageAtIndex(int index) { removeItemAtIndex(index); }

void HXImageCarousel::removeSelectedItem() {
    int index = selectedIndex_;
    if (auto d = delegate_.lock()) d->imageCarouselClearedImageAtIndex(*this, index);
    setSelectedIndex(-1);
}

int HXImageCarousel::maybeRemoveInsertedImage(int index) {
    if (insertedImageIndex_ && *insertedImageIndex_ == selectedIndex_) {
        removeSelectedItem();
        insertedImageIndex_.reset();
        return index - 1;
    }
    return index;
}

void HXImageCarousel::setSelectedIndex(int index) {
    selectedIndex_ = index;
    setNeedsLayout();
}

void HXImageCarousel::tappedImage(UIView* sender) {
    auto d = delegate_.lock();
    if (!d || !sender) return;
    auto* parent = dynamic_cast<HXImageView*>(sender->superviewPointer());
    if (!parent) return;
    const auto& list = items();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == parent) {
            d->imageCarouselPickedImageAtIndex(*this, int(i));
            return;
        }
    }
}

void HXImageCarousel::layoutSubviews() {
    HXGenericCarousel::layoutSubviews();
    const auto& list = items();
    if (selectedIndex_ >= 0 && size_t(selectedIndex_) < list.size() &&
        dynamic_cast<UIImageView*>(list[size_t(selectedIndex_)].get()) != nullptr) {
        CGRect item = list[size_t(selectedIndex_)]->frame();
        CGSize bs = deleteButton_->frame().size;
        deleteButton_->setFrame({item.origin.x + item.size.width - (bs.width + 5), item.origin.y + 5, bs.width, bs.height});
        scrollView()->bringSubviewToFront(deleteButton_);
        deleteButton_->setHidden(false);
    } else {
        deleteButton_->setHidden(true);
    }
}
