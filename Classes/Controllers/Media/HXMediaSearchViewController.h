#pragma once
// The media search screen: a search bar with the search history and typed suggestions, and below
// it the GIF, web image and web video pages side by side in a paging view with a strip of tab
// labels that follows the paging (or the web image page alone, in image-only mode). The pages
// fetch and show results themselves; a pick reaches the delegate. The screen never closes itself
// after a pick: the page that made it (or the delegate) does.

#include "Classes/Controllers/Giphy/HXMediaSearchResultsViewController.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UIPageViewController.h"
#include "Platform/UIKit/UISearchBar.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Net {
class HTTPClient;
}
class CAGradientLayer;
class HXSeekraImageViewController;
class HXShadowedCenterSpikeView;
class UILabel;

inline constexpr const char* kHXSearchSuggestionBaseURLKey = "HXSearchSuggestionBaseURL";
inline constexpr const char* kHXSearchSuggestionBaseURLDefault = "https://search.huxlo.com/";
inline constexpr const char* kHXSearchHistoryCacheKey = "searchHistoryArrayForMedia";
inline constexpr size_t kHXSearchHistoryStoredEntries = 40;

class HXMediaSearchViewController;
class UIImage;

// The result pages, by their tab index.
enum class HXMediaSearchTab : int { GIF = 0, Image = 1, Video = 2 };

class HXMediaSearchViewControllerDelegate {
public:
    virtual ~HXMediaSearchViewControllerDelegate() = default;
    virtual void mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController& search,
                                                                     std::shared_ptr<UIImage> image,
                                                                     const std::string& sourceURL) {
        (void)search; (void)image; (void)sourceURL;
    }
    virtual void mediaSearchViewControllerDidSelectMediaAtURLFromTab(HXMediaSearchViewController& search,
                                                                     const std::string& url, HXMediaSearchTab tab) {
        (void)search; (void)url; (void)tab;
    }
    virtual void mediaSearchViewControllerDidSelectMediaAtURL(HXMediaSearchViewController& search, const std::string& url) {
        (void)search; (void)url;
    }
    virtual void mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController& search,
                                                                                 std::shared_ptr<UIImage> meme,
                                                                                 HXMemeSourceObject source) {
        (void)search; (void)meme; (void)source;
    }
    virtual void mediaSearchViewControllerSearchBarDidFocus(HXMediaSearchViewController& search) { (void)search; }
    virtual void mediaSearchViewControllerDidRefresh(HXMediaSearchViewController& search) { (void)search; }
};

class HXMediaSearchViewController : public HXBaseViewController,
                                    public HXMediaSearchResultProtocol,
                                    public UISearchBarDelegate,
                                    public UISearchDisplayDelegate,
                                    public UITableViewDataSource,
                                    public UITableViewDelegate,
                                    public UIPageViewControllerDataSource,
                                    public UIPageViewControllerDelegate {
public:
    HXMediaSearchViewController();
    ~HXMediaSearchViewController() override;
    static std::shared_ptr<HXMediaSearchViewController> create() { return std::make_shared<HXMediaSearchViewController>(); }
    void setDelegate(std::weak_ptr<HXMediaSearchViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXMediaSearchViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Only the web image search (the group picture and avatar pickers).
    void setOnlyShowImageSearch(bool only) { onlyShowImageSearch_ = only; }
    bool onlyShowImageSearch() const { return onlyShowImageSearch_; }
    bool hideCancelButton() const { return hideCancelButton_; }
    void setHideCancelButton(bool hide) { hideCancelButton_ = hide; }

    std::shared_ptr<UISearchDisplayController> searchController() const { return searchController_; }
    std::shared_ptr<UISearchBar> searchBar() const { return searchBar_; }
    std::shared_ptr<UIPageViewController> pageController() const { return pageController_; }
    const std::vector<std::shared_ptr<HXMediaSearchResultsViewController>>& pages() const { return pages_; }
    std::shared_ptr<HXSeekraImageViewController> seekraImageController() const { return seekraImageController_; }
    const std::vector<std::shared_ptr<UILabel>>& pageLabels() const { return pageLabels_; }
    std::shared_ptr<HXShadowedCenterSpikeView> pageLabelBackdrop() const { return pageLabelBackdrop_; }
    std::shared_ptr<CAGradientLayer> verticalShadow() const { return verticalShadow_; }
    NSUInteger currentPage() const { return currentPage_; }
    void setCurrentPage(NSUInteger page);
    std::shared_ptr<Net::HTTPClient> httpClient() const { return httpClient_; }
    const std::optional<std::vector<std::string>>& suggestions() const { return suggestions_; }
    const std::vector<std::string>& searchHistory() const { return searchHistory_; }

    // The suggestion service's base, from the setting.
    static std::string suggestionBaseURL();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    void layoutChildViewControllers();
    void layoutLabelsWithXOffset(double x);
    void tappedLabel(NSUInteger tag);
    void updateCurrentPageIndex();
    void maybeShowSuggestions();
    void delayedSearch(const std::string& text);
    void handleSuggestions(const nlohmann::json& response);
    void searchFor(const std::string& text);
    double generalTopInset();

    // HXMediaSearchResultProtocol
    void selectedImageAndSourceURL(std::shared_ptr<UIImage> image, const std::string& sourceURL) override;
    void pickedAssetAndSourceAsset(std::shared_ptr<UIImage> meme, HXMemeSourceObject source) override;
    void didSelectMediaAtURL(const std::string& url) override;

    // The search display and its bar.
    void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) override;
    void searchDisplayControllerWillEndSearch(UISearchDisplayController* controller) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;
    bool searchBarShouldBeginEditing(UISearchBar* searchBar) override;
    void searchBarSearchButtonClicked(UISearchBar* searchBar) override;
    void searchBarTextDidChange(UISearchBar* searchBar, const std::string& searchText) override;
    void searchBarTextDidBeginEditing(UISearchBar* searchBar) override;
    void searchBarTextDidEndEditing(UISearchBar* searchBar) override;
    void searchBarCancelButtonClicked(UISearchBar* searchBar) override;

    // The list of history and suggestions.
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // The text of a row of that list.
    std::string rowText(size_t row) const;

    // Paging.
    std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController* pageViewController, const std::shared_ptr<UIViewController>& viewController) override;
    std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController* pageViewController, const std::shared_ptr<UIViewController>& viewController) override;
    void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
        UIPageViewController* pageViewController, bool finished,
        const std::vector<std::shared_ptr<UIViewController>>& previousViewControllers, bool completed) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;

protected:
    std::weak_ptr<HXMediaSearchViewControllerDelegate> delegate_;
    bool onlyShowImageSearch_ = false;

private:
    std::vector<std::shared_ptr<HXMediaSearchResultsViewController>> conformingPages() const;
    void storeHistory();
    bool hideCancelButton_ = false;
    std::shared_ptr<UISearchBar> searchBar_;
    std::shared_ptr<UISearchDisplayController> searchController_;
    std::shared_ptr<UIPageViewController> pageController_;
    std::vector<std::shared_ptr<HXMediaSearchResultsViewController>> pages_;
    std::shared_ptr<HXSeekraImageViewController> seekraImageController_;
    std::vector<std::shared_ptr<UILabel>> pageLabels_;
    std::shared_ptr<HXShadowedCenterSpikeView> pageLabelBackdrop_;
    std::shared_ptr<CAGradientLayer> verticalShadow_;
    NSUInteger currentPage_ = 0;
    std::shared_ptr<Net::HTTPClient> httpClient_;
    std::optional<std::vector<std::string>> suggestions_;
    std::vector<std::string> searchHistory_;
    std::string rememberedText_;
    int debounceTag_ = 0;
};
