#pragma once
// One web video in the result grid: its still with a play arrow and the running time over its
// lower edge, the title and the host it plays on below.

#include "Classes/Controllers/Seekra/HXSeekraImageViewCell.h"
#include "Classes/Controllers/Seekra/HXSeekraMedia.h"

class UIImageView;
class UILabel;

class HXSeekraVideoViewCell : public HXSeekraImageViewCell {
public:
    explicit HXSeekraVideoViewCell(CGRect frame = CGRectZero);
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_; }
    std::shared_ptr<UILabel> runtimeLabel() const { return runtimeLabel_; }
    std::shared_ptr<UILabel> hostLabel() const { return hostLabel_; }
    std::shared_ptr<UIImageView> playArrow() const { return playArrow_; }

    void setMediaWithPlaceholder(const std::shared_ptr<HXSeekraMedia>& media, const std::shared_ptr<UIImage>& placeholder);
    // The host of a play address without a leading "www.".
    static std::string hostForURL(const std::string& url);
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> titleLabel_, runtimeLabel_, hostLabel_;
    std::shared_ptr<UIImageView> playArrow_;
};
