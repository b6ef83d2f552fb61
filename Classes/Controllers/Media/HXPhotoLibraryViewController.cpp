#include "Classes/Controllers/Media/HXPhotoLibraryViewController.h"

#include "Classes/Controllers/Media/HXTileImageView.h"
#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"

namespace {

constexpr const char* kReloadSelector = "reloadData";

std::vector<std::shared_ptr<ALAsset>> assetsOf(const std::shared_ptr<ALAssetsGroup>& group) {
    std::vector<std::shared_ptr<ALAsset>> out;
    if (!group) return out;
    bool videosOnly = ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(group);
    for (auto& a : group->assets()) {
        if (!videosOnly || a->type() == ALAssetType::Video) out.push_back(a);
    }
    return out;
}

std::shared_ptr<UIImage> thumbnailOf(const std::shared_ptr<ALAsset>& asset, int pixels) {
    if (!asset) return nullptr;
    auto bitmap = asset->thumbnail(pixels);
    return bitmap ? UIImage::imageWithBitmap(*bitmap, 2.0) : nullptr;
}

std::shared_ptr<UIBarButtonItem> cancelItem(UIViewController& screen) {
    UIViewController* raw = &screen;
    auto action = [raw](UIControl&, UIEvent*) { UIViewControllerHXAdditions::dismissAnimated(*raw); };
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        return HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("cancel-label"), raw, action);
    }
    return UIBarButtonItem::itemWithTitleStyleAction(NSLocalizedString("cancel-label"), UIBarButtonItemStyleBordered,
                                                     [raw](UIBarButtonItem&) { UIViewControllerHXAdditions::dismissAnimated(*raw); });
}

bool tooLargeGIF(const std::shared_ptr<ALAsset>& asset) {
    return asset && ALAssetHXAdditions::isGIF(*asset) &&
           asset->defaultRepresentation().size() > HXPhotoPreviewViewController::kMaximumGIFBytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The album list

HXPhotoLibraryViewController::HXPhotoLibraryViewController(std::optional<std::string> title)
    : navTitle_(title ? *title : NSLocalizedString("Albums")) {}

HXPhotoLibraryViewController::~HXPhotoLibraryViewController() { NSNotificationCenter::defaultCenter().removeObserver(this); }

void HXPhotoLibraryViewController::loadView() {
    tableView_ = UITableView::create(UIScreen::mainScreen()->bounds(), UITableViewStylePlain);
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(tableView_);
}

void HXPhotoLibraryViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto me = sharedAs<HXPhotoLibraryViewController>();
    tableView_->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    tableView_->setTableDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    view()->setBackgroundColor(UIColor::blackColor());
    tableView_->setBackgroundColor(UIColor::blackColor());
    std::weak_ptr<HXPhotoLibraryViewController> weak = me;
    NSNotificationCenter::defaultCenter().addObserver(this, kHXAssetManagerAssetsChanged, nullptr, [weak](const NSNotification&) {
        if (auto s = weak.lock()) s->reloadData();
    });
    if (auto nav = navigationController()) {
        auto bar = nav->navigationBar();
        if (NSObjectHXAdditions::isIOS7OrHigher()) {
            bar->setBarTintColor(UIColor::blackColor());
            bar->setTintColor(UIColor::whiteColor());
        } else {
            bar->setTintColor(UIColor::blackColor());
        }
    }
    if (!NSObjectHXAdditions::isIPad()) navigationItem()->setRightBarButtonItem(cancelItem(*this));
    tableView_->separatorColor = UIColor::colorWithWhiteAlpha(0.2, 1);
    // White titles on the black bar, whoever made the navigation stack.
    if (auto nav = navigationController()) nav->navigationBar()->setTitleTextAttributes(std::nullopt, UIColor::whiteColor());
    // Opening the saved photos pushes onto the stack, which is still taking this screen in: the
    // reload waits for the stack to settle, one turn of the main loop.
    DispatchQueue::main()->async([weak] {
        if (auto s = weak.lock()) s->reloadData();
    });
}

void HXPhotoLibraryViewController::viewDidUnload() {
    NSNotificationCenter::defaultCenter().removeObserver(this);
    HXBaseViewController::viewDidUnload();
}

void HXPhotoLibraryViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(false, true);
    // The list starts below the bars it lies under.
    tableView_->setContentInset({UIViewControllerHXAdditions::generalTopInset(*this), 0, 0, 0});
}

void HXPhotoLibraryViewController::reloadData() {
    if (loadingData_) return;
    loadingData_ = true;
    auto& manager = HXAssetManager::sharedInstance();
    // Titled first, so that an album opened now has the list's name on its back button.
    setTitle(navTitle_);
    assetGroups_ = manager.assetGroups();
    groupPreviewAssets_ = manager.assetGroupPreviews();
    std::shared_ptr<ALAssetsGroup> previous;
    auto nav = navigationController();
    if (nav && nav->viewControllers().size() > 1) {
        if (auto album = std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController())) previous = album->assetGroup();
        nav->popToViewControllerAnimated(sharedAs<UIViewController>(), false);
    }
    for (const auto& group : assetGroups_) {
        if (!group->isSavedPhotos() || ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(group)) continue;
        if (!hasLoadedOnce_ || (previous && previous->path() == group->path() &&
                                !ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(previous))) {
            hasLoadedOnce_ = true;
            pushAssetGroupAnimated(group, false);
        }
        break;
    }
    setTitle(navTitle_);
    if (tableView_) tableView_->reloadData();
    loadingData_ = false;
}

void HXPhotoLibraryViewController::pushAssetGroupAnimated(const std::shared_ptr<ALAssetsGroup>& group, bool animated) {
    auto album = HXPhotoAlbumViewController::initWithAssetGroup(group);
    album->setDelegate(std::static_pointer_cast<HXPhotoAlbumViewControllerDelegate>(sharedAs<HXPhotoLibraryViewController>()));
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(album, animated);
}

NSInteger HXPhotoLibraryViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) { return NSInteger(assetGroups_.size()); }

double HXPhotoLibraryViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 60; }

std::shared_ptr<UITableViewCell> HXPhotoLibraryViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                             const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("ContactCell");
    if (!cell) cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleValue1, "ContactCell");
    cell->setBackgroundColor(UIColor::blackColor());
    cell->textLabel()->setTextColor(UIColor::whiteColor());
    cell->indentationLevel = 0;
    if (indexPath.row >= assetGroups_.size()) return cell;
    const auto& group = assetGroups_[indexPath.row];
    std::shared_ptr<ALAsset> preview;
    if (ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(group)) {
        cell->textLabel()->setText(NSLocalizedString("Videos"));
        auto it = groupPreviewAssets_.find(kHXAssetManagerVideoPreviewKey);
        if (it != groupPreviewAssets_.end()) preview = it->second;
    } else {
        cell->textLabel()->setText(group->name());
        auto it = groupPreviewAssets_.find(group->path());
        if (it != groupPreviewAssets_.end()) preview = it->second;
    }
    cell->imageView()->setImage(thumbnailOf(preview, 120));
    cell->detailTextLabel()->setText(std::to_string(assetsOf(group).size()));
    return cell;
}

void HXPhotoLibraryViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    if (indexPath.row < assetGroups_.size()) pushAssetGroupAnimated(assetGroups_[indexPath.row], true);
}

void HXPhotoLibraryViewController::photoAlbumViewControllerDidPickAsset(HXPhotoAlbumViewController&, std::shared_ptr<ALAsset> asset) {
    if (auto d = delegate()) d->photoLibraryDidPickAsset(*this, std::move(asset));
}

void HXPhotoLibraryViewController::photoAlbumViewControllerDidPickMemeImageWithSourceImage(HXPhotoAlbumViewController&,
                                                                                          std::shared_ptr<UIImage> meme,
                                                                                          HXMemeSourceObject source) {
    if (auto d = delegate()) d->photoLibraryDidPickMemeImageWithSourceImage(*this, std::move(meme), std::move(source));
}

// ---------------------------------------------------------------------------------------------
// One album

HXPhotoAlbumViewController::HXPhotoAlbumViewController(std::shared_ptr<ALAssetsGroup> group) : assetsGroup_(std::move(group)) {
    gridView_ = UIGridView::create();
    gridView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    gridView_->setPadding({5, 5});
    gridView_->setBackgroundColor(UIColor::blackColor());
    if (!assetsGroup_) return;
    setTitle(assetsGroup_->name());
    if (ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(assetsGroup_)) {
        navigationItem()->setTitle(NSLocalizedString("Videos"));
        setTitle(NSLocalizedString("Videos"));
    }
    for (auto& asset : assetsOf(assetsGroup_)) {
        bool known = std::any_of(assets_.begin(), assets_.end(), [&](const auto& a) { return a->url() == asset->url(); });
        if (!known) assets_.push_back(asset);
    }
}

HXPhotoAlbumViewController::~HXPhotoAlbumViewController() { cancelPreviousPerformRequests(this); }

std::shared_ptr<HXPhotoAlbumViewController> HXPhotoAlbumViewController::initWithAssetGroup(std::shared_ptr<ALAssetsGroup> group) {
    auto album = std::make_shared<HXPhotoAlbumViewController>(std::move(group));
    album->gridView_->setDataSource(std::static_pointer_cast<UIGridViewDataSource>(album));
    album->gridView_->setGridDelegate(std::static_pointer_cast<UIGridViewDelegate>(album));
    album->reloadDataDelayed();
    return album;
}

void HXPhotoAlbumViewController::loadView() {
    gridView_->setFrame(UIScreen::mainScreen()->bounds());
    setView(gridView_);
}

void HXPhotoAlbumViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    if (!NSObjectHXAdditions::isIPad()) navigationItem()->setRightBarButtonItem(cancelItem(*this));
    gridView_->setBackgroundColor(UIColor::blackColor());
    setupGridViewColumns();
}

void HXPhotoAlbumViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(false, true);
    gridView_->setContentInset({UIViewControllerHXAdditions::generalTopInset(*this), 0, 0, 0});
    gridView_->reloadData();
}

void HXPhotoAlbumViewController::reloadDataDelayed() {
    cancelPreviousPerformRequests(this, kReloadSelector, nullptr);
    std::weak_ptr<HXPhotoAlbumViewController> weak = sharedAs<HXPhotoAlbumViewController>();
    performAfterDelay(this, kReloadSelector, 0.5, [weak] {
        if (auto s = weak.lock()) s->gridView_->reloadData();
    });
}

void HXPhotoAlbumViewController::setupGridViewColumns() {
    bool pad = NSObjectHXAdditions::isIPad();
    gridView_->setRowHeight(pad ? 78 : 74);
    gridView_->setTilesPerRow(NSObjectHXAdditions::isCurrentlyLandscape() && !pad ? 7 : 4);
}

void HXPhotoAlbumViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXBaseViewController::didRotateFromInterfaceOrientation(from);
    setupGridViewColumns();
    gridView_->reloadData();
    gridView_->setNeedsLayout();
}

NSInteger HXPhotoAlbumViewController::numberOfTilesInSectionGridView(NSInteger, UIGridView&) { return NSInteger(assets_.size()); }

std::shared_ptr<UIGridViewTile> HXPhotoAlbumViewController::tileForIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& grid) {
    auto tile = std::dynamic_pointer_cast<HXTileImageView>(grid.dequeueReusableTileWithIdentifier("Tile"));
    if (!tile) tile = HXTileImageView::initWithFrameReuseIdentifier(CGRectZero, "Tile");
    tile->setClipsToBounds(true);
    tile->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
    tile->setUserInteractionEnabled(true);
    if (indexPath.row < assets_.size()) {
        const auto& asset = assets_[indexPath.row];
        tile->imageView()->setImage(thumbnailOf(asset, 160));
        bool video = asset->type() == ALAssetType::Video;
        tile->setIsVideoWithDuration(video, video ? asset->duration() : 0);
    }
    return tile;
}

void HXPhotoAlbumViewController::selectedTileAtIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& grid) {
    grid.deselectTileAtIndexPathAnimated(indexPath, false);
    if (indexPath.row >= assets_.size()) return;
    const auto& asset = assets_[indexPath.row];
    if (tooLargeGIF(asset)) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("gif-too-large-error-message"), nullptr, 3.0);
        return;
    }
    if (asset->type() == ALAssetType::Video) {
        if (auto d = delegate_.lock()) d->photoAlbumViewControllerDidPickAsset(*this, asset);
        return;
    }
    std::vector<HXPreviewItem> items;
    for (const auto& a : assets_) items.emplace_back(a);
    auto preview = HXPhotoPreviewViewController::initWithImagesOrAssetsOrURLs(std::move(items), indexPath.row);
    preview->setDelegate(std::static_pointer_cast<HXPhotoPreviewViewControllerDelegate>(sharedAs<HXPhotoAlbumViewController>()));
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(preview, true);
}

void HXPhotoAlbumViewController::photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController&, const HXPreviewItem& item) {
    auto d = delegate_.lock();
    if (!d) return;
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item)) d->photoAlbumViewControllerDidPickAsset(*this, *asset);
}

void HXPhotoAlbumViewController::photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController&,
                                                                              std::shared_ptr<UIImage> meme,
                                                                              HXMemeSourceObject source) {
    if (auto d = delegate_.lock()) d->photoAlbumViewControllerDidPickMemeImageWithSourceImage(*this, std::move(meme), std::move(source));
}

void HXPhotoAlbumViewController::photoPreviewCancelled(HXPhotoPreviewViewController&) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
