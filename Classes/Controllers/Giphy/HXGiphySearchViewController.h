#pragma once
// The GIF page (tab 0): a waterfall of GIFs in columns of one width, each keeping its aspect. The
// curated GIFs before any search; a search fetches 50 at a time and the next 50 near the end.
// Only cells on screen download, and only wholly visible ones play.

#include "Classes/Controllers/Giphy/HXGiphySearchManager.h"
#include "Classes/Controllers/Giphy/HXMediaSearchResultsViewController.h"
#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"
#include "Platform/UIKit/UICollectionViewWaterfallLayout.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace Net {
class HTTPClient;
}

inline constexpr const char* kHXGiphyCellIdentifier = "GIPHYCELL";
inline constexpr long kHXGiphyResultsPerRequest = 50;
inline constexpr int kHXGiphyMaximumDiscardedResponses = 3;

class HXGiphySearchViewController : public HXMediaSearchResultsViewController,
                                    public HXPhotoPreviewViewControllerDelegate,
                                    public UICollectionViewDelegateWaterfallLayout {
public:
    explicit HXGiphySearchViewController(std::shared_ptr<UICollectionViewWaterfallLayout> layout);
    static std::shared_ptr<HXGiphySearchViewController> initWithCollectionViewLayout(
        std::shared_ptr<UICollectionViewWaterfallLayout> layout) {
        return std::make_shared<HXGiphySearchViewController>(std::move(layout));
    }

    const std::vector<std::shared_ptr<HXGiphySearchResult>>& searchResults() const { return searchResults_; }
    const std::optional<std::string>& selectedURL() const { return selectedURL_; }
    std::shared_ptr<HXGiphySearchManager> searchManager() const { return searchManager_; }
    int preferredVariation() const { return preferredVariation_; }
    const std::optional<nlohmann::json>& suggestions() const { return suggestions_; }
    bool hasMoreResults() const { return hasMoreResults_; }
    bool isLoading() const { return isLoading_; }
    long lastIndexRequested() const { return lastIndexRequested_; }
    int numberOfDiscardedResponses() const { return numberOfDiscardedResponses_; }
    std::shared_ptr<UICollectionViewWaterfallLayout> waterfallLayout() const { return waterfallLayout_; }
    // The downloads started for cells on screen.
    std::shared_ptr<Net::HTTPClient> gifDownloadQueue() const { return gifDownloadQueue_; }
    size_t numberOfResults() const override { return searchResults_.size(); }

    // The header image, decoded once for the process.
    static void primeHeaderImage();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void updateMediaSearchWithString(const std::string& text) override;
    void clearMediaSearchResults() override;
    void loadSuggestions() override;
    std::shared_ptr<UIImage> imageForHeader() override;
    std::string placeholderMediaSearchString() override;

    void performSearchWithQueryLimitOffset(const std::string& query, long limit, long offset);
    void updateWaterfallLayoutWithOrientation(UIInterfaceOrientation orientation);
    void startAnimatingVisibleCells();
    static std::vector<NSIndexPath> indexPathsWithRange(size_t location, size_t length);

    double collectionViewLayoutHeightForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewWaterfallLayout* layout,
                                                        const NSIndexPath& indexPath) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                              const NSIndexPath& indexPath) override;
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView* collectionView,
                                                              const std::shared_ptr<UICollectionViewCell>& cell,
                                                              const NSIndexPath& indexPath) override;
    bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    void scrollViewWillBeginDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    void mediaSearchFooterViewDidTap(HXMediaSearchFooterView& footer) override;

    bool respondsToConfirmedGIF() const override { return true; }
    void photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string& gifData) override;
    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) override;
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview, std::shared_ptr<UIImage> meme,
                                                       HXMemeSourceObject source) override;
    void photoPreviewCancelled(HXPhotoPreviewViewController& preview) override;

    // The item height when a result's rendition has no usable size: a square.
    double fallbackItemHeight() const { return waterfallLayout_->itemWidth; }

protected:
    void clearResults() override { searchResults_.clear(); }

private:
    void handleAnswer(std::optional<std::vector<std::shared_ptr<HXGiphySearchResult>>> records, bool hasMore,
                      std::optional<HXSearchError> error, const std::string& query, long limit, long offset);
    void setHeaderHeight(double height);
    std::vector<std::shared_ptr<HXGiphySearchResult>> searchResults_;
    std::optional<std::string> selectedURL_;
    std::shared_ptr<HXGiphySearchManager> searchManager_;
    int preferredVariation_ = HXGiphyImageVariationFixedWidthDownsampled;
    std::optional<nlohmann::json> suggestions_;
    bool hasMoreResults_ = false;
    bool isLoading_ = false;
    long lastIndexRequested_ = 0;
    long lastOffsetRequested_ = 0;
    int numberOfDiscardedResponses_ = 0;
    std::shared_ptr<Net::HTTPClient> gifDownloadQueue_;
    std::shared_ptr<UICollectionViewWaterfallLayout> waterfallLayout_;
    unsigned searchGeneration_ = 0;
};
