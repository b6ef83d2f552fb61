// What the application asks of the emoji manager: the emoji reset (clear, then a new catalogue
// fetch), logout, and the life-cycle's save, download and memory-cache calls.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

using namespace HuxloTest;
using namespace EmojiTest;

namespace {

// Drives the emoji manager through the application's own entry points, with an emulated server
// answering. The tests start from one known pack, 5, which is cut, marked recent and saved. They
// then trigger a reset, a logout, a user refresh or a life-cycle event, and wait where the effect
// comes later.
class EmojiWiringTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        UIScreen::mainScreen()->setScale(2);
        removeEmojiFiles();
        // With the cached catalogue emptied, the two packs that the tests wait for have to come
        // from a new fetch.
        HXCache::sharedCache().saveArrayForKey({}, kHXAllPowerupsCacheKey);
        HXEmojiManager::resetForTesting();
        emoji().processEmojiSpriteWithPackId(drawSheet(5, 2, 80, false), "5");
        emoji().processIconSpriteWithPackId(drawSheet(5, 2, 80, true), "5");
        emoji().addEmojiToRecent("5", 1);
        emoji().saveRightNow();
    }
    void TearDown() override {
        // A download still running could reach into the next test, so the wait and the drained
        // queue come before the base fixture is torn down.
        waitUntil([] { return HXEmojiManager::sharedEmoji().downloadsInProgressForTesting() == 0; }, 60);
        drainImageQueue();
        AppControlTest::TearDown();
    }

    static HXEmojiManager& emoji() { return HXEmojiManager::sharedEmoji(); }
    HXApplicationTaskManager& tasks() { return HXApplicationTaskManager::sharedManager(); }

    static bool isCleared() {
        return !emoji().emojiForPackId("5") && emoji().recentlyUsedEmoji().empty() &&
               !FileSystem::fileExists(HXEmojiManager::cacheDirectory() + "/5-0-emoji-2.000000");
    }
};

TEST_F(EmojiWiringTest, TheEmojiResetClearsEverythingAndFetchesTheCatalogueAgain) {
    tasks().resetEmojiCacheWithAlert(false);
    ASSERT_TRUE(waitUntil([&] { return tasks().repairRunCount("emoji") == 1; }));
    EXPECT_TRUE(isCleared());
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/powerup-service/powerups", "GET").size() == 1; }));
    ASSERT_TRUE(waitUntil([] { return HXEmojiManager::sharedEmoji().emojiPacksIds().size() == 2; }, 60));
}

TEST_F(EmojiWiringTest, LogoutDeletesTheEmojiPacks) {
    tasks().logout();
    ASSERT_TRUE(waitUntil([&] { return tasks().logoutFinishCount() == 1; }, 60));
    EXPECT_TRUE(isCleared());
}

TEST_F(EmojiWiringTest, TheLifeCycleSavesForgetsDownloadsAndEmptiesTheMemoryCache) {
    auto delegate = HXAppDelegate::install();
    auto& app = UIApplicationLifecycle::shared();

    auto first = emoji().emojiForKey("5-0-emoji-2.000000");
    ASSERT_TRUE(first);
    app.receiveMemoryWarning();
    EXPECT_NE(emoji().emojiForKey("5-0-emoji-2.000000"), first);

    // The delayed answer keeps the download for pack 66 running while it is counted. The lookup
    // below finds no image, returns nothing and starts that download; coming back to the
    // foreground then brings the count to 0.
    emulator->delayNext(3000, 1, "/emoji/66/");
    EXPECT_FALSE(emoji().emojiForPackIdEmojiIndex("66", 0));
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 1u);
    app.enterBackground();
    app.enterForeground();
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 0u);

    // Entering the background saved soon after; termination saves at once.
    FileSystem::removeItem(HXEmojiManager::recentEmojiListSavePath());
    app.enterBackground();
    EXPECT_TRUE(waitUntil([] { return FileSystem::fileExists(HXEmojiManager::recentEmojiListSavePath()); }, 60));
    FileSystem::removeItem(HXEmojiManager::recentEmojiListSavePath());
    // The file is checked right after this call, without waiting, since a save put off until later
    // might not run once the application ends.
    app.terminate();
    EXPECT_TRUE(FileSystem::fileExists(HXEmojiManager::recentEmojiListSavePath()));
    waitUntil([&] { return emulator->posted("/emoji/66/", "GET").size() == 1; });
}

}  // namespace

// The user refresh alone must bring the catalogue in; nothing in this test asks the emoji manager
// to fetch it.
TEST_F(EmojiWiringTest, ARefreshOfTheSignedInUserFetchesTheCatalogue) {
    tasks().updateUser();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/powerup-service/powerups", "GET").size() == 1; }));
    ASSERT_TRUE(waitUntil([] { return HXEmojiManager::sharedEmoji().emojiPacksIds().size() == 2; }, 60));
}
