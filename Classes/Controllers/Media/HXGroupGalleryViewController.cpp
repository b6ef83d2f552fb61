#include "Classes/Controllers/Media/HXGroupGalleryViewController.h"

#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Controllers/Media/HXTileImageView.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIColor.h"

#include <algorithm>
#include <cmath>

namespace {

UIColorPtr slate() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1); }

void centre(UIView& parent, const std::shared_ptr<UIView>& v) {
    CGSize p = parent.bounds().size, s = v->frame().size;
    v->setFrame({std::floor((p.width - s.width) / 2), std::floor((p.height - s.height) / 2), s.width, s.height});
}

double createdAt(const nlohmann::json& item) {
    if (!item.is_object() || !item.contains("created_at")) return 0;
    const auto& v = item["created_at"];
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return std::atof(v.get<std::string>().c_str());
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Footer

HXGalleryFooter::HXGalleryFooter() : UIView(CGRectZero) {
    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleWhite);
    spinner_->setHidesWhenStopped(true);
    spinner_->sizeToFit();
    loadMoreButton_ = HXButton::create();
    loadMoreButton_->setTitle(std::string("Load More"));
    loadMoreButton_->configureDestructiveTrayPillButton();
    loadMoreButton_->setButtonTintColor(UIColor::colorWithRedGreenBlueAlpha(0.533, 0.792, 0, 1));
    loadedAllLabel_ = UILabel::create();
    loadedAllLabel_->setText("LOADED ALL");
    loadedAllLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    loadedAllLabel_->setTextColor(UIColor::whiteColor());
    loadedAllLabel_->setTextAlignment(NSTextAlignmentCenter);
    loadedAllLabel_->setNumberOfLines(0);
    loadedAllLabel_->setBackgroundColor(UIColor::clearColor());
    errorButton_ = HXButton::create();
    errorButton_->setTitle(NSLocalizedString("Try Again"));
    errorButton_->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("error.pdf", {16, 16}));
    errorButton_->configureDestructiveTrayPillButton();
    errorButton_->setButtonTintColor(UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1));
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{spinner_, loadMoreButton_, loadedAllLabel_, errorButton_}) addSubview(v);
    setBackgroundColor(UIColor::clearColor());
    setState(0);
}

void HXGalleryFooter::setState(int s) {
    state_ = s;
    loadMoreButton_->setHidden(true);
    loadedAllLabel_->setHidden(true);
    errorButton_->setHidden(true);
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    if (s == Loading) {
        spinner_->startAnimating();
        spinner_->setHidden(false);
    } else if (s == NeedsFill) {
        loadMoreButton_->setHidden(false);
    } else if (s == LoadedAll) {
        loadedAllLabel_->setHidden(false);
    } else if (s == Failed) {
        errorButton_->setHidden(false);
    }
    setNeedsLayout();
}

void HXGalleryFooter::layoutSubviews() {
    UIView::layoutSubviews();
    loadMoreButton_->sizeToFit();
    loadedAllLabel_->sizeToFit();
    errorButton_->sizeToFit();
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{spinner_, loadMoreButton_, loadedAllLabel_, errorButton_}) centre(*this, v);
}

// ---------------------------------------------------------------------------------------------
// Empty state

HXNoGalleryItemsView::HXNoGalleryItemsView() : UIView(CGRectZero) {
    label_ = UILabel::create();
    label_->setText(NSLocalizedString("Explore images shared\nin the group here"));
    label_->setNumberOfLines(0);
    label_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.481, 0.512, 0.54, 1));
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setFont(UIFont::boldSystemFontOfSize(16));
    label_->setTextAlignment(NSTextAlignmentCenter);
    graphic_ = std::make_shared<UIImageView>(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("gallery.pdf", {70, 80}, UIColor::blackColor()));
    addSubview(graphic_);
    addSubview(label_);
    setBackgroundColor(slate());
}

void HXNoGalleryItemsView::layoutSubviews() {
    UIView::layoutSubviews();
    CGSize b = bounds().size;
    label_->setFrame({0, 0, b.width - 40, 400});
    label_->sizeToFit();
    graphic_->sizeToFit();
    CGSize l = label_->frame().size, g = graphic_->frame().size;
    double t = l.height + g.height + 15;
    double top = std::floor((b.height - t) / 2) - 15;
    graphic_->setFrame({std::floor((b.width - g.width) / 2), top, g.width, g.height});
    label_->setFrame({std::floor((b.width - l.width) / 2), top + g.height + 15, l.width, l.height});
}

// ---------------------------------------------------------------------------------------------
// The gallery

HXGroupGalleryViewController::HXGroupGalleryViewController() {
    gridView_ = UIGridView::create();
    gridView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    gridView_->setTilesPerRow(3);
    gridView_->setRowHeight(90);
    gridView_->setPadding({5, 5});
    gridView_->setBackgroundColor(UIColor::clearColor());
    gridView_->scrollsToTop = true;
    noGalleryItemsView_ = HXNoGalleryItemsView::init();
    noGalleryItemsView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    footer_ = HXGalleryFooter::init();
}

HXGroupGalleryViewController::~HXGroupGalleryViewController() { cancelPreviousPerformRequests(this); }

std::shared_ptr<HXGroupGalleryViewController> HXGroupGalleryViewController::init() {
    auto gallery = std::make_shared<HXGroupGalleryViewController>();
    gallery->gridView_->setDataSource(std::static_pointer_cast<UIGridViewDataSource>(gallery));
    gallery->gridView_->setGridDelegate(std::static_pointer_cast<UIGridViewDelegate>(gallery));
    gallery->gridView_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(gallery));
    std::weak_ptr<HXGroupGalleryViewController> weak = gallery;
    gallery->footer_->loadMoreButton()->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->fillGroupGallery();
    }, UIControlEventTouchUpInside);
    gallery->footer_->errorButton()->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->loadMoreGalleryItems();
    }, UIControlEventTouchUpInside);
    return gallery;
}

std::string HXGroupGalleryViewController::groupId() const { return group_ ? group_->groupId().value_or("") : std::string(); }

void HXGroupGalleryViewController::setGroup(std::shared_ptr<HXGroup> group) {
    std::string newId = group ? group->groupId().value_or("") : std::string();
    if (group_ && newId == groupId()) return;
    group_ = std::move(group);
    needsFill_ = false;
    currentPageNumber_ = 0;
    // A request still under way belongs to the old group: its answer is dropped.
    ++generation_;
    loading_ = false;
    filling_ = false;
}

void HXGroupGalleryViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    view()->setBackgroundColor(slate());
    view()->addSubview(gridView_);
    gridView_->setBackgroundColor(slate());
    footer_->setFrame({0, 0, view()->bounds().size.width, 60});
    gridView_->setFooterView(footer_);
    if (group_) loadMoreGalleryItemsForPage(1);
}

void HXGroupGalleryViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    gridView_->setFrame(view()->bounds());
    HXTracker::logEvent("View_Group_Gallery");
    if (!openedPhotoViewer_) loadMoreGalleryItemsForPage(1);
    openedPhotoViewer_ = false;
}

void HXGroupGalleryViewController::didReceiveMemoryWarning() {
    HXBaseViewController::didReceiveMemoryWarning();
    gridView_->removeReusableTiles();
}

void HXGroupGalleryViewController::loadMoreGalleryItems() {
    HXTracker::logEvent("Load_More_Gallery");
    loadMoreGalleryItemsForPage(currentPageNumber_ + 1);
}

void HXGroupGalleryViewController::loadMoreGalleryItemsForPage(int page) {
    if (loading_ || needsFill_ || !group_ || groupId().empty()) return;
    loading_ = true;
    footer_->setState(HXGalleryFooter::Loading);
    std::weak_ptr<HXGroupGalleryViewController> weak = sharedAs<HXGroupGalleryViewController>();
    unsigned long long generation = generation_;
    std::string id = groupId();
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        "groups/" + PercentEncoding::encodePathSegment(id) + "/gallery", {{"per_page", kPerPage}, {"page", page}},
        [weak, generation, page, id](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            DispatchQueue::main()->async([weak, generation, page, id, answer] {
                auto s = weak.lock();
                if (!s || s->generation_ != generation) return;
                s->handlePage(page, id, answer);
            });
        },
        [weak, generation](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak, generation] {
                auto s = weak.lock();
                if (!s || s->generation_ != generation) return;
                s->loading_ = false;
                s->footer_->setState(HXGalleryFooter::Failed);
            });
        });
}

void HXGroupGalleryViewController::handlePage(int page, const std::string&, const nlohmann::json& answer) {
    nlohmann::json response = answer.is_object() && answer.contains("response") ? answer["response"] : nlohmann::json();
    nlohmann::json items = response.is_object() && response.contains("items") && response["items"].is_array() ? response["items"]
                                                                                                         : nlohmann::json::array();
    std::vector<nlohmann::json> sorted(items.begin(), items.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return createdAt(a) > createdAt(b); });
    bool hasMore = response.is_object() && response.contains("more_items") && !response["more_items"].is_null();
    bool more = hasMore && response["more_items"].is_boolean() && response["more_items"].get<bool>();
    if (hasMore && sorted.empty()) {
        if (!more) {
            footer_->setState(HXGalleryFooter::LoadedAll);
            loading_ = false;
            hasLoaded_ = true;
            maybeShowNoGalleryItemsView();
            return;
        }
        needsFill_ = true;
    }
    if (page == 1 && !galleryItems_.empty()) {
        if (galleryItems_.size() > size_t(kPerPage)) gridView_->scrollRectToVisibleAnimated({0, 0, 1, 1}, false);
        galleryItems_ = nlohmann::json::array();
        galleryURLs_ = nlohmann::json::array();
        currentPageNumber_ = 0;
    }
    if (!sorted.empty()) currentPageNumber_ += 1;
    for (const auto& item : sorted) {
        galleryItems_.push_back(item);
        galleryURLs_.push_back(item.is_object() && item.contains("url") && item["url"].is_string() ? item["url"] : nlohmann::json());
    }
    gridView_->reloadData();
    loading_ = false;
    hasLoaded_ = true;
    maybeShowNoGalleryItemsView();
    footer_->setState(needsFill_ ? HXGalleryFooter::NeedsFill : HXGalleryFooter::Idle);
}

void HXGroupGalleryViewController::fillGroupGallery() {
    if (!group_ || filling_) return;
    filling_ = true;
    footer_->setState(HXGalleryFooter::Loading);
    std::weak_ptr<HXGroupGalleryViewController> weak = sharedAs<HXGroupGalleryViewController>();
    unsigned long long generation = generation_;
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "groups/" + PercentEncoding::encodePathSegment(groupId()) + "/gallery/fill", nlohmann::json::object(),
        [weak, generation](const std::shared_ptr<Net::HTTPTask>& task, const nlohmann::json&) {
            int status = task ? task->statusCode() : 0;
            DispatchQueue::main()->async([weak, generation, status] {
                auto s = weak.lock();
                if (!s || s->generation_ != generation) return;
                s->filling_ = false;
                s->needsFill_ = false;
                if (status == 202) {
                    s->footer_->setState(HXGalleryFooter::FillAccepted);
                    std::weak_ptr<HXGroupGalleryViewController> again = s;
                    performAfterDelay(s.get(), "loadMoreGalleryItems", kFillRetryDelay, [again] {
                        if (auto g = again.lock()) g->loadMoreGalleryItems();
                    });
                } else {
                    s->footer_->setState(HXGalleryFooter::Idle);
                }
            });
        },
        [weak, generation](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
            int status = task && task->statusCode() ? task->statusCode() : error.statusCode;
            DispatchQueue::main()->async([weak, generation, status] {
                auto s = weak.lock();
                if (!s || s->generation_ != generation) return;
                s->filling_ = false;
                if (status == 410) {
                    s->footer_->setState(HXGalleryFooter::LoadedAll);
                } else {
                    // The spinner stops and "Load More" asks for the fill again.
                    s->footer_->setState(HXGalleryFooter::NeedsFill);
                }
            });
        });
}

void HXGroupGalleryViewController::maybeShowNoGalleryItemsView() {
    if (!isViewLoaded()) return;
    if (!loading_ && hasLoaded_ && galleryItems_.empty()) {
        noGalleryItemsView_->setFrame(view()->bounds());
        view()->addSubview(noGalleryItemsView_);
    } else {
        noGalleryItemsView_->removeFromSuperview();
    }
}

NSInteger HXGroupGalleryViewController::numberOfTilesInSectionGridView(NSInteger, UIGridView&) { return NSInteger(galleryItems_.size()); }

std::shared_ptr<UIGridViewTile> HXGroupGalleryViewController::tileForIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& grid) {
    auto tile = std::dynamic_pointer_cast<HXTileImageView>(grid.dequeueReusableTileWithIdentifier("Tile"));
    if (!tile) tile = HXTileImageView::initWithFrameReuseIdentifier(CGRectZero, "Tile");
    // Sized before the picture loads: the remote image is rendered at the view's size.
    tile->setFrame(grid.frameForTileAtIndexPath(indexPath));
    tile->layoutIfNeeded();
    size_t i = indexPath.row;
    if (i < galleryURLs_.size() && galleryURLs_[i].is_string()) {
        tile->imageView()->setImageWithURLStringPlaceholderImageName(NSStringHXAdditions::previewPhotoUrl(galleryURLs_[i].get<std::string>()), "");
    }
    bool video = false;
    if (i < galleryItems_.size()) {
        const auto& item = galleryItems_[i];
        video = item.is_object() && item.contains("video_url") && item["video_url"].is_string() && !item["video_url"].get<std::string>().empty();
    }
    tile->setIsVideoWithDuration(video, 0);
    return tile;
}

void HXGroupGalleryViewController::selectedTileAtIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& grid) {
    std::weak_ptr<UIGridView> weakGrid = gridView_;
    performAfterDelay(this, "deselect", 0.1, [weakGrid, indexPath] {
        if (auto g = weakGrid.lock()) g->deselectTileAtIndexPathAnimated(indexPath, true);
    });
    (void)grid;
    auto& viewer = HXPhotoViewerViewController::sharedPhotoViewer();
    viewer.setGalleryItems(galleryItems_);
    viewer.showGalleryItemAtIndex(int(indexPath.row));
    openedPhotoViewer_ = true;
}

void HXGroupGalleryViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView) {
    if (scrollView == gridView_.get() && UIScrollViewHXAdditions::isReallyNearBottom(*gridView_)) loadMoreGalleryItems();
}
