// Editing the table with synthetic touches: a leftward swipe slides a row aside for its delete
// confirmation, whose button commits the delete; a touch elsewhere hides it; editing mode shows the
// delete and insert controls of the rows that can be edited; a row pressed and held shows the edit
// menu its delegate offers.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITableView.h"

#include <map>
#include <set>

namespace {

// Sends synthetic touches through a window to a table of 30 rows and checks what the table shows
// and what it tells its delegate. One object acts as data source and delegate: its answers come
// from containers the tests fill, and it logs the commits and selections it receives. A committed
// delete goes from the table to that object, which drops the row from its own list and then has
// the table remove it. Styles and paths are logged together as comparable values, so whole logs
// can be matched at once. A variant of the same object offers the edit menu for the press and hold
// test.
struct Commit {
    UITableViewCellEditingStyle style;
    NSIndexPath path;
    bool operator==(const Commit&) const = default;
};

// The exceptions are keyed by row number, not by the row's text. After a delete they apply to
// whichever rows have moved into those positions, so a test that deletes must clear them or allow
// for the shift.
class EditableRows : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<std::string> rows;
    std::set<size_t> fixed;                                   // rows that cannot be edited
    std::map<size_t, UITableViewCellEditingStyle> styles;     // delete unless named
    std::map<size_t, std::string> titles;                     // the platform's title unless named
    std::vector<Commit> commits;
    std::vector<NSIndexPath> selections;

    // The section is ignored, as the tests address section 0 alone.
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(rows.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        // A cell taken from the queue may have shown another row, so its text is set on both
        // paths. New cells carry the same identifier, without which they could not be found for
        // reuse.
        auto cell = t->dequeueReusableCellWithIdentifier("Row");
        if (!cell) cell = UITableViewCell::create(UITableViewCellStyleDefault, "Row");
        cell->textLabel()->setText(rows[p.row]);
        return cell;
    }
    bool tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath& p) override { return !fixed.count(p.row); }
    UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView*, const NSIndexPath& p) override {
        // Looking up with find leaves the map as it was; indexing would add an entry for each row
        // asked about, and its zero style would then replace the delete default.
        auto it = styles.find(p.row);
        return it == styles.end() ? UITableViewCellEditingStyleDelete : it->second;
    }
    std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        auto it = titles.find(p.row);
        // Calling the base class keeps the platform's own title under test instead of a copy of it
        // here.
        return it == titles.end() ? UITableViewDelegate::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(t, p)
                                  : it->second;
    }
    // A delete takes the row away, as a list over the store does when its object goes.
    void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* t, UITableViewCellEditingStyle style,
                                                      const NSIndexPath& p) override {
        // Logged before the style is examined, so inserts are recorded too, although they add no
        // row.
        commits.push_back({style, p});
        if (style == UITableViewCellEditingStyleDelete) {
            // The row leaves the list before the table is told, so a row count asked for during
            // the deletion already lacks it. In the other order the table would find a row too
            // many.
            rows.erase(rows.begin() + long(p.row));
            t->deleteRowsAtIndexPathsWithRowAnimation({p}, UITableViewRowAnimationFade);
        }
    }
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& p) override { selections.push_back(p); }
};

class TableEditingTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        source = std::make_shared<EditableRows>();
        // Each text is unique, so a test can tell which row went. At 44 points a row the content
        // is 1320 high in a 440 view: ten rows fit, and offsets up to 880 are valid.
        for (int i = 0; i < 30; ++i) source->rows.push_back("row " + std::to_string(i));
        table = UITableView::create(CGRectMake(0, 0, 320, 440));
        window->addSubview(table);
        table->setDataSource(source);
        table->setTableDelegate(source);
        // Loaded once both roles are set, so the first cells are built from this source.
        table->reloadData();
    }
    // Row 2 gives 44 * 2 + 22 = 110. The result is a position in the content and matches a window
    // position only while the table is scrolled to the top.
    static double middleOfRow(size_t row) { return 44.0 * double(row) + 22; }
    // A finger moving in even steps of one frame each; it rests before lifting when asked, so
    // that it lifts without speed.
    void swipe(CGPoint from, CGPoint to, bool rest = false, int steps = 10) {
        window->touchDown(from);
        // Each point is worked out from the start, so no rounding builds up and the last step
        // lands exactly on the end. From x 300 to 150 in ten steps is 15 points a frame, about 900
        // points a second.
        for (int i = 1; i <= steps; ++i) {
            advance(1.0 / 60);
            window->touchMove({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        }
        if (rest) {
            advance(0.2);
            // The repeated position gives the table a last sample with no movement over 0.2 s.
            window->touchMove(to);
        }
        window->touchUp(to);
    }
    void tap(CGPoint p) {
        window->touchDown(p);
        // Short enough to stay a tap on rows that also answer to press and hold.
        advance(0.05);
        window->touchUp(p);
    }
    void finishAnimations() {
        // Thirty frames make half a second of clock time.
        for (int i = 0; i < 30; ++i) advance(1.0 / 60);
    }
    static CGPoint middleOf(const std::shared_ptr<UIView>& v) {
        // Touches are given in window coordinates, and converting to a null view yields those. The
        // conversion follows the view when its row is slid aside or scrolled.
        CGRect f = v->convertRectToView(v->bounds(), nullptr);
        return {CGRectGetMidX(f), CGRectGetMidY(f)};
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<EditableRows> source;
    std::shared_ptr<UITableView> table;
};

}  // namespace

TEST_F(TableEditingTest, SwipeLeftShowsTheConfirmationWhoseButtonDeletes) {
    struct Case {
        size_t row;
        std::string title;       // what the delegate names, or empty for the platform's own
        std::string shown;
    };
    // The cases run on one table, and each removes a row. Once row 2 is gone, row 3 of the second
    // case is the one reading "row 4".
    const std::vector<Case> cases{{2, "Hide Group", "Hide Group"}, {3, "", "Delete"}, {0, "Hide Contact", "Hide Contact"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.shown);
        source->titles.clear();
        source->commits.clear();
        if (!c.title.empty()) source->titles[c.row] = c.title;
        // Read before the swipe, because the commit erases the text from the source.
        std::string removed = source->rows[c.row];
        double y = middleOfRow(c.row);

        // The drift of 3 points down against 150 across checks that a swipe need not be perfectly
        // level.
        swipe({300, y}, {150, y + 3});
        ASSERT_EQ(table->rowShowingDeleteConfirmation(), (NSIndexPath{0, c.row}));
        auto cell = table->cellForRowAtIndexPath({0, c.row});
        EXPECT_TRUE(cell->showingDeleteConfirmation());
        auto button = table->deleteConfirmationButton();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->titleForState(UIControlStateNormal), c.shown);
        double width = button->frame().size.width;
        EXPECT_GE(width, 82);
        // The button lies in the table's coordinates, not the cell's: for row 2 and a width of 82
        // it starts at (238, 88).
        EXPECT_EQ(button->frame(), CGRectMake(320 - width, 44.0 * double(c.row), width, 44)) << "at the row's right end";
        EXPECT_DOUBLE_EQ(cell->contentView()->frame().origin.x, -width) << "the row slid aside by the button's width";
        EXPECT_DOUBLE_EQ(table->contentOffset().y, 0) << "the swipe did not scroll";
        EXPECT_TRUE(source->selections.empty());
        EXPECT_TRUE(source->commits.empty());
        // The frames checked above already hold their final values; the drawn picture is compared
        // only after the slide has had time to finish.
        finishAnimations();
        auto* frame = UIScreenHost::shared().renderFrame();
        // Four points in from the right edge falls within the button, which is at least 82 wide.
        EXPECT_TRUE(pixelAt(frame, 316, y).near(255, 59, 48)) << pixelAt(frame, 316, y).str();

        tap(middleOf(button));
        EXPECT_EQ(source->commits, (std::vector<Commit>{{UITableViewCellEditingStyleDelete, {0, c.row}}}));
        // Checked before the clock moves: the confirmation is over as soon as the button is
        // tapped, not when the row has faded.
        EXPECT_FALSE(table->rowShowingDeleteConfirmation());
        EXPECT_EQ(table->deleteConfirmationButton(), nullptr);
        EXPECT_EQ(table->numberOfRowsInSection(0), NSInteger(source->rows.size()));
        finishAnimations();
        for (auto& p : table->indexPathsForVisibleRows()) {
            EXPECT_NE(table->cellForRowAtIndexPath(p)->textLabel()->text(), removed);
            // A cell that was slid aside must come back to 0, or a row shown in it later would
            // appear displaced.
            EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath(p)->contentView()->frame().origin.x, 0);
        }
        EXPECT_TRUE(source->selections.empty());
    }
}

TEST_F(TableEditingTest, AShortSlowSwipeSlidesBack) {
    double y = middleOfRow(1);
    window->touchDown({300, y});
    // Four moves of 8 points, 0.1 s apart, cover 32 points at 80 points a second: enough to start
    // the slide, but too short and too slow to open it.
    for (int i = 1; i <= 4; ++i) {
        advance(0.1);
        window->touchMove({300 - 8.0 * i, y});
    }
    auto cell = table->cellForRowAtIndexPath({0, 1});
    EXPECT_DOUBLE_EQ(cell->contentView()->frame().origin.x, -32) << "the row follows the finger";
    // The button is already there while the finger drags, since the moving row uncovers it.
    EXPECT_NE(table->deleteConfirmationButton(), nullptr);
    advance(0.2);
    // A rest at the same place before lifting leaves the table with distance alone to judge by.
    window->touchMove({268, y});
    window->touchUp({268, y});
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_DOUBLE_EQ(cell->contentView()->frame().origin.x, 0);
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    finishAnimations();
    // The subviews are searched because the accessor only tells what the table regards as its
    // button; a view left behind on the screen would not show there.
    EXPECT_EQ(table->subviews().end(),
              std::find_if(table->subviews().begin(), table->subviews().end(),
                           [](auto& v) { return std::dynamic_pointer_cast<UIButton>(v) != nullptr; }))
        << "the button is gone once the row is back";
    EXPECT_TRUE(source->commits.empty());
}

TEST_F(TableEditingTest, SwipesThatDoNotOfferADelete) {
    struct Case {
        const char* name;
        std::function<void(EditableRows&, UITableView&)> setUp;
        CGPoint from, to;
        bool scrolls;
    };
    const double y = middleOfRow(2);
    // The vertical case moves the finger 150 up and only 30 to the left, so it must scroll instead
    // of sliding a row. The other cases must do neither.
    const std::vector<Case> cases{
        {"a row that cannot be edited", [](EditableRows& s, UITableView&) { s.fixed = {2}; }, {300, y}, {150, y}, false},
        {"a row without an editing style",
         [](EditableRows& s, UITableView&) { s.styles[2] = UITableViewCellEditingStyleNone; }, {300, y}, {150, y}, false},
        {"a row to insert", [](EditableRows& s, UITableView&) { s.styles[2] = UITableViewCellEditingStyleInsert; },
         {300, y}, {150, y}, false},
        {"to the right", [](EditableRows&, UITableView&) {}, {100, y}, {250, y}, false},
        {"mostly down the list", [](EditableRows&, UITableView&) {}, {200, 300}, {170, 150}, true},
        {"in editing mode", [](EditableRows&, UITableView& t) { t.setEditingAnimated(true, false); }, {300, y}, {150, y},
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->fixed.clear();
        source->styles.clear();
        // Cases leave editing mode on or the list scrolled, so both are undone before the next one
        // prepares itself. The rows are not reloaded, so the table has to ask again whether row 2
        // can be edited.
        table->setEditingAnimated(false, false);
        table->setContentOffset({0, 0});
        c.setUp(*source, *table);
        swipe(c.from, c.to, true);
        finishAnimations();
        EXPECT_FALSE(table->rowShowingDeleteConfirmation());
        EXPECT_EQ(table->deleteConfirmationButton(), nullptr);
        // Row 2 ends at 132, so a scroll of up to 150 can take it out of sight and leave no cell
        // to ask; that counts as 0. In editing mode its resting place is 38, past the delete
        // control.
        EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath({0, 2}) ? table->cellForRowAtIndexPath({0, 2})->contentView()->frame().origin.x
                                                              : 0,
                         table->isEditing() ? 38 : 0);
        EXPECT_EQ(table->contentOffset().y > 0, c.scrolls);
        EXPECT_TRUE(source->commits.empty());
    }
}

TEST_F(TableEditingTest, ATouchElsewhereHidesTheConfirmationWithoutSelecting) {
    table->showDeleteConfirmationForRowAtIndexPath({0, 4});
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (NSIndexPath{0, 4}));
    // The same tap is made twice: the first is used up by hiding the confirmation, the second
    // selects row 1, which proves that the spot is selectable.
    tap({100, middleOfRow(1)});
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_TRUE(source->selections.empty()) << "the tap only took the confirmation away";
    EXPECT_TRUE(source->commits.empty());
    tap({100, middleOfRow(1)});
    EXPECT_EQ(source->selections, (std::vector<NSIndexPath>{{0, 1}}));

    // A confirmation does not outlive its row: scrolled out, or the rows reloaded.
    table->showDeleteConfirmationForRowAtIndexPath({0, 0});
    // Row 0 covers 0 to 44, so at offset 400 it is well out of view.
    table->setContentOffset({0, 400});
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(table->deleteConfirmationButton(), nullptr);
    table->setContentOffset({0, 0});
    // Whichever cell now shows row 0 must start from its resting place.
    EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath({0, 0})->contentView()->frame().origin.x, 0);
    table->showDeleteConfirmationForRowAtIndexPath({0, 3});
    table->reloadData();
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(table->deleteConfirmationButton(), nullptr);
    // A row that cannot be deleted is never offered.
    source->fixed = {5};
    table->showDeleteConfirmationForRowAtIndexPath({0, 5});
    // There are only 30 rows; a path past the end is ignored in the same way as a row that cannot
    // be edited.
    table->showDeleteConfirmationForRowAtIndexPath({0, 99});
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
}

TEST_F(TableEditingTest, EditingModeShowsTheControlOfEachRowsStyle) {
    // Row 1 has no style of its own and would default to delete, so its missing control shows that
    // being fixed comes first.
    source->fixed = {1};
    source->styles[2] = UITableViewCellEditingStyleInsert;
    source->styles[3] = UITableViewCellEditingStyleNone;
    table->setEditingAnimated(true, true);
    EXPECT_TRUE(table->isEditing());
    struct Expect {
        size_t row;
        bool control;
        UITableViewCellEditingStyle style;
    };
    for (auto e : std::vector<Expect>{{0, true, UITableViewCellEditingStyleDelete},
                                      {1, false, UITableViewCellEditingStyleNone},
                                      {2, true, UITableViewCellEditingStyleInsert},
                                      {3, false, UITableViewCellEditingStyleNone}}) {
        SCOPED_TRACE(e.row);
        auto cell = table->cellForRowAtIndexPath({0, e.row});
        // Rows without a control are in editing mode as well; only the control and the indent are
        // left out.
        EXPECT_TRUE(cell->isEditing());
        EXPECT_EQ(cell->editingStyle(), e.style);
        EXPECT_EQ(cell->editingControl() != nullptr, e.control);
        EXPECT_DOUBLE_EQ(cell->contentView()->frame().origin.x, e.control ? 38 : 0) << "indented past the control";
    }
    finishAnimations();
    auto* frame = UIScreenHost::shared().renderFrame();
    // The indent is 38 wide, so x 19 is its middle. Eight points above the row's middle still lies
    // on the control but off its centre. Red marks delete, green marks insert.
    EXPECT_TRUE(pixelAt(frame, 19, middleOfRow(0) - 8).near(255, 59, 48)) << pixelAt(frame, 19, middleOfRow(0) - 8).str();
    EXPECT_TRUE(pixelAt(frame, 19, middleOfRow(2) - 8).near(76, 217, 100)) << pixelAt(frame, 19, middleOfRow(2) - 8).str();

    // The insert control commits at once; the delete control asks first.
    tap(middleOf(table->cellForRowAtIndexPath({0, 2})->editingControl()));
    // The source adds no row for an insert, so the row numbers used below still hold.
    EXPECT_EQ(source->commits, (std::vector<Commit>{{UITableViewCellEditingStyleInsert, {0, 2}}}));
    tap(middleOf(table->cellForRowAtIndexPath({0, 0})->editingControl()));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (NSIndexPath{0, 0}));
    EXPECT_EQ(source->commits.size(), 1u);
    // The control's middle near 19 moves left by the button's width, at least 82, and so ends
    // below zero.
    EXPECT_LT(middleOf(table->cellForRowAtIndexPath({0, 0})->editingControl()).x, 0) << "slid aside with the row";
    tap({200, middleOfRow(0)});
    EXPECT_FALSE(table->rowShowingDeleteConfirmation()) << "a tap on the row takes it back";
    // The row returns to its editing indent, not to 0, because the table is still in editing mode.
    EXPECT_DOUBLE_EQ(table->cellForRowAtIndexPath({0, 0})->contentView()->frame().origin.x, 38);
    // Lets the row settle before its control is located and tapped again.
    finishAnimations();
    tap(middleOf(table->cellForRowAtIndexPath({0, 0})->editingControl()));
    finishAnimations();
    tap(middleOf(table->deleteConfirmationButton()));
    EXPECT_EQ(source->commits.back(), (Commit{UITableViewCellEditingStyleDelete, {0, 0}}));
    EXPECT_EQ(source->rows.front(), "row 1");

    // Rows that come into view while editing get their controls too.
    table->setContentOffset({0, 600});
    // At offset 600 the view reaches down to 1040, so the last row in sight is row 23. It has no
    // exception of its own and therefore gets a delete control.
    auto below = table->cellForRowAtIndexPath(table->indexPathsForVisibleRows().back());
    EXPECT_TRUE(below->isEditing());
    EXPECT_NE(below->editingControl(), nullptr);
    table->setContentOffset({0, 0});

    // Rows are not selected by taps while editing, unless the table allows it.
    tap({200, middleOfRow(4)});
    EXPECT_TRUE(source->selections.empty());

    table->setEditingAnimated(false, true);
    // The loop covers the cells in view, including ones that scrolling brought in during editing;
    // none may keep a control or an indent.
    for (auto& cell : table->visibleCells()) {
        EXPECT_FALSE(cell->isEditing());
        EXPECT_EQ(cell->editingControl(), nullptr);
        EXPECT_DOUBLE_EQ(cell->contentView()->frame().origin.x, 0);
    }
}

TEST_F(TableEditingTest, LeavingEditingModeTakesTheConfirmationAway) {
    table->setEditingAnimated(true, false);
    // Opens the confirmation through the control, as swipes do not offer it in editing mode.
    tap(middleOf(table->cellForRowAtIndexPath({0, 1})->editingControl()));
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (NSIndexPath{0, 1}));
    table->setEditingAnimated(false, false);
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(table->deleteConfirmationButton(), nullptr);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->showingDeleteConfirmation());
    // And swiping works again.
    swipe({300, middleOfRow(1)}, {150, middleOfRow(1)});
    // A state left over from editing mode would block this swipe, so it checks that leaving clears
    // more than what can be seen.
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (NSIndexPath{0, 1}));
}

namespace {

// Rows whose delegate offers the edit menu on even rows only, with copy alone.
class MenuRows : public EditableRows {
public:
    std::vector<std::pair<std::string, size_t>> performed;
    // No row is editable here, so the menu must appear without depending on editing, and no delete
    // confirmation can interfere.
    bool tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath&) override { return false; }
    bool tableViewShouldShowMenuForRowAtIndexPath(UITableView*, const NSIndexPath& p) override { return p.row % 2 == 0; }
    bool tableViewCanPerformActionForRowAtIndexPathWithSender(UITableView*, const std::string& action, const NSIndexPath&,
                                                             const void*) override {
        // Refusing the other actions is what narrows the visible menu to copy and makes performing
        // paste fail.
        return action == "copy:";
    }
    void tableViewPerformActionForRowAtIndexPathWithSender(UITableView*, const std::string& action, const NSIndexPath& p,
                                                          const void*) override {
        performed.push_back({action, p.row});
    }
};

}  // namespace

TEST_F(TableEditingTest, PressingAndHoldingARowShowsTheMenuItsDelegateOffersAndAShortTouchStaysATap) {
    auto rows = std::make_shared<MenuRows>();
    // Copies the texts, so the two sources are independent from here on.
    rows->rows = source->rows;
    table->setDataSource(rows);
    table->setTableDelegate(rows);
    table->reloadData();
    auto& menu = UIMenuController::sharedMenuController();
    // The menu controller is shared by the whole process, so a menu left by an earlier test has to
    // be cleared first.
    menu.reset();
    auto press = [&](size_t row, double seconds) {
        window->touchDown({100, middleOfRow(row)});
        // The clock moves in steps of 0.05 s, so the hold can be recognised while the finger is
        // still down rather than in one jump at the end.
        for (double t = 0; t < seconds; t += 0.05) advance(0.05);
        window->touchUp({100, middleOfRow(row)});
        advance(0.05);
    };
    press(2, 0.7);
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleActions(), std::vector<std::string>{"copy:"});
    EXPECT_TRUE(rows->selections.empty()) << "a press and hold selects nothing";
    EXPECT_TRUE(menu.performAction("copy:"));
    ASSERT_EQ(rows->performed.size(), 1u);
    EXPECT_EQ(rows->performed[0], (std::pair<std::string, size_t>{"copy:", 2}));
    EXPECT_FALSE(menu.performAction("paste:"));
    // Hides the menu, so that the next check cannot pass or fail on the old one.
    menu.reset();
    // A row without a menu: a long touch is still a tap.
    press(3, 0.7);
    EXPECT_FALSE(menu.isMenuVisible());
    // Exactly one selection: the long press on row 3 counted, and the earlier one on row 2 left
    // nothing behind.
    ASSERT_EQ(rows->selections.size(), 1u);
    EXPECT_EQ(rows->selections[0].row, 3u);
    // A short touch on a row with a menu selects it.
    press(4, 0.1);
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(rows->selections.size(), 2u);
}
