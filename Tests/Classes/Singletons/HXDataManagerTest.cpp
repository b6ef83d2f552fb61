// The data manager: contexts per thread, merging background saves into the main context,
// rebuilding and destroying the store, and the store queries.
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Network/HXQueueManager.h"

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <unistd.h>

namespace {

class HXDataManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work an earlier suite of the binary started (a delayed start-up's operations) ends
        // before these tests replace the store under it.
        HXApplicationTaskManager::resetForTesting();
        // The waits run the main loop: the work may wait for the main thread (its merges).
        for (int round = 0; round < 3; ++round) {
            HuxloTest::waitUntil([] { return HXQueueManager::sharedOperationQueue()->operationCount() == 0; }, 60);
            auto drained = std::make_shared<std::atomic<bool>>(false);
            HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([drained] { drained->store(true); });
            HuxloTest::waitUntil([drained] { return drained->load(); }, 60);
            NSRunLoop::runUntil([] { return false; }, 0.05);   // their completions on the main queue
        }
        HXDataManager::resetForTesting();
        std::error_code ec;
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove_all(dm().storeFilePath() + s, ec);
        HXDataManager::resetForTesting();
    }
    void TearDown() override { HXDataManager::resetForTesting(); }
    static HXDataManager& dm() { return HXDataManager::sharedInstance(); }

    static NSManagedObjectPtr chat(const NSManagedObjectContextPtr& ctx, const char* entity, const std::string& id, int unread,
                                   bool hidden, const std::string& name = "") {
        auto c = ctx->insertNewObjectForEntityForName(entity);
        c->setValueForKey(CDValue(id), "chatId");
        c->setValueForKey(CDValue(id), std::string(entity) == "HXGroup" ? "groupId" : "userId");
        c->setValueForKey(CDValue(static_cast<std::int64_t>(unread)), "unreadCount");
        c->setValueForKey(CDValue(hidden), "hidden");
        if (!name.empty()) c->setValueForKey(CDValue(name), "name");
        return c;
    }

    // Runs a block on a new thread and waits for it, running the main run loop meanwhile (so the
    // thread's save can merge into the main context).
    static void onThread(std::function<void()> block) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            block();
            done = true;
        });
        EXPECT_TRUE(NSRunLoop::runUntil([&] { return done.load(); }, 60));
        t.join();
    }
};

}  // namespace

TEST_F(HXDataManagerTest, TwoThreadsAskingAtOnceShareOneCoordinatorAndMainContext) {
    std::shared_ptr<NSPersistentStoreCoordinator> c1, c2;
    NSManagedObjectContextPtr x1, x2;
    std::atomic<int> ready{0};
    auto ask = [&](std::shared_ptr<NSPersistentStoreCoordinator>& c, NSManagedObjectContextPtr& x) {
        ready++;
        while (ready.load() < 2) std::this_thread::yield();
        x = dm().managedObjectContext();
        c = dm().persistentStoreCoordinator();
    };
    std::thread a([&] { ask(c1, x1); });
    std::thread b([&] { ask(c2, x2); });
    a.join();
    b.join();
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1, c2);
    EXPECT_NE(x1, x2);  // each thread its own
    auto main = dm().mainContext();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->concurrencyType(), NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    EXPECT_EQ(dm().managedObjectContext(), main);  // the main thread's
    EXPECT_EQ(main->mergePolicy(), NSMergeByPropertyObjectTrumpMergePolicy);
    EXPECT_EQ(x1->mergePolicy(), NSMergeByPropertyObjectTrumpMergePolicy);
    // What the user makes is saved on the main thread, which waits for the disk at every save; the
    // other threads' saves of what the service answered do not.
    EXPECT_TRUE(main->synchronousSaves());
    EXPECT_FALSE(x1->synchronousSaves());
    EXPECT_FALSE(x2->synchronousSaves());
}

TEST_F(HXDataManagerTest, AThreadKeepsItsContextUntilTheStoreChanges) {
    NSManagedObjectContextPtr first, second, third;
    std::thread t([&] {
        first = dm().managedObjectContext();
        second = dm().managedObjectContext();
        dm().destroyDatabase();
        third = dm().managedObjectContext();
    });
    t.join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    EXPECT_NE(first->persistentStoreCoordinator(), third->persistentStoreCoordinator());
    EXPECT_EQ(third->persistentStoreCoordinator(), dm().persistentStoreCoordinator());
}

TEST_F(HXDataManagerTest, ABackgroundSaveIsOnTheMainContextWhenSaveReturns) {
    auto main = dm().managedObjectContext();
    auto group = chat(main, "HXGroup", "g", 0, false);
    ASSERT_TRUE(dm().save());
    EXPECT_TRUE(group->objectsForKey("lines").empty());
    auto groupID = group->objectID();
    std::size_t linesWhenSaveReturned = 0;
    std::string nameWhenSaveReturned;
    onThread([&] {
        auto ctx = dm().managedObjectContext();
        auto g = ctx->existingObjectWithID(groupID);
        g->setValueForKey(CDValue("renamed"), "name");
        for (int i = 0; i < 3; ++i) ctx->insertNewObjectForEntityForName("HXLine")->setObjectForKey(g, "group");
        EXPECT_TRUE(dm().save());
        // The merge ran on the main thread before save returned.
        DispatchQueue::main().sync([&] {
            linesWhenSaveReturned = group->objectsForKey("lines").size();
            nameWhenSaveReturned = group->valueForKey("name").stringValue();
        });
    });
    EXPECT_EQ(linesWhenSaveReturned, 3u);
    EXPECT_EQ(nameWhenSaveReturned, "renamed");
}

namespace {

// A list on the main context that, when it hears of a merge, waits (without running the main
// loop) for the saving thread to have gone on, its save returned, and notes whether it did.
class WaitingList : public NSFetchedResultsControllerDelegate {
public:
    std::atomic<int>* savesReturned = nullptr;
    std::vector<std::string> heard;
    std::size_t rows = 0;
    void controllerDidChangeContent(NSFetchedResultsController* frc) override {
        const int batch = static_cast<int>(heard.size()) + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (savesReturned->load() < batch && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        heard.push_back(savesReturned->load() >= batch ? "saver went on" : "saver waited");
        rows = frc->numberOfObjects();
    }
};

}  // namespace

TEST_F(HXDataManagerTest, TheSaverGoesOnOnceTheMainContextHasItsChangesWhileTheListsFollow) {
    auto main = dm().managedObjectContext();
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXChat");
    request->setSortDescriptors({NSSortDescriptor("chatId", true)});
    auto frc = NSFetchedResultsController::create(request, main);
    auto list = std::make_shared<WaitingList>();
    std::atomic<int> savesReturned{0};
    list->savesReturned = &savesReturned;
    frc->setDelegate(list);
    ASSERT_TRUE(frc->performFetch());
    std::vector<std::string> order;
    onThread([&] {
        auto ctx = dm().managedObjectContext();
        chat(ctx, "HXGroup", "a", 0, false, "first");
        EXPECT_TRUE(dm().save());
        ++savesReturned;
        // What the saver hands the main thread after its save comes after the list heard of it.
        DispatchQueue::main().async([&] { order.push_back("after the save: " + std::to_string(list->rows) + " rows"); });
        chat(ctx, "HXUser", "b", 0, false, "second");
        EXPECT_TRUE(dm().save());
        ++savesReturned;
        DispatchQueue::main().sync([&] { order.push_back("after the second save: " + std::to_string(list->rows) + " rows"); });
    });
    EXPECT_EQ(list->heard, (std::vector<std::string>{"saver went on", "saver went on"}))
        << "the saver waits for the main context, not for the screens that follow it";
    EXPECT_EQ(order, (std::vector<std::string>{"after the save: 1 rows", "after the second save: 2 rows"}));
}

namespace {

// A list on the main context that notes every change it hears of and how many passes told it.
class CountingList : public NSFetchedResultsControllerDelegate {
public:
    int passes = 0;
    std::vector<std::string> inserted, updated;
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController*, const NSManagedObjectPtr& o,
                                                                      std::optional<NSIndexPath>, NSFetchedResultsChangeType type,
                                                                      std::optional<NSIndexPath>) override {
        auto id = o->valueForKey("chatId").stringValue();
        if (type == NSFetchedResultsChangeType::Insert) inserted.push_back(id);
        if (type == NSFetchedResultsChangeType::Update) updated.push_back(id);
    }
    void controllerDidChangeContent(NSFetchedResultsController*) override { ++passes; }
};

}  // namespace

TEST_F(HXDataManagerTest, SavesOfThreadsThatWaitTogetherReachTheMainContextInOnePassWithEveryChange) {
    auto main = dm().managedObjectContext();
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXChat");
    request->setSortDescriptors({NSSortDescriptor("chatId", true)});
    auto frc = NSFetchedResultsController::create(request, main);
    auto list = std::make_shared<CountingList>();
    frc->setDelegate(list);
    ASSERT_TRUE(frc->performFetch());
    auto coordinator = main->persistentStoreCoordinator();
    const auto before = coordinator->committedTransactionCount();

    // Eight threads save while the main thread is busy (it does not run its loop until all eight
    // are written): each inserts its conversation, and the last renames the first one's.
    constexpr int kThreads = 8;
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            auto ctx = dm().managedObjectContext();
            chat(ctx, "HXGroup", "g" + std::to_string(n), n, false, "group " + std::to_string(n));
            EXPECT_TRUE(dm().save());
            ++returned;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (coordinator->committedTransactionCount() < before + kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(coordinator->committedTransactionCount(), before + kThreads) << "the eight saves were never written";
    EXPECT_EQ(returned.load(), 0) << "a saver went on before the main context had its changes";
    EXPECT_TRUE(NSRunLoop::runUntil([&] { return returned.load() == kThreads; }, 60)) << "the savers never went on";
    for (auto& t : threads) t.join();
    onThread([&] {
        auto ctx = dm().managedObjectContext();
        auto first = HXGroup::groupWithId(std::string("g0"));
        ASSERT_TRUE(first);
        first->setValueForKey(CDValue(std::string("renamed")), "name");
        EXPECT_TRUE(dm().save());
    });

    EXPECT_LT(list->passes, kThreads + 1) << "each save merged in a pass of its own";
    std::sort(list->inserted.begin(), list->inserted.end());
    EXPECT_EQ(list->inserted, (std::vector<std::string>{"g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7"}));
    EXPECT_EQ(list->updated, (std::vector<std::string>{"g0"}));
    ASSERT_EQ(frc->numberOfObjects(), size_t(kThreads));
    EXPECT_EQ(frc->objectAtIndexPath({0, 0})->valueForKey("name").stringValue(), "renamed");
    for (int n = 0; n < kThreads; ++n) {
        EXPECT_EQ(frc->objectAtIndexPath({0, size_t(n)})->valueForKey("unreadCount").int64Value(), n);
    }
}

TEST_F(HXDataManagerTest, ASaveOnAReplacedCoordinatorIsNotMerged) {
    auto main = dm().managedObjectContext();
    ASSERT_TRUE(main);
    std::atomic<bool> stage1{false}, stage2{false};
    NSManagedObjectContextPtr stale;
    std::thread t([&] {
        stale = dm().managedObjectContext();
        stage1 = true;
        while (!stage2.load()) std::this_thread::yield();
        // A save on the old store, which was closed when it was destroyed: it fails, and the
        // main context of the new store must not hear of it.
        chat(stale, "HXGroup", "old", 1, false);
        EXPECT_FALSE(stale->save());
    });
    while (!stage1.load()) std::this_thread::yield();
    dm().destroyDatabase();
    auto fresh = dm().managedObjectContext();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, main);
    stage2 = true;
    // The thread does not wait for the main thread, so this loop only has to outlast it.
    t.join();
    NSRunLoop::runUntil([] { return false; }, 0.05);
    EXPECT_EQ(fresh->registeredObjects().size(), 0u);
    EXPECT_EQ(dm().numberOfChats(), 0);
}

// Work on the data queue that began on the store (the deck button's unread count is one) and is
// still running when the store is replaced: by the run-time rebuild (destroy, then open anew, as
// logout, the repair action and the launch reset do) or by the tests' reset. It ends on the
// store it began on: the data manager it holds stays whole, its reads and its save fail on the
// closed old store, and nothing of it reaches the new one.
TEST_F(HXDataManagerTest, WorkRunningWhileTheStoreIsReplacedEndsWithoutTouchingTheNewStore) {
    struct Case {
        const char* name;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"rebuilt at run time", [] {
             dm().destroyDatabase();
             ASSERT_TRUE(dm().managedObjectContext());
         }},
        {"reset by a test", [] {
             HXDataManager::resetForTesting();
             std::error_code ec;
             for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(dm().storeFilePath() + s, ec);
             ASSERT_TRUE(dm().managedObjectContext());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chat(dm().managedObjectContext(), "HXGroup", "before", 2, false);
        ASSERT_TRUE(dm().save());
        struct Late {
            std::atomic<bool> started{false}, replaced{false}, ended{false};
            int before = -1, after = -1;
            bool modelThere = false, saved = true;
        };
        auto late = std::make_shared<Late>();
        HXBackgroundManager::sharedManager()->runBackgroundBlock([late] {
            // Held the way every caller holds it: one reference for the whole block.
            auto& data = HXDataManager::sharedInstance();
            late->before = data.numberOfUnreadMessages();
            late->started = true;
            while (!late->replaced.load()) std::this_thread::yield();
            late->modelThere = data.managedObjectModel() && data.managedObjectModel()->entityNamed("HXChat");
            late->after = data.numberOfUnreadMessages();
            chat(data.managedObjectContext(), "HXGroup", "late", 5, false);
            late->saved = data.save();
            late->ended = true;
        });
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return late->started.load(); })) << "the block's start on the old store";
        EXPECT_EQ(late->before, 2);
        c.replace();
        late->replaced = true;
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return late->ended.load(); })) << "the block's end after the replacement";
        EXPECT_TRUE(late->modelThere);
        EXPECT_EQ(late->after, 0) << "the old store is closed";
        EXPECT_FALSE(late->saved) << "a save into the closed old store is not reported as done";
        EXPECT_EQ(dm().numberOfChats(), 0) << "the new store holds nothing of the late work";
        EXPECT_FALSE(dm().entityPredicateKeyFieldValue("HXGroup", "groupId == $VALUETOKEN", CDValue("late")));
        // The next block works on the new store.
        std::atomic<int> next{-1};
        HXBackgroundManager::sharedManager()->runBackgroundBlock([&next] {
            chat(HXDataManager::sharedInstance().managedObjectContext(), "HXUser", "next", 1, false);
            HXDataManager::sharedInstance().save();
            next = HXDataManager::sharedInstance().numberOfUnreadMessages();
        });
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return next.load() != -1; })) << "a block queued after the replacement";
        EXPECT_EQ(next.load(), 1);
        EXPECT_EQ(dm().numberOfChats(), 1);
        dm().destroyDatabase();
    }
}

TEST_F(HXDataManagerTest, ADamagedStoreFileIsRebuiltWithItsLogs) {
    std::string path = dm().storeFilePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (const char* s : {"", "-wal", "-shm"}) {
        std::ofstream out(path + s, std::ios::binary);
        for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(i * 31));
    }
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setFloatForKey(1000.0f, "HXTimeLastDidFullRefresh");
    defaults.setObjectForKey(true, "HXTimeLastDidFullRefreshGroups");
    defaults.setObjectForKey(true, "HXTimeLastDidFullRefreshDMs");
    defaults.setObjectForKey(12.0, "HXLastAddressBookScan");
    auto ctx = dm().managedObjectContext();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(dm().numberOfChats(), 0);
    chat(ctx, "HXUser", "u", 1, false);
    ASSERT_TRUE(dm().save());
    EXPECT_EQ(dm().numberOfChats(), 1);
    double fiveMinutesAgo = Date::now().timeIntervalSince1970() - 300.0;
    EXPECT_NEAR(defaults.floatForKey("HXTimeLastDidFullRefresh"), fiveMinutesAgo, 400.0);  // float precision
    EXPECT_TRUE(defaults.objectForKey("HXTimeLastDidFullRefreshGroups").is_null());
    EXPECT_TRUE(defaults.objectForKey("HXTimeLastDidFullRefreshDMs").is_null());
    EXPECT_TRUE(defaults.objectForKey("HXLastAddressBookScan").is_null());
    // Reopened from scratch, the rebuilt store holds what was saved.
    HXDataManager::resetForTesting();
    EXPECT_EQ(dm().numberOfChats(), 1);
}

TEST_F(HXDataManagerTest, AStoreThatCannotBeOpenedIsKeptReportedAndTriedAgainAfterABackOff) {
    HuxloTest::ManualClock clock;
    // A store with a pending message on a folder that is gone for now (an unmounted disk behind
    // a link): the file is not deleted, the failure is reported, and the open is not tried on
    // every access.
    {
        auto ctx = dm().managedObjectContext();
        ASSERT_TRUE(ctx);
        chat(ctx, "HXUser", "pending", 0, false);
        ASSERT_TRUE(dm().save());
    }
    HXDataManager::resetForTesting();
    std::filesystem::path path = dm().storeFilePath();
    auto disk = path.parent_path() / "disk";
    auto away = path.parent_path() / "disk-away";
    std::filesystem::remove_all(disk);
    std::filesystem::remove_all(away);
    std::filesystem::create_directories(disk);
    for (const char* s : {"", "-wal", "-shm"}) {
        std::error_code ec;
        std::filesystem::rename(path.string() + s, disk / (path.filename().string() + s), ec);
    }
    std::filesystem::create_symlink(disk / path.filename(), path);
    std::filesystem::rename(disk, away);

    EXPECT_FALSE(dm().managedObjectContext());
    ASSERT_TRUE(dm().storeOpenError());
    EXPECT_FALSE(HXDataManager::errorNeedsRebuild(*dm().storeOpenError()));
    EXPECT_FALSE(dm().save());
    EXPECT_EQ(dm().numberOfChats(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path));  // nothing was deleted

    // Back again, but within the back-off the store is not tried.
    std::filesystem::rename(away, disk);
    EXPECT_FALSE(dm().managedObjectContext());
    clock.advance(HXDataManager::kOpenRetryDelay + 0.1);
    ASSERT_TRUE(dm().managedObjectContext());
    EXPECT_FALSE(dm().storeOpenError());
    EXPECT_EQ(dm().numberOfChats(), 1);  // the pending row survived
    HXDataManager::resetForTesting();
    std::filesystem::remove(path);
    std::filesystem::remove_all(disk);
}

TEST_F(HXDataManagerTest, AFailedRebuildIsRememberedWithAGrowingBackOff) {
    HuxloTest::ManualClock clock;
    // The store path is a folder holding a file: it is not a database, and it can neither be
    // opened nor deleted, so the rebuild fails too.
    std::string path = dm().storeFilePath();
    std::filesystem::create_directories(path);
    std::ofstream(path + "/keep") << "x";
    EXPECT_FALSE(dm().persistentStoreCoordinator());
    EXPECT_FALSE(dm().managedObjectContext());
    ASSERT_TRUE(dm().storeOpenError());
    EXPECT_FALSE(dm().save());
    EXPECT_EQ(dm().numberOfChats(), 0);
    // Each failure doubles the wait before the next try.
    clock.advance(HXDataManager::kOpenRetryDelay + 0.1);
    EXPECT_FALSE(dm().persistentStoreCoordinator());
    std::filesystem::remove_all(path);
    clock.advance(HXDataManager::kOpenRetryDelay + 0.1);
    EXPECT_FALSE(dm().managedObjectContext());  // still within the doubled wait
    clock.advance(HXDataManager::kOpenRetryDelay);
    EXPECT_TRUE(dm().managedObjectContext());
    EXPECT_FALSE(dm().storeOpenError());
}

TEST_F(HXDataManagerTest, DestroyDeletesTheStoreFilesAndSaveWithoutChangesWritesNothing) {
    auto ctx = dm().managedObjectContext();
    chat(ctx, "HXGroup", "g", 0, false);
    ASSERT_TRUE(dm().save());
    auto coordinator = dm().persistentStoreCoordinator();
    auto commits = coordinator->committedTransactionCount();
    EXPECT_TRUE(dm().save());
    EXPECT_EQ(coordinator->committedTransactionCount(), commits);
    EXPECT_TRUE(dm().hasDatabaseFile());
    EXPECT_TRUE(std::filesystem::exists(dm().storeFilePath() + "-wal"));
    NSUserDefaults::standardUserDefaults().setObjectForKey(1.0, "HXLastAddressBookScan");
    dm().destroyDatabase();
    EXPECT_FALSE(dm().hasDatabaseFile());
    EXPECT_FALSE(std::filesystem::exists(dm().storeFilePath() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(dm().storeFilePath() + "-shm"));
    EXPECT_FALSE(dm().mainContext());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("HXLastAddressBookScan").is_null());
    EXPECT_EQ(dm().numberOfChats(), 0);  // a new, empty store
}

TEST_F(HXDataManagerTest, AFailedBackgroundSaveDropsThatThreadsContext) {
    onThread([&] {
        auto ctx = dm().managedObjectContext();
        // The store goes away under the thread: its save fails.
        ctx->insertNewObjectForEntityForName("HXGroup");
        auto coordinator = ctx->persistentStoreCoordinator();
        coordinator->removePersistentStore();
        EXPECT_FALSE(dm().save());
        EXPECT_NE(dm().managedObjectContext(), ctx);
    });
}

TEST_F(HXDataManagerTest, UnreadTotals) {
    auto ctx = dm().managedObjectContext();
    EXPECT_EQ(dm().numberOfUnreadMessages(), 0);
    chat(ctx, "HXGroup", "hidden", 5, true);
    ASSERT_TRUE(dm().save());
    EXPECT_EQ(dm().numberOfUnreadMessages(), 0);
    chat(ctx, "HXGroup", "a", 3, false);
    auto b = chat(ctx, "HXUser", "b", 4, false);
    ASSERT_TRUE(dm().save());
    EXPECT_EQ(dm().numberOfUnreadMessages(), 7);
    EXPECT_EQ(dm().numberOfUnreadMessagesExceptForChat(b), 3);
    NSUserDefaults::standardUserDefaults().setObjectForKey("user-b", "HXLastChatViewed");
    EXPECT_EQ(dm().lastChat(), b);
    EXPECT_EQ(dm().numberOfUnreadMessagesExceptCurrent(), 3);
    NSUserDefaults::standardUserDefaults().setObjectForKey("group-a", "HXLastChatViewed");
    EXPECT_EQ(dm().lastGroupOrUser()->valueForKey("chatId").stringValue(), "a");
    NSUserDefaults::standardUserDefaults().setObjectForKey("nothing", "HXLastChatViewed");
    EXPECT_FALSE(dm().lastGroupOrUser());
}

TEST_F(HXDataManagerTest, TheGeneralFetchReusesTemplatesAndForgetsEarlierSettings) {
    auto ctx = dm().managedObjectContext();
    for (int i = 0; i < 4; ++i) {
        auto g = chat(ctx, "HXGroup", "g" + std::to_string(i), 0, false, "same");
        g->setValueForKey(CDValue(Date(1000.0 + i)), "lastMessageDate");
    }
    ASSERT_TRUE(dm().save());
    auto parses = dm().templateParseCount();
    auto limited = dm().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXGroup", "name == $VALUETOKEN", CDValue("same"), {}, {NSSortDescriptor("lastMessageDate", false)}, 2);
    ASSERT_TRUE(limited);
    ASSERT_EQ(limited->size(), 2u);
    EXPECT_EQ((*limited)[0]->valueForKey("groupId").stringValue(), "g3");
    auto one = dm().entityPredicateKeyFieldValue("HXGroup", "groupId == $VALUETOKEN", CDValue("g1"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->valueForKey("groupId").stringValue(), "g1");
    // The same template with another value, no limit and no sort this time.
    auto all = dm().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXGroup", "name == $VALUETOKEN", CDValue("same"),
                                                                                   {}, {}, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);
    EXPECT_EQ(dm().templateParseCount(), parses + 2);
    // A dictionary of variables.
    auto pair = dm().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXGroup", "groupId IN $IDS OR chatId IN $MORE", CDValue::json({{"IDS", {"g0"}}, {"MORE", {"g2"}}}), {}, {}, 0);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->size(), 2u);
    // Empty stores and zero ids answer without a fetch.
    EXPECT_FALSE(dm().contactByABRecordID(0));
    EXPECT_FALSE(dm().phoneNumberContactBySyncGUID(""));
    dm().deleteGroups();
    EXPECT_EQ(dm().numberOfGroups(), 0);
    EXPECT_FALSE(dm().lastUpdatedGroupOrUserObject());
    EXPECT_FALSE(dm().lastUpdatedGroup());
}

TEST_F(HXDataManagerTest, ConversationListsAndSearch) {
    auto ctx = dm().managedObjectContext();
    auto a = chat(ctx, "HXGroup", "a", 0, false, "Café Crew");
    auto b = chat(ctx, "HXUser", "b", 0, true, "Bob");
    auto c = chat(ctx, "HXGroup", "c", 0, false, "your first group");
    c->setValueForKey(CDValue("your_first_group_cell"), "chatType");
    a->setValueForKey(CDValue(Date(10)), "lastMessageDate");
    b->setValueForKey(CDValue(Date(20)), "lastMessageDate");
    b->setValueForKey(CDValue("direct_message"), "chatType");
    ASSERT_TRUE(dm().save());
    EXPECT_EQ(dm().numberOfChats(), 3);
    EXPECT_EQ(dm().numberOfGroups(), 1);
    auto list = dm().allChatsDesc();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], b);
    EXPECT_EQ(dm().allHiddenChats().size(), 1u);
    EXPECT_EQ(dm().searchChats("CAFE").size(), 1u);
    EXPECT_EQ(dm().searchChats("%").size(), 0u);
    EXPECT_EQ(dm().lastUpdatedGroupOrUserObject(), b);
}

TEST_F(HXDataManagerTest, ContactSearchAcrossKinds) {
    auto ctx = dm().managedObjectContext();
    // Numbers are stored normalised, the relationship's taken from the mirrored number.
    auto norm = [](const std::string& n) { return NSStringHXAdditions::normalizedPhoneNumber(n).value_or(n); };
    auto contact = ctx->insertNewObjectForEntityForName("HXABContact");
    contact->setValueForKey(CDValue("Zoë"), "firstName");
    contact->setValueForKey(CDValue("Adams"), "lastName");
    contact->setValueForKey(CDValue("Zoë Adams"), "fullName");
    contact->setValueForKey(CDValue(static_cast<std::int64_t>(77)), "addressBookId");
    auto phone = ctx->insertNewObjectForEntityForName("HXABPhoneNumber");
    phone->setValueForKey(CDValue(norm("+15551234567")), "phoneNumber");
    phone->setValueForKey(CDValue("guid-1"), "syncGUID");
    phone->setObjectForKey(contact, "contact");
    auto other = ctx->insertNewObjectForEntityForName("HXABPhoneNumber");
    other->setValueForKey(CDValue(norm("+15559999999")), "phoneNumber");
    other->setObjectForKey(contact, "contact");
    auto mail = ctx->insertNewObjectForEntityForName("HXABEmailAddress");
    mail->setValueForKey(CDValue("zoe@example.com"), "emailAddress");
    mail->setObjectForKey(contact, "contact");
    auto rel = ctx->insertNewObjectForEntityForName("HXRelationship");
    rel->setValueForKey(CDValue("Zoe A"), "name");
    rel->setValueForKey(CDValue(norm("+15551234567")), "phoneNumber");
    rel->setValueForKey(CDValue(false), "hidden");
    ASSERT_TRUE(dm().save());
    EXPECT_EQ(dm().contactByABRecordID(77), contact);
    EXPECT_EQ(dm().phoneNumberContactBySyncGUID("guid-1"), phone);
    EXPECT_EQ(dm().emailAddressContactByEmailAddress("ZOE@EXAMPLE.COM"), mail);
    // Something that might be an address: only addresses.
    auto byMail = dm().searchAllContactTypes("zoe@");
    ASSERT_EQ(byMail.size(), 1u);
    EXPECT_EQ(byMail[0], mail);
    // A name: the relationship, the number it does not already stand for, the address.
    auto byName = dm().searchAllContactTypes("zoe");
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName[0], rel);
    EXPECT_EQ(byName[1], other);
    EXPECT_EQ(byName[2], mail);
    EXPECT_EQ(dm().searchRelationships("").size(), 1u);
    dm().deleteRelationships();
    dm().deleteABContacts();
    EXPECT_EQ(dm().numberOfABContacts(), 0);
    EXPECT_EQ(dm().numberOfRelationships(), 0);
    EXPECT_EQ(dm().numberOfEntities(dm().managedObjectModel()->entityNamed("HXABPhoneNumber")), 0);  // cascaded
}

TEST_F(HXDataManagerTest, AStoreOfAnUnmigratableModelIsRebuiltEmpty) {
    // A store written by a model whose "name" of conversations was a number.
    auto j = dm().managedObjectModel()->jsonDescription();
    for (auto& e : j["entities"]) {
        if (e["name"] != "HXChat") continue;
        for (auto& a : e["attributes"]) {
            if (a["name"] == "name") a["type"] = "int64";
        }
    }
    auto other = NSManagedObjectModel::modelWithJSON(j);
    std::filesystem::create_directories(std::filesystem::path(dm().storeFilePath()).parent_path());
    {
        auto c = NSPersistentStoreCoordinator::create(other);
        ASSERT_TRUE(c->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", dm().storeFilePath(), nullptr));
        auto ctx = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType);
        ctx->setPersistentStoreCoordinator(c);
        ctx->insertNewObjectForEntityForName("HXGroup")->setValueForKey(CDValue(5), "name");
        ASSERT_TRUE(ctx->save());
    }
    HXDataManager::resetForTesting();
    ASSERT_TRUE(dm().managedObjectContext());
    EXPECT_EQ(dm().numberOfChats(), 0);
    EXPECT_FALSE(dm().storeOpenError());
}

namespace {

// A child process (re-run by the death test) with its store in `home`: an operation of the
// process-wide queue saves while the main thread is already running the exit, and its merge waits
// for the main thread. The process must still end, with the save on disk.
[[noreturn]] void exitWhileABackgroundSaveWaitsToMerge(const std::string& home) {
    alarm(10);  // a hang ends the child by the alarm, which the death test reports
    // The child's own fresh folder goes; the store is made in the parent's.
    std::error_code ignored;
    std::filesystem::remove_all(std::getenv("HUXLO_HOME"), ignored);
    setenv("HUXLO_HOME", home.c_str(), 1);
    HXDataManager::resetForTesting();
    auto& data = HXDataManager::sharedInstance();
    if (!data.managedObjectContext()) std::_Exit(4);  // the main context, into which other threads' saves merge
    // The queue is made before the exit handler is registered, so the handler runs before the
    // queue is destroyed (and joined) by the exit.
    auto queue = HXQueueManager::sharedOperationQueue();
    // Never destroyed: the operation waits on them while the exit goes on.
    static auto* exiting = new std::promise<void>;
    static auto* exitBegun = new std::shared_future<void>(exiting->get_future().share());
    std::atexit([] { exiting->set_value(); });
    std::promise<void> started;
    queue->addOperationWithBlock([&started] {
        started.set_value();
        exitBegun->wait();
        auto ctx = HXDataManager::sharedInstance().managedObjectContext();
        auto group = ctx->insertNewObjectForEntityForName("HXGroup");
        group->setValueForKey(CDValue("saved-at-exit"), "groupId");
        group->setValueForKey(CDValue("saved-at-exit"), "chatId");
        HXDataManager::sharedInstance().save();
    });
    started.get_future().wait();  // under way, so the exit waits for it rather than dropping it
    queue.reset();
    std::exit(0);
}

}  // namespace

TEST(HXDataManagerDeathTest, ExitingWhileABackgroundSaveWaitsToMergeEndsTheProcessWithTheSaveKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again in a process of its own: it finds the folder
    // the parent chose in its environment.
    const std::string parentHome = std::getenv("HUXLO_HOME");
    const char* chosen = std::getenv("HUXLO_EXIT_TEST_HOME");
    const std::string home = chosen ? chosen : parentHome + "/exit-during-save";
    setenv("HUXLO_EXIT_TEST_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home);
    EXPECT_EXIT(exitWhileABackgroundSaveWaitsToMerge(home), testing::ExitedWithCode(0), "");
    // The store the child left holds what it saved during its exit.
    setenv("HUXLO_HOME", home.c_str(), 1);
    HXDataManager::resetForTesting();
    EXPECT_TRUE(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetch("HXGroup", "groupId == $VALUETOKEN",
                                                                                     CDValue("saved-at-exit"), {}));
    HXDataManager::resetForTesting();
    setenv("HUXLO_HOME", parentHome.c_str(), 1);
    unsetenv("HUXLO_EXIT_TEST_HOME");
}
