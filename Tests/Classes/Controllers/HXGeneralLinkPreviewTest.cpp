// The link card against the emulator's link-info service: a page's title and icon, the height
// written back into the message, the cache, a page without content marking the message, late
// answers, the long-press sheet's schemes, and no message link in the diagnostic log.
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"

#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Classes/Model/ModelTestFixture.h"
#include "Tests/Support/ServiceEmulator.h"

#include <fstream>
#include <sstream>

namespace {

// Counts the two delegate callbacks, so a test can tell a load from a failure and also notice a
// report that comes twice. Each test holds it in a local shared pointer for as long as its card is
// in use.
class Reports : public HXGeneralLinkPreviewDelegate {
public:
    int loaded = 0, failed = 0;
    void generalLinkViewDidLoadLink(HXGeneralLinkPreview&) override { ++loaded; }
    void generalLinkViewDidNotLoadLink(HXGeneralLinkPreview&) override { ++failed; }
};

// Sends the link and video look-ups to a local emulator by overriding two base addresses in the
// user defaults. The card caches belong to the classes, not to a view, so they outlive a test and
// have to be emptied before each one. Otherwise a card could fill without a request and the counts
// from lookups() would depend on test order.
class HXGeneralLinkPreviewTest : public ModelTest {
protected:
    // One emulator serves the whole suite, so the requests it has recorded carry over from test to
    // test until SetUp clears them.
    static void SetUpTestSuite() { emulator = new HuxloTest::ServiceEmulator(); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        ModelTest::SetUp();
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/link-info", kHXLinkInfoBaseURLKey);
        HXGeneralLinkPreview::cache().removeAllObjects();
        HXTwitterInlineView::cache().removeAllObjects();
        HXVideoInlineView::cache().removeAllObjects();
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/vimeo", kHXVimeoBaseURLKey);
        // Cleared last, so that lookups() starts at zero for the test body.
        emulator->clearPosted();
    }
    void TearDown() override {
        // The overrides live in the shared user defaults; left in place they would point other
        // suites at an emulator that has been deleted.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLinkInfoBaseURLKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXVimeoBaseURLKey);
        ModelTest::TearDown();
    }
    // The lookups the emulator received: page and tweet information and video information, not
    // the icons and thumbnails the cards then load as images.
    static int lookups() {
        int count = 0;
        for (const auto& r : emulator->posted("", "GET")) {
            const std::string path = r.value("path", "");
            // The first two paths must match exactly, while rfind with position 0 is a prefix
            // test: a path that merely contains "/vimeo/" further along is not counted.
            if (path == "/link-info/info" || path == "/link-info/tweet" || path.rfind("/vimeo/", 0) == 0) ++count;
        }
        return count;
    }
    // Builds a message with its own ids, "1" and "g1" for the first one in a test, as next starts
    // again with each fixture object. It is not saved here; tests that need it in the store call
    // save() themselves. The text height of 20 set below is the 20 in the row heights the tests
    // expect.
    std::shared_ptr<HXLine> line(const std::string& text) {
        auto l = HXLine::insertInDefaultManagedObjectContext();
        l->setLineId(std::to_string(++next));
        l->setReferenceId(l->uniqueIdForMessage());
        l->setSourceGuid("g" + std::to_string(next));
        l->setUserId("7");
        l->setName("Ann");
        l->setMessage(text);
        l->setMessageWidthValue(200);
        l->setMessageHeightValue(20);
        return l;
    }
    static HuxloTest::ServiceEmulator* emulator;
    int next = 0;
};
HuxloTest::ServiceEmulator* HXGeneralLinkPreviewTest::emulator = nullptr;

TEST_F(HXGeneralLinkPreviewTest, ARowLoadsItsCardAndStoresItsHeight) {
    auto l = line("https://example.com/page");
    save();
    // 28 + 20 for the text, 100 for the card's estimate and 7 below it make 155.
    EXPECT_EQ(HXMessageCell::heightForMessage(*l), 155);   // 100 + p while not measured
    auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    cell->setFrame({0, 0, 320, 155});
    cell->setMessage(l);
    ASSERT_TRUE(cell->genLinkPreview());
    // The answer arrives asynchronously, and the stored height is the sign that it has been laid
    // out. The checks below read the finished card, so they must not run before this.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return l->genLinkHeightValue() > 0; }));
    // The five leading spaces are part of the title itself, in the property as well as in the
    // label.
    EXPECT_EQ(cell->genLinkPreview()->linkTitle(), "     Example page");
    EXPECT_EQ(cell->genLinkPreview()->linkTitleLabel()->text(), "     Example page");
    EXPECT_EQ(cell->genLinkPreview()->fullURL()->text(), "https://example.com/page");
    double stored = l->genLinkHeightValue();
    EXPECT_EQ(stored, cell->genLinkPreview()->frame().size.height);
    // The measured height takes the place of the estimate of 100 and the sum is rounded down: a
    // card of 80.5 would give floor(135.5) = 135.
    EXPECT_EQ(HXMessageCell::heightForMessage(*l), std::floor(28 + 20 + stored + 7));
    EXPECT_EQ(lookups(), 1);

    // A second card for the same link is filled from the cache, without a request.
    auto card = HXGeneralLinkPreview::initWithFrame({0, 0, 227, 100});
    auto reports = std::make_shared<Reports>();
    // The delegate has to be set before the card is prepared: with a cached link the report comes
    // during prepareViewWithMessage, and the count is checked right after it without waiting.
    card->delegate = reports;
    card->setMessageText("https://example.com/page");
    card->prepareViewWithMessage(*l);
    EXPECT_EQ(reports->loaded, 1);
    // The count runs from SetUp, so 1 still means the request of the row above and none for this
    // card.
    EXPECT_EQ(lookups(), 1);

    // The message's link never reaches the diagnostic log.
    std::ifstream logFile(Log::diagnosticLogPath());
    std::stringstream all;
    all << logFile.rdbuf();
    // Looks for the percent-encoded form too, as the link would appear inside the query of a
    // request address; a search for the plain form alone would miss it.
    EXPECT_EQ(all.str().find("example.com%2Fpage"), std::string::npos);
    EXPECT_EQ(all.str().find("example.com/page"), std::string::npos);
}

TEST_F(HXGeneralLinkPreviewTest, APageWithoutContentMarksTheMessageOnce) {
    auto l = line("https://example.com/empty");
    // Saved because the mark is later written to the stored message, found by its id, and not
    // through this object.
    save();
    auto card = HXGeneralLinkPreview::initWithFrame({0, 0, 227, 100});
    auto reports = std::make_shared<Reports>();
    card->delegate = reports;
    card->setMessageText("https://example.com/empty");
    card->prepareViewWithMessage(*l);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return reports->failed > 0; }));
    // Gives a second report time to arrive; without the pause the check for exactly one could pass
    // too early.
    HuxloTest::runFor(0.05);
    EXPECT_EQ(reports->failed, 1);
    EXPECT_EQ(reports->loaded, 0);

    // The row marks the message (found by its unique id) and stops measuring the card.
    auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    cell->setMessage(l);
    // The mark is written elsewhere, so this object has to be refreshed on each poll before it can
    // show the new value.
    ASSERT_TRUE(HuxloTest::waitUntil([&] {
        l->refreshLocally();
        return l->hasFailedGeneralLinkValue();
    }));
    // 28 + 20 for the text alone: a marked message reserves neither a card nor the 7 below it.
    EXPECT_EQ(HXMessageCell::heightForMessage(*l), 48);
    // The mark is read when the row takes its message, so setting the same message again is what
    // hides the card.
    cell->setMessage(l);
    EXPECT_TRUE(cell->genLinkPreview()->isHidden());
}

// One card is used for two messages in a row, as happens when a row is reused while its look-up is
// still running. Both answers must reach the cache, but only the one for the current message may
// reach the view and the delegate.
TEST_F(HXGeneralLinkPreviewTest, ALateAnswerForAnotherMessageIsDroppedButCached) {
    auto first = line("https://example.com/no-icon");
    auto second = line("https://example.com/page");
    auto card = HXGeneralLinkPreview::initWithFrame({0, 0, 227, 100});
    auto reports = std::make_shared<Reports>();
    card->delegate = reports;
    card->setMessageText("https://example.com/no-icon");
    card->prepareViewWithMessage(*first);
    // Taken off the first message while its request is under way; the answer that comes later no
    // longer belongs to this card.
    card->clear();
    card->setMessageText("https://example.com/page");
    card->prepareViewWithMessage(*second);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return reports->loaded > 0; }));
    // The result of this wait is not checked here, because the last line of the test checks the
    // cache entry itself. Waiting matters for the two checks in between: they mean something only
    // once the late answer has come in.
    HuxloTest::waitUntil([&] { return HXGeneralLinkPreview::cache().objectForKey("https://example.com/no-icon").has_value(); });
    EXPECT_EQ(reports->loaded, 1);
    EXPECT_EQ(card->linkTitle(), "     Example page");
    EXPECT_TRUE(HXGeneralLinkPreview::cache().objectForKey("https://example.com/no-icon").has_value());
}

TEST_F(HXGeneralLinkPreviewTest, SchemesOfHandedOnLinks) {
    // The scheme is recognised without regard to case, and the link is handed on with its letters
    // unchanged.
    EXPECT_EQ(HXGeneralLinkPreview::linkWithScheme("HTTP://EXAMPLE.COM/A"), "HTTP://EXAMPLE.COM/A");
    EXPECT_EQ(HXGeneralLinkPreview::linkWithScheme("Https://example.com"), "Https://example.com");
    EXPECT_EQ(HXGeneralLinkPreview::linkWithScheme("example.com/x"), "http://example.com/x");
    EXPECT_EQ(HXGeneralLinkPreview::linkWithScheme("javascript:alert(1)"), "http://javascript:alert(1)");
    // Answers read as the card reads them.
    std::vector<std::tuple<nlohmann::json, bool, std::optional<std::string>>> answers = {
        {{{"title", nullptr}, {"favicon", "x"}}, true, std::nullopt},
        {nlohmann::json::object(), false, std::nullopt},
        {{{"title", "T"}, {"favicon", nullptr}}, false, std::string("T")},
        {nullptr, false, std::nullopt},
    };
    // The rows tell a title that is null from one that is absent. An explicit null means there is
    // no preview, and the icon given beside it is not passed on; an empty object or a null answer
    // yields no title but is not reported as NoPreview.
    for (const auto& [answer, failed, title] : answers) {
        // Starts as the opposite of the expected value, so the check below fails if the block is
        // never called.
        bool gotFailed = !failed;
        // The title starts with a text no row expects. Three rows expect no title, and an empty
        // start value would let them pass without the block having run.
        std::optional<std::string> gotTitle = std::string("unset"), gotIcon;
        HXGeneralLinkPreview::handleResponseWithBlock(answer, [&](const auto& icon, const auto& t, HXLinkInfoService::Outcome f) {
            gotFailed = f == HXLinkInfoService::Outcome::NoPreview;
            gotTitle = t;
            gotIcon = icon;
        });
        EXPECT_EQ(gotFailed, failed) << answer.dump();
        EXPECT_EQ(gotTitle, title) << answer.dump();
        EXPECT_FALSE(gotIcon) << answer.dump();
    }
}

// Follows a tweet from the estimate to the measured height, with a repeated setMessage in between,
// then checks the colouring and links of its text and the use of the cache by a second view.
TEST_F(HXGeneralLinkPreviewTest, ATweetRowLoadsOnceAndStoresItsHeight) {
    auto l = line("https://twitter.com/huxlo/status/1");
    save();
    // The same sum as for a page card with the tweet's estimate of 113: 28 + 20 + 113 + 7 = 168.
    EXPECT_EQ(HXMessageCell::heightForMessage(*l), 168);   // 113 + p while not measured
    auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    cell->setFrame({0, 0, 320, 168});
    cell->setMessage(l);
    ASSERT_TRUE(cell->tweetView());
    cell->setMessage(l);   // shown again: no second request
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return l->twitterHeightValue() > 0; }));
    auto tweet = cell->tweetView();
    EXPECT_EQ(tweet->nameLabel()->titleForState(UIControlStateNormal), "Huxlo");
    EXPECT_EQ(tweet->handleLabel()->titleForState(UIControlStateNormal), "@huxlo");
    EXPECT_FALSE(tweet->timeLabel()->text().empty());
    EXPECT_GT(l->twitterHeightValue(), 68);
    EXPECT_EQ(lookups(), 1);
    // The phone number is coloured, but the text label reports web links only.
    const std::string text = tweet->statusLabel()->attributedString()->string();
    NSUInteger phone = NSString::rangeOfString(text, "650").location;
    // NSNotFound must be ruled out before the position is used, since the lines below add to it.
    ASSERT_NE(phone, NSNotFound) << text;
    // Reads one character into "650", inside the coloured run and not at its edge.
    auto colour = tweet->statusLabel()->attributedString()->attributeAtIndex(kCTForegroundColorAttributeName, phone + 1);
    ASSERT_TRUE(colour);
    EXPECT_EQ(std::get<CGColor>(*colour), HXAttributedLabel::linkColor());
    // Colour and link are separate: the number has the link colour but gives no link when its
    // characters are asked for one. The web address checked next shows that the label does report
    // links in the same text.
    EXPECT_FALSE(tweet->statusLabel()->linkAtCharacterIndex(phone + 2));
    EXPECT_TRUE(tweet->statusLabel()->linkAtCharacterIndex(NSString::rangeOfString(text, "example").location));

    // A second view for the cached tweet renders without a request.
    auto other = HXTwitterInlineView::initWithFrame({0, 0, 227, 113});
    other->loadTweetAtURL(HXTwitterInlineView::requestURLForTweetLink("https://twitter.com/huxlo/status/1"));
    // Unlike the page card, the tweet view is not expected to be filled on return from the call,
    // so the test waits for the name label to appear.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !other->nameLabel()->isHidden(); }));
    EXPECT_EQ(lookups(), 1);
}

// A tweet that is not found leaves the message's stored height at 0, and the row keeps 28 + 20 +
// 113 + 7 = 168, which leaves room for the not-found text. A page without content, in contrast,
// gives its space up.
TEST_F(HXGeneralLinkPreviewTest, AnUnknownTweetShowsTheNotFoundTextAndKeepsTheEstimate) {
    auto l = line("https://twitter.com/nobody/status/9");
    save();
    auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    cell->setMessage(l);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !cell->tweetView()->notFoundLabel()->isHidden(); }));
    EXPECT_TRUE(cell->tweetView()->nameLabel()->isHidden());
    EXPECT_EQ(l->twitterHeightValue(), 0);
    EXPECT_EQ(HXMessageCell::heightForMessage(*l), 168);
}

// Runs four links through fresh rows within one test. SetUp runs once for all of them, so the
// cases share the caches and stay apart because each has its own link.
TEST_F(HXGeneralLinkPreviewTest, VideoLinksTakeTheirTitleOrMarkTheMessageBroken) {
    struct Case {
        const char* link;
        bool broken;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"https://www.youtube.com/watch?v=abc", false, "A video of a cat"},
        {"https://vimeo.com/1234", false, "A short film"},
        {"https://vimeo.com/5678", true, ""},   // an empty answer
        {"https://vimeo.com/999", true, ""},    // not found
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto l = line(c.link);
        save();
        auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
        cell->setMessage(l);
        ASSERT_TRUE(cell->videoPreview());
        if (c.broken) {
            // The mark is not written through this object, hence the refresh on each poll. The row
            // then falls back to the text height of 28 + 20 = 48.
            ASSERT_TRUE(HuxloTest::waitUntil([&] {
                l->refreshLocally();
                return l->hasBrokenVideoLinkValue();
            }));
            EXPECT_EQ(HXMessageCell::heightForMessage(*l), 48);
        } else {
            ASSERT_TRUE(HuxloTest::waitUntil([&] { return !cell->videoPreview()->videoTitleLabel()->isHidden(); }));
            EXPECT_EQ(cell->videoPreview()->videoTitleLabel()->text(), c.title);
            EXPECT_FALSE(l->hasBrokenVideoLinkValue());
            // 28 + 20 + 170 + 7 = 225. Only a broken link changes the row's height; there is no
            // measured height for a video.
            EXPECT_EQ(HXMessageCell::heightForMessage(*l), 225);
        }
    }
}

// The text holds a link that would be looked up on its own. The attached video takes its place,
// both as the address to play and as the one offered by the menu.
TEST_F(HXGeneralLinkPreviewTest, AnUploadedVideoIsShownWithoutALookup) {
    auto l = line("https://www.youtube.com/watch?v=abc");
    l->setHasVideoValue(true);
    auto a = HXAttachment::insertInDefaultManagedObjectContext();
    a->setType(std::string("video"));
    a->setUrl(emulator->rootURL() + "/video-store/v1.mp4");
    l->addAttachmentsObject(a);
    auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    cell->setMessage(l);
    // The absence of a request can only be checked after giving one time to arrive.
    HuxloTest::runFor(0.1);
    EXPECT_EQ(lookups(), 0);
    EXPECT_EQ(cell->videoPreview()->videoURL, emulator->rootURL() + "/video-store/v1.mp4");
    EXPECT_EQ(cell->getVideoURLForMenu().value_or(""), emulator->rootURL() + "/video-store/v1.mp4");

    // Copy Link of a linked video with no address leaves the pasteboard as it was.
    auto view = HXVideoInlineView::initWithFrame({0, 0, 227, 170});
    // A known text on the pasteboard makes an unwanted write visible, even a write of an empty
    // address.
    UIPasteboard::generalPasteboard().setString("before");
    view->handleLongPress();
    ASSERT_TRUE(view->actionSheet());
    view->actionSheetClickedButtonAtIndex(*view->actionSheet(), view->actionSheet()->firstOtherButtonIndex());
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "before");
    // Closes the sheet through its cancel button, so that it does not stay on screen for the next
    // test.
    view->actionSheet()->dismissWithClickedButtonIndexAnimated(view->actionSheet()->cancelButtonIndex(), false);
}

// A look-up that got no answer at all (no connection: nothing listens where the services are)
// marks nothing: when the row shows again, with the services back, it asks again and gets its
// preview. (An answer that there is no preview stays final: the tests above.)
TEST_F(HXGeneralLinkPreviewTest, ALookupWithoutAnAnswerIsMadeAgainWhenTheRowShowsAgain) {
    // Counts how often a text stands in the diagnostic log. The log is flushed first, because
    // lines still held in memory would be missed in the file.
    auto logCount = [](const std::string& text) {
        Log::flush();
        std::ifstream file(Log::diagnosticLogPath());
        std::stringstream all;
        all << file.rdbuf();
        const std::string log = all.str();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Sets the same two addresses as SetUp. Tweets need no third one, as their look-up also runs
    // under "/link-info".
    auto servicesAt = [&](const std::string& root) {
        defaults.setObjectForKey(root + "/link-info", kHXLinkInfoBaseURLKey);
        defaults.setObjectForKey(root + "/vimeo", kHXVimeoBaseURLKey);
    };
    // Each case names the log line that ends its failed look-up and a test for its preview being
    // shown: the stored height for pages and tweets, the visible title for videos.
    struct Case {
        const char* link;
        const char* logLine;
        std::function<bool(HXMessageCell&, HXLine&)> shown;
    };
    const std::vector<Case> cases = {
        {"https://example.com/page", "No answer for the link preview",
         [](HXMessageCell&, HXLine& l) { return l.genLinkHeightValue() > 0; }},
        {"https://www.youtube.com/watch?v=abc", "No answer for the video lookup",
         [](HXMessageCell& c, HXLine&) { return !c.videoPreview()->videoTitleLabel()->isHidden(); }},
        {"https://vimeo.com/1234", "No answer for the video lookup",
         [](HXMessageCell& c, HXLine&) { return !c.videoPreview()->videoTitleLabel()->isHidden(); }},
        {"https://twitter.com/huxlo/status/1", "COULD NOT LOAD TWEET",
         [](HXMessageCell&, HXLine& l) { return l.twitterHeightValue() > 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A cached answer would fill the row at once, and the look-up that is meant to fail would
        // not be made.
        HXGeneralLinkPreview::cache().removeAllObjects();
        HXTwitterInlineView::cache().removeAllObjects();
        HXVideoInlineView::cache().removeAllObjects();
        auto l = line(c.link);
        save();
        // Two cases wait for the same log text and the log keeps its earlier lines, so only a rise
        // above this count shows that this look-up has ended. It must be read before the row takes
        // its message.
        const int before = logCount(c.logLine);
        servicesAt("http://127.0.0.1:1");   // a port nobody listens on: the connection is refused
        auto cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
        cell->setFrame({0, 0, 320, 230});
        cell->setMessage(l);
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return logCount(c.logLine) > before; }, 60)) << "the look-up's end";
        {
            // A mark would be written on the data queue: let it run what it was given.
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The flag is shared with the block, not captured by reference: if the wait below
            // gives up and the test returns, the block can still run later and write to it.
            HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
            ASSERT_TRUE(HuxloTest::waitUntil([done] { return done->load(); }, 60));
        }
        // Refreshed first, because a mark written on the data queue would not show in this object
        // otherwise, and the two checks would prove nothing.
        l->refreshLocally();
        EXPECT_FALSE(l->hasFailedGeneralLinkValue());
        EXPECT_FALSE(l->hasBrokenVideoLinkValue());
        EXPECT_FALSE(c.shown(*cell, *l));

        // The address has to be back before the row is shown again, since that is the moment the
        // new request is made.
        servicesAt(emulator->rootURL());
        cell->setMessage(l);   // the row shows again
        EXPECT_TRUE(HuxloTest::waitUntil([&] { return c.shown(*cell, *l); }, 60)) << "the preview after asking again";
        l->refreshLocally();
        EXPECT_FALSE(l->hasFailedGeneralLinkValue());
        EXPECT_FALSE(l->hasBrokenVideoLinkValue());
    }
}

}  // namespace
