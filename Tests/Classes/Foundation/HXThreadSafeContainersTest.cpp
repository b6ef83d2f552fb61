/*
 * Runs the lock-guarded set, array and dictionary wrappers through their factory functions and
 * compares what they hold by counts, lookups and copies. A factory given std::nullopt yields an
 * empty result, so the tests assert a wrapper built from contents before they use it. Three tests
 * start further threads, to show that copies are whole, that a refused step leaves the lock free
 * and that no write is lost. The last test writes wrappers out as property lists and reads them
 * back through PropertyListFile.
 */
#include "Classes/Foundation/HXThreadSafeMutableArray.h"
#include "Classes/Foundation/HXThreadSafeMutableDictionary.h"
#include "Classes/Foundation/HXThreadSafeMutableSet.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/PropertyListFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

TEST(HXThreadSafeMutableSet, ConstructorsAndSteps) {
    // The two equal elements collapse into one member, which is why the count is 1 and a single
    // removal of "a" is enough.
    auto set = HXThreadSafeMutableSet<std::string>::threadsafeSetWithArray(std::vector<std::string>{"a", "a"});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count(), 1u);
    EXPECT_FALSE(HXThreadSafeMutableSet<std::string>::threadsafeSetWithArray(std::nullopt));
    set->addObject("b");
    EXPECT_TRUE(set->containsObject("b"));
    set->removeObject("a");
    // Removing something that is not a member changes nothing, so "b" is still there.
    set->removeObject("never there");
    EXPECT_EQ(set->allObjects(), std::vector<std::string>{"b"});
    EXPECT_EQ(set->setCopy().count("b"), 1u);
    set->removeAllObjects();
    EXPECT_EQ(set->count(), 0u);
    // The capacity is no count: 50 asked for still means no members.
    auto empty = HXThreadSafeMutableSet<int>::threadsafeSetWithCapacity(50);
    EXPECT_EQ(empty->count(), 0u);
    // Each wrapper has its own lock.
    EXPECT_NE(set->lock(), empty->lock());
}

TEST(HXThreadSafeMutableSet, SnapshotsWhileAnotherThreadAddsAreWhole) {
    auto set = HXThreadSafeMutableSet<int>::threadsafeSetWithCapacity(0);
    std::atomic<bool> done{false};
    // The lambda holds references to the set and the flag, so both must outlive the thread; the
    // join below sees to that.
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) set->addObject(i);
        done = true;
    });
    int snapshots = 0;
    bool partial = false;
    // The second condition forces at least one snapshot even if the writer finishes before this
    // loop starts. Without it the test could pass without having looked.
    while (!done || snapshots == 0) {
        std::vector<int> members = set->allObjects();
        // Elements are added in order, so a whole snapshot holds exactly 0..n-1.
        std::set<int> seen(members.begin(), members.end());
        // For {0, 1, 2} the greatest member is 2 and the size 3, so 2 == 3 - 1. A torn copy such
        // as {0, 2} gives 2 against 1. An empty set is skipped because rbegin() has nothing to
        // point at. The result goes into a flag, since leaving the test here would destroy a
        // thread that is not joined.
        if (!seen.empty() && (*seen.rbegin() != static_cast<int>(seen.size()) - 1)) partial = true;
        ++snapshots;
    }
    writer.join();
    EXPECT_FALSE(partial);
    EXPECT_EQ(set->count(), 20000u);
}

TEST(HXThreadSafeMutableArray, StepsAndRefusedSteps) {
    auto array = HXThreadSafeMutableArray<std::string>::threadsafeArrayWithArray(std::vector<std::string>{"a", "b"});
    ASSERT_TRUE(array);
    EXPECT_FALSE(HXThreadSafeMutableArray<std::string>::threadsafeArrayWithArray(std::nullopt));
    array->addObject("c");
    EXPECT_TRUE(array->insertObjectAtIndex("first", 0));
    EXPECT_EQ(array->arrayCopy(), (std::vector<std::string>{"first", "a", "b", "c"}));
    EXPECT_EQ(array->objectAtIndex(1), "a");
    EXPECT_EQ(array->objectAtIndexedSubscript(3), "c");
    // Four elements use the indexes 0 to 3, so reading at the count gives none, whereas storing at
    // the count is allowed.
    EXPECT_FALSE(array->objectAtIndex(4));
    EXPECT_TRUE(array->setObjectAtIndexedSubscript("A", 1));
    EXPECT_TRUE(array->setObjectAtIndexedSubscript("end", 4));  // index == count appends
    EXPECT_FALSE(array->setObjectAtIndexedSubscript("far", 9));
    EXPECT_FALSE(array->insertObjectAtIndex("far", 9));
    // The list is now first, A, b, c, end, A. The removal takes indexes 1 and 5 and leaves four
    // elements.
    array->addObject("A");
    array->removeObject("A");  // every equal element
    EXPECT_EQ(array->arrayCopy(), (std::vector<std::string>{"first", "b", "c", "end"}));
    // Ranges are start and length: 3 + 5 = 8 runs past the count of 4 and is refused as a whole,
    // not cut to fit. {1, 2} then takes out "b" and "c".
    EXPECT_FALSE(array->removeObjectsInRange({3, 5}));
    EXPECT_TRUE(array->removeObjectsInRange({1, 2}));
    EXPECT_EQ(array->arrayCopy(), (std::vector<std::string>{"first", "end"}));
    EXPECT_TRUE(array->containsObject("end"));
    EXPECT_FALSE(array->containsObject("b"));
    // The list's capacity constructor carries the dictionary's name and gives an empty list wrapper.
    auto byCapacity = HXThreadSafeMutableArray<int>::threadsafeDictionaryWithCapacity(10);
    ASSERT_TRUE(byCapacity);
    EXPECT_EQ(byCapacity->count(), 0u);
}

TEST(HXThreadSafeMutableArray, AFailedStepDoesNotBlockAnotherThread) {
    auto array = HXThreadSafeMutableArray<int>::threadsafeArrayWithArray(std::vector<int>{1, 2, 3});
    EXPECT_FALSE(array->objectAtIndex(99));
    std::uint32_t counted = 0;
    // If the failed read above kept the lock, this thread would wait for ever and the join would
    // hang. The call must come from another thread, because a recursive lock would let its owner
    // in again. Reading the result after the join needs no atomic.
    std::thread other([&] { counted = array->count(); });
    other.join();
    EXPECT_EQ(counted, 3u);
}

TEST(HXThreadSafeMutableDictionary, StoringNoneRemovesTheKey) {
    auto dictionary = HXThreadSafeMutableDictionary<std::string, std::string>::threadsafeDictionaryWithCapacity(200);
    dictionary->setObjectForKey("v", "k");
    dictionary->setObjectForKeyedSubscript("w", "k2");
    EXPECT_EQ(dictionary->objectForKey("k"), "v");
    EXPECT_EQ(dictionary->objectForKeyedSubscript("k2"), "w");
    dictionary->setObjectForKey(std::nullopt, "k");
    EXPECT_FALSE(dictionary->objectForKey("k"));
    EXPECT_EQ(dictionary->count(), 1u);
    dictionary->removeObjectForKey("k2");
    EXPECT_EQ(dictionary->count(), 0u);

    // For pointer values a null pointer is none as well.
    auto images = HXThreadSafeMutableDictionary<std::string, std::shared_ptr<int>>::threadsafeDictionaryWithCapacity(1);
    images->setObjectForKey(std::make_shared<int>(5), "img");
    images->setObjectForKey(std::shared_ptr<int>(), "img");
    EXPECT_EQ(images->count(), 0u);

    // A JSON null is a value (the platform's null object) and is kept.
    auto json = HXThreadSafeMutableDictionary<>::threadsafeDictionaryWithDictionary(
        HXThreadSafeMutableDictionary<>::Dictionary{{"a", 1}});
    ASSERT_TRUE(json);
    // The value given is JSON null and not std::nullopt, so the count goes from 1 to 2 where a
    // removal would have left it at 1.
    json->setObjectForKey(nlohmann::json(), "null");
    EXPECT_EQ(json->count(), 2u);
    EXPECT_FALSE(HXThreadSafeMutableDictionary<>::threadsafeDictionaryWithDictionary(std::nullopt));
    json->removeAllObjects();
    EXPECT_EQ(json->dictionaryCopy().size(), 0u);
}

TEST(HXThreadSafeMutableDictionary, ConcurrentWritersLoseNothing) {
    auto dictionary = HXThreadSafeMutableDictionary<std::string, int>::threadsafeDictionaryWithCapacity(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The thread's number is part of the key, as in "2:17", so no two writers share a key
            // and 4 * 2000 = 8000 entries must remain. The number is captured by value because the
            // outer loop goes on changing it.
            for (int i = 0; i < 2000; ++i) dictionary->setObjectForKey(i, std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(dictionary->count(), 8000u);
}

TEST(HXThreadSafeContainers, WriteToFileAsPropertyLists) {
    std::string folder = FileSystem::cachesDirectory();
    auto dictionary = HXThreadSafeMutableDictionary<>::threadsafeDictionaryWithCapacity(2);
    // An integer and a real are stored side by side to show that the file keeps the two kinds
    // apart.
    dictionary->setObjectForKey(nlohmann::json{{"frames", 3}, {"duration", 0.3}}, "gif");
    ASSERT_TRUE(dictionary->writeToFileAtomically(folder + "/records.plist", true));
    std::optional<ArchiveValue> back = PropertyListFile::read(folder + "/records.plist");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->objectForKey("gif")->objectForKey("frames")->integer(), 3);
    EXPECT_DOUBLE_EQ(*back->objectForKey("gif")->objectForKey("duration")->real(), 0.3);

    auto array = HXThreadSafeMutableArray<std::string>::threadsafeArrayWithArray(std::vector<std::string>{"x", "y"});
    ASSERT_TRUE(array->writeToFileAtomically(folder + "/recent.plist", false));
    // A failed read gives none, which is unequal to any value, so this one comparison covers both
    // the reading and the contents.
    EXPECT_EQ(PropertyListFile::read(folder + "/recent.plist"), ArchiveValue(ArchiveValue::Array{"x", "y"}));
    // No folder can be made under /proc, so the write has to fail and say so by its result.
    EXPECT_FALSE(array->writeToFileAtomically("/proc/none/recent.plist", true));
}

}  // namespace
