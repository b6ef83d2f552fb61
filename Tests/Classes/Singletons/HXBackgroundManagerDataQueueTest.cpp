// The data queue's blocks run inside their thread's store context, reset before each block, on
// the client's own store model and a real SQLite file.
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"

#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using HuxloTest::waitUntil;

namespace {

// Every test works on an emptied database, so group counts start at 0 and can be compared with
// exact numbers.
class HXBackgroundManagerDataQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXBackgroundManager::resetForTesting();
        manager = HXBackgroundManager::sharedManager();
        ASSERT_TRUE(HXDataManager::sharedInstance().managedObjectContext());
    }
    void TearDown() override {
        HXBackgroundManager::resetForTesting();
        // Let the queue finish before the store goes.
        std::atomic<bool> drained{false};
        // The queue is serial, so once this empty block has run, the blocks queued before it are
        // finished and none can still be using the store when it is reset.
        manager->backgroundDispatchQueue()->async([&] { drained = true; });
        waitUntil([&] { return drained.load(); });
        HXDataManager::resetForTesting();
    }

    // Runs `block` as a data-queue block and waits (running the main loop, which merges saves).
    void runOnDataQueue(const std::function<void()>& block) {
        // The completion runs after the block, so this flag also tells that the block's writes to
        // the test's locals are done.
        std::atomic<bool> done{false};
        manager->runBackgroundBlockCompletion(block, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    }

    std::shared_ptr<HXBackgroundManager> manager;
};

}  // namespace

// The first block leaves an inserted group unsaved on purpose. The second must find a context
// without changes or registered objects, and a count of 0.
TEST_F(HXBackgroundManagerDataQueueTest, ABlockSeesNoUnsavedObjectAnEarlierBlockInserted) {
    bool insertedThere = false;
    runOnDataQueue([&] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        // A failed ASSERT inside the lambda leaves only the lambda. The test goes on, and
        // insertedThere, still false, then fails the check outside.
        ASSERT_TRUE(context);
        auto group = context->insertNewObjectForEntityForName("HXGroup");
        group->setValueForKey(CDValue(std::string("unsaved")), "groupId");
        insertedThere = context->hasChanges();
    });
    EXPECT_TRUE(insertedThere);

    bool clean = false;
    // Starts at -1 so that a block that never got to the count cannot pass for one that counted 0.
    std::int32_t groups = -1;
    runOnDataQueue([&] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        ASSERT_TRUE(context);
        clean = !context->hasChanges() && context->insertedObjects().empty() && context->registeredObjects().empty();
        groups = HXDataManager::sharedInstance().numberOfGroups();
    });
    EXPECT_TRUE(clean);
    EXPECT_EQ(groups, 0);
}

// The counterpart of the test above: the reset before a block may drop unsaved objects but nothing
// that was saved.
TEST_F(HXBackgroundManagerDataQueueTest, WhatABlockSavedIsThereForTheNextBlockAndTheMainContext) {
    runOnDataQueue([&] {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        ASSERT_TRUE(context);
        auto group = context->insertNewObjectForEntityForName("HXGroup");
        group->setValueForKey(CDValue(std::string("saved")), "groupId");
        EXPECT_TRUE(HXDataManager::sharedInstance().save());
    });
    std::int32_t groups = -1;
    bool offMain = false;
    runOnDataQueue([&] {
        // Shows that the first count came from the queue thread's context, so the last check, made
        // on the main thread, covers a different one.
        offMain = !NSThread::isMainThread();
        groups = HXDataManager::sharedInstance().numberOfGroups();
    });
    EXPECT_TRUE(offMain);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(HXDataManager::sharedInstance().numberOfGroups(), 1);  // the main thread's context
}
