#pragma once
// The photo library's album list; a pick in it (or in an album under it) reaches the delegate.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/System/ALAssetsLibrary.h"

#include <memory>

class HXPhotoLibraryViewController;
class UIImage;

class HXPhotoLibraryViewControllerDelegate {
public:
    virtual ~HXPhotoLibraryViewControllerDelegate() = default;
    virtual void photoLibraryDidPickAsset(HXPhotoLibraryViewController& library, std::shared_ptr<ALAsset> asset) = 0;
    virtual void photoLibraryDidPickMemeImageWithSourceImage(HXPhotoLibraryViewController& library,
                                                             std::shared_ptr<UIImage> meme, HXMemeSourceObject source) = 0;
};

class HXPhotoLibraryViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXPhotoLibraryViewController> create() { return std::make_shared<HXPhotoLibraryViewController>(); }
    void setDelegate(std::weak_ptr<HXPhotoLibraryViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoLibraryViewControllerDelegate> delegate() const { return delegate_.lock(); }

protected:
    std::weak_ptr<HXPhotoLibraryViewControllerDelegate> delegate_;
};

// The screen of one album under the library screen.
class HXPhotoAlbumViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXPhotoAlbumViewController> create() { return std::make_shared<HXPhotoAlbumViewController>(); }
};
