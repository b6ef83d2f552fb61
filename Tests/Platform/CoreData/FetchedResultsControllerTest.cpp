// The fetched-results controller: index paths both ways and the change reports of saves and
// merges, also of several saves merged in one pass.
#include "CoreDataTestSupport.h"

#include "Platform/CoreData/NSFetchedResultsController.h"

#include <map>
#include <set>

using namespace coredata_test;

namespace {

// Turns the delegate calls into lines of text, so a test can compare a whole report, its order
// included, with a list.
class Recorder : public NSFetchedResultsControllerDelegate {
public:
    std::vector<std::string> log;
    void controllerWillChangeContent(NSFetchedResultsController*) override { log.push_back("will"); }
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController*, const NSManagedObjectPtr& o,
                                                                      std::optional<NSIndexPath> from, NSFetchedResultsChangeType type,
                                                                      std::optional<NSIndexPath> to) override {
        // Indexed by the number of the change type. The types count from 1, so slot 0 is a filler
        // that keeps the names in step with the enum.
        static const char* names[] = {"", "insert", "delete", "move", "update"};
        // The text is read when the report arrives, so a renamed object appears under its new
        // name: "update b2", not "update b".
        std::string s = std::string(names[static_cast<int>(type)]) + " " + o->valueForKey("text").stringValue();
        // Which paths are present depends on the change: an insert logs just "to", a delete or an
        // update just "from", a move both.
        if (from) s += " from " + from->description();
        if (to) s += " to " + to->description();
        log.push_back(s);
    }
    void controllerDidChangeSectionAtIndexForChangeType(NSFetchedResultsController*, const NSFetchedResultsSectionInfo& info,
                                                        std::size_t index, NSFetchedResultsChangeType type) override {
        log.push_back(std::string(type == NSFetchedResultsChangeType::Insert ? "section insert " : "section delete ") +
                      info.name + " at " + std::to_string(index));
    }
    void controllerDidChangeContent(NSFetchedResultsController*) override { log.push_back("did"); }
    // Empties the log as it hands it over, so each expectation sees what was reported since the
    // previous take and nothing older.
    std::vector<std::string> take() {
        auto l = log;
        log.clear();
        return l;
    }
};

// Inserts without saving; the caller saves, and so decides which changes end up in one report.
NSManagedObjectPtr note(const NSManagedObjectContextPtr& ctx, const std::string& text, int medium) {
    auto n = ctx->insertNewObjectForEntityForName("Note");
    n->setValueForKey(CDValue(text), "text");
    n->setValueForKey(CDValue(medium), "medium");
    return n;
}

using Log = std::vector<std::string>;

}  // namespace

TEST(FetchedResultsControllerTest, ReportsInsertsUpdatesMovesAndDeletes) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c, NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    auto b = note(ctx, "b", 2);
    auto d = note(ctx, "d", 4);
    ASSERT_TRUE(ctx->save());
    auto request = NSFetchRequest::fetchRequestWithEntityName("Note");
    request->setPredicate(NSPredicate::predicateWithFormat("medium < 100"));
    request->setSortDescriptors({NSSortDescriptor("medium", true)});
    auto frc = NSFetchedResultsController::create(request, ctx);
    auto recorder = std::make_shared<Recorder>();
    frc->setDelegate(recorder);
    // The delegate is already set here, yet the first take below holds the insert of c alone: the
    // first fetch itself is not reported.
    ASSERT_TRUE(frc->performFetch());
    ASSERT_EQ(frc->fetchedObjects().size(), 2u);
    EXPECT_EQ(frc->objectAtIndexPath({0, 1}), d);
    // Sorted by medium, b (2) is row 0 and d (4) is row 1, so row 2 lies just past the end and
    // must throw.
    EXPECT_EQ(frc->indexPathForObject(b), (NSIndexPath{0, 0}));
    EXPECT_THROW(frc->objectAtIndexPath({0, 2}), std::out_of_range);

    // 3 falls between b (2) and d (4), hence row 1.
    note(ctx, "c", 3);
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "insert c to {0, 1}", "did"}));

    b->setValueForKey(CDValue("b2"), "text");  // not a sort key: an update in place
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "update b2 from {0, 0}", "did"}));

    // The order was b2 (2), c (3), d (4). The target path counts rows as they are after the move:
    // c is 0, d is 1 and b2 is 2.
    b->setValueForKey(CDValue(5), "medium");  // moves to the end
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "move b2 from {0, 0} to {0, 2}", "did"}));

    // The order is now c (3), d (4), b2 (5), so d leaves from row 1. The object still exists in
    // the context; a delete report means that it left the results, not that it was deleted.
    d->setValueForKey(CDValue(500), "medium");  // leaves the predicate
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "delete d from {0, 1}", "did"}));
    // The reverse case: an old object is reported as an insert because it enters the results. 1
    // sorts before c (3) and b2 (5), so it takes row 0.
    d->setValueForKey(CDValue(1), "medium");  // comes back, first
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "insert d to {0, 0}", "did"}));

    // With d (1), c (3), b2 (5) the deleted object is at row 2. Its text is still readable while
    // the report is made.
    ctx->deleteObject(b);
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "delete b2 from {0, 2}", "did"}));
    // A save of another entity reports nothing.
    ctx->insertNewObjectForEntityForName("Folder");
    ASSERT_TRUE(ctx->save());
    EXPECT_TRUE(recorder->take().empty());
    std::vector<std::string> texts;
    for (auto& o : frc->fetchedObjects()) texts.push_back(o->valueForKey("text").stringValue());
    EXPECT_EQ(texts, (std::vector<std::string>{"d", "c"}));
}

TEST(FetchedResultsControllerTest, SectionsAppearAndDisappear) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c, NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    auto apple = note(ctx, "apple", 1);
    note(ctx, "avocado", 1);
    auto cherry = note(ctx, "cherry", 3);
    ASSERT_TRUE(ctx->save());
    auto request = NSFetchRequest::fetchRequestWithEntityName("Note");
    // The section key comes first in the sort, so the objects of a section lie next to each other.
    // The text then orders the rows within a section.
    request->setSortDescriptors({NSSortDescriptor("medium", true), NSSortDescriptor("text", true)});
    auto frc = NSFetchedResultsController::create(request, ctx, "medium");
    auto recorder = std::make_shared<Recorder>();
    frc->setDelegate(recorder);
    ASSERT_TRUE(frc->performFetch());
    auto sections = frc->sections();
    ASSERT_EQ(sections.size(), 2u);
    // A section is named by the key's value as text: medium 1 gives "1" and holds apple and
    // avocado. No note has medium 2 yet, so cherry's section "3" has index 1.
    EXPECT_EQ(sections[0].name, "1");
    EXPECT_EQ(sections[0].numberOfObjects, 2u);
    EXPECT_EQ(frc->indexPathForObject(cherry), (NSIndexPath{1, 0}));
    EXPECT_EQ(frc->sectionIndexTitles(), (std::vector<std::string>{"1", "3"}));

    // The new section "2" sorts between "1" and "3" and so gets index 1. Its report comes before
    // that of the object in it, so a listener has the section when the row arrives.
    note(ctx, "banana", 2);
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "section insert 2 at 1", "insert banana to {1, 0}", "did"}));
    // The insert above pushed section "3" to index 2. Cherry was its last object, so the section
    // goes too, and both reports use the index it had before the save.
    ctx->deleteObject(cherry);
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "section delete 3 at 2", "delete cherry from {2, 0}", "did"}));
    // In section "2" apple sorts before banana, which gives row 0 there. Avocado keeps section "1"
    // filled, so no section change is reported.
    apple->setValueForKey(CDValue(2), "medium");  // moves into the next section
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(recorder->take(), (Log{"will", "move apple from {0, 0} to {1, 0}", "did"}));
    EXPECT_EQ(frc->numberOfObjectsInSection(1), 2u);
}

TEST(FetchedResultsControllerTest, FollowsMergesOfOtherContexts) {
    auto c = openCoordinator(storePath());
    auto main = makeContext(c, NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    auto bg = makeContext(c);
    auto request = NSFetchRequest::fetchRequestWithEntityName("Item");
    // The third argument makes the order ignore case. By character code "Xylophone" would come
    // before "apple", as capitals precede small letters; the paths below expect apple first.
    request->setSortDescriptors({NSSortDescriptor("text", true, true)});
    auto frc = NSFetchedResultsController::create(request, main);
    auto recorder = std::make_shared<Recorder>();
    frc->setDelegate(recorder);
    ASSERT_TRUE(frc->performFetch());
    EXPECT_EQ(frc->numberOfObjects(), 0u);
    nlohmann::json info;
    // The listener is registered for the class and not for one context, so it picks out the saves
    // of bg itself. Each of them overwrites info, which must therefore be merged before the next
    // save.
    int token = NSManagedObjectContext::addDidSaveListener([&](NSManagedObjectContext* ctx, const nlohmann::json& i) {
        if (ctx == bg.get()) info = i;
    });
    auto x = note(bg, "Xylophone", 1);
    auto a = note(bg, "apple", 1);
    ASSERT_TRUE(bg->save());
    // The user info is JSON; it is turned back into object IDs with the help of the coordinator
    // that both contexts share, and main takes in the changes by those IDs.
    main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(info, c.get()));
    // The paths are final positions and need not come in row order: Xylophone is reported first
    // although it ends behind apple.
    EXPECT_EQ(recorder->take(), (Log{"will", "insert Xylophone to {0, 1}", "insert apple to {0, 0}", "did"}));
    // Here the text is the sort key, so changing it is a move and not an update in place.
    // "aardvark" passes "apple" and goes from row 1 to row 0.
    x->setValueForKey(CDValue("aardvark"), "text");
    ASSERT_TRUE(bg->save());
    main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(info, c.get()));
    EXPECT_EQ(recorder->take(), (Log{"will", "move aardvark from {0, 1} to {0, 0}", "did"}));
    bg->deleteObject(a);
    ASSERT_TRUE(bg->save());
    main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(info, c.get()));
    // The listener holds references to locals of this test, so it has to go before they do.
    NSManagedObjectContext::removeDidSaveListener(token);
    EXPECT_EQ(recorder->take(), (Log{"will", "delete apple from {0, 1}", "did"}));
    EXPECT_EQ(frc->numberOfObjects(), 1u);
}

namespace {

// A list kept by the reports alone, as a table keeps its rows: deletions name old rows,
// insertions new ones, a move both. After a report it must read as the controller does.
class Mirror : public NSFetchedResultsControllerDelegate {
public:
    // Filled by the test once after the first fetch; from then on just the reports change it.
    std::vector<std::string> rows;
    int batches = 0;
    void controllerWillChangeContent(NSFetchedResultsController*) override {
        // The rows of one report are collected here and applied at its end, because old and new
        // rows are counted in different lists and cannot be applied one by one as they arrive.
        deleted.clear();
        inserted.clear();
    }
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController*, const NSManagedObjectPtr& o,
                                                                      std::optional<NSIndexPath> from, NSFetchedResultsChangeType type,
                                                                      std::optional<NSIndexPath> to) override {
        // Relies on "from" being set for a delete or a move, and on "to" for an insert or a move.
        // Sections are ignored, so the mirror fits a controller without a section key. An update
        // leaves the row's text as it was.
        if (type == NSFetchedResultsChangeType::Delete || type == NSFetchedResultsChangeType::Move) deleted.insert(from->row);
        if (type == NSFetchedResultsChangeType::Insert || type == NSFetchedResultsChangeType::Move)
            inserted[to->row] = o->valueForKey("text").stringValue();
    }
    void controllerDidChangeContent(NSFetchedResultsController*) override {
        ++batches;
        // Erases from the highest old row down, so that one removal does not shift those still to
        // come. With rows 0 and 2, erasing 0 first would turn the old row 2 into row 1.
        for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) rows.erase(rows.begin() + static_cast<long>(*it));
        // The map yields the new rows in ascending order. When a row is put in, those before it
        // are already in place, so it lands at its final index.
        for (auto& [row, text] : inserted) rows.insert(rows.begin() + static_cast<long>(row), text);
    }

private:
    std::set<std::size_t> deleted;
    std::map<std::size_t, std::string> inserted;
};

std::vector<std::string> texts(const NSFetchedResultsController& frc) {
    std::vector<std::string> out;
    for (auto& o : frc.fetchedObjects()) out.push_back(o->valueForKey("text").stringValue());
    return out;
}

}  // namespace

TEST(FetchedResultsControllerTest, SavesMergedInOnePassReachTheControllerOnceWithEveryChange) {
    auto c = openCoordinator(storePath());
    auto main = makeContext(c, NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    auto bg = makeContext(c);
    std::vector<nlohmann::json> infos;
    int token = NSManagedObjectContext::addDidSaveListener([&](NSManagedObjectContext* ctx, const nlohmann::json& i) {
        if (ctx == bg.get()) infos.push_back(i);
    });
    auto a = note(bg, "a", 1);
    auto b = note(bg, "b", 2);
    auto cc = note(bg, "c", 3);
    auto g = note(bg, "g", 7);
    ASSERT_TRUE(bg->save());
    auto request = NSFetchRequest::fetchRequestWithEntityName("Note");
    request->setPredicate(NSPredicate::predicateWithFormat("medium < 100"));
    request->setSortDescriptors({NSSortDescriptor("medium", true)});
    auto frc = NSFetchedResultsController::create(request, main);
    auto mirror = std::make_shared<Mirror>();
    frc->setDelegate(mirror);
    ASSERT_TRUE(frc->performFetch());
    // The first fetch is not reported, so the mirror has to be given its starting rows.
    mirror->rows = texts(*frc);
    ASSERT_EQ(mirror->rows, (std::vector<std::string>{"a", "b", "c", "g"}));

    // Three saves, each applied as it comes and the controller told once: objects inserted, moved,
    // changed in place, moved twice, leaving the results, inserted and deleted again, changed and
    // then deleted.
    NSManagedObjectContext::ObjectChanges all;
    // Applies one save to main's objects without telling observers, and folds its changes into the
    // running total. Must run once after every save, in the order of the saves, since a later
    // change is combined with what earlier ones left in the total.
    auto apply = [&] {
        ASSERT_EQ(infos.size(), 1u);
        NSManagedObjectContext::ObjectChanges one;
        main->applySavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(infos.back(), c.get()), one);
        NSManagedObjectContext::addChanges(all, std::move(one));
        infos.clear();
    };
    // Drops the info of the save that set up the data: main's first fetch has already seen it, and
    // apply insists on exactly one waiting save.
    infos.clear();
    // After this save the results would read a2 (1), d (4), f (6), g (7), b (10).
    auto d = note(bg, "d", 4);
    b->setValueForKey(CDValue(10), "medium");
    bg->deleteObject(cc);
    auto f = note(bg, "f", 6);
    a->setValueForKey(CDValue("a2"), "text");
    ASSERT_TRUE(bg->save());
    apply();
    // Now d (0), a2 (1), e (5), b (10): f is gone again before the controller ever heard of it,
    // and g with 200 no longer meets the predicate.
    d->setValueForKey(CDValue(0), "medium");
    note(bg, "e", 5);
    bg->deleteObject(f);
    g->setValueForKey(CDValue(200), "medium");
    ASSERT_TRUE(bg->save());
    apply();
    // Ends as b (-1), d (0), e (5), the order expected below.
    b->setValueForKey(CDValue(-1), "medium");
    bg->deleteObject(a);
    ASSERT_TRUE(bg->save());
    apply();
    EXPECT_EQ(mirror->batches, 0) << "applying tells no one";
    // The controller learns of all three saves here and goes from a, b, c, g to b, d, e in one
    // report.
    main->notifyChangeObservers(all);
    NSManagedObjectContext::removeDidSaveListener(token);

    EXPECT_EQ(mirror->batches, 1);
    EXPECT_EQ(texts(*frc), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(mirror->rows, texts(*frc)) << "the reports move a list to where the controller is";
    // The same as a controller that fetches now.
    auto fresh = NSFetchedResultsController::create(request, main);
    ASSERT_TRUE(fresh->performFetch());
    EXPECT_EQ(texts(*fresh), texts(*frc));
    // Each object once, as it ended: d and e inserted, b and g updated, a, c and f deleted (f was
    // inserted by the first save, a updated by it).
    EXPECT_EQ(all.inserted.size(), 2u);
    // The totals describe objects of the context, not rows of the results: g counts as updated
    // although the controller lost it.
    EXPECT_EQ(all.updated.size(), 2u);
    EXPECT_EQ(all.deleted.size(), 3u);
}
