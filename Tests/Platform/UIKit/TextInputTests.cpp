// The text view over its layout stack and the text-input protocol, the input method's marked text,
// the edit menu on the responder chain, the typed pasteboard with its desktop bridge, and spelling.
#include "UIKitTestSupport.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextChecker.h"
#include "Platform/UIKit/UITextView.h"

namespace {

// Puts a text view 100 points down a window, so a point in the view has a window y that is 100
// larger.
class TextInputTest : public UIKitTest {
protected:
    // The keyboard, the menu and the pasteboard are shared by the process, so they are reset
    // before use. The closing layout pass gives the view its geometry before a test asks for it.
    void SetUp() override {
        UIKitTest::SetUp();
        UIKeyboard::shared().resetForTesting();
        UIMenuController::sharedMenuController().reset();
        UIPasteboard::generalPasteboard().clear();
        window = makeWindow();
        view = UITextView::create(CGRectMake(0, 100, 320, 120));
        window->addSubview(view);
        view->layoutIfNeeded();
    }
    // The view resigns while its window still exists, and the run loop turns before the keyboard
    // reset so that work left by the resign does not reach the next test.
    void TearDown() override {
        view->resignFirstResponder();
        UIPasteboard::setDesktopClipboard({});
        UIPasteboard::generalPasteboard().clear();
        UIMenuController::sharedMenuController().reset();
        NSRunLoop::mainRunLoop()->runOnce(0);
        UIKeyboard::shared().resetForTesting();
        UIKitTest::TearDown();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UITextView> view;
};

NSUInteger idx(const std::shared_ptr<UITextPosition>& p) { return UITextPositionIndex(p); }

}  // namespace

TEST_F(TextInputTest, PositionsAndRangesFollowTheProtocol) {
    // Five characters give six valid positions, 0 to 5, the last one standing after the "d".
    view->setText("ab cd");
    auto begin = view->beginningOfDocument(), end = view->endOfDocument();
    EXPECT_EQ(idx(end), 5u);
    // Stepping by offset gives null outside the text, while stepping in a direction stops at the
    // edge: 5 + 3 to the right stays 5.
    EXPECT_EQ(view->positionFromPositionOffset(begin, -1), nullptr) << "before the start";
    EXPECT_EQ(view->positionFromPositionOffset(end, 1), nullptr) << "past the end";
    EXPECT_EQ(idx(view->positionFromPositionInDirectionOffset(end, UITextLayoutDirectionRight, 3)), 5u) << "clamped";
    EXPECT_EQ(idx(view->positionFromPositionInDirectionOffset(begin, UITextLayoutDirectionLeft, 3)), 0u);
    // The ends are given as 5 and then 3; the range is put in order as location 3, length 2.
    auto back = view->textRangeFromPositionToPosition(end, view->positionFromPositionOffset(begin, 3));
    EXPECT_EQ(UITextRangeNSRange(back), (NSRange{3, 2})) << "from later to earlier spans the same characters";
    EXPECT_EQ(view->textInRange(back), "cd");
    // The range would end at 4 + 5 = 9, past the 5 characters, and yields no text at all instead
    // of the part that exists.
    EXPECT_EQ(view->textInRange(UITextIndexedRange::rangeWithNSRange({4, 5})), std::nullopt);
    EXPECT_EQ(view->comparePositionToPosition(begin, end), UITextOrderedAscending);
    // The sign follows the direction from the first argument to the second: 0 - 5 = -5.
    EXPECT_EQ(view->offsetFromPositionToPosition(end, begin), -5);
    // Position 4 lies between "c" and "d", inside the word that starts at 3.
    auto word = view->tokenizer()->rangeEnclosingPositionWithGranularityInDirection(
        UITextIndexedPosition::positionWithIndex(4), UITextGranularityWord, UITextStorageDirectionForward);
    EXPECT_EQ(UITextRangeNSRange(word), (NSRange{3, 2}));
    // Geometry: the caret of the end lies right of the first word's rect, the closest position of a
    // point there is the end.
    CGRect caret = view->caretRectForPosition(end);
    CGRect first = view->firstRectForRange(UITextIndexedRange::rangeWithNSRange({0, 2}));
    EXPECT_GT(caret.origin.x, CGRectGetMaxX(first));
    // The point is 30 to the right of the caret, beyond the text, and still resolves to the
    // nearest position.
    EXPECT_EQ(idx(view->closestPositionToPoint({caret.origin.x + 30, CGRectGetMidY(caret)})), 5u);
    // The text stands on one line, so selecting it gives a single rectangle.
    EXPECT_EQ(view->selectionRectsForRange(UITextIndexedRange::rangeWithNSRange({0, 5})).size(), 1u);
}

// Text ending in a line break: the styling at each position is that character's own font, and
// the caret after the break stands on the empty line below the text.
TEST_F(TextInputTest, TextEndingInALineBreakGivesEachPositionItsOwnStylingAndTheCaretALineOfItsOwn) {
    // "big" takes offsets 0 to 2 at size 20, and "small" with its line break takes 3 to 8 at size
    // 11; the end of the document is 9.
    NSMutableAttributedString text("big", {{NSFontAttributeName, UIFont::boldSystemFontOfSize(20)}});
    text.appendAttributedString(NSAttributedString("small\n", {{NSFontAttributeName, UIFont::systemFontOfSize(11)}}));
    view->setAttributedText(text);
    auto begin = view->beginningOfDocument();
    struct Case {
        int offset;
        CGFloat size;
    };
    // Offsets 2 and 3 lie on either side of the font change, and 8 is the line break itself, which
    // keeps the small font.
    for (Case c : {Case{0, 20}, Case{2, 20}, Case{3, 11}, Case{8, 11}}) {
        auto styling = view->textStylingAtPositionInDirection(view->positionFromPositionOffset(begin, c.offset),
                                                              UITextStorageDirectionForward);
        ASSERT_TRUE(styling) << c.offset;
        EXPECT_EQ(styling->pointSize(), c.size) << c.offset;
    }
    // Offset 7 is before the last "l", so this caret stands on the first line and serves as the
    // reference for the caret at the end.
    CGRect last = view->caretRectForPosition(view->positionFromPositionOffset(begin, 7));
    CGRect end = view->caretRectForPosition(view->endOfDocument());
    // Half a caret height is the margin: a caret still on the first line, moved slightly by the
    // font, would not pass.
    EXPECT_GT(end.origin.y, last.origin.y + last.size.height / 2) << "the caret after the break is on the next line";
    EXPECT_GT(end.size.height, 0);
}

TEST_F(TextInputTest, TappingTheOnScreenKeysTypesIntoTheFirstResponder) {
    ASSERT_TRUE(view->becomeFirstResponder());
    CGRect kb = UIKeyboard::shared().frame();
    // The tap points below are worked out from this frame, so a different one ends the test here.
    // The top is 568 - 216 = 352.
    ASSERT_EQ(kb, CGRectMake(0, 568 - 216, 320, 216));
    auto& host = UIScreenHost::shared();
    // Four rows of 216 / 4 = 54 points and ten keys of 320 / 10 = 32 points.
    double row = kb.size.height / 4, key = kb.size.width / 10;
    // Takes a point relative to the keyboard and adds its top edge; press and release fall on the
    // same spot, so it counts as a tap.
    auto tap = [&](double x, double y) {
        host.pointerDown({x, kb.origin.y + y});
        host.pointerUp({x, kb.origin.y + y});
    };
    tap(5.5 * key, 1.5 * row);   // "h": the sixth key of the middle row (a half key in)
    tap(2.5 * key, 0.5 * row);   // "e"
    tap(160, 3.5 * row);         // space
    tap(298, 2.5 * row);         // delete, at the right end of the third row, takes the space away again
    tap(256, 3.5 * row);         // return
    // The space is missing because the delete right after it removed it; the return then added the
    // line break.
    EXPECT_EQ(view->text(), "he\n");
    // The middle row starts half a key in, at 16, so x = 1 falls before its first key.
    tap(1, 1.5 * row);           // the margin left of "a" types nothing
    EXPECT_EQ(view->text(), "he\n");
    EXPECT_TRUE(view->isFirstResponder()) << "a key does not take the focus";
}

TEST_F(TextInputTest, AnotherKeyWindowPutsTheKeyboardAwayUntilTheInputsWindowIsKeyAgain) {
    std::vector<std::string> names;
    // Only the address of `owner` matters, as the key under which the observers are later removed.
    int owner = 0;
    for (auto* n : {UIKeyboardWillShowNotification, UIKeyboardWillHideNotification}) {
        NSNotificationCenter::defaultCenter().addObserver(&owner, n, nullptr,
                                                          [&names, n](const NSNotification&) { names.push_back(n); });
    }
    ASSERT_TRUE(view->becomeFirstResponder());
    // The first responder stays in `window` while another window becomes key, which separates
    // having the focus from having the keyboard.
    auto viewer = UIWindow::create();
    viewer->makeKeyAndVisible();
    EXPECT_FALSE(UIKeyboard::shared().isVisible()) << "the keys would lie over the other window";
    EXPECT_TRUE(view->isFirstResponder()) << "the text and its caret stay";
    // Making the first window key again is enough to bring the keyboard back; the view does not
    // have to become first responder a second time.
    window->makeKeyWindow();
    EXPECT_TRUE(UIKeyboard::shared().isVisible());
    EXPECT_EQ(names, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardWillHideNotification,
                                               UIKeyboardWillShowNotification}));
    // Editing that ends while the keyboard is away does not bring it back.
    viewer->makeKeyWindow();
    // With the first responder gone while the keyboard is away, the return of its window has
    // nothing to show a keyboard for.
    view->resignFirstResponder();
    window->makeKeyWindow();
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    // The observers hold a reference to the local `names`, so they have to go before the test
    // returns.
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(TextInputTest, InputMethodCompositionIsMarkedUntilCommitted) {
    ASSERT_TRUE(view->becomeFirstResponder());
    auto& host = UIScreenHost::shared();
    host.keyText("a ");
    // Each marked text replaces the one before it: "n" becomes "ni" and not "nni".
    host.keyMarkedText("n", 1);
    host.keyMarkedText("ni", 2);
    EXPECT_EQ(view->text(), "a ni");
    // The marked part starts after "a " at 2 and is 2 long; the caret offset 2 counts from that
    // start, giving 2 + 2 = 4.
    EXPECT_EQ(view->markedRange(), (NSRange{2, 2}));
    EXPECT_EQ(view->selectedRange(), (NSRange{4, 0}));
    host.keyText("\xE4\xBD\xA0");   // the composed character replaces the marked text
    EXPECT_EQ(view->text(), "a \xE4\xBD\xA0");
    // Committing ends the composition, so there is no marked range any more.
    EXPECT_EQ(view->markedRange().location, NSNotFound);
    // The new character is three bytes in UTF-8 but counts as one here, so the caret is at 2 + 1 =
    // 3.
    EXPECT_EQ(view->selectedRange(), (NSRange{3, 0}));
    host.keyMarkedText("e", 1);
    // Empty marked text takes away the "e" that was being composed and leaves the committed text
    // as it was.
    host.keyMarkedText("", 0);   // cancelled
    EXPECT_EQ(view->text(), "a \xE4\xBD\xA0");
    // Accented input through a dead key arrives as text.
    host.keyText("\xC3\xA9");
    EXPECT_EQ(view->text(), "a \xE4\xBD\xA0\xC3\xA9");
}

TEST_F(TextInputTest, EditMenuAndShortcutsAskTheResponderChain) {
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setText("copy me");
    auto& menu = UIMenuController::sharedMenuController();
    menu.setTargetRectInView(view->caretRect(), view);
    menu.setMenuVisibleAnimated(true, false);
    // With text present but nothing selected, the menu offers only the two ways to select.
    EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"select:", "selectAll:"}));
    EXPECT_TRUE(menu.performAction("selectAll:"));
    // "copy me" has 7 characters, so the selection covers the whole text.
    EXPECT_EQ(view->selectedRange(), (NSRange{0, 7}));
    bool custom = false;
    // The closure refers to the local `custom` and the menu is shared, which is why `menuItems` is
    // cleared further down.
    menu.menuItems.push_back({"Mine", "mine:", [&] { custom = true; }});
    // The menu is shown again so that its commands are worked out for the new selection. Cut and
    // copy now apply, select all has nothing to add, and the added item comes last.
    menu.setMenuVisibleAnimated(true, false);
    EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"cut:", "copy:", "mine:"}));
    // The bar shows above the others with one button per command.
    bool barShown = false;
    // The bar is recognised by its window, visible and above the alert level; its three subviews
    // match cut, copy and the added item.
    for (auto& w : UIApplication::sharedApplication()->windows())
        if (w->windowLevel() > UIWindowLevelAlert && !w->isHidden()) barShown = w->subviews().size() == 3;
    EXPECT_TRUE(barShown);
    EXPECT_TRUE(menu.performAction("mine:"));
    EXPECT_TRUE(custom);
    menu.menuItems.clear();
    auto& host = UIScreenHost::shared();
    // The shortcut goes through the host and not the menu, and acts on the same selection in the
    // text view.
    EXPECT_TRUE(host.keyCommand("copy:"));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "copy me");
    // The caret moves behind the text first; with the whole text still selected, pasting would
    // replace it and leave a single "copy me".
    view->setSelectedRange({7, 0});
    EXPECT_TRUE(host.keyCommand("paste:"));
    EXPECT_EQ(view->text(), "copy mecopy me");
    view->setEditable(false);
    // The false result tells the host that nobody took the command.
    EXPECT_FALSE(host.keyCommand("paste:")) << "not offered while not editable";
}

TEST_F(TextInputTest, AnEditRedrawsTheLinesItChangedAndTheCaretOnly) {
    view->setFrame(CGRectMake(0, 100, 320, 200));
    view->setText("first line\nsecond line\nthird line\nfourth line\nfifth line\nsixth line");
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setSelectedRange({23, 0});   // in the second line
    // Composited once up front so that the text content has a cached drawing for `mark` to paint
    // into.
    cairo_surface_t* s = window->compositedSurface();
    // The text content is the view's first subview; a mark put into its cached drawing, at the
    // right of the sixth line, shows whether that line was drawn again.
    auto content = view->subviews().front();
    // Taken from the laid-out lines, so the points below follow the font instead of a fixed
    // number.
    const double lineHeight = view->textLayout()->lines()[1].top - view->textLayout()->lines()[0].top;
    // Paints a red 4 x 4 square straight into the cached drawing, at the height of the sixth line:
    // 8 above the text, five lines, then 2 more. The text view knows nothing of it, so redrawing
    // that area wipes it out.
    auto mark = [&] {
        cairo_surface_t* backing = content->layer()->backingStore();
        ASSERT_TRUE(backing);
        cairo_t* cr = cairo_create(backing);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 300, 8 + 5 * lineHeight + 2, 4, 4);
        cairo_fill(cr);
        cairo_destroy(cr);
        CALayer::noteWholeChange();   // the next frame is painted whole, the mark with it
    };
    // The middle of the square in window coordinates: x is 300 + 2, and y adds the view's top of
    // 100 and uses 2 + 2 = 4 within the line.
    const CGPoint marked{302, 100 + 8 + 5 * lineHeight + 4};
    mark();
    s = window->compositedSurface();
    // The mark has to be visible before the edit, or finding it afterwards would prove nothing.
    ASSERT_TRUE(pixelAt(s, marked.x, marked.y).near(255, 0, 0));
    // Typing in the second line: it and the caret are drawn again, the fourth line is not.
    view->insertText("X");
    view->layoutIfNeeded();
    s = window->compositedSurface();
    EXPECT_TRUE(pixelAt(s, marked.x, marked.y).near(255, 0, 0)) << "the sixth line was not redrawn";
    // Looks into the cached drawing itself, hence without the 100 of the view's place in the
    // window. The screen alone could still show old pixels over a redrawn cache.
    EXPECT_TRUE(pixelAt(content->layer()->backingStore(), 302, 8 + 5 * lineHeight + 4).near(255, 0, 0))
        << "nor drawn again in the view's own drawing";
    // What is on screen is what a whole drawing shows: the same text drawn afresh below it.
    auto fresh = UITextView::create(CGRectMake(0, 330, 320, 200));
    fresh->setText(view->text());
    window->addSubview(fresh);
    fresh->layoutIfNeeded();
    s = window->compositedSurface();
    // The caret rectangle is in the view's coordinates, so it moves down by 100 to match the
    // window points in the loop.
    CGRect caret = CGRectOffset(view->caretRectForPosition(view->selectedTextRange()->start()), 0, 100);
    int differ = 0, compared = 0;
    for (double y = 100; y < 100 + 8 + 6 * lineHeight; y += 0.5)
        for (double x = 0; x < 280; x += 0.5) {
            // The negative inset widens the skipped area by a point on each side, which covers the
            // soft edges of the caret.
            if (CGRectContainsPoint(CGRectInset(caret, -1, -1), {x, y})) continue;   // the fresh view has no caret
            Pixel a = pixelAt(s, x, y), b = pixelAt(s, x, y + 230);
            // The tolerance is 0 and alpha is compared too, so a partial redraw has to match a
            // full one exactly.
            differ += !a.near(b.r, b.g, b.b, b.a, 0);
            ++compared;
        }
    EXPECT_EQ(differ, 0) << "of " << compared << " pixels";
    fresh->removeFromSuperview();
    // An edit in the sixth line redraws it.
    view->setSelectedRange({view->textStorage().length(), 0});
    view->insertText("!");
    view->layoutIfNeeded();
    s = window->compositedSurface();
    // The counterpart of the earlier checks: the mark does vanish once its own line is edited, so
    // its survival above meant something.
    EXPECT_FALSE(pixelAt(s, marked.x, marked.y).near(255, 0, 0));
}

// Runs without the fixture, so it removes its bridge and empties the shared pasteboard itself at
// the end.
TEST(UIPasteboardTest, TypedItemsAndTheDesktopBridge) {
    auto& board = UIPasteboard::generalPasteboard();
    // Plays the part of the desktop clipboard: the first closure reads it, the second writes it.
    std::optional<std::string> desktop = "from elsewhere";
    UIPasteboard::setDesktopClipboard({[&] { return desktop; }, [&](const std::string& s) { desktop = s; }});
    EXPECT_EQ(board.string(), "from elsewhere") << "text another program copied pastes here";
    board.setString("from here");
    EXPECT_EQ(desktop, "from here") << "and text copied here goes to the desktop";
    // One item with two representations, the image bytes and a URL, so each can be asked for by
    // its own type.
    board.setItems({{{kUTTypeGIF, std::vector<std::uint8_t>{'G', 'I', 'F'}}, {kUTTypeURL, std::string("http://x/a.gif")}}});
    EXPECT_EQ(desktop, "from here") << "a GIF stays within the client";
    EXPECT_TRUE(board.hasImages());
    // The desktop still holds "from here", but that text came from this pasteboard, so it does not
    // count as news and does not displace the items.
    EXPECT_FALSE(board.hasStrings());
    EXPECT_EQ(board.URL(), "http://x/a.gif");
    EXPECT_EQ(board.dataForPasteboardType(kUTTypeGIF)->size(), 3u);
    EXPECT_TRUE(board.containsPasteboardTypes({kUTTypeURL}));
    // The count is taken before the desktop changes. Reading the string then brings in the outside
    // text, and the count has to rise although nothing was set through the board.
    long count = board.changeCount();
    desktop = "copied again";
    EXPECT_EQ(board.string(), "copied again");
    EXPECT_GT(board.changeCount(), count);
    EXPECT_FALSE(board.hasImages()) << "the desktop's new text replaced the items";
    // The closures refer to the local `desktop`, so they are taken off before it goes out of
    // scope.
    UIPasteboard::setDesktopClipboard({});
    board.clear();
}

TEST(UITextCheckerTest, FindsMisspeltWordsAndGuesses) {
    auto langs = UITextChecker::availableLanguages();
    // The remaining checks depend on this dictionary, so without it the test stops here.
    ASSERT_NE(std::find(langs.begin(), langs.end(), "en_US"), langs.end()) << "setup installs the English dictionary";
    UITextChecker checker;
    std::string s = "This sentense has a mistak in 2024";
    // The length comes from `NSString`, in the same units as the ranges, and not from the byte
    // count of the `std::string`.
    NSRange all{0, NSString::length(s)};
    NSRange first = checker.rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(s, all, 0, false, "en_US");
    EXPECT_EQ(NSString::substringWithRange(s, first), "sentense");
    // The search goes on from the end of the last hit: "sentense" is at 5 with length 8, so it
    // resumes at 13 and finds "mistak" at 20.
    NSRange second = checker.rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(s, all, NSMaxRange(first), false, "en_US");
    EXPECT_EQ(NSString::substringWithRange(s, second), "mistak");
    // From 26 on just " in 2024" is left, and without wrapping the search ends there.
    NSRange none = checker.rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(s, all, NSMaxRange(second), false, "en_US");
    EXPECT_EQ(none.location, NSNotFound) << "numbers are not words";
    // The same start with wrapping goes on from the beginning of the range and arrives at the
    // first misspelling again.
    NSRange wrapped = checker.rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(s, all, NSMaxRange(second), true, "en_US");
    EXPECT_EQ(wrapped, first);
    auto guesses = checker.guessesForWordRangeInStringLanguage(first, s, "en_US");
    // The guesses are optional, so their presence is checked before the list is used.
    ASSERT_TRUE(guesses);
    EXPECT_NE(std::find(guesses->begin(), guesses->end(), "sentence"), guesses->end());
    // A name that matches no dictionary gives no list at all, which differs from a known language
    // with no guesses to offer.
    EXPECT_EQ(checker.guessesForWordRangeInStringLanguage(first, s, "../etc/passwd"), std::nullopt) << "no such language";
}
