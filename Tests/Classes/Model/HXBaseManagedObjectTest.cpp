// The entity base: id keys, fetch-or-insert, priming the identity cache and the change-only
// setters, on the client's own store model and a real SQLite file.
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"

#if __has_include("Classes/Model/HXGroup.h")
#include "Classes/Model/HXGroup.h"
#endif
#if __has_include("Classes/Model/HXUser.h")
#include "Classes/Model/HXUser.h"
#endif
#include "Classes/Model/_HXGroup.h"
#include "Classes/Model/_HXUser.h"

#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class HXBaseManagedObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXApplicationTaskManager::resetForTesting();
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        ctx = HXDataManager::sharedInstance().managedObjectContext();
        ASSERT_TRUE(ctx);
    }
    void TearDown() override { HXDataManager::resetForTesting(); }

    NSManagedObjectPtr group(const std::string& id) {
        auto g = ctx->insertNewObjectForEntityForName("HXGroup");
        g->setValueForKey(CDValue(id), "groupId");
        return g;
    }

    NSManagedObjectContextPtr ctx;
};

}  // namespace

TEST_F(HXBaseManagedObjectTest, IdKeyNames) {
    struct Case {
        const char* className;
        const char* key;
    };
    const Case cases[] = {{"HXGroup", "groupId"}, {"HXUser", "userId"}, {"HXChat", "chatId"}, {"HXLine", "lineId"},
                          {"HXMember", "memberId"}, {"HXRelationship", "relationshipId"},
                          // Inner capitals are lower-cased too: such a class overrides the key.
                          {"HXDirectMessage", "directmessageId"}};
    for (auto& c : cases) EXPECT_EQ(HXBaseManagedObject::defaultIdKeyName(c.className), c.key);
    EXPECT_EQ(_HXGroup::idKeyName(), "groupId");
    EXPECT_EQ(_HXGroup::entityName(), "HXGroup");
}

TEST_F(HXBaseManagedObjectTest, FetchOrInsertFindsOrInsertsAnEmptyObject) {
    auto a = _HXGroup::fetchOrInsertWithId("g1");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isInserted());
    EXPECT_FALSE(a->groupId());  // not even the id is set
    // A second lookup before the id is set inserts a second object.
    auto b = _HXGroup::fetchOrInsertWithId("g1");
    EXPECT_NE(a, b);
    ctx->deleteObject(b);
    a->setGroupId(std::string("g1"));
    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(_HXGroup::fetchOrInsertWithId("g1"), a);
    // A number is the same id as its decimal text.
    group("42");
    ASSERT_TRUE(ctx->save());
    auto n = _HXGroup::fetchOrInsertWithId(42);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->groupId(), std::string("42"));
    // The lookup is per kind: a user with the same id is another object.
    auto u = _HXUser::fetchOrInsertWithId("42");
    EXPECT_TRUE(u->isInserted());
}

TEST_F(HXBaseManagedObjectTest, DuplicatesOfAnIdDisappear) {
    group("dup");
    group("dup");
    group("dup");
    ASSERT_TRUE(ctx->save());
    auto found = _HXGroup::fetchOrInsertWithId("dup");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->isInserted());
    NSFetchRequest r("HXGroup");
    r.setPredicate(NSPredicate::predicateWithFormat("groupId == 'dup'"));
    EXPECT_EQ(ctx->countForFetchRequest(r), 1u);
}

// Two threads that make the same conversation at once each give their copy messages; the
// duplicate's removal must not take them along (unsent ones exist nowhere else).
TEST_F(HXBaseManagedObjectTest, ADuplicateHandsWhatItOwnsToTheKeptOne) {
    auto line = [&](const NSManagedObjectPtr& owner, const std::string& text) {
        auto l = ctx->insertNewObjectForEntityForName("HXLine");
        l->setValueForKey(CDValue(text), "message");
        l->setValueForKey(CDValue(true), "pending");
        owner->addObjectForKey(l, "lines");
    };
    auto first = group("twice");
    line(first, "sent from the first copy");
    auto second = group("twice");
    line(second, "unsent in the second copy");
    line(second, "another in the second copy");
    group("twice");
    ASSERT_TRUE(ctx->save());

    auto kept = _HXGroup::fetchOrInsertWithId("twice");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(ctx->save());
    ctx->reset();
    NSFetchRequest groups("HXGroup");
    groups.setPredicate(NSPredicate::predicateWithFormat("groupId == 'twice'"));
    auto stored = ctx->executeFetchRequest(groups);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    std::set<std::string> texts;
    for (const auto& l : (*stored)[0]->objectsForKey("lines")) texts.insert(l->valueForKey("message").stringValue());
    EXPECT_EQ(texts, (std::set<std::string>{"sent from the first copy", "unsent in the second copy", "another in the second copy"}));
    NSFetchRequest lines("HXLine");
    EXPECT_EQ(ctx->countForFetchRequest(lines), 3u) << "no line lost and none left without its conversation";
}

TEST_F(HXBaseManagedObjectTest, PrimingFillsTheThreadCacheOnce) {
    group("a");
    ASSERT_TRUE(ctx->save());
    auto coordinator = HXDataManager::sharedInstance().persistentStoreCoordinator();
    auto before = coordinator->committedTransactionCount();
    auto readsBefore = coordinator->readCount();
    _HXGroup::primeCacheWithIds(nlohmann::json::array({nlohmann::json::array({"a", "b"}), "a", "c"}));
    EXPECT_EQ(coordinator->committedTransactionCount(), before);
    EXPECT_EQ(coordinator->readCount(), readsBefore + 1) << "one fetch for every id";
    auto& map = _HXGroup::entityCache();
    EXPECT_EQ(map.size(), 3u);
    for (const char* id : {"a", "b", "c"}) {
        auto hit = _HXGroup::cachedObjectWithId(id);
        ASSERT_TRUE(hit) << id;
        EXPECT_EQ(hit->groupId(), std::string(id));
        EXPECT_EQ(_HXGroup::fetchOrInsertWithId(id), hit);
    }
    EXPECT_FALSE(_HXGroup::cachedObjectWithId("a")->isInserted());
    EXPECT_TRUE(_HXGroup::cachedObjectWithId("b")->isInserted());
    // Maps are per class: flushing groups leaves the users' map.
    _HXUser::primeCacheWithIds(nlohmann::json::array({"u1"}));
    _HXGroup::flushCache();
    EXPECT_FALSE(_HXGroup::cachedObjectWithId("a"));
    EXPECT_TRUE(_HXUser::cachedObjectWithId("u1"));
    // Single lookups read the map but never add to it.
    _HXGroup::fetchOrInsertWithId("a");
    EXPECT_TRUE(_HXGroup::entityCache().empty());
    // Another thread has caches of its own.
    bool otherSeesIt = true;
    auto t = NSThread::detachNewThread([&] { otherSeesIt = _HXUser::cachedObjectWithId("u1") != nullptr; });
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return t->isFinished(); }, 60));
    EXPECT_FALSE(otherSeesIt);
}

TEST_F(HXBaseManagedObjectTest, FlattenIds) {
    auto ids = HXBaseManagedObject::flattenIds(nlohmann::json::parse(R"([["1", ["2", 3]], "1", [], [[["4"]]], null, {"x": 1}])"));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(HXBaseManagedObjectTest, TheChangeOnlySetters) {
    auto g = std::dynamic_pointer_cast<HXBaseManagedObject>(group("s"));
    ASSERT_TRUE(g);
    ASSERT_TRUE(ctx->save());
    using J = nlohmann::json;
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool wrote;
        std::function<bool()> check;
    };
    std::vector<Case> cases = {
        {"string from a number", [&] { return g->safeSetStringWithValueForKeyClearIfNil(5, "name", false); }, true,
         [&] { return g->valueForKey("name").stringValue() == "5"; }},
        {"string from a real", [&] { return g->safeSetStringWithValueForKeyClearIfNil(1.5, "name", false); }, true,
         [&] { return g->valueForKey("name").stringValue() == "1.5"; }},
        {"same string again", [&] { return g->safeSetStringWithValueForKeyClearIfNil("1.5", "name", false); }, false, [] { return true; }},
        {"null without the flag", [&] { return g->safeSetStringWithValueForKeyClearIfNil(J(), "name", false); }, false,
         [&] { return !g->valueForKey("name").isNil(); }},
        {"null with the flag clears", [&] { return g->safeSetStringWithValueForKeyClearIfNil(J(), "name", true); }, true,
         [&] { return g->valueForKey("name").isNil(); }},
        {"null with the flag on nothing", [&] { return g->safeSetStringWithValueForKeyClearIfNil(J(), "name", true); }, false, [] { return true; }},
        {"boolean true", [&] { return g->safeSetBooleanWithValueForKeyDefaultIfNil(true, "hidden", false); }, true,
         [&] { return g->valueForKey("hidden").boolValue(); }},
        {"boolean null takes the default", [&] { return g->safeSetBooleanWithValueForKeyDefaultIfNil(J(), "hidden", false); }, true,
         [&] { return !g->valueForKey("hidden").boolValue() && !g->valueForKey("hidden").isNil(); }},
        {"boolean text", [&] { return g->safeSetBooleanWithValueForKeyDefaultIfNil("YES", "hidden", false); }, true,
         [&] { return g->valueForKey("hidden").boolValue(); }},
        {"integer from leading digits", [&] { return g->safeSetIntegerWithValueForKeyClearIfNil("12abc", "addressBookId", false); }, true,
         [&] { return g->valueForKey("addressBookId").int64Value() == 12; }},
        {"integer from a real", [&] { return g->safeSetIntegerWithValueForKeyClearIfNil(7.9, "addressBookId", false); }, true,
         [&] { return g->valueForKey("addressBookId").int64Value() == 7; }},
        {"integer same", [&] { return g->safeSetIntegerWithValueForKeyClearIfNil("7", "addressBookId", false); }, false, [] { return true; }},
        {"integer cleared", [&] { return g->safeSetIntegerWithValueForKeyClearIfNil(J(), "addressBookId", true); }, true,
         [&] { return g->valueForKey("addressBookId").isNil(); }},
        {"long long", [&] { return g->safeSetLongLongWithValueForKeyClearIfNil("9000000000", "unreadCount", false); }, true,
         [&] { return g->valueForKey("unreadCount").int64Value() == 9000000000LL; }},
        {"date from a number", [&] { return g->safeSetDateWithValueForKeyClearIfNil(1400000000.7, "createdAt", false); }, true,
         [&] { return g->valueForKey("createdAt").dateValue() == Date(1400000000); }},
        {"same date from a text", [&] { return g->safeSetDateWithValueForKeyClearIfNil("1400000000", "createdAt", false); }, false, [] { return true; }},
        {"date kept on null", [&] { return g->safeSetDateWithValueForKeyClearIfNil(J(), "createdAt", false); }, false,
         [&] { return !g->valueForKey("createdAt").isNil(); }},
        // Reals past every integer width are held at the limit, never converted as they stand.
        {"integer from a huge real", [&] { return g->safeSetIntegerWithValueForKeyClearIfNil(1e300, "addressBookId", false); }, true,
         [&] { return g->valueForKey("addressBookId").int64Value() == INT32_MAX; }},
        {"long long from a huge real", [&] { return g->safeSetLongLongWithValueForKeyClearIfNil(-1e300, "unreadCount", false); }, true,
         [&] { return g->valueForKey("unreadCount").int64Value() == INT64_MIN; }},
        {"date from a huge real", [&] { return g->safeSetDateWithValueForKeyClearIfNil(1e300, "createdAt", false); }, true,
         [&] { return g->valueForKey("createdAt").int64Value() == INT32_MAX; }},
        {"a huge stored real read whole", [&] { return g->safeSetDoubleWithValueForKeyClearIfNil(1e300, "unreadCount", false); }, true,
         [&] { return g->valueForKey("unreadCount").int64Value() == INT64_MAX; }},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.call(), c.wrote) << c.what;
        EXPECT_TRUE(c.check()) << c.what;
    }
    // An unchanged response leaves the object unchanged: nothing to save.
    ASSERT_TRUE(ctx->save());
    EXPECT_FALSE(g->safeSetStringWithValueForKeyClearIfNil("s", "groupId", true));
    EXPECT_FALSE(g->safeSetBooleanWithValueForKeyDefaultIfNil(J(), "officeMode", false));
    EXPECT_FALSE(g->isUpdated());
    EXPECT_FALSE(ctx->hasChanges());
}

TEST_F(HXBaseManagedObjectTest, NumbersCollectionsAndTheGuard) {
    auto m = std::dynamic_pointer_cast<HXBaseManagedObject>(ctx->insertNewObjectForEntityForName("HXLine"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->safeSetFloatWithValueForKeyClearIfNil(0.1, "firstImageRatio", false));
    EXPECT_FALSE(m->safeSetFloatWithValueForKeyClearIfNil(0.1, "firstImageRatio", false));  // no change at float precision
    EXPECT_TRUE(m->safeSetDoubleWithValueForKeyClearIfNil("2.25", "messageHeight", false));
    EXPECT_DOUBLE_EQ(m->valueForKey("messageHeight").doubleValue(), 2.25);
    auto ids = nlohmann::json::array({"u1", "u2"});
    EXPECT_TRUE(m->safeSetArrayForKeyClearIfNil(ids, "favoritedBy", false));
    EXPECT_FALSE(m->safeSetArrayForKeyClearIfNil(ids, "favoritedBy", false));
    EXPECT_TRUE(m->safeSetArrayForKeyClearIfNil(nullptr, "favoritedBy", true));
    auto a = std::dynamic_pointer_cast<HXBaseManagedObject>(ctx->insertNewObjectForEntityForName("HXAttachment"));
    nlohmann::json data = {{"guids", {"x"}}};
    EXPECT_TRUE(a->safeSetDictionaryForKeyClearIfNil(data, "transformableData", false));
    EXPECT_FALSE(a->safeSetDictionaryForKeyClearIfNil(data, "transformableData", false));
    ASSERT_TRUE(ctx->save());
    ctx->reset();
    NSFetchRequest r("HXAttachment");
    auto again = ctx->executeFetchRequest(r);
    ASSERT_TRUE(again && again->size() == 1);
    EXPECT_EQ((*again)[0]->valueForKey("transformableData").jsonValue(), data);
    // The base's own reader is a guard (kinds read from JSON override it).
    EXPECT_THROW(a->HXBaseManagedObject::updateWithDictionary({}), std::logic_error);
}

TEST_F(HXBaseManagedObjectTest, OnlyAFileBeyondUseAsksForTheStoreResetAndTheLookupGoesOn) {
    // A context whose store is not open: every fetch fails with a read error, which is no
    // reason to delete the store (and the pending messages in it).
    auto coordinator = NSPersistentStoreCoordinator::create(HXDataManager::sharedInstance().managedObjectModel());
    auto broken = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType);
    broken->setPersistentStoreCoordinator(coordinator);
    auto g = _HXGroup::fetchOrInsertWithIdManagedObjectContext("x", broken);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->isInserted());
    _HXGroup::primeCacheWithIdsManagedObjectContext(nlohmann::json::array({"p", "q"}), broken);
    EXPECT_TRUE(_HXGroup::cachedObjectWithId("p"));
    EXPECT_TRUE(_HXGroup::cachedObjectWithId("q"));
    EXPECT_EQ(HXApplicationTaskManager::sharedManager().resetCoreDataRequestCount(), 0u);
    struct Case {
        std::int64_t code;
        bool resets;
    };
    for (auto c : {Case{NSFileReadUnknownError, false}, Case{NSFileWriteUnknownError, false}, Case{NSCoreDataError, false},
                   Case{NSFileReadCorruptFileError, true}, Case{NSPersistentStoreIncompatibleVersionHashError, true}}) {
        SCOPED_TRACE(c.code);
        auto before = HXApplicationTaskManager::sharedManager().resetCoreDataRequestCount();
        HXBaseManagedObject::handleFetchError(NSError(NSCocoaErrorDomain, c.code, {}));
        EXPECT_EQ(HXApplicationTaskManager::sharedManager().resetCoreDataRequestCount(), before + (c.resets ? 1u : 0u));
    }
}

TEST_F(HXBaseManagedObjectTest, RefreshLocallyKeepsUnsavedChanges) {
    auto g = std::dynamic_pointer_cast<HXBaseManagedObject>(group("r"));
    g->setValueForKey(CDValue("old"), "name");
    ASSERT_TRUE(ctx->save());
    // Another context changes the stored name.
    auto other = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType);
    other->setPersistentStoreCoordinator(ctx->persistentStoreCoordinator());
    other->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    auto og = other->existingObjectWithID(g->objectID());
    og->setValueForKey(CDValue("new"), "name");
    ASSERT_TRUE(other->save());
    g->setValueForKey(CDValue("mine"), "groupDescription");
    g->refreshLocally();
    EXPECT_EQ(g->valueForKey("name").stringValue(), "new");
    EXPECT_EQ(g->valueForKey("groupDescription").stringValue(), "mine");
}

TEST_F(HXBaseManagedObjectTest, GeneratedBasesGiveTypedAccessors) {
    auto g = _HXGroup::insertInManagedObjectContext(ctx);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->entity()->name, "HXGroup");
    g->setGroupId(std::string("typed"));
    g->setOfficeModeValue(true);
    g->setUnreadCountValue(3);
    g->setLastMessageDate(Date(1234));
    EXPECT_EQ(g->groupId(), std::string("typed"));
    EXPECT_TRUE(g->officeModeValue());
    EXPECT_EQ(g->unreadCount(), std::optional<std::int64_t>(3));
    EXPECT_EQ(g->lastMessageDate(), std::optional<Date>(Date(1234)));
    EXPECT_FALSE(g->shareUrl());
    EXPECT_FALSE(g->hasBeenViewedValue());  // the model's default
    for (int i = 0; i < 2; ++i) {
        auto line = ctx->insertNewObjectForEntityForName("HXLine");
        line->setObjectForKey(g, "group");
    }
    EXPECT_EQ(g->lines().size(), 2u);
    ASSERT_TRUE(ctx->save());
    ctx->reset();
    auto again = _HXGroup::fetchOrInsertWithId("typed");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isInserted());
    EXPECT_EQ(again->lines().size(), 2u);
    EXPECT_EQ(std::string(HXGroupAttributes::groupId), "groupId");
}
