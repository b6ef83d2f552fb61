/*
 * Checks dates, the replaceable platform clock, timers, key-value observing and the notification
 * centre. While a ManualClock object lives, time moves only when the test advances it, so waits of
 * many seconds play out quickly and at exact times. The tests that use threads wait for a state
 * they can observe before going on, with the clock or an atomic as the shared state. They join
 * their threads before the locals those threads refer to go out of scope.
 */
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSKeyValueObserving.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using HuxloTest::ManualClock;
using HuxloTest::waitUntil;

TEST(Date, ReferenceDateArithmeticAndComparisons) {
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001, the
    // reference date, so this date lies 60 seconds after it.
    Date d = Date::dateWithTimeIntervalSince1970(978307200.0 + 60);
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 60.0);
    EXPECT_EQ(Date::dateWithTimeIntervalSinceReferenceDate(60), d);
    EXPECT_DOUBLE_EQ(d.dateByAddingTimeInterval(-90).timeIntervalSinceDate(d), -90.0);
    EXPECT_LT(d, d.dateByAddingTimeInterval(0.001));
    EXPECT_EQ(d.earlierDate(d.dateByAddingTimeInterval(5)), d);
    EXPECT_EQ(d.laterDate(d.dateByAddingTimeInterval(5)), d.dateByAddingTimeInterval(5));
    // 6e10 seconds is about 1900 years, so the distant dates must lie further than that from 1970
    // on either side.
    EXPECT_GT(Date::distantFuture(), Date::dateWithTimeIntervalSince1970(6e10));
    EXPECT_LT(Date::distantPast(), Date::dateWithTimeIntervalSince1970(-6e10));
}

TEST(PlatformClock, ManualClockStandsStillUntilAdvancedAndSystemClockIsWallTime) {
    {
        // The manual clock is in force for this object's lifetime, and the end of the block brings
        // back the system clock, which is what the checks after it rely on.
        ManualClock clock(1000.0);
        EXPECT_TRUE(PlatformClock::isManual());
        EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), 1000.0);
        clock.advance(2.5);
        EXPECT_DOUBLE_EQ(PlatformClock::now(), 1002.5);
        clock.advance(-5);  // the clock never goes back
        EXPECT_DOUBLE_EQ(PlatformClock::now(), 1002.5);
        EXPECT_DOUBLE_EQ(Date::dateWithTimeIntervalSinceNow(10).timeIntervalSince1970(), 1012.5);
    }
    EXPECT_FALSE(PlatformClock::isManual());
    double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The two clocks are read one after the other, so they agree closely but not exactly.
    EXPECT_NEAR(PlatformClock::now(), wall, 1.0);
}

TEST(PlatformClock, AdvanceInStepsPlaysOutAChainOfTimers) {
    ManualClock clock;
    std::vector<double> firedAt;
    double start = clock.now();
    // A back-off chain: each firing schedules the next after twice the wait.
    std::function<void(double)> schedule = [&](double wait) {
        // The wait is captured by value because the block runs after this call of schedule has
        // returned; the other captures are locals of the test and outlive the timers' firing here.
        NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(wait, false, [&, wait] {
            firedAt.push_back(clock.now() - start);
            if (firedAt.size() < 3) {
                schedule(wait * 2);
            }
        });
    };
    schedule(2.0);
    // Small steps let a timer that is scheduled during a firing start its wait close to that
    // moment. The firings then come at 2, at 2 + 4 = 6 and at 6 + 8 = 14, all within the 20
    // seconds.
    clock.advanceInSteps(20.0, 0.5);
    ASSERT_EQ(firedAt.size(), 3u);
    EXPECT_NEAR(firedAt[0], 2.0, 1e-6);
    EXPECT_NEAR(firedAt[1], 6.0, 1e-6);
    EXPECT_NEAR(firedAt[2], 14.0, 1e-6);
}

namespace {
// An object with an observable property, as settings and entities have.
class Profile : public NSKeyValueObservable {
public:
    // The new value is stored before observers are told, so one that reads the object in its
    // callback already sees it.
    void setNickname(const std::string& value) {
        std::string old = nickname_;
        nickname_ = value;
        didChangeValueForKey("nickname", old, value);
    }

protected:
    // Lets the base class read the current value by its key; a key this class does not know gives
    // null.
    nlohmann::json observedValueForKey(const std::string& key) const override {
        return key == "nickname" ? nlohmann::json(nickname_) : nlohmann::json();
    }

private:
    std::string nickname_ = "first";
};
}  // namespace

// A sleep on the manual clock lasts until the clock has passed its end, however long that takes in
// real time; the test sees it under way with what is left of it. Going back to the system clock
// ends it, so no thread is left asleep after the manual clock's scope.
TEST(PlatformClock, ASleepOnTheManualClockEndsWhenTheClockHasPassedIt) {
    // Held by pointer so that the test can end the manual clock midway, while the other thread is
    // still asleep.
    auto manual = std::make_unique<ManualClock>(1000.0);
    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        PlatformClock::sleepFor(2.0);
        woke = 1;
        PlatformClock::sleepFor(5.0);
        woke = 2;
    });
    // The sleep must be under way before the clock moves. If the clock were advanced first, the
    // sleep would be measured from the later time and the remainders below would differ.
    ASSERT_TRUE(waitUntil([] { return PlatformClock::sleepsRemaining().size() == 1; })) << "the sleep never began";
    EXPECT_DOUBLE_EQ(PlatformClock::sleepsRemaining()[0], 2.0);
    manual->advance(1.5);
    EXPECT_DOUBLE_EQ(PlatformClock::sleepsRemaining().at(0), 0.5);
    // Real time passes here while the manual clock stands still, which gives a sleeper that woke
    // too early the chance to show it.
    HuxloTest::runFor(0.05);
    EXPECT_EQ(woke.load(), 0) << "woke before the clock reached the end";
    // Advancing by exactly what is left brings the clock to the end of the sleep, and that is
    // enough to wake the thread.
    manual->advance(PlatformClock::sleepsRemaining().at(0));
    ASSERT_TRUE(waitUntil([&] { return woke.load() == 1; })) << "the first sleep never ended";
    // The second sleep has to begin on the manual clock before that clock goes away; otherwise it
    // would be a real sleep of 5 seconds and prove nothing about the switch.
    ASSERT_TRUE(waitUntil([] { return PlatformClock::sleepsRemaining() == std::vector<double>{5.0}; }))
        << "the second sleep never began";
    manual.reset();  // back to the system clock
    ASSERT_TRUE(waitUntil([&] { return woke.load() == 2; })) << "the sleep outlived the manual clock";
    sleeper.join();
    EXPECT_TRUE(PlatformClock::sleepsRemaining().empty());

    // On the system clock it is a real sleep.
    const double before = PlatformClock::monotonicNow();
    PlatformClock::sleepFor(0.02);
    EXPECT_GE(PlatformClock::monotonicNow() - before, 0.02);
}

TEST(KeyValueObserving, ObserversOfAnObjectsKeySeeOldAndNewAndOnlyTheirKey) {
    Profile profile;
    // The address of this variable serves as the observer's identity, and the same address is used
    // later to remove the observations.
    int owner = 0;
    std::vector<std::pair<nlohmann::json, nlohmann::json>> seen;
    profile.addObserverForKeyPath(
        "nickname", &owner, [&](const NSKeyValueChange& c) { seen.emplace_back(c.oldValue, c.newValue); },
        NSKeyValueObservingOptionOld | NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial);
    profile.setNickname("second");
    profile.didChangeValueForKey("avatar", nullptr, "x");
    // Two entries: the one sent on registration because of the Initial option, and the change to
    // "second". The change to "avatar" must not arrive.
    ASSERT_EQ(seen.size(), 2u);
    // The initial call reports a current value and no change, so its old value is null.
    EXPECT_TRUE(seen[0].first.is_null());
    EXPECT_EQ(seen[0].second, "first");
    EXPECT_EQ(seen[1].first, "first");
    EXPECT_EQ(seen[1].second, "second");

    // Only New asked for: no old value given.
    std::vector<NSKeyValueChange> newOnly;
    auto token = profile.addObserverForKeyPath("nickname", &owner,
                                               [&](const NSKeyValueChange& c) { newOnly.push_back(c); },
                                               NSKeyValueObservingOptionNew);
    profile.setNickname("third");
    ASSERT_EQ(newOnly.size(), 1u);
    EXPECT_TRUE(newOnly[0].oldValue.is_null());
    EXPECT_EQ(newOnly[0].object, &profile);

    // One call removes both observations that this owner holds on the key, the first with three
    // options and the second with New alone.
    profile.removeObserver(&owner, "nickname");
    profile.setNickname("fourth");
    // The third entry came from "third", when both observers were still registered; "fourth"
    // reached neither.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(newOnly.size(), 1u);
    EXPECT_EQ(profile.observationCount(), 0u);
}

TEST(NotificationCenter, ConcurrentPostsWhileObserversComeAndGoNeverCallADestroyedObserver) {
    NSNotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<int> badCalls{0};
    std::atomic<int> posts{0};
    struct Watched {
        std::atomic<bool> alive{true};
        ~Watched() { alive = false; }
    };
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                center.postNotificationName("churn");
                ++posts;
            }
        });
    }
    // Churn while the posters are really posting: at least 300 rounds and 100 posts (bounded).
    double deadline = PlatformClock::monotonicNow() + 10;
    // Waits for the first post, so that the rounds below overlap with posting and do not finish
    // before the threads have started.
    while (posts.load() == 0 && PlatformClock::monotonicNow() < deadline) {
        std::this_thread::yield();
    }
    int startPosts = posts.load();
    // Runs at least 300 rounds, then goes on until 100 more posts have been made or the deadline
    // has passed, so a slow machine can't keep it here for ever.
    for (int round = 0; round < 300 || (posts.load() - startPosts < 100 && PlatformClock::monotonicNow() < deadline);
         ++round) {
        auto watched = std::make_shared<Watched>();
        Watched* raw = watched.get();
        // The centre is handed a weak pointer, so the registration itself does not keep the object
        // alive and the reset below can end it.
        center.addObserver(std::weak_ptr<Watched>(watched), "churn", nullptr, [raw, &badCalls](const NSNotification&) {
            if (!raw->alive) {
                ++badCalls;
            }
        });
        std::this_thread::yield();
        watched.reset();
    }
    // The posters loop until they see this flag, so it must be set before the joins.
    stop = true;
    for (auto& t : posters) {
        t.join();
    }
    EXPECT_EQ(badCalls.load(), 0);
    EXPECT_GT(posts.load(), 0);
    // No observer was removed by hand. With all of them gone and one more post sent, the centre
    // must hold no registrations.
    center.postNotificationName("churn");
    EXPECT_EQ(center.observerCount(), 0u);
}
