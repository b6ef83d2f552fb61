// Batch updates of the collection view on the manual clock: the cells of items that stay are kept
// and glide to their new places, new ones fade in, deleted ones fade out and only then go back to
// the pool; the completion reports the end; changes that disagree with the data reload instead.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UICollectionView.h"

#include <map>

namespace {

// Items are numbers; each cell carries the number of the item it shows as its tag.
class Numbers : public UICollectionViewDataSource, public UICollectionViewDelegate {
public:
    // Indexed by section, then by item. The tests replace it together with the changes they report
    // to the view.
    std::vector<std::vector<int>> data;
    int asked = 0;   // cells asked for
    NSInteger numberOfSectionsInCollectionView(UICollectionView*) override { return NSInteger(data.size()); }
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger s) override {
        return NSInteger(data[size_t(s)].size());
    }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* v, const NSIndexPath& p) override {
        ++asked;
        auto cell = v->dequeueReusableCellWithReuseIdentifierForIndexPath("Number", p);
        // Written on every request, because a cell from the pool still carries the number of the
        // item it showed before.
        cell->setTag(data[p.section][p.item()]);
        return cell;
    }
};

// Keeps one collection view, its layout and its data source for a whole test; table-driven tests
// call show again to start each case from known data.
class CollectionBatchTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        layout = std::make_shared<UICollectionViewFlowLayout>();
        layout->itemSize = {80, 80};   // four across, no gaps
        layout->minimumInteritemSpacing = 0;
        layout->minimumLineSpacing = 0;
        // Four columns and 480 / 80 = 6 rows give room for 24 cells. The data in these tests stays
        // below that, so every item is visible and visibleCells can be compared with the whole
        // data.
        view = UICollectionView::create(CGRectMake(0, 0, 320, 480), layout);
        window->addSubview(view);
        numbers = std::make_shared<Numbers>();
    }
    // Loads fresh data by setting the data source again. The count is cleared last, so the cells
    // fetched for this first showing are not counted against the change under test.
    void show(std::vector<std::vector<int>> data) {
        numbers->data = std::move(data);
        view->setDataSource(numbers);
        numbers->asked = 0;
    }
    // The raw pointers serve only as identities to compare before and after a change; they own
    // nothing. Numbers must be unique across the data, or one cell would replace another in the
    // map.
    std::map<int, UICollectionViewCell*> cellsByNumber() const {
        std::map<int, UICollectionViewCell*> out;
        for (auto& c : view->visibleCells()) out[int(c->tag())] = c.get();
        return out;
    }
    // Every cell in view shows the item at its index path.
    void expectCellsMatchTheData() const {
        for (auto& p : view->indexPathsForVisibleItems()) {
            // The bounds are asserted before the data is indexed, so a stale index path fails the
            // test instead of reading past the end. ASSERT leaves only this helper; the calling
            // test goes on.
            ASSERT_LT(p.section, numbers->data.size());
            ASSERT_LT(p.item(), numbers->data[p.section].size());
            EXPECT_EQ(view->cellForItemAtIndexPath(p)->tag(), numbers->data[p.section][p.item()]) << p.description();
        }
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UICollectionViewFlowLayout> layout;
    std::shared_ptr<UICollectionView> view;
    std::shared_ptr<Numbers> numbers;
};

}  // namespace

TEST_F(CollectionBatchTest, ItemChangesKeepTheCellsOfItemsThatStay) {
    struct Case {
        const char* name;
        std::vector<int> after;
        std::function<void(UICollectionView&)> changes;
        std::vector<int> newCells;   // the items that get cells of their own
    };
    // Each case starts from the items 1 to 8, so an item's old index is its number minus one.
    const std::vector<Case> cases{
        {"insert at the front", {100, 1, 2, 3, 4, 5, 6, 7, 8}, [](UICollectionView& v) { v.insertItemsAtIndexPaths({{0, 0}}); }, {100}},
        {"insert two at the end", {1, 2, 3, 4, 5, 6, 7, 8, 100, 101},
         [](UICollectionView& v) { v.insertItemsAtIndexPaths({{0, 8}, {0, 9}}); }, {100, 101}},
        {"delete", {1, 2, 4, 5, 6, 7, 8}, [](UICollectionView& v) { v.deleteItemsAtIndexPaths({{0, 2}}); }, {}},
        {"reload", {1, 200, 3, 4, 5, 6, 7, 8}, [](UICollectionView& v) { v.reloadItemsAtIndexPaths({{0, 1}}); }, {200}},
        {"move", {2, 3, 4, 5, 6, 1, 7, 8}, [](UICollectionView& v) { v.moveItemAtIndexPathToIndexPath({0, 0}, {0, 5}); }, {}},
        // Deletions name the items before, insertions after.
        {"delete and insert", {1, 300, 3, 5, 6, 7, 8},
         [](UICollectionView& v) {
             // Old indexes 1 and 3 are the items 2 and 4, which leaves 1, 3, 5, 6, 7, 8. Inserting
             // at new index 1 then gives 1, 300, 3, 5, 6, 7, 8.
             v.deleteItemsAtIndexPaths({{0, 1}, {0, 3}});
             v.insertItemsAtIndexPaths({{0, 1}});
         },
         {300}},
        {"move and delete", {8, 1, 2, 3, 5, 6, 7},
         [](UICollectionView& v) {
             // Old index 7 is item 8, which goes to the front. The delete still counts in the old
             // order, so index 3 means item 4, although the move alone would have pushed item 3
             // there.
             v.moveItemAtIndexPathToIndexPath({0, 7}, {0, 0});
             v.deleteItemsAtIndexPaths({{0, 3}});
         },
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({{1, 2, 3, 4, 5, 6, 7, 8}});
        auto before = cellsByNumber();
        bool done = false, finished = false;
        view->performBatchUpdatesCompletion(
            [&] {
                // The data changes inside the block, along with the calls that describe the
                // change, so the view can weigh its old counts against the new ones when the block
                // returns.
                numbers->data = {c.after};
                c.changes(*view);
            },
            [&](bool f) {
                done = true;
                finished = f;
            });
        // Checked before any frame runs: index paths answer for the new data at once, while the
        // cells are still on their way.
        expectCellsMatchTheData();
        // Separates a real batch update from a reload, which would ask for every cell again. Moves
        // and deletes ask for none.
        EXPECT_EQ(numbers->asked, int(c.newCells.size()));
        auto after = cellsByNumber();
        for (auto& [number, cell] : after) {
            bool fresh = std::find(c.newCells.begin(), c.newCells.end(), number) != c.newCells.end();
            if (!fresh) {
                // An item that is neither old nor listed as new also fails here, because the
                // lookup then yields a null pointer.
                EXPECT_EQ(cell, before[number]) << "item " << number << " keeps its cell";
            }
        }
        // Cells that are fading out no longer count as visible, even though they are still
        // subviews.
        EXPECT_EQ(view->visibleCells().size(), c.after.size());
        EXPECT_FALSE(done) << "the completion waits for the animation";
        // Just past the 0.3 s that the animation takes.
        frames(0.35);
        EXPECT_TRUE(done);
        EXPECT_TRUE(finished);
        // Counting subviews catches a faded cell that was left behind, which visibleCells would
        // not reveal.
        EXPECT_EQ(view->subviews().size() - 2, c.after.size()) << "cells that left are gone (beside the two indicators)";
        for (auto& cell : view->visibleCells()) EXPECT_DOUBLE_EQ(cell->alpha(), 1);
    }
}

TEST_F(CollectionBatchTest, CellsGlideFadeInAndFadeOutOnTheClock) {
    show({{1, 2, 3, 4, 5, 6, 7, 8}});
    // These two hold the cells of items 1 and 3 across the change, so both can be followed after
    // their index paths have come to mean other items.
    auto first = view->cellForItemAtIndexPath({0, 0});
    auto third = view->cellForItemAtIndexPath({0, 2});
    view->performBatchUpdatesCompletion(
        [&] {
            // Item 3 leaves and 100 enters at the front, so item 1 moves to index 1 (x = 80) and
            // item 2 to index 2. Item 4 stays at index 3.
            numbers->data = {{100, 1, 2, 4, 5, 6, 7, 8}};
            view->insertItemsAtIndexPaths({{0, 0}});
            view->deleteItemsAtIndexPaths({{0, 2}});
        },
        nullptr);
    auto inserted = view->cellForItemAtIndexPath({0, 0});
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->tag(), 100);
    // The models hold the end at once; what shows moves there over 0.3 s.
    EXPECT_EQ(first->frame(), CGRectMake(80, 0, 80, 80));
    EXPECT_EQ(third->superviewPointer(), view.get()) << "a deleted cell stays while it fades";
    // Index 2 was the deleted cell's place. The lookup must already give the cell of item 2, not
    // the one still fading there.
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 2})->tag(), 2);
    frames(0.15);
    double x = first->layer()->presentationLayer()->frame().origin.x;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 80);
    double in = inserted->layer()->presentationLayer()->opacity();
    double out = third->layer()->presentationLayer()->opacity();
    // Wide limits show that both fades are under way without tying the test to a timing curve.
    EXPECT_GT(in, 0.05);
    EXPECT_LT(in, 0.95);
    EXPECT_GT(out, 0.05);
    EXPECT_LT(out, 0.95);
    frames(0.2);
    EXPECT_EQ(first->layer()->presentationLayer()->frame(), CGRectMake(80, 0, 80, 80));
    EXPECT_EQ(third->superviewPointer(), nullptr);
    EXPECT_DOUBLE_EQ(third->alpha(), 1) << "back in the pool ready to be shown";
    // The deleted cell is the one reused next.
    numbers->data = {{100, 1, 2, 4, 5, 6, 7, 8, 9}};
    // A single change outside a batch: the data is brought up to date first, then the call takes
    // effect by itself.
    view->insertItemsAtIndexPaths({{0, 8}});
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 8}), third);
    EXPECT_EQ(third->tag(), 9);
}

TEST_F(CollectionBatchTest, SectionChangesMoveWholeSections) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> after;
        std::function<void(UICollectionView&)> changes;
        int newCells;
    };
    // Section 0 holds 1 and 2, section 1 holds 3 and 4, section 2 holds 5. Moving section 0 to 2
    // shifts the other two up by one; in the last case {1, 1} is item 4, which joins the end of
    // section 0.
    const std::vector<Case> cases{
        {"insert a section", {{1, 2}, {50, 51, 52}, {3, 4}, {5}}, [](UICollectionView& v) { v.insertSections({1}); }, 3},
        {"delete a section", {{1, 2}, {5}}, [](UICollectionView& v) { v.deleteSections({1}); }, 0},
        {"reload a section", {{1, 2}, {7, 8, 9}, {5}}, [](UICollectionView& v) { v.reloadSections({1}); }, 3},
        {"move a section", {{3, 4}, {5}, {1, 2}}, [](UICollectionView& v) { v.moveSectionToSection(0, 2); }, 0},
        {"items across sections", {{1, 2, 4}, {3}, {5}},
         [](UICollectionView& v) {
             v.moveItemAtIndexPathToIndexPath({1, 1}, {0, 2});
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({{1, 2}, {3, 4}, {5}});
        auto before = cellsByNumber();
        view->performBatchUpdatesCompletion(
            [&] {
                numbers->data = c.after;
                c.changes(*view);
            },
            nullptr);
        expectCellsMatchTheData();
        // Inserting a section leaves eight items on show but asks for three, so the five that were
        // there before keep their cells.
        EXPECT_EQ(numbers->asked, c.newCells);
        for (auto& [number, cell] : cellsByNumber()) {
            // Identity is compared only in the cases that expect no new cells; in the others the
            // number of requests has to speak for the cells that stay.
            if (before.count(number) && c.newCells == 0) {
                EXPECT_EQ(cell, before[number]) << number;
            }
        }
        // Lets the animation end, so that no cell is still fading when the next case loads its
        // data.
        frames(0.35);
    }
}

TEST_F(CollectionBatchTest, SelectionFollowsTheItems) {
    show({{1, 2, 3, 4, 5, 6, 7, 8}});
    // Index 3 is item 4. The insert at the front pushes it to index 4, and the selection has to go
    // with it.
    view->selectItemAtIndexPath({0, 3});
    numbers->data = {{0, 1, 2, 3, 4, 5, 6, 7, 8}};
    view->insertItemsAtIndexPaths({{0, 0}});
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 4}}));
    EXPECT_TRUE(view->cellForItemAtIndexPath({0, 4})->isSelected());
    numbers->data = {{0, 1, 2, 3, 5, 6, 7, 8}};
    // No frame has run since the insert, so this delete arrives while the earlier change is still
    // animating.
    view->deleteItemsAtIndexPaths({{0, 4}});
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty()) << "a deleted item is no longer selected";
}

TEST_F(CollectionBatchTest, ChangesThatDisagreeWithTheDataReloadInstead) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> after;
        std::function<void(UICollectionView&)> changes;
    };
    // Not all of these show in the totals. Deleting index 9 leaves 4 - 1 = 3 items and inserting
    // at 7 makes 4 + 1 = 5, both as the data says, so the indexes must be checked as well as the
    // counts.
    const std::vector<Case> cases{
        {"insert the data does not have", {{1, 2, 3, 4}}, [](UICollectionView& v) { v.insertItemsAtIndexPaths({{0, 0}}); }},
        {"data grew without an insert", {{1, 2, 3, 4, 5}}, [](UICollectionView&) {}},
        {"delete past the end", {{1, 2, 3}}, [](UICollectionView& v) { v.deleteItemsAtIndexPaths({{0, 9}}); }},
        {"insert past the end", {{1, 2, 3, 4, 5}}, [](UICollectionView& v) { v.insertItemsAtIndexPaths({{0, 7}}); }},
        {"reload a missing section", {{1, 2, 3, 4}}, [](UICollectionView& v) { v.reloadSections({3}); }},
        {"section count off", {{1, 2, 3, 4}, {9}}, [](UICollectionView&) {}},
        {"two items moved to one place", {{2, 1, 3, 4}},
         [](UICollectionView& v) {
             // The count stays at four, so only the shared destination gives this one away.
             v.moveItemAtIndexPathToIndexPath({0, 0}, {0, 1});
             v.moveItemAtIndexPathToIndexPath({0, 2}, {0, 1});
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({{1, 2, 3, 4}});
        bool done = false, finished = false;
        view->performBatchUpdatesCompletion(
            [&] {
                numbers->data = c.after;
                c.changes(*view);
            },
            [&](bool f) {
                done = true;
                finished = f;
            });
        // The total over all sections; for "section count off" it is 4 + 1 = 5.
        size_t shown = 0;
        for (auto& s : c.after) shown += s.size();
        EXPECT_EQ(view->visibleCells().size(), shown);
        EXPECT_EQ(numbers->asked, int(shown)) << "every cell asked for again";
        expectCellsMatchTheData();
        // Far shorter than the 0.3 s of an animated batch: after a reload nothing moves, so the
        // completion must not wait that long.
        frames(0.05);
        EXPECT_TRUE(done);
        EXPECT_TRUE(finished);
    }
}

TEST_F(CollectionBatchTest, WithoutAnimationsTheCompletionStillRuns) {
    show({{1, 2, 3}});
    // A switch for all views, not just this one, so it has to be turned on again at the end of the
    // test.
    UIView::setAnimationsEnabled(false);
    bool done = false;
    auto second = view->cellForItemAtIndexPath({0, 1});
    view->performBatchUpdatesCompletion(
        [&] {
            numbers->data = {{1, 3}};
            view->deleteItemsAtIndexPaths({{0, 1}});
        },
        [&](bool) { done = true; });
    // One frame is enough. Nothing is checked before it, so the completion may run inside the call
    // or on the next frame.
    frames(1.0 / 60);
    EXPECT_TRUE(done);
    EXPECT_EQ(second->superviewPointer(), nullptr);
    expectCellsMatchTheData();
    UIView::setAnimationsEnabled(true);
}

TEST_F(CollectionBatchTest, NestedBatchesRunAsOne) {
    show({{1, 2, 3}});
    std::vector<std::string> order;
    view->performBatchUpdatesCompletion(
        [&] {
            // The data already holds both new items. Taken alone, the outer insert would give 3 +
            // 1 = 4 items against five and force a reload, so the view must wait for the inner
            // batch before comparing.
            numbers->data = {{1, 2, 3, 4, 5}};
            view->insertItemsAtIndexPaths({{0, 3}});
            view->performBatchUpdatesCompletion([&] { view->insertItemsAtIndexPaths({{0, 4}}); },
                                                [&](bool) { order.push_back("inner"); });
        },
        [&](bool) { order.push_back("outer"); });
    // Two requests, one for each inserted item; a reload would have made five.
    EXPECT_EQ(numbers->asked, 2);
    expectCellsMatchTheData();
    frames(0.35);
    // Both completions must run, once each; which comes first is left open.
    EXPECT_EQ(order.size(), 2u);
}
