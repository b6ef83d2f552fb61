#pragma once
// The web video page (tab 2): two videos to a row with title, host and running time; a tap opens
// the preview, a confirmed video goes to the search screen as its play address.

#include "Classes/Controllers/Seekra/HXSeekraMediaViewController.h"

class HXSeekraVideoViewController : public HXSeekraMediaViewController {
public:
    explicit HXSeekraVideoViewController(std::shared_ptr<UICollectionViewFlowLayout> layout)
        : HXSeekraMediaViewController(std::move(layout)) {}
    static std::shared_ptr<HXSeekraVideoViewController> initWithCollectionViewLayout(std::shared_ptr<UICollectionViewFlowLayout> layout) {
        return std::make_shared<HXSeekraVideoViewController>(std::move(layout));
    }

    void viewDidLoad() override;
    std::string placeholderMediaSearchString() override;

    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                              const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) override;

    void photoPreviewVideoPreviewURL(HXPhotoPreviewViewController& preview, const std::string& url) override;
    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) override;
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview, std::shared_ptr<UIImage> meme,
                                                       HXMemeSourceObject source) override;
    void photoPreviewCancelled(HXPhotoPreviewViewController& preview) override;

protected:
    int suggestionType() const override { return 1; }
    void sendRequest(const std::string& query, long index, HXSeekraSearchManager::FinishBlock finish) override;
};
