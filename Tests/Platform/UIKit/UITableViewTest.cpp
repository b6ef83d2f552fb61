// The table: only the rows in view have cells, reused by identifier as it scrolls; sections with
// headers; batch updates that keep the cells of rows that stay and measure only the rows they
// name; selection by tap; drawing.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITableView.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// Serves as data source and delegate in one object, so a test states the whole table as nested
// vectors. A test edits rows first and then tells the table what changed, because the table reads
// its counts and texts from here during an update.
class Source : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<std::vector<std::string>> rows;   // per section
    std::vector<std::string> titles;
    // asked rises on every request for a cell, made only when the reuse queue had none to give, so
    // the difference between them is the number of cells reused.
    int made = 0, asked = 0;
    std::vector<NSIndexPath> selections;
    NSInteger numberOfSectionsInTableView(UITableView*) override { return NSInteger(rows.size()); }
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger s) override { return NSInteger(rows[size_t(s)].size()); }
    // A cell from the queue still carries the text of the row it last showed, so the text is set
    // on both paths, after the choice between reusing and creating.
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        ++asked;
        auto cell = t->dequeueReusableCellWithIdentifier("Row");
        if (!cell) {
            ++made;
            cell = UITableViewCell::create(UITableViewCellStyleDefault, "Row");
        }
        cell->textLabel()->setText(rows[p.section][p.row]);
        return cell;
    }
    // titles may be shorter than rows, or empty. The bounds check keeps a section without a title
    // from reading past the end.
    std::string tableViewTitleForHeaderInSection(UITableView*, NSInteger s) override {
        return size_t(s) < titles.size() ? titles[size_t(s)] : "";
    }
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& p) override { selections.push_back(p); }
};

// The number in a text is the row's starting index: numbered("a", 3) gives a0, a1, a2. A text read
// back from a cell therefore tells which row it came from, even after moves.
std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

// Puts a 440-point-high table at the window's origin, which makes ten rows of 44 points and lets
// touch and pixel positions be read directly as table positions while the offset is zero. SetUp
// leaves the table unconnected, so a test can fill or replace source before it calls attach.
class TableViewTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        source = std::make_shared<Source>();
        table = UITableView::create(CGRectMake(0, 0, 320, 440));
        window->addSubview(table);
    }
    // Both roles are set before the reload, so that one reload sees the rows as well as the
    // delegate's heights. Rows must be filled by then.
    void attach() {
        table->setDataSource(source);
        table->setTableDelegate(source);
        table->reloadData();
    }
    // Reads the labels of the live cells and not the source, so a stale or wrongly reused cell
    // shows up as a wrong text. Each visible path must have a cell, as the result is dereferenced
    // at once.
    std::vector<std::string> visibleTexts() const {
        std::vector<std::string> out;
        for (auto& p : table->indexPathsForVisibleRows()) out.push_back(table->cellForRowAtIndexPath(p)->textLabel()->text());
        return out;
    }
    // Forty frames of 1/60 s are about 0.67 s of test time, enough for the row fades to end and
    // for cells on their way out to be removed.
    void finishAnimations() {
        for (int i = 0; i < 40; ++i) advance(1.0 / 60);
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Source> source;
    std::shared_ptr<UITableView> table;
};

}  // namespace

TEST_F(TableViewTest, OnlyRowsInViewHaveCellsAndScrolledOutCellsAreReused) {
    source->rows = {numbered("row ", 1000)};
    attach();
    EXPECT_EQ(table->contentSize().height, 44000);
    EXPECT_EQ(table->visibleCells().size(), 10u);   // 440 points of 44-point rows
    EXPECT_EQ(source->made, 10);
    std::set<UITableViewCell*> seen;
    for (auto& c : table->visibleCells()) seen.insert(c.get());
    // Steps of half a row stop at offsets where eleven rows touch the view, one more than at rest:
    // at offset 22, rows 0 to 10 show. The last step ends at 200 * 22 = 4400, the top of row 100.
    for (int step = 1; step <= 200; ++step) table->setContentOffset({0, 22.0 * step});
    EXPECT_LE(source->made, 12) << "cells leaving the top come back at the bottom";
    EXPECT_EQ(table->indexPathsForVisibleRows().front(), (NSIndexPath{0, 100}));
    EXPECT_EQ(visibleTexts().front(), "row 100");
    // A cell's frame is in content coordinates: 100 * 44 = 4400, whatever the offset is.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 100})->frame(), CGRectMake(0, 4400, 320, 44));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 5}), nullptr);
    // Heights from the delegate and a jump far down.
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 4400 + 43}), (NSIndexPath{0, 100}));
    table->scrollToRowAtIndexPathAtScrollPositionAnimated({0, 900}, UITableViewScrollPositionMiddle, false);
    // Row 900 starts at 39600. Centring it leaves (440 - 44) / 2 = 198 points above, so the offset
    // is 39402.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 900 * 44 - (440 - 44) / 2.0);
    EXPECT_NE(table->cellForRowAtIndexPath({0, 900}), nullptr);
}

TEST_F(TableViewTest, SectionsWithHeadersPinTheTopHeader) {
    source->rows = {numbered("a", 3), numbered("b", 20), numbered("c", 2)};
    source->titles = {"A", "B", "C"};
    attach();
    // Section 0 takes a 22-point header and 3 * 44 = 132 points of rows, so section 1 starts at
    // 154. Its rectangle includes its own header, and its first row therefore starts at 176.
    EXPECT_EQ(table->rectForSection(1), CGRectMake(0, 22 + 132, 320, 22 + 20 * 44));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), CGRectMake(0, 154 + 22, 320, 44));
    // Offset 300 lies within section 1, which runs from 154 to 1056. Its header would have
    // scrolled away from 154, and section 0 is wholly above the view.
    table->setContentOffset({0, 300});
    auto header = table->headerViewForSection(1);
    ASSERT_NE(header, nullptr);
    EXPECT_DOUBLE_EQ(header->frame().origin.y, 300) << "the header of the top section stays at the top";
    EXPECT_EQ(table->headerViewForSection(0), nullptr);
    // The rendered header shows its grey band at the top of the table.
    auto* s = UIScreenHost::shared().renderFrame();
    // y 21 is just inside the bottom of the 22-point header, and x 300 is well to the right of the
    // short title.
    EXPECT_TRUE(pixelAt(s, 300, 21).near(247, 247, 247, 255, 4)) << pixelAt(s, 300, 21).str();
}

TEST_F(TableViewTest, BatchUpdatesKeepTheCellsOfRowsThatStay) {
    source->rows = {{"a", "b", "c", "d"}, {"x", "y"}};
    attach();
    // These pointers are taken before the update so that identity can be compared after it: an
    // equal text in a new cell would not pass.
    auto cellC = table->cellForRowAtIndexPath({0, 2});
    auto cellX = table->cellForRowAtIndexPath({1, 0});
    int asked = source->asked;
    // Delete b, insert e at the end, move d to the front, reload a; insert a new section.
    source->rows = {{"d", "a2", "c", "e"}, {"n"}, {"x", "y"}};
    table->beginUpdates();
    // Deletions, reloads and the start of a move name rows by their places before the batch;
    // insertions and the end of a move name places after it. So b is old row 1, d goes from old
    // row 3 to new row 0, and e is new row 3, whatever the order of the calls.
    table->deleteRowsAtIndexPathsWithRowAnimation({{0, 1}}, UITableViewRowAnimationFade);
    table->insertRowsAtIndexPathsWithRowAnimation({{0, 3}}, UITableViewRowAnimationBottom);
    table->moveRowAtIndexPathToIndexPath({0, 3}, {0, 0});
    // Row 0 here is a in the old numbering. It ends up at row 1, behind d, and shows the new text
    // a2.
    table->reloadRowsAtIndexPathsWithRowAnimation({{0, 0}}, UITableViewRowAnimationNone);
    table->insertSectionsWithRowAnimation({1}, UITableViewRowAnimationFade);
    table->endUpdates();
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2}), cellC) << "c stayed where it was";
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 0}), cellX) << "x followed its section";
    // The three are a2, e and n. The moved d takes its cell along and is not asked for.
    EXPECT_EQ(source->asked - asked, 3) << "only the reloaded, inserted and new-section rows are asked for";
    finishAnimations();
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"d", "a2", "c", "e", "n", "x", "y"}));
    for (auto& c : table->visibleCells()) EXPECT_DOUBLE_EQ(c->alpha(), 1);
    // y follows four rows of section 0, the row n and x, so it is the seventh row and starts at
    // 264.
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 1})->frame().origin.y, 6 * 44.0);
    EXPECT_EQ(table->subviews().size() - 2, 7u) << "the faded-out cell has left the table (beside the indicators)";

    // Delete a section.
    source->rows = {{"d", "a2", "c", "e"}, {"x", "y"}};
    // Without animation the rows are in their final state when the call returns, so no frames are
    // run before the check.
    table->deleteSectionsWithRowAnimation({1}, UITableViewRowAnimationNone);
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"d", "a2", "c", "e", "x", "y"}));
}

TEST_F(TableViewTest, UpdatesThatDisagreeWithTheDataReloadEverything) {
    source->rows = {{"a", "b"}};
    attach();
    size_t reloads = table->reloadCount();
    source->rows = {{"a", "b", "c"}};
    // Two rows less one deleted makes one, but the source reports three. The table can't match the
    // change to the data, so it drops the update and reloads. A single call outside beginUpdates
    // is a batch of its own.
    table->deleteRowsAtIndexPathsWithRowAnimation({{0, 0}}, UITableViewRowAnimationFade);
    EXPECT_EQ(table->reloadCount(), reloads + 1);
    EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TableViewTest, TapSelectsARowButADragDoesNot) {
    source->rows = {numbered("r", 50)};
    attach();
    // y 70 falls in row 1, which spans 44 to 88. The highlight comes with the touch, the selection
    // only when it is lifted.
    window->touchDown({100, 70});
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isHighlighted());
    window->touchUp({100, 70});
    EXPECT_EQ(source->selections, (std::vector<NSIndexPath>{{0, 1}}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 1}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());

    window->touchDown({100, 200});
    // The finger starts on row 4 (176 to 220) and moves up 50 points in all. Once the table takes
    // this as scrolling, the touched row must lose its highlight and not be selected.
    for (int i = 1; i <= 5; ++i) {
        advance(0.1);
        window->touchMove({100, 200 - 10.0 * i});
    }
    window->touchUp({100, 150});
    EXPECT_EQ(source->selections.size(), 1u) << "the drag scrolled instead";
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 4})->isHighlighted());

    table->allowsMultipleSelection = true;
    // With multiple selection on, row 3 joins row 1 from the earlier tap, which makes two.
    table->selectRowAtIndexPathAnimatedScrollPosition({0, 3}, false, UITableViewScrollPositionNone);
    EXPECT_EQ(table->indexPathsForSelectedRows().size(), 2u);
    table->reloadData();
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
}

TEST_F(TableViewTest, CellsDrawTheirTextAndSeparators) {
    source->rows = {{"first", "second"}};
    attach();
    table->cellForRowAtIndexPath({0, 0})->setBackgroundColor(UIColor::redColor());
    auto* s = UIScreenHost::shared().renderFrame();
    // x 300 is to the right of the text, so the cell's background is read. The second row, at y
    // 60, must stay white.
    EXPECT_TRUE(pixelAt(s, 300, 30).near(255, 0, 0)) << pixelAt(s, 300, 30).str();
    EXPECT_TRUE(pixelAt(s, 300, 60).near(255, 255, 255)) << pixelAt(s, 300, 60).str();
    // The hairline at the bottom of the second row, from the separator inset.
    Pixel line = pixelAt(s, 100, 87.75);
    EXPECT_LT(line.r, 250) << line.str();
    EXPECT_TRUE(pixelAt(s, 5, 87.75).near(255, 255, 255)) << "the inset leaves the left edge clear";
}

TEST(TableViewCellTest, ASubtitleOfSeveralLinesWrapsBesideTheAccessory) {
    auto cell = UITableViewCell::create(UITableViewCellStyleSubtitle, "Alt");
    cell->setFrame(CGRectMake(0, 0, 320, 80));
    cell->textLabel()->setText("Share link");
    cell->detailTextLabel()->setNumberOfLines(0);
    cell->detailTextLabel()->setText("Anyone with the link can join this group, even without the app.");
    cell->setAccessoryView(UIView::create(CGRectMake(0, 0, 51, 31)));
    // The cell is in no window, so no frame lays it out. The layout is forced before the frames
    // are read.
    cell->layoutIfNeeded();
    CGRect title = cell->textLabel()->frame(), detail = cell->detailTextLabel()->frame();
    // The accessory's edge is converted from its own coordinates to the cell's, so it doesn't
    // depend on which view the cell put it in.
    double accessoryLeft = cell->convertRectFromView(cell->accessoryView()->bounds(), cell->accessoryView().get()).origin.x;
    EXPECT_LE(CGRectGetMaxX(detail), accessoryLeft) << "the text stops short of the switch";
    EXPECT_GT(detail.size.height, 2 * cell->detailTextLabel()->font().lineHeight() - 1) << "wrapped onto more lines";
    EXPECT_GE(detail.origin.y, CGRectGetMaxY(title));
    EXPECT_LE(CGRectGetMaxY(detail), 80);
    // One line stays one line.
    cell->detailTextLabel()->setNumberOfLines(1);
    // Marks the layout as stale; without that mark layoutIfNeeded may have nothing to do.
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    EXPECT_LT(cell->detailTextLabel()->frame().size.height, 2 * cell->detailTextLabel()->font().lineHeight() - 1);
}

TEST(TableViewCellTest, AnAccessoryViewTakenByAnotherCellStaysThereWhenTheFirstCellDropsIt) {
    // A screen keeps one switch per row and hands it to whichever cell shows the row; the cell
    // that showed the row before may be given other content afterwards.
    auto first = UITableViewCell::create(UITableViewCellStyleSubtitle, "Row");
    auto second = UITableViewCell::create(UITableViewCellStyleSubtitle, "Row");
    auto control = UIView::create(CGRectMake(0, 0, 51, 31));
    first->setAccessoryView(control);
    // A view has one superview, so this takes the control out of the first cell. When the first
    // cell then clears its accessory, it must not pull the control out of the second.
    second->setAccessoryView(control);
    first->setAccessoryView(nullptr);
    EXPECT_EQ(control->superview().get(), second.get());
    EXPECT_EQ(second->accessoryView(), control);
    second->setAccessoryView(nullptr);
    EXPECT_FALSE(control->superview());
}

namespace {

// Heights by the row's text, with a count of how often each row was measured.
class MeasuredSource : public Source {
public:
    std::map<std::string, double> heights;
    std::map<std::string, int> measured;
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath& p) override {
        const auto& text = rows[p.section][p.row];
        ++measured[text];
        auto it = heights.find(text);
        return it == heights.end() ? 50 : it->second;
    }
    int measuredInAll() const {
        int n = 0;
        for (auto& [text, count] : measured) n += count;
        return n;
    }
};

}  // namespace

TEST_F(TableViewTest, ABatchUpdateMeasuresOnlyTheRowsItNamesAndTheRestKeepTheirHeights) {
    auto measuring = std::make_shared<MeasuredSource>();
    // Replaces the fixture's source before attach, so the table is connected to the measuring one.
    // The typed pointer gives access to its counts.
    source = measuring;
    measuring->rows = {numbered("r", 1000), numbered("s", 3)};
    measuring->heights["r3"] = 80;
    attach();
    ASSERT_EQ(measuring->measuredInAll(), 1003) << "a reload measures every row";
    const double sectionTop = table->rectForSection(1).origin.y;
    ASSERT_DOUBLE_EQ(sectionTop, 999 * 50 + 80);

    // What the store's changes look like to a list: a conversation's row reloaded, one moved to
    // the top, a new one inserted; the row below whose height changed meanwhile is not named.
    measuring->measured.clear();
    measuring->heights["r3"] = 120;   // not named: keeps the 80 it was measured at
    measuring->heights["r700"] = 90;  // reloaded: measured again
    measuring->heights["new"] = 70;
    // This reference is for the edits to section 0 just below. It must not be used after a section
    // is inserted further down, since that insertion shifts or reallocates the outer vector.
    auto& rows = measuring->rows[0];
    // Only the first 501 elements turn: r500 comes to the front and r0 to r499 go down by one,
    // while r501 and later stay in place.
    std::rotate(rows.begin(), rows.begin() + 500, rows.begin() + 501);  // r500 moves to the top
    rows.insert(rows.begin() + 10, "new");
    table->beginUpdates();
    table->moveRowAtIndexPathToIndexPath({0, 500}, {0, 0});
    // Row 10 is a place in the final order: r500, then r0 to r8, then the new row.
    table->insertRowsAtIndexPathsWithRowAnimation({{0, 10}}, UITableViewRowAnimationNone);
    table->reloadRowsAtIndexPathsWithRowAnimation({{0, 700}}, UITableViewRowAnimationNone);
    table->endUpdates();

    EXPECT_EQ(measuring->measured, (std::map<std::string, int>{{"new", 1}, {"r500", 1}, {"r700", 1}}))
        << "the moved, inserted and reloaded rows, and no other";
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 4}).size.height, 80) << "r3 keeps its measured height";
    // r700 is now at 701 (one row inserted above it, one moved from above it to above it).
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 701}).size.height, 90);
    // The new row adds 70 and r700 grows from 50 to 90, which adds 40: 50030 becomes 50140. The
    // moved r500 still measures 50, and r3's change to 120 is not counted yet.
    EXPECT_DOUBLE_EQ(table->rectForSection(1).origin.y, sectionTop + 70 + 40);
    EXPECT_DOUBLE_EQ(table->contentSize().height, sectionTop + 70 + 40 + 3 * 50);

    // Rows of a section whose place changed are measured again; a reload measures everything.
    measuring->measured.clear();
    measuring->rows.insert(measuring->rows.begin(), {"t"});
    table->insertSectionsWithRowAnimation({0}, UITableViewRowAnimationNone);
    // The new section pushes both old ones down by one, so all are measured: one row t, 1001 rows
    // with the inserted one, and the three of the last section.
    EXPECT_EQ(measuring->measuredInAll(), 1 + 1001 + 3);
    measuring->measured.clear();
    table->reloadData();
    EXPECT_EQ(measuring->measuredInAll(), 1 + 1001 + 3);
    // r3 is still row 4, now of section 1, and finally takes the 120 it was given before the
    // batch.
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({1, 4}).size.height, 120);
}
