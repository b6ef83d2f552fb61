/*
 * Lays out a 24 point image view and a marquee label side by side. initWithFrame constructs the
 * view and then calls setUp, which attaches both children and the tap; the constructor alone
 * leaves them unattached. Setting an image asks the parent for a new layout, where layoutSubviews
 * either centres the pair or gives a wide title all the width that is left.
 */
#include "Classes/Views/HXNavTitle.h"

#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

namespace {
// The title's image view tells the title of every new image (or none), loaded or set, so that the
// pair is laid out again.
class HXNavTitleImageView : public HXImageView {
public:
    explicit HXNavTitleImageView(CGRect frame) : HXImageView(frame) {}
    void setImage(std::shared_ptr<UIImage> image) override {
        HXImageView::setImage(std::move(image));
        if (auto* title = superviewPointer()) title->setNeedsLayout();
    }
};
}  // namespace

HXNavTitle::HXNavTitle(CGRect frame) : UIView(frame) {
    titleLabel_ = HXMarqueeLabel::create(CGRectZero);
    titleLabel_->setTextColor(UIColor::whiteColor());
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(18.0));
    titleLabel_->setRepeatAnimation(false);
    titleLabel_->setUserInteractionEnabled(true);
    imageView_ = std::make_shared<HXNavTitleImageView>(CGRectMake(0, 0, 24, 24));
    imageView_->setImageViewType(4);   // rounded corners
    imageView_->setUserInteractionEnabled(true);
    imageView_->setContentMode(UIViewContentModeRedraw);
    setBackgroundColor(UIColor::clearColor());
    setClipsToBounds(true);
}

std::shared_ptr<HXNavTitle> HXNavTitle::initWithFrame(CGRect frame) {
    auto title = std::make_shared<HXNavTitle>(frame);
    title->setUp();
    return title;
}

void HXNavTitle::setUp() {
    addSubview(titleLabel_);
    addSubview(imageView_);
    // The label owns the recognizer and so its action; a strong pointer in there would keep the
    // label alive for good.
    std::weak_ptr<HXMarqueeLabel> label = titleLabel_;
    titleLabel_->addGestureRecognizer(UITapGestureRecognizer::create([label](UIGestureRecognizer& g) {
        if (g.state() != UIGestureRecognizerStateEnded) return;
        if (auto l = label.lock()) l->animateMarquee();
    }));
}

void HXNavTitle::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGFloat x = b.origin.x, y = b.origin.y, W = b.size.width, H = b.size.height;
    CGFloat w = W, left = x;
    CGFloat imageY = y + std::floor((H - 24) / 2);
    bool hasImage = imageView_->image() != nullptr;
    if (hasImage) {
        imageView_->setFrame(CGRectMake(x, imageY, 24, 24));
        imageView_->setHidden(false);
        w = W - 24;
        left = x + 24;
    } else {
        imageView_->setHidden(true);
    }
    CGSize fit = titleLabel_->sizeThatFits(CGSizeMake(10000, H));
    CGFloat L = fit.width;
    // Text, image and a 5 point gap, plus 5 spare points in the label's width below. In 200 points
    // with an image, w is 176: text 100 wide needs 129, so m is 23 and the label starts at 52;
    // text 160 wide needs 189 and gets the full 176 from 24 on.
    CGFloat needed = L + 24 + 5;
    if (needed > w) {
        titleLabel_->setFrame(CGRectMake(left, y, w, H));
    } else {
        CGFloat m = std::floor((w - needed) / 2);
        titleLabel_->setFrame(CGRectMake(m + 29, y, L + 5, H));
        imageView_->setFrame(CGRectMake(m, imageY, 24, 24));
    }
}
