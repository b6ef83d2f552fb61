#include "Platform/UIKit/UIPagingScrollView.h"

#include <algorithm>
#include <cmath>

UIPagingScrollView::UIPagingScrollView(CGRect frame) : UIScrollView(frame) {
    pagingEnabled = true;
    showsHorizontalScrollIndicator = false;
    showsVerticalScrollIndicator = false;
    directionalLockEnabled = true;
}

void UIPagingScrollView::setPreviewInsets(UIEdgeInsets i) {
    previewInsets_ = i;
    setNeedsLayout();
}

double UIPagingScrollView::pageWidth() const { return bounds().size.width; }

CGRect UIPagingScrollView::frameForPage(NSInteger index) const {
    CGRect b = bounds();
    return {index * b.size.width + previewInsets_.left, previewInsets_.top,
            b.size.width - previewInsets_.left - previewInsets_.right, b.size.height - previewInsets_.top - previewInsets_.bottom};
}

NSInteger UIPagingScrollView::indexOfSelectedPage() const {
    double w = pageWidth();
    if (w <= 0 || count_ == 0) return 0;
    NSInteger i = NSInteger(std::floor((contentOffset().x + w / 2) / w));
    return std::clamp<NSInteger>(i, 0, count_ - 1);
}

void UIPagingScrollView::selectPageAtIndexAnimated(NSInteger index, bool animated) {
    if (index < 0) index = 0;
    selectedBeforeChange_ = index;
    CGPoint target{index * pageWidth(), contentOffset().y};
    if (animated) {
        setContentOffsetAnimated(target, true);
    } else {
        setContentOffset(target);
    }
}

void UIPagingScrollView::reloadPages() {
    NSInteger selected = count_ == 0 ? selectedBeforeChange_ : indexOfSelectedPage();
    for (auto& [i, page] : visible_) {
        page->removeFromSuperview();
        pool_.push_back(page);
    }
    visible_.clear();
    auto d = pagingDelegate_.lock();
    count_ = d ? std::max<NSInteger>(0, d->numberOfPagesInPagingScrollView(*this)) : 0;
    setContentSize({count_ * pageWidth(), bounds().size.height});
    if (count_ > 0) selectedBeforeChange_ = std::min(selected, count_ - 1);
    setContentOffset({std::min(selectedBeforeChange_, std::max<NSInteger>(0, count_ - 1)) * pageWidth(), 0});
}

void UIPagingScrollView::scrollViewDidScroll() {
    if (!rotating_) tilePages();
}

std::shared_ptr<UIView> UIPagingScrollView::dequeueReusablePage() {
    if (pool_.empty()) return nullptr;
    auto page = pool_.back();
    pool_.pop_back();
    return page;
}

void UIPagingScrollView::clearPages() {
    for (auto& [i, page] : visible_) page->removeFromSuperview();
    visible_.clear();
    pool_.clear();
}

std::shared_ptr<UIView> UIPagingScrollView::pageForIndex(NSInteger index) const {
    auto it = visible_.find(index);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<NSInteger> UIPagingScrollView::visiblePageIndexes() const {
    std::vector<NSInteger> out;
    for (const auto& [i, page] : visible_) out.push_back(i);
    return out;
}

void UIPagingScrollView::tilePages() {
    double w = pageWidth();
    if (w <= 0 || count_ == 0) return;
    double x = contentOffset().x;
    NSInteger first = std::max<NSInteger>(0, NSInteger(std::floor(x / w)));
    NSInteger last = std::min<NSInteger>(count_ - 1, NSInteger(std::floor((x + w - 1) / w)));
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (it->first < first || it->first > last) {
            it->second->removeFromSuperview();
            pool_.push_back(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    auto d = pagingDelegate_.lock();
    if (!d) return;
    for (NSInteger i = first; i <= last; ++i) {
        if (visible_.count(i)) continue;
        auto page = d->pagingScrollViewPageForIndex(*this, i);
        if (!page) continue;
        // A page handed out again for another index is taken from the pool, not the view.
        pool_.erase(std::remove(pool_.begin(), pool_.end(), page), pool_.end());
        for (auto it = visible_.begin(); it != visible_.end(); ++it) {
            if (it->second == page) {
                visible_.erase(it);
                break;
            }
        }
        page->setFrame(frameForPage(i));
        addSubview(page);
        visible_[i] = page;
    }
}

void UIPagingScrollView::beforeRotation() {
    selectedBeforeChange_ = indexOfSelectedPage();
    rotating_ = true;
}

void UIPagingScrollView::afterRotation() {
    rotating_ = false;
    setContentSize({count_ * pageWidth(), bounds().size.height});
    for (auto& [i, page] : visible_) page->setFrame(frameForPage(i));
    setContentOffset({selectedBeforeChange_ * pageWidth(), 0});
    tilePages();
}

void UIPagingScrollView::setFrame(CGRect f) {
    bool widthChanged = f.size.width != frame().size.width || f.size.height != frame().size.height;
    NSInteger selected = indexOfSelectedPage();
    UIScrollView::setFrame(f);
    if (widthChanged && count_ > 0) {
        setContentSize({count_ * pageWidth(), bounds().size.height});
        for (auto& [i, page] : visible_) page->setFrame(frameForPage(i));
        setContentOffset({selected * pageWidth(), 0});
    }
}

void UIPagingScrollView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    for (auto& [i, page] : visible_) {
        CGRect want = frameForPage(i);
        if (!CGRectEqualToRect(page->frame(), want)) page->setFrame(want);
    }
}
