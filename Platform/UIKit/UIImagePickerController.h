#pragma once
// The system image picker, in its least form: a navigation stack over the photo library folder
// (Platform/System/ALAssetsLibrary) — the list of albums (the saved photos first), then the photos
// of the album chosen, newest first, with a Cancel button. A tap on a photo picks it: the delegate
// gets the photo upright and, when editing is allowed, the centre square of it as the edited
// image (the square-crop editor's default choice). Videos are listed too when the media types
// include "public.movie"; a picked video is handed over by its file (mediaURL). There is no camera here: the camera source
// reports itself unavailable, and a picker asked for it shows the library.

#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITableViewController.h"

#include <memory>
#include <string>
#include <vector>

class ALAsset;
class ALAssetsGroup;
class UIImage;
class UIImagePickerController;

enum UIImagePickerControllerSourceType : int {
    UIImagePickerControllerSourceTypePhotoLibrary = 0,
    UIImagePickerControllerSourceTypeCamera = 1,
    UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

enum UIImagePickerControllerCameraFlashMode : int {
    UIImagePickerControllerCameraFlashModeOff = -1,
    UIImagePickerControllerCameraFlashModeAuto = 0,
    UIImagePickerControllerCameraFlashModeOn = 1,
};

// What a pick hands over (the platform's info dictionary).
struct UIImagePickerMediaInfo {
    std::string mediaType = "public.image";
    std::shared_ptr<UIImage> originalImage;
    std::shared_ptr<UIImage> editedImage;  // when editing is allowed
    std::string referenceURL;              // the asset's URL
    std::string mediaURL;                  // a video's file
};

class UIImagePickerControllerDelegate {
public:
    virtual ~UIImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                    const UIImagePickerMediaInfo& info) {}
    // Without an answer of its own the delegate's picker is dismissed.
    virtual void imagePickerControllerDidCancel(UIImagePickerController& picker);
};

class UIImagePickerController : public UINavigationController {
public:
    UIImagePickerController();
    static std::shared_ptr<UIImagePickerController> create();

    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
    static bool isCameraDeviceAvailable() { return false; }

    UIImagePickerControllerSourceType sourceType() const { return sourceType_; }
    void setSourceType(UIImagePickerControllerSourceType type) { sourceType_ = type; }
    // "public.image" and/or "public.movie"; photos only by default.
    const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(std::vector<std::string> types) { mediaTypes_ = std::move(types); }
    bool offersVideos() const;
    double videoMaximumDuration() const { return videoMaximumDuration_; }
    void setVideoMaximumDuration(double seconds) { videoMaximumDuration_ = seconds; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool a) { allowsEditing_ = a; }
    UIImagePickerControllerCameraFlashMode cameraFlashMode() const { return flashMode_; }
    void setCameraFlashMode(UIImagePickerControllerCameraFlashMode m) { flashMode_ = m; }
    std::shared_ptr<UIImagePickerControllerDelegate> imagePickerDelegate() const { return pickerDelegate_.lock(); }
    void setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate> d) { pickerDelegate_ = std::move(d); }

    void viewDidLoad() override;
    // What a tap on a photo and on Cancel do.
    bool pickAsset(const std::shared_ptr<ALAsset>& asset);
    void cancel();
    // The photo's edited form: the centre square, upright.
    static std::shared_ptr<UIImage> centreSquareOfImage(const std::shared_ptr<UIImage>& image);

private:
    UIImagePickerControllerSourceType sourceType_ = UIImagePickerControllerSourceTypePhotoLibrary;
    bool allowsEditing_ = false;
    std::vector<std::string> mediaTypes_{"public.image"};
    double videoMaximumDuration_ = 600;
    UIImagePickerControllerCameraFlashMode flashMode_ = UIImagePickerControllerCameraFlashModeAuto;
    std::weak_ptr<UIImagePickerControllerDelegate> pickerDelegate_;
};

// The list of albums (the library source).
class UIImagePickerLibraryViewController : public UITableViewController {
public:
    explicit UIImagePickerLibraryViewController(std::weak_ptr<UIImagePickerController> picker);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(groups_.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    const std::vector<std::shared_ptr<ALAssetsGroup>>& groups() const { return groups_; }

private:
    std::weak_ptr<UIImagePickerController> picker_;
    std::vector<std::shared_ptr<ALAssetsGroup>> groups_;
};

// The photos of one album, newest first.
class UIImagePickerAlbumViewController : public UITableViewController {
public:
    UIImagePickerAlbumViewController(std::weak_ptr<UIImagePickerController> picker, std::shared_ptr<ALAssetsGroup> group);
    void viewDidLoad() override;
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(assets_.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) override { return 64; }
    const std::vector<std::shared_ptr<ALAsset>>& assets() const { return assets_; }

private:
    std::weak_ptr<UIImagePickerController> picker_;
    std::shared_ptr<ALAssetsGroup> group_;
    std::vector<std::shared_ptr<ALAsset>> assets_;
};
