// The catalogue fetch, the processing decision, the sprite downloads and the reset, against the
// service emulator's emoji-pack service and its drawn sheets.
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

using namespace EmojiTest;
using HuxloTest::waitUntil;

namespace {

// Fixture for the tests below. It adds to EmojiServiceTest a helper that runs a whole successful
// fetch, and builders for the JSON and addresses a test feeds to the emulator. The tests compare
// three things: the manager's lists, the files in its folder and the emulator's log of requests.
class EmojiCatalogueTest : public EmojiServiceTest {
protected:
    // The first fetch of a fresh install, until every pack is cut and announced.
    void fetchUntilReady() {
        // The counter has to exist before the fetch starts, or an early announcement would be
        // missed. As it is local, a second call in the same test waits for a new announcement and
        // is not satisfied by the first. A failed ASSERT in here leaves just this helper, and the
        // calling test runs on.
        NotificationCounter ready(kHXEmojiReadyNotification);
        bool succeeded = false;
        ASSERT_TRUE(fetch(&succeeded));
        ASSERT_TRUE(succeeded);
        ASSERT_TRUE(settleDownloads());
        ASSERT_TRUE(waitUntil([&] { return ready.count() > 0; }, 60));
    }

    // Body for the emulator's "emoji-packs" control. Pack 12 is fixed while pack 7's stamp and
    // cell count can be changed, so a test can make one pack newer and check that the other is
    // left alone.
    nlohmann::json packs(int stamp7 = 1700000100, int cells7 = 6) const {
        return {{"packs",
                 {{{"id", "powerup-12"}, {"pack_id", 12}, {"name", "Trail Friends"}, {"updated_at", 1700000000},
                   {"cells", 25}, {"icon_cells", 2}},
                  {{"id", "powerup-7"}, {"pack_id", 7}, {"name", "Tiny Shapes"}, {"updated_at", stamp7},
                   {"cells", cells7}, {"icon_cells", 2}, {"extra_rows", 30}}}}};
    }

    // One catalogue item as the service would answer it. The two descriptor lists go in unchanged,
    // so callers can pass broken or empty ones, or erase fields from the result, to make the bad
    // cases.
    nlohmann::json sheetItem(int pack, nlohmann::json keyboard, nlohmann::json icon) const {
        return {{"id", "item-" + std::to_string(pack)}, {"type", "emoji"}, {"updated_at", 1}, {"name", "Item"},
                {"meta", {{"pack_id", pack}, {"keyboard", keyboard}, {"icon", icon}}}};
    }

    // Builds, for pack 12 and "keyboard", the path "/emoji/12/keyboard.xhdpi.80x80.png" under the
    // emulator's root. The request counts search for parts of this path, so the two must change
    // together.
    std::string sheetURL(int pack, const char* kind) const {
        return emulator->rootURL() + "/emoji/" + std::to_string(pack) + "/" + kind + ".xhdpi.80x80.png";
    }
};

TEST_F(EmojiCatalogueTest, AFirstFetchCutsEveryPackAndAnnouncesReadiness) {
    NotificationCounter sprites(kHXEmojiSpritesReadyNotification);
    fetchUntilReady();

    // Both lists hold the same two packs but in different orders, and the comparisons are
    // order-sensitive. "7" before "12" is not text order, which would put "12" first.
    EXPECT_EQ(emoji().emojiPacksIds(), (std::vector<std::string>{"7", "12"}));
    EXPECT_EQ(emoji().completedPackIdsForTesting(), (std::vector<std::string>{"12", "7"}));
    EXPECT_EQ(emoji().allPowerups().size(), 3u);  // the item of another type is kept
    EXPECT_EQ(emoji().titleForPackId("12"), "Trail Friends");
    // The index counts from zero and the name from one, so index 24, the last of 25, is "trail
    // friend 25".
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("12", 24), "trail friend 25");
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("7", 4), "emoji");

    auto keys12 = emoji().emojiForPackId("12");
    ASSERT_TRUE(keys12);
    ASSERT_EQ(keys12->size(), 25u);
    // The last cell is checked by its colour: a sheet cut with a wrong row or column count would
    // give another colour here, even if the number of keys were right.
    expectCell(file((*keys12)[24]), 80, cellColour(12, 24, false));
    auto keys7 = emoji().emojiForPackId("7");
    ASSERT_TRUE(keys7);
    ASSERT_EQ(keys7->size(), 6u);  // the 30 spare rows give no cell
    for (int i = 0; i < 6; ++i) expectCell(file((*keys7)[static_cast<size_t>(i)]), 80, cellColour(7, i, false));
    // A pack's icon sheet has two cells: cell 0 becomes the plain icon and cell 1 the highlighted
    // one.
    expectCell(file("icon-7"), 80, cellColour(7, 0, true));
    expectCell(file("highlightedIcon-7"), 80, cellColour(7, 1, true));

    // Which pack finishes first depends on the downloads, so the names are sorted before
    // comparing. The exact list also shows that each pack was announced once.
    auto announced = sprites.strings();
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"12", "7"}));

    auto catalogue = emulator->posted("/powerup-service/powerups", "GET");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0]["token"], HuxloTest::ServiceEmulator::demoToken);
    EXPECT_FALSE(catalogue[0]["app_id"].is_null());
    EXPECT_EQ(requestCount("/emoji/12/keyboard.xhdpi"), 1u);
    EXPECT_EQ(requestCount("/emoji/12/icon.xhdpi"), 1u);
    EXPECT_EQ(requestCount("mdpi"), 0u);  // only density 320 is used
    // The sheets carry no session token: they are not the service's REST interface.
    for (const auto& r : emulator->posted("/emoji/", "GET")) EXPECT_TRUE(r["token"].is_null());
    EXPECT_TRUE(FileSystem::fileExists(HXEmojiManager::emojiLastUpdatedPath()));
}

TEST_F(EmojiCatalogueTest, ARelaunchKnowsTheCatalogueAndAFetchWithTheSameStampsDoesNothing) {
    fetchUntilReady();
    // Stands for a relaunch: what the manager held in memory is dropped, while its files and the
    // object store stay.
    HXEmojiManager::resetForTesting();
    EXPECT_EQ(emoji().allPowerups().size(), 3u);  // from the object store, before any answer
    EXPECT_EQ(emoji().emojiPacksIds(), (std::vector<std::string>{"7", "12"}));
    // Empties the request log, so the zero below counts requests made after the relaunch and not
    // those of the first fetch.
    emulator->clearPosted();

    NotificationCounter ready(kHXEmojiReadyNotification);
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(settleDownloads());
    // That nothing happens cannot be waited for, so the run loop gets a short time in which a late
    // download or announcement would show up.
    HuxloTest::runFor(0.2);
    EXPECT_EQ(requestCount("/emoji/"), 0u);
    EXPECT_TRUE(emoji().startedPackIdsForTesting().empty());
    EXPECT_EQ(ready.count(), 0);
}

TEST_F(EmojiCatalogueTest, ANewerStampReprocessesThatPackOnly) {
    fetchUntilReady();
    // After this the started list is empty, so the check further down sees just what the second
    // run started.
    HXEmojiManager::resetForTesting();
    // Pack 7 goes from stamp 1700000100 to 1700000200 and from 6 cells to 8. Pack 12 keeps its
    // stamp and must cause no request.
    emulator->control("POST", "emoji-packs", packs(1700000200, 8));
    emulator->clearPosted();
    // Taken before the second run. An equal time afterwards shows that an emoji already cut is not
    // written again, even though its pack is processed anew.
    auto before = std::filesystem::last_write_time(file("7-0-emoji-2.000000"));

    fetchUntilReady();
    EXPECT_EQ(requestCount("/emoji/7/keyboard.xhdpi"), 1u);
    EXPECT_EQ(requestCount("/emoji/7/icon.xhdpi"), 1u);
    EXPECT_EQ(requestCount("/emoji/12/"), 0u);
    EXPECT_EQ(emoji().startedPackIdsForTesting(), std::vector<std::string>{"7"});
    auto keys = emoji().emojiForPackId("7");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), 8u);
    EXPECT_EQ(std::filesystem::last_write_time(file("7-0-emoji-2.000000")), before);  // kept from the earlier run
    // Index 7 exists just in the 8-cell sheet, so this file must come from the second run.
    expectCell(file((*keys)[7]), 80, cellColour(7, 7, false));
    // The new stamp has been recorded, so another fetch with the same stamp would find nothing to
    // do for this pack.
    EXPECT_FALSE(emoji().isTimestampNewerThanLastSpritesProcessedForPackId(1700000200, "7"));
}

TEST_F(EmojiCatalogueTest, AFailedOrListlessAnswerAnnouncesReadinessAndKeepsTheCatalogue) {
    fetchUntilReady();
    struct Case {
        const char* name;
        std::function<void()> arm;
    } cases[] = {
        {"server error", [&] { emulator->failNext(1, 503, "/powerup-service/powerups"); }},
        {"no list", [&] { emulator->answerNext(1, 200, {{"meta", {{"code", 200}}}, {"other", 1}}, "/powerup-service/powerups"); }},
        {"not JSON", [&] { emulator->malformedNext(1, "garbage", "/powerup-service/powerups"); }},
    };
    // Each fault is armed for one request and used up by the fetch of its own pass, so the cases
    // do not run into each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arm();
        NotificationCounter ready(kHXEmojiReadyNotification);
        // Starts as true, so the check passes only if the fetch itself reports the failure.
        bool succeeded = true;
        ASSERT_TRUE(fetch(&succeeded));
        EXPECT_FALSE(succeeded);
        // Readiness is announced after a failure too, unlike after a good answer with unchanged
        // stamps, so whoever waits for it is not left waiting.
        EXPECT_TRUE(waitUntil([&] { return ready.count() == 1; }));
        EXPECT_EQ(emoji().allPowerups().size(), 3u);
    }
    // Reads the catalogue back from the store, to show that the bad answers did not overwrite the
    // saved copy either.
    HXEmojiManager::resetForTesting();
    EXPECT_EQ(emoji().allPowerups().size(), 3u);
}

// A descriptor is usable here with density 320, numeric sizes and an address. Each variant below
// breaks one of these, or one field of the item around it.
TEST_F(EmojiCatalogueTest, BadItemsAreDroppedAndOnlyUsableDescriptorsStartDownloads) {
    auto good = [&](int pack) { return nlohmann::json{{"density", 320}, {"x", 80}, {"y", 80}, {"image_url", sheetURL(pack, "keyboard")}}; };
    auto icon = [&](int pack) { return nlohmann::json{{"density", 320}, {"x", 80}, {"y", 80}, {"image_url", sheetURL(pack, "icon")}}; };
    // The same sheet under another address: the added query makes it a different URL, and so a
    // separate download.
    nlohmann::json copy = good(12);
    copy["image_url"] = sheetURL(12, "keyboard") + "?copy=1";
    nlohmann::json wrongX = icon(7);
    wrongX["x"] = "80";
    nlohmann::json otherDensity = good(7);
    otherDensity["density"] = 480;
    nlohmann::json noURL = good(7);
    noURL.erase("image_url");
    nlohmann::json noId = sheetItem(3, {good(3)}, {icon(3)});
    noId.erase("id");
    nlohmann::json noStamp = sheetItem(4, {good(4)}, {icon(4)});
    noStamp.erase("updated_at");
    nlohmann::json textPack = sheetItem(5, {good(5)}, {icon(5)});
    textPack["meta"]["pack_id"] = "5";
    nlohmann::json catalogue = {{"powerups",
                                 {sheetItem(12, {good(12), good(12), copy}, {icon(12)}),
                                  sheetItem(7, {good(7), otherDensity, noURL}, {wrongX}), noId, noStamp, textPack}}};
    emulator->answerNext(1, 200, catalogue, "/powerup-service/powerups");
    emulator->clearPosted();

    ASSERT_TRUE(fetch());
    ASSERT_TRUE(settleDownloads());
    // Of the five items, the one without an id and the one without a stamp are dropped. The one
    // whose pack id is text stays in the catalogue, but starts no download.
    EXPECT_EQ(emoji().allPowerups().size(), 3u);
    EXPECT_EQ(requestCount("/emoji/12/keyboard.xhdpi"), 2u);  // two URLs; the same URL twice is one download
    EXPECT_EQ(requestCount("/emoji/7/keyboard.xhdpi"), 1u);
    EXPECT_EQ(requestCount("/emoji/7/icon"), 0u);
    // The counts cannot be negative, so a sum of zero means none of the three packs was asked for.
    EXPECT_EQ(requestCount("/emoji/3/") + requestCount("/emoji/4/") + requestCount("/emoji/5/"), 0u);
    EXPECT_EQ(emoji().startedPackIdsForTesting(), (std::vector<std::string>{"12", "7"}));
    // Without a usable icon the pack is never listed and never completes.
    EXPECT_EQ(emoji().emojiPacksIds(), std::vector<std::string>{"12"});
    // The test does not wait for readiness here, so it has the manager save at once before the
    // completed list is read.
    emoji().saveRightNow();
    EXPECT_EQ(emoji().completedPackIdsForTesting(), std::vector<std::string>{"12"});
}

// Emoji items kept in the catalogue (they have an id and a stamp) but without pack data, or with
// pack data that is no object, are listed for no keyboard tab and stop nothing else.
TEST_F(EmojiCatalogueTest, EmojiItemsWithoutPackDataAreKeptButNeverListed) {
    auto icon = nlohmann::json{{"density", 320}, {"x", 80}, {"y", 80}, {"image_url", sheetURL(12, "icon")}};
    nlohmann::json bare = {{"id", "bare"}, {"type", "emoji"}, {"updated_at", 1}};
    nlohmann::json flat = {{"id", "flat"}, {"type", "emoji"}, {"updated_at", 1}, {"meta", "12"}};
    // Pack 12 stands between the two odd items, so stopping at the first would lose it. Its
    // keyboard list is empty, which shows that a usable icon is enough to be listed.
    nlohmann::json catalogue = {{"powerups", {bare, sheetItem(12, nlohmann::json::array(), {icon}), flat}}};
    emulator->answerNext(1, 200, catalogue, "/powerup-service/powerups");

    ASSERT_TRUE(fetch());
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(emoji().allPowerups().size(), 3u);
    EXPECT_EQ(emoji().emojiPacksIds(), std::vector<std::string>{"12"});
    EXPECT_EQ(emoji().titleForPackId("12"), "Item");
    EXPECT_TRUE(emoji().powerupDictionaryForPackId("12").is_object());
}

TEST_F(EmojiCatalogueTest, AFailedSheetMarksThePackFailedAndTheNextFetchTriesAgain) {
    // Fails one request for pack 7's keyboard sheet. Its icon sheet still arrives, which is why
    // the pack is listed below although it is not complete.
    emulator->failNext(1, 500, "/emoji/7/keyboard");
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 0u);
    EXPECT_FALSE(emoji().hasFailedDownloads());  // started by the catalogue
    EXPECT_EQ(emoji().emojiPacksIds(), (std::vector<std::string>{"7", "12"}));
    // The stamp of a failed pack is not recorded. It still counts as newer, and that is what makes
    // the next fetch download the pack again.
    EXPECT_TRUE(emoji().isTimestampNewerThanLastSpritesProcessedForPackId(1700000100, "7"));
    emoji().saveRightNow();
    EXPECT_EQ(emoji().completedPackIdsForTesting(), std::vector<std::string>{"12"});

    emulator->clearPosted();
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(requestCount("/emoji/7/keyboard.xhdpi"), 1u);
    EXPECT_EQ(requestCount("/emoji/12/"), 0u);
    emoji().saveRightNow();
    EXPECT_EQ(emoji().completedPackIdsForTesting(), (std::vector<std::string>{"12", "7"}));
}

TEST_F(EmojiCatalogueTest, AMissingEmojiDownloadsItsPackOnDemandOnce) {
    NotificationCounter sprites(kHXEmojiSpritesReadyNotification);
    // The delay keeps the first download running while the second lookup asks for the same pack.
    // Both lookups return nothing at once instead of waiting, and they share one download.
    emulator->delayNext(300, 1, "/emoji/12/keyboard");
    EXPECT_FALSE(emoji().emojiForPackIdEmojiIndex("12", 3));
    EXPECT_FALSE(emoji().emojiForPackIdEmojiIndex("12", 4));
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 1u);
    ASSERT_TRUE(waitUntil([&] { return sprites.count() == 1; }, 60));
    EXPECT_EQ(sprites.strings(), std::vector<std::string>{"12"});
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(requestCount("/emoji/12/keyboard.xhdpi.80x80.png"), 1u);
    auto image = emoji().emojiForPackIdEmojiIndex("12", 3);
    ASSERT_TRUE(image);
    // The cell is 80 pixels wide and the image has scale 2, so it measures 40 points.
    EXPECT_DOUBLE_EQ(image->size().width, 40);
    // An on-demand download does not enter the started list, which is kept for packs started by a
    // catalogue fetch.
    EXPECT_TRUE(emoji().startedPackIdsForTesting().empty());
}

TEST_F(EmojiCatalogueTest, FailedOnDemandDownloadsWithNothingStartedReportFailure) {
    emulator->failNext(1, 404, "/emoji/55/");
    EXPECT_FALSE(emoji().emojiForPackIdEmojiIndex("55", 0));
    ASSERT_TRUE(settleDownloads());
    // The failure is reported here because no catalogue fetch had started a pack, unlike in the
    // failed-sheet test above, where the same question gives false.
    EXPECT_TRUE(emoji().hasFailedDownloads());
    emoji().clearEverything();
    EXPECT_FALSE(emoji().hasFailedDownloads());
}

TEST_F(EmojiCatalogueTest, ARunningDownloadBlocksItsURLUntilTheDownloadsAreCleared) {
    NotificationCounter sprites(kHXEmojiSpritesReadyNotification);
    // Holds the first request open, so that the second call finds its URL still in progress and is
    // ignored.
    emulator->delayNext(500, 1, "/emoji/12/keyboard");
    emoji().downloadEmojiSpriteAtURLStringForPackId(sheetURL(12, "keyboard"), "12");
    emoji().downloadEmojiSpriteAtURLStringForPackId(sheetURL(12, "keyboard"), "12");
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 1u);
    // Clearing forgets the running download, which frees its URL for a new one, but does not stop
    // it: two announcements and two requests are expected below.
    emoji().clearCurrentDownloads();
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 0u);
    emoji().downloadEmojiSpriteAtURLStringForPackId(sheetURL(12, "keyboard"), "12");
    ASSERT_TRUE(waitUntil([&] { return sprites.count() == 2; }, 60));
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(requestCount("/emoji/12/keyboard"), 2u);
    // Nothing is downloaded without a URL or a pack.
    emoji().downloadEmojiSpriteAtURLStringForPackId("", "12");
    emoji().downloadEmojiSpriteAtURLStringForPackId(sheetURL(12, "keyboard"), "");
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 0u);
}

TEST_F(EmojiCatalogueTest, ClearEverythingLeavesNothingButTheNamesAndTheCatalogue) {
    fetchUntilReady();
    emoji().addEmojiToRecent("12", 3);
    // Puts a file at this path so that its removal can be seen. The save after it brings the
    // recent emoji to disk, so the reset has saved state to remove as well as what is in memory.
    ASSERT_TRUE(FileSystem::writeAtomically(HXEmojiManager::completedKeyboardSpritesPath(), std::string("old")));
    emoji().saveRightNow();

    emoji().clearEverything();
    EXPECT_EQ(folderEntries(folder()), (std::vector<std::string>{"highlightedIcon-kHXEmojiRecentEmoji", "icon-kHXEmojiRecentEmoji"}));
    EXPECT_FALSE(FileSystem::fileExists(HXEmojiManager::completedKeyboardSpritesPath()));
    EXPECT_TRUE(emoji().emojiPacksIds().empty());
    EXPECT_FALSE(emoji().emojiForPackId("12"));
    EXPECT_TRUE(emoji().recentlyUsedEmoji().empty());
    EXPECT_TRUE(emoji().startedPackIdsForTesting().empty());
    EXPECT_TRUE(emoji().completedPackIdsForTesting().empty());
    EXPECT_FALSE(emoji().emojiForKey("12-3-emoji-2.000000"));
    // With the recorded stamps gone, even the unchanged stamp counts as newer. The last fetch of
    // this test relies on this to download packs the service has not changed.
    EXPECT_TRUE(emoji().isTimestampNewerThanLastSpritesProcessedForPackId(1700000000, "12"));
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("12", 0), "trail friend 1");
    EXPECT_EQ(emoji().allPowerups().size(), 3u);

    // What a relaunch reads is the same empty state: no pack cut but the recent tab's icon.
    HXEmojiManager::resetForTesting();
    EXPECT_TRUE(emoji().recentlyUsedEmoji().empty());
    EXPECT_EQ(cutInlineSprites(), std::vector<std::string>{});
    EXPECT_EQ(cutIconSprites(), std::vector<std::string>{kHXEmojiRecentEmoji});
    EXPECT_FALSE(emoji().emojiForPackId("12"));
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("12", 0), "trail friend 1");

    // The next fetch builds every pack again.
    emulator->clearPosted();
    fetchUntilReady();
    EXPECT_EQ(requestCount("/emoji/12/keyboard.xhdpi"), 1u);
    EXPECT_EQ(emoji().emojiPacksIds(), (std::vector<std::string>{"7", "12"}));
}

}  // namespace
