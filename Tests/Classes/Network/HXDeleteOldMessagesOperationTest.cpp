/*
 * Runs the prune operation on the test thread against an empty store and checks which rows
 * survive. Each test fills a group or a direct conversation, saves, calls prune and then looks the
 * survivors up by id or count. Saving comes first, so that the operation finds the rows in the
 * store. The later tests check when the operation declines to work, and that the background task
 * it takes is handed back exactly once.
 */
#include "Classes/Network/HXDeleteOldMessagesOperation.h"

#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/System/Keychain.h"

#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

class PruneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        // The cache entry lives on the thread, not in the data manager, so resetting the manager
        // alone would leave entries from the previous test's store.
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        // Asking for the path creates a manager, hence the second reset before the files go. The
        // -wal and -shm files belong to SQLite and must go with the main file, or old rows could
        // come back. Removing a file that does not exist is no error, so a first run passes too.
        const std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        HXSettingsManager::sharedSettings().setToken("token");
        HXSettingsManager::sharedSettings().user()->setUserId("1001");
        HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(nullptr, nullptr);
    }
    void TearDown() override {
        // Handlers set by a test capture its local variables by reference, and those are gone by
        // now.
        HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(nullptr, nullptr);
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }

    static NSManagedObjectContextPtr context() { return HXDataManager::sharedInstance().managedObjectContext(); }

    // `count` lines, the oldest `old` of them older than a day, the rest from the last hours.
    static std::shared_ptr<HXGroup> groupWithLines(const std::string& id, int count, int old) {
        auto group = HXGroup::fetchOrInsertWithId(id);
        group->setGroupId(id);
        const double now = Date::now().timeIntervalSince1970();
        for (int i = 0; i < count; ++i) {
            auto line = HXLine::insertInManagedObjectContext(context());
            const std::string lineId = id + "-" + std::to_string(i);
            line->setLineId(lineId);
            line->setSourceGuid(lineId);
            // Ages fall as i grows, so the highest index is the newest line. With 150 old lines
            // they run from 259200 s down to 250260 s, all well past a day; with none old, from
            // 3600 s down to 2110 s. Beyond 360 recent lines the age would turn negative and the
            // dates would lie in the future.
            const double age = i < old ? 3 * 86400 - i * 60 : 3600 - (i - old) * 10;
            line->setCreatedAt(Date::dateWithTimeIntervalSince1970(now - age));
            group->addLinesObject(line);
        }
        EXPECT_TRUE(HXDataManager::sharedInstance().save());
        return group;
    }

    static std::set<std::string> remainingLineIds() {
        std::set<std::string> ids;
        auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXLine", "lineId != nil", CDValue(), {}, {}, 0);
        for (const auto& object : *found) ids.insert(std::dynamic_pointer_cast<HXLine>(object)->lineId().value_or(""));
        return ids;
    }

    // Calls main directly, so the work is done when this returns. The task id must be invalid
    // again on each path, including those where nothing is pruned.
    static void prune() {
        auto operation = std::make_shared<HXDeleteOldMessagesOperation>();
        operation->main();
        EXPECT_EQ(operation->bgTask.load(), HXDeleteOldMessagesOperation::kInvalidBackgroundTask);
    }
};

TEST_F(PruneTest, ConversationsKeepTheirNewestHundredAndEverythingOfTheLastDay) {
    struct Case {
        int count, old;
        size_t remaining;
    };
    // With 150 lines of which 30 are old, the newest hundred are g-50 to g-149, but g-30 to g-49
    // are also from the last day, so only 30 lines go. A conversation of exactly 100 old lines
    // loses none.
    for (const Case& c : {Case{150, 150, 100}, Case{150, 30, 120}, Case{150, 0, 150}, Case{100, 100, 100}}) {
        SCOPED_TRACE(std::to_string(c.count) + " lines, " + std::to_string(c.old) + " old");
        // Each round needs its own empty store, since the group id is reused. The framework also
        // calls both methods around the whole test, so they must bear being run twice in a row.
        SetUp();
        groupWithLines("g", c.count, c.old);
        prune();
        auto ids = remainingLineIds();
        EXPECT_EQ(ids.size(), c.remaining);
        EXPECT_TRUE(ids.count("g-" + std::to_string(c.count - 1)));  // the newest stays
        TearDown();
    }
}

TEST_F(PruneTest, PendingAndFailedMessagesAreNeverRemoved) {
    auto group = groupWithLines("g", 150, 150);
    auto lines = group->sortedLines();
    lines[0]->setPendingValue(true);        // the oldest: still being sent
    lines[1]->setFailedUploadingValue(true);  // failed: waits for the user's retry
    // Both rules apply to this line: loaded for the likes list, which alone would remove it, and
    // pending, which must win.
    auto liked = HXLine::insertInManagedObjectContext(context());
    liked->setLineId(std::string("liked-pending"));
    liked->setLoadedAsFavoriteValue(true);
    liked->setPendingValue(true);
    group->addLinesObject(liked);
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    // Of the 150 old lines, g-2 to g-49 go.
    prune();
    auto ids = remainingLineIds();
    EXPECT_TRUE(ids.count("g-0"));
    EXPECT_TRUE(ids.count("g-1"));
    EXPECT_TRUE(ids.count("liked-pending"));
    EXPECT_EQ(ids.size(), 103u);  // the newest 100, the two kept, the liked pending one
}

TEST_F(PruneTest, MessagesLoadedOnlyForTheLikesListGoEvenWhenNewest) {
    auto group = groupWithLines("g", 3, 0);
    auto liked = HXLine::insertInManagedObjectContext(context());
    liked->setLineId(std::string("liked"));
    liked->setLoadedAsFavoriteValue(true);
    // Neither its age nor the small count of four lines may save it.
    liked->setCreatedAt(Date::now());
    group->addLinesObject(liked);
    auto partner = HXUser::fetchOrInsertWithId("1002");
    partner->setUserId(std::string("1002"));
    auto likedDirect = HXDirectMessage::insertInManagedObjectContext(context());
    likedDirect->setDirectMessageId(std::string("liked-direct"));
    likedDirect->setLoadedAsFavoriteValue(true);
    partner->addDirectMessagesObject(likedDirect);
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    prune();
    auto ids = remainingLineIds();
    EXPECT_FALSE(ids.count("liked"));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(HXDirectMessage::messageWithId(std::string("liked-direct")));
}

TEST_F(PruneTest, DirectConversationsArePrunedTheSameWay) {
    auto partner = HXUser::fetchOrInsertWithId("1002");
    partner->setUserId(std::string("1002"));
    const double now = Date::now().timeIntervalSince1970();
    for (int i = 0; i < 120; ++i) {
        auto message = HXDirectMessage::insertInManagedObjectContext(context());
        message->setDirectMessageId("d-" + std::to_string(i));
        // The messages are a minute apart and the youngest is still almost five days old, so only
        // the limit of a hundred protects any: d-20 to d-119 stay.
        message->setCreatedAt(Date::dateWithTimeIntervalSince1970(now - 5 * 86400 + i * 60));
        partner->addDirectMessagesObject(message);
    }
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    prune();
    partner = HXUser::userWithId(std::string("1002"));
    EXPECT_EQ(partner->directMessages().size(), 100u);
    EXPECT_FALSE(HXDirectMessage::messageWithId(std::string("d-0")));
    EXPECT_TRUE(HXDirectMessage::messageWithId(std::string("d-119")));
}

TEST_F(PruneTest, ASecondPruneOrOneWithoutASessionDoesNothing) {
    groupWithLines("g", 150, 150);
    // A held lock stands for a prune in progress. An unhindered run would leave 100 lines, so 150
    // shows that the operation gave up.
    HXDeleteOldMessagesOperation::deleteLock().lock();
    prune();
    HXDeleteOldMessagesOperation::deleteLock().unlock();
    EXPECT_EQ(remainingLineIds().size(), 150u);

    // The lock is free again, so the missing session is the only reason left to do nothing.
    HXSettingsManager::sharedSettings().resetToken();
    prune();
    EXPECT_EQ(remainingLineIds().size(), 150u);
}

TEST_F(PruneTest, TheBackgroundTaskIsTakenAndGivenBack) {
    // One line over the limit, so the prune has something to remove while it holds the task.
    groupWithLines("g", 101, 101);
    std::vector<std::int64_t> ended;
    int begun = 0;
    HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(
        [&](std::function<void()>) {
            ++begun;
            return std::int64_t{42};
        },
        [&](std::int64_t task) { ended.push_back(task); });
    prune();
    EXPECT_EQ(begun, 1);
    // The end handler may be called only once the run loop turns, after prune has returned.
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return !ended.empty(); }, 60));
    EXPECT_EQ(ended, std::vector<std::int64_t>{42});
    EXPECT_EQ(remainingLineIds().size(), 100u);
}

TEST_F(PruneTest, TheBackgroundTaskIsGivenBackOnEveryPathAndOnce) {
    std::vector<std::int64_t> ended;
    std::function<void()> expiry;
    HXDeleteOldMessagesOperation::setBackgroundTaskHandlers(
        [&](std::function<void()> onExpiry) {
            expiry = onExpiry;
            return std::int64_t{7};
        },
        [&](std::int64_t task) { ended.push_back(task); });
    // Busy with another prune.
    HXDeleteOldMessagesOperation::deleteLock().lock();
    prune();
    HXDeleteOldMessagesOperation::deleteLock().unlock();
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return ended.size() == 1; }, 60));
    // Without a store to prune (the store path is a folder that cannot be opened).
    HXDataManager::resetForTesting();
    const std::string path = HXDataManager::sharedInstance().storeFilePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    // A folder with something in it can be neither opened as a database file nor cleared away by a
    // plain remove.
    std::filesystem::create_directories(path + "/keep");
    prune();
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return ended.size() == 2; }, 60));
    // Needed for the next test too: the plain remove in SetUp throws on a folder that is not
    // empty.
    std::filesystem::remove_all(path);
    HXDataManager::resetForTesting();
    // The expiry after the end gives back nothing more.
    ASSERT_TRUE(expiry);
    // This is the expiry block of the second prune, which replaced the first. The short run
    // afterwards gives a surplus end call time to arrive.
    expiry();
    HuxloTest::runFor(0.1);
    EXPECT_EQ(ended, (std::vector<std::int64_t>{7, 7}));
}

}  // namespace
