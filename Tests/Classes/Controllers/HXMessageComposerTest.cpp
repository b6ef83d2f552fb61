// The composer bar: the send button, badge and byte counter over every kind of content, the
// growing text input's heights and scrolling, the switch between the system and the emoji
// keyboard keeping the text and its selection, the attachment panel, emptying after a send, and
// pictures of the bar empty, with text and emoji, with a photo and with the emoji keyboard up.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Emoji/HXEmojiKeyboard.h"
#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <cairo.h>

using namespace HuxloTest;

namespace {

const std::string P = kHXEmojiPlaceholder;

class ComposerBarTest : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        context = HXDataManager::sharedInstance().managedObjectContext();
        HXEmojiManager::sharedEmoji().processEmojiSpriteWithPackId(EmojiTest::drawSheet(5, 4, 80, false), "5");
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
        window->makeKeyAndVisible();
        composer = HXMessageComposer::create();
        composer->setGroupId(kGroupId);
        window->addSubview(composer);
        place();
    }
    void TearDown() override {
        if (auto r = UIResponder::currentFirstResponder()) r->resignFirstResponder();
        composer->removeFromSuperview();
        composer.reset();
        ChatScreenTest::TearDown();
    }
    // As the chat screen places it: at the bottom, as high as it asks to be.
    void place() {
        const CGRect b = window->bounds();
        const double h = composer->visibleHeight();
        composer->setFrame({{0, b.size.height - h}, {b.size.width, h}});
        composer->layoutIfNeeded();
    }
    std::shared_ptr<HXEmoji> makeEmoji(int index) {
        auto e = HXEmoji::insertInManagedObjectContext(context);
        e->setPackId(std::string("5"));
        e->setEmojiIndexValue(static_cast<std::int16_t>(index));
        return e;
    }
    static std::shared_ptr<UIImage> photo(int w, int h) {
        UIGraphicsBeginImageContextWithOptions({double(w), double(h)}, true, 1);
        auto ctx = UIGraphicsGetCurrentContext();
        ctx->setFillColorRGB(0.2, 0.6, 0.3, 1);
        ctx->fillRect({{0, 0}, {double(w), double(h)}});
        ctx->setFillColorRGB(0.9, 0.8, 0.1, 1);
        ctx->fillRect({{double(w) / 4, double(h) / 4}, {double(w) / 2, double(h) / 2}});
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return image;
    }
    cairo_surface_t* picture(const std::string& name) {
        window->layoutIfNeeded();
        auto& host = UIScreenHost::shared();
        cairo_surface_t* s = host.renderFrame();
        host.writePNG(screensDir() + "/" + name + ".png");
        return s;
    }
    // Straight RGB at a point of the screen (points; the screen is at scale 2).
    static std::array<int, 3> pixel(cairo_surface_t* s, double x, double y) {
        cairo_surface_flush(s);
        const int px = int(x * 2), py = int(y * 2);
        const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
        return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
    }

    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<HXMessageComposer> composer;
};

}  // namespace

TEST_F(ComposerBarTest, TheSendButtonBadgeAndCounterFollowTheContent) {
    struct Case {
        const char* what;
        std::function<void()> fill;
        bool enabled;
        int badge;
    } cases[] = {
        {"nothing", [] {}, false, 0},
        {"only spaces and tabs", [&] { composer->textView()->setText("  \t "); }, false, 0},
        {"only line breaks", [&] { composer->textView()->setText("\n\n \n"); }, false, 0},
        {"a word", [&] { composer->textView()->setText(" hi "); }, true, 0},
        {"exactly 450 bytes", [&] { composer->textView()->setText(std::string(448, 'a') + "\xC3\xA9"); }, true, 0},
        {"451 bytes", [&] { composer->textView()->setText(std::string(451, 'a')); }, false, 0},
        {"150 emoji", [&] { for (int i = 0; i < 150; ++i) composer->textView()->addEmoji(makeEmoji(i % 4)); }, true, 0},
        {"150 emoji and a letter",
         [&] {
             for (int i = 0; i < 150; ++i) composer->textView()->addEmoji(makeEmoji(i % 4));
             composer->textView()->setText(composer->textView()->text() + "x");
         },
         false, 0},
        {"spaces and a location",
         [&] {
             composer->textView()->setText("   ");
             composer->pickedVenue({{"name", "Blue Cafe"}, {"location", {{"lat", 51.5074}, {"lng", -0.1278}}}});
         },
         true, 1},
        {"a place on the equator",
         [&] { composer->pickedVenue({{"name", "Equator Marker"}, {"location", {{"lat", 0}, {"lng", 9.5}}}}); }, true, 1},
        {"a venue without coordinates", [&] { composer->pickedVenue({{"name", "Pop-up Market"}}); }, false, 0},
        {"a media result and a pasted GIF",
         [&] {
             composer->mediaSearchAttachmentView()->setMediaUrl("https://media.example.com/a.gif");
             composer->attachmentViewClearedContent(*composer->mediaSearchAttachmentView());   // re-evaluates
             composer->mediaSearchAttachmentView()->setMediaUrl("https://media.example.com/a.gif");
             composer->maybeEnable();
             composer->growingTextViewDidPasteGifURLThumbnail(composer->textView().get(), "https://media.example.com/cat.gif",
                                                             photo(40, 40));
         },
         true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        composer->clearContentAfterSend();
        HXViewManager::sharedManager().dismissAllModals();
        c.fill();
        composer->maybeEnable();
        EXPECT_EQ(composer->sendButton()->isEnabled(), c.enabled);
        EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), c.badge);
        EXPECT_EQ(composer->numberOfAttachments(), c.badge);
    }
    // The counter: hidden on one line, shown once the bar has grown past 60 points, red above 450.
    composer->clearContentAfterSend();
    composer->textView()->setText("one line");
    place();
    EXPECT_TRUE(composer->characterCounter()->isHidden());
    composer->textView()->setText(std::string(451, 'w') + "\n\n\n");
    runFor(0.3);
    place();
    ASSERT_GT(composer->messageBarHeight(), 60);
    EXPECT_FALSE(composer->characterCounter()->isHidden());
    EXPECT_EQ(composer->characterCounter()->text(), "454/450");
    EXPECT_EQ(composer->characterCounter()->textColor()->CGColor(), UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1)->CGColor());
    EXPECT_FALSE(composer->sendButton()->isEnabled()) << "nothing is cut";
    EXPECT_EQ(composer->textView()->text().size(), 454u);
    // The composed content the send reads follows the view.
    EXPECT_EQ(composer->content()->text(), composer->textView()->text());
}

TEST_F(ComposerBarTest, EmptyingAfterASendClearsEverythingQuietlyAndShrinksAtOnce) {
    auto sink = AnalyticsSink::named("usage");
    composer->textView()->setText("a long text\nover\nseveral\nlines");
    runFor(0.3);
    composer->pickedVenue({{"name", "Blue Cafe"}, {"location", {{"lat", 51.5074}, {"lng", -0.1278}}}});
    composer->mediaSearchViewControllerDidSelectMediaAtURLFromTab(*HXMediaSearchViewController::create(),
                                                                 "https://media.example.com/v.mp4", HXMediaSearchTab::Video);
    ASSERT_EQ(composer->attachmentButton()->numberOfAttachments(), 2);
    ASSERT_GT(composer->textView()->frame().size.height, composer->textView()->minHeight());
    sink->clear();
    // The send empties the content it read; the bar follows at once, without animating.
    composer->content()->clearContentAfterSend();
    EXPECT_EQ(composer->textView()->text(), "");
    EXPECT_EQ(composer->textView()->frame().size.height, composer->textView()->minHeight());
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 0);
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    EXPECT_FALSE(composer->hasLocation());
    EXPECT_FALSE(composer->hasMedia());
    EXPECT_EQ(composer->mediaSearchAttachmentView()->mediaType(), NSLocalizedString("add-media-search-video-label"))
        << "the media type stays";
    for (const auto& r : sink->records()) {
        EXPECT_NE(r["event"], "Remove_Location");
        EXPECT_NE(r["event"], "Media_Searched_Media_Removed");
    }
    // The tile's delete button reports the removal.
    composer->pickedVenue({{"name", "Blue Cafe"}, {"location", {{"lat", 51.5074}, {"lng", -0.1278}}}});
    sink->clear();
    composer->locationAttachmentView()->deleteContent();
    ASSERT_FALSE(sink->records().empty());
    EXPECT_EQ(sink->records().back()["event"], "Remove_Location");
    EXPECT_EQ(composer->numberOfAttachments(), 0);
}

TEST_F(ComposerBarTest, TheTextInputGrowsToEightyPointsThenScrollsAndShrinksBack) {
    auto text = composer->textView();
    ASSERT_TRUE(text->usesTextKit());
    const double minimum = text->minHeight();
    EXPECT_EQ(text->frame().size.height, minimum);
    EXPECT_EQ(composer->messageBarHeight(), minimum + 10);
    auto scroller = text->textView();
    std::vector<double> heights;
    std::string typed;
    int flashes = 0;
    for (int line = 0; line < 8; ++line) {
        typed += (line ? "\nline " : "line ") + std::to_string(line);
        text->setText(typed);
        // The indicator shows once the field has laid out its text when it starts to scroll, and
        // only then: it is gone again before the next line is typed.
        text->layoutIfNeeded();
        if (scroller->isShowingVerticalScrollIndicator()) ++flashes;
        runFor(0.2);
        heights.push_back(text->frame().size.height);
        ASSERT_TRUE(waitUntil([&] { return !scroller->isShowingVerticalScrollIndicator(); }, 10))
            << "the indicator flashed at line " << line << " hides again";
    }
    for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_GE(heights[i], heights[i - 1]);
    EXPECT_GT(heights[2], minimum);
    EXPECT_EQ(heights.back(), HXGrowingTextView::kTextKitMaxHeight);
    EXPECT_TRUE(scroller->isScrollEnabled());
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(composer->currentTextHeight(), HXGrowingTextView::kTextKitMaxHeight);
    text->setText("short");
    runFor(0.2);
    EXPECT_EQ(text->frame().size.height, minimum);
    EXPECT_FALSE(scroller->isScrollEnabled());
    text->setText("");
    runFor(0.2);
    EXPECT_EQ(text->frame().size.height, minimum);

    // A long paste into a one-line field goes straight to the largest height.
    ASSERT_TRUE(composer->becomeFirstResponder());
    UIPasteboard::generalPasteboard().setString(std::string(40, 'x') + "\n" + std::string(40, 'y') + "\n" +
                                                std::string(40, 'z') + "\n" + std::string(40, 'q'));
    auto inner = std::dynamic_pointer_cast<HXEmojiTextKitView>(text->textView());
    inner->paste();
    EXPECT_EQ(text->frame().size.height, HXGrowingTextView::kTextKitMaxHeight);
    UIPasteboard::generalPasteboard().clear();

    // Without focus allowed a tap starts no editing.
    composer->resignFirstResponder();
    text->setText("");
    composer->setShouldAllowFocus(false);
    EXPECT_FALSE(composer->becomeFirstResponder());
    composer->setShouldAllowFocus(true);
    EXPECT_TRUE(composer->becomeFirstResponder());
    // A backspace in an empty field changes nothing.
    inner->deleteBackward();
    EXPECT_EQ(text->text(), "");
}

namespace {

// The first pixel row, from the top of the rectangle (points, in the window), holding the ink of
// typed text (dark pixels), in pixels below the rectangle's top; -1 when there is none.
int firstInkRow(cairo_surface_t* s, CGRect r) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int x0 = int(r.origin.x * 2), x1 = int(CGRectGetMaxX(r) * 2), y0 = int(r.origin.y * 2), y1 = int(CGRectGetMaxY(r) * 2);
    for (int y = std::max(0, y0); y < y1 && y < cairo_image_surface_get_height(s); ++y)
        for (int x = std::max(0, x0); x < x1; ++x) {
            uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            if (((v >> 16) & 0xff) < 90 && ((v >> 8) & 0xff) < 90 && (v & 0xff) < 90) return y - y0;
        }
    return -1;
}

// Where each run of the colour starts along a pixel row (points in the window give the row).
std::vector<int> colourStarts(cairo_surface_t* s, double y, const EmojiTest::RGBA& colour) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + int(y * 2) * cairo_image_surface_get_stride(s);
    std::vector<int> starts;
    bool inside = false;
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        bool match = std::abs(int((v >> 16) & 0xff) - colour[0]) < 14 && std::abs(int((v >> 8) & 0xff) - colour[1]) < 14 &&
                     std::abs(int(v & 0xff) - colour[2]) < 14;
        if (match && !inside) starts.push_back(x);
        inside = match;
    }
    return starts;
}

}  // namespace

TEST_F(ComposerBarTest, TypedLinesStayWholeInTheFieldWhichShrinksBackWhenEmptied) {
    ASSERT_TRUE(composer->becomeFirstResponder());
    auto text = composer->textView();
    auto inner = std::dynamic_pointer_cast<HXEmojiTextKitView>(text->textView());
    ASSERT_TRUE(inner);
    const double minimum = text->minHeight();
    auto field = [&] { return text->convertRectToView(text->bounds(), nullptr); };
    auto inkBelowTop = [&](const std::string& name) {
        runFor(0.3);
        place();
        cairo_surface_t* s = picture(name);
        CGRect f = field();
        return firstInkRow(s, {{f.origin.x + 3, f.origin.y}, {f.size.width - 45, f.size.height}});
    };
    inner->insertText("Home by six");
    const int one = inkBelowTop("composer-one-line");
    ASSERT_GT(one, 0) << "the first line's ink is in the field";
    // Two more lines, typed as the keyboard types them, with pack emoji.
    inner->insertText("\nbring ");
    composer->emojiKeyboardPickedEmoji(*HXEmojiKeyboard::initWithFrame(CGRectZero), makeEmoji(1));
    inner->insertText(" and ");
    composer->emojiKeyboardPickedEmoji(*HXEmojiKeyboard::initWithFrame(CGRectZero), makeEmoji(2));
    // A Return starts the third line: the field grows to show the line the caret went to.
    inner->insertText("\n");
    runFor(0.3);
    const double withReturn = text->frame().size.height;
    EXPECT_EQ(inner->contentOffset().y, 0) << "a field that fits its text does not scroll it";
    CGRect caret = inner->caretRectForPosition(inner->endOfDocument());
    EXPECT_LE(CGRectGetMaxY(caret), inner->bounds().size.height) << "the caret's new line is in the field";
    inner->insertText("please");
    const int three = inkBelowTop("composer-three-lines");
    EXPECT_GT(text->frame().size.height, minimum);
    EXPECT_EQ(text->frame().size.height, withReturn) << "typing on the new line does not grow the field again";
    EXPECT_LT(text->frame().size.height, HXGrowingTextView::kTextKitMaxHeight);
    EXPECT_EQ(inner->contentOffset().y, 0) << "a field that fits its text does not scroll it";
    EXPECT_NEAR(three, one, 1) << "the first line's top stays in view (pixels below the field's top)";
    // Past the largest height the field scrolls; emptied, it goes back to its smallest height.
    for (int i = 0; i < 4; ++i) inner->insertText("\nmore");
    runFor(0.3);
    EXPECT_EQ(text->frame().size.height, HXGrowingTextView::kTextKitMaxHeight);
    EXPECT_TRUE(text->textView()->isScrollEnabled());
    for (int guard = 0; inner->hasText() && guard < 500; ++guard) inner->deleteBackward();
    ASSERT_FALSE(inner->hasText()) << "backspace empties the field";
    const int empty = inkBelowTop("composer-emptied");
    EXPECT_EQ(text->frame().size.height, minimum);
    EXPECT_EQ(composer->currentTextHeight(), minimum);
    EXPECT_FALSE(text->textView()->isScrollEnabled());
    EXPECT_EQ(inner->contentOffset().y, 0);
    EXPECT_EQ(empty, -1) << "no text is left";
    inner->insertText("Home by six");
    EXPECT_NEAR(inkBelowTop("composer-one-line-again"), one, 1);
    // The same after a selection of everything is cut.
    for (int i = 0; i < 6; ++i) inner->insertText("\nline");
    runFor(0.3);
    ASSERT_EQ(text->frame().size.height, HXGrowingTextView::kTextKitMaxHeight);
    inner->setSelectedRange({0, inner->textStorage().length()});
    inner->cut();
    runFor(0.3);
    EXPECT_EQ(text->frame().size.height, minimum);
    UIPasteboard::generalPasteboard().clear();
    // And after a send empties it: the next message's first line shows where the first one did.
    for (int i = 0; i < 6; ++i) inner->insertText(i ? "\nline" : "line");
    runFor(0.3);
    ASSERT_GT(inner->contentOffset().y, 0) << "scrolled to its last line at the largest height";
    composer->content()->clearContentAfterSend();
    EXPECT_EQ(text->frame().size.height, minimum);
    EXPECT_EQ(inner->contentOffset().y, 0);
    inner->insertText("Home by six");
    EXPECT_NEAR(inkBelowTop("composer-after-send"), one, 1);
}

TEST_F(ComposerBarTest, EqualEmojiStandAtEqualSteps) {
    ASSERT_TRUE(composer->becomeFirstResponder());
    auto text = composer->textView();
    auto inner = std::dynamic_pointer_cast<HXEmojiTextKitView>(text->textView());
    ASSERT_TRUE(inner);
    auto keyboard = HXEmojiKeyboard::initWithFrame(CGRectZero);
    // A line of emoji alone, then emoji between words: each emoji is one placeholder widened by
    // the kerning after it, so equal emoji stand at equal steps.
    for (int i = 0; i < 5; ++i) composer->emojiKeyboardPickedEmoji(*keyboard, makeEmoji(3));
    inner->insertText("\nab");
    for (int i = 0; i < 3; ++i) {
        composer->emojiKeyboardPickedEmoji(*keyboard, makeEmoji(3));
        inner->insertText("ab");
    }
    runFor(0.3);
    place();
    cairo_surface_t* s = picture("composer-emoji-steps");
    const UIFont font = inner->font();
    ASSERT_EQ(inner->emoji().size(), 8u);
    const EmojiTest::RGBA colour = EmojiTest::cellColour(5, 3, false);
    auto rowOf = [&](std::size_t k) {
        auto view = inner->emojiViewCache().at(inner->emoji()[k]->objectID());
        CGRect f = view->convertRectToView(view->bounds(), nullptr);
        return f.origin.y + f.size.height * 0.75;   // the lower half: colour from the left edge
    };
    std::vector<int> alone = colourStarts(s, rowOf(0), colour);
    ASSERT_EQ(alone.size(), 5u) << "five emoji on the first line";
    std::vector<int> between = colourStarts(s, rowOf(5), colour);
    ASSERT_EQ(between.size(), 3u) << "three emoji between words";
    for (std::size_t i = 2; i < alone.size(); ++i) EXPECT_NEAR(alone[i] - alone[i - 1], alone[1] - alone[0], 1) << i;
    EXPECT_NEAR(between[2] - between[1], between[1] - between[0], 1);
    // The step of emoji alone is the placeholder's advance plus the kerning after it.
    auto bare = TextLayout::create(NSAttributedString(P, {{NSFontAttributeName, font}}), CGSizeZero);
    const double step = (bare->size().width + std::floor(font.pointSize()) * 0.8) * 2;
    EXPECT_NEAR(alone[1] - alone[0], step, 1.5);
    // Where the emoji stand: their pictures over their placeholders' boxes, the first at the line's start.
    auto first = inner->emojiViewCache().at(inner->emoji()[0]->objectID());
    EXPECT_NEAR(alone[0], (first->convertRectToView(first->bounds(), nullptr).origin.x) * 2, 1);
}

TEST_F(ComposerBarTest, TheOlderEditorGrowsToSevenLines) {
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    auto old = HXMessageComposer::create();
    window->addSubview(old);
    auto text = old->textView();
    EXPECT_FALSE(text->usesTextKit());
    const double minimum = text->minHeight();
    EXPECT_GT(text->maxHeight(), minimum * 3);
    std::string typed = "1";
    for (int i = 2; i <= 10; ++i) typed += "\n" + std::to_string(i);
    text->setText(typed);
    runFor(0.3);
    EXPECT_EQ(text->frame().size.height, text->maxHeight());
    EXPECT_TRUE(text->textView()->isScrollEnabled());
    text->setText("");
    runFor(0.3);
    EXPECT_EQ(text->frame().size.height, minimum);
    old->removeFromSuperview();
    UIDevice::currentDevice()->setSimulatedSystemVersion("7.1");
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
}

TEST_F(ComposerBarTest, TheEmojiKeyboardSwitchKeepsTheTextAndTheSelection) {
    ASSERT_TRUE(composer->becomeFirstResponder());
    composer->textView()->setText("see you soon");
    composer->textView()->setSelectedRange({4, 0});
    composer->toggleEmojiKeyboard();
    ASSERT_TRUE(composer->isShowingEmojiKeyboard());
    EXPECT_TRUE(composer->textView()->emojiButton()->isSelected());
    EXPECT_TRUE(composer->photoCarousel()->isHidden());
    EXPECT_EQ(composer->textView()->text(), "see you soon");
    EXPECT_EQ(composer->textView()->selectedRange().location, 4u);
    // A picked emoji lands at the caret and enables send.
    composer->emojiKeyboardPickedEmoji(*composer->emojiKeyboard(), makeEmoji(2));
    EXPECT_EQ(composer->textView()->text(), "see " + P + "you soon");
    ASSERT_EQ(composer->content()->emoji().size(), 1u);
    EXPECT_EQ(composer->content()->emoji()[0].characterIndex, 4);
    place();
    picture("composer-emoji-keyboard");
    // Back to the system keyboard: the text, the emoji and the caret stay.
    composer->toggleEmojiKeyboard();
    EXPECT_FALSE(composer->isShowingEmojiKeyboard());
    EXPECT_TRUE(composer->textView()->isFirstResponder());
    EXPECT_EQ(composer->textView()->text(), "see " + P + "you soon");
    EXPECT_EQ(composer->textView()->selectedRange().location, 5u);
    EXPECT_FALSE(composer->photoCarousel()->isHidden());
    // Backspace on the emoji keyboard removes the emoji before the caret.
    composer->toggleEmojiKeyboard();
    composer->backspaceButtonHitOnEmojiKeyboard(*composer->emojiKeyboard());
    EXPECT_EQ(composer->textView()->text(), "see you soon");
    EXPECT_TRUE(composer->textView()->emoji().empty());
    // Resigning releases the keyboard; the tab and page to reopen at stay.
    composer->resignFirstResponder();
    EXPECT_EQ(composer->emojiKeyboard(), nullptr);
    EXPECT_FALSE(composer->isFirstResponder());
}

TEST_F(ComposerBarTest, ThePanelTakesTheKeyboardsPlaceAndResignCanBeHeldOff) {
    ASSERT_TRUE(composer->becomeFirstResponder());
    const double bar = composer->messageBarHeight();
    EXPECT_EQ(composer->visibleHeight(), bar + 216);
    composer->attachTapped();
    EXPECT_TRUE(composer->attachmentViewVisible());
    EXPECT_TRUE(composer->attachmentButton()->active());
    EXPECT_FALSE(composer->textView()->isFirstResponder());
    EXPECT_EQ(composer->visibleHeight(), bar + 216);
    EXPECT_TRUE(composer->isFirstResponder());
    place();
    EXPECT_EQ(composer->photoCarousel()->frame(), (CGRect{{0, bar}, {320, 135}}));
    EXPECT_EQ(composer->locationAttachmentView()->frame(), (CGRect{{0, bar + 135}, {160, 216 - 135}}));
    EXPECT_EQ(composer->mediaSearchAttachmentView()->frame(), (CGRect{{160, bar + 135}, {160, 216 - 135}}));
    composer->setIgnoreResignFirstResponder(true);
    EXPECT_FALSE(composer->resignFirstResponder());
    EXPECT_TRUE(composer->attachmentViewVisible());
    composer->setIgnoreResignFirstResponder(false);
    // A second tap closes the panel and brings the keyboard back.
    composer->attachTapped();
    EXPECT_FALSE(composer->attachmentViewVisible());
    EXPECT_TRUE(composer->textView()->isFirstResponder());
    // Attach button hit area: 7 points left of its frame still hits, 9 does not.
    auto button = composer->attachmentButton();
    EXPECT_EQ(button->hitTestWithEvent({-7, 16}, nullptr), button);
    EXPECT_EQ(button->hitTestWithEvent({-9, 16}, nullptr), nullptr);
}

TEST_F(ComposerBarTest, PicturesOfTheBar) {
    place();
    auto s = picture("composer-empty");
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    (void)s;

    ASSERT_TRUE(composer->becomeFirstResponder());
    composer->textView()->setText("On my way ");
    composer->textView()->setSelectedRange({10, 0});
    composer->textView()->addEmoji(makeEmoji(1));
    composer->textView()->addEmoji(makeEmoji(3));
    runFor(0.2);
    place();
    s = picture("composer-text-emoji");
    CGRect send = composer->sendButton()->convertRectToView(composer->sendButton()->bounds(), nullptr);
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    // The send icon is drawn in the brand blue once enabled.
    bool blue = false;
    for (double x = send.origin.x; x < send.origin.x + send.size.width && !blue; x += 1)
        for (double y = send.origin.y; y < send.origin.y + send.size.height && !blue; y += 1) {
            auto p = pixel(s, x, y);
            blue = p[2] > 200 && p[0] < 90 && p[1] > 130 && p[1] < 190;
        }
    EXPECT_TRUE(blue);

    composer->resignFirstResponder();
    runFor(0.5);
    composer->setImage(photo(300, 200));
    runFor(0.5);
    EXPECT_TRUE(composer->hasImage());
    EXPECT_TRUE(composer->attachmentViewVisible()) << "a picture opens the panel to show it";
    place();
    s = picture("composer-photo");
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 1);
}

TEST_F(ComposerBarTest, OnATabletTheFlowsOpenInPopoversThatASecondTapCloses) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    auto pad = HXMessageComposer::create();
    window->addSubview(pad);
    pad->setFrame({{0, 300}, {768, pad->messageBarHeight() + 264}});
    pad->layoutIfNeeded();
    // Media search: a choice closes the popover; the next tap opens it again at once.
    pad->searchForMedia();
    ASSERT_TRUE(pad->mediaSearchPopover());
    EXPECT_TRUE(pad->mediaSearchPopover()->isPopoverVisible());
    EXPECT_EQ(pad->mediaSearchPopover()->popoverContentSize(), (CGSize{320, 500}));
    auto search = std::dynamic_pointer_cast<HXMediaSearchViewController>(pad->presentedFlowScreen());
    ASSERT_TRUE(search);
    pad->mediaSearchViewControllerSearchBarDidFocus(*search);
    EXPECT_EQ(pad->mediaSearchPopover()->backgroundColor->CGColor(), UIColor::colorWithWhiteAlpha(0.6, 1)->CGColor());
    pad->mediaSearchViewControllerDidSelectMediaAtURLFromTab(*search, "https://media.example.com/a.gif", HXMediaSearchTab::GIF);
    EXPECT_FALSE(pad->mediaSearchPopover());
    EXPECT_TRUE(pad->hasMedia());
    pad->searchForMedia();
    ASSERT_TRUE(pad->mediaSearchPopover());
    EXPECT_TRUE(pad->mediaSearchPopover()->isPopoverVisible());
    pad->searchForMedia();
    EXPECT_FALSE(pad->mediaSearchPopover()) << "a second tap only closes it";
    // Location: the same toggle, and a choice closes it.
    pad->attachLocation();
    ASSERT_TRUE(pad->locationPopover());
    pad->pickedVenue({{"name", "Green Park"}, {"location", {{"lat", 51.5068}, {"lng", -0.1429}}}});
    EXPECT_FALSE(pad->locationPopover());
    EXPECT_TRUE(pad->hasLocation());
    // A popover closed by a tap outside is forgotten.
    pad->presentImagePicker();
    ASSERT_TRUE(pad->photoPopover());
    pad->popoverControllerDidDismissPopover(*pad->photoPopover());
    EXPECT_FALSE(pad->photoPopover());
    pad->removeFromSuperview();
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
}
