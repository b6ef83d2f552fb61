#include "Classes/Views/HXGenericCarousel.h"

#include <algorithm>
#include <cmath>

HXGenericCarousel::HXGenericCarousel(CGRect frame) : UIView(frame) {
    titleLabel_ = UILabel::create();
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    titleLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.553, 0.553, 0.561, 1));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    scrollView_ = UIScrollView::create();
    scrollView_->showsHorizontalScrollIndicator = false;
    scrollView_->showsVerticalScrollIndicator = false;
    scrollView_->scrollsToTop = false;
    scrollView_->setBackgroundColor(UIColor::clearColor());
    addSubview(scrollView_);
    addSubview(titleLabel_);
    setBackgroundColor(UIColor::clearColor());
}

void HXGenericCarousel::addItem(std::shared_ptr<UIView> view) {
    if (!view) return;
    items_.push_back(std::move(view));
    setNeedsLayout();
}

void HXGenericCarousel::insertItemAtIndex(std::shared_ptr<UIView> view, int index) {
    if (!view) return;
    index = std::clamp(index, 0, static_cast<int>(items_.size()));
    items_.insert(items_.begin() + index, std::move(view));
    setNeedsLayout();
}

void HXGenericCarousel::removeItemAtIndex(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    items_[static_cast<size_t>(index)]->removeFromSuperview();
    items_.erase(items_.begin() + index);
    setNeedsLayout();
}

void HXGenericCarousel::clearItems() {
    for (auto& item : items_) item->removeFromSuperview();
    items_.clear();
    setNeedsLayout();
}

bool HXGenericCarousel::hasItem(const std::shared_ptr<UIView>& view) const {
    return std::find(items_.begin(), items_.end(), view) != items_.end();
}

void HXGenericCarousel::scrollToItemAtIndexAnimated(int index, bool animated) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    scrollView_->scrollRectToVisibleAnimated(items_[static_cast<size_t>(index)]->frame(), animated);
}

void HXGenericCarousel::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGFloat t = titlePadding_;
    if (!titleLabel_->text().empty()) {
        titleLabel_->setFrame(CGRectMake(b.origin.x + itemPadding_, b.origin.y, b.size.width - 2 * itemPadding_, 15));
    } else {
        titleLabel_->setFrame(CGRectZero);
        t = 0;
    }
    CGFloat h = titleLabel_->frame().size.height;
    scrollView_->setFrame(CGRectMake(b.origin.x, b.origin.y + h + t, b.size.width, b.size.height - (t + h)));

    CGFloat x = itemPadding_;
    for (auto& item : items_) {
        item->sizeToFit();
        CGSize fitted = item->frame().size;
        CGFloat height = fitted.height;
        // Centred on the carousel's whole height, the title included.
        CGFloat y = std::floor((b.size.height - height) * 0.5);
        if (resizeItemHeightToBounds_) {
            height = frame().size.height - (t + h);
            y = 0;
        }
        item->setFrame(CGRectMake(x, y, fitted.width, height));
        if (item->superviewPointer() != scrollView_.get()) scrollView_->addSubview(item);
        x += fitted.width + itemPadding_;
    }
    scrollView_->setContentSize(CGSizeMake(x, scrollView_->frame().size.height));
}
