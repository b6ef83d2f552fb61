// The older rich text editor: backspace and emoji tables in UTF-16 units, positions past either
// end, range replacement keeping the caret, spelling (a space checks, a single letter does not;
// four guesses at most), paste of text, images and GIFs, content heights, select all, and the
// caret, the selection and an emoji drawn in place.
#include "Tests/Classes/Emoji/EmojiEditorTestSupport.h"

#include "Classes/Emoji/ZEBTextView.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIDevice.h"

using namespace EmojiEditorTest;

namespace {

// Records paste callbacks as short strings in arrival order, so a test can compare the whole
// sequence with one vector. A paste reported with a null image is logged as "none" and so cannot
// pass for a real picture.
class Reports : public ZEBTextViewDelegate {
public:
    std::vector<std::string> seen;
    int changes = 0;
    void zebTextViewDidChange(ZEBTextView*) override { ++changes; }
    void zebTextViewDidPasteImage(ZEBTextView*, const std::shared_ptr<UIImage>& i) override { seen.push_back(i ? "image" : "none"); }
    void zebTextViewDidPasteGifImageWithURL(ZEBTextView*, const std::shared_ptr<UIImage>&, const std::string& u) override {
        seen.push_back("gif " + u);
    }
};

class ZEBTest : public EditorTest {
protected:
    // The simulated system version is set before the editor is created, so construction and first
    // layout already run under it. The ASSERT on focus matters because gtest skips a test's body
    // when SetUp fails fatally, and the caret, menu and paste checks start from a focused editor.
    void SetUp() override {
        EditorTest::SetUp();
        UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
        view = ZEBTextView::create(CGRectMake(0, 100, 320, 160));
        overlay = UIView::create(CGRectMake(0, 0, 320, 568));
        // The overlay covers the same window and is added after the editor, so it lies in front of
        // it. With interaction left on, it would take the touches that the tap and drag tests aim
        // at the editor.
        overlay->setUserInteractionEnabled(false);
        window->addSubview(view);
        window->addSubview(overlay);
        view->setHx_textInputView(overlay);
        view->layoutIfNeeded();
        ASSERT_TRUE(view->becomeFirstResponder());
    }
    // Focus is given up and the view leaves the window while the simulated version is still 6.1.
    // The version changes only after the fixture's pointer has been dropped.
    void TearDown() override {
        view->resignFirstResponder();
        view->removeFromSuperview();
        view.reset();
        UIDevice::currentDevice()->setSimulatedSystemVersion("7.1");
        EditorTest::TearDown();
    }
    std::shared_ptr<ZEBTextView> view;
    std::shared_ptr<UIView> overlay;
};

}  // namespace

TEST_F(ZEBTest, BackspaceTable) {
    // A location of NSNotFound means the row has no marked or correction range. With "teh cat",
    // the caret at 7 and correction {0, 3}, backspace removes "teh" and not the "t" at the caret,
    // so a pending correction wins over the caret. In the surrogate row the caret goes from 3 to
    // 1, because the emoji takes two UTF-16 units.
    struct Case {
        const char* what;
        std::string text;
        NSRange selection, marked, correction;
        std::string after;
        NSRange selectionAfter;
    } cases[] = {
        {"caret after two characters", "ab", {2, 0}, {NSNotFound, 0}, {NSNotFound, 0}, "a", {1, 0}},
        {"caret at the start", "ab", {0, 0}, {NSNotFound, 0}, {NSNotFound, 0}, "ab", {0, 0}},
        {"empty text", "", {0, 0}, {NSNotFound, 0}, {NSNotFound, 0}, "", {0, 0}},
        {"a selection", "abcd", {1, 2}, {NSNotFound, 0}, {NSNotFound, 0}, "ad", {1, 0}},
        {"a surrogate pair goes whole", "a\xF0\x9F\x98\x80", {3, 0}, {NSNotFound, 0}, {NSNotFound, 0}, "a", {1, 0}},
        {"the correction word goes whole", "teh cat", {7, 0}, {NSNotFound, 0}, {0, 3}, " cat", {0, 0}},
        {"marked text goes", "abcd", {3, 0}, {1, 2}, {NSNotFound, 0}, "ad", {2, 1}},
    };
    for (auto& c : cases) {
        view->setText(c.text);
        // The ranges are set after the text because their indexes refer to it. The correction
        // range is set last, and only for a row that has one.
        view->setSelectedRange(c.selection);
        view->setMarkedRange(c.marked);
        if (c.correction.location != NSNotFound) view->setCorrectionRange(c.correction);
        view->deleteBackward();
        EXPECT_EQ(view->text(), c.after) << c.what;
        EXPECT_EQ(view->selectedRange(), c.selectionAfter) << c.what;
        EXPECT_EQ(view->correctionRange().location, NSNotFound) << c.what;
        // The menu controller is shared by the whole process, so it is reset after each row to
        // keep one row's menu from affecting the next.
        UIMenuController::sharedMenuController().reset();
    }
}

TEST_F(ZEBTest, EmojiFollowEditsAndPastedPlaceholdersAreStripped) {
    view->setText("ab");
    view->setSelectedRange({1, 0});
    auto A = makeEmoji(0), B = makeEmoji(1), C = makeEmoji(2);
    view->addEmoji(A);
    // The steps are cumulative: each edits the text left by the one before, so their order cannot
    // change. Indexes count UTF-16 units. Typing "e" with a combining accent adds two and moves
    // {1, 2} to {3, 4}; the system emoji is a surrogate pair and moves them on to {5, 6}. The
    // pictures are listed in text order, so B inserted before A gives {1, 0}.
    struct Step {
        const char* what;
        std::function<void()> edit;
        std::string text;
        std::vector<int> indexes, pictures;
    } steps[] = {
        {"added before another", [&] { view->setSelectedRange({1, 0}); view->addEmoji(B); }, "a" + P + P + "b", {1, 2}, {1, 0}},
        {"typing before shifts them", [&] { view->setSelectedRange({0, 0}); view->insertText("e\xCC\x81"); },
         "e\xCC\x81" "a" + P + P + "b", {3, 4}, {1, 0}},
        {"a system emoji before them", [&] { view->setSelectedRange({0, 0}); view->insertText("\xF0\x9F\x98\x80"); },
         "\xF0\x9F\x98\x80" "e\xCC\x81" "a" + P + P + "b", {5, 6}, {1, 0}},
        {"over a selection holding one", [&] { view->setSelectedRange({6, 2}); view->addEmoji(C); },
         "\xF0\x9F\x98\x80" "e\xCC\x81" "a" + P + P, {5, 6}, {1, 2}},
        {"backspace after a placeholder", [&] { view->setSelectedRange({7, 0}); view->deleteBackward(); },
         "\xF0\x9F\x98\x80" "e\xCC\x81" "a" + P, {5}, {1}},
        {"pasted placeholders are stripped", [&] {
             // The clipboard holds three units, but the placeholder is dropped and only "xy" goes
             // in. The remaining emoji therefore moves from 5 to 7, not to 8, and no emoji entry
             // is made for the pasted placeholder.
             UIPasteboard::generalPasteboard().setString("x" + P + "y");
             view->setSelectedRange({0, 0});
             view->paste();
         },
         "xy\xF0\x9F\x98\x80" "e\xCC\x81" "a" + P, {7}, {1}},
        {"cut of a selection holding it", [&] { view->setSelectedRange({6, 2}); view->cut(); }, "xy\xF0\x9F\x98\x80" "e\xCC\x81", {}, {}},
    };
    for (auto& s : steps) {
        s.edit();
        EXPECT_EQ(view->text(), s.text) << s.what;
        EXPECT_EQ(indexes(view->emoji()), s.indexes) << s.what;
        EXPECT_EQ(pictures(view->emoji()), s.pictures) << s.what;
    }
    view->setText("plain");
    EXPECT_TRUE(view->emoji().empty());
}

TEST_F(ZEBTest, PositionsAndReplacementsKeepAValidCaret) {
    view->setText("hello world");
    // Two kinds of move treat the ends differently. A plain offset past either end gives null,
    // while a move in a layout direction stops at the end: 4 to the right of 11 is still 11.
    EXPECT_EQ(view->positionFromPositionOffset(view->beginningOfDocument(), -1), nullptr);
    EXPECT_EQ(view->positionFromPositionOffset(view->endOfDocument(), 1), nullptr);
    EXPECT_EQ(UITextPositionIndex(view->positionFromPositionInDirectionOffset(view->endOfDocument(), UITextLayoutDirectionRight, 4)), 11u);
    // The end is passed first and the start second, yet the range comes back in order as {0, 11},
    // so callers need not sort the two positions.
    EXPECT_EQ(UITextRangeNSRange(view->textRangeFromPositionToPosition(view->endOfDocument(), view->beginningOfDocument())),
              (NSRange{0, 11}));
    // The range {6, 9} would end at 15 in a text of 11 units. It gives no value, rather than a
    // string cut short at the end.
    EXPECT_EQ(view->textInRange(ZEBIndexedRange::rangeWithNSRange({6, 9})), std::nullopt);
    // A replacement after the caret leaves the caret where it was; typing goes on there.
    view->setSelectedRange({2, 0});
    view->replaceRangeWithText(NSRange{6, 5}, "there");
    EXPECT_EQ(view->selectedRange(), (NSRange{2, 0}));
    view->insertText("X");
    EXPECT_EQ(view->text(), "heXllo there");
    // One over the caret puts it after the new text.
    view->setSelectedRange({8, 0});
    // The text is now "heXllo there", so {7, 5} is "there" and the caret at 8 lies inside it. The
    // caret moves to the end of the new word: 7 + 3 = 10.
    view->replaceRangeWithText(NSRange{7, 5}, "you");
    EXPECT_EQ(view->selectedRange(), (NSRange{10, 0}));
    view->insertText("!");
    EXPECT_EQ(view->text(), "heXllo you!");
}

TEST_F(ZEBTest, SpellingUnderlinesAfterASpaceAndOffersFourGuesses) {
    // A character without the attribute counts as 0, so "not underlined" also covers text that was
    // never checked.
    auto underlined = [&](NSUInteger i) {
        return numberAttribute(view->attributedString().attributesAtIndex(i), NSUnderlineStyleAttributeName).value_or(0) == 258;
    };
    view->setText("");
    // The keys go in one at a time because the check is set off by typing the space; setText with
    // the whole string would not exercise that path.
    for (const char* k : {"w", "r", "o", "n", "g", "g", " "}) view->insertText(k);
    EXPECT_TRUE(underlined(0)) << "a space checks the word before it";
    view->insertText("a");
    EXPECT_FALSE(underlined(0)) << "a single letter clears the underlines and checks nothing";
    // The word's menu: at most four replacements.
    view->setText("wrongg");
    // The caret sits inside the word, and showCorrectionMenu widens it to the whole word: {3, 0}
    // in "wrongg" becomes the correction range {0, 6}.
    view->setSelectedRange({3, 0});
    view->showCorrectionMenu();
    EXPECT_EQ(view->correctionRange(), (NSRange{0, 6}));
    auto& menu = UIMenuController::sharedMenuController();
    // Only bounds are checked, since the number of guesses depends on the dictionary. The lower
    // bound also lets the code below read menuItems[0].
    EXPECT_LE(menu.menuItems.size(), 4u);
    EXPECT_GE(menu.menuItems.size(), 1u);
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return menu.isMenuVisible(); }));
    EXPECT_EQ(menu.visibleActions().size(), menu.menuItems.size()) << "only spelling items while it is up";
    // The title is copied before the action runs, so the expected text does not depend on what the
    // action does to the menu's items.
    std::string first = menu.menuItems[0].title;
    EXPECT_TRUE(menu.performAction(menu.menuItems[0].action));
    EXPECT_EQ(view->text(), first);
    EXPECT_EQ(view->correctionRange().location, NSNotFound);
    // The "s" must land right after the replacement. This shows that the caret follows the new
    // word and that no leftover correction range swallows the next key.
    view->insertText("s");
    EXPECT_EQ(view->text(), first + "s") << "the keystroke after a correction lands";
    // A word with no guesses.
    view->setText("qzxqzxqzxqzx");
    view->setSelectedRange({2, 0});
    UIMenuController::sharedMenuController().reset();
    view->showCorrectionMenu();
    ASSERT_EQ(menu.menuItems.size(), 1u);
    EXPECT_EQ(menu.menuItems[0].title, "No Replacements Found");
    // The placeholder item replaces nothing, but its handler must still clear the correction
    // range. If the range stayed, the next backspace would delete the whole word, as the backspace
    // table shows.
    view->spellCheckMenuEmpty();
    EXPECT_EQ(view->correctionRange().location, NSNotFound);
    // A one-letter misspelt word does not make the pass loop.
    view->setText("x q z");
    // There is no expectation here: the check is that the call returns.
    view->checkSpellingForRange({0, 5});
}

TEST_F(ZEBTest, PasteOfTextImagesAndGifs) {
    auto d = std::make_shared<Reports>();
    view->setDelegate(std::static_pointer_cast<ZEBTextViewDelegate>(d));
    auto& board = UIPasteboard::generalPasteboard();
    auto picture = EmojiTest::drawSheet(1, 1, 8, false);
    // Each row puts one item on the pasteboard, holding one or more types. Text wins over a
    // picture in the same item. A GIF is reported through the GIF callback only when the item also
    // carries an address; without one it is reported as a plain image.
    struct Case {
        const char* what;
        std::vector<UIPasteboard::Item> items;
        std::string text;
        std::vector<std::string> seen;
    } cases[] = {
        {"text", {{{kUTTypeText, std::string("hi")}}}, "hi", {}},
        {"text with an image inserts the text, reports nothing", {{{kUTTypeUTF8PlainText, std::string("t")}, {kUTTypePNG, picture}}}, "t", {}},
        {"an image", {{{kUTTypePNG, picture}}}, "", {"image"}},
        {"a GIF with its address", {{{kUTTypeGIF, picture}, {kUTTypeURL, std::string("http://g/a.gif")}}}, "", {"gif http://g/a.gif"}},
        {"a GIF without an address", {{{kUTTypeGIF, picture}}}, "", {"image"}},
    };
    for (auto& c : cases) {
        // The text and the log are both cleared before each row, so an expected empty text or
        // empty log speaks for this paste alone.
        view->setText("");
        d->seen.clear();
        board.setItems(c.items);
        // The menu query is made while the row's items are on the pasteboard, so it covers
        // image-only content as well as text.
        EXPECT_TRUE(view->canPerformActionWithSender("paste:", nullptr)) << c.what;
        view->paste();
        EXPECT_EQ(view->text(), c.text) << c.what;
        EXPECT_EQ(d->seen, c.seen) << c.what;
    }
    view->resignFirstResponder();
    EXPECT_FALSE(view->canPerformActionWithSender("paste:", nullptr)) << "not while not editing";
}

TEST_F(ZEBTest, ContentHeightsAndSelectAll) {
    UIFont f = view->font();
    view->setText("");
    CGFloat empty = view->textContentView()->frame().size.height;
    EXPECT_NEAR(empty, std::round(f.ascender() + f.descender()), 1) << "the short-height rule";
    view->setText("line");
    // The one-line height is the base. Subtracting it leaves just what the newline adds, so any
    // fixed margins in the content size cancel out.
    CGSize one = view->contentSize();
    view->setText("line\n");
    EXPECT_NEAR(view->contentSize().height - one.height, f.lineHeight(), 1.5) << "a final newline adds a line";
    view->setText("  both ends \n");
    // Select all leaves out white space at both ends. The nine units of "both ends" start at 2, so
    // the range is {2, 9}, and the trailing space and newline stay outside.
    view->selectAll();
    EXPECT_EQ(view->selectedRange(), (NSRange{2, 9}));
    view->setText("   ");
    view->selectAll();
    // With nothing but spaces there is nothing to select, and the result is no selection at all
    // (NSNotFound) rather than an empty range at 0.
    EXPECT_EQ(view->selectedRange().location, NSNotFound);
}

TEST_F(ZEBTest, CaretSelectionAndEmojiAreDrawnInPlace) {
    // The pack is loaded before the emoji is added and drawn, because the pixel check below
    // compares the screen with the pack's picture.
    loadPack();
    view->setText("Hello there");
    view->setSelectedRange({5, 0});
    view->addEmoji(makeEmoji(3));
    // The placeholder added at 5 makes the 11-unit text 12 units long, so 12 is the very end. The
    // caret is moved there, away from the emoji box that is sampled below.
    view->setSelectedRange({12, 0});
    HuxloTest::runFor(0.01);
    auto caret = view->caretView();
    ASSERT_TRUE(caret && caret->superview());
    EXPECT_EQ(caret->frame().size, CGSizeMake(3, 18));
    auto s = screen("zeb-text-view-caret");
    // The caret's frame is in the content view's coordinates. Converting to a null view gives
    // window coordinates, which the screen capture is sampled in.
    CGRect c = view->textContentView()->convertRectToView(caret->frame(), nullptr);
    EXPECT_TRUE(near(pixel(s, CGRectGetMidX(c), CGRectGetMidY(c)), {66, 107, 242, 255})) << "the caret's colour";
    ASSERT_EQ(view->emojiRects().size(), 1u);
    CGRect e = view->textContentView()->convertRectToView(view->emojiRects().begin()->second, nullptr);
    EXPECT_TRUE(near(pixel(s, e.origin.x + e.size.width * 0.6, e.origin.y + e.size.height * 0.6), EmojiTest::cellColour(5, 3, false)))
        << "the emoji's picture in its box";
    view->setSelectedRange({0, 5});
    // The run loop gets a turn before the capture so that the new selection is drawn; the earlier
    // capture still shows the caret.
    HuxloTest::runFor(0.01);
    s = screen("zeb-text-view-selection");
    ASSERT_TRUE(view->selectionView());
    EXPECT_TRUE(view->selectionView()->leftDot && view->selectionView()->leftDot->superview() == overlay)
        << "the handles live in the input overlay";
    // The handle is a subview of the overlay, so its frame is converted from the overlay and not
    // from the content view as the caret's was.
    CGRect dot = overlay->convertRectToView(view->selectionView()->leftDot->frame(), nullptr);
    auto dp = pixel(s, CGRectGetMidX(dot), CGRectGetMidY(dot));
    EXPECT_TRUE(near(dp, {66, 107, 242, 255})) << "a round handle in the caret's colour";
    // Index 1 is inside the selection {0, 5}. The sample is taken 4 to the right of that edge and
    // 3 above the bottom of the line, with a wider tolerance than the other colour checks.
    CGRect first = view->textContentView()->convertRectToView(view->caretRectForIndex(1), nullptr);
    EXPECT_TRUE(near(pixel(s, CGRectGetMidX(first) + 4, CGRectGetMaxY(first) - 3), {204, 221, 237, 255}, 40)) << "the selection colour";
}

TEST_F(ZEBTest, TheCaretBlinksAndTheLensShowsAboveTheStatusBar) {
    view->setText("magnify me");
    view->setSelectedRange({3, 0});
    auto blink = std::dynamic_pointer_cast<CAKeyframeAnimation>(view->caretView()->layer()->animationForKey("BlinkAnimation"));
    ASSERT_TRUE(blink);
    EXPECT_EQ(blink->keyPath, "opacity");
    EXPECT_EQ(blink->values.size(), 4u);
    EXPECT_EQ(blink->calculationMode, kCAAnimationCubic);
    // The start time lies in the future on the media clock. The tolerance covers the time that
    // passes between setting the selection and this check.
    EXPECT_NEAR(blink->beginTime - CACurrentMediaTime(), 0.6, 0.05) << "solid for 0.6 s after a move";
    // Calling show() removes the blink animation, which leaves the caret solid.
    view->caretView()->show();
    EXPECT_FALSE(view->caretView()->layer()->animationForKey("BlinkAnimation"));

    auto lens = view->zebTextWindow();
    EXPECT_EQ(lens->windowLevel(), UIWindowLevelStatusBar);
    CGRect caret = view->textContentView()->convertRectToView(view->caretRectForIndex(3), lens.get());
    // The rectangle was converted into the lens window's own coordinates first. An empty caret
    // rectangle gives the round loupe and not the magnifier used for selection ends.
    lens->showFromViewRect(view->textContentView(), caret);
    ASSERT_TRUE(lens->view);
    EXPECT_EQ(lens->view->bounds().size, CGSizeMake(127, 127)) << "a loupe over a caret";
    // Showing and the magnified picture are both waited for, because neither needs to be ready
    // when showFromViewRect returns.
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return lens->isShowing() && lens->view->contentImage(); }));
    // Its bottom 10 above the rectangle, counted from the editor's superview (the editor is at y 100).
    EXPECT_NEAR(CGRectGetMaxY(lens->view->frame()), std::floor(caret.origin.y - 127 + 100) - 10 + 127, 0.5);
    auto s = screen("zeb-text-view-loupe");
    CGRect f = lens->view->frame();
    EXPECT_FALSE(near(pixel(s, CGRectGetMidX(f), f.origin.y + 1.5), {255, 255, 255, 255}, 4)) << "the lens's rim is drawn";
    // The hide is animated, so the window level is read only after the window is hidden; by then
    // it has dropped back to normal.
    lens->hide(true);
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return lens->isHidden(); }));
    EXPECT_EQ(lens->windowLevel(), UIWindowLevelNormal);
}

TEST_F(ZEBTest, ATapPutsTheCaretAtTheNearestWordEdge) {
    // Focus is dropped first so that the first tap has something to do: it only focuses, and the
    // second tap places the caret.
    view->resignFirstResponder();
    PlatformClock::useManualClock(1.0e9);
    auto step = [] {
        // Gesture timing follows the manual clock. A step of 0.4 s keeps two taps apart, while the
        // 0.1 s used further down joins them into a double tap. Running the loop once lets timers
        // that have come due fire.
        PlatformClock::advance(0.4);
        NSRunLoop::mainRunLoop()->runOnce(0);
    };
    view->setText("hello world");
    view->layoutIfNeeded();
    auto at = [&](NSUInteger index, double dx) {
        CGRect c = view->textContentView()->convertRectToView(view->caretRectForIndex(index), nullptr);
        return CGPointMake(c.origin.x + dx, CGRectGetMidY(c));
    };
    // Index 4 is past the middle of the five letters of "hello", so the caret snaps to 5. Index 7
    // is one letter into "world", which starts at 6, so it snaps back to 6.
    CGPoint rightHalfOfHello = at(4, 0);
    window->tapAt(rightHalfOfHello);
    step();
    EXPECT_TRUE(view->isFirstResponder()) << "the first tap focuses";
    window->tapAt(rightHalfOfHello);
    step();
    EXPECT_EQ(view->selectedRange(), (NSRange{5, 0})) << "the right half of a word: after it";
    window->tapAt(at(7, 0));
    step();
    EXPECT_EQ(view->selectedRange(), (NSRange{6, 0})) << "the left half: before it";
    // A double tap selects the word.
    CGPoint inWorld = at(8, 0);
    window->tapAt(inWorld);
    PlatformClock::advance(0.1);
    window->tapAt(inWorld);
    step();
    EXPECT_EQ(view->selectedRange(), (NSRange{6, 5})) << "a double tap selects the word";
    // A long press over a caret shows the loupe until it ends.
    window->tapAt(at(2, 0));
    step();
    // Two steps make 0.8 s. This outlasts the 0.6 s in which a new touch would count as a tap and
    // drag, so the next touch can become a plain long press.
    step();
    window->touchDown(at(2, 0));
    for (int i = 0; i < 8; ++i) step();
    ASSERT_TRUE(view->textWindow());
    EXPECT_TRUE(view->textWindow()->isShowing());
    EXPECT_EQ(view->textWindow()->windowLevel(), UIWindowLevelStatusBar);
    // The editor gives up its lens window when the press ends. This pointer keeps the window alive
    // so that its hidden state can still be checked.
    auto lensWindow = view->textWindow();
    window->touchUp(at(2, 0));
    for (int i = 0; i < 3; ++i) step();
    EXPECT_FALSE(view->textWindow());
    EXPECT_TRUE(lensWindow->isHidden());
    EXPECT_NE(view->selectedRange().location, NSNotFound) << "the selection survives the press's end";
    PlatformClock::useSystemClock();
}

// The drags: a tap then a drag within 0.6 s selects from word edge to word edge; a long press on
// a selection's end or start drags that end under the magnifier, never past the other end.
TEST_F(ZEBTest, TapAndDragSelectsAndALongPressDragsASelectionEnd) {
    PlatformClock::useManualClock(1.0e9);
    auto step = [](double seconds = 0.1) {
        PlatformClock::advance(seconds);
        NSRunLoop::mainRunLoop()->runOnce(0);
    };
    view->setText("hello world again");
    view->layoutIfNeeded();
    auto at = [&](NSUInteger index) {
        // The extra 1 puts the point just right of the edge, inside the character that starts at
        // the index.
        CGRect c = view->textContentView()->convertRectToView(view->caretRectForIndex(index), nullptr);
        return CGPointMake(c.origin.x + 1, CGRectGetMidY(c));
    };
    auto dragTo = [&](CGPoint from, CGPoint to) {
        // The finger travels in six equal moves 0.02 s apart, and the last one lands exactly on
        // the target. From x 10 to 70 it passes 20, 30, 40, 50 and 60.
        for (int i = 1; i <= 6; ++i) {
            window->touchMove(CGPointMake(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6));
            step(0.02);
        }
    };

    // Tap inside "hello", touch again at once and drag into "again".
    const CGPoint inHello = at(1), inAgain = at(15);
    window->tapAt(inHello);
    // The gap between tap and touch is 0.1 s, well inside the window. Both ends then snap outward:
    // index 1 is in the left half of "hello" and gives 0, and index 15 is in the right half of
    // "again" and gives 17.
    step();
    window->touchDown(inHello);
    step(0.05);
    dragTo(inHello, inAgain);
    window->touchUp(inAgain);
    step();
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 17})) << "from the first tap's word edge to the drag's";
    EXPECT_TRUE(UIMenuController::sharedMenuController().isMenuVisible()) << "the menu follows a drag that selected";
    // The menu is closed without animation so that it is gone before the next gesture begins.
    UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, false);

    // The same drag after the 0.6 s window is not a selection.
    window->tapAt(inHello);
    step();
    const NSRange afterTap = view->selectedRange();
    EXPECT_EQ(afterTap.length, 0u);
    // Together with the step after the tap this makes 0.8 s, so the touch comes too late to
    // continue the tap.
    step(0.7);
    window->touchDown(inHello);
    step(0.05);
    dragTo(inHello, inAgain);
    window->touchUp(inAgain);
    step();
    EXPECT_EQ(view->selectedRange().length, 0u) << "a late drag selects nothing";

    // A long press on the end of "hello" drags the end under the magnifier.
    auto longPress = [&](CGPoint p) {
        window->touchDown(p);
        // The press is held for 0.8 s in small steps, so that timers fire in order as they would
        // under a resting finger.
        for (int i = 0; i < 8; ++i) step();
    };
    view->setSelectedRange({0, 5});
    view->layoutIfNeeded();
    longPress(at(5));
    ASSERT_TRUE(view->textWindow());
    EXPECT_EQ(view->textWindow()->type(), 1) << "a magnifier over a selection end";
    EXPECT_EQ(view->textWindow()->selectionType(), 1) << "the end is dragged";
    dragTo(at(5), at(11));
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 11}));
    ASSERT_TRUE(view->textWindow()->view);
    EXPECT_GE(view->textWindow()->view->frame().origin.y, 0) << "the magnifier never goes above the window";
    // The drag goes on in the same touch, with no lift in between. The end stops one unit after
    // the start at 0, which leaves {0, 1} and not an empty or reversed range.
    dragTo(at(11), at(0));
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 1})) << "dragged before the start, one character stays";
    window->touchUp(at(0));
    for (int i = 0; i < 3; ++i) step();
    EXPECT_FALSE(view->textWindow());
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 1}));
    UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, false);

    // The start of "world" dragged past its end keeps the last character.
    view->setSelectedRange({6, 5});
    view->layoutIfNeeded();
    longPress(at(6));
    ASSERT_TRUE(view->textWindow());
    EXPECT_EQ(view->textWindow()->selectionType(), 0) << "the start is dragged";
    // The end of "world" is fixed at 11, so the dragged start can reach 10 at most even though the
    // finger goes to 16.
    dragTo(at(6), at(16));
    EXPECT_EQ(view->selectedRange(), (NSRange{10, 1}));
    window->touchUp(at(16));
    for (int i = 0; i < 3; ++i) step();
    UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, false);

    // A long press far from the selection does not begin while a range is selected.
    view->setSelectedRange({0, 5});
    view->layoutIfNeeded();
    longPress(at(16));
    EXPECT_FALSE(view->textWindow());
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 5})) << "held far away, the selection stays";
    // The touch is cancelled rather than lifted, so it ends without acting as a tap that could
    // move the caret.
    window->touchCancel();
    step();
    PlatformClock::useSystemClock();
}

TEST_F(ZEBTest, AnEditThatWouldCarryAPlaceholderPastTheIndexLimitIsRefused) {
    // The support routine reads the stored text through this callback, which fetches the
    // attributed string again on every call and so sees the text after each edit.
    expectTheIndexLimitKeepsPlaceholdersWithTheirEmoji(*view, [&] { return view->attributedString().utf16(); });
}
