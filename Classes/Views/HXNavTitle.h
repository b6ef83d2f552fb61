#pragma once
// A navigation title with a small round image on its left and a scrolling title.

#include "Classes/Views/HXMarqueeLabel.h"

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class HXNavTitle : public UIView {
public:
    explicit HXNavTitle(CGRect frame = CGRectZero);
    static std::shared_ptr<HXNavTitle> initWithFrame(CGRect frame);

    const std::shared_ptr<HXMarqueeLabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }

    void layoutSubviews() override;

private:
    void setUp();

    std::shared_ptr<HXMarqueeLabel> titleLabel_;
    std::shared_ptr<UIImageView> imageView_;
};
