#include "Classes/Controllers/Giphy/HXGiphySearchViewController.h"

#include "Classes/Controllers/Giphy/HXGiphyCell.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

std::once_flag gHeaderOnce;
std::shared_ptr<UIImage>& headerImage() {
    static auto* image = new std::shared_ptr<UIImage>();
    return *image;
}

constexpr double kSectionInset = 4;

void afterDelay(double seconds, std::function<void()> block) {
    performBlockAfterDelay(seconds, std::move(block));
}

}  // namespace

HXGiphySearchViewController::HXGiphySearchViewController(std::shared_ptr<UICollectionViewWaterfallLayout> layout)
    : HXMediaSearchResultsViewController(layout), waterfallLayout_(layout) {
    searchManager_ = HXGiphySearchManager::initWithAPIKey(HXGiphySearchManager::applicationAPIKey());
    gifDownloadQueue_ = Net::HTTPClient::clientWithBaseURL("http://localhost/");
    gifDownloadQueue_->setCallbackQueue(DispatchQueue::main());
    waterfallLayout_->sectionInset = {kSectionInset, kSectionInset, kSectionInset, kSectionInset};
    waterfallLayout_->verticalItemSpacing = 4;
    waterfallLayout_->headerHeight = 0;
    waterfallLayout_->footerHeight = 88;
}

void HXGiphySearchViewController::primeHeaderImage() {
    std::call_once(gHeaderOnce, [] {
        auto path = NSBundle::mainBundle().pathForResourceOfType("Images/animatedGiphyPowered", "gif");
        auto data = path ? FileSystem::readFile(*path) : std::nullopt;
        if (data) headerImage() = UIImageHXGIF::animatedGIFWithData(UIImageHXGIF::Bytes(data->begin(), data->end()));
    });
}

void HXGiphySearchViewController::viewDidLoad() {
    HXMediaSearchResultsViewController::viewDidLoad();
    auto view = collectionView();
    waterfallLayout_->delegate = std::static_pointer_cast<UICollectionViewDelegateWaterfallLayout>(sharedAs<HXGiphySearchViewController>());
    view->registerCellFactory(kHXGiphyCellIdentifier, [] { return HXGiphyCell::create(); });
    registerHeaderAndFooterForKinds(UICollectionElementKindWaterfallHeader, UICollectionElementKindWaterfallFooter);
    view->setBackgroundColor(UIColor::clearColor());
    setTitle("GIF");
    navigationItem()->setTitle("GIF");
    suggestionsTitle_ = NSLocalizedString("seekra-image-suggestions-label");
    updateWaterfallLayoutWithOrientation(UIApplication::sharedApplication()->statusBarOrientation());
    auto section = HXCuratedMediaSuggestionsManager::sharedManager().suggestionsForType(HXCuratedMediaSuggestionsManager::kGIF);
    if (section && section->is_object() && section->contains("suggestions") && (*section)["suggestions"].is_array()) {
        suggestions_ = section;
    }
    loadSuggestions();
}

void HXGiphySearchViewController::viewWillAppear(bool animated) {
    HXMediaSearchResultsViewController::viewWillAppear(animated);
    updateWaterfallLayoutWithOrientation(UIApplication::sharedApplication()->statusBarOrientation());
    startAnimatingVisibleCells();
}

void HXGiphySearchViewController::setHeaderHeight(double height) {
    waterfallLayout_->headerHeight = height;
    waterfallLayout_->invalidateLayout();
}

void HXGiphySearchViewController::updateWaterfallLayoutWithOrientation(UIInterfaceOrientation orientation) {
    bool pad = NSObjectHXAdditions::isIPad();
    bool portrait = UIInterfaceOrientationIsPortrait(orientation);
    NSUInteger columns = pad || portrait ? 2 : 5;
    CGSize preferred = contentSizeForViewInPopover();
    if (preferred.width <= 0) preferred = isViewLoaded() ? view()->bounds().size : CGSizeMake(320, 400);
    double available = pad || portrait ? preferred.width : preferred.height;
    waterfallLayout_->columnCount = columns;
    waterfallLayout_->itemWidth = (available - kSectionInset * 3) / double(columns);
    waterfallLayout_->invalidateLayout();
}

double HXGiphySearchViewController::collectionViewLayoutHeightForItemAtIndexPath(UICollectionView*, UICollectionViewWaterfallLayout* layout,
                                                                                const NSIndexPath& p) {
    if (p.item() >= searchResults_.size()) return fallbackItemHeight();
    CGSize size = searchResults_[p.item()]->sizeForImageVariation(preferredVariation_);
    if (size.width <= 0 || size.height <= 0) return fallbackItemHeight();
    return size.height * layout->itemWidth / size.width;
}

void HXGiphySearchViewController::updateMediaSearchWithString(const std::string& text) {
    HXMediaSearchResultsViewController::updateMediaSearchWithString(text);
    performSearchWithQueryLimitOffset(text, kHXGiphyResultsPerRequest, 0);
}

void HXGiphySearchViewController::clearMediaSearchResults() {
    searchManager_->httpClient()->cancelAllOperations();
    // What is still on its way belongs to the search being cleared.
    ++searchGeneration_;
    isLoading_ = false;
    HXMediaSearchResultsViewController::clearMediaSearchResults();
}

void HXGiphySearchViewController::loadSuggestions() {
    if (!suggestions_ || keyword_ || isLoading_) return;
    searchResults_.clear();
    if (suggestions_->contains("description") && (*suggestions_)["description"].is_string()) {
        suggestionsTitle_ = (*suggestions_)["description"].get<std::string>();
    }
    isLoading_ = true;
    setFooterState(HXMediaSearchFooterStateLoading);
    std::weak_ptr<HXGiphySearchViewController> weak = sharedAs<HXGiphySearchViewController>();
    unsigned generation = searchGeneration_;
    searchManager_->processSuggestionsCompletion((*suggestions_)["suggestions"], [weak, generation](auto records, bool, auto) {
        DispatchQueue::main()->async([weak, generation, records] {
            auto me = weak.lock();
            if (!me || generation != me->searchGeneration_) return;
            me->isLoading_ = false;
            if (!records || records->empty()) {
                me->setFooterState(HXMediaSearchFooterStateNoResults);
                me->setHeaderHeight(0);
                return;
            }
            me->setHeaderHeight(40 - kSectionInset);
            me->hasMoreResults_ = false;
            me->searchResults_.insert(me->searchResults_.end(), records->begin(), records->end());
            me->collectionView()->reloadData();
            afterDelay(0.1, [weak] {
                if (auto page = weak.lock()) page->startAnimatingVisibleCells();
            });
            me->setFooterState(HXMediaSearchFooterStateNone);
        });
    });
}

std::shared_ptr<UIImage> HXGiphySearchViewController::imageForHeader() {
    primeHeaderImage();
    return headerImage();
}

std::string HXGiphySearchViewController::placeholderMediaSearchString() {
    return NSLocalizedString("add-media-search-placeholder-label-giphy");
}

void HXGiphySearchViewController::performSearchWithQueryLimitOffset(const std::string& query, long limit, long offset) {
    lastIndexRequested_ = limit + offset;
    lastOffsetRequested_ = offset;
    isLoading_ = true;
    setFooterState(HXMediaSearchFooterStateLoading);
    std::weak_ptr<HXGiphySearchViewController> weak = sharedAs<HXGiphySearchViewController>();
    unsigned generation = searchGeneration_;
    searchManager_->searchWithQueryLimitOffsetCompletion(query, limit, offset,
                                                        [weak, generation, query, limit, offset](auto records, bool hasMore, auto error) {
                                                            auto me = weak.lock();
                                                            // An answer for an earlier search is never shown under a newer one.
                                                            if (!me || generation != me->searchGeneration_) return;
                                                            me->handleAnswer(std::move(records), hasMore, error, query, limit, offset);
                                                        });
}

void HXGiphySearchViewController::handleAnswer(std::optional<std::vector<std::shared_ptr<HXGiphySearchResult>>> records, bool hasMore,
                                               std::optional<HXSearchError> error, const std::string& query, long limit, long offset) {
    isLoading_ = false;
    bool none = !records || records->empty();
    if (error && error->code == -999) {
        // A cancelled request is no failure: the page is left for whatever comes next.
        setFooterState(HXMediaSearchFooterStateNone);
        return;
    }
    if (!error && offset == 0 && !hasMore && none) {
        setFooterState(HXMediaSearchFooterStateNoResults);
        setHeaderHeight(0);
        numberOfDiscardedResponses_ = 0;
        return;
    }
    if (!error && none && hasMore) {
        if (numberOfDiscardedResponses_ > 2) return;
        ++numberOfDiscardedResponses_;
        performSearchWithQueryLimitOffset(query, limit, offset + limit);
        return;
    }
    numberOfDiscardedResponses_ = 0;
    if (error) {
        bool offline = error->code == -1009;
        setFooterState(offline ? HXMediaSearchFooterStateNoInternet : HXMediaSearchFooterStateError);
        if (offline && offset == 0 && searchResults_.empty()) setHeaderHeight(0);
        isLoading_ = true;
        return;
    }
    setHeaderHeight(40 - kSectionInset);
    hasMoreResults_ = hasMore;
    // Nothing shows twice, whatever a retry brings back.
    std::set<std::string> shown;
    for (auto& r : searchResults_) shown.insert(r->identifier);
    std::vector<std::shared_ptr<HXGiphySearchResult>> fresh;
    for (auto& r : records.value_or(std::vector<std::shared_ptr<HXGiphySearchResult>>{})) {
        if (r->identifier.empty() || shown.insert(r->identifier).second) fresh.push_back(r);
    }
    auto view = collectionView();
    size_t before = size_t(view->numberOfItemsInSection(0));
    searchResults_.insert(searchResults_.end(), fresh.begin(), fresh.end());
    std::weak_ptr<HXGiphySearchViewController> weak = sharedAs<HXGiphySearchViewController>();
    if (before == 0) {
        view->reloadData();
        afterDelay(0.1, [weak] {
            if (auto page = weak.lock()) page->startAnimatingVisibleCells();
        });
    } else if (!fresh.empty()) {
        auto paths = indexPathsWithRange(before, fresh.size());
        view->performBatchUpdatesCompletion([&] { view->insertItemsAtIndexPaths(paths); },
                                            [weak](bool) {
                                                if (auto page = weak.lock()) page->startAnimatingVisibleCells();
                                            });
    }
    if (!hasMore) setFooterState(HXMediaSearchFooterStateEndOfResults);
}

std::vector<NSIndexPath> HXGiphySearchViewController::indexPathsWithRange(size_t location, size_t length) {
    std::vector<NSIndexPath> out;
    for (size_t i = location; i < location + length; ++i) out.push_back(NSIndexPath{0, i});
    return out;
}

void HXGiphySearchViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    if (!isViewLoaded() || scrollView != collectionView().get()) return;
    bool nearBottom = UIScrollViewHXAdditions::isReallyNearBottom(*scrollView);
    if (!isLoading_ && hasMoreResults_ && !searchResults_.empty() && nearBottom && keyword_) {
        performSearchWithQueryLimitOffset(*keyword_, kHXGiphyResultsPerRequest, lastIndexRequested_);
    }
    if (nearBottom && !hasMoreResults_ && searchResults_.size() >= 2 && keyword_) setFooterState(HXMediaSearchFooterStateEndOfResults);
}

void HXGiphySearchViewController::scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool) {
    if (isViewLoaded() && scrollView == collectionView().get()) startAnimatingVisibleCells();
}

void HXGiphySearchViewController::scrollViewWillBeginDecelerating(UIScrollView* scrollView) {
    if (isViewLoaded() && scrollView == collectionView().get()) startAnimatingVisibleCells();
}

void HXGiphySearchViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView) {
    if (isViewLoaded() && scrollView == collectionView().get()) startAnimatingVisibleCells();
}

void HXGiphySearchViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation orientation, double duration) {
    HXMediaSearchResultsViewController::willRotateToInterfaceOrientationDuration(orientation, duration);
    updateWaterfallLayoutWithOrientation(orientation);
    collectionView()->reloadData();
}

void HXGiphySearchViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXMediaSearchResultsViewController::didRotateFromInterfaceOrientation(from);
    startAnimatingVisibleCells();
}

void HXGiphySearchViewController::startAnimatingVisibleCells() {
    if (!isViewLoaded()) return;
    auto view = collectionView();
    auto started = gifDownloadQueue_->operations();
    CGRect area = CGRectInset(view->bounds(), 4, 4);
    for (auto& visible : view->visibleCells()) {
        auto cell = std::dynamic_pointer_cast<HXGiphyCell>(visible);
        if (!cell) continue;
        auto download = cell->gifDownloadOperation();
        if (download && !download->isFinished() && !download->isExecuting() && !download->isCancelled() &&
            std::find(started.begin(), started.end(), download) == started.end()) {
            gifDownloadQueue_->enqueueHTTPRequestOperation(download);
        }
        CGRect frame = cell->frame();
        if (CGRectContainsRect(area, frame)) cell->startAnimating();
        else cell->stopAnimating();
    }
}

std::shared_ptr<UICollectionViewCell> HXGiphySearchViewController::collectionViewCellForItemAtIndexPath(UICollectionView* view,
                                                                                                       const NSIndexPath& p) {
    auto cell = view->dequeueReusableCellWithReuseIdentifierForIndexPath(kHXGiphyCellIdentifier, p);
    auto gif = std::dynamic_pointer_cast<HXGiphyCell>(cell);
    if (!gif || p.item() >= searchResults_.size()) return cell;
    auto url = searchResults_[p.item()]->urlForImageVariation(preferredVariation_);
    if (!url) return cell;
    auto request = gifDownloadQueue_->requestWithMethodPathParameters("GET", *url, nlohmann::json::object());
    gif->setGifDownloadOperation(gifDownloadQueue_->HTTPRequestOperationWithRequestSuccessFailure(request, nullptr, nullptr));
    return cell;
}

void HXGiphySearchViewController::collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView*,
                                                                                       const std::shared_ptr<UICollectionViewCell>& cell,
                                                                                       const NSIndexPath&) {
    auto gif = std::dynamic_pointer_cast<HXGiphyCell>(cell);
    if (gif && gif->gifDownloadOperation()) gif->gifDownloadOperation()->cancel();
}

bool HXGiphySearchViewController::collectionViewShouldSelectItemAtIndexPath(UICollectionView* view, const NSIndexPath& p) {
    auto gif = std::dynamic_pointer_cast<HXGiphyCell>(view->cellForItemAtIndexPath(p));
    return gif && p.item() < searchResults_.size() && gif->imageView()->image() != nullptr;
}

void HXGiphySearchViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& p) {
    if (p.item() >= searchResults_.size()) return;
    auto url = searchResults_[p.item()]->urlForImageVariation(HXGiphyImageVariationOriginal);
    if (!url) return;
    selectedURL_ = *url;
    auto preview = HXPhotoPreviewViewController::initWithURL(*url);
    preview->setDelegate(std::static_pointer_cast<HXPhotoPreviewViewControllerDelegate>(sharedAs<HXGiphySearchViewController>()));
    if (NSObjectHXAdditions::isIPad() && navigationController()) {
        navigationController()->pushViewControllerAnimated(preview, true);
        return;
    }
    auto navigation = UINavigationController::create(preview);
    navigation->navigationBar()->setTintColor(UIColor::whiteColor());
    if (NSObjectHXAdditions::isIOS7OrHigher()) navigation->navigationBar()->setBarTintColor(UIColor::blackColor());
    presentViewControllerAnimatedCompletion(navigation, true, nullptr);
}

void HXGiphySearchViewController::mediaSearchFooterViewDidTap(HXMediaSearchFooterView&) {
    if (footerState_ != HXMediaSearchFooterStateError && footerState_ != HXMediaSearchFooterStateNoInternet) return;
    // The failed request again, from its own offset: what was shown before it is not fetched twice.
    performSearchWithQueryLimitOffset(keyword_.value_or(""), kHXGiphyResultsPerRequest, lastOffsetRequested_);
    setFooterState(HXMediaSearchFooterStateLoading);
}

void HXGiphySearchViewController::photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string&) {
    HXTracker::logEvent(!keyword_ || keyword_->empty() ? "Media_Search_Giphy_Select_Curated" : "Media_Search_Giphy_Select");
    if (auto d = delegate_.lock(); d && selectedURL_) d->didSelectMediaAtURL(*selectedURL_);
    auto presenter = preview.presentingViewController();
    auto outer = presenter ? presenter->presentingViewController() : nullptr;
    if (outer) outer->dismissViewControllerAnimatedCompletion(true, nullptr);
    else if (presenter) presenter->dismissViewControllerAnimatedCompletion(true, nullptr);
}

void HXGiphySearchViewController::photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController&, const HXPreviewItem&) {}

void HXGiphySearchViewController::photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController&, std::shared_ptr<UIImage>,
                                                                                 HXMemeSourceObject) {}

void HXGiphySearchViewController::photoPreviewCancelled(HXPhotoPreviewViewController& preview) {
    if (NSObjectHXAdditions::isIPad() && preview.navigationController() && !preview.presentingViewController()) {
        UIViewControllerHXAdditions::popAnimated(preview);
    } else {
        UIViewControllerHXAdditions::dismissAnimated(preview);
    }
}
