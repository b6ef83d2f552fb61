// The model, objects, saving and fetching on a real SQLite file.
#include "CoreDataTestSupport.h"

#include "Platform/CoreData/NSEntityDescription.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

using namespace coredata_test;

// Item is the root of a small tree: Note and Task are its children and keep their rows in its
// table. That is why the root, the table name and the kind tests are checked together. The kind
// test runs one way only, so a note counts as an item but an item does not count as a note.
TEST(ModelTest, InheritanceSharesTheRootTable) {
    auto model = testModel();
    ASSERT_TRUE(model);
    auto item = model->entityNamed("Item");
    auto note = model->entityNamed("Note");
    auto task = model->entityNamed("Task");
    ASSERT_TRUE(item && note && task);
    EXPECT_EQ(note->rootEntity(), item);
    EXPECT_EQ(task->tableName(), "Item");
    EXPECT_TRUE(note->isKindOfEntity(item));
    EXPECT_FALSE(item->isKindOfEntity(note));
    // The kind names of an entity include itself and its descendants: Item gives three, for Item,
    // Note and Task, while Note has no children and gives just its own name.
    EXPECT_EQ(item->kindNames().size(), 3u);
    EXPECT_EQ(note->kindNames(), std::vector<std::string>{"Note"});
    // Inherited properties come first, in declared order.
    EXPECT_EQ(note->attributes().front()->name, "itemId");
    // Sharing a table does not share properties. The body attribute belongs to Note, so its
    // sibling Task must not find it, even though both write to the table of Item.
    EXPECT_TRUE(note->attributeNamed("body"));
    EXPECT_FALSE(task->attributeNamed("body"));
    EXPECT_TRUE(item->attributeNamed("scratch")->isTransient());
    // The two ends are compared by identity: the inverse held by Item's folder must be the very
    // relationship that Folder lists as items, not an equal copy.
    EXPECT_EQ(item->relationshipNamed("folder")->inverseRelationship, model->entityNamed("Folder")->relationshipNamed("items"));
}

TEST(ModelTest, InvalidDescriptionsAreRejected) {
    struct Case {
        const char* why;
        const char* json;
    };
    // The cases here are well-formed JSON, so it is the model's own checks that refuse them. In
    // the sibling case, B and C both inherit from A and would both put a column x into A's single
    // table. The reserved case uses a name that the store keeps for itself.
    const Case cases[] = {
        {"unknown type", R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"uuid"}]}]})"},
        {"unknown parent", R"({"entities":[{"name":"A","parent":"B"}]})"},
        {"unknown destination", R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B"}]}]})"},
        {"to-many without inverse", R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"A","toMany":true}]}]})"},
        {"bad name", R"({"entities":[{"name":"A; DROP TABLE x","attributes":[]}]})"},
        {"reserved column", R"({"entities":[{"name":"A","attributes":[{"name":"Z_PK","type":"string"}]}]})"},
        {"siblings share a column", R"({"entities":[{"name":"A"},{"name":"B","parent":"A","attributes":[{"name":"x","type":"string"}]},{"name":"C","parent":"A","attributes":[{"name":"x","type":"string"}]}]})"},
        {"duplicate entity", R"({"entities":[{"name":"A"},{"name":"A"}]})"},
    };
    for (auto& c : cases) {
        // The exception type matters: a JSON syntax error throws a different type from nlohmann,
        // so a typing mistake in a case would fail here and not pass as a rejected model.
        EXPECT_THROW(NSManagedObjectModel::modelWithJSON(nlohmann::json::parse(c.json)), std::invalid_argument) << c.why;
    }
}

// The store and its write-ahead log hold every message: they are their owner's alone, and a
// file an older run left readable is tightened when it is opened.
TEST(StoreTest, TheStoreAndItsLogAreOwnerOnly) {
    std::string path = storePath();
    // Keeps only the permission bits, dropping the file type that stat reports with them. A failed
    // stat gives 0, which differs from 0600, so a missing file fails the comparison.
    auto modeOf = [](const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0u;
    };
    {
        // The inner scope ends the first coordinator and its context before the mode is changed,
        // so the later open is a new one that has to tighten the file itself.
        auto c = openCoordinator(path);
        ASSERT_TRUE(c);
        auto ctx = makeContext(c);
        ctx->insertNewObjectForEntityForName("Note")->setValueForKey(CDValue("n1"), "itemId");
        NSError error;
        ASSERT_TRUE(ctx->save(&error));
        EXPECT_EQ(modeOf(path), 0600u);
        // SQLite may remove the log or not have one at this moment, so its mode is checked only if
        // the file exists. The store file itself is checked unconditionally.
        if (std::filesystem::exists(path + "-wal")) {
            EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        }
    }
    ::chmod(path.c_str(), 0644);
    auto c = openCoordinator(path);
    ASSERT_TRUE(c);
    // The file was set to 0644, readable by group and others, just before the open. Getting 0600
    // back shows that opening alone restores the mode, since nothing is saved in between.
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(StoreTest, EveryAttributeTypeSurvivesAReopen) {
    std::string path = storePath();
    // Declared outside the scope so that the row number given by the first save can be compared
    // after the store has been closed and opened again.
    NSManagedObjectID id;
    {
        auto c = openCoordinator(path);
        ASSERT_TRUE(c);
        auto ctx = makeContext(c);
        auto note = ctx->insertNewObjectForEntityForName("Note");
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isInserted());
        // A new object has a temporary ID until it is saved. The save replaces it with a permanent
        // one, so the ID to keep is read after the save.
        EXPECT_TRUE(note->objectID().isTemporaryID());
        note->setValueForKey(CDValue("n1"), "itemId");
        note->setValueForKey(CDValue("Grüße"), "text");
        note->setValueForKey(CDValue(true), "flag");
        note->setValueForKey(CDValue(70000), "small");  // wraps like a 16-bit number
        note->setValueForKey(CDValue(-5), "medium");
        // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way to the
        // store and back would change it.
        note->setValueForKey(CDValue(static_cast<std::int64_t>(1) << 40), "large");
        note->setValueForKey(CDValue(0.1), "ratio");
        note->setValueForKey(CDValue(2.5), "amount");
        note->setValueForKey(CDValue(Date(1400000000.5)), "createdAt");
        // The zero byte in front would cut the data short if it were handled as a C string, and
        // 255 is not valid in UTF-8 text.
        note->setValueForKey(CDValue(CDBytes{0, 1, 2, 255}), "payload");
        note->setValueForKey(CDValue::json({{"guids", {"a", "b"}}}), "extra");
        note->setValueForKey(CDValue("memo"), "scratch");
        note->setValueForKey(CDValue("body"), "body");
        NSError error;
        ASSERT_TRUE(ctx->save(&error)) << error.description();
        EXPECT_FALSE(note->isInserted());
        EXPECT_FALSE(note->hasChanges());
        EXPECT_FALSE(note->objectID().isTemporaryID());
        id = note->objectID();
        EXPECT_EQ(note->valueForKey("scratch").stringValue(), "memo");  // transient stays in memory
    }
    auto c = openCoordinator(path);
    ASSERT_TRUE(c);
    auto ctx = makeContext(c);
    // Fetched through the parent entity on purpose: the object must still come back as a Note,
    // with the attributes that only Note has.
    auto all = fetch(ctx, "Item");
    ASSERT_EQ(all.size(), 1u);
    auto o = all[0];
    EXPECT_EQ(o->entity()->name, "Note");
    EXPECT_EQ(o->objectID().rowID(), id.rowID());
    EXPECT_EQ(o->valueForKey("text").stringValue(), "Grüße");
    // SQLite has no boolean storage type, so the kind has to be restored from the model when the
    // row is read, not taken from the stored number.
    EXPECT_EQ(o->valueForKey("flag").kind(), CDValue::Kind::Bool);
    EXPECT_TRUE(o->valueForKey("flag").boolValue());
    // 70000 - 65536 = 4464, which is the value the cast gives and the one the 16-bit attribute
    // must return.
    EXPECT_EQ(o->valueForKey("small").int64Value(), static_cast<std::int16_t>(70000));
    EXPECT_EQ(o->valueForKey("medium").int64Value(), -5);
    EXPECT_EQ(o->valueForKey("large").int64Value(), static_cast<std::int64_t>(1) << 40);
    // Compared as float because 0.1 has no exact binary form. The 2.5 below is exact, so it can be
    // held to double precision.
    EXPECT_FLOAT_EQ(static_cast<float>(o->valueForKey("ratio").doubleValue()), 0.1f);
    EXPECT_DOUBLE_EQ(o->valueForKey("amount").doubleValue(), 2.5);
    EXPECT_EQ(o->valueForKey("createdAt").dateValue(), Date(1400000000.5));
    EXPECT_EQ(*o->valueForKey("payload").bytes(), (CDBytes{0, 1, 2, 255}));
    EXPECT_EQ(o->valueForKey("extra").jsonValue()["guids"][1], "b");
    // The transient value was still readable in the context that set it, but it is not written to
    // the store, so a new context finds nil.
    EXPECT_TRUE(o->valueForKey("scratch").isNil());
    EXPECT_EQ(o->valueForKey("body").stringValue(), "body");
    // A default from the model on a new object.
    auto task = ctx->insertNewObjectForEntityForName("Task");
    EXPECT_EQ(task->valueForKey("priority").int64Value(), 1);
    EXPECT_FALSE(task->valueForKey("done").boolValue());
}

TEST(StoreTest, ASetMarksTheObjectUpdatedEvenWhenEqual) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto f = ctx->insertNewObjectForEntityForName("Folder");
    f->setValueForKey(CDValue("same"), "title");
    ASSERT_TRUE(ctx->save());
    EXPECT_FALSE(f->isUpdated());
    EXPECT_FALSE(ctx->hasChanges());
    // Sets the value that is already stored. The object is marked by the act of setting, not by
    // comparing old and new, so the key also appears among the changed keys.
    f->setValueForKey(CDValue("same"), "title");
    EXPECT_TRUE(f->isUpdated());
    EXPECT_TRUE(f->hasChanges());
    EXPECT_TRUE(ctx->hasChanges());
    EXPECT_EQ(f->changedKeys(), std::set<std::string>{"title"});
    ASSERT_TRUE(ctx->save());
    EXPECT_FALSE(f->isUpdated());
    // A delete is pending until the next save: the object reports itself deleted and the context
    // has changes, but the row goes with the save.
    ctx->deleteObject(f);
    EXPECT_TRUE(f->isDeleted());
    EXPECT_TRUE(ctx->hasChanges());
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(ctx->countForFetchRequest(NSFetchRequest("Folder")), 0u);
}

TEST(StoreTest, SaveWithoutChangesWritesNothing) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    // Compared with the count before the save and not with zero, so transactions made while
    // opening the store do not matter.
    auto before = c->committedTransactionCount();
    EXPECT_TRUE(ctx->save());
    EXPECT_EQ(c->committedTransactionCount(), before);
}

TEST(StoreTest, AFetchOnAParentReturnsEveryKind) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    for (int i = 0; i < 3; ++i) ctx->insertNewObjectForEntityForName("Note")->setValueForKey(CDValue("n"), "text");
    for (int i = 0; i < 2; ++i) ctx->insertNewObjectForEntityForName("Task")->setValueForKey(CDValue("t"), "text");
    // Before the save, from memory; after it, from the store: the same answers.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(fetch(ctx, "Item").size(), 5u);
        EXPECT_EQ(fetch(ctx, "Note").size(), 3u);
        EXPECT_EQ(fetch(ctx, "Task").size(), 2u);
        EXPECT_EQ(ctx->countForFetchRequest(NSFetchRequest("Item")), 5u);
        // The save in the first pass moves the five objects into the store, and the second pass
        // repeats the counts against it. The save in the second pass has nothing to write and must
        // still succeed.
        ASSERT_TRUE(ctx->save());
    }
    // A new context has no objects of its own yet, so these notes are built from stored rows and
    // their entity must come from the row.
    auto fresh = makeContext(c);
    auto notes = fetch(fresh, "Note");
    ASSERT_EQ(notes.size(), 3u);
    for (auto& n : notes) EXPECT_EQ(n->entity()->name, "Note");
}

TEST(StoreTest, ObjectIdentityWithinAContext) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto f = ctx->insertNewObjectForEntityForName("Folder");
    f->setValueForKey(CDValue("x"), "folderId");
    ASSERT_TRUE(ctx->save());
    auto a = fetch(ctx, "Folder");
    ASSERT_EQ(a.size(), 1u);
    // Pointer equality: within one context an ID stands for one object, so the fetch must hand
    // back the object already registered and not build a second one.
    EXPECT_EQ(a[0], f);
    EXPECT_EQ(ctx->objectWithID(f->objectID()), f);
    // Another context resolves the id to its own object.
    auto other = makeContext(c);
    auto g = other->existingObjectWithID(f->objectID());
    ASSERT_TRUE(g);
    EXPECT_NE(g, f);
    EXPECT_EQ(g->valueForKey("folderId").stringValue(), "x");
    // An id written as text resolves back.
    EXPECT_EQ(other->managedObjectIDForURIRepresentation(f->objectID().URIRepresentation()), f->objectID());
    // A row that is not there.
    NSError error;
    // One folder was saved, so row 999 does not exist. The lookup must return null and fill in the
    // error, not return an object that has no row.
    EXPECT_FALSE(other->existingObjectWithID(NSManagedObjectID(f->entity(), 999, false, c->storeID()), &error));
    EXPECT_EQ(error.code(), NSManagedObjectReferentialIntegrityError);
}

TEST(StoreTest, RelationshipsKeepTheirInverses) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto folder = ctx->insertNewObjectForEntityForName("Folder");
    auto a = ctx->insertNewObjectForEntityForName("Note");
    auto b = ctx->insertNewObjectForEntityForName("Task");
    // The link is made once from the to-one end and once from the to-many end. Either way the
    // other end must follow at once, before a save.
    a->setObjectForKey(folder, "folder");
    folder->addObjectForKey(b, "items");
    EXPECT_EQ(b->objectForKey("folder"), folder);
    EXPECT_EQ(folder->objectsForKey("items").size(), 2u);
    ASSERT_TRUE(ctx->save());

    auto other = makeContext(c);
    auto folders = fetch(other, "Folder");
    ASSERT_EQ(folders.size(), 1u);
    auto items = folders[0]->objectsForKey("items");
    ASSERT_EQ(items.size(), 2u);
    // The items must point back to the same folder object that listed them, not to another object
    // for the same row.
    for (auto& i : items) EXPECT_EQ(i->objectForKey("folder"), folders[0]);
    // Moving one item out.
    folders[0]->removeObjectForKey(items[0], "items");
    // The removal was made on the folder's side, yet the item's own to-one must already be empty.
    // Which item is taken does not matter, so no order is assumed.
    EXPECT_FALSE(items[0]->objectForKey("folder"));
    EXPECT_EQ(folders[0]->objectsForKey("items").size(), 1u);
    ASSERT_TRUE(other->save());
    // A third context has seen neither the link nor its removal, so the count of one must come
    // from what was saved.
    auto third = makeContext(c);
    EXPECT_EQ(fetch(third, "Folder")[0]->objectsForKey("items").size(), 1u);
}

// Loading a to-many while objects of other entities (with fewer columns) have pending changes.
TEST(StoreTest, ToManyLoadsBesideUpdatedObjectsOfOtherEntities) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto folder = ctx->insertNewObjectForEntityForName("Folder");
    auto note = ctx->insertNewObjectForEntityForName("Note");
    note->setObjectForKey(folder, "folder");
    ctx->insertNewObjectForEntityForName("Person")->setValueForKey(std::string("Ann"), "name");
    ASSERT_TRUE(ctx->save());

    auto other = makeContext(c);
    auto people = fetch(other, "Person");
    ASSERT_EQ(people.size(), 1u);
    // This change is left unsaved so that the context holds an updated Person when the folder's
    // items are loaded below. That load must cope with an object that has no folder relationship.
    people[0]->setValueForKey(std::string("Bea"), "name");
    auto folders = fetch(other, "Folder");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->objectsForKey("items").size(), 1u);
}

TEST(StoreTest, DeleteRulesCascadeNullifyAndDeny) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    auto person = ctx->insertNewObjectForEntityForName("Person");
    auto folder = ctx->insertNewObjectForEntityForName("Folder");
    folder->setObjectForKey(person, "owner");
    for (int i = 0; i < 3; ++i) ctx->insertNewObjectForEntityForName("Note")->setObjectForKey(folder, "folder");
    ASSERT_TRUE(ctx->save());
    // Deny: a person with folders cannot go.
    ctx->deleteObject(person);
    NSError error;
    // The deny rule shows up at save and not at deleteObject, so the call above only records the
    // delete and the refusal arrives here with its error code.
    EXPECT_FALSE(ctx->save(&error));
    EXPECT_EQ(error.code(), NSValidationRelationshipDeniedDeleteError);
    // A failed save leaves the delete pending. Rolling back makes the person a live object again,
    // which the next steps depend on.
    ctx->rollback();
    EXPECT_FALSE(person->isDeleted());
    // Cascade: the folder takes its items along; nullify: the person loses the folder.
    ctx->deleteObject(folder);
    ASSERT_TRUE(ctx->save(&error)) << error.description();
    EXPECT_EQ(ctx->countForFetchRequest(NSFetchRequest("Item")), 0u);
    EXPECT_TRUE(person->objectsForKey("folders").empty());
    // With its folder gone the person has nothing left that denies the delete, so the same request
    // that failed before now succeeds.
    ctx->deleteObject(person);
    EXPECT_TRUE(ctx->save());
}

TEST(StoreTest, FetchLimitOffsetSortAndPendingChanges) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    const char* names[] = {"delta", "Alpha", "charlie", "Bravo", "echo"};
    for (auto n : names) ctx->insertNewObjectForEntityForName("Note")->setValueForKey(CDValue(n), "text");
    ASSERT_TRUE(ctx->save());
    NSFetchRequest r("Note");
    // The third argument makes the sort ignore case: Alpha, Bravo, charlie, delta, echo. Skipping
    // one and taking two gives Bravo and charlie.
    r.setSortDescriptors({NSSortDescriptor("text", true, true)});
    r.setFetchLimit(2);
    r.setFetchOffset(1);
    auto page = ctx->executeFetchRequest(r);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ((*page)[0]->valueForKey("text").stringValue(), "Bravo");
    EXPECT_EQ((*page)[1]->valueForKey("text").stringValue(), "charlie");
    // Case-sensitive: capitals first (byte order).
    auto plain = fetch(ctx, "Note", nullptr, {NSSortDescriptor("text", true)});
    EXPECT_EQ(plain.front()->valueForKey("text").stringValue(), "Alpha");
    EXPECT_EQ(plain.back()->valueForKey("text").stringValue(), "echo");
    // A pending insert and a pending delete take part in the next fetch.
    ctx->insertNewObjectForEntityForName("Note")->setValueForKey(CDValue("aardvark"), "text");
    // The front of the plain list is Alpha. With five saved notes, one pending insert and this
    // pending delete, the next fetch must again find five.
    ctx->deleteObject(plain.front());
    auto mixed = fetch(ctx, "Note", nullptr, {NSSortDescriptor("text", true, true)});
    ASSERT_EQ(mixed.size(), 5u);
    EXPECT_EQ(mixed[0]->valueForKey("text").stringValue(), "aardvark");
    EXPECT_EQ(mixed[1]->valueForKey("text").stringValue(), "Bravo");
    r.setFetchOffset(0);
    r.setFetchLimit(1);
    // The limit has to apply after pending changes are merged in. Taking one row from the store
    // first would give Bravo and miss the unsaved aardvark.
    EXPECT_EQ((*ctx->executeFetchRequest(r))[0]->valueForKey("text").stringValue(), "aardvark");
}

TEST(StoreTest, DictionaryResultsDistinctAndSum) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    int values[] = {3, 4, 5, 4};
    for (int v : values) {
        auto t = ctx->insertNewObjectForEntityForName("Task");
        t->setValueForKey(CDValue(v), "medium");
        // Only the task with 5 is done, so the sum over tasks not done is 3 + 4 + 4 = 11.
        t->setValueForKey(CDValue(v == 5), "done");
    }
    ASSERT_TRUE(ctx->save());
    NSFetchRequest sum("Task");
    sum.setResultType(NSFetchRequestResultType::Dictionary);
    sum.setPredicate(NSPredicate::predicateWithFormat("done == %@", {CDValue(false)}));
    sum.setPropertiesToFetch({NSExpressionDescription("total", "sum:", "medium", NSAttributeType::Integer64)});
    auto rows = ctx->executeDictionaryFetchRequest(sum);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["total"].int64Value(), 11);
    NSFetchRequest distinct("Task");
    distinct.setResultType(NSFetchRequestResultType::Dictionary);
    distinct.setPropertiesToFetch({std::string("medium")});
    // The value 4 occurs twice and must be returned once, leaving 3, 4 and 5 in sorted order.
    distinct.setReturnsDistinctResults(true);
    distinct.setSortDescriptors({NSSortDescriptor("medium", true)});
    auto d = ctx->executeDictionaryFetchRequest(distinct);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 3u);
    EXPECT_EQ((*d)[0]["medium"].int64Value(), 3);
    EXPECT_EQ((*d)[2]["medium"].int64Value(), 5);
    // A sum over no rows: no value (the caller reads 0).
    sum.setPredicate(NSPredicate::predicateWithFormat("medium > 100"));
    auto none = ctx->executeDictionaryFetchRequest(sum);
    ASSERT_TRUE(none);
    // Both shapes are accepted: no row at all, or one row whose total has no value and reads as 0.
    // The test for empty comes first, so the index is used only when a row exists.
    EXPECT_TRUE(none->empty() || (*none)[0]["total"].int64Value() == 0);
}

TEST(StoreTest, PrefetchLoadsRelationshipsInOneGo) {
    auto c = openCoordinator(storePath());
    auto ctx = makeContext(c);
    for (int f = 0; f < 3; ++f) {
        auto folder = ctx->insertNewObjectForEntityForName("Folder");
        folder->setValueForKey(CDValue("f" + std::to_string(f)), "folderId");
        // Folder f gets f + 1 notes, so the three folders hold 1, 2 and 3. Sorting by folderId
        // below lets the index alone predict the size.
        for (int i = 0; i <= f; ++i) ctx->insertNewObjectForEntityForName("Note")->setObjectForKey(folder, "folder");
    }
    ASSERT_TRUE(ctx->save());
    auto other = makeContext(c);
    NSFetchRequest r("Folder");
    r.setRelationshipKeyPathsForPrefetching({"items"});
    r.setSortDescriptors({NSSortDescriptor("folderId", true)});
    auto folders = other->executeFetchRequest(r);
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Checked before the items are read, because reading them could load the relationship and
        // hide a prefetch that did nothing.
        EXPECT_TRUE((*folders)[i]->hasLoadedToMany("items"));
        EXPECT_EQ((*folders)[i]->objectsForKey("items").size(), i + 1);
    }
    // To-one prefetch from the other side.
    auto third = makeContext(c);
    NSFetchRequest items("Item");
    items.setRelationshipKeyPathsForPrefetching({"folder"});
    auto all = third->executeFetchRequest(items);
    ASSERT_TRUE(all);
    for (auto& i : *all) {
        // Only the folder's ID is used before the fault check. No attribute of the folder is read,
        // so a filled object here is the work of the prefetch.
        auto f = third->objectRegisteredForID(i->objectForKey("folder")->objectID());
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->isFault());
    }
}

TEST(StoreTest, ASaveThatDoesNotWaitForTheDiskIsStoredAtOnceAndItsLogSyncedSoonAfter) {
    const auto path = storePath();
    auto c = openCoordinator(path);
    auto writer = makeContext(c);
    writer->setSynchronousSaves(false);
    auto note = writer->insertNewObjectForEntityForName("Note");
    note->setValueForKey(CDValue("quick"), "text");
    ASSERT_TRUE(writer->save());
    // Another connection (another process would read the same) has it as soon as save returns.
    auto other = openCoordinator(path);
    // The second coordinator opens the same path on its own, so it sees the note only if the save
    // has already committed it to the file.
    EXPECT_EQ(fetch(makeContext(other), "Note").size(), 1u);
    // The log goes to the disk without a further save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->logSyncCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The loop above ends either when a sync is counted or after ten seconds. This check tells the
    // two apart.
    EXPECT_GE(c->logSyncCount(), 1u) << "the log was never synced";
    // A save that waits for the disk still works after one that did not, and both survive.
    writer->setSynchronousSaves(true);
    writer->insertNewObjectForEntityForName("Note")->setValueForKey(CDValue("durable"), "text");
    ASSERT_TRUE(writer->save());
    // The context and both coordinators are let go before the last check, which opens the path
    // anew and must find the quick note and the durable one.
    writer.reset();
    other.reset();
    c.reset();
    EXPECT_EQ(fetch(makeContext(openCoordinator(path)), "Note").size(), 2u);
}
