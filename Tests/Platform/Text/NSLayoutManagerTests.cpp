/*
 * Runs a layout manager between a text storage and a text container and checks its mapping between
 * characters and glyphs, its line geometry, its drawing and its updates after edits. Text goes
 * into the storage, which passes changes on to the attached manager; the manager lays the text out
 * in the container's width when it is asked for counts, indexes or rectangles. One glyph index
 * stands for a whole user-visible character, so glyph and character numbers drift apart after the
 * first emoji or combining mark. Two subclasses override the drawing call to see which glyphs are
 * drawn or left out, and the last test compares a manager that has lived through many edits with a
 * new one for each step.
 */
#include "Platform/Text/NSLayoutManager.h"
#include "Platform/Text/NSTextContainer.h"
#include "Platform/Text/NSTextStorage.h"

#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds all three parts for the length of a test and wires them up: the container goes to the
// manager, the manager to the storage. The width is 200 points and the height has no limit, so
// text wraps but is not cut.
struct Stack {
    std::shared_ptr<NSTextStorage> storage = NSTextStorage::create();
    std::shared_ptr<NSLayoutManager> manager = std::make_shared<NSLayoutManager>();
    std::shared_ptr<NSTextContainer> container = NSTextContainer::create({200, NSTextContainer::kUnlimitedHeight});
    Stack() {
        manager->addTextContainer(container);
        storage->addLayoutManager(manager);
    }
    void set(const std::string& s) {
        // Replaces the whole text, so one stack can be used for several texts in turn.
        storage->setAttributedString(NSAttributedString(s, {{NSFontAttributeName, UIFont::systemFontOfSize(17)}}));
    }
};

// A layout manager that records which glyphs it was asked to draw.
class RecordingManager : public NSLayoutManager {
public:
    std::vector<NSRange> drawn;
    void drawGlyphsForGlyphRangeAtPoint(NSRange glyphs, CGPoint origin, CGContext& ctx) override {
        // Noting the range is not enough: the base class must still draw, since the test also
        // counts pixels.
        drawn.push_back(glyphs);
        NSLayoutManager::drawGlyphsForGlyphRangeAtPoint(glyphs, origin, ctx);
    }
};

TEST(NSLayoutManager, GlyphsAreClustersSoIndexesDifferFromCharacters) {
    Stack s;
    // "a", an emoji as a surrogate pair, "e" with a combining acute, a flag (two pairs), "\n", "b".
    s.set("a\xF0\x9F\x98\x80" "e\xCC\x81" "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" "\nb");
    ASSERT_EQ(s.storage->length(), 1u + 2 + 2 + 4 + 1 + 1);
    EXPECT_EQ(s.manager->numberOfGlyphs(), 6u);
    // All units of a cluster give the same glyph: 5 and 8 both lie in the four-unit flag, glyph 3.
    // Index 11, the text's length, maps to 6, the number of glyphs.
    struct Case { NSUInteger ch, glyph; } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {10, 5}, {11, 6}};
    for (auto c : cases) EXPECT_EQ(s.manager->glyphIndexForCharacterAtIndex(c.ch), c.glyph) << c.ch;
    EXPECT_EQ(s.manager->characterIndexForGlyphAtIndex(3), 5u);
    EXPECT_EQ(s.manager->characterIndexForGlyphAtIndex(6), 11u);
    NSRange actual{};
    // {2, 2} starts in the middle of the emoji and ends in the middle of the accented "e". It
    // touches clusters 1 and 2, which hold characters 1 to 4, so the actual range is {1, 4}.
    EXPECT_EQ(s.manager->glyphRangeForCharacterRange({2, 2}, &actual), (NSRange{1, 2}));
    EXPECT_EQ(actual, (NSRange{1, 4})) << "widened to whole clusters";
    // Glyphs 3 and 4 are the flag with four units and the line break with one: five characters
    // from 5.
    EXPECT_EQ(s.manager->characterRangeForGlyphRange({3, 2}), (NSRange{5, 5}));
}

TEST(NSLayoutManager, EditsInvalidateAndLinesFollowTheContainerWidth) {
    Stack s;
    s.set("one two three four five six seven eight nine ten eleven twelve");
    CGRect used = s.manager->usedRectForTextContainer(s.container.get());
    NSRange first{};
    CGRect frag = s.manager->lineFragmentRectForGlyphAtIndex(0, &first);
    // The fragment is as wide as the container, whatever the text in it needs; the used rectangle
    // below is measured by the text.
    EXPECT_EQ(frag.size.width, 200);
    EXPECT_GT(first.length, 0u);
    EXPECT_LT(NSMaxRange(first), s.manager->numberOfGlyphs()) << "wraps";
    EXPECT_LE(used.size.width, 200);
    s.container->setSize({1000, NSTextContainer::kUnlimitedHeight});
    // A new container width must discard the lines already laid out: at 1000 points the text needs
    // fewer of them, so the height shrinks.
    EXPECT_LT(s.manager->usedRectForTextContainer(s.container.get()).size.height, used.size.height);
    s.storage->replaceCharactersInRangeWithString({0, 3}, "1");
    // In this plain text each character is one glyph, so the two counts agree only if the glyphs
    // were found again after the edit.
    EXPECT_EQ(s.manager->numberOfGlyphs(), s.storage->length());
    // The glyphs of a word lie after the line padding.
    CGRect r = s.manager->boundingRectForGlyphRangeInTextContainer({0, 1}, s.container.get());
    EXPECT_NEAR(r.origin.x, 5, 0.5);
    EXPECT_GT(r.size.width, 0);
}

TEST(NSLayoutManager, FinalLineBreakGetsAnExtraFragmentForTheCaret) {
    Stack s;
    s.set("");
    CGRect extra = s.manager->extraLineFragmentRect();
    EXPECT_GT(extra.size.height, 0);
    // With no text the extra fragment is the only line, so it sits at the top and gives the caret
    // its height.
    EXPECT_EQ(extra.origin.y, 0);
    s.set("line\n");
    extra = s.manager->extraLineFragmentRect();
    CGRect first = s.manager->lineFragmentRectForGlyphAtIndex(0);
    // The break itself belongs to the first line; the extra fragment starts directly below that
    // line.
    EXPECT_EQ(extra.origin.y, first.origin.y + first.size.height);
    // Index 5 is the position after the break, so its caret stands on the extra fragment and not
    // at the end of "line".
    EXPECT_EQ(s.manager->caretRectForCharacterIndex(5).origin.y, extra.origin.y);
    EXPECT_GT(s.manager->usedRectForTextContainer(s.container.get()).size.height, first.size.height);
    s.set("line");
    // The fragment of the previous text must not linger once the text no longer ends in a break.
    EXPECT_TRUE(CGRectIsEmpty(s.manager->extraLineFragmentRect()));
}

TEST(NSLayoutManager, PointsMapToGlyphsAndInsertionPoints) {
    Stack s;
    s.set("abc def");
    CGRect d = s.manager->boundingRectForGlyphRangeInTextContainer({4, 1}, s.container.get());
    CGPoint mid{CGRectGetMidX(d), CGRectGetMidY(d)};
    EXPECT_EQ(s.manager->glyphIndexForPointInTextContainer(mid, s.container.get()), 4u);
    // An insertion point goes to the nearer side of the character: just inside the left edge of
    // "d" gives 4, just inside its right edge 5. Far to the right of the line it is the text's
    // length, 7.
    EXPECT_EQ(s.manager->characterIndexForInsertionAtPoint({d.origin.x + 1, mid.y}), 4u);
    EXPECT_EQ(s.manager->characterIndexForInsertionAtPoint({CGRectGetMaxX(d) - 1, mid.y}), 5u);
    EXPECT_EQ(s.manager->characterIndexForInsertionAtPoint({500, mid.y}), 7u);
}

TEST(NSLayoutManager, ASubclassDrawsChosenGlyphRangesOnly) {
    auto storage = NSTextStorage::create();
    auto manager = std::make_shared<RecordingManager>();
    manager->addTextContainer(NSTextContainer::create({300, NSTextContainer::kUnlimitedHeight}));
    storage->addLayoutManager(manager);
    storage->setAttributedString(NSAttributedString("MMMM", {{NSFontAttributeName, UIFont::systemFontOfSize(30)}}));
    auto ctx = CGContext::createBitmapContext(300, 60);
    // Left out: glyph 1.
    manager->drawGlyphsForGlyphRangeAtPoint({0, 1}, {0, 0}, *ctx);
    manager->drawGlyphsForGlyphRangeAtPoint({2, 2}, {0, 0}, *ctx);
    ASSERT_EQ(manager->drawn.size(), 2u);
    auto img = ctx->makeImage();
    // Counts pixels with any ink in the rectangle. Two columns are skipped at either side, so the
    // soft edge of a neighbouring glyph is not taken for ink of this one.
    auto inkIn = [&](CGRect r) {
        int n = 0;
        for (int y = static_cast<int>(r.origin.y); y < CGRectGetMaxY(r); ++y)
            for (int x = static_cast<int>(r.origin.x) + 2; x < CGRectGetMaxX(r) - 2; ++x)
                if (img->pixelAt(x, y).a > 0) ++n;
        return n;
    };
    CGRect g0 = manager->boundingRectForGlyphRangeInTextContainer({0, 1}, nullptr);
    CGRect g1 = manager->boundingRectForGlyphRangeInTextContainer({1, 1}, nullptr);
    EXPECT_GT(inkIn(g0), 20);
    EXPECT_EQ(inkIn(g1), 0);
}

// Leaves one glyph out of every drawing, the way the emoji text view hides placeholders.
class LeavingOutManager : public NSLayoutManager {
public:
    // An index among all glyphs of the text, not a position within the range being drawn.
    NSUInteger hidden = 1;
    void drawGlyphsForGlyphRangeAtPoint(NSRange glyphs, CGPoint origin, CGContext& ctx) override {
        // Stays empty when the range does not hold the hidden glyph; the base class then has
        // nothing to leave out.
        std::vector<NSUInteger> out;
        if (NSLocationInRange(hidden, glyphs)) out.push_back(hidden);
        drawGlyphsForGlyphRangeAtPointLeavingOut(glyphs, origin, ctx, out);
    }
};

TEST(NSLayoutManager, ASubclassLeavingGlyphsOutDrawsLinesWithoutThemToo) {
    auto storage = NSTextStorage::create();
    auto manager = std::make_shared<LeavingOutManager>();
    manager->addTextContainer(NSTextContainer::create({300, NSTextContainer::kUnlimitedHeight}));
    storage->addLayoutManager(manager);
    storage->setAttributedString(NSAttributedString("MMMM\nWWWW", {{NSFontAttributeName, UIFont::systemFontOfSize(30)}}));
    auto ctx = CGContext::createImageContext(CGSizeMake(300, 100), false, 1);   // y down, as the layout's
    // The second line holds no left-out glyph: drawn whole, whether asked alone or with the first.
    manager->drawGlyphsForGlyphRangeAtPoint({5, 4}, {0, 0}, *ctx);
    // The line break is glyph 4, so the second line starts at glyph 5. This call spans both lines,
    // and only the first has a gap.
    manager->drawGlyphsForGlyphRangeAtPoint({0, manager->numberOfGlyphs()}, {0, 0}, *ctx);
    auto img = ctx->makeImage();
    auto inkIn = [&](CGRect r) {
        int n = 0;
        // Rows are kept within the image's 100, since the second line's rectangle may reach below
        // it.
        for (int y = std::max(0, static_cast<int>(r.origin.y)); y < std::min(100.0, CGRectGetMaxY(r)); ++y)
            for (int x = static_cast<int>(r.origin.x) + 2; x < CGRectGetMaxX(r) - 2; ++x)
                if (img->pixelAt(x, y).a > 0) ++n;
        return n;
    };
    // Glyph 6 is the second "W", which must show; glyph 1 is the second "M", the hidden one.
    EXPECT_GT(inkIn(manager->boundingRectForGlyphRangeInTextContainer({6, 1}, nullptr)), 20);
    EXPECT_EQ(inkIn(manager->boundingRectForGlyphRangeInTextContainer({1, 1}, nullptr)), 0);
}

}  // namespace

TEST(NSLayoutManager, ClustersFoundAgainAroundAnEditMatchAFreshCount) {
    // Edits next to surrogate pairs, combining marks, joined emoji, flags (their letters pair up
    // from a run's start) and CRLF: the clusters of the edited text are those a new manager finds.
    Stack s;
    const std::string ri = "\xF0\x9F\x87\xAB";
    const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAE"
                              "\xF0\x9F\x87\xB9\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7";   // FR DE IT ES GB
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";   // woman ZWJ girl
    s.set("ab e\xCC\x81 " + family + " x" + flags + "y\r\nz \xF0\x9F\x98\x80 end");
    // Makes the manager find its clusters before the first edit, so that the edits have earlier
    // clusters to update.
    s.manager->numberOfGlyphs();
    // Where a piece of the text starts now (its UTF-16 index), or the text's end.
    auto at = [&](const std::string& piece) {
        // Searches in UTF-16 because the ranges count those units; a byte offset in the UTF-8
        // string would point elsewhere.
        auto i = s.storage->utf16().find(NSString::toUTF16(piece));
        return i == std::u16string::npos ? s.storage->length() : NSUInteger(i);
    };
    // The range is a function because the edits pile up on one text: each is worked out just
    // before it is applied, when the earlier ones have already moved everything.
    struct Edit {
        const char* what;
        std::function<NSRange()> range;
        std::string insert;
    } edits[] = {
        {"a letter at the end", [&] { return NSRange{s.storage->length(), 0}; }, "q"},
        {"a combining mark after a letter", [&] { return NSRange{1, 0}; }, "\xCC\x88"},
        {"the mark away again", [&] { return NSRange{1, 1}; }, ""},
        {"a joiner and an emoji after the family", [&] { return NSRange{at(" x"), 0}; }, "\xE2\x80\x8D\xF0\x9F\x91\xA6"},
        {"a letter in the family", [&] { return NSRange{at("\xE2\x80\x8D"), 0}; }, "k"},
        {"a flag's letter before the flags, which pair up the other way", [&] { return NSRange{at(flags), 0}; }, ri},
        {"the first two letters away", [&] { return NSRange{at(ri), 4}; }, ""},
        {"a letter into the flags", [&] { return NSRange{at(ri) + 8, 0}; }, "w"},
        {"CR and LF parted", [&] { return NSRange{at("\r") + 1, 0}; }, "m"},
        {"everything", [&] { return NSRange{0, s.storage->length()}; }, "plain"},
        {"the end of a plain text", [&] { return NSRange{s.storage->length(), 0}; }, " e\xCC\x81"},
    };
    for (auto& e : edits) {
        s.storage->replaceCharactersInRangeWithString(e.range(), e.insert);
        Stack fresh;
        // The new stack gets the edited text in one go, so its clusters come from a full count and
        // serve as the reference.
        fresh.storage->setAttributedString(*s.storage);
        // Must hold before the loop below, which uses the new manager's count to index both.
        ASSERT_EQ(s.manager->numberOfGlyphs(), fresh.manager->numberOfGlyphs()) << e.what;
        for (NSUInteger g = 0; g < fresh.manager->numberOfGlyphs(); ++g)
            EXPECT_EQ(s.manager->characterIndexForGlyphAtIndex(g), fresh.manager->characterIndexForGlyphAtIndex(g)) << e.what << " " << g;
        // Checks the other direction for every unit, including those inside a cluster, which the
        // loop over glyphs does not reach.
        for (NSUInteger c = 0; c < s.storage->length(); ++c)
            EXPECT_EQ(s.manager->glyphIndexForCharacterAtIndex(c), fresh.manager->glyphIndexForCharacterAtIndex(c)) << e.what << " " << c;
    }
}
