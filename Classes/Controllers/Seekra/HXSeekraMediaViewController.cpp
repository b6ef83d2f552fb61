#include "Classes/Controllers/Seekra/HXSeekraMediaViewController.h"

#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"

HXSeekraMediaViewController::HXSeekraMediaViewController(std::shared_ptr<UICollectionViewFlowLayout> layout)
    : HXMediaSearchResultsViewController(layout), imageLayout_(layout), seekraSearchManager_(HXSeekraSearchManager::create()) {}

std::shared_ptr<HXUniqueURLSet> HXSeekraMediaViewController::uniqueURLS() {
    if (!uniqueURLS_) uniqueURLS_ = HXUniqueURLSet::create();
    return uniqueURLS_;
}

void HXSeekraMediaViewController::viewDidLoad() {
    HXMediaSearchResultsViewController::viewDidLoad();
    auto view = collectionView();
    double width = view->bounds().size.width;
    imageLayout_->sectionInset = {5, 5, 5, 5};
    imageLayout_->minimumInteritemSpacing = 5;
    imageLayout_->minimumLineSpacing = 5;
    imageLayout_->headerReferenceSize = {width, 0};
    imageLayout_->footerReferenceSize = {width, 88};
    registerHeaderAndFooterForKinds(UICollectionElementKindSectionHeader, UICollectionElementKindSectionFooter);
    view->setBackgroundColor(UIColor::whiteColor());
    placeHolder_ = UIImageHXAdditions::imageWithColor(UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1));
    setFooterState(HXMediaSearchFooterStateNone);
}

void HXSeekraMediaViewController::setHeaderHeight(double height) {
    imageLayout_->headerReferenceSize = {collectionView()->bounds().size.width, height};
    imageLayout_->invalidateLayout();
}

void HXSeekraMediaViewController::updateMediaSearchWithString(const std::string& text) {
    HXMediaSearchResultsViewController::updateMediaSearchWithString(text);
    index_ = 0;
    seekraSearch();
}

void HXSeekraMediaViewController::clearMediaSearchResults() {
    uniqueURLS()->removeAllObjects();
    retryAttempt_ = 0;
    // Answers still out belong to the search that is being cleared.
    ++searchGeneration_;
    isSearching_ = false;
    HXMediaSearchResultsViewController::clearMediaSearchResults();
}

void HXSeekraMediaViewController::loadSuggestions() {
    if (!suggestions_ || keyword_ || isSearching_) return;
    isSearching_ = true;
    nlohmann::json entries = suggestions_->is_object() && suggestions_->contains("suggestions") ? (*suggestions_)["suggestions"]
                                                                                               : nlohmann::json::array();
    auto records = HXSeekraSearchManager::processCuratedContent(entries);
    handleSuccessfulSearchHasMoreNextIndex(records, true, 0);
}

std::shared_ptr<UIImage> HXSeekraMediaViewController::imageForHeader() {
    if (!keyword_) return nullptr;
    return UIImage::imageNamed("seekraPowered");
}

void HXSeekraMediaViewController::seekraSearch() {
    isSearching_ = true;
    setFooterState(HXMediaSearchFooterStateLoading);
    std::weak_ptr<HXSeekraMediaViewController> weak = sharedAs<HXSeekraMediaViewController>();
    unsigned generation = searchGeneration_;
    sendRequest("'" + keyword_.value_or("") + "'", index_,
                [weak, generation](auto records, bool hasMore, long nextIndex, auto error) {
                    auto me = weak.lock();
                    // A page that has gone, or has moved on to another search, takes nothing from it.
                    if (!me || generation != me->searchGeneration_) return;
                    if (error) return me->handleFailedSearch(error);
                    std::vector<std::shared_ptr<HXSeekraMedia>> got = records.value_or(std::vector<std::shared_ptr<HXSeekraMedia>>{});
                    if (++me->retryAttempt_ >= kHXSeekraRetryLimit) {
                        // The last of the re-asks: what it found is shown; only nothing at all is a failure.
                        if (got.empty()) return me->handleFailedSearch(std::nullopt);
                        return me->handleSuccessfulSearchHasMoreNextIndex(got, hasMore, nextIndex);
                    }
                    if (hasMore && got.empty()) {
                        me->index_ = nextIndex;
                        return me->seekraSearch();
                    }
                    me->handleSuccessfulSearchHasMoreNextIndex(got, hasMore, nextIndex);
                });
}

void HXSeekraMediaViewController::handleSuccessfulSearchHasMoreNextIndex(const std::vector<std::shared_ptr<HXSeekraMedia>>& records,
                                                                         bool hasMore, long nextIndex) {
    isSearching_ = false;
    retryAttempt_ = 0;
    if (!keyword_) searchResults_.clear();
    searchResults_.insert(searchResults_.end(), records.begin(), records.end());
    auto view = collectionView();
    if (index_ != 0) {
        setHeaderHeight(40);
        view->reloadData();
    } else {
        UIScrollViewHXAdditions::scrollToTopAnimated(*view, false);
        if (!records.empty()) {
            setHeaderHeight(40);
        } else {
            setFooterState(HXMediaSearchFooterStateNoResults);
            setHeaderHeight(0);
        }
        view->reloadData();
    }
    if (index_ == 0 && records.empty()) setFooterState(HXMediaSearchFooterStateNoResults);
    else if (!hasMore) setFooterState(HXMediaSearchFooterStateEndOfResults);
    index_ = nextIndex;
}

void HXSeekraMediaViewController::handleFailedSearch(const std::optional<HXSearchError>& error) {
    isSearching_ = false;
    retryAttempt_ = 0;
    setHeaderHeight(0);
    setFooterState(error && error->code == -1009 ? HXMediaSearchFooterStateNoInternet : HXMediaSearchFooterStateError);
}

void HXSeekraMediaViewController::mediaSearchFooterViewDidTap(HXMediaSearchFooterView&) {
    if (footerState_ == HXMediaSearchFooterStateError || footerState_ == HXMediaSearchFooterStateNoInternet) seekraSearch();
}

void HXSeekraMediaViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView) {
    if (!isSearching_ && scrollView && UIScrollViewHXAdditions::isNearBottom(*scrollView) && keyword_ && !keyword_->empty()) {
        seekraSearch();
    }
}

std::string HXSeekraMediaViewController::selectEventName(const std::string& base) const {
    return !keyword_ || keyword_->empty() ? base + "_Curated" : base;
}

void HXSeekraMediaViewController::dismissPreviewAndSearch(HXPhotoPreviewViewController& preview) {
    auto presenter = preview.presentingViewController();
    auto outer = presenter ? presenter->presentingViewController() : nullptr;
    if (outer) outer->dismissViewControllerAnimatedCompletion(true, nullptr);
    else if (presenter) presenter->dismissViewControllerAnimatedCompletion(true, nullptr);
}

void HXSeekraMediaViewController::presentPreview(const std::shared_ptr<HXPhotoPreviewViewController>& preview, bool pushOnPad) {
    preview->setDelegate(std::static_pointer_cast<HXPhotoPreviewViewControllerDelegate>(sharedAs<HXSeekraMediaViewController>()));
    if (pushOnPad && NSObjectHXAdditions::isIPad() && navigationController()) {
        navigationController()->pushViewControllerAnimated(preview, true);
        return;
    }
    auto navigation = UINavigationController::create(preview);
    navigation->navigationBar()->setTintColor(UIColor::whiteColor());
    if (NSObjectHXAdditions::isIOS7OrHigher()) navigation->navigationBar()->setBarTintColor(UIColor::blackColor());
    presentViewControllerAnimatedCompletion(navigation, true, nullptr);
}

void HXSeekraMediaViewController::photoPreviewCancelled(HXPhotoPreviewViewController& preview) {
    if (NSObjectHXAdditions::isIPad() && preview.navigationController() && !preview.presentingViewController()) {
        UIViewControllerHXAdditions::popAnimated(preview);
    } else {
        UIViewControllerHXAdditions::dismissAnimated(preview);
    }
}
