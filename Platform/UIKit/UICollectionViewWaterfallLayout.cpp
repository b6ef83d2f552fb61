#include "Platform/UIKit/UICollectionViewWaterfallLayout.h"

#include <algorithm>
#include <cmath>

void UICollectionViewWaterfallLayout::prepareLayout() {
    items_.clear();
    supplementary_.clear();
    auto* cv = collectionView();
    if (!cv) return;
    double width = cv->bounds().size.width;
    preparedWidth_ = width;
    auto heights = delegate.lock();
    if (!heights) heights = std::dynamic_pointer_cast<UICollectionViewDelegateWaterfallLayout>(cv->collectionDelegate().lock());
    size_t columns = std::max<NSUInteger>(1, columnCount);
    // The columns spread over the width left by the insets.
    double spare = width - sectionInset.left - sectionInset.right - double(columns) * itemWidth;
    double gap = columns > 1 ? std::max(0.0, spare / double(columns - 1)) : 0;
    double along = 0;
    for (NSInteger s = 0; s < cv->numberOfSections(); ++s) {
        if (headerHeight > 0) {
            UICollectionViewLayoutAttributes a;
            a.indexPath = {size_t(s), 0};
            a.elementKind = UICollectionElementKindWaterfallHeader;
            a.frame = {{0, along}, {width, headerHeight}};
            supplementary_.push_back(a);
            along += headerHeight;
        }
        along += sectionInset.top;
        std::vector<double> tops(columns, along);
        NSInteger n = cv->numberOfItemsInSection(s);
        for (NSInteger i = 0; i < n; ++i) {
            NSIndexPath p{size_t(s), size_t(i)};
            double h = heights ? heights->collectionViewLayoutHeightForItemAtIndexPath(cv, this, p) : itemWidth;
            if (!std::isfinite(h) || h < 0) h = 0;
            size_t c = size_t(std::min_element(tops.begin(), tops.end()) - tops.begin());
            UICollectionViewLayoutAttributes a;
            a.indexPath = p;
            a.frame = {{sectionInset.left + double(c) * (itemWidth + gap), tops[c]}, {itemWidth, h}};
            items_.push_back(a);
            tops[c] += h + verticalItemSpacing;
        }
        double bottom = along;
        for (double t : tops) bottom = std::max(bottom, t - (n > 0 ? verticalItemSpacing : 0));
        along = bottom + sectionInset.bottom;
        if (footerHeight > 0) {
            UICollectionViewLayoutAttributes a;
            a.indexPath = {size_t(s), 0};
            a.elementKind = UICollectionElementKindWaterfallFooter;
            a.frame = {{0, along}, {width, footerHeight}};
            supplementary_.push_back(a);
            along += footerHeight;
        }
    }
    contentSize_ = {width, along};
}

std::vector<UICollectionViewLayoutAttributes> UICollectionViewWaterfallLayout::layoutAttributesForElementsInRect(CGRect rect) const {
    std::vector<UICollectionViewLayoutAttributes> out;
    for (auto& a : items_) {
        if (CGRectIntersectsRect(a.frame, rect)) out.push_back(a);
    }
    for (auto& a : supplementary_) {
        if (CGRectIntersectsRect(a.frame, rect)) out.push_back(a);
    }
    return out;
}

UICollectionViewLayoutAttributes UICollectionViewWaterfallLayout::layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const {
    for (auto& a : items_) {
        if (a.indexPath == p) return a;
    }
    return {};
}
