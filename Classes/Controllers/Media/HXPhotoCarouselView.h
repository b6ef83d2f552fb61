#pragma once
// The composer's photo strip: the camera and photo-library buttons and the newest saved photos,
// one of which (or a picture handed in) can be the selected first item. Its delegate hears of
// taps on an item and of every change of the selection or the content. A notice replaces the
// photos while access to the library is denied.
//
// Each asset item knows its asset, so a tap always reports the photo shown whatever pictures were
// inserted before it, and clearing a selection removes only an inserted picture, never a photo.

#include "Classes/Controllers/Media/HXImageCarousel.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIView.h"

#include <map>
#include <memory>
#include <vector>

class HXPhotoCarouselView;

// What the strip holds: a picture or a library asset.
using HXPhotoCarouselItem = HXUploadImageObject;

class HXPhotoCarouselViewDelegate {
public:
    virtual ~HXPhotoCarouselViewDelegate() = default;
    // The selection or the content changed.
    virtual void photoCarouselStatusChanged(HXPhotoCarouselView& carousel) { (void)carousel; }
    // An item was tapped; the view is its cell.
    virtual void photoCarouselSelectedPhotoWithView(HXPhotoCarouselView& carousel, const HXPhotoCarouselItem& item,
                                                    UIView* cell) { (void)carousel; (void)item; (void)cell; }
};

class HXPhotoCarouselView : public UIView, public HXImageCarouselDelegate {
public:
    explicit HXPhotoCarouselView(CGRect frame = CGRectZero);
    ~HXPhotoCarouselView() override;
    static std::shared_ptr<HXPhotoCarouselView> create();

    void setDelegate(std::weak_ptr<HXPhotoCarouselViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoCarouselViewDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<UIButton>& photoLibraryButton() const { return photoLibraryButton_; }
    const std::shared_ptr<UIButton>& cameraButton() const { return cameraButton_; }
    const std::shared_ptr<HXImageCarousel>& imageCarousel() const { return imageCarousel_; }
    const std::shared_ptr<UILabel>& photoAccessTitle() const { return photoAccessTitle_; }
    const std::shared_ptr<UILabel>& photoAccessDescription() const { return photoAccessDescription_; }

    // The newest saved photos the strip shows, in strip order.
    virtual std::vector<HXPhotoCarouselItem> assets() const;
    const HXPhotoCarouselItem& selectedAsset() const { return selected_; }
    bool hasSelectedAsset() const { return selected_.index() != 0; }
    bool selectedAssetIsFromCamera() const { return fromCamera_; }
    // Shows a picture or an asset as the selected item; the flag marks camera shots.
    virtual void setSelectedAssetFromCamera(HXPhotoCarouselItem item, bool fromCamera);
    // Drops the selection without telling the delegate.
    virtual void clearSelection();

    void loadSavedPhotoAssets();
    int correctedAssetIndexForIndex(int index);
    void assetsChanged();
    void maybeLoadUnnoticedAssetChanges();
    void maybeShowRestrcitedPhotoLabels();
    bool cameraExists() const;

    void imageCarouselPickedImageAtIndex(HXImageCarousel& carousel, int index) override;
    void imageCarouselClearedImageAtIndex(HXImageCarousel& carousel, int index) override;
    void layoutSubviews() override;

protected:
    std::weak_ptr<HXPhotoCarouselViewDelegate> delegate_;
    std::shared_ptr<UIButton> photoLibraryButton_, cameraButton_;
    HXPhotoCarouselItem selected_;
    bool fromCamera_ = false;

private:
    void start();
    int itemIndexOfView(const UIView* view) const;
    void setButtonHeights(double h);

    std::vector<std::shared_ptr<ALAsset>> assets_;
    // Each asset item view and the asset it shows.
    std::map<const UIView*, std::shared_ptr<ALAsset>> assetOfView_;
    std::shared_ptr<HXImageCarousel> imageCarousel_;
    std::shared_ptr<UILabel> photoAccessTitle_, photoAccessDescription_;
    bool firstImageIsNonCarousel_ = false;
    bool hasUnnoticedAssetChanges_ = false;
    bool started_ = false;
};
