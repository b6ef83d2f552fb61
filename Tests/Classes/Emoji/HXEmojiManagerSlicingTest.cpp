// Cutting sprite sheets into per-emoji and icon files, checked in pixels; the sheet checks; the
// reuse of files from an earlier run; the recent tab's icon at first launch.
#include "Tests/Classes/Emoji/EmojiTestSupport.h"
#include "Tests/Support/HeldQueue.h"

using namespace EmojiTest;

namespace {

// Feeds drawn sprite sheets to the emoji manager and checks the files it cuts from them. A sheet
// is one column of square cells, and each cell's colour is worked out from the pack, the cell and
// the kind of sheet, so a colour check tells which sheet and cell a file came from. Processing a
// sheet writes the files and records the pack as cut. resetForTesting stands for a relaunch that
// finds the same folder again.
class EmojiSlicingTest : public EmojiManagerTest {};

TEST_F(EmojiSlicingTest, FirstLaunchMakesTheFolderAndCutsTheRecentTabIcon) {
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
    auto names = folderEntries(folder());
    EXPECT_EQ(names, (std::vector<std::string>{"highlightedIcon-kHXEmojiRecentEmoji", "icon-kHXEmojiRecentEmoji"}));
    // 40 points at scale 2: 80-pixel cells.
    auto normal = readPicture(file("icon-kHXEmojiRecentEmoji"));
    EXPECT_EQ(normal.width, 80);
    EXPECT_EQ(normal.height, 80);
    auto icon = emoji().iconForPackId(kHXEmojiRecentEmoji);
    ASSERT_TRUE(icon);
    EXPECT_DOUBLE_EQ(icon->size().width, 40);
    EXPECT_TRUE(emoji().highlightedIconForPackId(kHXEmojiRecentEmoji));
    // The recent tab counts as an icon sheet already cut, yet it is no pack: the list of pack ids
    // below stays empty.
    EXPECT_EQ(cutIconSprites(), std::vector<std::string>{kHXEmojiRecentEmoji});
    EXPECT_TRUE(emoji().emojiPacksIds().empty());
    EXPECT_TRUE(emoji().recentlyUsedEmoji().empty());
}

TEST_F(EmojiSlicingTest, TheRecentTabsIconsServeAtOnceWhileTheirFilesAreOnTheirWay) {
    removeEmojiFiles();
    {
        // Holding the writer keeps the cut icons off the disk for the length of this scope. The
        // files are checked after the closing brace, once the queue is free to write them.
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        // A first launch cuts the icons on this thread and returns while the writer is held.
        HXEmojiManager::resetForTesting();
        EXPECT_FALSE(std::filesystem::exists(file("icon-kHXEmojiRecentEmoji")));
        // Answered from memory, and then from the bytes on their way to the file.
        ASSERT_TRUE(emoji().iconForPackId(kHXEmojiRecentEmoji));
        emoji().clearMemoryCache();
        auto icon = emoji().highlightedIconForPackId(kHXEmojiRecentEmoji);
        ASSERT_TRUE(icon);
        EXPECT_DOUBLE_EQ(icon->size().width, 40);
        EXPECT_DOUBLE_EQ(icon->scale(), 2);
    }
    EXPECT_EQ(folderEntries(folder()), (std::vector<std::string>{"highlightedIcon-kHXEmojiRecentEmoji", "icon-kHXEmojiRecentEmoji"}));
    EXPECT_EQ(readPicture(file("highlightedIcon-kHXEmojiRecentEmoji")).width, 80);
}

TEST_F(EmojiSlicingTest, AnEmojiSheetIsCutIntoOneFilePerWholeCell) {
    // A cell is as tall as the sheet is wide, so 2030 / 80 gives 25 whole cells and the last 30
    // rows are dropped. Both cases must give indexes 0 to 24.
    struct Case {
        int extraRows;
        int cells;
    } cases[] = {{0, 25}, {30, 25}};  // 80 x 2000 and 80 x 2030
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extraRows);
        // Files from the case before would be kept rather than cut again, so without this clean
        // start the second sheet could pass on the first one's output.
        removeEmojiFiles();
        HXEmojiManager::resetForTesting();
        emoji().processEmojiSpriteWithPackId(drawSheet(5, 25, 80, false, c.extraRows), "5");
        auto keys = emoji().emojiForPackId("5");
        ASSERT_TRUE(keys);
        ASSERT_EQ(keys->size(), static_cast<size_t>(c.cells));
        for (int i = 0; i < c.cells; ++i) {
            EXPECT_EQ((*keys)[static_cast<size_t>(i)], "5-" + std::to_string(i) + "-emoji-2.000000");
            expectCell(file((*keys)[static_cast<size_t>(i)]), 80, cellColour(5, i, false));
        }
        EXPECT_FALSE(FileSystem::fileExists(file("5-25-emoji-2.000000")));
        EXPECT_EQ(cutInlineSprites(), std::vector<std::string>{"5"});
        // Read back at the screen's scale: 80 pixels show as 40 points.
        auto image = emoji().emojiForKey((*keys)[3]);
        ASSERT_TRUE(image);
        EXPECT_DOUBLE_EQ(image->size().width, 40);
        EXPECT_DOUBLE_EQ(image->scale(), 2);
    }
}

TEST_F(EmojiSlicingTest, ASheetAtScaleTwoIsCutInItsOwnPixels) {
    // 40 x 120 points at scale 2: three cells of 80 pixels.
    emoji().processEmojiSpriteWithPackId(drawSheet(6, 3, 80, false, 0, 2), "6");
    // The cell side is the width in pixels, 40 points x 2 = 80, and 240 / 80 gives three cells.
    // Taking the side in points would cut 40-pixel pieces out of the cells.
    auto keys = emoji().emojiForPackId("6");
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 3u);
    for (int i = 0; i < 3; ++i) expectCell(file((*keys)[static_cast<size_t>(i)]), 80, cellColour(6, i, false));
}

TEST_F(EmojiSlicingTest, IconSheetsWriteTheNormalAndOneHighlightedIcon) {
    struct Case {
        const char* pack;
        int cells;
        bool highlighted;
    } cases[] = {{"8", 2, true}, {"9", 3, true}, {"10", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        int pack = std::stoi(c.pack);
        emoji().processIconSpriteWithPackId(drawSheet(pack, c.cells, 80, true), c.pack);
        expectCell(file(std::string("icon-") + c.pack), 80, cellColour(pack, 0, true));
        EXPECT_EQ(FileSystem::fileExists(file(std::string("highlightedIcon-") + c.pack)), c.highlighted);
        // The highlighted icon is the second cell; a third cell is skipped.
        if (c.highlighted) expectCell(file(std::string("highlightedIcon-") + c.pack), 80, cellColour(pack, 1, true));
        auto ids = cutIconSprites();
        EXPECT_NE(std::find(ids.begin(), ids.end(), c.pack), ids.end());
        ASSERT_TRUE(emoji().iconForPackId(c.pack));
    }
}

TEST_F(EmojiSlicingTest, AnIconFileIsNeverDrawnAgain) {
    emoji().processIconSpriteWithPackId(drawSheet(8, 2, 80, true), "8");
    // The second sheet goes in under the same id but in pack 3's colours, so the checks below
    // would fail if either file had been written over.
    emoji().processIconSpriteWithPackId(drawSheet(3, 2, 80, true), "8");
    expectCell(file("icon-8"), 80, cellColour(8, 0, true));
    expectCell(file("highlightedIcon-8"), 80, cellColour(8, 1, true));
}

TEST_F(EmojiSlicingTest, SheetsWithoutAWholeCellOrOverTheLimitsAreNotCut) {
    struct Case {
        const char* name;
        // In turn: 79 / 80 gives no whole cell, a cell side of 600 pixels is over the limit, and
        // so are 1100 cells of one pixel. A null sheet must be taken as nothing to cut.
        std::shared_ptr<UIImage> sheet;
    } cases[] = {
        {"shorter than one cell", drawSheet(4, 0, 80, false, 79)},
        {"cells wider than the limit", drawSheet(4, 2, 600, false)},
        {"more cells than the limit", drawSheet(4, 1100, 1, false)},
        {"no sheet", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emoji().processEmojiSpriteWithPackId(c.sheet, "4");
        emoji().processIconSpriteWithPackId(c.sheet, "4");
        EXPECT_FALSE(emoji().emojiForPackId("4"));
        EXPECT_TRUE(cutInlineSprites().empty());
        auto icons = cutIconSprites();
        EXPECT_EQ(std::find(icons.begin(), icons.end(), "4"), icons.end());
    }
    EXPECT_EQ(folderEntries(folder()).size(), 2u);  // the recent tab's icons only
}

TEST_F(EmojiSlicingTest, PackIdsThatCouldLeaveTheFolderAreRefused) {
    // The id 12-3 has no path characters but is refused too: a dash ends the pack id inside a key,
    // so 12-3-0-emoji would read back as pack 12, index 3.
    for (const char* packId : {"../evil", "a/b", "", "12-3", "..", "x y"}) {
        SCOPED_TRACE(packId);
        emoji().processEmojiSpriteWithPackId(drawSheet(1, 2, 80, false), packId);
        emoji().processIconSpriteWithPackId(drawSheet(1, 2, 80, true), packId);
        // Asking for a missing image by pack and index normally starts a download; the zero count
        // below shows that a refused id does not get that far.
        EXPECT_FALSE(emoji().emojiForPackIdEmojiIndex(packId, 0));
    }
    EXPECT_FALSE(FileSystem::fileExists(FileSystem::documentsDirectory() + "/evil-0-emoji-2.000000"));
    EXPECT_EQ(folderEntries(folder()).size(), 2u);
    EXPECT_EQ(emoji().downloadsInProgressForTesting(), 0u);
    EXPECT_EQ(emoji().pathForEmojiKey("../hxEmojiReferences"), "");
    EXPECT_EQ(emoji().pathForEmojiKey("a/b"), "");
}

TEST_F(EmojiSlicingTest, AfterARelaunchFilesOfTheEarlierRunAreKeptAndTheKeyListReplaced) {
    emoji().processEmojiSpriteWithPackId(drawSheet(5, 3, 80, false), "5");
    emoji().saveRightNow();
    HXEmojiManager::resetForTesting();
    // A newer sheet of the same pack with more cells, drawn in other colours.
    emoji().processEmojiSpriteWithPackId(drawSheet(11, 5, 80, false), "5");
    auto keys = emoji().emojiForPackId("5");
    ASSERT_TRUE(keys);
    // The list follows the newer sheet while files that exist are skipped, so the pack ends up
    // mixed: cells 0 to 2 keep pack 5's colours, and cells 3 and 4 have pack 11's.
    EXPECT_EQ(keys->size(), 5u);
    for (int i = 0; i < 3; ++i) expectCell(file((*keys)[static_cast<size_t>(i)]), 80, cellColour(5, i, false));
    for (int i = 3; i < 5; ++i) expectCell(file((*keys)[static_cast<size_t>(i)]), 80, cellColour(11, i, false));
}

}  // namespace
