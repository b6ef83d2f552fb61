// The TextKit emoji text view: the emoji list through edits counted in UTF-16 units (pack emoji,
// system emoji, combining marks), hidden placeholder glyphs, paste, the hidden caret, and an
// emoji drawn in place.
#include "Tests/Classes/Emoji/EmojiEditorTestSupport.h"

#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"

using namespace EmojiEditorTest;

namespace {

// Writes each paste callback down as one string, a kind followed by its value, so a test can
// compare both which callback came and what it carried. A null image is recorded as "no image" to
// tell it from a real one.
class Pastes : public HXEmojiTextKitViewDelegate {
public:
    std::vector<std::string> seen;
    void emojiTextViewDidPasteText(HXEmojiTextKitView*, const std::string& t) override { seen.push_back("text " + t); }
    void emojiTextViewDidPasteImage(HXEmojiTextKitView*, const std::shared_ptr<UIImage>& i) override {
        seen.push_back(i ? "image" : "no image");
    }
    void emojiTextViewDidPasteGifImageWithURL(HXEmojiTextKitView*, const std::shared_ptr<UIImage>&, const std::string& u) override {
        seen.push_back("gif " + u);
    }
};

// Puts a fresh text view with a font into the editor window for each test. The view is not first
// responder yet; tests that edit through the keyboard path ask for that themselves.
class TextKitViewTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // The version is set before the view is made, so whatever the view decides from it at
        // creation sees 7.1.
        UIDevice::currentDevice()->setSimulatedSystemVersion("7.1");
        view = HXEmojiTextKitView::create(CGRectMake(0, 100, 320, 120));
        view->setFont(UIFont::systemFontOfSize(17));
        window->addSubview(view);
        view->layoutIfNeeded();
    }
    void TearDown() override {
        // The view leaves the window and is released before the base class tears down what it set
        // up.
        view->removeFromSuperview();
        view.reset();
        EditorTest::TearDown();
    }
    std::shared_ptr<HXEmojiTextKitView> view;
};

}  // namespace

TEST_F(TextKitViewTest, TheListFollowsEveryEditInUTF16Units) {
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setText("ab");
    view->setSelectedRange({1, 0});
    auto A = makeEmoji(0), B = makeEmoji(1), C = makeEmoji(2);
    // The caret stands between "a" and "b", so the placeholder lands at position 1 and "b" moves
    // to 2.
    view->addEmoji(A);
    EXPECT_EQ(view->text(), "a" + P + "b");
    EXPECT_EQ(indexes(view->emoji()), (std::vector<int>{1}));
    // One edit with the text, the character positions and the picture numbers expected after it.
    // The edits build on each other, so their order matters: each starts from the text the one
    // before has left.
    struct Step {
        const char* what;
        std::function<void()> edit;
        std::string text;
        std::vector<int> indexes, pictures;
    } steps[] = {
        {"an emoji before another takes the caret's place", [&] { view->setSelectedRange({1, 0}); view->addEmoji(B); },
         "a" + P + P + "b", {1, 2}, {1, 0}},
        {"a system emoji (two units) before them", [&] { view->setSelectedRange({0, 0}); view->insertText("\xF0\x9F\x98\x80"); },
         "\xF0\x9F\x98\x80" "a" + P + P + "b", {3, 4}, {1, 0}},
        {"a letter with a combining mark", [&] { view->setSelectedRange({0, 0}); view->insertText("e\xCC\x81"); },
         "e\xCC\x81\xF0\x9F\x98\x80" "a" + P + P + "b", {5, 6}, {1, 0}},
        {"an emoji over a selection holding one replaces it", [&] { view->setSelectedRange({6, 2}); view->addEmoji(C); },
         "e\xCC\x81\xF0\x9F\x98\x80" "a" + P + P, {5, 6}, {1, 2}},
        {"backspace after a placeholder drops its emoji", [&] { view->setSelectedRange({7, 0}); view->deleteBackward(); },
         "e\xCC\x81\xF0\x9F\x98\x80" "a" + P, {5}, {1}},
        {"backspace elsewhere only renumbers", [&] { view->setSelectedRange({4, 0}); view->deleteBackward(); },
         "e\xCC\x81" "a" + P, {3}, {1}},
        {"backspace at the start drops nothing", [&] { view->setSelectedRange({0, 0}); view->deleteBackward(); },
         "e\xCC\x81" "a" + P, {3}, {1}},
    };
    // The emoji go from 1, 2 to 3, 4 after the system emoji and to 5, 6 after the letter with its
    // mark, two units each time. Selecting {6, 2} covers the placeholder at 6 and the "b", so
    // picture 0 gives way to picture 2. Deleting the system emoji later removes both its units at
    // once, and 5 becomes 3.
    for (auto& s : steps) {
        s.edit();
        // Layout is forced before the cache is counted, so the image views for this edit have been
        // made or dropped by then.
        view->layoutIfNeeded();
        EXPECT_EQ(view->text(), s.text) << s.what;
        EXPECT_EQ(indexes(view->emoji()), s.indexes) << s.what;
        EXPECT_EQ(pictures(view->emoji()), s.pictures) << s.what;
        EXPECT_EQ(view->emojiViewCache().size(), s.indexes.size()) << s.what;
    }
    // The placeholder's glyph is the glyph of its character, not of a glyph index taken as one:
    // the mark before it makes them differ.
    auto manager = view->emojiLayoutManager();
    // The characters are now "e", the mark, "a" and the placeholder. The first two share glyph 0
    // and "a" is glyph 1, so character 3 is glyph 2. Using 3 as a glyph index would miss it.
    EXPECT_EQ(manager->glyphIndexForCharacterAtIndex(3), 2u);
    // Its kerning widens it.
    EXPECT_TRUE(numberAttribute(view->textStorage().attributesAtIndex(3), NSKernAttributeName));
    EXPECT_FALSE(numberAttribute(view->textStorage().attributesAtIndex(2), NSKernAttributeName));
    // Setting the text replaces everything, so the list and the cached image views must be empty
    // at once, without a layout pass.
    view->setText("new");
    EXPECT_TRUE(view->emoji().empty());
    EXPECT_TRUE(view->emojiViewCache().empty());
}

TEST_F(TextKitViewTest, ThePlaceholderGlyphIsNotDrawnAndThePictureSitsOverIt) {
    // The pack is loaded before the emoji is added, so the image view has its picture from the
    // start.
    loadPack();
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setText("e\xCC\x81 x");
    view->setSelectedRange({2, 0});
    view->addEmoji(makeEmoji(1));
    view->layoutIfNeeded();
    // Drawn by the layout manager alone, the placeholder's box is blank and the letters are not.
    auto manager = view->emojiLayoutManager();
    // Not opaque, so pixels nobody draws keep an alpha of 0, and at scale 1 a point is a pixel.
    // Drawing at 0, 0 lets the rectangles from the layout manager be used directly as image
    // positions.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(320, 60), false, 1);
    manager->drawGlyphsForGlyphRangeAtPoint({0, manager->numberOfGlyphs()}, {0, 0}, *UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetCGImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    // Counts pixels with any alpha inside a rectangle. One pixel is left out on the left and the
    // right so that smoothed edges of neighbouring glyphs do not count, and y is held within the
    // 60 rows of the image.
    auto ink = [&](CGRect r) {
        int n = 0;
        for (int y = std::max(0, (int)r.origin.y); y < std::min(60.0, CGRectGetMaxY(r)); ++y)
            for (int x = (int)r.origin.x + 1; x < CGRectGetMaxX(r) - 1; ++x) n += img->pixelAt(x, y).a > 0;
        return n;
    };
    // Character ranges are turned into glyph ranges first, as the two differ here: characters 0
    // and 1 are one glyph, so the placeholder at character 2 is glyph 1.
    CGRect box = manager->boundingRectForGlyphRangeInTextContainer(manager->glyphRangeForCharacterRange({2, 1}), nullptr);
    CGRect letter = manager->boundingRectForGlyphRangeInTextContainer(manager->glyphRangeForCharacterRange({0, 2}), nullptr);
    EXPECT_EQ(ink(box), 0);
    // Shows that the letters were drawn at all; without it a blank image would pass the check on
    // the box.
    EXPECT_GT(ink(letter), 10);
    // On screen the emoji's picture lies over the box.
    ASSERT_EQ(view->emojiViewCache().size(), 1u);
    auto imageView = view->emojiViewCache().begin()->second;
    ASSERT_TRUE(imageView->image());
    CGRect f = imageView->frame();
    EXPECT_NEAR(f.origin.x, box.origin.x, 0.5);
    auto s = screen("emoji-textkit-view");
    // Adds the view's place in the window to the picture's place in the view, then goes 60 percent
    // across and down to land inside the picture.
    CGPoint p = CGPointMake(view->frame().origin.x + f.origin.x + f.size.width * 0.6, view->frame().origin.y + f.origin.y + f.size.height * 0.6);
    EXPECT_TRUE(near(pixel(s, p.x, p.y), EmojiTest::cellColour(5, 1, false))) << "the picture of emoji 1";
}

TEST_F(TextKitViewTest, AnImageViewMadeBeforeItsPictureShowsItWhenItArrives) {
    ASSERT_TRUE(view->becomeFirstResponder());
    // No pack has been loaded in this test, so the emoji gets its place and an image view while
    // its picture is still unknown.
    view->addEmoji(makeEmoji(2));
    view->layoutIfNeeded();
    ASSERT_EQ(view->emojiViewCache().size(), 1u);
    // The pointer is kept through the load, so the final check proves that this same image view
    // was filled in and not replaced by another.
    auto imageView = view->emojiViewCache().begin()->second;
    EXPECT_FALSE(imageView->image());
    loadPack();   // the sheet is cut and the sprites-ready notice goes out
    // Posted by hand as well, naming pack 5, so the view is told after the load has finished
    // whatever was sent during it.
    NSNotificationCenter::defaultCenter().postNotification(
        NSNotification(kHXEmojiSpritesReadyNotification, nullptr, nullptr, std::string("5")));
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return imageView->image() != nullptr; }));
}

TEST_F(TextKitViewTest, PasteReportsAndCleansWhatItInserts) {
    ASSERT_TRUE(view->becomeFirstResponder());
    // The test keeps its own pointer to the recorder in order to read and clear what was seen; the
    // view gets it as the delegate type.
    auto d = std::make_shared<Pastes>();
    view->setDelegate(std::static_pointer_cast<HXEmojiTextKitViewDelegate>(d));
    auto& board = UIPasteboard::generalPasteboard();
    auto picture = EmojiTest::drawSheet(1, 1, 8, false);
    // A pasteboard content with the text and the one callback expected from it. Text wins over a
    // picture on the same board, and a GIF is reported as one only when an address comes with it.
    // Pictures do not change the text.
    struct Case {
        const char* what;
        std::vector<UIPasteboard::Item> items;
        std::string text, seen;
    } cases[] = {
        {"text loses its placeholders", {{{kUTTypeUTF8PlainText, std::string("a" + P + "b")}}}, "a" "b", "text ab"},
        {"text with an image pastes the text", {{{kUTTypeText, std::string("t")}, {kUTTypePNG, picture}}}, "t", "text t"},
        {"an image is reported", {{{kUTTypePNG, picture}}}, "", "image"},
        {"a GIF with its address", {{{kUTTypeGIF, picture}, {kUTTypeURL, std::string("http://g/x.gif")}}}, "", "gif http://g/x.gif"},
        {"a GIF without an address is an image", {{{kUTTypeGIF, picture}}}, "", "image"},
    };
    for (auto& c : cases) {
        // The text and the record are both cleared, so a result left by the case before cannot
        // pass for this one.
        view->setText("");
        d->seen.clear();
        board.setItems(c.items);
        EXPECT_TRUE(view->canPerformActionWithSender("paste:", nullptr)) << c.what;
        view->paste();
        EXPECT_EQ(view->text(), c.text) << c.what;
        // Exactly one callback: a board holding both text and a picture must not be reported
        // twice.
        ASSERT_EQ(d->seen.size(), 1u) << c.what;
        EXPECT_EQ(d->seen[0], c.seen) << c.what;
    }
}

TEST_F(TextKitViewTest, TheCaretHidesAcrossAKeyboardSwitch) {
    view->setText("hello");
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setSelectedRange({2, 0});
    // The caret is not expected right after the view becomes first responder. The test waits for
    // it, so that the hiding below starts from a visible caret.
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return !view->hideCursor(); }));
    view->resignFirstResponder();
    EXPECT_TRUE(view->hideCursor());
    // While the caret is hidden after resigning, the selection reads as NSNotFound and the caret's
    // rectangle is empty, yet the real selection is remembered for the next time.
    EXPECT_EQ(view->selectedRange().location, NSNotFound);
    EXPECT_EQ(view->caretRectForPosition(view->endOfDocument()), CGRectZero);
    view->setTextInputView(UIView::create(CGRectMake(0, 0, 320, 216)));
    ASSERT_TRUE(view->becomeFirstResponder());
    // After the switch the old selection is back at once while the caret is still hidden. Only
    // after the wait does the caret get a rectangle with some height.
    EXPECT_EQ(view->selectedRange(), (NSRange{2, 0})) << "the selection is kept";
    EXPECT_TRUE(view->hideCursor());
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return !view->hideCursor(); }));
    EXPECT_GT(view->caretRectForPosition(view->endOfDocument()).size.height, 0);
}

TEST_F(TextKitViewTest, NoFontNoParagraphStyleAndTheIndexLimitIsChecked) {
    // This view is made without a font, unlike the one from SetUp, whose font leads to a paragraph
    // style. Updating its attributes must leave the style out.
    auto plain = HXEmojiTextKitView::create(CGRectMake(0, 0, 320, 100));
    plain->setText("x");
    plain->updateAttributes();
    const NSAttributes first = plain->textStorage().attributesAtIndex(0);
    EXPECT_FALSE(attributeValue<NSParagraphStyle>(first, NSParagraphStyleAttributeName));
    ASSERT_TRUE(view->paragraphStyle());
    // With its newline a line is 64 units, and 513 of them make 32,832, just over the largest
    // signed 16-bit value of 32,767.
    std::string line(63, 'a');
    std::string text;
    for (int i = 0; i < 513; ++i) text += line + "\n";   // 32,832 units
    view->setText(text);
    view->addEmoji(makeEmoji(0));
    EXPECT_TRUE(view->emoji().empty()) << "an index past 32767 is refused, not wrapped";
    // The length is unchanged, so the refusal also kept the placeholder out of the text and not
    // only the emoji out of the list.
    EXPECT_EQ(view->textStorage().length(), 32832u);
    // Should a placeholder lie past the limit all the same, its emoji is not wrapped.
    HXEmojiList list{makeEmoji(0), makeEmoji(1)};
    std::u16string units = u"\uFFFD" + std::u16string(40000, u'a') + u"\uFFFD";
    // The placeholders are at 0 and 40,001. The second does not fit 16 bits and would wrap to
    // 40,001 - 65,536 = -25,535, so its emoji is dropped from the list, while the first keeps
    // index 0.
    HXEmojiTextAdditionsSupport::updateCharacterIndexes(list, units);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->characterIndexValue(), 0);
}

TEST_F(TextKitViewTest, AnEditThatWouldCarryAPlaceholderPastTheIndexLimitIsRefused) {
    ASSERT_TRUE(view->becomeFirstResponder());
    // The text is passed as a function so that it can be read afresh after an edit, and in UTF-16
    // because the emoji indexes count those units.
    expectTheIndexLimitKeepsPlaceholdersWithTheirEmoji(*view, [&] { return view->textStorage().utf16(); });
    view->layoutIfNeeded();
    // After the edits the image views must still match the emoji in number, with none left over
    // from an edit that was refused.
    EXPECT_EQ(view->emojiViewCache().size(), view->emoji().size());
}

namespace {

// Turns down every change it is asked about, so a test can see whether the emoji list moves
// although the text does not.
class Refuses : public HXEmojiTextKitViewDelegate {
public:
    bool textViewShouldChangeTextInRangeReplacementText(UITextView*, NSRange, const std::string&) override { return false; }
};

}  // namespace

TEST_F(TextKitViewTest, AnEmojiStaysWithItsPlaceholderWhenAnEditIsRefusedOrCut) {
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setText("ab");
    view->setSelectedRange({1, 0});
    view->addEmoji(makeEmoji(2));
    view->layoutIfNeeded();
    auto refuses = std::make_shared<Refuses>();
    view->setDelegate(std::static_pointer_cast<HXEmojiTextKitViewDelegate>(refuses));
    // Typing over the emoji, refused: the text keeps its placeholder, the list its emoji.
    view->setSelectedRange({0, 3});
    view->insertText("x");
    view->setSelectedRange({2, 0});
    view->deleteBackward();
    view->addEmoji(makeEmoji(3));
    view->layoutIfNeeded();
    EXPECT_EQ(view->text(), "a" + P + "b");
    EXPECT_EQ(indexes(view->emoji()), (std::vector<int>{1}));
    EXPECT_EQ(view->emojiViewCache().size(), 1u);
    // Cut takes the emoji with its placeholder.
    view->setDelegate(std::shared_ptr<HXEmojiTextKitViewDelegate>());
    // Selects only the placeholder, so the letters on both sides must remain and close up to "ab".
    view->setSelectedRange({1, 1});
    view->cut();
    EXPECT_EQ(view->text(), "ab");
    EXPECT_TRUE(view->emoji().empty());
    EXPECT_TRUE(view->emojiViewCache().empty());
}
