/*
 * Exercises notification delivery from registration to removal, first through the center alone and
 * then through the queue that delays and merges posts. A plain post calls matching observers
 * before it returns; observers with a dispatch queue and queued notifications run later, so those
 * tests wait with waitUntil. Most tests use a center of their own, but the queue tests register
 * with the shared default center, so they use names of their own and remove their observers at the
 * end. Observers are often identified by the address of a local int.
 */
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSNotificationQueue.h"
#include "Platform/Foundation/NSThread.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using HuxloTest::waitUntil;

namespace {
// Held through a shared_ptr so that a test can end its life while its registration is still in the
// center.
struct Observer {
    int calls = 0;
};
}  // namespace

TEST(NotificationCenter, ObserversMatchByNameAndSender) {
    NSNotificationCenter center;
    // Only the addresses of these matter; they stand for two different senders.
    int senderA = 0, senderB = 0;
    struct Case {
        const char* what;
        std::string observedName;
        const void* observedSender;
        std::string postedName;
        const void* postedSender;
        bool delivered;
    };
    // An empty observed name matches any name and a null observed sender matches any sender. The
    // reverse does not hold: a post without a sender does not reach an observer that asked for a
    // certain one.
    const std::vector<Case> cases = {
        {"same name, any sender", "kHXUnreadCountChanged", nullptr, "kHXUnreadCountChanged", &senderA, true},
        {"same name, no sender", "kHXUnreadCountChanged", nullptr, "kHXUnreadCountChanged", nullptr, true},
        {"other name", "kHXUnreadCountChanged", nullptr, "started_inbox", &senderA, false},
        {"same name and sender", "started_inbox", &senderA, "started_inbox", &senderA, true},
        {"same name, other sender", "started_inbox", &senderA, "started_inbox", &senderB, false},
        {"same name, posted without sender", "started_inbox", &senderA, "started_inbox", nullptr, false},
        {"any name, that sender", "", &senderB, "whatever", &senderB, true},
    };
    for (const auto& c : cases) {
        int owner = 0;
        int calls = 0;
        center.addObserver(&owner, c.observedName, c.observedSender, [&](const NSNotification&) { ++calls; });
        center.postNotificationName(c.postedName, c.postedSender);
        EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.what;
        // Each case must leave the center empty, or its observer, which refers to locals of this
        // pass, would be called by the next post.
        center.removeObserver(&owner);
    }
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, DeliversNameSenderAndUserInfoSynchronously) {
    NSNotificationCenter center;
    int sender = 0;
    int owner = 0;
    NSNotification seen;
    // The notification is copied so that it can be checked after the post has returned.
    center.addObserver(&owner, "kHXSendMessageNotificationFailure", nullptr, [&](const NSNotification& n) { seen = n; });
    center.postNotificationName("kHXSendMessageNotificationFailure", &sender, {{"guid", "ABC"}});
    EXPECT_EQ(seen.name, "kHXSendMessageNotificationFailure");
    EXPECT_EQ(seen.object, &sender);
    EXPECT_EQ(seen.userInfo["guid"], "ABC");
}

TEST(NotificationCenter, AnObserverThatIsDestroyedIsNeverCalled) {
    NSNotificationCenter center;
    auto observer = std::make_shared<Observer>();
    int* calls = &observer->calls;
    int survivorCalls = 0;
    // The callback holds a raw pointer into the observer, so only the center's weak_ptr stands
    // between it and a dead object. Before calling, the center has to find out whether the
    // observer still lives.
    center.addObserver(std::weak_ptr<Observer>(observer), "note", nullptr, [calls](const NSNotification&) { ++*calls; });
    int survivor = 0;
    center.addObserver(&survivor, "note", nullptr, [&](const NSNotification&) { ++survivorCalls; });
    center.postNotificationName("note");
    EXPECT_EQ(observer->calls, 1);
    observer.reset();  // the callback would now write into freed memory
    center.postNotificationName("note");
    // The survivor got both posts, so a dead entry does not stop delivery to those after it. The
    // count of 1 shows that the dead entry was also dropped.
    EXPECT_EQ(survivorCalls, 2);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, AnObserverRemovedByAnEarlierObserverOfThePostIsNotCalled) {
    NSNotificationCenter center;
    int first = 0, second = 0;
    int secondCalls = 0;
    // The first callback changes the list of observers while a post is going through it. The
    // center must cope with that and check that an entry is still registered just before calling
    // it.
    center.addObserver(&first, "note", nullptr, [&](const NSNotification&) { center.removeObserver(&second); });
    center.addObserver(&second, "note", nullptr, [&](const NSNotification&) { ++secondCalls; });
    center.postNotificationName("note");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, RemovalByNameAndSenderLeavesTheOtherEntries) {
    NSNotificationCenter center;
    int owner = 0, sender = 0;
    std::vector<std::string> seen;
    center.addObserver(&owner, "a", nullptr, [&](const NSNotification& n) { seen.push_back(n.name); });
    center.addObserver(&owner, "b", &sender, [&](const NSNotification& n) { seen.push_back(n.name); });
    // Name and sender narrow the removal to the entry for "a"; the one for "b" under the same
    // owner stays and receives the second post.
    center.removeObserver(&owner, "a", nullptr);
    center.postNotificationName("a", &sender);
    center.postNotificationName("b", &sender);
    EXPECT_EQ(seen, std::vector<std::string>{"b"});
}

TEST(NotificationCenter, BlockObserverRunsOnItsQueueOrOnThePostingThread) {
    NSNotificationCenter center;
    auto queue = DispatchQueue::createSerial("test.notes");
    // Atomic because the queue's thread writes them while the test thread reads. onPoster is a
    // plain bool, since the observer without a queue runs inside the post on this thread.
    std::atomic<bool> onQueue{false};
    std::atomic<int> queued{0};
    bool onPoster = false;
    auto queueToken = center.addObserverForName("note", nullptr, queue, [&](const NSNotification&) {
        onQueue = queue->isCurrent();
        ++queued;
    });
    auto directToken = center.addObserverForName("note", nullptr, nullptr, [&](const NSNotification&) {
        onPoster = NSThread::isMainThread();
    });
    center.postNotificationName("note");
    EXPECT_TRUE(onPoster);
    ASSERT_TRUE(waitUntil([&] { return queued.load() == 1; }));
    EXPECT_TRUE(onQueue.load());

    // Removed before its queued delivery runs: not called.
    std::atomic<bool> gate{false};
    // Holds the serial queue busy, so the delivery of the next post is still waiting when its
    // observer is removed.
    queue->async([&] {
        while (!gate) {
            std::this_thread::yield();
        }
    });
    center.postNotificationName("note");
    center.removeObserver(queueToken);
    gate = true;
    std::atomic<bool> drained{false};
    // A serial queue runs its blocks in order, so once this one has run, a delivery queued earlier
    // has had its turn. The count of 1 then proves that it was skipped and not merely late.
    queue->async([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained.load(); }));
    EXPECT_EQ(queued.load(), 1);
    center.removeObserver(directToken);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, MainQueueObserverOfABackgroundPostRunsOnTheMainThread) {
    auto& center = NSNotificationCenter::defaultCenter();
    bool onMain = false;
    auto token = center->addObserverForName("bg-note", nullptr, DispatchQueue::main(),
                                            [&](const NSNotification&) { onMain = NSThread::isMainThread(); });
    auto thread = NSThread::detachNewThread([] { NSNotificationCenter::defaultCenter().postNotificationName("bg-note"); });
    EXPECT_TRUE(waitUntil([&] { return onMain; }));
    center.removeObserver(token);
}

TEST(NotificationQueue, PostWhenIdleCoalescesByNameAndSender) {
    auto& center = NSNotificationCenter::defaultCenter();
    int senderA = 0, senderB = 0;
    std::vector<std::pair<const void*, nlohmann::json>> seen;
    int owner = 0;
    center.addObserver(&owner, "HXTestIdle", nullptr,
                       [&](const NSNotification& n) { seen.emplace_back(n.object, n.userInfo); });
    auto queue = NSNotificationQueue::defaultQueue();
    // These five share a name and a null sender, so by default they merge into one queued
    // notification.
    for (int i = 0; i < 5; ++i) {
        queue->enqueueNotification(NSNotification("HXTestIdle", nullptr, i), NSNotificationQueue::PostingStyle::PostWhenIdle);
    }
    // A different sender makes this a second entry under the default rule, which compares both
    // name and sender.
    queue->enqueueNotification(NSNotification("HXTestIdle", &senderA), NSNotificationQueue::PostingStyle::PostWhenIdle);
    queue->enqueueNotification(NSNotification("HXTestIdle", &senderB), NSNotificationQueue::PostingStyle::PostWhenIdle,
                               NSNotificationQueue::CoalescingOnName);  // replaces every queued one of that name
    EXPECT_TRUE(seen.empty());  // nothing is posted before the loop runs
    EXPECT_TRUE(waitUntil([&] { return !seen.empty(); }));
    // Runs the loop a little longer so that a notification that should have been merged away would
    // show up in seen.
    HuxloTest::runFor(0.02);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, &senderB);
    center.removeObserver(&owner);
}

TEST(NotificationQueue, CoalescingKeepsOnePerSenderAndNoCoalescingKeepsAll) {
    auto& center = NSNotificationCenter::defaultCenter();
    int senderA = 0, senderB = 0;
    int owner = 0;
    int count = 0;
    center.addObserver(&owner, "HXTestIdle2", nullptr, [&](const NSNotification&) { ++count; });
    auto queue = NSNotificationQueue::defaultQueue();
    using Style = NSNotificationQueue::PostingStyle;
    // The third shares name and sender with the first and merges with it, so three calls leave two
    // notifications: one for each sender.
    queue->enqueueNotification(NSNotification("HXTestIdle2", &senderA), Style::PostWhenIdle);
    queue->enqueueNotification(NSNotification("HXTestIdle2", &senderB), Style::PostWhenIdle);
    queue->enqueueNotification(NSNotification("HXTestIdle2", &senderA), Style::PostWhenIdle);
    ASSERT_TRUE(waitUntil([&] { return count >= 2; }));
    HuxloTest::runFor(0.02);
    EXPECT_EQ(count, 2);

    count = 0;
    // Name and sender are equal all three times, yet each is posted because merging is turned off.
    for (int i = 0; i < 3; ++i) {
        queue->enqueueNotification(NSNotification("HXTestIdle2"), Style::PostASAP, NSNotificationQueue::NoCoalescing);
    }
    ASSERT_TRUE(waitUntil([&] { return count >= 3; }));
    HuxloTest::runFor(0.02);
    EXPECT_EQ(count, 3);

    count = 0;
    // PostNow delivers within the call, so the count is checked without running the loop.
    queue->enqueueNotification(NSNotification("HXTestIdle2"), Style::PostNow);
    EXPECT_EQ(count, 1);
    center.removeObserver(&owner);
}

TEST(NotificationQueue, IdlePostingWaitsUntilTheLoopHasNoWork) {
    auto& center = NSNotificationCenter::defaultCenter();
    int owner = 0;
    std::vector<std::string> events;
    center.addObserver(&owner, "HXTestIdle3", nullptr, [&](const NSNotification&) { events.push_back("idle"); });
    // Enqueued before the block below, yet expected after it: idle posting depends on the loop
    // having nothing left to do, not on the order of the calls.
    NSNotificationQueue::defaultQueue()->enqueueNotification(NSNotification("HXTestIdle3"),
                                                            NSNotificationQueue::PostingStyle::PostWhenIdle);
    auto loop = NSRunLoop::currentRunLoop();
    loop->performBlock([&] { events.push_back("work"); });
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"work", "idle"}));
    center.removeObserver(&owner);
}
