// The collection view: the flow layout's wrapping rows and headers, reuse as it scrolls, taps that
// select, and a custom layout through the layout hook.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UICollectionView.h"

namespace {

class Items : public UICollectionViewDataSource, public UICollectionViewDelegate {
public:
    std::vector<NSInteger> counts{100};
    int made = 0;
    std::vector<NSIndexPath> selected;
    NSInteger numberOfSectionsInCollectionView(UICollectionView*) override { return NSInteger(counts.size()); }
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger s) override { return counts[size_t(s)]; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* v, const NSIndexPath& p) override {
        auto cell = v->dequeueReusableCellWithReuseIdentifierForIndexPath("Item", p);
        if (cell->tag() == 0) {
            ++made;
            cell->setTag(made);
        }
        return cell;
    }
    std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* v, const std::string& kind, const NSIndexPath& p) override {
        return v->dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(kind, "Header", p);
    }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& p) override { selected.push_back(p); }
};

// Two columns of growing heights: the waterfall's shape.
class Waterfall : public UICollectionViewLayout {
public:
    std::vector<UICollectionViewLayoutAttributes> all;
    CGSize size{0, 0};
    void prepareLayout() override {
        all.clear();
        double columns[2] = {0, 0};
        for (NSInteger i = 0; i < collectionView()->numberOfItemsInSection(0); ++i) {
            int c = columns[0] <= columns[1] ? 0 : 1;
            double h = 50 + (i % 3) * 30;
            UICollectionViewLayoutAttributes a;
            a.indexPath = {0, size_t(i)};
            a.frame = {{c * 160.0, columns[c]}, {160, h}};
            columns[c] += h;
            all.push_back(a);
        }
        size = {320, std::max(columns[0], columns[1])};
    }
    CGSize collectionViewContentSize() const override { return size; }
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect r) const override {
        std::vector<UICollectionViewLayoutAttributes> out;
        for (auto& a : all) {
            if (CGRectIntersectsRect(a.frame, r)) out.push_back(a);
        }
        return out;
    }
    UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const override {
        return all[p.item()];
    }
};

class CollectionViewTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        items = std::make_shared<Items>();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Items> items;
};

}  // namespace

TEST_F(CollectionViewTest, FlowLayoutWrapsRowsAndReusesCells) {
    auto flow = std::make_shared<UICollectionViewFlowLayout>();
    flow->itemSize = {75, 75};
    flow->minimumInteritemSpacing = 5;
    flow->minimumLineSpacing = 5;
    flow->sectionInset = {0, 0, 0, 0};
    flow->headerReferenceSize = {0, 30};
    auto view = UICollectionView::create(CGRectMake(0, 0, 320, 400), flow);
    window->addSubview(view);
    view->setCollectionDelegate(items);
    view->setDataSource(items);
    // Four across (4 x 75 + 3 x 5 = 315), 25 rows of 80 less the last gap, under a 30-point header.
    EXPECT_EQ(view->contentSize(), (CGSize{320, 30 + 25 * 80 - 5}));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 5})->frame(), CGRectMake(80, 110, 75, 75));
    size_t shown = view->visibleCells().size();
    EXPECT_EQ(shown, 20u);   // rows at 30, 110, 190, 270, 350
    for (int i = 1; i <= 100; ++i) view->setContentOffset({0, 16.0 * i});
    EXPECT_LE(items->made, 28) << "cells are reused as the grid scrolls";
    EXPECT_NE(view->cellForItemAtIndexPath({0, 99}), nullptr);
    // A tap selects.
    view->setContentOffset({0, 0});
    window->touchDown({100, 50});
    window->touchUp({100, 50});
    EXPECT_EQ(items->selected, (std::vector<NSIndexPath>{{0, 1}}));
    EXPECT_TRUE(view->cellForItemAtIndexPath({0, 1})->isSelected());
    // Fewer items after a batch: the content shrinks.
    view->performBatchUpdatesCompletion([&] { items->counts = {8}; }, nullptr);
    EXPECT_EQ(view->contentSize(), (CGSize{320, 30 + 2 * 80 - 5}));
    EXPECT_EQ(view->visibleCells().size(), 8u);
}

TEST_F(CollectionViewTest, CustomLayoutPlacesItemsThroughTheHook) {
    auto layout = std::make_shared<Waterfall>();
    auto view = UICollectionView::create(CGRectMake(0, 0, 320, 400), layout);
    window->addSubview(view);
    items->counts = {30};
    view->setDataSource(items);
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 0})->frame(), CGRectMake(0, 0, 160, 50));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 1})->frame(), CGRectMake(160, 0, 160, 80));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 2})->frame(), CGRectMake(0, 50, 160, 110));
    EXPECT_DOUBLE_EQ(view->contentSize().height, layout->size.height);
    view->scrollToItemAtIndexPathAnimated({0, 29}, false);
    EXPECT_NE(view->cellForItemAtIndexPath({0, 29}), nullptr);
}
