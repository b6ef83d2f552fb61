#pragma once
// Columns of one item width whose items keep their own heights (a waterfall): each item goes to
// the shortest column, left to right on ties. The delegate gives each item's height; the section
// has insets, one vertical spacing between items of a column, and a header above and a footer
// below, each as wide as the view, of their own kinds.

#include "Platform/UIKit/UICollectionView.h"

inline constexpr const char* UICollectionElementKindWaterfallHeader = "UICollectionElementKindWaterfallHeader";
inline constexpr const char* UICollectionElementKindWaterfallFooter = "UICollectionElementKindWaterfallFooter";

class UICollectionViewWaterfallLayout;

// Adopted beside the collection view's delegate (or set as the layout's own delegate).
class UICollectionViewDelegateWaterfallLayout {
public:
    virtual ~UICollectionViewDelegateWaterfallLayout() = default;
    virtual double collectionViewLayoutHeightForItemAtIndexPath(UICollectionView* collectionView,
                                                               UICollectionViewWaterfallLayout* layout,
                                                               const NSIndexPath& indexPath) = 0;
};

class UICollectionViewWaterfallLayout : public UICollectionViewLayout {
public:
    static std::shared_ptr<UICollectionViewWaterfallLayout> create() {
        return std::make_shared<UICollectionViewWaterfallLayout>();
    }

    NSUInteger columnCount = 2;
    double itemWidth = 140;
    UIEdgeInsets sectionInset{0, 0, 0, 0};
    double verticalItemSpacing = 0;
    double headerHeight = 0;
    double footerHeight = 0;
    // Where the heights come from; the collection view's delegate when it adopts the protocol.
    std::weak_ptr<UICollectionViewDelegateWaterfallLayout> delegate;

    void prepareLayout() override;
    CGSize collectionViewContentSize() const override { return contentSize_; }
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const override;
    bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const override {
        return newBounds.size.width != preparedWidth_;
    }

private:
    std::vector<UICollectionViewLayoutAttributes> items_;
    std::vector<UICollectionViewLayoutAttributes> supplementary_;
    CGSize contentSize_{0, 0};
    double preparedWidth_ = -1;
};
