#pragma once
// The system video trimmer, in its least form: a screen showing the video's first frame with its
// length, a Cancel button and a button that keeps the first videoMaximumDuration seconds. Saving
// exports the kept part to an MP4 file in the temporary folder on a worker thread (FFmpeg, the
// media layer's export) and tells the delegate on the main queue; a video the media layer cannot
// read cannot be edited.

#include "Platform/UIKit/UINavigationController.h"

#include <atomic>
#include <memory>
#include <string>

class UIVideoEditorController;
class UIImageView;
class UILabel;

enum UIImagePickerControllerQualityType : int {
    UIImagePickerControllerQualityTypeHigh = 0,
    UIImagePickerControllerQualityTypeMedium = 1,
    UIImagePickerControllerQualityTypeLow = 2,
};

class UIVideoEditorControllerDelegate {
public:
    virtual ~UIVideoEditorControllerDelegate() = default;
    virtual void videoEditorControllerDidSaveEditedVideoToPath(UIVideoEditorController& editor, const std::string& path) {
        (void)editor; (void)path;
    }
    virtual void videoEditorControllerDidFailWithError(UIVideoEditorController& editor, const std::string& error) {
        (void)editor; (void)error;
    }
    virtual void videoEditorControllerDidCancel(UIVideoEditorController& editor) { (void)editor; }
};

class UIVideoEditorController : public UINavigationController {
public:
    UIVideoEditorController();
    ~UIVideoEditorController() override;
    static std::shared_ptr<UIVideoEditorController> create();

    static bool canEditVideoAtPath(const std::string& path);

    const std::string& videoPath() const { return videoPath_; }
    void setVideoPath(std::string path) { videoPath_ = std::move(path); }
    double videoMaximumDuration() const { return maximumDuration_; }
    void setVideoMaximumDuration(double seconds) { maximumDuration_ = seconds; }
    UIImagePickerControllerQualityType videoQuality() const { return quality_; }
    void setVideoQuality(UIImagePickerControllerQualityType q) { quality_ = q; }
    std::shared_ptr<UIVideoEditorControllerDelegate> editorDelegate() const { return delegate_.lock(); }
    void setEditorDelegate(std::weak_ptr<UIVideoEditorControllerDelegate> d) { delegate_ = std::move(d); }

    void viewDidLoad() override;
    // What the two buttons do.
    void save();
    void cancel();
    bool isSaving() const { return saving_; }

private:
    std::string videoPath_;
    double maximumDuration_ = 600;
    UIImagePickerControllerQualityType quality_ = UIImagePickerControllerQualityTypeMedium;
    std::weak_ptr<UIVideoEditorControllerDelegate> delegate_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    bool saving_ = false;
};
