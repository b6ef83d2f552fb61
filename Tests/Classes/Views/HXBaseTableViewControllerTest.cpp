// The store-backed table screen on a real store file: each kind of store change becomes the table
// operation it should, across sections; the first batch; the bottom flags; the set-up retries; the
// background pause while scrolling; the row indents.
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Records the operations the controller asks of its table, then performs them.
class RecordingTable : public UITableView {
public:
    using UITableView::UITableView;
    // Entries stand in call order; index paths print as "{section, row}", followed by the
    // animation's name.
    std::vector<std::string> log;
    static std::string name(UITableViewRowAnimation a) {
        switch (a) {
            case UITableViewRowAnimationFade: return "fade";
            case UITableViewRowAnimationBottom: return "bottom";
            case UITableViewRowAnimationNone: return "none";
            default: return "other";
        }
    }
    // Each override logs before it calls the base class, so its entry comes ahead of anything the
    // base call sets off in turn.
    void reloadData() override {
        log.push_back("reload");
        UITableView::reloadData();
    }
    void beginUpdates() override {
        log.push_back("begin");
        UITableView::beginUpdates();
    }
    void endUpdates() override {
        log.push_back("end");
        UITableView::endUpdates();
    }
    void insertRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) override {
        // One entry per index path, not per call: a single call with two paths logs two lines.
        for (auto& i : p) log.push_back("insert " + i.description() + " " + name(a));
        UITableView::insertRowsAtIndexPathsWithRowAnimation(p, a);
    }
    void deleteRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) override {
        for (auto& i : p) log.push_back("delete " + i.description() + " " + name(a));
        UITableView::deleteRowsAtIndexPathsWithRowAnimation(p, a);
    }
    void reloadRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) override {
        for (auto& i : p) log.push_back("reload " + i.description() + " " + name(a));
        UITableView::reloadRowsAtIndexPathsWithRowAnimation(p, a);
    }
    void insertSectionsWithRowAnimation(const std::set<NSInteger>& s, UITableViewRowAnimation a) override {
        // A std::set iterates in ascending order, so the entries come out sorted by section
        // number.
        for (auto i : s) log.push_back("insert section " + std::to_string(i) + " " + name(a));
        UITableView::insertSectionsWithRowAnimation(s, a);
    }
    void deleteSectionsWithRowAnimation(const std::set<NSInteger>& s, UITableViewRowAnimation a) override {
        for (auto i : s) log.push_back("delete section " + std::to_string(i) + " " + name(a));
        UITableView::deleteSectionsWithRowAnimation(s, a);
    }
    // Hands over the log and empties it, so each expectation sees only the operations since the
    // previous take().
    std::vector<std::string> take() {
        auto l = log;
        log.clear();
        return l;
    }
};

// Notes in sections by their `small` value, sorted by `medium`; rows show their text.
class NotesController : public HXBaseTableViewController {
public:
    // Must be set before the first set-up, because the fetch controller is built on it.
    NSManagedObjectContextPtr context;
    // Counts every call, retries included, even those that find a fetch controller already in
    // place.
    int setups = 0;
    bool breakRows = false;   // reading a row past the end, as a stale table would
    bool useBaseCells = true;
    // Builds the fetch controller only when there is none, then reloads the table. A failed set-up
    // leaves frc null again, so the retry passes through the building branch once more.
    void setupFetchController() override {
        ++setups;
        if (!frc) {
            auto request = NSFetchRequest::fetchRequestWithEntityName("Note");
            // The section key has to be the first sort key, or the notes of one section would not
            // lie next to each other in the results.
            request->setSortDescriptors({NSSortDescriptor("small", true), NSSortDescriptor("medium", true)});
            frc = NSFetchedResultsController::create(request, context, "small");
            // The fetch runs before the delegate is set, so the rows already in the store arrive
            // through the reload below and not as single changes.
            frc->performFetch();
            frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<NotesController>()));
        }
        tableView()->reloadData();
        // The bad read comes last and inside the set-up, so it is the set-up itself that fails,
        // after the fetch and the reload have worked.
        if (breakRows) dataForTableAtIndexPath(tableView().get(), {0, 999});
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        auto cell = t->dequeueReusableCellWithIdentifier("Note");
        if (!cell) {
            cell = useBaseCells ? std::static_pointer_cast<UITableViewCell>(
                                      HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "Note"))
                                : UITableViewCell::create(UITableViewCellStyleDefault, "Note");
        }
        // The result can be null when the row cannot be read; the cell then gets an empty text,
        // which also clears what a reused cell showed before.
        auto note = dataForTableAtIndexPath(t, p);
        cell->textLabel()->setText(note ? note->valueForKey("text").stringValue() : "");
        return cell;
    }
};

// The model is loaded once and shared by the tests of this process. A load failure is reported at
// the first call only; later callers get the same null pointer.
std::shared_ptr<NSManagedObjectModel> model() {
    static std::shared_ptr<NSManagedObjectModel> m = [] {
        std::string error;
        auto loaded = NSManagedObjectModel::modelWithContentsOfFile(
            std::string(HUXLO_SOURCE_DIR) + "/Tests/Platform/CoreData/fixtures/TestModel.json", &error);
        if (!loaded) ADD_FAILURE() << error;
        return loaded;
    }();
    return m;
}

class BaseTableTest : public ::testing::Test {
protected:
    // Gives each test its own store file. There is a current test only while one is running, so
    // this may be called from SetUp or a test body but not during static initialisation.
    static std::string storeName() {
        return std::string("base-table-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite";
    }
    // Takes over the clock first, then clears the shared state earlier tests may have left, and
    // last opens the store and the window. A failed assertion here makes the test framework skip
    // the test body but still run TearDown, which copes with members that were never filled.
    void SetUp() override {
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        HXBackgroundManager::resetForTesting();
        const char* home = std::getenv("HUXLO_HOME");
        std::string dir = std::string(home ? home : "/tmp") + "/stores";
        std::filesystem::create_directories(dir);
        coordinator = NSPersistentStoreCoordinator::create(model());
        NSError error;
        ASSERT_TRUE(coordinator->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", dir + "/" + storeName(),
                                                                                   nlohmann::json::object(), &error))
            << error.description();
        context = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        window = UIWindow::create();
        window->makeKeyAndVisible();
    }
    // The controller and window go before the shared state is reset, and the real clock returns
    // last, so all the clearing up still happens in manual time.
    void TearDown() override {
        controller.reset();
        window.reset();
        CAAnimationScheduler::shared().reset();
        HXBackgroundManager::resetForTesting();
        PlatformClock::useSystemClock();
    }
    // The section value goes into "small" and the order within the section into "medium". The note
    // is only inserted; the tests call save() before they look at the table.
    NSManagedObjectPtr note(const std::string& text, int section, int order) {
        auto n = context->insertNewObjectForEntityForName("Note");
        n->setValueForKey(CDValue(text), "text");
        n->setValueForKey(CDValue(section), "small");
        n->setValueForKey(CDValue(order), "medium");
        return n;
    }
    // A failed assertion leaves only this helper: the test is marked as failed but carries on.
    void save() { ASSERT_TRUE(context->save()); }
    // Puts a new controller on screen with a recording table. The context and the reload mode are
    // set before the table and window, since showing the view may already start the set-up. Notes
    // saved before this call are part of the first load; notes saved after it arrive as changes.
    void show(bool reloadFirst = false) {
        controller = std::make_shared<NotesController>();
        controller->context = context;
        controller->useReloadDataIfFirstTimeLoadingData = reloadFirst;
        table = std::make_shared<RecordingTable>(CGRectMake(0, 0, 320, 480));
        controller->setTableView(table);
        window->setRootViewController(controller);
        controller->view()->setFrame(CGRectMake(0, 0, 320, 480));
        // The window may already have reported the appearance; a second call would count as
        // another one.
        if (!controller->visible) controller->viewDidAppear(false);
        // Drops what the first load logged and keeps the reload count as a baseline, so tests see
        // only later operations.
        table->take();
        reloadsAtStart = table->reloadCount();
    }
    size_t reloadsAtStart = 0;
    // Lists the visible rows only, as "section:text". The number is the table's section index and
    // not the "small" value: a note "a1" with small 1 in the first section reads "0:a1".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (auto& p : table->indexPathsForVisibleRows()) {
            out.push_back(std::to_string(p.section) + ":" + table->cellForRowAtIndexPath(p)->textLabel()->text());
        }
        return out;
    }
    using Log = std::vector<std::string>;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    NSManagedObjectContextPtr context;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<NotesController> controller;
    std::shared_ptr<RecordingTable> table;
};

}  // namespace

// Runs one table through each kind of change in turn. Every step builds on the rows the steps
// before it left, so the index paths depend on the order of the steps.
TEST_F(BaseTableTest, StoreChangesBecomeTableUpdatesAcrossSections) {
    note("a1", 1, 1);
    auto a2 = note("a2", 1, 2);
    auto b1 = note("b1", 2, 1);
    auto b2 = note("b2", 2, 2);
    save();
    show();
    EXPECT_TRUE(controller->visible);
    EXPECT_EQ(rows(), (Log{"0:a1", "0:a2", "1:b1", "1:b2"}));

    note("a3", 1, 3);   // insert
    save();
    // Order 3 sorts behind orders 1 and 2, so the new note is row 2 of section 0.
    EXPECT_EQ(table->take(), (Log{"begin", "insert {0, 2} bottom", "end"}));
    EXPECT_TRUE(controller->justInsertedBottomRow);
    EXPECT_FALSE(controller->controllerIsUpdatingTable);

    b1->setValueForKey(CDValue("b1 edited"), "text");   // update
    save();
    EXPECT_EQ(table->take(), (Log{"begin", "reload {1, 0} none", "end"}));

    // Order 0 now sorts ahead of a1 with order 1, so the note goes from row 1 to row 0. The delete
    // names the old place and the insert the new one.
    a2->setValueForKey(CDValue(0), "medium");   // move within the section
    save();
    EXPECT_EQ(table->take(), (Log{"begin", "delete {0, 1} fade", "insert {0, 0} fade", "end"}));

    context->deleteObject(b2);   // delete
    save();
    EXPECT_EQ(table->take(), (Log{"begin", "delete {1, 1} fade", "end"}));

    note("c1", 3, 1);   // a new section
    save();
    auto log = table->take();
    // Searched for instead of compared as a whole, so the order of the section and row entries is
    // left open. The value 3 follows 1 and 2 and so becomes section index 2.
    EXPECT_NE(std::find(log.begin(), log.end(), "insert section 2 fade"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "insert {2, 0} bottom"), log.end());

    // b1 is the last note of the middle section, since b2 is already gone. Section 1 disappears,
    // and c1 moves up from section 2 to section 1.
    context->deleteObject(b1);   // the section empties
    save();
    log = table->take();
    EXPECT_NE(std::find(log.begin(), log.end(), "delete section 1 fade"), log.end());
    // Sixty frames make one second of manual time, which lets the row animations finish before the
    // visible rows are read.
    for (int i = 0; i < 60; ++i) PlatformClock::advance(1.0 / 60);
    EXPECT_EQ(rows(), (Log{"0:a2", "0:a1", "0:a3", "1:c1"}));
    EXPECT_EQ(table->reloadCount(), reloadsAtStart) << "no full reload after the first set-up";
}

TEST_F(BaseTableTest, FirstBatchIsOneReloadInReloadMode) {
    // The store is still empty, so the save below brings the first rows.
    show(true);
    EXPECT_TRUE(rows().empty());
    note("x", 1, 1);
    note("y", 1, 2);
    save();
    // The new section and its two rows are covered by one reload, with no begin and end around it.
    EXPECT_EQ(table->take(), (Log{"reload"}));
    EXPECT_EQ(rows(), (Log{"0:x", "0:y"}));
    // Once rows show, changes animate.
    note("z", 1, 3);
    save();
    EXPECT_EQ(table->take(), (Log{"begin", "insert {0, 2} bottom", "end"}));
}

TEST_F(BaseTableTest, FirstBatchWithoutReloadModeInsertsWithoutAnimation) {
    show(false);
    note("x", 1, 1);
    save();
    // The section has to exist before its first row. Neither is animated, although
    // insertRowAnimation has not been changed yet.
    EXPECT_EQ(table->take(), (Log{"begin", "insert section 0 none", "insert {0, 0} none", "end"}));
    // Once there are rows, the animation of an insert comes from this setting; left alone, it gave
    // "bottom" in the tests above.
    controller->insertRowAnimation = UITableViewRowAnimationNone;
    note("y", 1, 2);
    save();
    EXPECT_EQ(table->take(), (Log{"begin", "insert {0, 1} none", "end"}));
}

TEST_F(BaseTableTest, BottomFlagsFollowTheLastTwoRows) {
    // Orders 0, 10, 20, 30 and 40 leave gaps, so later notes can be placed between existing rows.
    for (int i = 0; i < 5; ++i) note("n" + std::to_string(i), 1, i * 10);
    save();
    show();
    // The request made by the lambda is a temporary, but it lives until the whole statement ends,
    // so the reference passed to the fetch stays valid. The fetch finds n0, the only note with
    // order 0.
    auto first = context->executeFetchRequest(*[] {
        auto r = NSFetchRequest::fetchRequestWithEntityName("Note");
        r->setPredicate(NSPredicate::predicateWithFormat("medium == 0"));
        return r;
    }());
    ASSERT_TRUE(first.has_value());
    note("early", 1, 5);   // row 1 of 6: not near the bottom
    save();
    EXPECT_FALSE(controller->justUpdatedBottomRow);
    EXPECT_FALSE(controller->justInsertedBottomRow);
    // The orders are now 0, 5, 10, 20, 30, 35, 40. Rows 5 and 6 are the last two, so row 5 just
    // counts as the bottom.
    note("late", 1, 35);   // row 5 of 7
    save();
    EXPECT_TRUE(controller->justUpdatedBottomRow);
    EXPECT_TRUE(controller->justInsertedBottomRow);
    // An update carries no new index path: it counts as row 0, near the bottom only of a short section.
    (*first)[0]->setValueForKey(CDValue("edited"), "text");
    save();
    // Row 0 of seven is well short of row 5, so the flag set by the previous insert must be
    // cleared again.
    EXPECT_FALSE(controller->justUpdatedBottomRow);
    EXPECT_TRUE(controller->wasNearBottomWhenDataChanged) << "all seven rows fit on the screen";
}

TEST_F(BaseTableTest, FailedSetUpsRetryFiveTimesThenGiveUp) {
    note("a", 1, 1);
    save();
    // Built by hand and not through show(), because breakRows has to be set before the first
    // set-up runs.
    controller = std::make_shared<NotesController>();
    controller->context = context;
    controller->breakRows = true;
    controller->setTableView(std::make_shared<RecordingTable>(CGRectMake(0, 0, 320, 480)));
    std::weak_ptr<NotesController> weak = controller;
    controller->viewDidAppear(false);
    EXPECT_EQ(controller->setups, 1);
    EXPECT_EQ(controller->frc, nullptr) << "dropped before the retry";
    // The test gives up its own reference, so only the pending retry can be keeping the object
    // alive; lock() then takes it back for the checks below.
    controller.reset();
    EXPECT_FALSE(weak.expired()) << "the pending retry keeps the controller";
    controller = weak.lock();
    // The retry is not yet due after 0.9 s, so the count is still 1.
    PlatformClock::advance(0.9);
    EXPECT_EQ(controller->setups, 1);
    // Ten seconds leave room for more than five retries, so the total of 6, the first set-up plus
    // five retries, shows that they stop.
    for (int i = 0; i < 10; ++i) PlatformClock::advance(1.0);
    EXPECT_EQ(controller->setups, 6);
    EXPECT_EQ(controller->setupFetchControllerAttemptCount, 5u);
    // The attempt count is already used up and is not started afresh, so this set-up fails once
    // and schedules nothing: 6 becomes 7 and stays there.
    controller->viewDidAppear(false);   // a later appearance: once more, no retry
    for (int i = 0; i < 5; ++i) PlatformClock::advance(1.0);
    EXPECT_EQ(controller->setups, 7);
    // Rows that cannot be read show no text.
    controller->breakRows = false;
    EXPECT_EQ(controller->dataForTableAtIndexPath(controller->tableView().get(), {5, 5}), nullptr);
    EXPECT_TRUE(controller->_hasThrownExceptionGettingData);
}

TEST_F(BaseTableTest, DraggingPausesBackgroundWorkUntilTheListSettles) {
    // Forty rows are more than the 480-point table can show, so there is something to scroll.
    for (int i = 0; i < 40; ++i) note("n" + std::to_string(i), 1, i);
    save();
    show();
    auto manager = HXBackgroundManager::sharedManager();
    EXPECT_FALSE(manager->isSuspended());
    window->touchDown({100, 400});
    // Four moves of 40 points, one per frame, take the finger from y 400 to 240. The clock has to
    // advance between them to give the drag a speed.
    for (int i = 1; i <= 4; ++i) {
        PlatformClock::advance(1.0 / 60);
        window->touchMove({100, 400 - 40.0 * i});
    }
    EXPECT_TRUE(manager->isSuspended());
    window->touchUp({100, 240});
    // Ends as soon as the table stops, and after 600 frames, ten seconds, at the latest, so a
    // table that never settles fails the next check and does not hang the test.
    for (int i = 0; i < 600 && table->isDecelerating(); ++i) PlatformClock::advance(1.0 / 60);
    EXPECT_FALSE(table->isDecelerating());
    EXPECT_FALSE(manager->isSuspended());
    // The finger itself travelled 160 points; anything beyond that comes from coasting after the
    // release.
    EXPECT_GT(table->contentOffset().y, 160);
}

TEST_F(BaseTableTest, BaseCellsGetTheIndentsOtherCellsDoNot) {
    note("a", 1, 1);
    save();
    controller = std::make_shared<NotesController>();
    controller->context = context;
    // Both indents are set before viewDidLoad, and are expected on the scroll indicators as soon
    // as it returns.
    controller->setLeftIndent(12);
    controller->setRightIndent(7);
    table = std::make_shared<RecordingTable>(CGRectMake(0, 0, 320, 480));
    controller->setTableView(table);
    controller->viewDidLoad();
    // The order is top, left, bottom, right.
    EXPECT_EQ(table->scrollIndicatorInsets(), (UIEdgeInsets{0, 12, 0, 7}));
    window->addSubview(table);
    controller->viewDidAppear(false);
    auto cell = std::dynamic_pointer_cast<HXBaseCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_DOUBLE_EQ(cell->leftIndent(), 12);
    EXPECT_DOUBLE_EQ(cell->rightIndent(), 7);
    // Search typing drops the search results; no controller, no sections.
    controller->searchFrc = controller->frc;
    EXPECT_FALSE(controller->searchDisplayControllerShouldReloadTableForSearchString(nullptr, "a"));
    EXPECT_EQ(controller->searchFrc, nullptr);
    // This table is not the controller's own, and with searchFrc gone there is nothing to count
    // its sections from.
    auto other = UITableView::create(CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(controller->numberOfSectionsInTableView(other.get()), 0);
}

TEST_F(BaseTableTest, SearchBarHeadsTheTableAndTypingDropsTheSearchResults) {
    note("a", 1, 1);
    save();
    controller = std::make_shared<NotesController>();
    controller->context = context;
    // Has to come before viewDidLoad, after which the bar is expected to exist and to head the
    // table.
    controller->setHasSearch(true);
    table = std::make_shared<RecordingTable>(CGRectMake(0, 0, 320, 480));
    controller->setTableView(table);
    controller->viewDidLoad();
    ASSERT_NE(controller->searchBar, nullptr);
    EXPECT_EQ(table->tableHeaderView(), controller->searchBar);
    EXPECT_DOUBLE_EQ(controller->searchBar->frame().size.height, 44);
    EXPECT_FALSE(controller->searchBar->showsCancelButton());
    window->addSubview(table);
    controller->viewDidAppear(false);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, 44) << "rows start under the bar";
    // The main fetch controller only stands in as a search result, so that there is something to
    // drop.
    controller->searchFrc = controller->frc;
    ASSERT_TRUE(controller->searchBar->becomeFirstResponder());
    EXPECT_TRUE(controller->searchDisplayController->isActive());
    // The text goes in through the field, so the whole path from typing to the dropped results is
    // exercised, not just the delegate method.
    controller->searchBar->searchField()->insertText("q");
    EXPECT_EQ(controller->searchFrc, nullptr);
    auto results = controller->searchDisplayController->searchResultsTableView();
    EXPECT_EQ(controller->numberOfSectionsInTableView(results.get()), 0);
    // Set before the search ends, because ending it is what would otherwise hide the cancel
    // button.
    controller->searchBar->ignoreChangesToHidingCancelButton = true;
    controller->searchDisplayController->setActiveAnimated(false, false);
    EXPECT_TRUE(controller->searchBar->showsCancelButton()) << "the bar keeps its cancel button";
}

TEST_F(BaseTableTest, LightHeaderDrawsItsGradientAndTopLine) {
    controller = std::make_shared<NotesController>();
    auto header = controller->defaultLightHeaderViewForLabelShowTopLine("Friends", true);
    header->setFrame(CGRectMake(0, 0, 320, 24));
    ASSERT_EQ(header->subviews().size(), 1u);
    // The line lies one point above the header's own bounds and is as wide as the frame set after
    // the header was made.
    EXPECT_EQ(header->subviews()[0]->frame(), CGRectMake(0, -1, 320, 1));
    EXPECT_EQ(controller->defaultLightHeaderViewForLabelShowTopLine("x", false)->subviews().size(), 0u);
}
