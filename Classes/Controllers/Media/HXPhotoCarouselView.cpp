#include "Classes/Controllers/Media/HXPhotoCarouselView.h"

#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImagePickerController.h"

#include <algorithm>
#include <cmath>

namespace {

UIColorPtr stripBlue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }

// The strip's two end buttons: an icon in the strip's blue inside an outline of the same colour,
// rounded on the strip's outer side, sized to match the items' height.
class HXStripButton : public UIButton {
public:
    HXStripButton(const std::string& icon, HXCornerRadiuses radii) : UIButton(CGRectZero, UIButtonTypeCustom), radii_(radii) {
        setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(icon, {26, 26}, stripBlue()),
                         UIControlStateNormal);
        setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(icon, {26, 26}, UIColor::whiteColor()),
                         UIControlStateHighlighted);
        setBackgroundColor(UIColor::clearColor());
        setOpaque(false);
    }
    CGSize override_{65, 75};
    CGSize sizeThatFits(CGSize) const override { return override_; }
    void setHighlighted(bool h) override {
        UIButton::setHighlighted(h);
        setNeedsDisplay();
    }
    void drawRect(CGRect) override {
        auto ctx = UIGraphicsGetCurrentContext();
        if (!ctx) return;
        CGRect b = CGRectInset(bounds(), 0.5, 0.5);
        auto path = UIViewHXAdditions::newRoundedPathForRectWithCornerRadiuses(b, radii_);
        auto blue = stripBlue()->CGColor();
        if (isHighlighted()) {
            ctx->setFillColor(blue);
            ctx->fillPath(*path);
        }
        ctx->setStrokeColor(blue);
        ctx->setLineWidth(1);
        ctx->addPath(*path);
        ctx->strokePath();
    }

private:
    HXCornerRadiuses radii_;
};

std::shared_ptr<ALAsset> assetOf(const HXPhotoCarouselItem& item) {
    if (auto p = std::get_if<std::shared_ptr<ALAsset>>(&item)) return *p;
    return nullptr;
}

std::shared_ptr<UIImage> imageOf(const HXPhotoCarouselItem& item) {
    if (auto p = std::get_if<std::shared_ptr<UIImage>>(&item)) return *p;
    if (auto d = std::get_if<HXImageData>(&item)) {
        return UIImage::imageWithData(std::vector<std::uint8_t>(d->bytes.begin(), d->bytes.end()));
    }
    return nullptr;
}

}  // namespace

HXPhotoCarouselView::HXPhotoCarouselView(CGRect frame) : UIView(frame) {
    HXAssetManager::sharedInstance().maybeLoadSavedPhotoAssets();
    assets_.reserve(HXAssetManager::kSavedPhotosLimit);
    cameraButton_ = std::make_shared<HXStripButton>("camera.pdf", HXCornerRadiuses{3, 0, 0, 3});
    photoLibraryButton_ = std::make_shared<HXStripButton>("gallerySelected.pdf", HXCornerRadiuses{0, 3, 3, 0});
    imageCarousel_ = HXImageCarousel::initWithFrame(CGRectZero);
    imageCarousel_->setItemPadding(4);
    imageCarousel_->setClipsToBounds(false);
    imageCarousel_->scrollView()->setClipsToBounds(false);

    auto grey = UIColor::colorWithRedGreenBlueAlpha(0.431, 0.435, 0.446, 1);
    photoAccessTitle_ = UILabel::create();
    photoAccessTitle_->setText(NSLocalizedString("Photo Library Access"));
    photoAccessTitle_->setNumberOfLines(0);
    photoAccessTitle_->setTextAlignment(NSTextAlignmentCenter);
    photoAccessTitle_->setFont(UIFont::boldSystemFontOfSize(16));
    photoAccessTitle_->setBackgroundColor(UIColor::clearColor());
    photoAccessTitle_->setTextColor(grey);
    photoAccessDescription_ = UILabel::create();
    photoAccessDescription_->setText(NSLocalizedString(
        "To share photos, please allow Huxlo to access your photo library. You can do this in the Settings application "
        "under Privacy > Photos > Huxlo \"On\""));
    photoAccessDescription_->setNumberOfLines(0);
    photoAccessDescription_->setTextAlignment(NSTextAlignmentCenter);
    photoAccessDescription_->setFont(UIFont::systemFontOfSize(13));
    photoAccessDescription_->setTextColor(grey);
    photoAccessDescription_->setBackgroundColor(UIColor::clearColor());

    addSubview(imageCarousel_);
    addSubview(photoAccessTitle_);
    addSubview(photoAccessDescription_);
    setBackgroundColor(UIColor::clearColor());
}

std::shared_ptr<HXPhotoCarouselView> HXPhotoCarouselView::create() {
    auto strip = std::make_shared<HXPhotoCarouselView>();
    strip->start();
    return strip;
}

// What needs the strip as a shared object: the carousel's delegate and the observation.
void HXPhotoCarouselView::start() {
    if (started_) return;
    started_ = true;
    imageCarousel_->setDelegate(sharedAs<HXPhotoCarouselView>());
    std::weak_ptr<HXPhotoCarouselView> weak = sharedAs<HXPhotoCarouselView>();
    NSNotificationCenter::defaultCenter().addObserver(this, kHXAssetManagerLoadedSavedPhotoAssets, nullptr,
                                                      [weak](const NSNotification&) {
                                                          if (auto me = weak.lock()) me->assetsChanged();
                                                      });
    loadSavedPhotoAssets();
    maybeShowRestrcitedPhotoLabels();
}

HXPhotoCarouselView::~HXPhotoCarouselView() { NSNotificationCenter::defaultCenter().removeObserver(this); }

bool HXPhotoCarouselView::cameraExists() const {
    return UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
}

std::vector<HXPhotoCarouselItem> HXPhotoCarouselView::assets() const {
    std::vector<HXPhotoCarouselItem> items;
    for (const auto& a : assets_) items.emplace_back(a);
    return items;
}

void HXPhotoCarouselView::setButtonHeights(double h) {
    for (const auto& b : {cameraButton_, photoLibraryButton_}) {
        if (auto strip = std::dynamic_pointer_cast<HXStripButton>(b)) strip->override_ = {65, h};
    }
}

void HXPhotoCarouselView::loadSavedPhotoAssets() {
    auto& manager = HXAssetManager::sharedInstance();
    auto saved = manager.savedPhotoAssets();
    setButtonHeights(manager.hasSavedPhotoPreviews() ? 100 : 75);
    assets_.clear();
    assetOfView_.clear();
    imageCarousel_->clearItems();
    imageCarousel_->forgetInsertedImage();
    imageCarousel_->setSelectedIndex(-1);
    firstImageIsNonCarousel_ = false;
    if (cameraExists()) imageCarousel_->addItem(cameraButton_);
    selected_ = {};
    fromCamera_ = false;
    if (saved && !saved->empty()) {
        assets_ = *saved;
        for (const auto& asset : assets_) {
            if (auto view = imageCarousel_->addAsset(asset)) assetOfView_[view.get()] = asset;
        }
        imageCarousel_->addItem(photoLibraryButton_);
        imageCarousel_->scrollView()->scrollRectToVisibleAnimated({0, 0, 1, 1}, true);
        if (auto d = delegate()) d->photoCarouselStatusChanged(*this);
    } else if (manager.hasPhotoStream()) {
        imageCarousel_->addItem(photoLibraryButton_);
    }
}

int HXPhotoCarouselView::itemIndexOfView(const UIView* view) const {
    const auto& items = imageCarousel_->items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].get() == view) return int(i);
    }
    return -1;
}

int HXPhotoCarouselView::correctedAssetIndexForIndex(int index) {
    if (index < 0 || size_t(index) >= assets_.size()) return -1;
    // A picture inserted from elsewhere that is still selected leaves first, as any new selection
    // replaces it; the asset's place is read after that.
    if (imageCarousel_->hasInsertedImage() && *imageCarousel_->insertedImageIndex() == imageCarousel_->selectedIndex()) {
        imageCarousel_->maybeRemoveInsertedImage(imageCarousel_->selectedIndex());
    }
    const auto& asset = assets_[size_t(index)];
    for (const auto& [view, a] : assetOfView_) {
        if (a == asset) return itemIndexOfView(view);
    }
    return -1;
}

void HXPhotoCarouselView::setSelectedAssetFromCamera(HXPhotoCarouselItem item, bool fromCamera) {
    int c = cameraExists() ? 1 : 0;
    if (auto asset = assetOf(item)) {
        auto it = std::find_if(assets_.begin(), assets_.end(), [&](const auto& a) { return a->url() == asset->url(); });
        if (it != assets_.end()) {
            int index = correctedAssetIndexForIndex(int(it - assets_.begin()));
            selected_ = *it;
            fromCamera_ = fromCamera;
            imageCarousel_->setSelectedIndex(index);
            imageCarousel_->scrollToItemAtIndexAnimated(index, false);
            maybeShowRestrcitedPhotoLabels();
            return;
        }
        std::shared_ptr<UIImage> full;
        if (auto bitmap = asset->thumbnail(1136)) full = UIImage::imageWithBitmap(*bitmap);
        auto scaled = UIImageHXAdditions::scaleAndRotateToHeightExceptForExtremeRatios(full, 100);
        imageCarousel_->insertImageAtIndexFromCamera(scaled, c, fromCamera);
    } else if (auto image = imageOf(item)) {
        imageCarousel_->insertImageAtIndexFromCamera(image, c, fromCamera);
    } else {
        return;
    }
    // Set after the insertion: removing an earlier inserted picture clears the selection first.
    selected_ = std::move(item);
    fromCamera_ = fromCamera;
    firstImageIsNonCarousel_ = true;
    imageCarousel_->scrollView()->scrollRectToVisibleAnimated({0, 0, 1, 1}, true);
    maybeShowRestrcitedPhotoLabels();
}

void HXPhotoCarouselView::clearSelection() {
    selected_ = {};
    fromCamera_ = false;
    int index = imageCarousel_->selectedIndex();
    const auto& items = imageCarousel_->items();
    // Only an inserted picture leaves the strip; a saved photo stays where it is.
    if (firstImageIsNonCarousel_ && index >= 0 && size_t(index) < items.size() && !assetOfView_.count(items[size_t(index)].get()) &&
        items[size_t(index)] != cameraButton_ && items[size_t(index)] != photoLibraryButton_) {
        imageCarousel_->removeImageAtIndex(index);
        if (imageCarousel_->insertedImageIndex() == index) imageCarousel_->forgetInsertedImage();
    }
    imageCarousel_->setSelectedIndex(-1);
    firstImageIsNonCarousel_ = false;
    for (const auto& v : imageCarousel_->items()) {
        if (!assetOfView_.count(v.get()) && v != cameraButton_ && v != photoLibraryButton_) firstImageIsNonCarousel_ = true;
    }
    maybeLoadUnnoticedAssetChanges();
    maybeShowRestrcitedPhotoLabels();
}

void HXPhotoCarouselView::assetsChanged() {
    if (hasSelectedAsset()) {
        hasUnnoticedAssetChanges_ = true;
        return;
    }
    loadSavedPhotoAssets();
    maybeShowRestrcitedPhotoLabels();
}

void HXPhotoCarouselView::maybeLoadUnnoticedAssetChanges() {
    if (!hasUnnoticedAssetChanges_) return;
    hasUnnoticedAssetChanges_ = false;
    loadSavedPhotoAssets();
}

void HXPhotoCarouselView::maybeShowRestrcitedPhotoLabels() {
    bool show = HXAssetManager::sharedInstance().authorizationStatus() == ALAuthorizationStatus::Denied && !hasSelectedAsset();
    photoAccessTitle_->setHidden(!show);
    photoAccessDescription_->setHidden(!show);
}

void HXPhotoCarouselView::imageCarouselPickedImageAtIndex(HXImageCarousel& carousel, int index) {
    const auto& items = carousel.items();
    if (index >= 0 && size_t(index) < items.size()) {
        auto it = assetOfView_.find(items[size_t(index)].get());
        if (it != assetOfView_.end()) {
            if (auto d = delegate()) d->photoCarouselSelectedPhotoWithView(*this, HXPhotoCarouselItem(it->second), items[size_t(index)].get());
        }
    }
    maybeShowRestrcitedPhotoLabels();
}

void HXPhotoCarouselView::imageCarouselClearedImageAtIndex(HXImageCarousel&, int) {
    clearSelection();
    if (auto d = delegate()) d->photoCarouselStatusChanged(*this);
    maybeShowRestrcitedPhotoLabels();
}

void HXPhotoCarouselView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGRect n{b.origin.x + 20, b.origin.y + 10, b.size.width - 40, b.size.height - 20};
    if (cameraExists()) {
        n.origin.x += 70;
        n.size.width -= 70;
    }
    imageCarousel_->setFrame({b.origin.x + 8, b.origin.y, b.size.width - 16, b.size.height});
    photoAccessTitle_->setFrame({0, 0, n.size.width, 600});
    photoAccessTitle_->sizeToFit();
    photoAccessDescription_->setFrame({0, 0, n.size.width, 600});
    photoAccessDescription_->sizeToFit();
    double a = photoAccessTitle_->frame().size.height, d = photoAccessDescription_->frame().size.height;
    double y0 = std::floor((n.size.height - (a + d + 3)) * 0.5);
    photoAccessTitle_->setFrame({n.origin.x, n.origin.y + y0, n.size.width, a});
    photoAccessDescription_->setFrame({n.origin.x, n.origin.y + y0 + a + 3, n.size.width, d});
}
