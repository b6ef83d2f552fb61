#pragma once
// One page of the photo viewer and the photo preview: a zoomable picture with a video play
// button, a badge for a video that cannot play here and a notice for a picture too big to load.
// It can show a photo-library asset (photo, animated GIF or video) directly.

#include "Classes/Controllers/Media/MCCZImageView.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"

#include <memory>

class HXPhotoViewerPage : public UIView {
public:
    HXPhotoViewerPage();
    static std::shared_ptr<HXPhotoViewerPage> init();

    const std::shared_ptr<MCCZImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UIButton>& videoButton() const { return videoButton_; }
    const std::shared_ptr<UIImageView>& videoGraphic() const { return videoGraphic_; }
    const std::shared_ptr<UILabel>& imageTooLargeLabel() const { return imageTooLargeLabel_; }
    bool isVideo() const { return isVideo_; }
    void setIsVideo(bool v);

    void setImage(const std::shared_ptr<UIImage>& image);
    void setAsset(const std::shared_ptr<ALAsset>& asset);
    void setVideoUnplayable();
    void setImageTooLarge(bool tooLarge);
    void setProgress(double progress);
    void layoutSubviews() override;

private:
    std::shared_ptr<MCCZImageView> imageView_;
    std::shared_ptr<UIButton> videoButton_;
    std::shared_ptr<UIImageView> videoGraphic_;
    std::shared_ptr<UILabel> imageTooLargeLabel_;
    bool isVideo_ = false;
};
