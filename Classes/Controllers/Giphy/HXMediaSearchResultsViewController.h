#pragma once
// The base of every media search result page: one section of results in a collection view, a
// header naming what is shown (the search text, or the curated list's title) with an optional
// small image, and a footer showing loading, the end, or a failure to tap for a retry. The search
// screen drives every page through HXMediaSearchProtocol; pages report picks to it through
// HXMediaSearchResultProtocol.

#include "Classes/Controllers/Giphy/HXMediaSearchFooterView.h"
#include "Classes/Controllers/Giphy/HXMediaSearchHeaderView.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/UIKit/UICollectionViewController.h"

#include <memory>
#include <optional>
#include <string>

class UIImage;

inline constexpr const char* kHXMediaSearchFooterIdentifier = "HX_FOOTER_VIEW";
inline constexpr const char* kHXMediaSearchHeaderIdentifier = "HX_HEADER_VIEW";

// How a page hands a pick to the search screen.
class HXMediaSearchResultProtocol {
public:
    virtual ~HXMediaSearchResultProtocol() = default;
    virtual void selectedImageAndSourceURL(std::shared_ptr<UIImage> image, const std::string& sourceURL) = 0;
    virtual void pickedAssetAndSourceAsset(std::shared_ptr<UIImage> meme, HXMemeSourceObject source) = 0;
    virtual void didSelectMediaAtURL(const std::string& url) = 0;
};

// What the search screen asks of every page.
class HXMediaSearchProtocol {
public:
    virtual ~HXMediaSearchProtocol() = default;
    virtual void clearMediaSearchResults() = 0;
    virtual void updateMediaSearchWithString(const std::string& text) = 0;
    virtual std::string placeholderMediaSearchString() = 0;
    virtual std::shared_ptr<UIImage> imageForHeader() = 0;
    virtual void loadSuggestions() = 0;
};

class HXMediaSearchResultsViewController : public UICollectionViewController,
                                           public HXMediaSearchProtocol,
                                           public HXMediaSearchFooterViewDelegate {
public:
    explicit HXMediaSearchResultsViewController(std::shared_ptr<UICollectionViewLayout> layout)
        : UICollectionViewController(std::move(layout)) {}

    std::weak_ptr<HXMediaSearchResultProtocol> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<HXMediaSearchResultProtocol> delegate) { delegate_ = std::move(delegate); }
    const std::optional<std::string>& keyword() const { return keyword_; }
    const std::optional<std::string>& suggestionsTitle() const { return suggestionsTitle_; }
    void setSuggestionsTitle(std::optional<std::string> title) { suggestionsTitle_ = std::move(title); }
    int footerState() const { return footerState_; }
    virtual void setFooterState(int state);
    std::shared_ptr<HXMediaSearchHeaderView> headerView() const { return headerView_.lock(); }
    std::shared_ptr<HXMediaSearchFooterView> footerView() const { return footerView_.lock(); }
    void setPreferredContentSizeForViewInPopover(CGSize size) { setContentSizeForViewInPopover(size); }
    virtual size_t numberOfResults() const = 0;

    // HXMediaSearchProtocol: the shared part.
    void clearMediaSearchResults() override;
    void updateMediaSearchWithString(const std::string& text) override;
    std::shared_ptr<UIImage> imageForHeader() override { return nullptr; }
    void loadSuggestions() override {}

    void mediaSearchFooterViewDidTap(HXMediaSearchFooterView& footer) override { (void)footer; }

    NSInteger collectionViewNumberOfItemsInSection(UICollectionView* collectionView, NSInteger section) override;
    std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* collectionView, const std::string& kind, const NSIndexPath& indexPath) override;

protected:
    // Empties the page's own list of results.
    virtual void clearResults() = 0;
    // Registers the header and footer classes for the layout's kinds.
    void registerHeaderAndFooterForKinds(const char* headerKind, const char* footerKind);

    std::optional<std::string> keyword_;
    std::optional<std::string> suggestionsTitle_;
    int footerState_ = HXMediaSearchFooterStateNone;
    std::weak_ptr<HXMediaSearchResultProtocol> delegate_;
    std::weak_ptr<HXMediaSearchHeaderView> headerView_;
    std::weak_ptr<HXMediaSearchFooterView> footerView_;
};
