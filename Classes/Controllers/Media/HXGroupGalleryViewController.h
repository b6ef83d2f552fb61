#pragma once
// A group's gallery: the photos and videos shared in it as a grid of thumbnails, newest first, 27
// to a page, with a footer that shows loading, "Load More" (the service must fill the gallery
// first), "Loaded All" or "Try Again", and an empty-state picture when nothing was shared. A tile
// opens the photo viewer on the whole list. Answers are kept only for the group they were asked
// for, and a failed fill can be tried again.

#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXButton.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIGridView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class HXGalleryFooter : public UIView {
public:
    enum State : int { Idle = 0, Loading = 1, NeedsFill = 2, FillAccepted = 3, LoadedAll = 4, Failed = 5 };
    HXGalleryFooter();
    static std::shared_ptr<HXGalleryFooter> init() { return std::make_shared<HXGalleryFooter>(); }
    int state() const { return state_; }
    void setState(int s);
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }
    const std::shared_ptr<HXButton>& loadMoreButton() const { return loadMoreButton_; }
    const std::shared_ptr<UILabel>& loadedAllLabel() const { return loadedAllLabel_; }
    const std::shared_ptr<HXButton>& errorButton() const { return errorButton_; }
    void layoutSubviews() override;

private:
    int state_ = 0;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<HXButton> loadMoreButton_, errorButton_;
    std::shared_ptr<UILabel> loadedAllLabel_;
};

class HXNoGalleryItemsView : public UIView {
public:
    HXNoGalleryItemsView();
    static std::shared_ptr<HXNoGalleryItemsView> init() { return std::make_shared<HXNoGalleryItemsView>(); }
    const std::shared_ptr<UILabel>& noGalleryItemsLabel() const { return label_; }
    const std::shared_ptr<UIImageView>& noGalleryItemsGraphic() const { return graphic_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> label_;
    std::shared_ptr<UIImageView> graphic_;
};

class HXGroupGalleryViewController : public HXBaseViewController,
                                     public UIGridViewDataSource,
                                     public UIGridViewDelegate,
                                     public UIScrollViewDelegate {
public:
    static constexpr int kPerPage = 27;
    static constexpr double kFillRetryDelay = 5.0;

    HXGroupGalleryViewController();
    ~HXGroupGalleryViewController() override;
    static std::shared_ptr<HXGroupGalleryViewController> init();

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    void setGroup(std::shared_ptr<HXGroup> group);

    void loadMoreGalleryItems();
    void loadMoreGalleryItemsForPage(int page);
    void fillGroupGallery();
    void maybeShowNoGalleryItemsView();

    NSInteger numberOfTilesInSectionGridView(NSInteger section, UIGridView& gridView) override;
    std::shared_ptr<UIGridViewTile> tileForIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) override;
    void selectedTileAtIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() override;

    const std::shared_ptr<UIGridView>& gridView() const { return gridView_; }
    const std::shared_ptr<HXGalleryFooter>& footer() const { return footer_; }
    const std::shared_ptr<HXNoGalleryItemsView>& noGalleryItemsView() const { return noGalleryItemsView_; }
    const nlohmann::json& galleryItems() const { return galleryItems_; }
    const nlohmann::json& galleryURLs() const { return galleryURLs_; }
    bool isLoading() const { return loading_; }
    bool hasLoaded() const { return hasLoaded_; }
    bool needsFill() const { return needsFill_; }
    int currentPageNumber() const { return currentPageNumber_; }

private:
    void handlePage(int page, const std::string& groupId, const nlohmann::json& answer);
    std::string groupId() const;

    std::shared_ptr<HXGroup> group_;
    std::shared_ptr<UIGridView> gridView_;
    std::shared_ptr<HXNoGalleryItemsView> noGalleryItemsView_;
    std::shared_ptr<HXGalleryFooter> footer_;
    nlohmann::json galleryItems_ = nlohmann::json::array();
    nlohmann::json galleryURLs_ = nlohmann::json::array();
    bool loading_ = false, hasLoaded_ = false, needsFill_ = false, openedPhotoViewer_ = false, filling_ = false;
    int currentPageNumber_ = 0;
    // Which group's answers are taken: an answer for another group is dropped.
    unsigned long long generation_ = 0;
};
