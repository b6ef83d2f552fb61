/*
 * Checks text layout from measuring to pixels: wrapping, truncation, inline boxes, kerning,
 * paragraph styles, hit testing, right-to-left text, drawing, caching and relaying after an edit.
 * A layout is built from an attributed string and a size, and the tests read its lines and runs,
 * ask it for carets and rectangles, or draw it into an image and count pixels. Ranges are UTF-16
 * ranges of the laid-out string throughout, and a zero width or height sets no limit. Many tests
 * lay out a second text or build a second way and compare, so that they do not depend on exact
 * font metrics. The layout cache is the one piece of shared state, and the test that counts its
 * entries clears it first.
 */
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/Text/TextLayout.h"

#include <gtest/gtest.h>

namespace {

const std::string kLorem =
    "The quick brown fox jumps over the lazy dog while the cat watches from the warm windowsill nearby";

// Sets a font and nothing else. With no paragraph style, the break mode comes from the layout
// options or their default.
NSAttributedString plain(const std::string& s, CGFloat size = 17) {
    return NSAttributedString(s, {{NSFontAttributeName, UIFont::systemFontOfSize(size)}});
}

// Every character of the text belongs to exactly one line, in order.
void expectLinesCover(const TextLayout& layout, NSUInteger length) {
    NSUInteger next = 0;
    for (const TextLine& line : layout.lines()) {
        EXPECT_EQ(line.range.location, next);
        // An empty line would slip through the check of the start positions, so its length is
        // checked separately.
        EXPECT_GT(line.range.length, 0u);
        next = NSMaxRange(line.range);
    }
    EXPECT_EQ(next, length);
}

TEST(TextLayout, WidthGrowsWithTheString) {
    CGFloat last = 0;
    for (const char* s : {"i", "in", "ink", "inkwell", "inkwell pots"}) {
        // Each string begins with the one before it, so with no limit on the width the measure
        // must grow strictly.
        CGFloat w = TextLayout::create(plain(s), CGSizeZero)->size().width;
        EXPECT_GT(w, last) << s;
        last = w;
    }
    CGSize one = TextLayout::create(plain("Hello"), CGSizeZero)->size();
    // The descender is negative, so subracting it adds the depth below the baseline to the ascent.
    EXPECT_NEAR(one.height, UIFont::systemFontOfSize(17).ascender() - UIFont::systemFontOfSize(17).descender(), 1.0);
    // An empty text has neither lines nor size, even in a box that has one.
    EXPECT_EQ(TextLayout::create(NSAttributedString(), CGSizeMake(100, 100))->lines().size(), 0u);
    EXPECT_EQ(TextLayout::create(NSAttributedString(), CGSizeMake(100, 100))->size(), CGSizeZero);
}

TEST(TextLayout, WrapsAtTheWidthIntoLinesThatCoverTheText) {
    NSAttributedString text = plain(kLorem);
    auto layout = TextLayout::create(text, CGSizeMake(150, 0));
    ASSERT_GT(layout->lines().size(), 3u);
    expectLinesCover(*layout, text.length());
    CGFloat lastBaseline = -1;
    for (const TextLine& line : layout->lines()) {
        // Half a point of slack allows for rounding of the measured width.
        EXPECT_LE(line.width, 150.5);
        EXPECT_GT(line.origin.y, lastBaseline);
        lastBaseline = line.origin.y;
    }
    // Lines break after spaces: each line but the last ends with one.
    for (std::size_t i = 0; i + 1 < layout->lines().size(); ++i)
        EXPECT_EQ(text.utf16()[NSMaxRange(layout->lines()[i].range) - 1], u' ');
    // With no height limit and no line limit nothing is cut, so both flags stay false.
    EXPECT_FALSE(layout->isTruncated());
    EXPECT_FALSE(layout->hasHiddenText());
    // A long word with no spaces still breaks within the width.
    auto word = TextLayout::create(plain(std::string(60, 'w')), CGSizeMake(100, 0));
    EXPECT_GT(word->lines().size(), 1u);
    for (const TextLine& line : word->lines()) EXPECT_LE(line.width, 100.5);
    // Broken without a hyphen: the pieces' widths add up to the unbroken word's.
    CGFloat pieces = 0;
    // A hyphen drawn at the breaks would make this sum larger than the width of the unbroken word.
    for (const TextLine& line : word->lines()) pieces += line.width;
    EXPECT_NEAR(pieces, TextLayout::create(plain(std::string(60, 'w')), CGSizeZero)->size().width, 0.5);
}

TEST(TextLayout, ParagraphTerminatorsBelongToTheirLines) {
    // The expected ranges count the terminator in the line it ends. In "ab\n\ncd" the first line
    // is {0, 3}, the blank one {3, 1} and the last {4, 2}. CR and LF together end one line, {0,
    // 4}. A terminator at the very end adds no empty line after it.
    struct Case {
        std::string text;
        std::vector<NSRange> ranges;
    } cases[] = {
        {"ab\n\ncd", {{0, 3}, {3, 1}, {4, 2}}},
        {"ab\n", {{0, 3}}},
        {"ab\r\ncd", {{0, 4}, {4, 2}}},
        {"ab\u2029cd", {{0, 3}, {3, 2}}},
        {"\n", {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto layout = TextLayout::create(plain(c.text), CGSizeMake(300, 0));
        std::vector<NSRange> got;
        for (const TextLine& l : layout->lines()) got.push_back(l.range);
        EXPECT_EQ(got, c.ranges);
    }
}

TEST(TextLayout, TruncationAddsAnEllipsisWithinTheWidth) {
    NSAttributedString text = plain(kLorem);
    UIFont f = UIFont::systemFontOfSize(17);
    // Room for two lines and one spare point, so that rounding cannot push the second line out.
    CGFloat twoLines = 2 * (f.ascender() - f.descender()) + 1;
    TextLayoutOptions tail;
    tail.lineBreakMode = NSLineBreakByTruncatingTail;
    auto layout = TextLayout::create(text, CGSizeMake(150, twoLines), tail);
    ASSERT_EQ(layout->lines().size(), 2u);
    EXPECT_TRUE(layout->isTruncated());
    EXPECT_TRUE(layout->hasHiddenText());
    const TextLine& last = layout->lines().back();
    EXPECT_TRUE(last.truncated);
    EXPECT_LE(last.width, 150.5);
    // The last line's range runs to the end of the text although not all of it is visible, so the
    // lines still cover every character.
    EXPECT_EQ(NSMaxRange(last.range), text.length());
    EXPECT_LE(layout->size().height, twoLines);

    // Clipping leaves the lines out without a mark.
    TextLayoutOptions clip;
    clip.lineBreakMode = NSLineBreakByClipping;
    auto clipped = TextLayout::create(text, CGSizeMake(150, twoLines), clip);
    EXPECT_EQ(clipped->lines().size(), 2u);
    // The two flags differ here: truncated tells that a mark was put in, hidden text that
    // something does not show.
    EXPECT_FALSE(clipped->isTruncated());
    EXPECT_TRUE(clipped->hasHiddenText());

    // One line with a line limit, and the mode taken from the paragraph style.
    NSParagraphStyle style;
    style.lineBreakMode = NSLineBreakByTruncatingTail;
    NSAttributedString styled(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, style}});
    TextLayoutOptions one;
    // Only the line limit is set; the break mode is left alone so that the paragraph style decides
    // it.
    one.maximumNumberOfLines = 1;
    auto single = TextLayout::create(styled, CGSizeMake(120, 0), one);
    ASSERT_EQ(single->lines().size(), 1u);
    EXPECT_TRUE(single->isTruncated());
    EXPECT_LE(single->lines()[0].width, 120.5);
    // A line holding little more than the ellipsis would also fit, so it must fill at least half
    // of the width.
    EXPECT_GT(single->lines()[0].width, 60);
    // A box shorter than a line still shows the first line, cut.
    auto shortBox = TextLayout::create(text, CGSizeMake(150, 5), tail);
    // Five points are less than a line's height, yet one line is kept instead of an empty layout.
    ASSERT_EQ(shortBox->lines().size(), 1u);
    EXPECT_TRUE(shortBox->isTruncated());

    // One clipped line is not wrapped: it runs on past the width for the view to clip.
    auto clippedLine = TextLayout::create(text, CGSizeMake(120, 0), TextLayoutOptions{1, NSLineBreakByClipping});
    ASSERT_EQ(clippedLine->lines().size(), 1u);
    // The box is 120 points wide, so a line of more than 300 shows that no wrapping took place.
    EXPECT_GT(clippedLine->lines()[0].width, 300);
    EXPECT_FALSE(clippedLine->isTruncated());
    // Text that fits is not cut.
    auto fits = TextLayout::create(plain("short"), CGSizeMake(120, 0), one);
    EXPECT_FALSE(fits->isTruncated());
    // Short paragraphs cut by the line limit join on the last line when they fit, as one line of text.
    auto paragraphs = TextLayout::create(plain("first\nsecond"), CGSizeMake(300, 0), TextLayoutOptions{1, NSLineBreakByTruncatingTail});
    ASSERT_EQ(paragraphs->lines().size(), 1u);
    EXPECT_FALSE(paragraphs->isTruncated());
    EXPECT_FALSE(paragraphs->hasHiddenText());
    // Five letters, the break and six letters: the joined line covers all 12 characters, so
    // nothing counts as cut or hidden.
    EXPECT_EQ(paragraphs->lines()[0].range, NSMakeRange(0, 12));
    auto longer = TextLayout::create(plain("first\n" + kLorem), CGSizeMake(300, 0), TextLayoutOptions{1, NSLineBreakByTruncatingTail});
    EXPECT_TRUE(longer->isTruncated());
    EXPECT_LE(longer->lines()[0].width, 300.5);
}

TEST(TextLayout, InlineBoxReservesItsWidthAndRaisesTheLine) {
    UIFont f = UIFont::systemFontOfSize(15);
    NSMutableAttributedString text("ab\uFFFDcd", {{NSFontAttributeName, f}});
    // Laid out before the box is added, so that it gives the offsets and the ascent without one.
    auto bare = TextLayout::create(text, CGSizeZero);
    CTRunDelegate box = CTRunDelegate::create(30, 6, 40);
    text.addAttributeValueRange(kCTRunDelegateAttributeName, box, {2, 1});
    text.addAttributeValueRange(kCTForegroundColorAttributeName, CGColor::clearColor(), {2, 1});
    auto layout = TextLayout::create(text, CGSizeZero);
    ASSERT_EQ(layout->lines().size(), 1u);
    const TextLine& line = layout->lines()[0];
    // Points into the layout's own lines, so it is good only as long as the layout is held.
    const TextRun* boxRun = nullptr;
    for (const TextRun& r : line.runs)
        if (r.runDelegate()) boxRun = &r;
    ASSERT_NE(boxRun, nullptr);
    EXPECT_EQ(boxRun->range, NSMakeRange(2, 1));
    EXPECT_NEAR(boxRun->width, 40, 0.05);
    EXPECT_EQ(boxRun->ascent, 30);
    EXPECT_EQ(boxRun->descent, 6);
    // The box's ascent of 30 is more than that of the 15-point font, so the box sets the line's.
    EXPECT_NEAR(line.ascent, 30, 0.05);
    EXPECT_GT(line.ascent, bare->lines()[0].ascent);
    // The text after the box moved right by the box's width, less the replaced glyph's.
    CGFloat before = bare->offsetForStringIndex(0, 3), after = layout->offsetForStringIndex(0, 3);
    CGFloat glyph = bare->offsetForStringIndex(0, 3) - bare->offsetForStringIndex(0, 2);
    EXPECT_NEAR(after - before, 40 - glyph, 0.05);
    EXPECT_NEAR(layout->rectForCharacterRange({2, 1}).size.width, 40, 0.05);
}

TEST(TextLayout, KernWidensTheGapsBetweenCharacters) {
    UIFont f = UIFont::systemFontOfSize(15);
    auto bare = TextLayout::create(NSAttributedString("abcd", {{NSFontAttributeName, f}}), CGSizeZero);
    // All four characters carry the kern, but the last has nothing after it to be set apart from:
    // the line grows by 3 × 5 = 15 points, not 20.
    auto kerned = TextLayout::create(NSAttributedString("abcd", {{NSFontAttributeName, f}, {NSKernAttributeName, 5.0}}), CGSizeZero);
    // Three gaps between four characters.
    EXPECT_NEAR(kerned->lines()[0].width - bare->lines()[0].width, 15, 0.6);
    // A kerned placeholder widens only the gap after it.
    NSMutableAttributedString one("a\uFFFDb", {{NSFontAttributeName, f}});
    auto plainOne = TextLayout::create(one, CGSizeZero);
    one.addAttributeValueRange(NSKernAttributeName, 12.0, {1, 1});
    auto kernOne = TextLayout::create(one, CGSizeZero);
    // The offset before the placeholder is unchanged and the one after it moves by the full 12,
    // which places the space behind the character.
    EXPECT_NEAR(kernOne->offsetForStringIndex(0, 1), plainOne->offsetForStringIndex(0, 1), 0.05);
    EXPECT_NEAR(kernOne->offsetForStringIndex(0, 2) - plainOne->offsetForStringIndex(0, 2), 12, 0.05);
}

TEST(TextLayout, KerningGoesAfterEachCharacterSoKernedOnesInARowStandAtEqualSteps) {
    UIFont f = UIFont::systemFontOfSize(16);
    // Three bytes in UTF-8 but a single UTF-16 unit, so the loops below look for it in the UTF-16
    // text.
    const std::string P = "\xEF\xBF\xBD";
    auto bare = TextLayout::create(NSAttributedString(P, {{NSFontAttributeName, f}}), CGSizeZero);
    // A placeholder alone on its line has no gap, which makes the line's width its bare advance.
    const CGFloat advance = bare->lines()[0].width, kern = 12.8;
    // Kerned placeholders alone, wrapping onto a second line, and between letters.
    for (const std::string& text : {P + P + P + P + P + P + P + P + P + P + P + P, "ab" + P + "ab" + P + "ab" + P + "ab"}) {
        NSMutableAttributedString s(text, {{NSFontAttributeName, f}});
        for (NSUInteger i = 0; i < s.length(); ++i)
            if (s.utf16()[i] == 0xFFFD) s.addAttributeValueRange(NSKernAttributeName, kern, {i, 1});
        auto layout = TextLayout::create(s, CGSizeMake(200, 0));
        for (std::size_t li = 0; li < layout->lines().size(); ++li) {
            const TextLine& line = layout->lines()[li];
            std::vector<CGFloat> starts;
            for (NSUInteger i = line.range.location; i < NSMaxRange(line.range); ++i)
                if (s.utf16()[i] == 0xFFFD) starts.push_back(layout->rectForCharacterRange({i, 1}).origin.x);
            // Compares each step with the one before it, which takes at least three placeholders
            // on a line. The first and last may have different neighbours, but the steps between
            // starts must not vary.
            for (std::size_t k = 1; k + 1 < starts.size(); ++k)
                EXPECT_NEAR(starts[k + 1] - starts[k], starts[k] - starts[k - 1], 0.05) << text.size() << " line " << li << " step " << k;
            // Picks the text made of placeholders alone. In the mixed text a step also includes
            // the two letters in between, so it is not advance plus kern.
            if (starts.size() > 1 && text[0] != 'a') {
                EXPECT_NEAR(starts[1] - starts[0], advance + kern, 0.1) << "line " << li;
            }
            // No space after a line's last character: the line is its characters and the gaps between them.
            if (text[0] != 'a') {
                // With three placeholders on a line this is 3 × advance + 2 × 12.8.
                EXPECT_NEAR(line.width, starts.size() * advance + (starts.size() - 1) * kern, 0.1) << "line " << li;
            }
        }
        if (text[0] != 'a') {
            // Makes sure that the text did wrap, so that the checks above also ran on a line that
            // starts in the middle of the text.
            EXPECT_GT(layout->lines().size(), 1u);
        }
    }
    // A kerned letter's glyph starts at its box's start; the space follows it.
    NSMutableAttributedString w("WWW", {{NSFontAttributeName, UIFont::systemFontOfSize(30)}});
    // Only the middle letter is kerned, so the first one gives the plain width to compare with.
    w.addAttributeValueRange(NSKernAttributeName, 20.0, {1, 1});
    auto kerned = TextLayout::create(w, CGSizeZero);
    auto ctx = CGContext::createImageContext(CGSizeMake(200, 50), false, 1);
    kerned->drawInContext(*ctx, CGPointZero);
    auto img = ctx->makeImage();
    // The rectangle of the kerned letter includes the 20 points after its glyph; the next one
    // starts where it ends.
    CGRect box = kerned->rectForCharacterRange({1, 1}), next = kerned->rectForCharacterRange({2, 1});
    // Counts the pixel columns that have ink somewhere in their height; the break keeps a column
    // from being counted twice.
    auto inkColumns = [&](CGFloat x0, CGFloat x1) {
        int n = 0;
        for (int x = int(std::ceil(x0)); x < int(x1); ++x)
            for (int y = 0; y < 50; ++y)
                if (img->pixelAt(x, y).a > 0) {
                    ++n;
                    break;
                }
        return n;
    };
    // From 18 points to 1 point before the box's end, which lies within the 20 points of kerning
    // and keeps clear of both glyphs' edges.
    EXPECT_EQ(inkColumns(CGRectGetMaxX(box) - 18, CGRectGetMaxX(box) - 1), 0) << "the kerning's space after the glyph is blank";
    EXPECT_GT(inkColumns(box.origin.x + 1, box.origin.x + 8), 4) << "the glyph starts at its box's start";
    // The first letter has no kern, so its width plus 20 is the distance from the second letter to
    // the third.
    EXPECT_NEAR(next.origin.x - box.origin.x, kerned->rectForCharacterRange({0, 1}).size.width + 20, 0.6);
}

TEST(TextLayout, CharacterIndexAtPointRoundTripsWithItsRect) {
    NSAttributedString text = plain("Tap here: hello world, a few more words to wrap\nsecond para", 16);
    auto layout = TextLayout::create(text, CGSizeMake(140, 0));
    ASSERT_GT(layout->lines().size(), 2u);
    int checked = 0;
    for (NSUInteger i = 0; i < text.length(); ++i) {
        char16_t c = text.utf16()[i];
        if (c == u' ' || c == u'\n') continue;   // trailing spaces at wraps have no width to hit
        CGRect r = layout->rectForCharacterRange({i, 1});
        ASSERT_FALSE(CGRectIsNull(r)) << i;
        CGPoint centre{CGRectGetMidX(r), CGRectGetMidY(r)};
        // The centre must lead back to the character itself. Just inside its left edge the nearest
        // caret is the one before it, i, and just inside its right edge the one after it, i + 1.
        EXPECT_EQ(layout->characterIndexAtPoint(centre), i) << i;
        EXPECT_EQ(layout->stringIndexForPosition({CGRectGetMinX(r) + 0.2, centre.y}), i) << i;
        EXPECT_EQ(layout->stringIndexForPosition({CGRectGetMaxX(r) - 0.2, centre.y}), i + 1) << i;
        ++checked;
    }
    // Characters without a width are skipped above, so this guards against a loop that checked
    // hardly anything.
    EXPECT_GT(checked, 40);
    // Beside the text: no character, but the nearest caret.
    EXPECT_EQ(layout->characterIndexAtPoint({-5, 5}), NSNotFound);
    EXPECT_EQ(layout->characterIndexAtPoint({5, 1000}), NSNotFound);
    // The same point hits no character but has a caret: hit testing is strict, while caret
    // placement takes the closest position.
    EXPECT_EQ(layout->stringIndexForPosition({-5, 5}), 0u);
    const TextLine& first = layout->lines()[0];
    NSUInteger endOfFirst = layout->stringIndexForPosition({500, first.origin.y});
    // The first line wraps at a space, and the caret may stand on either side of it, so two
    // answers are allowed.
    EXPECT_LE(endOfFirst, NSMaxRange(first.range));
    EXPECT_GE(endOfFirst, NSMaxRange(first.range) - 1);
    // The caret never lands after a paragraph's terminator on that line.
    NSInteger paraLine = layout->lineIndexForCharacterIndex(text.length() - 12);
    ASSERT_GT(paraLine, 0);
    const TextLine& beforePara = layout->lines()[paraLine - 1];
    EXPECT_EQ(layout->stringIndexForPosition({500, beforePara.origin.y}), NSMaxRange(beforePara.range) - 1);
    CGRect caret = layout->caretRectForIndex(0);
    // The caret is as tall as the line's glyphs, ascent plus descent.
    EXPECT_NEAR(caret.size.height, first.ascent + first.descent, 1e-9);
}

TEST(TextLayout, EmojiAndCombiningMarksMapToUTF16Indices) {
    // a, emoji (2 units), e + combining acute (2 units), b
    NSAttributedString text = plain("a\U0001F600e\u0301b");
    ASSERT_EQ(text.length(), 6u);
    auto layout = TextLayout::create(text, CGSizeZero);
    ASSERT_EQ(layout->lines().size(), 1u);
    EXPECT_EQ(layout->lines()[0].range, NSMakeRange(0, 6));
    // Offsets are taken at the ends of whole characters: 1 after "a", 3 after the emoji, 5 after
    // the accented "e" and 6 after "b".
    CGFloat x1 = layout->offsetForStringIndex(0, 1), x3 = layout->offsetForStringIndex(0, 3);
    CGFloat x5 = layout->offsetForStringIndex(0, 5), x6 = layout->offsetForStringIndex(0, 6);
    EXPECT_LT(x1, x3);
    EXPECT_LT(x3, x5);
    EXPECT_LT(x5, x6);
    // The middle of the emoji is the emoji, at its first unit.
    CGRect emoji = layout->rectForCharacterRange({1, 2});
    // The rectangle of the pair reaches from the caret before it to the caret after it.
    EXPECT_NEAR(emoji.size.width, x3 - x1, 1e-9);
    EXPECT_EQ(layout->characterIndexAtPoint({CGRectGetMidX(emoji), CGRectGetMidY(emoji)}), 1u);
    // Carets fall between whole characters, never inside a pair or a mark.
    for (CGFloat x = 0; x < x6 + 5; x += 0.5) {
        NSUInteger i = layout->stringIndexForPosition({x, 5});
        // 2 and 4 are missing from the list: 2 would split the surrogate pair, 4 would part the
        // "e" from its accent. The sweep goes past the text's end, where the answer is 6.
        EXPECT_TRUE(i == 0 || i == 1 || i == 3 || i == 5 || i == 6) << x << " -> " << i;
    }
}

TEST(TextLayout, ParagraphLineHeightsAndAlignment) {
    UIFont f = UIFont::systemFontOfSize(14);
    NSParagraphStyle fixed;
    // Equal lower and upper limits fix the height at 1.25 × 14 = 17.5 points, whatever the font
    // asks for.
    fixed.minimumLineHeight = fixed.maximumLineHeight = 1.25 * 14;
    NSMutableAttributedString text(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, fixed}});
    auto layout = TextLayout::create(text, CGSizeMake(160, 0));
    ASSERT_GT(layout->lines().size(), 2u);
    for (std::size_t i = 0; i < layout->lines().size(); ++i) {
        const TextLine& l = layout->lines()[i];
        EXPECT_NEAR(l.height, 17.5, 1e-9);
        // Lines follow each other without a gap, so the third one starts at 2 × 17.5 = 35.
        EXPECT_NEAR(l.top, 17.5 * i, 1e-9);
    }
    EXPECT_NEAR(layout->size().height, 17.5 * layout->lines().size(), 1e-9);

    NSParagraphStyle spaced;
    spaced.lineSpacing = 4;
    spaced.alignment = NSTextAlignmentCenter;
    NSAttributedString centred(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, spaced}});
    auto c = TextLayout::create(centred, CGSizeMake(200, 0));
    ASSERT_GT(c->lines().size(), 1u);
    const TextLine& l0 = c->lines()[0];
    const TextLine& l1 = c->lines()[1];
    // The line spacing lies between the lines and is not part of a line's height, so it shows as
    // the distance from one line's bottom to the next one's top.
    EXPECT_NEAR(l1.top - (l0.top + l0.height), 4, 1e-9);
    // Half of the free width goes to the left. The tolerance leaves room for a start rounded to a
    // whole point.
    EXPECT_NEAR(l0.origin.x, (200 - l0.width) / 2, 0.51);

    NSParagraphStyle indented;
    indented.firstLineHeadIndent = 20;
    indented.headIndent = 5;
    NSAttributedString ind(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, indented}});
    auto li = TextLayout::create(ind, CGSizeMake(200, 0));
    EXPECT_NEAR(li->lines()[0].origin.x, 20, 0.01);
    // The first line's indent replaces the general one for that line only; the second goes back to
    // 5.
    EXPECT_NEAR(li->lines()[1].origin.x, 5, 0.01);
    // An indent takes away from the room for text and does not push the line out past the right
    // edge.
    EXPECT_LE(li->lines()[0].origin.x + li->lines()[0].width, 200.5);
}

TEST(TextLayout, DrawnTextDarkensPixelsInsideItsBoundsOnly) {
    auto ctx = CGContext::createImageContext(CGSizeMake(200, 60), false, 2);
    // A white ground makes a low red value mean ink, without looking at alpha.
    ctx->setFillColor(CGColor::gray(1, 1));
    ctx->fillRect(CGRectMake(0, 0, 200, 60));
    NSAttributedString text = plain("Hamburgefonts", 20);
    auto layout = TextLayout::create(text, CGSizeMake(200, 60));
    CGPoint origin{10, 15};
    layout->drawInContext(*ctx, origin);
    auto img = ctx->makeImage();
    // The line's bounds are relative to the layout, so they are moved to where the text was drawn.
    CGRect bounds = CGRectOffset(layout->lines()[0].typographicBounds(), origin.x, origin.y);
    int darkInside = 0, darkOutside = 0;
    for (int y = 0; y < img->height(); ++y)
        for (int x = 0; x < img->width(); ++x) {
            CGPixel p = img->pixelAt(x, y);
            bool dark = p.r < 100;
            // The context has two pixels to a point. The centre of pixel 21 lies at (21 + 0.5) / 2
            // = 10.75 points.
            CGPoint pt{(x + 0.5) / 2, (y + 0.5) / 2};
            // A negative inset widens the bounds by a point, so that smoothed edges just outside
            // them count as inside.
            if (CGRectContainsPoint(CGRectInset(bounds, -1, -1), pt))
                darkInside += dark;
            else
                darkOutside += dark;
        }
    EXPECT_GT(darkInside, 300);
    EXPECT_EQ(darkOutside, 0);

    // Colour attributes colour the glyphs; the global alpha fades them.
    auto red = CGContext::createImageContext(CGSizeMake(60, 30), false, 1);
    TextLayout::create(NSAttributedString("MMM", {{NSFontAttributeName, UIFont::boldSystemFontOfSize(24)},
                                                 {NSForegroundColorAttributeName, CGColor::rgb(1, 0, 0, 1)}}),
                       CGSizeZero)
        ->drawInContext(*red, {0, 0});
    auto ri = red->makeImage();
    int redPixels = 0;
    for (int y = 0; y < ri->height(); ++y)
        for (int x = 0; x < ri->width(); ++x) {
            CGPixel p = ri->pixelAt(x, y);
            // Pixels at a glyph's edge are only partly covered, so the colour is judged where the
            // ink is nearly opaque.
            if (p.a > 200) {
                EXPECT_GT(p.r, 200);
                EXPECT_LT(p.g, 40);
                ++redPixels;
            }
        }
    EXPECT_GT(redPixels, 50);
}

TEST(TextLayout, EmojiDrawInColour) {
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 40), false, 2);
    TextLayout::create(plain("\U0001F34E", 24), CGSizeZero)->drawInContext(*ctx, {2, 2});   // red apple
    auto img = ctx->makeImage();
    int coloured = 0;
    for (int y = 0; y < img->height(); ++y)
        for (int x = 0; x < img->width(); ++x) {
            CGPixel p = img->pixelAt(x, y);
            // A glyph filled with black or grey has equal red and green, so red well ahead of
            // green shows that the emoji brought its own colours.
            if (p.a > 128 && p.r > p.g + 60) ++coloured;
        }
    EXPECT_GT(coloured, 50);
}

TEST(TextLayout, CacheHandsBackTheSameLayoutForTheSameKey) {
    // The cache outlives a test, so it is emptied for the count at the end to concern this one
    // alone.
    TextLayout::clearCache();
    NSAttributedString text = plain(kLorem);
    auto a = TextLayout::cached(text, CGSizeMake(150, 0));
    // A newly made string with the same text and attributes: the key goes by content, not by which
    // string object is passed.
    auto b = TextLayout::cached(plain(kLorem), CGSizeMake(150, 0));
    auto c = TextLayout::cached(text, CGSizeMake(151, 0));
    NSMutableAttributedString other(text);
    // The text stays the same and only the kern differs, so attributes must be part of the key.
    other.addAttributeValueRange(NSKernAttributeName, 1.0, {0, 3});
    auto d = TextLayout::cached(other, CGSizeMake(150, 0));
    // These compare pointers, so equal means the very same layout object and not one that looks
    // alike.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    // Four requests leave three entries, because the first two share one.
    EXPECT_EQ(TextLayout::cacheSize(), 3u);
}

TEST(NSStringDrawing, MeasuresOneLineOrWrapped) {
    UIFont f = UIFont::systemFontOfSize(17);
    NSAttributes attrs{{NSFontAttributeName, f}};
    CGSize one = NSStringDrawing::sizeWithAttributes(kLorem, attrs);
    // The huge height stands for no limit, so only the width of 150 shapes the result.
    CGRect wrapped = NSStringDrawing::boundingRectWithSize(kLorem, CGSizeMake(150, 1e9), NSStringDrawingUsesLineFragmentOrigin, attrs);
    EXPECT_GT(one.width, 300);
    EXPECT_LE(wrapped.size.width, 150.5);
    EXPECT_GT(wrapped.size.height, 3 * one.height);
    // Without the line-fragment option everything is one line.
    CGRect single = NSStringDrawing::boundingRectWithSize(kLorem, CGSizeMake(150, 1e9), 0, attrs);
    // The width of 150 is given here too, but without the option it does not wrap the text, and
    // the height stays that of one line.
    EXPECT_NEAR(single.size.height, one.height, 1e-9);
    CGSize rounded = NSStringDrawing::sizeWithFont("Hello", f);
    EXPECT_EQ(rounded.width, std::ceil(rounded.width));
    // Measuring by font rounds up to whole points, so a box of that size is not narrower than the
    // text.
    EXPECT_GE(rounded.width, NSStringDrawing::sizeWithAttributes("Hello", attrs).width);
    CGSize cut = NSStringDrawing::sizeWithFontForWidth(kLorem, f, 100, NSLineBreakByTruncatingTail);
    EXPECT_LE(cut.width, 100);

    // Font-based drawing paints in the context's fill colour.
    auto ctx = CGContext::createImageContext(CGSizeMake(80, 30), false, 1);
    // No colour is passed with the string, so blue glyphs can only come from the context.
    ctx->setFillColor(CGColor::rgb(0, 0, 1, 1));
    NSStringDrawing::drawInRectWithFont(*ctx, "WWW", CGRectMake(0, 0, 80, 30), UIFont::boldSystemFontOfSize(20));
    auto img = ctx->makeImage();
    int blue = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            CGPixel p = img->pixelAt(x, y);
            if (p.a > 200 && p.b > 200 && p.r < 30) ++blue;
        }
    EXPECT_GT(blue, 30);
}

}  // namespace

namespace {

TEST(TextLayout, TextStandsUprightInAYUpContext) {
    auto layout = TextLayout::create(plain("Tg", 24), CGSizeZero);
    // The same layout is drawn into two contexts whose y axes run in opposite directions, and the
    // images must match.
    auto down = CGContext::createImageContext(CGSizeMake(50, 40), false, 1);
    layout->drawInContext(*down, {5, 4});
    auto up = CGContext::createBitmapContext(50, 40);
    // In this context y counts from the bottom, so 4 points below the top edge is 40 - 4 = 36.
    layout->drawInContext(*up, {5, 40 - 4});
    auto a = down->makeImage(), b = up->makeImage();
    int differing = 0, inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            CGPixel p = a->pixelAt(x, y), q = b->pixelAt(x, y);
            inked += p.a > 128;
            // Small differences from smoothing are let through: only an alpha more than 40 apart
            // counts, and two such pixels are allowed.
            differing += std::abs(p.a - q.a) > 40;
        }
    // Two empty images would match as well, so there must be ink to compare.
    EXPECT_GT(inked, 40);
    EXPECT_LE(differing, 2);
}

}  // namespace

#include <thread>

namespace {

TEST(TextLayout, LaysOutFromSeveralThreadsAtOnce) {
    // Image rendering lays text out off the main thread; the results must match a plain layout.
    NSAttributedString text = plain(kLorem, 13);
    // Built before the threads start and only read by them afterwards.
    auto reference = TextLayout::create(text, CGSizeMake(120, 0));
    std::vector<std::thread> threads;
    // Each thread writes to its own element, and the vector keeps its size while they run, so no
    // lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Odd rounds go through the shared cache and even ones build anew, so cache
                // lookups and plain builds happen at the same time.
                auto l = (i % 2) ? TextLayout::cached(text, CGSizeMake(120, 0)) : TextLayout::create(text, CGSizeMake(120, 0));
                auto ctx = CGContext::createImageContext(CGSizeMake(120, 100), false, 1);
                l->drawInContext(*ctx);
                // Threads only count what differs; the expectations are checked on the main
                // thread.
                if (l->lines().size() != reference->lines().size() || l->size() != reference->size()) ++mismatches[t];
            }
        });
    // Joining comes first, so that all counts are complete and visible before they are read.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace

namespace {

TEST(TextLayout, DrawnTextTakesTheContextsAlphaAndShadow) {
    NSAttributedString text("IIII", {{NSFontAttributeName, UIFont::boldSystemFontOfSize(30)},
                                     {NSForegroundColorAttributeName, CGColor::rgb(0, 0, 0, 1)}});
    auto layout = TextLayout::create(text, CGSizeZero);
    // Takes the strongest alpha in the image, which is found inside a stem, where smoothing does
    // not weaken it.
    auto inkOf = [](const CGImage& img) {
        int maxAlpha = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) maxAlpha = std::max<int>(maxAlpha, img.pixelAt(x, y).a);
        return maxAlpha;
    };
    auto faded = CGContext::createImageContext(CGSizeMake(100, 50), false, 1);
    faded->setAlpha(0.5);
    layout->drawInContext(*faded, {5, 5});
    // Opaque black at half alpha gives about 0.5 × 255, or 128.
    EXPECT_NEAR(inkOf(*faded->makeImage()), 128, 3);

    // A hard shadow 20 points below: ink appears under the glyphs' box.
    auto shadowed = CGContext::createImageContext(CGSizeMake(100, 80), false, 1);
    // The blur is 0, so the shadow keeps full strength and can be told by a strict colour test.
    shadowed->setShadowWithColor(CGSizeMake(0, 20), 0, CGColor::rgb(1, 0, 0, 1));
    layout->drawInContext(*shadowed, {5, 5});
    auto img = shadowed->makeImage();
    const TextLine& line = layout->lines()[0];
    CGRect glyphs = CGRectOffset(line.typographicBounds(), 5, 5);
    int redBelow = 0;
    // Looks at the rows just under the glyphs' box, where the black text itself does not reach.
    // The shadow, moved down by 20, does.
    for (int y = static_cast<int>(CGRectGetMaxY(glyphs)) + 1; y < static_cast<int>(CGRectGetMaxY(glyphs)) + 20; ++y)
        for (int x = 0; x < 100; ++x) {
            CGPixel p = img->pixelAt(x, y);
            if (p.a > 200 && p.r > 200 && p.g < 50) ++redBelow;
        }
    EXPECT_GT(redBelow, 20);
}

}  // namespace

namespace {

TEST(TextLayout, OddTextAndRangesLayOutWithoutHarm) {
    // Lone surrogates, ranges that split a surrogate pair, boxes on pairs, CRLF and a line separator.
    std::u16string t = u"a\U0001F600b";
    t += char16_t(0xD83D);   // lone high surrogate
    t += u"x\r\ny\u2028z\u0301 \U0001F44D\U0001F3FD end";
    // Built from UTF-16 because a lone surrogate has no valid UTF-8 form.
    NSMutableAttributedString s(NSAttributedString::fromUTF16(t, {{NSFontAttributeName, UIFont::systemFontOfSize(14)}}));
    s.addAttributeValueRange(NSFontAttributeName, UIFont::boldSystemFontOfSize(18), {2, 1});   // second half of the pair
    // Covers both units of the emoji, while the font above changes between them, so a run boundary
    // falls inside the box's range.
    s.addAttributeValueRange(kCTRunDelegateAttributeName, CTRunDelegate::create(12, 4, 20), {1, 2});
    s.addAttributeValueRange(NSKernAttributeName, 3.0, {4, 6});
    s.addAttributeValueRange(NSUnderlineStyleAttributeName, NSInteger(NSUnderlineStyleThick | NSUnderlinePatternDot), {0, 100});
    // 0 lays the text out without wrapping; 30 and 80 force breaks near the odd characters.
    for (CGFloat width : {0.0, 30.0, 80.0}) {
        SCOPED_TRACE(width);
        auto layout = TextLayout::create(s, CGSizeMake(width, 0));
        ASSERT_FALSE(layout->lines().empty());
        expectLinesCover(*layout, s.length());
        // The grid of points starts 5 points outside the layout and ends 5 points past it, so
        // misses on every side are asked for too.
        for (CGFloat y = -5; y < layout->size().height + 5; y += 3)
            for (CGFloat x = -5; x < layout->size().width + 5; x += 2) {
                NSUInteger caret = layout->stringIndexForPosition({x, y});
                EXPECT_LE(caret, s.length());
                NSUInteger hit = layout->characterIndexAtPoint({x, y});
                // A caret may stand at the text's length, after the last character; a hit must
                // name an existing character or none.
                EXPECT_TRUE(hit == NSNotFound || hit < s.length());
            }
        // Runs up to and including the length, and over indexes inside pairs. The result is not
        // looked at: the call has to return for each of them.
        for (NSUInteger i = 0; i <= s.length(); ++i) layout->caretRectForIndex(i);
        auto ctx = CGContext::createImageContext(CGSizeMake(100, 200), false, 2);
        layout->drawInContext(*ctx);
    }
}

}  // namespace

namespace {

TEST(TextLayout, ParagraphSpacingTailIndentAndLineHeightMultiple) {
    UIFont f = UIFont::systemFontOfSize(14);
    CGFloat natural = f.ascender() - f.descender();
    NSParagraphStyle style;
    style.paragraphSpacing = 10;
    style.paragraphSpacingBefore = 3;
    style.lineHeightMultiple = 2;
    NSAttributedString text("one\ntwo", {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, style}});
    auto layout = TextLayout::create(text, CGSizeMake(200, 0));
    ASSERT_EQ(layout->lines().size(), 2u);
    const TextLine& a = layout->lines()[0];
    const TextLine& b = layout->lines()[1];
    EXPECT_NEAR(a.height, 2 * natural, 0.05);
    EXPECT_NEAR(a.descent, -f.descender(), 0.05);   // the extra height goes above the glyphs
    // The space after the first paragraph and the space before the second add up to 13. The first
    // paragraph starts at 0, so the space before it is not applied at the top of the text.
    EXPECT_NEAR(b.top, a.height + 10 + 3, 0.05);
    // Nothing follows the last line: the 10 points after a paragraph are left off at the end.
    EXPECT_NEAR(layout->size().height, b.top + b.height, 1e-9);

    NSParagraphStyle tail;
    tail.tailIndent = -50;   // 50 points in from the right edge
    NSAttributedString narrow(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, tail}});
    auto n = TextLayout::create(narrow, CGSizeMake(200, 0));
    // 200 - 50 = 150 is the right limit, with half a point for rounding. Start plus width is
    // checked, since the indent limits the line's end and not its length.
    for (const TextLine& l : n->lines()) EXPECT_LE(l.origin.x + l.width, 150.5);
    tail.tailIndent = 120;   // lines end 120 points from the left edge
    NSAttributedString fixed(kLorem, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, tail}});
    auto f120 = TextLayout::create(fixed, CGSizeMake(200, 0));
    for (const TextLine& l : f120->lines()) EXPECT_LE(l.origin.x + l.width, 120.5);
}

}  // namespace

namespace {

TEST(TextLayout, RightToLeftParagraphsSitAtTheRightEdge) {
    NSAttributedString hebrew = plain("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 16);   // "shalom olam"
    auto layout = TextLayout::create(hebrew, CGSizeMake(200, 0));
    ASSERT_EQ(layout->lines().size(), 1u);
    const TextLine& line = layout->lines()[0];
    // No alignment or direction is set, so the paragraph goes to the right edge because of its
    // letters alone.
    EXPECT_NEAR(line.origin.x + line.width, 200, 0.5);
    // The first character is the rightmost.
    CGRect first = layout->rectForCharacterRange({0, 1});
    CGRect last = layout->rectForCharacterRange({hebrew.length() - 1, 1});
    EXPECT_GT(CGRectGetMinX(first), CGRectGetMinX(last));
    // The characters run from right to left, so finding each one again from its rectangle shows
    // that hit testing and rectangles use the same order.
    for (NSUInteger i = 0; i < hebrew.length(); ++i) {
        if (hebrew.utf16()[i] == u' ') continue;
        CGRect r = layout->rectForCharacterRange({i, 1});
        EXPECT_EQ(layout->characterIndexAtPoint({CGRectGetMidX(r), CGRectGetMidY(r)}), i) << i;
    }
}

}  // namespace

TEST(TextLayout, TruncatedLineEndsInTheCallersTokenWithinTheWidth) {
    UIFont f = UIFont::systemFontOfSize(15);
    NSAttributedString token("\u2026", {{NSFontAttributeName, f}});
    // The token is measured alone, to have a width below which no cut is possible.
    CGFloat tokenWidth = TextLayout::createLine(token)->lines()[0].width;
    ASSERT_GT(tokenWidth, 0);

    // A line that fits comes back whole; one line even with paragraph breaks in it.
    auto whole = TextLayout::createTruncatedLine(plain("short\nline", 15), 300, token);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->lines().size(), 1u);
    EXPECT_FALSE(whole->isTruncated());
    // "short", the break and "line" make 10 characters, all on the one line.
    EXPECT_EQ(whole->lines()[0].range, NSMakeRange(0, 10));

    // A box before the cut keeps its place and size; the token takes the end within the width.
    NSMutableAttributedString text("ab\uFFFD" + kLorem, {{NSFontAttributeName, f}});
    text.addAttributeValueRange(kCTRunDelegateAttributeName, CTRunDelegate::create(14, 6, 22), {2, 1});
    // The uncut line is the reference for where things stood before the cut.
    auto full = TextLayout::createLine(text);
    for (CGFloat width : {60.0, 121.0, 200.0}) {
        auto cut = TextLayout::createTruncatedLine(text, width, token);
        ASSERT_TRUE(cut) << width;
        ASSERT_EQ(cut->lines().size(), 1u);
        const TextLine& line = cut->lines()[0];
        EXPECT_TRUE(cut->isTruncated());
        EXPECT_TRUE(line.truncated);
        EXPECT_LE(line.width, width + 0.01) << width;
        // The upper limit alone would accept a cut made far too early, so the line must also come
        // close to the width.
        EXPECT_GT(line.width, width - 15) << "no more than about a character of room is left, " << width;
        // The cut line's range counts the token, which is one unit long; the rest is the text that
        // was kept.
        NSUInteger kept = line.range.length - 1;
        EXPECT_EQ(cut->attributedString().utf16().back(), u'\u2026');
        // The cut layout has a string of its own: the start of the original text followed by the
        // token.
        EXPECT_EQ(cut->attributedString().utf16().substr(0, kept), text.utf16().substr(0, kept));
        // Offset 3 lies just after the box, so it also shows that the box kept its width.
        EXPECT_NEAR(cut->offsetForStringIndex(0, 3), full->offsetForStringIndex(0, 3), 0.01);
        // The runs are "ab", the box and the text after it, which puts the box at index 1.
        const TextRun& box = cut->lines()[0].runs[1];
        ASSERT_TRUE(box.runDelegate());
        // The bounds are relative to the baseline: the top is 14 above it, and the height is 14 +
        // 6 = 20.
        EXPECT_EQ(box.typographicBounds(), CGRectMake(box.x, -14, 22, 20));
    }
    // Never inside a surrogate pair.
    NSAttributedString emoji = plain("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 15);
    for (CGFloat width = 10; width < 80; width += 3) {
        auto cut = TextLayout::createTruncatedLine(emoji, width, token);
        // Very small widths may give no line, and large ones hold all five emoji uncut; neither
        // has a cut to check.
        if (!cut || !cut->isTruncated()) continue;
        // Each emoji is two units, so after taking off the token an odd length would mean half of
        // one was kept.
        EXPECT_EQ((cut->attributedString().length() - 1) % 2, 0u) << width;
    }
    // No room even for the token.
    EXPECT_FALSE(TextLayout::createTruncatedLine(text, tokenWidth / 2, token));
}

namespace {

// Two layouts of one text say the same: lines, their boxes and runs, and where every caret goes.
void expectSameLayout(const TextLayout& edited, const TextLayout& whole, const std::string& what) {
    // The counts are asserted because the loops index both layouts by the second one's lines and
    // runs. A failure leaves this helper only, not the test that called it.
    ASSERT_EQ(edited.lines().size(), whole.lines().size()) << what;
    for (std::size_t i = 0; i < whole.lines().size(); ++i) {
        const TextLine &a = edited.lines()[i], &b = whole.lines()[i];
        EXPECT_EQ(a.range, b.range) << what << ", line " << i;
        EXPECT_NEAR(a.origin.x, b.origin.x, 0.01) << what << ", line " << i;
        EXPECT_NEAR(a.origin.y, b.origin.y, 0.01) << what << ", line " << i;
        EXPECT_NEAR(a.top, b.top, 0.01) << what << ", line " << i;
        EXPECT_NEAR(a.height, b.height, 0.01) << what << ", line " << i;
        EXPECT_NEAR(a.width, b.width, 0.01) << what << ", line " << i;
        ASSERT_EQ(a.runs.size(), b.runs.size()) << what << ", line " << i;
        for (std::size_t r = 0; r < a.runs.size(); ++r) {
            EXPECT_EQ(a.runs[r].range, b.runs[r].range) << what << ", line " << i;
            EXPECT_NEAR(a.runs[r].x, b.runs[r].x, 0.01) << what << ", line " << i;
            EXPECT_NEAR(a.runs[r].width, b.runs[r].width, 0.01) << what << ", line " << i;
            // Equal places are not enough: the runs must also carry the attributes of the new
            // text.
            EXPECT_EQ(a.runs[r].attributes, b.runs[r].attributes) << what << ", line " << i;
        }
    }
    EXPECT_EQ(edited.size(), whole.size()) << what;
    const NSUInteger n = whole.attributedString().length();
    // A text of n characters has n + 1 caret positions, so the caret is checked at n too and the
    // character rectangle only below it.
    for (NSUInteger c = 0; c <= n; ++c) {
        EXPECT_EQ(edited.caretRectForIndex(c), whole.caretRectForIndex(c)) << what << ", caret " << c;
        if (c < n) {
            EXPECT_EQ(edited.rectForCharacterRange({c, 1}), whole.rectForCharacterRange({c, 1})) << what << ", char " << c;
        }
    }
    for (const TextLine& line : whole.lines()) {
        // The middle of each line tests the way back, from a point to an index.
        CGPoint mid{line.origin.x + line.width / 2, line.top + line.height / 2};
        EXPECT_EQ(edited.stringIndexForPosition(mid), whole.stringIndexForPosition(mid)) << what;
    }
}

}  // namespace

TEST(TextLayout, AnEditedTextLaysOutAsAWholeBuildWould) {
    UIFont f = UIFont::systemFontOfSize(17);
    const std::string P = "\xEF\xBF\xBD";
    // Texts as the editors hold them: a long paragraph of words and kerned placeholders, several
    // paragraphs with spacing and indents, inline boxes, a word too long for a line, CRLF and a
    // final line break.
    auto words = [&] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "the quick brown fox" + P;
        NSMutableAttributedString t(s, {{NSFontAttributeName, f}});
        // Each placeholder gets its own kern, so runs change every 20 characters within a
        // paragraph of 600.
        for (NSUInteger i = 0; i < t.length(); ++i)
            if (t.utf16()[i] == 0xFFFD) t.addAttributeValueRange(NSKernAttributeName, 13.6, {i, 1});
        return NSAttributedString(t);
    };
    auto paragraphs = [&] {
        NSParagraphStyle style;
        style.paragraphSpacing = 3;
        style.paragraphSpacingBefore = 2;
        style.headIndent = 6;
        style.firstLineHeadIndent = 14;
        style.lineSpacing = 1;
        std::string s;
        // The paragraphs end in LF and CRLF by turns, so the text has terminators of both lengths.
        for (int i = 0; i < 6; ++i) s += kLorem + (i % 2 ? "\r\n" : "\n");
        return NSAttributedString(s, {{NSFontAttributeName, f}, {NSParagraphStyleAttributeName, style}});
    };
    auto boxes = [&] {
        NSMutableAttributedString t(kLorem + " " + kLorem + " " + std::string(70, 'w') + " end", {{NSFontAttributeName, f}});
        // The first box is at index 5, which the end of this test relies on. Each call of this
        // function makes new delegates, and they equal none from an earlier call even though the
        // sizes match.
        for (NSUInteger i = 5; i < t.length(); i += 23)
            t.addAttributeValueRange(kCTRunDelegateAttributeName, CTRunDelegate::create(14, 6, 22), {i, 1});
        return NSAttributedString(t);
    };
    // The edits are applied one after another to the same text, so each one meets what the earlier
    // ones left. "Two paragraphs joined", for example, removes the break put in just before it.
    struct Edit {
        const char* what;
        NSRange range;   // in the text as it stands; NSNotFound: at the end
        std::string with;
    } edits[] = {
        {"a letter at the end", {NSNotFound, 0}, "a"},
        {"a space at the end", {NSNotFound, 0}, " "},
        {"a letter at the start", {0, 0}, "x"},
        {"a letter in the middle", {101, 0}, "m"},
        {"a backspace in the middle", {99, 1}, ""},
        {"a word that moves a line back", {40, 9}, ""},
        {"a long word", {60, 0}, std::string(40, 'q')},
        {"a line break", {120, 0}, "\n"},
        {"two paragraphs joined", {120, 1}, ""},
        {"a final line break", {NSNotFound, 0}, "\n"},
        {"text after it", {NSNotFound, 0}, "next"},
        {"the last character", {NSNotFound, 1}, ""},
        {"a selection replaced", {30, 50}, "shorter"},
        {"everything", {0, NSNotFound}, "all new text"},
    };
    struct Source {
        const char* what;
        NSAttributedString text;
        CGFloat width;
    } sources[] = {{"words", words(), 280}, {"paragraphs", paragraphs(), 200}, {"boxes", boxes(), 150}};
    for (auto& source : sources) {
        NSMutableAttributedString text(source.text);
        auto layout = TextLayout::create(text, CGSizeMake(source.width, 0));
        for (auto& e : edits) {
            NSUInteger len = text.length();
            // A location of NSNotFound counts back from the end: with 600 characters, length 0
            // gives {600, 0} and length 1 gives {599, 1}.
            NSRange r = e.range.location == NSNotFound ? NSRange{len - std::min(len, e.range.length), std::min(len, e.range.length)}
                                                       : NSRange{std::min(e.range.location, len), 0};
            // Other ranges are cut to the text that is left, which also turns {0, NSNotFound} into
            // the whole text.
            if (e.range.location != NSNotFound) r.length = std::min(e.range.length, len - r.location);
            text.replaceCharactersInRangeWithString(r, e.with);
            const std::string what = std::string(source.what) + ": " + e.what;
            // The result replaces the old layout and is the base for the next edit, so a small
            // error would be carried on and show up in a later comparison.
            layout = TextLayout::createEditing(layout, text, CGSizeMake(source.width, 0));
            expectSameLayout(*layout, *TextLayout::create(text, CGSizeMake(source.width, 0)), what);
        }
        // Attributes alone: a kern over a word, then boxes formatted again (new boxes, same size).
        text.addAttributeValueRange(NSKernAttributeName, 2.0, {3, 4});
        // The last edit left "all new text", so {3, 4} is the space and "new". The characters are
        // unchanged, and only the attributes tell that there is something to lay out again.
        layout = TextLayout::createEditing(layout, text, CGSizeMake(source.width, 0));
        expectSameLayout(*layout, *TextLayout::create(text, CGSizeMake(source.width, 0)), std::string(source.what) + ": kern");
    }
    // A text formatted again with new boxes of the same size keeps every line.
    NSAttributedString a = boxes(), b = boxes();
    auto first = TextLayout::create(a, CGSizeMake(150, 0));
    auto again = TextLayout::createEditing(first, b, CGSizeMake(150, 0));
    expectSameLayout(*again, *TextLayout::create(b, CGSizeMake(150, 0)), "formatted again");
    ASSERT_FALSE(again->lines().empty());
    // The line starts with five characters of text, so the first box is its second run. A line
    // with a single run gives null, which the assertion below reports.
    auto* box = again->lines()[0].runs.size() > 1 ? again->lines()[0].runs[1].runDelegate() : nullptr;
    ASSERT_TRUE(box);
    // Kept in a variable so that the pointer into it stays valid during the comparison.
    const NSAttributes atBox = b.attributesAtIndex(5);
    EXPECT_TRUE(*box == *attributeValue<CTRunDelegate>(atBox, kCTRunDelegateAttributeName))
        << "the runs carry the new text's boxes";
}

TEST(TextLayout, ACutOfTheWholeLineIsWhereTheTruncatedLineIsCut) {
    UIFont f = UIFont::systemFontOfSize(15);
    NSAttributedString token("\u2026", {{NSFontAttributeName, f}});
    // The cut is told only the token's width, not the token, so it is measured here once for all
    // widths.
    CGFloat tokenWidth = TextLayout::createLine(token)->lines()[0].width;
    NSAttributedString text = plain(kLorem, 15);
    // The one line, as a single-line view lays it out: far wider than the text.
    TextLayoutOptions wrap;
    wrap.lineBreakMode = NSLineBreakByWordWrapping;
    auto wide = TextLayout::create(text, CGSizeMake(10000, 40), wrap);
    // The cut works on a line that holds the entire text, so this is made sure of before any width
    // is tried.
    ASSERT_TRUE(wide->holdsWholeTextOnOneLine());
    // The first width leaves one point beside the token, so hardly any text can be kept; the
    // others cut further along the line.
    for (CGFloat width : {tokenWidth + 1, 60.0, 121.0, 200.0, 333.0}) {
        auto reference = TextLayout::createTruncatedLine(text, width, token);
        ASSERT_TRUE(reference && reference->isTruncated()) << width;
        std::optional<TextLayout::Cut> cut = wide->cutToFit(width, tokenWidth);
        ASSERT_TRUE(cut) << width;
        // The reference's range includes the one-unit token, so the kept text is one shorter.
        const NSUInteger kept = reference->lines()[0].range.length - 1;
        EXPECT_EQ(cut->keep, kept) << width;
        // The token starts where the kept text ends, so the reference's offset at that index is
        // its place.
        EXPECT_NEAR(cut->tokenX, reference->offsetForStringIndex(0, kept), 0.05) << "the token starts where it does in the truncated line, " << width;
        // The same cut from the layout itself, laid out no second time.
        auto again = TextLayout::truncatedLineOf(wide, width, token);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->attributedString().utf16(), reference->attributedString().utf16()) << width;
    }
    // Each of these has no cut to give: the line already fits, the token alone is too wide, or the
    // layout is not its whole text on one uncut line.
    struct Case {
        const char* what;
        std::shared_ptr<const TextLayout> layout;
        CGFloat width;
    } none[] = {
        {"a line that fits", wide, 2000},
        {"no room for the token", wide, tokenWidth / 2},
        {"two paragraphs", TextLayout::create(plain("one\ntwo", 15), CGSizeMake(10000, 100), wrap), 10},
        {"wrapped lines", TextLayout::create(text, CGSizeMake(100, 0), wrap), 50},
        {"a line already cut", TextLayout::createTruncatedLine(text, 100, token), 50},
    };
    for (auto& c : none) EXPECT_FALSE(c.layout->cutToFit(c.width, tokenWidth)) << c.what;
    // A layout that is not its text on one line is laid out as one line for the cut.
    auto wrapped = TextLayout::create(text, CGSizeMake(100, 0), wrap);
    // Here no cut can be read from the layout, yet the result has to be the same as when
    // truncating the text directly.
    EXPECT_EQ(TextLayout::truncatedLineOf(wrapped, 150, token)->attributedString().utf16(),
              TextLayout::createTruncatedLine(text, 150, token)->attributedString().utf16());
}
