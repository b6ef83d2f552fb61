#include "Platform/UIKit/UIImagePickerController.h"

#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include "Platform/Foundation/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>

namespace {

std::shared_ptr<UIBarButtonItem> cancelItem(std::weak_ptr<UIImagePickerController> picker) {
    return UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemCancel, [picker](UIBarButtonItem&) {
        if (auto p = picker.lock()) p->cancel();
    });
}

// The lists start below the picker's bar (status bar and navigation bar).
void keepBelowTheBar(UITableViewController& list, const std::shared_ptr<UIImagePickerController>& picker) {
    if (!picker) return;
    CGFloat top = CGRectGetMaxY(picker->navigationBar()->frame());
    if (top <= 0) top = 64;
    auto table = list.tableView();
    table->setContentInset(UIEdgeInsetsMake(top, 0, 0, 0));
    table->setContentOffset(CGPointMake(0, -top));
}

}  // namespace

void UIImagePickerControllerDelegate::imagePickerControllerDidCancel(UIImagePickerController& picker) {
    picker.dismissViewControllerAnimatedCompletion(true, nullptr);
}

UIImagePickerController::UIImagePickerController() : UINavigationController(nullptr) {}

std::shared_ptr<UIImagePickerController> UIImagePickerController::create() {
    auto picker = std::make_shared<UIImagePickerController>();
    picker->setViewControllers({std::make_shared<UIImagePickerLibraryViewController>(picker)});
    return picker;
}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
    return type != UIImagePickerControllerSourceTypeCamera;
}

void UIImagePickerController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    // The saved-photos source opens on that album at once.
    if (sourceType_ == UIImagePickerControllerSourceTypeSavedPhotosAlbum && viewControllers().size() == 1) {
        auto self = std::static_pointer_cast<UIImagePickerController>(shared_from_this());
        pushViewControllerAnimated(std::make_shared<UIImagePickerAlbumViewController>(self, ALAssetsLibrary::savedPhotosGroup()),
                                   false);
    }
}

std::shared_ptr<UIImage> UIImagePickerController::centreSquareOfImage(const std::shared_ptr<UIImage>& image) {
    if (!image) return nullptr;
    const CGSize size = image->size();
    const CGFloat side = std::floor(std::min(size.width, size.height));
    if (side <= 0) return nullptr;
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), true, image->scale());
    UIImageDrawing::drawInRect(image, CGRectMake(std::floor((side - size.width) / 2), std::floor((side - size.height) / 2),
                                                 size.width, size.height));
    auto square = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return square;
}

bool UIImagePickerController::offersVideos() const {
    return std::find(mediaTypes_.begin(), mediaTypes_.end(), "public.movie") != mediaTypes_.end();
}

bool UIImagePickerController::pickAsset(const std::shared_ptr<ALAsset>& asset) {
    if (!asset) return false;
    if (asset->type() == ALAssetType::Video) {
        if (!offersVideos()) return false;
        UIImagePickerMediaInfo info;
        info.mediaType = "public.movie";
        info.referenceURL = asset->url();
        // As the platform does, the picker hands over its own copy in the temporary folder: the
        // receiver may move or delete it, never the library's file.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::string copy = FileSystem::temporaryDirectory() + "/picked-" + std::to_string(stamp) +
                                 std::filesystem::path(asset->url()).extension().string();
        std::error_code error;
        std::filesystem::create_directories(FileSystem::temporaryDirectory(), error);
        if (!std::filesystem::copy_file(asset->url(), copy, std::filesystem::copy_options::overwrite_existing, error))
            return false;
        info.mediaURL = copy;
        if (auto delegate = imagePickerDelegate()) {
            delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
        } else {
            dismissViewControllerAnimatedCompletion(true, nullptr);
        }
        return true;
    }
    if (asset->type() != ALAssetType::Photo) return false;
    const auto& representation = asset->defaultRepresentation();
    auto pixels = representation.fullResolutionImage();
    if (!pixels) return false;
    UIImagePickerMediaInfo info;
    info.referenceURL = asset->url();
    info.originalImage =
        UIImage::imageWithBitmap(*pixels, 1.0, static_cast<UIImageOrientation>(static_cast<int>(representation.orientation())));
    if (!info.originalImage) return false;
    if (allowsEditing_) info.editedImage = centreSquareOfImage(info.originalImage);
    if (auto delegate = imagePickerDelegate()) {
        delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
    return true;
}

void UIImagePickerController::cancel() {
    if (auto delegate = imagePickerDelegate()) {
        delegate->imagePickerControllerDidCancel(*this);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------

UIImagePickerLibraryViewController::UIImagePickerLibraryViewController(std::weak_ptr<UIImagePickerController> picker)
    : UITableViewController(UITableViewStylePlain), picker_(std::move(picker)) {
    setTitle("Photos");
}

void UIImagePickerLibraryViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(cancelItem(picker_));
}

void UIImagePickerLibraryViewController::viewWillAppear(bool animated) {
    groups_ = ALAssetsLibrary::groups();
    UITableViewController::viewWillAppear(animated);
    keepBelowTheBar(*this, picker_.lock());
    tableView()->reloadData();
}

std::shared_ptr<UITableViewCell> UIImagePickerLibraryViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                                 const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("Album");
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleValue1, "Album");
    const auto& group = groups_.at(indexPath.row);
    cell->textLabel()->setText(group->name());
    if (auto detail = cell->detailTextLabel()) detail->setText(std::to_string(group->numberOfAssets()));
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
}

void UIImagePickerLibraryViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    auto picker = picker_.lock();
    if (!picker || indexPath.row >= groups_.size()) return;
    picker->pushViewControllerAnimated(std::make_shared<UIImagePickerAlbumViewController>(picker_, groups_[indexPath.row]),
                                       true);
}

// ---------------------------------------------------------------------------------------------

UIImagePickerAlbumViewController::UIImagePickerAlbumViewController(std::weak_ptr<UIImagePickerController> picker,
                                                                   std::shared_ptr<ALAssetsGroup> group)
    : UITableViewController(UITableViewStylePlain), picker_(std::move(picker)), group_(std::move(group)) {
    if (group_) setTitle(group_->name());
}

void UIImagePickerAlbumViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(cancelItem(picker_));
    keepBelowTheBar(*this, picker_.lock());
    assets_.clear();
    auto picker = picker_.lock();
    const bool videos = picker && picker->offersVideos();
    if (group_) {
        for (auto& asset : group_->assets()) {
            if (asset->type() == ALAssetType::Photo || (videos && asset->type() == ALAssetType::Video)) assets_.push_back(asset);
        }
    }
}

std::shared_ptr<UITableViewCell> UIImagePickerAlbumViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                               const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("Photo");
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleDefault, "Photo");
    const auto& asset = assets_.at(indexPath.row);
    cell->textLabel()->setText(asset->defaultRepresentation().filename());
    auto thumbnail = asset->thumbnail(112);
    cell->imageView()->setImage(thumbnail ? UIImage::imageWithBitmap(*thumbnail, 2.0) : nullptr);
    return cell;
}

void UIImagePickerAlbumViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
    if (auto picker = picker_.lock(); picker && indexPath.row < assets_.size()) picker->pickAsset(assets_[indexPath.row]);
    tableView->deselectRowAtIndexPathAnimated(indexPath, true);
}
