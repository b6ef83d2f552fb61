#pragma once
// The composer's photo strip: the camera and photo-library buttons and the newest saved photos,
// one of which (or a picture handed in) can be the selected first item. Its delegate hears of
// taps on an item and of every change of the selection or the content.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIView.h"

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

class HXPhotoCarouselView : public UIView {
public:
    explicit HXPhotoCarouselView(CGRect frame = CGRectZero) : UIView(frame) {
        photoLibraryButton_ = UIButton::create();
        cameraButton_ = UIButton::create();
    }
    static std::shared_ptr<HXPhotoCarouselView> create() { return std::make_shared<HXPhotoCarouselView>(); }

    void setDelegate(std::weak_ptr<HXPhotoCarouselViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoCarouselViewDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<UIButton>& photoLibraryButton() const { return photoLibraryButton_; }
    const std::shared_ptr<UIButton>& cameraButton() const { return cameraButton_; }

    // The strip's items in order (the selection first while there is one).
    virtual std::vector<HXPhotoCarouselItem> assets() const {
        std::vector<HXPhotoCarouselItem> items;
        if (hasSelectedAsset()) items.push_back(selected_);
        return items;
    }
    const HXPhotoCarouselItem& selectedAsset() const { return selected_; }
    bool hasSelectedAsset() const { return selected_.index() != 0; }
    bool selectedAssetIsFromCamera() const { return fromCamera_; }
    // Shows a picture or an asset as the selected first item; the flag marks camera shots.
    virtual void setSelectedAssetFromCamera(HXPhotoCarouselItem item, bool fromCamera) {
        selected_ = std::move(item);
        fromCamera_ = fromCamera;
    }
    // Drops the selection without telling the delegate.
    virtual void clearSelection() {
        selected_ = {};
        fromCamera_ = false;
    }

protected:
    std::weak_ptr<HXPhotoCarouselViewDelegate> delegate_;
    std::shared_ptr<UIButton> photoLibraryButton_, cameraButton_;
    HXPhotoCarouselItem selected_;
    bool fromCamera_ = false;
};
