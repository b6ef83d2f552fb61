#include "Platform/UIKit/UIVideoEditorController.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Media/Video.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

std::string clock(double seconds) {
    int s = static_cast<int>(std::lround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

// The trimming screen: the first frame, the length kept, Cancel and Use.
class UIVideoEditorTrimViewController : public UIViewController {
public:
    explicit UIVideoEditorTrimViewController(std::weak_ptr<UIVideoEditorController> editor) : editor_(std::move(editor)) {
        std::weak_ptr<UIVideoEditorController> weak = editor_;
        navigationItem()->setLeftBarButtonItem(
            UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemCancel, [weak](UIBarButtonItem&) {
                if (auto e = weak.lock()) e->cancel();
            }));
        navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::itemWithTitleStyleAction("Use", UIBarButtonItemStyleDone, [weak](UIBarButtonItem&) {
                if (auto e = weak.lock()) e->save();
            }));
    }
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        auto editor = editor_.lock();
        if (!editor) return;
        view()->setBackgroundColor(UIColor::blackColor());
        setTitle("Trim Video");
        auto frame = UIImageView::create(view()->bounds());
        frame->setContentMode(UIViewContentModeScaleAspectFit);
        frame->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        if (auto still = Media::videoFrameAtTime(editor->videoPath(), 0, 640)) frame->setImage(UIImage::imageWithBitmap(*still));
        view()->addSubview(frame);
        auto length = UILabel::create({{0, view()->bounds().size.height - 60}, {view()->bounds().size.width, 30}});
        length->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        length->setTextColor(UIColor::whiteColor());
        length->setTextAlignment(NSTextAlignmentCenter);
        double duration = 0;
        if (auto info = Media::probeVideo(editor->videoPath())) duration = info->duration;
        double kept = editor->videoMaximumDuration() > 0 ? std::min(duration, editor->videoMaximumDuration()) : duration;
        length->setText(kept < duration ? clock(kept) + " of " + clock(duration) : clock(duration));
        view()->addSubview(length);
    }

private:
    std::weak_ptr<UIVideoEditorController> editor_;
};

}  // namespace

UIVideoEditorController::UIVideoEditorController() : UINavigationController(nullptr) {}

UIVideoEditorController::~UIVideoEditorController() { *alive_ = false; }

std::shared_ptr<UIVideoEditorController> UIVideoEditorController::create() {
    auto editor = std::make_shared<UIVideoEditorController>();
    editor->setViewControllers({std::make_shared<UIVideoEditorTrimViewController>(editor)});
    return editor;
}

bool UIVideoEditorController::canEditVideoAtPath(const std::string& path) {
    return !path.empty() && Media::probeVideo(path).ok();
}

void UIVideoEditorController::viewDidLoad() { UINavigationController::viewDidLoad(); }

void UIVideoEditorController::save() {
    if (saving_) return;
    saving_ = true;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    FileSystem::createDirectory(FileSystem::temporaryDirectory());
    const std::string output = FileSystem::temporaryDirectory() + "/trimmed-" + std::to_string(stamp) + ".mp4";
    Media::VideoExportOptions options;
    options.maxDuration = maximumDuration_;
    options.maxPixelSize = quality_ == UIImagePickerControllerQualityTypeHigh ? 1280 : quality_ == UIImagePickerControllerQualityTypeLow ? 320 : 640;
    const std::string input = videoPath_;
    std::weak_ptr<UIVideoEditorController> weak = std::static_pointer_cast<UIVideoEditorController>(shared_from_this());
    auto alive = alive_;
    DispatchQueue::global()->async([weak, alive, input, output, options] {
        auto result = Media::exportVideoToMP4(input, output, options, [alive](double) { return alive->load(); });
        const bool ok = result.ok();
        std::string error = ok ? std::string() : std::string(Media::mediaErrorName(result.error())) + " " + result.detail();
        DispatchQueue::main()->async([weak, ok, output, error] {
            auto self = weak.lock();
            if (!self) return;
            self->saving_ = false;
            auto d = self->editorDelegate();
            if (!d) return;
            if (ok)
                d->videoEditorControllerDidSaveEditedVideoToPath(*self, output);
            else
                d->videoEditorControllerDidFailWithError(*self, error.empty() ? "export failed" : error);
        });
    });
}

void UIVideoEditorController::cancel() {
    if (auto d = editorDelegate())
        d->videoEditorControllerDidCancel(*this);
    else
        dismissViewControllerAnimatedCompletion(true, nullptr);
}
