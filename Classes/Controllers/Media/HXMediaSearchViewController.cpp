#include "Classes/Controllers/Media/HXMediaSearchViewController.h"

#include "Classes/Controllers/Giphy/HXGiphySearchViewController.h"
#include "Classes/Controllers/Seekra/HXSeekraImageViewController.h"
#include "Classes/Controllers/Seekra/HXSeekraVideoViewController.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXGenericPopoverView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/ArchiveValue.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {

std::string lower(const std::string& text) { return NSString::lowercaseString(text); }

// Spaces and tabs at both ends.
std::string trimSpacesAndTabs(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

}  // namespace

HXMediaSearchViewController::HXMediaSearchViewController() {
    httpClient_ = Net::HTTPClient::clientWithBaseURL(suggestionBaseURL());
    httpClient_->setCallbackQueue(DispatchQueue::main());
    auto stored = HXCache::sharedCache().objectForKey(kHXSearchHistoryCacheKey);
    nlohmann::json history = stored ? stored->toJSON() : nlohmann::json();
    if (history.is_array()) {
        for (auto& entry : history) {
            if (entry.is_string()) searchHistory_.push_back(entry.get<std::string>());
        }
    }
}

HXMediaSearchViewController::~HXMediaSearchViewController() { cancelPreviousPerformRequests(&debounceTag_); }

std::string HXMediaSearchViewController::suggestionBaseURL() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXSearchSuggestionBaseURLKey);
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    return kHXSearchSuggestionBaseURLDefault;
}

double HXMediaSearchViewController::generalTopInset() {
    return NSObjectHXAdditions::isIPad() ? 0 : UIViewControllerHXAdditions::generalTopInset(*this);
}

void HXMediaSearchViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto me = sharedAs<HXMediaSearchViewController>();
    std::weak_ptr<HXMediaSearchViewController> weak = me;
    setTitle(NSLocalizedString("media-search-label"));
    navigationItem()->setTitle(NSLocalizedString("media-search-label"));
    if (!hideCancelButton_) {
        navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
            NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto screen = weak.lock()) UIViewControllerHXAdditions::dismissAnimated(*screen);
            }));
    }
    auto root = view();
    CGRect bounds = root->bounds();

    searchBar_ = UISearchBar::create();
    searchBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    searchBar_->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1));
    searchBar_->setPlaceholder(NSLocalizedString("add-media-search-placeholder-label-generic"));
    searchBar_->sizeToFit();
    root->addSubview(searchBar_);
    searchController_ = UISearchDisplayController::initWithSearchBarContentsController(searchBar_, this);
    searchController_->delegate = std::static_pointer_cast<UISearchDisplayDelegate>(me);
    searchBar_->setDelegate(std::static_pointer_cast<UISearchBarDelegate>(me));
    searchController_->searchResultsDataSource = std::static_pointer_cast<UITableViewDataSource>(me);
    searchController_->searchResultsDelegate = std::static_pointer_cast<UITableViewDelegate>(me);
    root->setBackgroundColor(UIColor::whiteColor());
    searchController_->searchResultsTableView()->setBackgroundColor(UIColor::whiteColor());
    double barBottom = CGRectGetMaxY(searchBar_->frame());

    if (onlyShowImageSearch_) {
        seekraImageController_ = HXSeekraImageViewController::initWithCollectionViewLayout(std::make_shared<UICollectionViewFlowLayout>());
        seekraImageController_->setPreferredContentSizeForViewInPopover(CGSizeMake(320, 400));
        seekraImageController_->setDelegate(std::static_pointer_cast<HXMediaSearchResultProtocol>(me));
        auto pageView = seekraImageController_->view();
        pageView->setFrame(CGRectMake(0, barBottom, bounds.size.width, bounds.size.height - barBottom));
        pageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addChildViewController(seekraImageController_);
        root->addSubview(pageView);
        seekraImageController_->didMoveToParentViewController(this);
        layoutChildViewControllers();
        return;
    }

    pageLabelBackdrop_ = HXShadowedCenterSpikeView::create(CGRectMake(0, barBottom, bounds.size.width, 30));
    pageLabelBackdrop_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(pageLabelBackdrop_);
    pageController_ = UIPageViewController::create();
    pageController_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    pageController_->dataSource = std::static_pointer_cast<UIPageViewControllerDataSource>(me);
    pageController_->delegate = std::static_pointer_cast<UIPageViewControllerDelegate>(me);
    addChildViewController(pageController_);
    CGSize preferred = contentSizeForViewInPopover();
    CGSize pageSize = preferred.width > 0 ? preferred : pageController_->view()->bounds().size;
    if (pageSize.width <= 0) pageSize = CGSizeMake(bounds.size.width, std::max(0.0, bounds.size.height - barBottom - 30));

    auto gif = HXGiphySearchViewController::initWithCollectionViewLayout(UICollectionViewWaterfallLayout::create());
    auto image = HXSeekraImageViewController::initWithCollectionViewLayout(std::make_shared<UICollectionViewFlowLayout>());
    auto video = HXSeekraVideoViewController::initWithCollectionViewLayout(std::make_shared<UICollectionViewFlowLayout>());
    pages_ = {gif, image, video};
    for (auto& page : pages_) {
        page->setPreferredContentSizeForViewInPopover(pageSize);
        page->view()->setFrame(CGRectMake(0, 0, pageSize.width, pageSize.height));
        page->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        page->setDelegate(std::static_pointer_cast<HXMediaSearchResultProtocol>(me));
    }
    gif->collectionView()->setBackgroundColor(UIColor::whiteColor());

    NSUInteger remembered = NSUInteger(std::clamp<std::int64_t>(HXSettingsManager::sharedSettings().mediaSearchTabType(), 0, 2));
    setCurrentPage(remembered);
    pageController_->setViewControllersDirectionAnimatedCompletion({pages_[currentPage_]}, UIPageViewControllerNavigationDirectionReverse,
                                                                   true, nullptr);
    root->addSubview(pageController_->view());
    pageController_->didMoveToParentViewController(this);

    for (size_t i = 0; i < pages_.size(); ++i) {
        auto label = UILabel::create();
        label->setFont(UIFont::systemFontOfSize(15));
        label->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.816, 0.816, 0.784, 1));
        label->setBackgroundColor(UIColor::clearColor());
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setTag(NSInteger(i));
        label->setText(pages_[i]->navigationItem()->title());
        label->setFrame(CGRectMake(0, 0, 100, 30));
        label->setUserInteractionEnabled(true);
        label->setExclusiveTouch(true);
        label->addGestureRecognizer(UITapGestureRecognizer::create([weak, i](UIGestureRecognizer&) {
            if (auto screen = weak.lock()) screen->tappedLabel(i);
        }));
        pageLabelBackdrop_->addSubview(label);
        pageLabels_.push_back(label);
    }
    pageController_->scrollViewObserver = std::static_pointer_cast<UIScrollViewDelegate>(std::static_pointer_cast<UITableViewDelegate>(me));

    verticalShadow_ = std::make_shared<CAGradientLayer>();
    verticalShadow_->setColors({UIColor::colorWithWhiteAlpha(1, 0), UIColor::colorWithWhiteAlpha(1, 1)});
    verticalShadow_->setStartPoint(CGPointMake(0.5, 1.0));
    verticalShadow_->setEndPoint(CGPointMake(0.5, 0.0));
    verticalShadow_->setShouldRasterize(true);
    double scale = UIScreen::mainScreen()->scale();
    verticalShadow_->setRasterizationScale(scale > 0 ? scale : 1.0);
    root->layer()->addSublayer(verticalShadow_);
    layoutChildViewControllers();
}

void HXMediaSearchViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    layoutChildViewControllers();
}

void HXMediaSearchViewController::viewWillDisappear(bool animated) {
    HXBaseViewController::viewWillDisappear(animated);
    if (searchController_) searchController_->setActiveAnimated(false, false);
}

void HXMediaSearchViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXBaseViewController::didRotateFromInterfaceOrientation(from);
    UIView::animateWithDurationAnimations(0.1, [this] {
        CGRect b = view()->bounds();
        double top = generalTopInset();
        if (!searchController_->isActive()) searchBar_->setFrame(CGRectMake(0, top, b.size.width, 44));
        if (pageLabelBackdrop_) {
            pageLabelBackdrop_->setFrame(CGRectMake(0, top + 44, b.size.width, 30));
            double pageTop = top + 74;
            pageController_->view()->setFrame(CGRectMake(0, pageTop, b.size.width, b.size.height - pageTop));
            CGRect shadow = verticalShadow_->frame();
            verticalShadow_->setFrame(CGRectMake(0, pageTop, b.size.width, shadow.size.height));
        }
    });
}

void HXMediaSearchViewController::layoutChildViewControllers() {
    if (!isViewLoaded() || !searchBar_) return;
    CGRect b = view()->bounds();
    double top = generalTopInset();
    if (onlyShowImageSearch_) {
        searchBar_->setFrame(CGRectMake(0, top, b.size.width, 44));
        double barBottom = CGRectGetMaxY(searchBar_->frame());
        if (seekraImageController_) {
            seekraImageController_->view()->setFrame(CGRectMake(0, barBottom, b.size.width, b.size.height - barBottom));
        }
        return;
    }
    layoutLabelsWithXOffset(0);
    searchBar_->setFrame(CGRectMake(0, top, b.size.width, 44));
    double barBottom = CGRectGetMaxY(searchBar_->frame());
    pageLabelBackdrop_->setFrame(CGRectMake(0, barBottom, b.size.width, 30));
    double stripBottom = CGRectGetMaxY(pageLabelBackdrop_->frame());
    pageController_->view()->setFrame(CGRectMake(0, stripBottom, b.size.width, b.size.height - stripBottom));
    verticalShadow_->setHidden(true);
    verticalShadow_->setFrame(CGRectMake(0, stripBottom, b.size.width, 5));
    verticalShadow_->setHidden(false);
    layoutLabelsWithXOffset(0);
}

void HXMediaSearchViewController::layoutLabelsWithXOffset(double x) {
    if (!pageLabelBackdrop_ || pageLabels_.empty()) return;
    bool portrait = UIInterfaceOrientationIsPortrait(UIApplication::sharedApplication()->statusBarOrientation());
    double S = 110, F = 50;
    if (!portrait && !NSObjectHXAdditions::isIPad()) {
        S = 150;
        F = 70;
    }
    x = std::clamp(x, -S, S);
    CGRect strip = pageLabelBackdrop_->bounds();
    double M = strip.size.width / 2;
    long n = long(pageLabels_.size());
    long c = long(currentPage_);
    for (auto& label : pageLabels_) {
        long i = long(label->tag());
        double base = M;
        if (i == (c + n - 1) % n) base = M - S;
        else if (i == (c + 1) % n) base = M + S;
        double P = std::ceil(base + x);
        if (P < M - S - F) P = x + M + 2 * S;
        else if (P > M + S + F) P = x + M - 2 * S;
        label->setCenter(CGPointMake(P, strip.size.height / 2));
        double alpha = 1;
        if (P < M - S) alpha = std::max(0.0, (F - (M - S - P)) / F);
        else if (P > M + S) alpha = std::max(0.0, (F - (P - M - S)) / F);
        label->setAlpha(alpha);
    }
}

void HXMediaSearchViewController::setCurrentPage(NSUInteger page) {
    if (onlyShowImageSearch_ || page >= pages_.size()) return;
    currentPage_ = page;
    HXSettingsManager::sharedSettings().setMediaSearchTabType(std::int64_t(page));
    if (searchBar_) searchBar_->setPlaceholder(pages_[page]->placeholderMediaSearchString());
}

void HXMediaSearchViewController::tappedLabel(NSUInteger tag) {
    if (onlyShowImageSearch_ || tag == currentPage_ || tag >= pages_.size()) return;
    auto direction = tag == (currentPage_ + 1) % 3 ? UIPageViewControllerNavigationDirectionForward
                                                   : UIPageViewControllerNavigationDirectionReverse;
    std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
    pageController_->setViewControllersDirectionAnimatedCompletion({pages_[tag]}, direction, true, [weak, tag](bool finished) {
        auto screen = weak.lock();
        if (!screen || !finished) return;
        screen->setCurrentPage(tag);
        screen->layoutLabelsWithXOffset(0);
    });
}

void HXMediaSearchViewController::updateCurrentPageIndex() {
    auto shown = pageController_->viewControllers();
    if (shown.empty()) return;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == shown.front()) {
            setCurrentPage(i);
            return;
        }
    }
}

std::shared_ptr<UIViewController> HXMediaSearchViewController::pageViewControllerViewControllerBeforeViewController(
    UIPageViewController*, const std::shared_ptr<UIViewController>& viewController) {
    if (onlyShowImageSearch_ || pages_.empty()) return nullptr;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == viewController) return pages_[(i + pages_.size() - 1) % pages_.size()];
    }
    return nullptr;
}

std::shared_ptr<UIViewController> HXMediaSearchViewController::pageViewControllerViewControllerAfterViewController(
    UIPageViewController*, const std::shared_ptr<UIViewController>& viewController) {
    if (onlyShowImageSearch_ || pages_.empty()) return nullptr;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == viewController) return pages_[(i + 1) % pages_.size()];
    }
    return nullptr;
}

void HXMediaSearchViewController::pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
    UIPageViewController*, bool finished, const std::vector<std::shared_ptr<UIViewController>>&, bool completed) {
    if (!finished || !completed) return;
    updateCurrentPageIndex();
    layoutLabelsWithXOffset(0);
}

void HXMediaSearchViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    if (!pageController_ || scrollView != pageController_->scrollView().get()) return;
    double width = pageLabelBackdrop_->bounds().size.width;
    layoutLabelsWithXOffset((scrollView->contentOffset().x - width) * -0.4);
}

std::vector<std::shared_ptr<HXMediaSearchResultsViewController>> HXMediaSearchViewController::conformingPages() const {
    if (onlyShowImageSearch_) return {};
    return pages_;
}

// ---- from typing to results ----

bool HXMediaSearchViewController::searchBarShouldBeginEditing(UISearchBar* searchBar) {
    return searchController_->searchBarShouldBeginEditing(searchBar);
}

void HXMediaSearchViewController::searchBarCancelButtonClicked(UISearchBar* searchBar) {
    searchController_->searchBarCancelButtonClicked(searchBar);
}

void HXMediaSearchViewController::searchDisplayControllerWillBeginSearch(UISearchDisplayController*) {
    rememberedText_ = searchBar_->text();
    // The navigation bar makes way for the search bar while searching, as the platform's search display does.
    if (auto navigation = navigationController()) navigation->setNavigationBarHiddenAnimated(true, true);
    std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.25, 0, UIViewAnimationOptions(0),
        [this] {
            CGRect f = searchBar_->frame();
            f.origin.y = NSObjectHXAdditions::isIPad() ? 0 : UIViewControllerHXAdditions::statusBarTopInset(*this);
            searchBar_->setFrame(f);
            if (seekraImageController_) seekraImageController_->view()->setAlpha(0);
            if (pageController_) pageController_->view()->setAlpha(0);
            if (pageLabelBackdrop_) pageLabelBackdrop_->setAlpha(0);
            if (verticalShadow_) verticalShadow_->setHidden(true);
        },
        [weak](bool) {
            auto screen = weak.lock();
            if (!screen) return;
            screen->searchBar_->searchField()->setText(screen->rememberedText_);
            // The list sits below the bar in its new place.
            auto table = screen->searchController_->searchResultsTableView();
            CGRect b = screen->view()->bounds();
            double barBottom = CGRectGetMaxY(screen->searchBar_->frame());
            if (table->superview()) table->setFrame(CGRectMake(0, barBottom, b.size.width, b.size.height - barBottom));
            screen->maybeShowSuggestions();
        });
}

void HXMediaSearchViewController::searchDisplayControllerWillEndSearch(UISearchDisplayController*) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHiddenAnimated(false, true);
    std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.25, 0, UIViewAnimationOptions(0),
        [this] {
            CGRect f = searchBar_->frame();
            f.origin.y = generalTopInset();
            searchBar_->setFrame(f);
            if (seekraImageController_) seekraImageController_->view()->setAlpha(1);
            if (pageController_) pageController_->view()->setAlpha(1);
            if (pageLabelBackdrop_) pageLabelBackdrop_->setAlpha(1);
            if (verticalShadow_) verticalShadow_->setHidden(false);
        },
        [weak](bool) {
            auto screen = weak.lock();
            if (!screen) return;
            screen->suggestions_.reset();
            if (screen->onlyShowImageSearch_) screen->seekraImageController_->loadSuggestions();
            for (auto& page : screen->conformingPages()) page->loadSuggestions();
            if (auto d = screen->delegate()) d->mediaSearchViewControllerDidRefresh(*screen);
        });
}

bool HXMediaSearchViewController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController*,
                                                                                         const std::string& text) {
    suggestions_.reset();
    searchController_->searchResultsTableView()->reloadData();
    if (text.empty()) {
        if (onlyShowImageSearch_) seekraImageController_->loadSuggestions();
        for (auto& page : conformingPages()) page->clearMediaSearchResults();
    } else {
        cancelPreviousPerformRequests(&debounceTag_);
        std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
        performAfterDelay(&debounceTag_, "delayedSearch", 0.1, [weak, text] {
            if (auto screen = weak.lock()) screen->delayedSearch(text);
        });
    }
    if (auto d = delegate()) {
        if (tableViewNumberOfRowsInSection(nullptr, 0) > 0) d->mediaSearchViewControllerDidRefresh(*this);
        else d->mediaSearchViewControllerSearchBarDidFocus(*this);
    }
    return true;
}

void HXMediaSearchViewController::searchBarTextDidChange(UISearchBar* searchBar, const std::string& text) {
    searchController_->searchBarTextDidChange(searchBar, text);
    if (text.empty()) {
        std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
        DispatchQueue::main()->async([weak] {
            if (auto screen = weak.lock()) screen->maybeShowSuggestions();
        });
    }
}

void HXMediaSearchViewController::searchBarTextDidBeginEditing(UISearchBar* searchBar) { searchController_->searchBarTextDidBeginEditing(searchBar); }

void HXMediaSearchViewController::searchBarTextDidEndEditing(UISearchBar* searchBar) {
    searchController_->searchBarTextDidEndEditing(searchBar);
    auto table = searchController_->searchResultsTableView();
    UIEdgeInsets inset = table->contentInset();
    inset.bottom = 0;
    table->setContentInset(inset);
    table->setScrollIndicatorInsets(inset);
}

void HXMediaSearchViewController::searchBarSearchButtonClicked(UISearchBar*) {
    std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
    DispatchQueue::main()->async([weak] {
        if (auto screen = weak.lock()) screen->searchBar_->resignFirstResponder();
    });
    searchFor(searchBar_->text());
}

void HXMediaSearchViewController::maybeShowSuggestions() {
    if (!searchBar_->text().empty() || searchHistory_.empty()) return;
    auto table = searchController_->searchResultsTableView();
    table->reloadData();
    table->setHidden(false);
    table->setUserInteractionEnabled(true);
    if (!table->superview()) {
        CGRect b = view()->bounds();
        double barBottom = CGRectGetMaxY(searchBar_->frame());
        table->setFrame(CGRectMake(0, barBottom, b.size.width, b.size.height - barBottom));
        view()->addSubview(table);
    }
    if (auto parent = table->superview()) parent->bringSubviewToFront(table);
}

void HXMediaSearchViewController::delayedSearch(const std::string& text) {
    cancelPreviousPerformRequests(&debounceTag_);
    std::weak_ptr<HXMediaSearchViewController> weak = sharedAs<HXMediaSearchViewController>();
    httpClient_->getPathParametersSuccessFailure(
        "osjson.aspx", {{"query", text}},
        [weak](const std::shared_ptr<Net::HTTPTask>& task) {
            nlohmann::json parsed = nlohmann::json::parse(task->responseData(), nullptr, false);
            if (!parsed.is_array()) return;
            DispatchQueue::main()->async([weak, parsed] {
                if (auto screen = weak.lock()) screen->handleSuggestions(parsed);
            });
        },
        [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // The code only: the address carries what the person typed.
            HXLog("error: %d", error.code);
        });
}

void HXMediaSearchViewController::handleSuggestions(const nlohmann::json& response) {
    if (!searchController_->isActive()) return;
    if (!response.is_array() || response.size() != 2 || !response[0].is_string() || !response[1].is_array()) return;
    std::string typed = lower(searchBar_->text());
    if (lower(response[0].get<std::string>()) != typed) return;
    std::vector<std::string> list;
    for (auto& entry : response[1]) {
        if (entry.is_string() && lower(entry.get<std::string>()) != typed) list.push_back(entry.get<std::string>());
    }
    suggestions_ = std::move(list);
    searchController_->searchResultsTableView()->reloadData();
}

NSInteger HXMediaSearchViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) {
    if (!searchBar_) return 0;
    if (!searchBar_->text().empty()) return NSInteger(1 + (suggestions_ ? suggestions_->size() : 0));
    return NSInteger(searchHistory_.size());
}

std::string HXMediaSearchViewController::rowText(size_t row) const {
    std::string text = searchBar_ ? searchBar_->text() : std::string();
    if (!text.empty()) {
        if (row == 0) return text;
        return suggestions_ && row - 1 < suggestions_->size() ? (*suggestions_)[row - 1] : std::string();
    }
    return row < searchHistory_.size() ? searchHistory_[row] : std::string();
}

std::shared_ptr<UITableViewCell> HXMediaSearchViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                            const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("search");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "search");
    cell->textLabel()->setText(rowText(indexPath.row));
    return cell;
}

void HXMediaSearchViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    searchFor(rowText(indexPath.row));
}

void HXMediaSearchViewController::searchFor(const std::string& text) {
    if (onlyShowImageSearch_) seekraImageController_->updateMediaSearchWithString(text);
    for (auto& page : conformingPages()) page->updateMediaSearchWithString(text);
    searchController_->setActiveAnimated(false, true);
    searchBar_->searchField()->setText(text);
    std::string trimmed = trimSpacesAndTabs(text);
    if (!trimmed.empty()) {
        HXTracker::logEventWithParameters("Media_Search", nlohmann::json{{"query", trimmed}});
        searchHistory_.erase(std::remove(searchHistory_.begin(), searchHistory_.end(), trimmed), searchHistory_.end());
        searchHistory_.insert(searchHistory_.begin(), trimmed);
        storeHistory();
    }
    if (auto d = delegate()) d->mediaSearchViewControllerDidRefresh(*this);
}

void HXMediaSearchViewController::storeHistory() {
    ArchiveValue::Array stored;
    for (size_t i = 0; i < searchHistory_.size() && i < kHXSearchHistoryStoredEntries; ++i) stored.push_back(ArchiveValue(searchHistory_[i]));
    HXCache::sharedCache().saveArrayForKey(stored, kHXSearchHistoryCacheKey);
}

// ---- picks ----

void HXMediaSearchViewController::selectedImageAndSourceURL(std::shared_ptr<UIImage> image, const std::string& sourceURL) {
    if (auto d = delegate()) d->mediaSearchViewControllerDidSelectImageAndSourceURL(*this, std::move(image), sourceURL);
}

void HXMediaSearchViewController::pickedAssetAndSourceAsset(std::shared_ptr<UIImage> meme, HXMemeSourceObject source) {
    if (auto d = delegate()) d->mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(*this, std::move(meme), std::move(source));
}

void HXMediaSearchViewController::didSelectMediaAtURL(const std::string& url) {
    if (auto d = delegate()) d->mediaSearchViewControllerDidSelectMediaAtURLFromTab(*this, url, HXMediaSearchTab(int(currentPage_)));
}
