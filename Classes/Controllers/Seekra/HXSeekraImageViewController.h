#pragma once
// The web image page (tab 1, and the only page of the image-only mode): square thumbnails, three
// to a row; a tap opens the preview, a confirmed picture goes to the search screen.

#include "Classes/Controllers/Seekra/HXSeekraMediaViewController.h"

class HXSeekraImageViewController : public HXSeekraMediaViewController {
public:
    explicit HXSeekraImageViewController(std::shared_ptr<UICollectionViewFlowLayout> layout)
        : HXSeekraMediaViewController(std::move(layout)) {}
    static std::shared_ptr<HXSeekraImageViewController> initWithCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout) {
        return std::make_shared<HXSeekraImageViewController>(std::move(layout));
    }

    void viewDidLoad() override;
    std::string placeholderMediaSearchString() override;

    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                              const NSIndexPath& indexPath) override;
    bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) override;

    bool respondsToConfirmedGIF() const override { return true; }
    void photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string& gifData) override;
    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) override;
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview, std::shared_ptr<UIImage> meme,
                                                       HXMemeSourceObject source) override;

protected:
    int suggestionType() const override { return 0; }
    void sendRequest(const std::string& query, long index, HXSeekraSearchManager::FinishBlock finish) override;
};
