#pragma once
// The paged preview of pictures, library assets or addresses before one is sent; the delegate
// hears which item was confirmed, a meme made from it, or the cancel.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

class HXPhotoPreviewViewController;
class UIImage;

// A picture, a library asset or an address (a remote picture or a pasted GIF).
using HXPreviewItem = std::variant<std::monostate, std::shared_ptr<UIImage>, std::shared_ptr<ALAsset>, HXImageData, std::string>;

class HXPhotoPreviewViewControllerDelegate {
public:
    virtual ~HXPhotoPreviewViewControllerDelegate() = default;
    virtual void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) = 0;
    virtual void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview,
                                                               std::shared_ptr<UIImage> meme, HXMemeSourceObject source) = 0;
    virtual void photoPreviewCancelled(HXPhotoPreviewViewController& preview) = 0;
    // Optional answers.
    virtual bool respondsToConfirmedGIF() const { return false; }
    virtual void photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string& gifData) {
        (void)preview; (void)gifData;
    }
    virtual void photoPreviewVideoPreviewURL(HXPhotoPreviewViewController& preview, const std::string& url) {
        (void)preview; (void)url;
    }
};

class HXPhotoPreviewViewController : public HXBaseViewController {
public:
    HXPhotoPreviewViewController(std::vector<HXPreviewItem> items, size_t index)
        : items_(std::move(items)), index_(index) {}
    static std::shared_ptr<HXPhotoPreviewViewController> initWithImagesOrAssetsOrURLs(std::vector<HXPreviewItem> items,
                                                                                     size_t index) {
        return std::make_shared<HXPhotoPreviewViewController>(std::move(items), index);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithImage(std::shared_ptr<UIImage> image) {
        return initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(image))}, 0);
    }
    static std::shared_ptr<HXPhotoPreviewViewController> initWithURL(std::string url) {
        return initWithImagesOrAssetsOrURLs({HXPreviewItem(std::move(url))}, 0);
    }

    void setDelegate(std::weak_ptr<HXPhotoPreviewViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoPreviewViewControllerDelegate> delegate() const { return delegate_.lock(); }
    const std::vector<HXPreviewItem>& items() const { return items_; }
    size_t currentIndex() const { return index_; }

protected:
    std::weak_ptr<HXPhotoPreviewViewControllerDelegate> delegate_;
    std::vector<HXPreviewItem> items_;
    size_t index_ = 0;
};
