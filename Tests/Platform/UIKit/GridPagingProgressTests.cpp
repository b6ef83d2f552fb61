// The grid view with reusable tiles, the paging scroll view with page reuse, the circular progress
// ring's animation and a second window over the main one.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UITapGestureRecognizer.h"

#include "Platform/UIKit/UICircularProgressView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGridView.h"
#include "Platform/UIKit/UIPagingScrollView.h"

namespace {

class Grid : public UIGridViewDataSource, public UIGridViewDelegate {
public:
    NSInteger count = 0;
    int made = 0;
    std::vector<NSIndexPath> selected;
    NSInteger numberOfTilesInSectionGridView(NSInteger, UIGridView&) override { return count; }
    std::shared_ptr<UIGridViewTile> tileForIndexPathInGridView(const NSIndexPath&, UIGridView& grid) override {
        auto tile = grid.dequeueReusableTileWithIdentifier("Tile");
        if (!tile) {
            ++made;
            tile = std::make_shared<UIGridViewTile>(CGRectZero, "Tile");
        }
        return tile;
    }
    void selectedTileAtIndexPathInGridView(const NSIndexPath& p, UIGridView&) override { selected.push_back(p); }
};

class Pager : public UIPagingScrollViewDelegate {
public:
    NSInteger count = 0;
    int made = 0;
    std::map<UIView*, NSInteger> shown;
    NSInteger numberOfPagesInPagingScrollView(UIPagingScrollView&) override { return count; }
    std::shared_ptr<UIView> pagingScrollViewPageForIndex(UIPagingScrollView& pager, NSInteger index) override {
        auto page = pager.dequeueReusablePage();
        if (!page) {
            ++made;
            page = UIView::create();
        }
        shown[page.get()] = index;
        return page;
    }
};

using GridPagingProgressTest = UIKitTest;

TEST_F(GridPagingProgressTest, GridPlacesTilesInRowsWithFooterAndReusesThem) {
    auto window = makeWindow();
    auto grid = UIGridView::create({0, 0, 320, 400});
    auto source = std::make_shared<Grid>();
    source->count = 100;
    grid->setDataSource(source);
    grid->setGridDelegate(source);
    grid->setTilesPerRow(4);
    grid->setRowHeight(74);
    grid->setPadding({5, 5});
    auto footer = UIView::create({0, 0, 320, 60});
    grid->setFooterView(footer);
    window->addSubview(grid);
    grid->reloadData();
    grid->layoutIfNeeded();

    // 25 rows of 74 inside 5 points of padding, then the footer.
    EXPECT_EQ(grid->contentSize().height, 5 + 25 * 74 + 60);
    EXPECT_EQ(footer->frame().origin.y, 5 + 25 * 74);
    CGRect first = grid->frameForTileAtIndexPath({0, 0}), fifth = grid->frameForTileAtIndexPath({0, 5});
    EXPECT_EQ(first.origin.x, 5);
    EXPECT_EQ(first.origin.y, 5);
    EXPECT_EQ(first.size.width, std::floor((320 - 25) / 4.0));
    EXPECT_EQ(first.size.height, 69);
    EXPECT_EQ(fifth.origin.y, 5 + 74);
    // Only the rows in view (and one beyond) have tiles.
    size_t inView = grid->visibleTiles().size();
    EXPECT_LE(inView, 4u * 8u);
    // Scrolling far down hands the same tiles out again.
    grid->setContentOffset({0, 1200});
    grid->layoutIfNeeded();
    EXPECT_LE(source->made, int(inView) + 8);
    EXPECT_TRUE(grid->tileForIndexPath({0, 70}));
    EXPECT_FALSE(grid->tileForIndexPath({0, 0}));

    // A tap on a tile selects it and tells the delegate.
    CGRect f = grid->frameForTileAtIndexPath({0, 70});
    window->tapAt({f.origin.x + 10, f.origin.y - 1200 + 10});
    advance(0.5);
    ASSERT_EQ(source->selected.size(), 1u);
    EXPECT_EQ(source->selected[0].row, 70u);
    EXPECT_TRUE(grid->selectedIndexPath());
    grid->deselectTileAtIndexPathAnimated({0, 70}, false);
    EXPECT_FALSE(grid->selectedIndexPath());

    // Fewer tiles after a reload: the extra ones wait in the pool; removing it lets them go.
    source->count = 3;
    grid->setContentOffset({0, 0});
    grid->reloadData();
    EXPECT_EQ(grid->visibleTiles().size(), 3u);
    EXPECT_GT(grid->reusableTileCount(), 0u);
    grid->removeReusableTiles();
    EXPECT_EQ(grid->reusableTileCount(), 0u);
}

TEST_F(GridPagingProgressTest, PagerMakesSelectedPageAndNeighboursOnlyAndReusesPages) {
    auto window = makeWindow();
    auto pager = UIPagingScrollView::create({0, 0, 320, 480});
    auto source = std::make_shared<Pager>();
    source->count = 10;
    pager->setPagingDelegate(source);
    window->addSubview(pager);
    pager->selectPageAtIndexAnimated(3, false);
    pager->reloadPages();
    pager->scrollViewDidScroll();
    EXPECT_EQ(pager->indexOfSelectedPage(), 3);
    EXPECT_EQ(pager->contentSize().width, 3200);
    ASSERT_TRUE(pager->pageForIndex(3));
    EXPECT_EQ(pager->pageForIndex(3)->frame().origin.x, 960);
    EXPECT_EQ(pager->visiblePageIndexes().size(), 1u);

    // Half-way to the next page two pages show; at rest on it, the old one is back in the pool.
    pager->setContentOffset({960 + 160, 0});
    pager->scrollViewDidScroll();
    EXPECT_EQ(pager->visiblePageIndexes().size(), 2u);
    pager->setContentOffset({1280, 0});
    pager->scrollViewDidScroll();
    EXPECT_EQ(pager->indexOfSelectedPage(), 4);
    pager->setContentOffset({1600, 0});
    pager->scrollViewDidScroll();
    EXPECT_LE(source->made, 2);

    // The selected page stays selected across a rotation to a wider frame.
    pager->beforeRotation();
    pager->setFrame({0, 0, 480, 320});
    pager->afterRotation();
    EXPECT_EQ(pager->indexOfSelectedPage(), 5);
    EXPECT_EQ(pager->contentOffset().x, 5 * 480);
    EXPECT_EQ(pager->pageForIndex(5)->frame().size.width, 480);

    pager->clearPages();
    EXPECT_TRUE(pager->visiblePageIndexes().empty());
    EXPECT_FALSE(pager->dequeueReusablePage());
}

TEST_F(GridPagingProgressTest, RingEasesToItsValueOnTheClock) {
    auto ring = UICircularProgressView::create({0, 0, 60, 60});
    ring->setProgressAnimated(0.25, false);
    EXPECT_EQ(ring->displayedProgress(), 0.25);
    ring->setProgressAnimated(1.0, true);
    EXPECT_TRUE(ring->isAnimating());
    EXPECT_EQ(ring->displayedProgress(), 0.25);
    frames(0.1);
    EXPECT_GT(ring->displayedProgress(), 0.25);
    EXPECT_LT(ring->displayedProgress(), 1.0);
    frames(0.15);
    EXPECT_EQ(ring->displayedProgress(), 1.0);
    EXPECT_FALSE(ring->isAnimating());
    ring->setProgress(-3);
    EXPECT_EQ(ring->progress(), 0);
    EXPECT_EQ(ring->sizeThatFits({0, 0}).width, 40);

    // Drawn: the filled quarter in the progress colour, the rest in the track colour.
    auto window = makeWindow();
    ring->setProgressTintColor(UIColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1));
    ring->setTrackTintColor(UIColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    ring->setProgress(0.25);
    window->addSubview(ring);
    auto* s = window->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 48.5, 11.5).near(255, 0, 0, 255, 60)) << pixelAt(s, 48.5, 11.5).str();   // upper right: filled
    EXPECT_TRUE(pixelAt(s, 3, 30).near(0, 0, 255, 255, 40)) << pixelAt(s, 3, 30).str();     // left side: track
}

TEST_F(GridPagingProgressTest, SecondWindowCoversTheMainOneAndBecomesKey) {
    auto main = makeWindow();

    auto over = UIWindow::create();
    over->setBackgroundColor(UIColor::blackColor());
    over->setWindowLevel(UIWindowLevelNormal);
    over->makeKeyAndVisible();
    EXPECT_TRUE(over->isKeyWindow());
    auto windows = UIApplication::sharedApplication()->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.back(), over);

    over->setAlpha(0);
    over->setHidden(true);
    main->makeKeyWindow();
    EXPECT_TRUE(main->isKeyWindow());
    EXPECT_EQ(UIApplication::sharedApplication()->windows().size(), 1u);
}

}  // namespace
