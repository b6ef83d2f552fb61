#pragma once
// What the web image and web video pages share: the search through the web media client, paging
// by index as the person scrolls, re-asking when a page came back with nothing new, the footer
// and header states, the curated list before any search, and the preview a tap opens.

#include "Classes/Controllers/Giphy/HXMediaSearchResultsViewController.h"
#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"
#include "Classes/Controllers/Seekra/HXSeekraSearchManager.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

inline constexpr const char* kHXSeekraCellIdentifier = "SEEKRA_IMAGE";
inline constexpr int kHXSeekraResultsPerRequest = 48;
inline constexpr int kHXSeekraRetryLimit = 3;

class HXSeekraMediaViewController : public HXMediaSearchResultsViewController, public HXPhotoPreviewViewControllerDelegate {
public:
    explicit HXSeekraMediaViewController(std::shared_ptr<UICollectionViewFlowLayout> layout);

    std::shared_ptr<UICollectionViewFlowLayout> imageLayout() const { return imageLayout_; }
    const std::vector<std::shared_ptr<HXSeekraMedia>>& searchResults() const { return searchResults_; }
    std::shared_ptr<HXSeekraMedia> selectedMedia() const { return selectedMedia_; }
    std::shared_ptr<UIImage> placeHolder() const { return placeHolder_; }
    long index() const { return index_; }
    bool isSearching() const { return isSearching_; }
    const std::optional<nlohmann::json>& suggestions() const { return suggestions_; }
    std::shared_ptr<HXUniqueURLSet> uniqueURLS();
    std::shared_ptr<HXSeekraSearchManager> seekraSearchManager() const { return seekraSearchManager_; }
    int retryAttempt() const { return retryAttempt_; }
    size_t numberOfResults() const override { return searchResults_.size(); }

    void viewDidLoad() override;

    void updateMediaSearchWithString(const std::string& text) override;
    void clearMediaSearchResults() override;
    void loadSuggestions() override;
    std::shared_ptr<UIImage> imageForHeader() override;

    void seekraSearch();
    void handleSuccessfulSearchHasMoreNextIndex(const std::vector<std::shared_ptr<HXSeekraMedia>>& records, bool hasMore,
                                                long nextIndex);
    void handleFailedSearch(const std::optional<HXSearchError>& error);
    void mediaSearchFooterViewDidTap(HXMediaSearchFooterView& footer) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    void photoPreviewCancelled(HXPhotoPreviewViewController& preview) override;

protected:
    // The kind of the page: 0 image, 1 video (the curated list's kinds).
    virtual int suggestionType() const = 0;
    virtual void sendRequest(const std::string& query, long index, HXSeekraSearchManager::FinishBlock finish) = 0;
    // The analytics event of a pick, "_Curated" appended when it came from the curated list.
    std::string selectEventName(const std::string& base) const;
    // Closes the preview together with the search screen.
    static void dismissPreviewAndSearch(HXPhotoPreviewViewController& preview);
    void presentPreview(const std::shared_ptr<HXPhotoPreviewViewController>& preview, bool pushOnPad);
    void clearResults() override { searchResults_.clear(); }
    void setHeaderHeight(double height);

    std::shared_ptr<UICollectionViewFlowLayout> imageLayout_;
    std::vector<std::shared_ptr<HXSeekraMedia>> searchResults_;
    std::shared_ptr<HXSeekraMedia> selectedMedia_;
    std::shared_ptr<UIImage> placeHolder_;
    long index_ = 0;
    bool isSearching_ = false;
    std::optional<nlohmann::json> suggestions_;
    std::shared_ptr<HXUniqueURLSet> uniqueURLS_;
    std::shared_ptr<HXSeekraSearchManager> seekraSearchManager_;
    int retryAttempt_ = 0;
    // Bumped by every clearing, so that an answer for an earlier search is dropped.
    unsigned searchGeneration_ = 0;
};
