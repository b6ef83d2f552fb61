// The inline emoji view: the placeholder boxes, where the pictures go in wrapped and single-line
// text, the cut at the end, pictures that arrive later, lists of unequal length, and an emoji
// from the emulator's sheet drawn inside a line of text.
#include "Classes/Emoji/HXEmojiRenderView.h"

#include "Classes/Emoji/HXAttributedStringGlyphInfo.h"

#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"
#include "Tests/Support/ScreenShots.h"

#include <cairo.h>

namespace {

using EmojiTest::RGBA;
using EmojiTest::surfacePixel;

// U+FFFD is three bytes in UTF-8 but a single UTF-16 unit, and the tests below count character
// positions in those units. In "a", placeholder, "b", placeholder the boxes are therefore at 1 and
// 3.
const std::string kPlaceholder = "\xEF\xBF\xBD";   // U+FFFD

// Dark means that red, green and blue are all below 128; alpha is not looked at. Black text on the
// white window counts, while white background and a pixel with one bright channel do not.
bool isDark(const RGBA& p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; }

// Opens two things up to the tests without changing how the view draws: the number of drawRect
// calls, which tells whether a redraw took place, and the inherited layout, from which line
// positions and runs are read.
class CountingRenderView : public HXEmojiRenderView {
public:
    using HXEmojiRenderView::HXEmojiRenderView;
    int draws = 0;
    void drawRect(CGRect rect) override {
        ++draws;
        HXEmojiRenderView::drawRect(rect);
    }
    // Hands out the view's own pointer by reference, so a call made after a new text sees whatever
    // layout the view holds by then. It may be null, which is why the test with no text checks it
    // first.
    const std::shared_ptr<const TextLayout>& layout() const { return _frame; }
};

// Gives each test a visible window, a managed object context for emoji records and the message
// font. The font is shared by the text, the views and the measurements, so a width worked out in a
// test matches what the view lays out.
class RenderViewTest : public EmojiTest::EmojiServiceTest {
protected:
    void SetUp() override {
        EmojiServiceTest::SetUp();
        // The context uses the shared data manager's store coordinator, so emojiOf can insert
        // records of the app's own model. The base SetUp runs before this.
        context = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
        context->setPersistentStoreCoordinator(HXDataManager::sharedInstance().persistentStoreCoordinator());
        window = UIWindow::create();
        // White matters to the pixel checks: show gives the views a clear background, so a spot
        // where nothing is painted must read as 255, 255, 255, 255.
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        font = UIFontHXAdditions::preferredFontForMessageText();
    }
    void TearDown() override {
        // The window is hidden and released before the base class tears down, the reverse of the
        // order in SetUp.
        window->setHidden(true);
        window.reset();
        EmojiServiceTest::TearDown();
    }

    // Makes an emoji record from its pack and its position in that pack. The index is narrowed to
    // 16 bits, so callers must pass a value that fits. The record is inserted in the context but
    // not saved here.
    std::shared_ptr<HXEmoji> emojiOf(const std::string& pack, int index) {
        auto e = HXEmoji::insertInManagedObjectContext(context);
        e->setPackId(pack);
        e->setEmojiIndexValue(static_cast<std::int16_t>(index));
        return e;
    }
    // Turns the placeholders into boxes as a caller of the view has to do before handing the text
    // over. It uses the preferred emoji size, so the boxes in the text match the pictures the view
    // places. With an empty emoji list the text comes back unchanged.
    NSMutableAttributedString formatted(const std::string& text, const std::vector<std::shared_ptr<HXEmoji>>& emoji) {
        return HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
            NSAttributedString(text, {{NSFontAttributeName, font}}), emoji, kPlaceholder,
            HXEmojiManager::sharedEmoji().preferredEmojiSize());
    }
    // Builds a view, puts it in the window, gives it text and emoji, and renders one frame before
    // returning. The render lets callers read the layout, the emoji boxes and the hidden flags at
    // once. Mode and font are set before the text, so the first layout already uses them.
    std::shared_ptr<CountingRenderView> show(CGRect frame, const std::string& text, std::vector<std::shared_ptr<HXEmoji>> emoji,
                                             bool singleLine = false) {
        auto view = std::make_shared<CountingRenderView>(frame);
        view->setBackgroundColor(UIColor::clearColor());
        view->setSingleLine(singleLine);
        view->setDefaultFont(font);
        window->addSubview(view);
        view->setAttributedStringWithEmojiAndEmojiPlaceholder(formatted(text, emoji), emoji, kPlaceholder);
        frame_ = UIScreenHost::shared().renderFrame();
        return view;
    }
    // Loads the emoji packs and waits until their downloads have settled, so pictures are at hand
    // when a view first draws. The ASSERT macros need a void function, and a failure in one
    // returns from this helper, not from the test that called it.
    void fetchPacks() {
        ASSERT_TRUE(fetch());
        ASSERT_TRUE(settleDownloads());
        ASSERT_TRUE(emoji().emojiForPackId("7"));
    }

    NSManagedObjectContextPtr context;
    std::shared_ptr<UIWindow> window;
    UIFont font;
    // The surface of the latest rendered frame, as handed out by the screen host. The tests only
    // read pixels from it and do not destroy it.
    cairo_surface_t* frame_ = nullptr;
};

}  // namespace

TEST_F(RenderViewTest, PlaceholdersBecomeClearBoxesOfTheEmojiSize) {
    auto e = emojiOf("7", 0);
    // One emoji is passed for two placeholders on purpose: the number of boxes follows the
    // placeholders in the text, not the length of the list.
    auto text = HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
        NSAttributedString("a" + kPlaceholder + "b" + kPlaceholder, {{NSFontAttributeName, font}}), {e}, kPlaceholder, {20, 20});
    for (NSUInteger i : {1u, 3u}) {
        NSAttributes attributes = text.attributesAtIndex(i);
        const CTRunDelegate* box = attributeValue<CTRunDelegate>(attributes, kCTRunDelegateAttributeName);
        ASSERT_TRUE(box) << i;
        const CTRunDelegate& d = *box;
        // For a 20 by 20 emoji the ascent is floor(20 / 2) + 4 = 14, the descent is the remaining
        // 20 - 14 = 6, and the width is 20 + 2 = 22, two points wider than the picture.
        EXPECT_EQ(d.ascent(), 14);
        EXPECT_EQ(d.descent(), 6);
        EXPECT_EQ(d.width(), 22);
        // The run delegate's owner carries no type of its own here, and static_pointer_cast does
        // not check one. The cast holds only as long as the formatter makes the glyph info the
        // owner.
        auto info = std::static_pointer_cast<const HXAttributedStringGlyphInfo>(d.owner());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->ascent(), 14);
        // Checks that a text colour is set on the placeholder, not which colour it is. The test
        // that reads pixels shows that no glyph appears.
        EXPECT_EQ(text.attributesAtIndex(i).count(kCTForegroundColorAttributeName), 1u);
    }
    EXPECT_FALSE(text.attributeAtIndex(kCTRunDelegateAttributeName, 0));
    // Without emoji, or with empty text, the copy is unchanged.
    NSAttributedString plain("a" + kPlaceholder, {{NSFontAttributeName, font}});
    EXPECT_EQ(HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
                  plain, {}, kPlaceholder, {20, 20}),
              plain);
    // An odd size: ascent floor(h / 2) + 4 and the rest below.
    auto odd = HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
        plain, {e}, kPlaceholder, {17.5, 17.5});
    // attributeValue hands back a raw pointer, so the attributes stay in a named local for as long
    // as the box is read.
    NSAttributes oddAttributes = odd.attributesAtIndex(1);
    const CTRunDelegate* oddBox = attributeValue<CTRunDelegate>(oddAttributes, kCTRunDelegateAttributeName);
    ASSERT_TRUE(oddBox);
    // With 17.5, floor(8.75) + 4 = 12 goes above the baseline, 17.5 - 12 = 5.5 below it, and the
    // width is 17.5 + 2 = 19.5. Only the half height is rounded; the fraction stays in the descent
    // and the width.
    EXPECT_EQ(oddBox->ascent(), 12);
    EXPECT_FLOAT_EQ(oddBox->descent(), 5.5);
    EXPECT_FLOAT_EQ(oddBox->width(), 19.5);
}

TEST_F(RenderViewTest, AnEmojiFromTheSheetIsDrawnInsideItsLineOfText) {
    fetchPacks();
    CGSize size = emoji().preferredEmojiSize();
    auto view = show(CGRectMake(0, 100, 320, 60), "Hi " + kPlaceholder + " there", {emojiOf("7", 2)});
    ASSERT_EQ(view->emojiRects().size(), 1u);
    CGRect box = view->emojiRects().begin()->second;
    // "Hi " fills positions 0 to 2, so the box is keyed by 3, the position of the placeholder in
    // the text.
    EXPECT_EQ(view->emojiRects().begin()->first, 3u);
    const TextLine& line = view->layout()->lines()[0];
    // The left edge is the text offset rounded up to a whole point, so the picture does not reach
    // back over the letter before it.
    EXPECT_EQ(box.origin.x, std::ceil(view->layout()->offsetForStringIndex(0, 3)));
    // The picture stands on the line: its box runs from above the baseline to below it as the run's.
    EXPECT_NEAR(CGRectGetMaxY(box), line.origin.y + std::ceil(size.height - (std::floor(size.height * 0.5) + 4)), 0.001);
    EXPECT_EQ(box.size, size);
    auto picture = view->emojiViews()[0];
    EXPECT_FALSE(picture->isHidden());
    ASSERT_TRUE(picture->image());
    // The image view takes the box grown to whole points, while emojiRects keeps the box as it was
    // worked out. The pixel checks below start from the same rounding.
    EXPECT_EQ(picture->frame(), CGRectIntegral(box));
    EXPECT_FALSE(view->hasMissingEmoji());

    frame_ = UIScreenHost::shared().renderFrame();
    // Boxes are in the view's own coordinates. The view's frame starts at y 100 in the window, so
    // that much is added to get to the screen.
    CGRect onScreen = CGRectOffset(CGRectIntegral(box), 0, 100);
    // The centre must have the colour of cell 2 of pack 7, while a spot two points in from the
    // corner must still be white. Together they show that the right cell was cut and that its
    // empty margin lets the background through.
    EXPECT_EQ(surfacePixel(frame_, CGRectGetMidX(onScreen), CGRectGetMidY(onScreen)), EmojiTest::cellColour(7, 2, false));
    EXPECT_EQ(surfacePixel(frame_, onScreen.origin.x + 2, onScreen.origin.y + 2), (RGBA{255, 255, 255, 255}));
    // Text on both sides of the picture, none of the placeholder's own glyph under it.
    auto darkIn = [&](CGFloat x0, CGFloat x1) {
        int dark = 0;
        for (CGFloat x = x0; x < x1; x += 0.5)
            for (CGFloat y = 100 + line.top; y < 100 + line.top + line.height; y += 0.5) dark += isDark(surfacePixel(frame_, x, y));
        return dark;
    };
    EXPECT_GT(darkIn(0, onScreen.origin.x - 1), 10);
    EXPECT_GT(darkIn(CGRectGetMaxX(onScreen) + 1, 200), 10);
    UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("emoji-render-view-inline"));
}

TEST_F(RenderViewTest, WrappedTextPlacesEmojiOnTheirLinesAndLeavesOutWhatDoesNotFit) {
    fetchPacks();
    std::string text = "One " + kPlaceholder + " two three four five six seven eight nine ten eleven twelve " + kPlaceholder +
                       " thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty " + kPlaceholder + " end";
    CGFloat lineHeight = std::ceil(font.lineHeight()) + 2;
    // Twelve roomy line heights leave space for the whole text at this width, so nothing is cut
    // and all three emoji must get a place.
    auto tall = show(CGRectMake(0, 0, 200, lineHeight * 12), text, {emojiOf("7", 0), emojiOf("7", 1), emojiOf("7", 2)});
    ASSERT_GE(tall->layout()->lines().size(), 3u);
    ASSERT_EQ(tall->emojiRects().size(), 3u);
    std::vector<CGRect> boxes;
    // The boxes are read in the order of their character positions. The loop below relies on that
    // to pair box k with image view k.
    for (auto& [index, box] : tall->emojiRects()) boxes.push_back(box);
    EXPECT_LT(boxes[0].origin.y, boxes[1].origin.y) << "the second emoji sits on a lower line";
    EXPECT_LT(boxes[1].origin.y, boxes[2].origin.y);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(tall->emojiViews()[k]->isHidden()) << k;
        // The line lookup can give a negative result when a character is on no line, so it is
        // checked before it is used as an index.
        NSInteger line = tall->layout()->lineIndexForCharacterIndex(std::next(tall->emojiRects().begin(), k)->first);
        ASSERT_GE(line, 0);
        const TextLine& l = tall->layout()->lines()[line];
        // The tolerances of half a point above and one point below allow for boxes rounded to
        // whole points while the line's metrics are not.
        EXPECT_LE(l.top - 0.5, boxes[k].origin.y) << k;
        EXPECT_GE(l.top + l.height + 1, CGRectGetMaxY(boxes[k])) << k;
    }
    EXPECT_FALSE(tall->wasTruncated());

    // Two lines high: the second line ends in the mark, the emoji on later lines get no place.
    auto shortView = show(CGRectMake(0, 0, 200, font.lineHeight() * 2.2), text, {emojiOf("7", 0), emojiOf("7", 1), emojiOf("7", 2)});
    EXPECT_EQ(shortView->layout()->lines().size(), 2u);
    EXPECT_TRUE(shortView->wasTruncated());
    EXPECT_FALSE(shortView->emojiViews()[0]->isHidden());
    EXPECT_TRUE(shortView->emojiViews()[2]->isHidden());

    // Another line-break mode draws the whole frame without a mark.
    auto clipped = std::make_shared<CountingRenderView>(CGRectMake(0, 0, 200, font.lineHeight() * 2.2));
    clipped->setLineBreakMode(0);
    window->addSubview(clipped);
    clipped->setAttributedStringWithEmojiAndEmojiPlaceholder(formatted(text, {}), {}, kPlaceholder);
    UIScreenHost::shared().renderFrame();
    EXPECT_FALSE(clipped->wasTruncated());
    EXPECT_EQ(clipped->layout()->lines().size(), 2u);
}

TEST_F(RenderViewTest, SingleLineBlurbLeavesOutEmojiPastTheMark) {
    fetchPacks();
    std::string text = "Ann: " + kPlaceholder + " look at this long message that goes on " + kPlaceholder + " and on " + kPlaceholder;
    auto blurb = show(CGRectMake(0, 0, 240, 20), text, {emojiOf("7", 0), emojiOf("7", 1), emojiOf("7", 2)}, true);
    ASSERT_EQ(blurb->layout()->lines().size(), 1u);
    EXPECT_TRUE(blurb->wasTruncated());
    // All three boxes are reported although the line is cut. What the cut changes is whether the
    // image view at a box is hidden.
    ASSERT_EQ(blurb->emojiRects().size(), 3u);
    // The ellipsis is laid out alone in the same font to learn how much of the 240 points it takes
    // from the end of the line.
    CGFloat markWidth = TextLayout::createLine(NSAttributedString("\u2026", {{NSFontAttributeName, font}}))->size().width;
    int shown = 0;
    for (int k = 0; k < 3; ++k) {
        CGRect box = std::next(blurb->emojiRects().begin(), k)->second;
        bool fits = CGRectGetMaxX(box) <= 240 - markWidth;
        // An emoji may show only if its right edge is left of the mark and those before it show
        // too. Here emoji 0 fits and shown becomes 1; emoji 1 does not fit, so shown stays 1; for
        // emoji 2 shown is not 2, so it must be hidden.
        EXPECT_EQ(!blurb->emojiViews()[k]->isHidden(), fits && shown == k) << k;
        if (fits && shown == k) ++shown;
    }
    EXPECT_EQ(shown, 1) << "only the first emoji is before the cut";
    // In one line the picture's top is the box's ascent above the baseline.
    const TextLine& line = blurb->layout()->lines()[0];
    CGRect first = blurb->emojiRects().begin()->second;
    // For a picture 20 points high the top is floor(10) + 4 = 14 points above the baseline, the
    // same ascent the formatter gives the box.
    EXPECT_NEAR(first.origin.y, line.origin.y - std::ceil(std::floor(emoji().preferredEmojiSize().height * 0.5) + 4), 0.001);

    // A blurb that fits is not cut and shows every emoji, even near the right edge.
    auto fits = show(CGRectMake(0, 40, 320, 20), "ok " + kPlaceholder, {emojiOf("7", 3)}, true);
    EXPECT_FALSE(fits->wasTruncated());
    EXPECT_FALSE(fits->emojiViews()[0]->isHidden());
}

TEST_F(RenderViewTest, UnequalListsLeaveGapsOrHiddenViewsAndANewTextHidesTheOld) {
    fetchPacks();
    // More placeholders than emoji: the extra boxes stay blank gaps.
    auto gaps = show(CGRectMake(0, 0, 320, 40), "a" + kPlaceholder + "b" + kPlaceholder + "c" + kPlaceholder, {emojiOf("7", 0)});
    EXPECT_EQ(gaps->emojiRects().size(), 3u);
    ASSERT_EQ(gaps->emojiViews().size(), 1u);
    EXPECT_FALSE(gaps->emojiViews()[0]->isHidden());
    const auto& runs = gaps->layout()->lines()[0].runs;
    int boxes = 0;
    for (const TextRun& r : runs)
        if (r.runDelegate()) {
            ++boxes;
            // A box without an emoji is as wide as one with a picture, so the letters after it
            // stay where they would be.
            EXPECT_NEAR(r.width, emoji().preferredEmojiSize().width + 2, 0.01);
        }
    EXPECT_EQ(boxes, 3);
    // Fewer placeholders than emoji: the extra views stay hidden.
    auto extra = show(CGRectMake(0, 40, 320, 40), "a" + kPlaceholder, {emojiOf("7", 0), emojiOf("7", 1), emojiOf("7", 2)});
    ASSERT_EQ(extra->emojiViews().size(), 3u);
    EXPECT_FALSE(extra->emojiViews()[0]->isHidden());
    EXPECT_TRUE(extra->emojiViews()[1]->isHidden());
    EXPECT_TRUE(extra->emojiViews()[2]->isHidden());
    // A new text hides the old pictures at once; the views are kept, not given back.
    extra->setAttributedStringWithEmojiAndEmojiPlaceholder(NSAttributedString("plain"), {}, std::nullopt);
    for (auto& v : extra->emojiViews()) EXPECT_TRUE(v->isHidden());
    EXPECT_TRUE(extra->emojiRects().empty());
    // No text draws nothing.
    extra->setAttributedStringWithEmojiAndEmojiPlaceholder(std::nullopt, {}, std::nullopt);
    UIScreenHost::shared().renderFrame();
    // Passes if there is no layout, if the layout has no lines, or if the view has no text. It
    // fails only when text and laid-out lines are both still there.
    EXPECT_FALSE(extra->layout() && !extra->layout()->lines().empty() && extra->attributedString());

    // A destroyed view gives its pictures back to the shared queue; the next view takes them.
    auto& queue = ReusableViewQueue::defaultQueue();
    // Counted while the view still holds its three image views, so the difference after it is
    // destroyed comes from those three alone.
    std::size_t before = queue.countOfQueuedObjectsWithIdentifier(HXEmojiRenderView::kEmojiImageViewReuseId);
    // The window's hold on the view and the local pointer must both go, or the destructor does not
    // run and nothing returns to the queue.
    extra->removeFromSuperview();
    extra.reset();
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier(HXEmojiRenderView::kEmojiImageViewReuseId), before + 3);
    auto next = show(CGRectMake(0, 80, 320, 40), "z" + kPlaceholder, {emojiOf("7", 4)});
    // Of the three views given back, the new view takes one for its single emoji: before + 3 - 1 =
    // before + 2.
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier(HXEmojiRenderView::kEmojiImageViewReuseId), before + 2);
    EXPECT_TRUE(next->emojiViews()[0]->image());
}

TEST_F(RenderViewTest, APictureThatArrivesLaterIsFilledInOnlyWhileOneIsMissing) {
    // Pack 12 was never processed: its picture is fetched on demand.
    auto view = show(CGRectMake(0, 0, 320, 40), "wait " + kPlaceholder, {emojiOf("12", 5)});
    EXPECT_TRUE(view->hasMissingEmoji());
    EXPECT_FALSE(view->emojiViews()[0]->isHidden()) << "placed empty";
    EXPECT_FALSE(view->emojiViews()[0]->image());
    // A frame is rendered at each poll, so a redraw asked for when the picture arrives can take
    // place during the wait.
    ASSERT_TRUE(HuxloTest::waitUntil(
        [&] {
            UIScreenHost::shared().renderFrame();
            return view->emojiViews()[0]->image() != nullptr;
        },
        60));
    EXPECT_FALSE(view->hasMissingEmoji());
    // Many frames may be drawn while the picture is missing, yet the sheet must be requested just
    // once.
    EXPECT_EQ(requestCount("/emoji/12/keyboard.xhdpi.80x80.png"), 1u);

    // Nothing missing: the notification changes nothing.
    int draws = view->draws;
    NSNotificationCenter::defaultCenter().postNotification(
        NSNotification(kHXEmojiSpritesReadyNotification, nullptr, nullptr, std::string("12")));
    HuxloTest::runFor(0.05);
    UIScreenHost::shared().renderFrame();
    EXPECT_EQ(view->draws, draws);
}

namespace {

// Draws one line of a layout at a baseline origin: what the blurb's cut should look like.
class ReferenceLineView : public UIView {
public:
    using UIView::UIView;
    std::shared_ptr<const TextLayout> line;
    // The baseline point in this view's coordinates, not the top left corner of the line.
    CGPoint origin{};
    void drawRect(CGRect) override {
        // The line is used without a check, so it has to be set before the first frame with this
        // view is rendered. The test asserts it before adding the view to the window.
        if (auto ctx = UIGraphicsGetCurrentContext()) line->drawLineInContext(*ctx, 0, origin);
    }
};

}  // namespace

TEST_F(RenderViewTest, ASingleLineBlurbCutAtItsEndShowsTheTruncatedLine) {
    const std::string text = "Bruno Silva: bring water and a map, the signs on the ridge are gone since the storm";
    struct Case {
        CGFloat width;
        bool cut;
    } cases[] = {{240, true}, {120, true}, {61, true}, {900, false}};
    // Draws the blurb at y 100 and the reference at y 200 in the same frame, then compares them
    // point by point. Three widths force a cut; at 900 the text fits and must be left as it is.
    for (auto& c : cases) {
        auto blurb = show(CGRectMake(0, 100, c.width, 24), text, {}, true);
        EXPECT_EQ(blurb->wasTruncated(), c.cut) << c.width;
        // The same place drawn with the truncated line laid out on its own.
        auto reference = std::make_shared<ReferenceLineView>(CGRectMake(0, 200, c.width, 24));
        reference->setBackgroundColor(UIColor::clearColor());
        reference->setOpaque(false);
        NSAttributedString plainText(text, {{NSFontAttributeName, font}});
        // The ellipsis takes the attributes of the first character, so the mark has the same font
        // as the text it ends.
        reference->line = TextLayout::createTruncatedLine(plainText, c.width, NSAttributedString("\u2026", plainText.attributesAtIndex(0)));
        ASSERT_TRUE(reference->line);
        // Taking the baseline from the blurb leaves only the glyphs and the place of the cut to
        // compare, not the vertical position.
        reference->origin = blurb->layout()->lines()[0].origin;
        window->addSubview(reference);
        cairo_surface_t* frame = UIScreenHost::shared().renderFrame();
        int inked = 0, differing = 0;
        for (double y = 0; y < 24; y += 0.5) {
            // Sampling stops at x 320, so for the 900-wide case only the first 320 points are
            // compared.
            for (double x = 0; x < std::min<CGFloat>(c.width, 320); x += 0.5) {
                RGBA shown = surfacePixel(frame, x, 100 + y), wanted = surfacePixel(frame, x, 200 + y);
                if (isDark(wanted)) ++inked;
                // One channel is enough for black text on white, and the margin of 60 lets small
                // differences in edge smoothing pass.
                if (std::abs(shown[0] - wanted[0]) > 60) ++differing;
            }
        }
        // Without a minimum of ink, two blank views would agree perfectly and pass.
        EXPECT_GT(inked, 40) << c.width;
        // The division is in whole numbers and allows about two percent: 400 inked samples allow 8
        // to differ, and fewer than 50 allow none.
        EXPECT_LE(differing, inked / 50) << "the cut blurb and the truncated line differ at " << differing << " of " << inked
                                         << " inked pixels, width " << c.width;
        // Both views go before the next width, since the next pair is placed at the same spots.
        blurb->removeFromSuperview();
        reference->removeFromSuperview();
    }
}
