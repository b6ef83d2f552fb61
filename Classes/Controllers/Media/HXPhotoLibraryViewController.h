#pragma once
// The photo library's album list; a pick in it (or in an album under it) reaches the delegate. On
// first display it opens the saved-photos album at once; the videos entry comes second.

#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIGridView.h"
#include "Platform/UIKit/UITableView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXPhotoLibraryViewController;
class HXPhotoAlbumViewController;
class UIImage;

class HXPhotoLibraryViewControllerDelegate {
public:
    virtual ~HXPhotoLibraryViewControllerDelegate() = default;
    virtual void photoLibraryDidPickAsset(HXPhotoLibraryViewController& library, std::shared_ptr<ALAsset> asset) = 0;
    virtual void photoLibraryDidPickMemeImageWithSourceImage(HXPhotoLibraryViewController& library,
                                                             std::shared_ptr<UIImage> meme, HXMemeSourceObject source) = 0;
};

class HXPhotoAlbumViewControllerDelegate {
public:
    virtual ~HXPhotoAlbumViewControllerDelegate() = default;
    virtual void photoAlbumViewControllerDidPickAsset(HXPhotoAlbumViewController& album, std::shared_ptr<ALAsset> asset) = 0;
    virtual void photoAlbumViewControllerDidPickMemeImageWithSourceImage(HXPhotoAlbumViewController& album,
                                                                         std::shared_ptr<UIImage> meme,
                                                                         HXMemeSourceObject source) = 0;
};

class HXPhotoLibraryViewController : public HXBaseViewController,
                                     public UITableViewDataSource,
                                     public UITableViewDelegate,
                                     public HXPhotoAlbumViewControllerDelegate {
public:
    explicit HXPhotoLibraryViewController(std::optional<std::string> title = std::nullopt);
    ~HXPhotoLibraryViewController() override;
    static std::shared_ptr<HXPhotoLibraryViewController> create() { return std::make_shared<HXPhotoLibraryViewController>(); }
    static std::shared_ptr<HXPhotoLibraryViewController> initWithTitle(std::optional<std::string> title) {
        return std::make_shared<HXPhotoLibraryViewController>(std::move(title));
    }
    void setDelegate(std::weak_ptr<HXPhotoLibraryViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<HXPhotoLibraryViewControllerDelegate> delegate() const { return delegate_.lock(); }

    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
    const std::vector<std::shared_ptr<ALAssetsGroup>>& assetGroups() const { return assetGroups_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void reloadData();
    void pushAssetGroupAnimated(const std::shared_ptr<ALAssetsGroup>& group, bool animated);

    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    void photoAlbumViewControllerDidPickAsset(HXPhotoAlbumViewController& album, std::shared_ptr<ALAsset> asset) override;
    void photoAlbumViewControllerDidPickMemeImageWithSourceImage(HXPhotoAlbumViewController& album, std::shared_ptr<UIImage> meme,
                                                                 HXMemeSourceObject source) override;

protected:
    std::weak_ptr<HXPhotoLibraryViewControllerDelegate> delegate_;

private:
    std::string navTitle_;
    bool loadingData_ = false;
    bool hasLoadedOnce_ = false;
    std::vector<std::shared_ptr<ALAssetsGroup>> assetGroups_;
    std::map<std::string, std::shared_ptr<ALAsset>> groupPreviewAssets_;
    std::shared_ptr<UITableView> tableView_;
};

// The screen of one album under the library screen: a grid of its photos and videos, newest first.
// A photo opens the preview on the whole album; a video is picked at once.
class HXPhotoAlbumViewController : public HXBaseViewController,
                                   public UIGridViewDataSource,
                                   public UIGridViewDelegate,
                                   public HXPhotoPreviewViewControllerDelegate {
public:
    explicit HXPhotoAlbumViewController(std::shared_ptr<ALAssetsGroup> group = nullptr);
    ~HXPhotoAlbumViewController() override;
    static std::shared_ptr<HXPhotoAlbumViewController> create() { return std::make_shared<HXPhotoAlbumViewController>(); }
    static std::shared_ptr<HXPhotoAlbumViewController> initWithAssetGroup(std::shared_ptr<ALAssetsGroup> group);

    void setDelegate(std::weak_ptr<HXPhotoAlbumViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ALAssetsGroup>& assetGroup() const { return assetsGroup_; }
    const std::vector<std::shared_ptr<ALAsset>>& assets() const { return assets_; }
    const std::shared_ptr<UIGridView>& gridView() const { return gridView_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    void reloadDataDelayed();
    void setupGridViewColumns();

    NSInteger numberOfTilesInSectionGridView(NSInteger section, UIGridView& gridView) override;
    std::shared_ptr<UIGridViewTile> tileForIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) override;
    void selectedTileAtIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) override;

    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) override;
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview, std::shared_ptr<UIImage> meme,
                                                       HXMemeSourceObject source) override;
    void photoPreviewCancelled(HXPhotoPreviewViewController& preview) override;

private:
    std::weak_ptr<HXPhotoAlbumViewControllerDelegate> delegate_;
    std::shared_ptr<ALAssetsGroup> assetsGroup_;
    std::vector<std::shared_ptr<ALAsset>> assets_;
    std::shared_ptr<UIGridView> gridView_;
};
