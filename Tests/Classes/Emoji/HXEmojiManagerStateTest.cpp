// The state files (round trips, damaged and ill-shaped files), the debounced save, readiness,
// keys, lookups, names, titles, stamps and the recent list.
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/PropertyListFile.h"

#include <fstream>

using namespace EmojiTest;

namespace {

// Checks what the manager remembers between runs and how it answers lookups. The tests put state
// in through the process, save and add calls, or write the state files directly, and read it back
// through the getters. Where a relaunch matters, saveRightNow writes the files and resetForTesting
// then stands for a new run that reads them, so the save has to come first.
class EmojiStateTest : public EmojiManagerTest {
protected:
    // A catalogue item without sprite descriptors: processing it starts no download.
    static nlohmann::json item(int pack, nlohmann::json stamp, nlohmann::json names = nullptr) {
        nlohmann::json meta = {{"pack_id", pack}};
        if (!names.is_null()) meta["transliterations"] = names;
        return {{"id", "p" + std::to_string(pack)}, {"type", "emoji"}, {"updated_at", stamp}, {"name", "Pack"}, {"meta", meta}};
    }
};

TEST_F(EmojiStateTest, EveryStateFileSurvivesARelaunch) {
    emoji().processEmojiPowerupDictionary(item(5, 100, {"one", "two"}));
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 2, 80, false), "5");
    emoji().processIconSpriteWithPackId(drawSheet(5, 2, 80, true), "5");
    emoji().saveTimestampForIconsInPackId(100, "5");
    emoji().saveTimestampForSpritesInPackId("2014-01-02", "5");
    // Index 1 goes in first, so after the relaunch index 0 must lead; this proves that the order
    // is stored as well as the entries.
    emoji().addEmojiToRecent("5", 1);
    emoji().addEmojiToRecent("5", 0);
    emoji().saveRightNow();

    HXEmojiManager::resetForTesting();
    EXPECT_EQ(emoji().emojiForPackId("5"), (std::vector<std::string>{"5-0-emoji-2.000000", "5-1-emoji-2.000000"}));
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("5", 1), "two");
    EXPECT_EQ(cutInlineSprites(), std::vector<std::string>{"5"});
    EXPECT_EQ(cutIconSprites(), (std::vector<std::string>{"5", kHXEmojiRecentEmoji}));
    EXPECT_FALSE(emoji().isTimestampNewerThanLastIconProcessedForPackId(100, "5"));
    EXPECT_TRUE(emoji().isTimestampNewerThanLastIconProcessedForPackId(101, "5"));
    EXPECT_FALSE(emoji().isTimestampNewerThanLastSpritesProcessedForPackId("2014-01-02", "5"));
    auto recent = emoji().recentlyUsedEmoji();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0], (nlohmann::json{{"pack_id", "5"}, {"index", 0}, {"key", "5-0-emoji-2.000000"}}));
    EXPECT_EQ(recent[1]["index"], 1);
    // What started in the earlier run is not started in this one.
    EXPECT_TRUE(emoji().startedPackIdsForTesting().empty());
    // The old keyboard-sprite list is never written.
    EXPECT_FALSE(FileSystem::fileExists(HXEmojiManager::completedKeyboardSpritesPath()));
}

TEST_F(EmojiStateTest, DamagedStateFilesAreMovedAsideAndReadAsEmpty) {
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 2, 80, false), "5");
    emoji().addEmojiToRecent("5", 0);
    emoji().saveRightNow();
    const std::vector<std::string> paths = {
        HXEmojiManager::emojiReferencesSavePath(), HXEmojiManager::emojiTransliterationsSavePath(),
        HXEmojiManager::recentEmojiListSavePath(), HXEmojiManager::completedIconSpritesPath(),
        HXEmojiManager::completedInlineSpritesPath(), HXEmojiManager::emojiLastUpdatedPath()};
    for (const auto& path : paths) ASSERT_TRUE(FileSystem::writeAtomically(path, std::string("\x01not a property list")));
    HXEmojiManager::resetForTesting();
    // A bad file is moved to its damaged path rather than deleted, which keeps its bytes and
    // leaves the real path free for the next save.
    for (const auto& path : paths) EXPECT_TRUE(FileSystem::fileExists(PropertyListFile::damagedPath(path))) << path;
    EXPECT_FALSE(emoji().emojiForPackId("5"));
    EXPECT_TRUE(emoji().recentlyUsedEmoji().empty());
    EXPECT_TRUE(cutInlineSprites().empty());
    // The next save writes sound files again.
    emoji().addEmojiToRecent("5", 1);
    emoji().saveRightNow();
    HXEmojiManager::resetForTesting();
    EXPECT_EQ(emoji().recentlyUsedEmoji().size(), 1u);
}

TEST_F(EmojiStateTest, FilesOfAnotherShapeAreLeftOutEntryByEntry) {
    auto write = [](const std::string& path, const nlohmann::json& value) {
        // An ASSERT inside a lambda leaves just the lambda, so a failed write is reported but the
        // test runs on.
        ASSERT_TRUE(PropertyListFile::write(ArchiveValue::fromJSON(value), path));
    };
    // Keys are stored under the pack id, in an inner dictionary under the same id again. Pack 5
    // keeps its text key and loses the number 7, pack 6 is dropped because its inner entry is
    // named "other", and pack 7 has no inner dictionary.
    write(HXEmojiManager::emojiReferencesSavePath(),
          {{"5", {{"5", {"5-0-emoji-2.000000", 7}}}}, {"6", {{"other", {"x"}}}}, {"7", "not a dictionary"}});
    // One of three entries survives: the second holds its pack_id as a number where text is
    // required, and the third is no dictionary.
    write(HXEmojiManager::recentEmojiListSavePath(),
          {{{"pack_id", "5"}, {"index", 0}, {"key", "k"}}, {{"pack_id", 5}, {"index", 0}, {"key", "k"}}, "text"});
    // Here a dictionary stands where a list is expected, and below a list where a dictionary is
    // expected; both files are read as empty.
    write(HXEmojiManager::completedInlineSpritesPath(), {{"a", 1}});
    write(HXEmojiManager::emojiTransliterationsSavePath(), {1, 2, 3});
    std::filesystem::create_directories(HXEmojiManager::emojiLastUpdatedPath());  // a folder, not a file
    HXEmojiManager::resetForTesting();
    EXPECT_EQ(emoji().emojiForPackId("5"), std::vector<std::string>{"5-0-emoji-2.000000"});
    EXPECT_FALSE(emoji().emojiForPackId("6"));
    EXPECT_FALSE(emoji().emojiForPackId("7"));
    EXPECT_EQ(emoji().recentlyUsedEmoji().size(), 1u);
    EXPECT_TRUE(cutInlineSprites().empty());
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("5", 0), "emoji");
    EXPECT_TRUE(emoji().isTimestampNewerThanLastIconProcessedForPackId(1, "5"));
    std::filesystem::remove_all(HXEmojiManager::emojiLastUpdatedPath());
}

TEST_F(EmojiStateTest, ABurstOfSaveRequestsWritesOnceTwoSecondsAfterTheLast) {
    HuxloTest::ManualClock clock;
    FileSystem::removeItem(HXEmojiManager::recentEmojiListSavePath());
    emoji().addEmojiToRecent("5", 0);
    for (int i = 0; i < 3; ++i) {
        // Each request restarts the two-second wait. Requests at 0, 1.5 and 3.0 s move the write
        // to 2.0, 3.5 and 5.0 s, while the checks fall at 1.5, 3.0 and 4.5 s, so no file is there
        // yet. Without the restart, the write due at 2.0 s would show in the second round.
        emoji().saveEventually();
        clock.advance(1.5);
        // Lets work already handed to the queue finish, so a missing file means that no write was
        // asked for, not that it is late.
        drainImageQueue();
        EXPECT_FALSE(FileSystem::fileExists(HXEmojiManager::recentEmojiListSavePath())) << i;
    }
    clock.advance(0.6);
    drainImageQueue();
    EXPECT_TRUE(FileSystem::fileExists(HXEmojiManager::recentEmojiListSavePath()));
}

TEST_F(EmojiStateTest, ASaveAnnouncesReadinessOnlyWhenEveryStartedPackIsCut) {
    NotificationCounter ready(kHXEmojiReadyNotification);
    emoji().saveRightNow();  // nothing started: no announcement
    // The items have no sprite descriptors, so they mark packs 5 and 6 as started without a
    // download, and the sheets can be handed in directly below.
    emoji().processEmojiPowerupDictionary(item(5, 1));
    emoji().processEmojiPowerupDictionary(item(6, 1));
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 1, 80, false), "5");
    emoji().processIconSpriteWithPackId(drawSheet(5, 2, 80, true), "5");
    emoji().processIconSpriteWithPackId(drawSheet(6, 2, 80, true), "6");
    emoji().saveRightNow();
    // The announcement arrives later, so the run loop gets time to deliver a wrong one before the
    // count is checked.
    HuxloTest::runFor(0.05);
    EXPECT_EQ(ready.count(), 0);
    // Pack 5 has both its sheets cut. Pack 6 has its icons but no emoji sheet, and that one gap
    // holds back the announcement.
    EXPECT_EQ(emoji().completedPackIdsForTesting(), std::vector<std::string>{"5"});
    // A listed pack may still lack its emoji sheet.
    EXPECT_EQ(emoji().emojiPacksIds(), std::vector<std::string>{});  // not in the catalogue
    emoji().processEmojiSpriteWithPackId(drawSheet(6, 1, 80, false), "6");
    emoji().saveRightNow();
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return ready.count() == 1; }));
    EXPECT_EQ(ready.senders()[0], &emoji());
    emoji().saveRightNow();  // every later save announces again
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return ready.count() == 2; }));
}

TEST_F(EmojiStateTest, ProcessingMarksThePackStartedAndKeepsTheFirstNames) {
    emoji().processEmojiPowerupDictionary(item(5, 1, {"a"}));
    emoji().processEmojiPowerupDictionary(item(5, 2, {"b", "c"}));
    // The second item has a newer stamp and a longer list, yet the first names stay. The pack is
    // listed as started once although it was processed twice.
    EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex("5", 0), "a");
    EXPECT_EQ(emoji().startedPackIdsForTesting(), std::vector<std::string>{"5"});
    // A pack id that is no number is not processed.
    auto bad = item(6, 1);
    // The catalogue must give pack_id as a number, the reverse of the recent list, where the id is
    // stored as text.
    bad["meta"]["pack_id"] = "6";
    emoji().processEmojiPowerupDictionary(bad);
    EXPECT_EQ(emoji().startedPackIdsForTesting(), std::vector<std::string>{"5"});
}

TEST_F(EmojiStateTest, StampsCompareByTheirNaturalOrder) {
    // With no stored stamp, the given one is newer. Numbers compare by value and texts in
    // character order, which puts year-first dates in order of time. When a number is stored and a
    // text is given, the text counts as newer, whether it reads as a number or not.
    struct Case {
        nlohmann::json stored;
        nlohmann::json given;
        bool newer;
    } cases[] = {
        {nullptr, 5, true},        {10, 10, false},          {10, 11, true},
        {10, 9, false},            {10.5, 10.25, false},     {"2014-01-02", "2014-01-03", true},
        {"2014-01-02", "2014-01-02", false}, {"b", "a", false}, {100, "200", true},
        {100, "soon", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump() + " " + c.given.dump());
        HXEmojiManager::resetForTesting();
        // The stamp file is removed between two resets, so the manager made by the second one
        // starts without the stamp of the case before.
        FileSystem::removeItem(HXEmojiManager::emojiLastUpdatedPath());
        HXEmojiManager::resetForTesting();
        emoji().saveTimestampForSpritesInPackId(c.stored, "5");
        EXPECT_EQ(emoji().isTimestampNewerThanLastSpritesProcessedForPackId(c.given, "5"), c.newer);
        // The icon stamp is kept apart.
        EXPECT_TRUE(emoji().isTimestampNewerThanLastIconProcessedForPackId(c.given, "5"));
    }
    EXPECT_EQ(HXEmojiManager::iconKeyForLastUpdatedPack("12"), "icon-12");
    EXPECT_EQ(HXEmojiManager::spritesKeyForLastUpdatedPack("12"), "sprites-12");
}

TEST_F(EmojiStateTest, KeysFollowThePackTheIndexAndTheScreenScale) {
    // The scale is part of the key, printed with six decimals, so cells cut for one screen scale
    // are not found under another.
    EXPECT_EQ(emoji().keyForEmojiPackEmojiIndex("7", 0), "7-0-emoji-2.000000");
    EXPECT_EQ(emoji().keyForEmojiPackEmojiIndex("12", 3), "12-3-emoji-2.000000");
    UIScreen::mainScreen()->setScale(1);
    EXPECT_EQ(emoji().keyForEmojiPackEmojiIndex("7", 0), "7-0-emoji-1.000000");
    UIScreen::mainScreen()->setScale(2);
    EXPECT_EQ(emoji().keyForIconForPackIdIsHighlightedIcon("12", false), "icon-12");
    EXPECT_EQ(emoji().keyForIconForPackIdIsHighlightedIcon("12", true), "highlightedIcon-12");
    EXPECT_EQ(emoji().pathForEmojiKey("12-3-emoji-2.000000"), folder() + "/12-3-emoji-2.000000");
    EXPECT_EQ(emoji().pathForIconForPackIdIsHighlightedIcon("12", true), folder() + "/highlightedIcon-12");

    // The text before the first dash is the pack id, and the part after it the index. Without a
    // dash the whole text is the id; empty text gives no id. An index that is missing or no number
    // reads as 0, which cannot be told apart from a real index 0.
    struct Split {
        const char* key;
        std::optional<std::string> packId;
        long long index;
    } splits[] = {
        {"12-3-emoji-2.000000", "12", 3}, {"plain", "plain", 0}, {"", std::nullopt, 0}, {"7-x-emoji", "7", 0},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(emoji().packIdForKey(s.key), s.packId);
        EXPECT_EQ(emoji().packIndexForKey(s.key), s.index);
    }
}

TEST_F(EmojiStateTest, AnEmojiImageComesFromMemoryThenFromItsFile) {
    EXPECT_FALSE(emoji().emojiForKey("5-0-emoji-2.000000"));
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 1, 80, false), "5");
    auto first = emoji().emojiForKey("5-0-emoji-2.000000");
    ASSERT_TRUE(first);
    EXPECT_EQ(emoji().emojiForKey("5-0-emoji-2.000000"), first);  // kept in memory
    emoji().clearMemoryCache();
    auto again = emoji().emojiForKey("5-0-emoji-2.000000");
    ASSERT_TRUE(again);
    // The earlier image is still held here, so its address cannot have been used again, and a
    // different pointer proves that the image was made anew.
    EXPECT_NE(again, first);
    EXPECT_DOUBLE_EQ(again->size().width, 40);
}

TEST_F(EmojiStateTest, AStoredEmojiRowNamesItsKeyAndImage) {
    HXDataManager::resetForTesting();
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    ASSERT_TRUE(context);
    auto row = HXEmoji::insertInManagedObjectContext(context);
    row->setPackId(std::string("5"));
    row->setEmojiIndexValue(0);
    EXPECT_EQ(emoji().keyForEmojiObject(*row), "5-0-emoji-2.000000");
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 1, 80, false), "5");
    EXPECT_TRUE(emoji().emojiForEmojiObject(*row));
    emoji().addEmojiToRecent(*row);
    EXPECT_EQ(emoji().recentlyUsedEmoji()[0]["key"], "5-0-emoji-2.000000");
    HXDataManager::resetForTesting();
}

TEST_F(EmojiStateTest, NamesComeFromThePackOrTheGenericHint) {
    emoji().processEmojiPowerupDictionary(item(5, 1, {"wave", "grin"}));
    struct Case {
        const char* pack;
        long long index;
        const char* name;
    } cases[] = {{"5", 0, "wave"}, {"5", 1, "grin"}, {"5", 2, "emoji"}, {"5", -1, "emoji"}, {"6", 0, "emoji"}};
    // Index 2 is one past the two names and -1 lies before them; both give the generic word, as
    // does pack 6, which has no names.
    for (const auto& c : cases) {
        EXPECT_EQ(emoji().transliterationForEmojiPackEmojiIndex(c.pack, c.index), c.name) << c.pack << " " << c.index;
    }
}

TEST_F(EmojiStateTest, TheRecentListHoldsEachEmojiOnceMostRecentFirst) {
    emoji().addEmojiToRecent("5", 1);
    emoji().addEmojiToRecent("5", 2);
    emoji().addEmojiToRecent("5", 1);
    auto recent = emoji().recentlyUsedEmoji();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0]["index"], 1);
    EXPECT_EQ(recent[1]["index"], 2);
}

TEST_F(EmojiStateTest, TheRecentListKeepsSeventeenOnAPhoneAndFiftyNineOnAPad) {
    struct Case {
        UIUserInterfaceIdiom idiom;
        size_t limit;
    } cases[] = {{UIUserInterfaceIdiomPhone, 17}, {UIUserInterfaceIdiomPad, 59}};
    auto* device = UIDevice::currentDevice();
    auto before = device->userInterfaceIdiom();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        device->setSimulatedIdiom(c.idiom);
        // Answers about the device are remembered, so they must be dropped after the idiom
        // changes, or the old limit could still apply.
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        FileSystem::removeItem(HXEmojiManager::recentEmojiListSavePath());
        HXEmojiManager::resetForTesting();
        // One more than the limit goes in: on a phone, indexes 0 to 17 make 18 adds, so index 0
        // falls off and 17 down to 1 remain.
        for (size_t i = 0; i <= c.limit; ++i) emoji().addEmojiToRecent("5", static_cast<long long>(i));
        auto recent = emoji().recentlyUsedEmoji();
        ASSERT_EQ(recent.size(), c.limit);
        EXPECT_EQ(recent.front()["index"], c.limit);  // the newest
        EXPECT_EQ(recent.back()["index"], 1);         // index 0, the oldest, went
    }
    device->setSimulatedIdiom(before);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
}

TEST_F(EmojiStateTest, TitlesComeFromTheCatalogueOrTheDefault) {
    EXPECT_EQ(emoji().titleForPackId(kHXEmojiRecentEmoji), "Recent");
    // Pack 42 is not in the catalogue, so its title is built from its id and its dictionary is a
    // JSON null, which a caller can test for.
    EXPECT_EQ(emoji().titleForPackId("42"), "Pack 42");
    EXPECT_TRUE(emoji().powerupDictionaryForPackId("42").is_null());
    EXPECT_FALSE(emoji().hasFailedDownloads());
}

}  // namespace
