#pragma once
// A navigation title with a small rounded remote image on its left and a scrolling title; a tap on
// the title scrolls it once more. A new image (or none) lays the pair out again.

#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXMarqueeLabel.h"

#include "Platform/UIKit/UIView.h"

#include <memory>

class HXNavTitle : public UIView {
public:
    explicit HXNavTitle(CGRect frame = CGRectZero);
    static std::shared_ptr<HXNavTitle> initWithFrame(CGRect frame);

    const std::shared_ptr<HXMarqueeLabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<HXImageView>& imageView() const { return imageView_; }

    void layoutSubviews() override;

private:
    void setUp();

    std::shared_ptr<HXMarqueeLabel> titleLabel_;
    std::shared_ptr<HXImageView> imageView_;
};
