// Did-save notifications, merging into another context, conflicts, threads, damaged files and
// migration.
#include "CoreDataTestSupport.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"

#include <atomic>
#include <fstream>
#include <thread>

using namespace coredata_test;

TEST(MergeTest, DidSaveCarriesIdsAndKeys) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto f = ctx->insertNewObjectForEntityForName("Folder");
    // Saved before the observer is added, so that the folder counts as updated and not as inserted
    // in the save under test.
    ASSERT_TRUE(ctx->save());
    nlohmann::json seen;
    const void* sender = nullptr;
    int owner = 0;
    // The address of owner serves as a key for removing the observer again. With null for the
    // object, saves are delivered whichever context makes them, which is why the sender is
    // recorded and checked.
    NSNotificationCenter::defaultCenter().addObserver(&owner, NSManagedObjectContextDidSaveNotification, nullptr,
                                                      [&](const NSNotification& n) {
                                                          seen = n.userInfo;
                                                          sender = n.object;
                                                      });
    f->setValueForKey(CDValue("t"), "title");
    auto n = ctx->insertNewObjectForEntityForName("Note");
    ASSERT_TRUE(ctx->save());
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(sender, ctx.get());
    ASSERT_EQ(seen[NSInsertedObjectsKey].size(), 1u);
    EXPECT_EQ(seen[NSInsertedObjectsKey][0], n->objectID().URIRepresentation());
    ASSERT_EQ(seen[NSUpdatedObjectsKey].size(), 1u);
    // For an updated object the info also names the changed attributes under its URI. Just the
    // title was set, so nothing else may be listed.
    EXPECT_EQ(seen["updatedKeys"][f->objectID().URIRepresentation()], nlohmann::json({"title"}));
    // Goes the other way, from URIs back to object IDs. The result also carries the store's ID,
    // which ties the IDs to the store they belong to.
    auto saved = NSManagedObjectContext::savedIDsFromUserInfo(seen, c.get());
    EXPECT_EQ(saved.coordinatorID, c->storeID());
    ASSERT_EQ(saved.inserted.size(), 1u);
    EXPECT_EQ(saved.inserted[0], n->objectID());
}

TEST(MergeTest, InMemoryChangesWinPropertyByProperty) {
    auto c = openCoordinator(storePath());
    auto a = makeContext(c);
    auto b = makeContext(c);
    auto fa = a->insertNewObjectForEntityForName("Folder");
    fa->setValueForKey(CDValue("old title"), "title");
    fa->setValueForKey(CDValue(1), "position");
    ASSERT_TRUE(a->save());
    // b has to get its object before a saves again; otherwise it would start from the new row and
    // there would be nothing to merge.
    auto fb = b->existingObjectWithID(fa->objectID());
    ASSERT_TRUE(fb);
    // b changes the position in memory; a saves a new title and position.
    fb->setValueForKey(CDValue(7), "position");
    fa->setValueForKey(CDValue("new title"), "title");
    fa->setValueForKey(CDValue(2), "position");
    nlohmann::json info;
    // Added after a's first save, so that info comes from the second one.
    int token = NSManagedObjectContext::addDidSaveListener([&](NSManagedObjectContext* ctx, const nlohmann::json& i) {
        if (ctx == a.get()) info = i;
    });
    ASSERT_TRUE(a->save());
    NSManagedObjectContext::removeDidSaveListener(token);
    b->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(info, c.get()));
    EXPECT_EQ(fb->valueForKey("title").stringValue(), "new title");  // unchanged here: the store's
    EXPECT_EQ(fb->valueForKey("position").int64Value(), 7);           // changed here: ours
    EXPECT_TRUE(fb->isUpdated());
    // Saving b writes only its change; the row keeps a's title.
    ASSERT_TRUE(b->save());
    // A new context holds no objects yet, so these values come from the store and not from the
    // memory of a or b.
    auto check = makeContext(c);
    auto f = check->existingObjectWithID(fa->objectID());
    EXPECT_EQ(f->valueForKey("title").stringValue(), "new title");
    EXPECT_EQ(f->valueForKey("position").int64Value(), 7);
}

TEST(MergeTest, ConflictingSaveWithoutMergeUnderEachPolicy) {
    auto c = openCoordinator(storePath());
    auto a = makeContext(c);
    auto f = a->insertNewObjectForEntityForName("Folder");
    f->setValueForKey(CDValue("x"), "title");
    ASSERT_TRUE(a->save());
    auto strict = makeContext(c);
    // Replaces the policy set by makeContext. With this one, a save fails if a row it writes has
    // changed in the store since the context read it.
    strict->setMergePolicy(NSErrorMergePolicy);
    auto trump = makeContext(c);
    // Both contexts must read the folder before a's second save, or neither would hold an outdated
    // version.
    auto fs = strict->existingObjectWithID(f->objectID());
    auto ft = trump->existingObjectWithID(f->objectID());
    f->setValueForKey(CDValue(5), "position");
    ASSERT_TRUE(a->save());
    // No merge happened: both contexts hold the old version.
    fs->setValueForKey(CDValue("strict"), "title");
    NSError error;
    EXPECT_FALSE(strict->save(&error));
    EXPECT_EQ(error.code(), 133020);
    // A refused save keeps its pending changes, so the caller can still merge and try again.
    EXPECT_TRUE(strict->hasChanges());
    // This context changed just the title, and a changed just the position. Combined property by
    // property, the row ends with "trump" and 5, although this context last read the row before 5
    // was written.
    ft->setValueForKey(CDValue("trump"), "title");
    ASSERT_TRUE(trump->save(&error)) << error.description();
    // The store kept a's position and took the title; the saving object sees both.
    EXPECT_EQ(ft->valueForKey("position").int64Value(), 5);
    auto check = makeContext(c);
    auto r = check->existingObjectWithID(f->objectID());
    EXPECT_EQ(r->valueForKey("title").stringValue(), "trump");
    EXPECT_EQ(r->valueForKey("position").int64Value(), 5);
}

TEST(MergeTest, MergedDeletesAndInsertsReachRelationships) {
    auto c = openCoordinator(storePath());
    auto main = makeContext(c);
    auto bg = makeContext(c);
    auto folder = main->insertNewObjectForEntityForName("Folder");
    ASSERT_TRUE(main->save());
    // Reading the relationship makes main hold the empty list. The merge below has to change that
    // loaded list; a list read for the first time afterwards would prove nothing.
    EXPECT_TRUE(folder->objectsForKey("items").empty());  // loaded, empty
    std::vector<nlohmann::json> infos;
    int token = NSManagedObjectContext::addDidSaveListener([&](NSManagedObjectContext* ctx, const nlohmann::json& i) {
        if (ctx == bg.get()) infos.push_back(i);
    });
    auto bgFolder = bg->existingObjectWithID(folder->objectID());
    auto note = bg->insertNewObjectForEntityForName("Note");
    // Just the note's side is set. The folder's items are its inverse, and main must see the note
    // there after the merge.
    note->setObjectForKey(bgFolder, "folder");
    ASSERT_TRUE(bg->save());
    main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(infos.back(), c.get()));
    ASSERT_EQ(folder->objectsForKey("items").size(), 1u);
    // This pointer keeps the object alive after its row is deleted, so that the test can look at
    // what the merge leaves of it.
    auto mainNote = folder->objectsForKey("items")[0];
    bg->deleteObject(note);
    ASSERT_TRUE(bg->save());
    main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(infos.back(), c.get()));
    NSManagedObjectContext::removeDidSaveListener(token);
    EXPECT_TRUE(folder->objectsForKey("items").empty());
    // A merged delete takes the object out of main's register and cuts its link to the context.
    // Code that still holds such an object can tell by its null context.
    EXPECT_FALSE(main->objectRegisteredForID(mainNote->objectID()));
    EXPECT_EQ(mainNote->managedObjectContext(), nullptr);
}

TEST(MergeTest, RefreshAndReset) {
    auto c = openCoordinator(storePath());
    auto a = makeContext(c);
    auto b = makeContext(c);
    auto f = a->insertNewObjectForEntityForName("Folder");
    f->setValueForKey(CDValue("one"), "title");
    ASSERT_TRUE(a->save());
    auto fb = b->existingObjectWithID(f->objectID());
    f->setValueForKey(CDValue("two"), "title");
    ASSERT_TRUE(a->save());
    fb->setValueForKey(CDValue(9), "position");
    // With true, pending changes survive: the title is read anew as "two", while the unsaved
    // position 9 stays.
    b->refreshObjectMergeChanges(fb, true);
    EXPECT_EQ(fb->valueForKey("title").stringValue(), "two");
    EXPECT_EQ(fb->valueForKey("position").int64Value(), 9);
    // With false, the pending position is thrown away and the object becomes a fault, to be loaded
    // again when next read.
    b->refreshObjectMergeChanges(fb, false);
    // Must be checked before valueForKey, because reading a value loads the object and ends the
    // fault. The position then reads 0, since the 9 was never saved.
    EXPECT_TRUE(fb->isFault());
    EXPECT_FALSE(fb->hasChanges());
    EXPECT_EQ(fb->valueForKey("position").int64Value(), 0);
    // An unsaved folder for reset to drop. The count at the end finds just the one that a saved,
    // and fb has lost its context.
    b->insertNewObjectForEntityForName("Folder");
    b->reset();
    EXPECT_FALSE(b->hasChanges());
    EXPECT_EQ(fb->managedObjectContext(), nullptr);
    EXPECT_EQ(b->countForFetchRequest(NSFetchRequest("Folder")), 1u);
}

TEST(ThreadsTest, ABackgroundSaveIsOnTheMainContextWhenSaveReturns) {
    auto c = openCoordinator(storePath());
    auto main = makeContext(c, NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    auto mainFolder = main->insertNewObjectForEntityForName("Folder");
    ASSERT_TRUE(main->save());
    EXPECT_TRUE(mainFolder->objectsForKey("items").empty());
    // The ID is what goes to the worker. The object itself belongs to main's context and must not
    // be used on another thread.
    auto folderID = mainFolder->objectID();
    int owner = 0;
    // What the data manager does: merge a background save on the main thread while the saver waits.
    NSNotificationCenter::defaultCenter().addObserver(&owner, NSManagedObjectContextDidSaveNotification, nullptr,
                                                      [&](const NSNotification& n) {
                                                          // A save of main has nothing to merge into main
                                                          // itself.
                                                          if (n.object == main.get()) return;
                                                          // sync holds the saving thread until the main thread
                                                          // has merged, and this is what makes save return
                                                          // with the merge done. It needs a main thread that
                                                          // is serving its queue: if that thread were blocked
                                                          // waiting for the worker, neither could go on.
                                                          DispatchQueue::main().sync([&] { main->mergeChangesFromContextDidSaveNotification(n); });
                                                      });
    std::atomic<bool> done{false};
    std::atomic<std::size_t> seenWhenSaved{0};
    std::thread worker([&] {
        auto bg = makeContext(c);
        auto folder = bg->existingObjectWithID(folderID);
        for (int i = 0; i < 20; ++i) bg->insertNewObjectForEntityForName("Note")->setObjectForKey(folder, "folder");
        EXPECT_TRUE(bg->save());
        // The merge ran before save returned: ask the main thread what it holds now.
        DispatchQueue::main().sync([&] { seenWhenSaved = mainFolder->objectsForKey("items").size(); });
        done = true;
    });
    // Runs the main loop so that the blocks the worker sends with sync are carried out. Calling
    // join here instead would deadlock. Once done is set the worker sends nothing more, and join
    // can wait for it.
    EXPECT_TRUE(NSRunLoop::runUntil([&] { return done.load(); }, 60));
    worker.join();
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(seenWhenSaved.load(), 20u);
}

TEST(ThreadsTest, ContextsOnManyThreadsWriteWithoutLoss) {
    auto c = openCoordinator(storePath());
    const int threads = 4, perThread = 50;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread makes a context of its own, and the coordinator is what they share.
            auto ctx = makeContext(c);
            for (int i = 0; i < perThread; ++i) {
                auto n = ctx->insertNewObjectForEntityForName("Note");
                // The thread number and the counter make the value unique, such as "2-7", so the
                // check at the end can tell the notes apart.
                n->setValueForKey(CDValue(std::to_string(t) + "-" + std::to_string(i)), "itemId");
                // Saves at i = 4, 9 and so on up to 49, ten times per thread, so that writes of
                // different threads meet. Failures are counted and not asserted, because an ASSERT
                // would leave just this lambda.
                if (i % 5 == 4 && !ctx->save()) ++failures;
                // Reads run beside the other threads' writes.
                if (ctx->countForFetchRequest(NSFetchRequest("Note")) == NSManagedObjectContext::NSNotFound) ++failures;
            }
            // With 50 notes the save at i = 49 has already written the last ones; this covers a
            // perThread that 5 does not divide.
            if (!ctx->save()) ++failures;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    auto check = makeContext(c);
    EXPECT_EQ(check->countForFetchRequest(NSFetchRequest("Note")), static_cast<std::size_t>(threads * perThread));
    NSFetchRequest distinct("Note");
    distinct.setResultType(NSFetchRequestResultType::Dictionary);
    distinct.setPropertiesToFetch({std::string("itemId")});
    distinct.setReturnsDistinctResults(true);
    // The plain count of 200 could hide a lost note behind one written twice. 200 distinct ids out
    // of 200 rows rule that out.
    EXPECT_EQ(check->executeDictionaryFetchRequest(distinct)->size(), static_cast<std::size_t>(threads * perThread));
}

TEST(StoreFilesTest, ADamagedFileFailsToOpenAsCorrupt) {
    std::string path = storePath();
    {
        // The block closes the stream, so the bytes are in the file before it is opened as a
        // store.
        std::ofstream out(path, std::ios::binary);
        // The file must have content: SQLite takes an empty file for a new database. These bytes
        // run from 'x' to '~' over and over and form no SQLite header.
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>('x' + i % 7));
    }
    NSError error;
    auto c = openCoordinator(path, testModel(), &error);
    EXPECT_FALSE(c);
    EXPECT_EQ(error.code(), NSFileReadCorruptFileError);
}

TEST(StoreFilesTest, AContextWithoutAStoreFailsItsFetchesAndSaves) {
    auto c = NSPersistentStoreCoordinator::create(testModel());
    // Setting a coordinator without a store is accepted; the error comes when the context is used.
    auto ctx = makeContext(c);
    NSError error;
    EXPECT_FALSE(ctx->executeFetchRequest(NSFetchRequest("Folder"), &error));
    EXPECT_EQ(error.code(), NSFileReadUnknownError);
    // Inserting works in memory alone, so it is the save that fails.
    ctx->insertNewObjectForEntityForName("Folder");
    EXPECT_FALSE(ctx->save(&error));
}

TEST(MigrationTest, NewOptionalAttributesAndEntitiesAreAddedInPlace) {
    std::string path = storePath();
    {
        // The block lets go of the coordinator and context before the same file is opened under
        // the other model.
        auto c = openCoordinator(path);
        auto ctx = makeContext(c);
        ctx->insertNewObjectForEntityForName("Folder")->setValueForKey(CDValue("kept"), "title");
        ASSERT_TRUE(ctx->save());
    }
    // j is a copy, so the edits do not reach the model shared by the other tests.
    auto j = testModel()->jsonDescription();
    j["version"] = 2;
    j["entities"][0]["attributes"].push_back({{"name", "color"}, {"type", "string"}});
    // A required attribute can be added to existing rows because its default gives them a value.
    // The optional color above needs none and reads as nil.
    j["entities"][0]["attributes"].push_back({{"name", "archived"}, {"type", "bool"}, {"optional", false}, {"default", false}});
    j["entities"].push_back({{"name", "Label"}, {"attributes", {{{"name", "text"}, {"type", "string"}}}}});
    auto v2 = NSManagedObjectModel::modelWithJSON(j);
    // Without the options the other version does not open.
    {
        auto c = NSPersistentStoreCoordinator::create(v2);
        NSError error;
        // The refusal must leave the file usable, since the migrating open below still has to find
        // the folder in it.
        EXPECT_FALSE(c->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", path, nullptr, &error));
        EXPECT_EQ(error.code(), NSPersistentStoreIncompatibleVersionHashError);
    }
    auto c = openCoordinator(path, v2);
    ASSERT_TRUE(c);
    auto ctx = makeContext(c);
    auto folders = fetch(ctx, "Folder");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->valueForKey("title").stringValue(), "kept");
    EXPECT_TRUE(folders[0]->valueForKey("color").isNil());
    EXPECT_FALSE(folders[0]->valueForKey("archived").boolValue());
    // The kind is checked as well because a false boolValue alone would not show that the old row
    // received a real Bool.
    EXPECT_EQ(folders[0]->valueForKey("archived").kind(), CDValue::Kind::Bool);
    ctx->insertNewObjectForEntityForName("Label")->setValueForKey(CDValue("new"), "text");
    EXPECT_TRUE(ctx->save());
}

TEST(MigrationTest, AnUnmigratableModelFailsTheOpen) {
    struct Case {
        const char* why;
        std::function<void(nlohmann::json&)> change;
    };
    // The edits go by position in the fixture: entity 0 with its attribute 1, and entity 4, which
    // has a parent. Reordering TestModel.json would change what these cases test.
    std::vector<Case> cases = {
        {"a type changed", [](nlohmann::json& j) { j["entities"][0]["attributes"][1]["type"] = "int64"; }},
        {"a required attribute without default",
         [](nlohmann::json& j) { j["entities"][0]["attributes"].push_back({{"name", "must"}, {"type", "string"}, {"optional", false}}); }},
        {"an entity moved to another tree", [](nlohmann::json& j) { j["entities"][4].erase("parent"); j["entities"][4]["attributes"].push_back({{"name", "itemId"}, {"type", "string"}}); }},
    };
    int n = 0;
    for (auto& c : cases) {
        // A name for each case, such as unmigratable0.sqlite. The default name comes from the
        // running test, so all cases would share one file.
        std::string path = storePath("unmigratable" + std::to_string(n++) + ".sqlite");
        {
            // Creates the store under the unchanged model and releases it again, so the open below
            // meets an existing file of the other version.
            auto coordinator = openCoordinator(path);
            ASSERT_TRUE(coordinator);
        }
        auto j = testModel()->jsonDescription();
        c.change(j);
        auto model = NSManagedObjectModel::modelWithJSON(j);
        NSError error;
        // Passing an error keeps openCoordinator from failing the test. A migration that cannot be
        // done gives the same code as one that was not asked for.
        EXPECT_FALSE(openCoordinator(path, model, &error)) << c.why;
        EXPECT_EQ(error.code(), NSPersistentStoreIncompatibleVersionHashError) << c.why;
    }
}
