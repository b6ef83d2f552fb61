// The composer bar: the send button, badge and byte counter over every kind of content, the
// growing text input's heights and scrolling, the switch between the system and the emoji
// keyboard keeping the text and its selection, the attachment panel, emptying after a send, and
// pictures of the bar empty, with text and emoji, with a photo and with the emoji keyboard up.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/AnalyticsSink.h"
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
    std::vector<double> heights;
    std::string typed;
    for (int line = 0; line < 8; ++line) {
        typed += (line ? "\nline " : "line ") + std::to_string(line);
        text->setText(typed);
        runFor(0.2);
        heights.push_back(text->frame().size.height);
    }
    for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_GE(heights[i], heights[i - 1]);
    EXPECT_GT(heights[2], minimum);
    EXPECT_EQ(heights.back(), HXGrowingTextView::kTextKitMaxHeight);
    EXPECT_TRUE(text->isScrollEnabledForTesting());
    EXPECT_EQ(text->indicatorFlashesForTesting(), 1);
    EXPECT_EQ(composer->currentTextHeight(), HXGrowingTextView::kTextKitMaxHeight);
    text->setText("short");
    runFor(0.2);
    EXPECT_EQ(text->frame().size.height, minimum);
    EXPECT_FALSE(text->isScrollEnabledForTesting());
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
    EXPECT_TRUE(text->isScrollEnabledForTesting());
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
