#pragma once
// The square thumbnail tile of the album and gallery grids: a remote image view and, for a video,
// a plain badge at the bottom-left or a duration strip with a second badge and the running time.

#include "Classes/Views/HXImageView.h"
#include "Platform/UIKit/UIGridView.h"
#include "Platform/UIKit/UILabel.h"

#include <memory>
#include <string>

class HXTileImageView : public UIGridViewTile {
public:
    HXTileImageView(CGRect frame, std::string reuseIdentifier);
    static std::shared_ptr<HXTileImageView> initWithFrameReuseIdentifier(CGRect frame, std::string reuseIdentifier);

    const std::shared_ptr<HXImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UIImageView>& videoGraphic() const { return videoGraphic_; }
    const std::shared_ptr<UIImageView>& videoGraphicNoBG() const { return videoGraphicNoBG_; }
    const std::shared_ptr<UILabel>& durationLabel() const { return durationLabel_; }

    // A video of no known length shows the plain badge; with a length, the strip and its time.
    void setIsVideoWithDuration(bool isVideo, double duration);
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<HXImageView> imageView_;
    std::shared_ptr<UIImageView> videoGraphic_, videoGraphicNoBG_;
    std::shared_ptr<UILabel> durationLabel_;
};
