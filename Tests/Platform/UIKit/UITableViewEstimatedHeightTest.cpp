// Estimated row heights: a reload asks only the estimates, rows are measured as they come into
// view, and measuring never moves what the reader sees: a scroll to the bottom lands exactly on
// the last row, scrolling and dragging back keep the rows in view under the finger, rows put in
// above keep the row in view in place once the offset takes their height, reloads measure again.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UITableView.h"

#include <functional>
#include <map>
#include <numeric>
#include <optional>

namespace {

// Rows named by ids; the height a row measures at comes from its id.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<int> ids;
    std::function<double(int)> height = [](int id) { return 30.0 + (id * 37) % 90; };
    // The estimate of a row; none: the table's own estimatedRowHeight.
    std::function<double(int)> estimate;
    std::map<int, int> measured;   // id -> times its height was asked
    int scrolls = 0;
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(ids.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath&) override {
        auto cell = t->dequeueReusableCellWithIdentifier("Row");
        return cell ? cell : UITableViewCell::create(UITableViewCellStyleDefault, "Row");
    }
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath& p) override {
        ++measured[ids[p.row]];
        return height(ids[p.row]);
    }
    double tableViewEstimatedHeightForRowAtIndexPath(UITableView*, const NSIndexPath& p) override {
        return estimate ? estimate(ids[p.row]) : UITableViewAutomaticDimension;
    }
    void scrollViewDidScroll(UIScrollView*) override { ++scrolls; }
    double exactHeight() const {
        return std::accumulate(ids.begin(), ids.end(), 0.0, [&](double sum, int id) { return sum + height(id); });
    }
};

std::vector<int> range(int from, int count) {
    std::vector<int> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

class EstimatedTableTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        fresh();
    }
    // A new table and rows in the window, for the next case of a table.
    void fresh() {
        if (table) table->removeFromSuperview();
        rows = std::make_shared<Rows>();
        table = UITableView::create(CGRectMake(0, 0, 320, 440));
        window->addSubview(table);
    }
    void attach() {
        table->setDataSource(rows);
        table->setTableDelegate(rows);
        table->reloadData();
    }
    double rowTopOnScreen(size_t row) const {
        return table->rectForRowAtIndexPath({0, row}).origin.y - table->contentOffset().y;
    }
    size_t lastRow() const { return rows->ids.size() - 1; }
    // The last row's bottom is the view's bottom edge, and the table rests at its end.
    void expectAtTheLastRow(const std::string& how) {
        CGRect last = table->rectForRowAtIndexPath({0, lastRow()});
        EXPECT_DOUBLE_EQ(CGRectGetMaxY(last) - table->contentOffset().y, 440) << how;
        EXPECT_DOUBLE_EQ(table->contentOffset().y, table->maximumContentOffset().y) << how;
        EXPECT_DOUBLE_EQ(last.size.height, rows->height(rows->ids.back())) << how;
        ASSERT_NE(table->cellForRowAtIndexPath({0, lastRow()}), nullptr) << how;
        EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath({0, lastRow()})->frame().origin.y, last.origin.y) << how;
    }
    void runFrames(double seconds) { frames(seconds); }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Rows> rows;
    std::shared_ptr<UITableView> table;
};

}  // namespace

TEST_F(EstimatedTableTest, AReloadMeasuresOnlyTheRowsInViewAndTheBottomIsReachedExactly) {
    struct Case {
        const char* name;
        bool tableEstimate;   // the table's estimatedRowHeight, else the delegate's
        std::function<void(UITableView&, size_t)> toBottom;
    };
    auto bottomOffset = [](UITableView& t) { return CGPoint{0, t.maximumContentOffset().y}; };
    std::vector<Case> cases = {
        {"scroll to the last row", true,
         [](UITableView& t, size_t last) { t.scrollToRowAtIndexPathAtScrollPositionAnimated({0, last}, UITableViewScrollPositionBottom, false); }},
        {"scroll to the last row, animated", false,
         [](UITableView& t, size_t last) { t.scrollToRowAtIndexPathAtScrollPositionAnimated({0, last}, UITableViewScrollPositionBottom, true); }},
        {"offset at the bottom", false, [&](UITableView& t, size_t) { t.setContentOffset(bottomOffset(t)); }},
        {"offset at the bottom, animated", true, [&](UITableView& t, size_t) { t.setContentOffsetAnimated(bottomOffset(t), true); }},
    };
    for (auto& c : cases) {
        fresh();
        rows->ids = range(0, 2000);
        if (c.tableEstimate) table->estimatedRowHeight = 44;
        else rows->estimate = [](int id) { return id % 2 ? 50.0 : 60.0; };
        attach();
        EXPECT_LE(rows->measured.size(), 15u) << c.name << ": only the rows in view are measured";
        EXPECT_EQ(rows->measured.count(1999), 0u) << c.name;
        for (auto& [id, times] : rows->measured) EXPECT_EQ(times, 1) << c.name << " row " << id;
        double before = table->contentSize().height;
        c.toBottom(*table, lastRow());
        runFrames(0.5);
        expectAtTheLastRow(c.name);
        EXPECT_NE(table->contentSize().height, before) << c.name << ": the content takes the measured heights";
        EXPECT_LT(rows->measured.size(), 1000u) << c.name << ": rows the motion never showed are not measured";
    }
}

TEST_F(EstimatedTableTest, MixedRowsMeasureTheUnestimatedAtOnceAndTheRestAsTheyShow) {
    rows->ids = range(0, 300);
    rows->estimate = [](int id) { return id % 3 == 0 ? 0.0 : 44.0; };   // every third: no estimate
    attach();
    for (int id = 0; id < 300; id += 3) EXPECT_EQ(rows->measured[id], 1) << "row " << id << " is measured at the reload";
    EXPECT_EQ(rows->measured.count(299), 0u);
    EXPECT_EQ(rows->measured.count(298), 0u);
    // Every row's place once the whole table has been in view: the sum of what they measure.
    for (double y = 0; y < table->maximumContentOffset().y; y += 200) table->setContentOffset({0, y});
    table->setContentOffset(table->maximumContentOffset());
    EXPECT_EQ(rows->measured.size(), 300u);
    for (auto& [id, times] : rows->measured) EXPECT_EQ(times, 1) << "row " << id;
    EXPECT_DOUBLE_EQ(table->contentSize().height, rows->exactHeight());
    double top = 0;
    for (size_t r = 0; r < 300; ++r) {
        EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, r}).origin.y, top) << "row " << r;
        top += rows->height(int(r));
    }
    expectAtTheLastRow("at the end");
}

TEST_F(EstimatedTableTest, ScrollingAndDraggingBackKeepTheRowsInViewStill) {
    rows->ids = range(0, 500);
    table->estimatedRowHeight = 44;
    attach();
    table->setContentOffset(table->maximumContentOffset());
    expectAtTheLastRow("at the bottom");
    // Back 40 points a frame: every row in view moves down exactly 40 points, however the rows
    // coming in at the top measure.
    size_t watched = table->indexPathsForVisibleRows().front().row + 1;
    double y = rowTopOnScreen(watched);
    for (int step = 0; step < 30; ++step) {
        table->setContentOffset({0, table->contentOffset().y - 40});
        ASSERT_DOUBLE_EQ(rowTopOnScreen(watched), y + 40 * (step + 1)) << "step " << step;
        if (rowTopOnScreen(watched) > 400) {
            watched = table->indexPathsForVisibleRows().front().row + 1;
            y = rowTopOnScreen(watched) - 40 * (step + 1);
        }
    }
    // A drag that goes on across rows measured under the finger: the content follows the finger.
    watched = table->indexPathsForVisibleRows().front().row + 1;
    double start = rowTopOnScreen(watched);
    window->touchDown({100, 100});
    std::optional<double> underFinger;   // the row's top against the finger, once the drag has begun
    for (int i = 1; i <= 20; ++i) {
        advance(0.1);
        double finger = 100 + 15.0 * i;
        window->touchMove({100, finger});
        if (!table->isDragging()) continue;
        if (!underFinger) underFinger = rowTopOnScreen(watched) - finger;
        ASSERT_DOUBLE_EQ(rowTopOnScreen(watched) - finger, *underFinger) << "move " << i;
    }
    ASSERT_TRUE(underFinger.has_value());
    EXPECT_NEAR(rowTopOnScreen(watched), start + 300, 15);
    advance(0.2);
    window->touchUp({100, 400});
    EXPECT_GT(rows->scrolls, 0);
    // Scrolled all the way back: the first row at the top, every height measured once.
    table->scrollToRowAtIndexPathAtScrollPositionAnimated({0, 0}, UITableViewScrollPositionTop, true);
    runFrames(0.5);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_DOUBLE_EQ(rowTopOnScreen(0), 0);
    EXPECT_EQ(rows->measured[0], 1);
    EXPECT_EQ(rows->measured[250], 0) << "rows never in view are never measured";
}

TEST_F(EstimatedTableTest, RowsPutInAboveKeepTheRowInViewOnceTheOffsetTakesTheirHeight) {
    // As a conversation pages back: older rows come in at the top while the reader is there, and
    // the offset grows by the growth of the content.
    struct Case {
        const char* name;
        bool batch;   // inserted in a batch update, else reloaded (estimates of rows shown = their heights)
    };
    for (Case c : {Case{"inserted", true}, Case{"reloaded", false}}) {
        fresh();
        rows->ids = range(1000, 100);
        table->estimatedRowHeight = 44;
        if (!c.batch) {
            rows->estimate = [this](int id) { return rows->measured.count(id) ? rows->height(id) : 44.0; };
        }
        attach();
        table->setContentOffset(table->maximumContentOffset());
        for (double y = table->contentOffset().y; y > 30; y -= 40) table->setContentOffset({0, y});
        table->setContentOffset({0, 30});
        size_t seen = table->indexPathsForVisibleRows()[2].row;
        int seenId = rows->ids[seen];
        double place = rowTopOnScreen(seen);
        double oldHeight = table->contentSize().height, oldOffset = table->contentOffset().y;
        auto older = range(950, 50);
        rows->ids.insert(rows->ids.begin(), older.begin(), older.end());
        if (c.batch) {
            std::vector<NSIndexPath> paths;
            for (size_t r = 0; r < 50; ++r) paths.push_back({0, r});
            table->insertRowsAtIndexPathsWithRowAnimation(paths, UITableViewRowAnimationNone);
        } else {
            table->reloadData();
        }
        table->setContentOffset({0, oldOffset + table->contentSize().height - oldHeight});
        EXPECT_EQ(rows->ids[seen + 50], seenId) << c.name;
        EXPECT_DOUBLE_EQ(rowTopOnScreen(seen + 50), place) << c.name << ": the row read stays where it was";
        ASSERT_NE(table->cellForRowAtIndexPath({0, seen + 50}), nullptr) << c.name;
        EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath({0, seen + 50})->frame().origin.y - table->contentOffset().y, place)
            << c.name;
    }
}

TEST_F(EstimatedTableTest, ReloadsMeasureAgainOnlyWhatIsInView) {
    rows->ids = range(0, 400);
    table->estimatedRowHeight = 44;
    attach();
    table->setContentOffset({0, 3000});
    auto inView = table->indexPathsForVisibleRows();
    size_t middle = inView[inView.size() / 2].row;
    double place = rowTopOnScreen(inView.front().row + 1);
    // A row in view that grows is measured again at once; the rows above it stay.
    int grown = rows->ids[middle];
    auto plain = rows->height;
    rows->height = [plain, grown](int id) { return id == grown ? 200.0 : plain(id); };
    double content = table->contentSize().height;
    table->reloadRowsAtIndexPathsWithRowAnimation({{0, middle}}, UITableViewRowAnimationNone);
    EXPECT_EQ(rows->measured[grown], 2);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, middle}).size.height, 200);
    EXPECT_DOUBLE_EQ(table->contentSize().height, content + 200 - plain(grown));
    EXPECT_DOUBLE_EQ(rowTopOnScreen(inView.front().row + 1), place);
    // A row out of view waits until it shows.
    int far = rows->ids[390];
    table->reloadRowsAtIndexPathsWithRowAnimation({{0, 390}}, UITableViewRowAnimationNone);
    EXPECT_EQ(rows->measured.count(far), 0u);
    table->scrollToRowAtIndexPathAtScrollPositionAnimated({0, 390}, UITableViewScrollPositionMiddle, false);
    EXPECT_EQ(rows->measured[far], 1);
    // A whole reload estimates every row again and measures the ones in view.
    std::map<int, int> before = rows->measured;
    table->reloadData();
    int again = 0;
    for (auto& [id, times] : rows->measured) again += times - before[id];
    EXPECT_GE(size_t(again), table->indexPathsForVisibleRows().size());
    EXPECT_LT(again, 30);
    for (auto& p : table->indexPathsForVisibleRows())
        EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath(p).size.height, rows->height(rows->ids[p.row])) << "row " << p.row;
}

TEST_F(EstimatedTableTest, WithoutEstimatesEveryRowIsMeasuredAtTheReload) {
    rows->ids = range(0, 200);
    attach();
    EXPECT_EQ(rows->measured.size(), 200u);
    EXPECT_DOUBLE_EQ(table->contentSize().height, rows->exactHeight());
}
