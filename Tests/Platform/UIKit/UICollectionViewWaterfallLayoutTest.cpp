// The waterfall layout: items of one width in the shortest column, heights from the delegate,
// insets and spacing, the header and footer of its own kinds, and the content size they make.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UICollectionViewWaterfallLayout.h"

namespace {

class Tiles : public UICollectionViewDataSource, public UICollectionViewDelegate, public UICollectionViewDelegateWaterfallLayout {
public:
    std::vector<double> heights;
    std::vector<std::string> kinds;
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger) override { return NSInteger(heights.size()); }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* v, const NSIndexPath& p) override {
        return v->dequeueReusableCellWithReuseIdentifierForIndexPath("Tile", p);
    }
    std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* v, const std::string& kind, const NSIndexPath& p) override {
        kinds.push_back(kind);
        return v->dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(kind, "Edge", p);
    }
    double collectionViewLayoutHeightForItemAtIndexPath(UICollectionView*, UICollectionViewWaterfallLayout*,
                                                        const NSIndexPath& p) override {
        return heights[p.item()];
    }
};

class WaterfallLayoutTest : public UIKitTest {};

TEST_F(WaterfallLayoutTest, ItemsFillTheShortestColumnBetweenHeaderAndFooter) {
    auto window = makeWindow();
    auto layout = UICollectionViewWaterfallLayout::create();
    layout->columnCount = 2;
    layout->itemWidth = (320 - 12) / 2.0;   // 154
    layout->sectionInset = {4, 4, 4, 4};
    layout->verticalItemSpacing = 4;
    layout->headerHeight = 36;
    layout->footerHeight = 88;
    auto view = UICollectionView::create(CGRectMake(0, 0, 320, 2000), layout);
    view->registerCellFactory("Tile", [] { return std::make_shared<UICollectionViewCell>(); });
    for (const char* kind : {UICollectionElementKindWaterfallHeader, UICollectionElementKindWaterfallFooter}) {
        view->registerSupplementaryFactory(kind, "Edge", [] { return std::make_shared<UICollectionReusableView>(); });
    }
    auto tiles = std::make_shared<Tiles>();
    tiles->heights = {77, 100, 50, 10, -5};
    window->addSubview(view);
    view->setCollectionDelegate(tiles);
    view->setDataSource(tiles);
    view->layoutIfNeeded();

    // The two columns sit at the insets, the spare width between them.
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 0})->frame(), CGRectMake(4, 40, 154, 77));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 1})->frame(), CGRectMake(162, 40, 154, 100));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 2})->frame(), CGRectMake(4, 121, 154, 50));
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 3})->frame(), CGRectMake(162, 144, 154, 10));
    // A height that makes no sense becomes nothing rather than a negative frame.
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 4}).frame, CGRectMake(162, 158, 154, 0));
    // The footer follows the longest column and its inset.
    EXPECT_DOUBLE_EQ(view->contentSize().height, 171 + 4 + 88);
    EXPECT_NE(std::find(tiles->kinds.begin(), tiles->kinds.end(), UICollectionElementKindWaterfallHeader), tiles->kinds.end());
    EXPECT_NE(std::find(tiles->kinds.begin(), tiles->kinds.end(), UICollectionElementKindWaterfallFooter), tiles->kinds.end());

    // Five columns in landscape, and nothing at all without items.
    layout->columnCount = 5;
    layout->itemWidth = (568 - 12) / 5.0;
    view->setFrame(CGRectMake(0, 0, 568, 2000));
    layout->invalidateLayout();
    view->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(layout->layoutAttributesForItemAtIndexPath({0, 3}).frame.origin.x, 4 + 3 * (111.2 + 1));
    tiles->heights.clear();
    view->reloadData();
    view->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->contentSize().height, 36 + 8 + 88);
}

}  // namespace

namespace {

class Watcher : public UICollectionViewDataSource, public UICollectionViewDelegate {
public:
    int gone = 0, selected = 0;
    bool allow = false;
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger) override { return 100; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* v, const NSIndexPath& p) override {
        return v->dequeueReusableCellWithReuseIdentifierForIndexPath("Tile", p);
    }
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView*, const std::shared_ptr<UICollectionViewCell>&,
                                                              const NSIndexPath&) override {
        ++gone;
    }
    bool collectionViewShouldSelectItemAtIndexPath(UICollectionView*, const NSIndexPath&) override { return allow; }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath&) override { ++selected; }
};

TEST_F(WaterfallLayoutTest, TheDelegateHearsOfCellsLeavingAndIsAskedBeforeASelection) {
    auto window = makeWindow();
    auto flow = std::make_shared<UICollectionViewFlowLayout>();
    flow->itemSize = {100, 100};
    auto view = UICollectionView::create(CGRectMake(0, 0, 320, 400), flow);
    view->registerCellFactory("Tile", [] { return std::make_shared<UICollectionViewCell>(); });
    auto watcher = std::make_shared<Watcher>();
    window->addSubview(view);
    view->setCollectionDelegate(watcher);
    view->setDataSource(watcher);
    view->layoutIfNeeded();
    EXPECT_EQ(watcher->gone, 0);
    view->setContentOffset(CGPointMake(0, 1000));
    view->layoutIfNeeded();
    EXPECT_GT(watcher->gone, 0);

    auto tapAt = [&](CGPoint p) {
        window->touchDown(p);
        window->touchUp(p);
    };
    tapAt(CGPointMake(50, 50));
    EXPECT_EQ(watcher->selected, 0);
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
    watcher->allow = true;
    tapAt(CGPointMake(50, 50));
    EXPECT_EQ(watcher->selected, 1);
}

}  // namespace
