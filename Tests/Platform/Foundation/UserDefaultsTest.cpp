/*
 * Exercises the preference store against real JSON files: conversion on reading, fallback values,
 * change observers, recovery from damaged files and the timing of writes. A test usually takes a
 * clean path from freshPath, changes values through one NSUserDefaults and opens a second one on
 * the same path to see what reached the disk. A set is visible in memory at once, while the file
 * follows later through a shared background queue. synchronize does not wait for that queue, so
 * tests that read the file back rely on flush, on the object's destruction or on draining the
 * queue.
 */
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Tests/Support/HeldQueue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {
// Gives each caller a directory of its own, emptied first, so files left by an earlier run or loop
// pass cannot affect the result. The defaults file itself is not created, which makes the store
// start from a missing file.
std::string freshPath(const std::string& name) {
    std::string dir = FileSystem::configDirectory() + "/" + name;
    FileSystem::removeItem(dir);
    FileSystem::createDirectory(dir);
    return dir + "/defaults.json";
}
}  // namespace

TEST(UserDefaults, TypedGettersReadValuesAsThePlatformDoes) {
    struct Case {
        json stored;
        std::int64_t integer;
        bool boolean;
        double number;
        std::string string;
    };
    // Strings are read by their longest numeric prefix after leading spaces, and integers clamp at
    // the 64-bit limits. The three readings are independent: ".5e1x" gives integer 0 because no
    // digit precedes the point, double 5.0 because the exponent counts, and false. "YES" is true
    // although its integer is 0. Stored numbers truncate toward zero, so -3.9 gives -3, yet 0.25
    // is true because it is not zero. Arrays and objects read as 0, false and an empty string.
    const std::vector<Case> cases = {
        {json("12"), 12, true, 12.0, "12"},
        {json("  -42abc"), -42, true, -42.0, "  -42abc"},
        {json("YES"), 0, true, 0.0, "YES"},
        {json("yes"), 0, true, 0.0, "yes"},
        {json("true"), 0, true, 0.0, "true"},
        {json("NO"), 0, false, 0.0, "NO"},
        {json("false"), 0, false, 0.0, "false"},
        {json("0"), 0, false, 0.0, "0"},
        {json("007"), 7, true, 7.0, "007"},
        {json("-0"), 0, false, -0.0, "-0"},
        {json("1.5"), 1, true, 1.5, "1.5"},
        {json(".5e1x"), 0, false, 5.0, ".5e1x"},
        {json("abc"), 0, false, 0.0, "abc"},
        {json(""), 0, false, 0.0, ""},
        {json("99999999999999999999"), std::numeric_limits<std::int64_t>::max(), true, 1e20, "99999999999999999999"},
        {json("-99999999999999999999"), std::numeric_limits<std::int64_t>::min(), true, -1e20, "-99999999999999999999"},
        {json(12), 12, true, 12.0, "12"},
        {json(3.9), 3, true, 3.9, "3.9"},
        {json(-3.9), -3, true, -3.9, "-3.9"},
        {json(0.25), 0, true, 0.25, "0.25"},
        {json(0), 0, false, 0.0, "0"},
        {json(true), 1, true, 1.0, "1"},
        {json(false), 0, false, 0.0, "0"},
        {json::array({1}), 0, false, 0.0, ""},
        {json::object({{"a", 1}}), 0, false, 0.0, ""},
    };
    NSUserDefaults defaults(freshPath("typed"));
    for (const auto& c : cases) {
        // One key is overwritten for every case, so a value remembered from the previous type
        // would show up as a failure here.
        defaults.setObjectForKey(c.stored, "k");
        EXPECT_EQ(defaults.integerForKey("k"), c.integer) << c.stored.dump();
        EXPECT_EQ(defaults.boolForKey("k"), c.boolean) << c.stored.dump();
        // This comparison treats -0.0 and 0.0 as equal, so the sign expected for "-0" is not
        // really checked.
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("k"), c.number) << c.stored.dump();
        EXPECT_EQ(defaults.stringForKey("k"), c.string) << c.stored.dump();
    }
    // With nothing stored or registered, the typed getters answer zero, false and the empty
    // string, and only objectForKey shows that the key is missing.
    defaults.removeObjectForKey("k");
    EXPECT_TRUE(defaults.objectForKey("k").is_null());
    EXPECT_EQ(defaults.integerForKey("k"), 0);
    EXPECT_FALSE(defaults.boolForKey("k"));
    EXPECT_EQ(defaults.stringForKey("k"), "");
}

TEST(UserDefaults, ValuesSurviveANewInstanceAfterSynchronize) {
    std::string path = freshPath("persist");
    {
        // The inner scope matters: synchronize may return before the file is written, and it is
        // the destruction of this object that guarantees the pending values are on disk before the
        // second one reads them.
        NSUserDefaults defaults(path);
        defaults.setObjectForKey("abc", "HXToken");
        defaults.setIntegerForKey(4, "HXLaunchCheckResetCount");
        defaults.setBoolForKey(true, "reset_switch");
        defaults.setDateForKey(Date(1234567.5), "prev_start_date");
        // The nested braces build the object {"g": [1, 2]}: a pair that starts with a string
        // becomes a key and its value, while the two numbers become an array.
        defaults.setObjectForKey(json{{"g", {1, 2}}}, "dict");
        EXPECT_TRUE(defaults.synchronize());
    }
    NSUserDefaults reread(path);
    EXPECT_EQ(reread.stringForKey("HXToken"), "abc");
    EXPECT_EQ(reread.integerForKey("HXLaunchCheckResetCount"), 4);
    EXPECT_TRUE(reread.boolForKey("reset_switch"));
    ASSERT_TRUE(reread.dateForKey("prev_start_date").has_value());
    EXPECT_DOUBLE_EQ(reread.dateForKey("prev_start_date")->timeIntervalSince1970(), 1234567.5);
    EXPECT_EQ(reread.dictionaryForKey("dict")["g"][1], 2);
    // A getter for one container kind answers null for the other instead of converting it.
    EXPECT_TRUE(reread.arrayForKey("dict").is_null());
}

TEST(UserDefaults, SettingNullRemovesAndRegisteredDefaultsAnswerForMissingKeys) {
    NSUserDefaults defaults(freshPath("registered"));
    defaults.registerDefaults({{"UserAgent", "Huxlo"}, {"count", 3}});
    EXPECT_EQ(defaults.stringForKey("UserAgent"), "Huxlo");
    defaults.setObjectForKey("Other", "UserAgent");
    EXPECT_EQ(defaults.stringForKey("UserAgent"), "Other");
    // Null removes the stored value rather than storing a null, so the lookup falls through to the
    // registered "Huxlo" again.
    defaults.setObjectForKey(nullptr, "UserAgent");
    EXPECT_EQ(defaults.stringForKey("UserAgent"), "Huxlo");
    // The file is read directly below, so the write has to be finished here; synchronize would not
    // promise that.
    defaults.flush();
    auto text = FileSystem::readFile(defaults.path());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("Huxlo"), std::string::npos);  // registered values are not saved
    // The whole-dictionary view does include registered values, unlike the file.
    EXPECT_EQ(defaults.dictionaryRepresentation()["count"], 3);
}

TEST(UserDefaults, ADamagedFileIsKeptAsideAndReadAsEmpty) {
    // Two kinds of damage: text that does not parse as JSON, and valid JSON whose root is an array
    // or a string instead of an object. Both must be treated alike.
    const std::vector<std::string> damaged = {"{\"a\": 1,", "[1, 2, 3]", "\x01\x02garbage", "\"just a string\""};
    for (const auto& content : damaged) {
        // The directory is emptied on each pass; otherwise the ".damaged.1" file of the previous
        // content would still be there and the next one would need a different number.
        std::string path = freshPath("damaged");
        ASSERT_TRUE(FileSystem::writeAtomically(path + ".damaged", "an earlier damaged file"));
        ASSERT_TRUE(FileSystem::writeAtomically(path, content));
        {
            NSUserDefaults defaults(path);
            EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << content;
            defaults.setObjectForKey(1, "fresh");
            // Saving after the recovery must produce a normal file at the original path, which the
            // reread below depends on.
            EXPECT_TRUE(defaults.synchronize());
        }
        // The damaged content is kept under a new name; the earlier aside file is not overwritten.
        EXPECT_EQ(FileSystem::readFile(path + ".damaged").value_or(""), "an earlier damaged file");
        EXPECT_EQ(FileSystem::readFile(path + ".damaged.1").value_or(""), content);
        NSUserDefaults reread(path);
        EXPECT_EQ(reread.integerForKey("fresh"), 1);
    }
}

TEST(UserDefaults, ChangesAreWrittenWithoutSynchronize) {
    std::string path = freshPath("autosave");
    NSUserDefaults defaults(path);
    defaults.setObjectForKey("v", "k");
    // The write happens at a moment the test does not control, so the file is polled for up to
    // five seconds on a clock that wall-time changes cannot move.
    double deadline = PlatformClock::monotonicNow() + 5;
    bool written = false;
    while (!written && PlatformClock::monotonicNow() < deadline) {
        auto text = FileSystem::readFile(path);
        written = text && text->find("\"k\"") != std::string::npos;
        if (!written) {
            // The condition is never true, so this runs the loop for its full 0.01 seconds. Unlike
            // a plain sleep, it lets work posted to this run loop proceed between two looks at the
            // file.
            NSRunLoop::runUntil([] { return false; }, 0.01);
        }
    }
    EXPECT_TRUE(written);
}

TEST(UserDefaults, KeyValueObserversSeeOldAndNewValues) {
    NSUserDefaults defaults(freshPath("kvo"));
    std::vector<NSKeyValueChange> changes;
    // The store gets only a weak pointer to this object, so its lifetime decides how long the
    // callback stays registered.
    auto observer = std::make_shared<int>(0);
    defaults.addObserverForKeyPath("mute", std::weak_ptr<int>(observer),
                                   [&](const NSKeyValueChange& c) { changes.push_back(c); });
    defaults.setBoolForKey(true, "mute");
    defaults.setBoolForKey(false, "mute");
    defaults.setObjectForKey("x", "other");
    defaults.removeObjectForKey("mute");
    // Four changes were made but the one to "other" is not reported to an observer of "mute". The
    // size must be asserted before the indexing below.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].oldValue.is_null());
    EXPECT_EQ(changes[0].newValue, true);
    EXPECT_EQ(changes[1].oldValue, true);
    EXPECT_EQ(changes[1].newValue, false);
    EXPECT_EQ(changes[2].oldValue, false);
    EXPECT_TRUE(changes[2].newValue.is_null());

    observer.reset();  // a destroyed observer is not called
    defaults.setBoolForKey(true, "mute");
    EXPECT_EQ(changes.size(), 3u);

    int owner = 0;
    json initial;
    // With the Initial option the callback runs during registration, so the current value, true
    // from the set above, arrives without any change. This form takes a raw pointer and is ended
    // by its token instead of by the observer's destruction.
    auto token = defaults.addObserverForKeyPath(
        "mute", &owner, [&](const NSKeyValueChange& c) { initial = c.newValue; },
        NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial);
    EXPECT_EQ(initial, true);
    defaults.removeObserver(token);
    defaults.setBoolForKey(false, "mute");
    EXPECT_EQ(initial, true);
}

TEST(UserDefaults, StandardDefaultsLiveInTheConfigFolder) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.path(), FileSystem::configDirectory() + "/defaults.json");
    defaults->setObjectForKey("kept", "HXStandardTest");
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("HXStandardTest"), "kept");
    defaults.removePersistentDomain();
    EXPECT_TRUE(defaults.objectForKey("HXStandardTest").is_null());
}

TEST(UserDefaults, SetsFromManyThreadsAreAllKeptAndWritten) {
    std::string path = freshPath("threads");
    {
        NSUserDefaults defaults(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The index is captured by value because the loop changes it while the threads run.
            // Each thread writes its own 100 keys, which gives 4 x 100 = 400 entries if no update
            // is lost, and all of them read "t0-0" while the first thread may be writing it.
            threads.emplace_back([&defaults, t] {
                for (int i = 0; i < 100; ++i) {
                    defaults.setIntegerForKey(i, "t" + std::to_string(t) + "-" + std::to_string(i));
                    (void)defaults.integerForKey("t0-0");
                }
            });
        }
        // All threads must have ended before synchronize, so that the saved state holds every key,
        // and before the store they refer to is destroyed.
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_TRUE(defaults.synchronize());
    }
    NSUserDefaults reread(path);
    EXPECT_EQ(reread.dictionaryRepresentation().size(), 400u);
    EXPECT_EQ(reread.integerForKey("t3-99"), 99);
}

TEST(UserDefaults, SynchronizeNeverWaitsForTheDiskAndFlushWritesWhatAFreshObjectReads) {
    const std::string path = freshPath("deferred");
    NSUserDefaults defaults(path);
    {
        // Occupies the writer queue until the end of this block. If synchronize waited for the
        // disk, the loop below would hang instead of returning.
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        for (int i = 1; i <= 50; ++i) {
            defaults.setIntegerForKey(i, "count");
            EXPECT_TRUE(defaults.synchronize());  // returns while the writer is held
            EXPECT_EQ(defaults.integerForKey("count"), i) << "a read right after the set answers it";
        }
        EXPECT_FALSE(FileSystem::fileExists(path)) << "nothing was written while the writer was held";
        // A write that must be on disk before the caller goes on does not wait for the queue.
        EXPECT_TRUE(defaults.flush());
        EXPECT_EQ(NSUserDefaults(path).integerForKey("count"), 50);
        // This change is left to the queue, which is still held, so it can reach the file only
        // after the block ends.
        defaults.setStringForKey("later", "last");
        defaults.synchronize();
    }
    // The write queued while the writer was held follows; a flush ends with it on disk.
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    // Both values must be there: the queued writes that run late must not put back a count older
    // than the flushed 50.
    NSUserDefaults fresh(path);
    EXPECT_EQ(fresh.integerForKey("count"), 50);
    EXPECT_EQ(fresh.stringForKey("last"), "later");
}

TEST(UserDefaults, AnObjectGoingAwayWritesWhatIsPending) {
    const std::string path = freshPath("going-away");
    {
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held());
        // Declared after the held queue and therefore destroyed before it, so the destructor has
        // to get the value to disk while the writer is still blocked. A destructor that waited for
        // the queue would never finish.
        NSUserDefaults defaults(path);
        defaults.setStringForKey("kept", "value");
        defaults.synchronize();
    }
    EXPECT_EQ(NSUserDefaults(path).stringForKey("value"), "kept");
}
