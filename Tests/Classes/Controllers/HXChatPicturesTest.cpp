// Pictures of the states of the real chat screen that other suites do not draw: the banner over
// the table in each of its modes, the composer's byte counter at and past the limit, the retry
// box a failed row's retry control raises, the sheet of a held GIF, and the tweet and link cards
// in rows filled by the emulator's link-info service. Each is checked where the screen fixes it
// (places, colours, texts) and written to the screens folder.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Controllers/Chat/HXChatHeaderView.h"
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Controllers/Chat/HXGrowingTextView.h"
#include "Classes/Controllers/Shell/HXSideNavigationController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenShots.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace HuxloTest;

namespace {

class ChatPictures : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        HXAlertView::resetForTesting();
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/link-info", kHXLinkInfoBaseURLKey);
    }
    void TearDown() override {
        ChatScreenTest::TearDown();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLinkInfoBaseURLKey);
        HXAlertView::resetForTesting();
    }

    // The group with `lines` stored lines from Alice, their row text made as the page requests
    // make it.
    std::shared_ptr<HXGroup> storeGroupWithTexts(int lines) {
        auto g = storeGroup(lines);
        for (int i = 0; i < lines; ++i)
            if (auto l = HXLine::lineWithId(std::string("l") + std::to_string(i))) l->updateChatText();
        HXDataManager::sharedInstance().save();
        return g;
    }

    // A view's rectangle in screen points.
    static CGRect onScreen(const std::shared_ptr<UIView>& view) {
        CGRect r = view->convertRectToView(view->bounds(), nullptr);
        if (auto w = view->window()) {
            r.origin.x += w->frame().origin.x;
            r.origin.y += w->frame().origin.y;
        }
        return r;
    }
    static CGPoint centreOf(const std::shared_ptr<UIView>& view) {
        CGRect r = onScreen(view);
        return {CGRectGetMidX(r), CGRectGetMidY(r)};
    }
    static void tapOnScreen(CGPoint p) {
        UIScreenHost::shared().pointerDown(p);
        UIScreenHost::shared().pointerUp(p);
    }
    // Renders the screen and writes it as the named picture.
    static cairo_surface_t* picture(const std::string& name) {
        cairo_surface_t* s = UIScreenHost::shared().renderFrame();
        EXPECT_TRUE(UIScreenHost::shared().writePNG(screenshotPath(name))) << name;
        return s;
    }
    // The left and right edges (points) of what differs from the background in the rectangle.
    static std::pair<double, double> inkSpan(cairo_surface_t* s, CGRect r, const Pixel& background) {
        double left = INT_MAX, right = INT_MIN;
        for (double x = r.origin.x; x < CGRectGetMaxX(r); x += 0.5)
            if (inkIn(s, {{x, r.origin.y}, {0.5, r.size.height}}, background) > 0) {
                left = std::min(left, x);
                right = std::max(right, x + 0.5);
            }
        return {left, right};
    }
    std::shared_ptr<HXMessageCell> cellAt(HXBaseChatViewController& screen, NSUInteger row) {
        return std::dynamic_pointer_cast<HXMessageCell>(screen.tableView()->cellForRowAtIndexPath({0, row}));
    }
    static std::shared_ptr<UIActionSheet> shownSheet() {
        for (auto& w : UIApplication::sharedApplication()->windows())
            for (auto& v : w->subviews())
                if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(v); sheet && sheet->isVisible()) return sheet;
        return nullptr;
    }
};

// The banner stands 50 points high right under the 64-point bar, over the table's own grey; its
// text is small, bold, grey and centred; the loading mode shows the spinner alone.
TEST_F(ChatPictures, TheBannerOverTheTableInEachMode) {
    group = storeGroupWithTexts(2);
    auto screen = showGroup();
    auto banner = screen->chatHeader();
    ASSERT_TRUE(banner);
    const Pixel table{236, 236, 236, 255};   // white 0.925
    const int grey = byte(0.553);
    struct Case {
        int mode;
        const char* picture;
        const char* key;
    } cases[] = {{1, "chat-banner-loading", ""},
                 {2, "chat-banner-error", "chat-header-error"},
                 {3, "chat-banner-no-messages", "chat-header-no-messages"},
                 {4, "chat-banner-loaded", "chat-header-loaded"},
                 {5, "chat-banner-sms-partner", "sms-user-dm-warning"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        banner->setMode(c.mode);
        screen->tableView()->setContentOffset({0, -screen->tableView()->contentInset().top});
        window->layoutIfNeeded();
        runFor(0.05);
        cairo_surface_t* s = picture(c.picture);
        const CGRect strip = onScreen(banner);
        EXPECT_EQ(strip.origin.y, 64);
        EXPECT_EQ(strip.size.height, 50);
        EXPECT_EQ(strip.size.width, 320);
        EXPECT_TRUE(pixelAt(s, 4, strip.origin.y + 4).near(table.r, table.g, table.b, 255, 3)) << pixelAt(s, 4, strip.origin.y + 4).str();
        const CGRect inside = CGRectInset(strip, 10, 10);
        if (!*c.key) {
            // The spinner, centred, and no text anywhere else in the strip.
            const CGRect spin = onScreen(banner->spinner());
            EXPECT_NEAR(CGRectGetMidX(spin), 160, 1);
            EXPECT_NEAR(CGRectGetMidY(spin), CGRectGetMidY(strip), 1);
            EXPECT_GT(inkIn(s, spin, table), 20) << "the spinner is drawn";
            EXPECT_EQ(inkIn(s, {{strip.origin.x, strip.origin.y}, {spin.origin.x - strip.origin.x - 1, strip.size.height}}, table), 0);
            EXPECT_EQ(inkIn(s, {{CGRectGetMaxX(spin) + 1, strip.origin.y}, {CGRectGetMaxX(strip) - CGRectGetMaxX(spin) - 1, strip.size.height}}, table), 0);
            continue;
        }
        EXPECT_EQ(banner->message()->text(), NSLocalizedString(c.key));
        EXPECT_EQ(labelCut(*banner->message()), "");
        EXPECT_GT(countNear(s, inside, grey, grey, grey, 14), 30) << "grey text";
        EXPECT_EQ(countNear(s, inside, 0, 0, 0, 60), 0) << "no dark text";
        auto [left, right] = inkSpan(s, inside, table);
        EXPECT_NEAR((left + right) / 2, 160, 3) << "centred: " << left << " to " << right;
        EXPECT_FALSE(banner->spinner()->isAnimating());
        EXPECT_EQ(inkIn(s, {{strip.origin.x, strip.origin.y}, {320, 9}}, table), 0) << "nothing above the label's box";
    }
}

// Past one line the counter stands over the send button: grey with send enabled up to 450 bytes,
// red with send disabled past them.
TEST_F(ChatPictures, TheComposersCounterAtAndPastItsLimit) {
    group = storeGroupWithTexts(2);
    auto screen = showGroup();
    auto composer = screen->messageComposer();
    ASSERT_TRUE(composer);
    struct Case {
        int bytes;
        const char* picture;
        const char* counter;
        bool enabled;
        double red, green, blue;
    } cases[] = {{450, "composer-counter-at-limit", "450/450", true, 0.5, 0.5, 0.5},
                 {451, "composer-counter-over-limit", "451/450", false, 0.847, 0.051, 0.106}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        // Three lines of words, as long as the case asks.
        std::string text = "Packing list for the weekend hike\nwater, snacks and a map\n";
        while (int(text.size()) < c.bytes) text += "x";
        composer->textView()->setText(text);
        ASSERT_TRUE(waitUntil([&] { return composer->messageBarHeight() > 60 && !composer->characterCounter()->isHidden(); }, 10))
            << "the bar grows past one line and shows the counter";
        runFor(0.3);
        window->layoutIfNeeded();
        cairo_surface_t* s = picture(c.picture);
        auto counter = composer->characterCounter();
        auto send = composer->sendButton();
        EXPECT_EQ(counter->text(), c.counter);
        EXPECT_EQ(labelCut(*counter), "");
        EXPECT_EQ(send->isEnabled(), c.enabled);
        const CGRect box = onScreen(counter), button = onScreen(send);
        EXPECT_GE(box.size.width, button.size.width);
        EXPECT_NEAR(CGRectGetMidX(box), CGRectGetMidX(button), 0.5) << "centred over the send button";
        EXPECT_LE(CGRectGetMaxX(box), 320);
        EXPECT_EQ(box.size.height, 15);
        EXPECT_EQ(box.origin.y, button.origin.y - 18);
        EXPECT_EQ(CGRectGetMaxX(button), 320 - 7);
        // The bar sits on the screen's bottom, the counter's text in its colour.
        EXPECT_EQ(CGRectGetMaxY(onScreen(composer)), 568);
        EXPECT_GT(countNear(s, box, byte(c.red), byte(c.green), byte(c.blue), 16), 12) << "the counter's colour";
        // The send button: blue when it may send, light grey when it may not.
        const int blue = countNear(s, button, byte(0.153), byte(0.639), byte(0.941), 24);
        if (c.enabled) {
            EXPECT_GT(blue, 40);
        } else {
            EXPECT_EQ(blue, 0);
            EXPECT_GT(countNear(s, button, 204, 204, 204, 10), 40);
        }
    }
}

// The failed row's retry control raises the box that offers to remove or retry the message,
// white and centred over the dimmed chat, with its green retry button.
TEST_F(ChatPictures, TheRetryBoxOfAFailedSend) {
    group = storeGroupWithTexts(2);
    auto failed = addLine(group, "failed", "This one did not go", kStart + 600, ServiceEmulator::demoUserId);
    failed->setFailedUploadingValue(true);
    failed->updateChatText();
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 3);
    window->layoutIfNeeded();
    auto cell = cellAt(*screen, 2);
    ASSERT_TRUE(cell && cell->retryButton());
    ASSERT_FALSE(cell->retryButton()->isHidden()) << "the failed row shows its retry control";
    tapOnScreen(centreOf(cell->retryButton()));
    ASSERT_TRUE(waitUntil([] { return HXAlertView::boxOnScreen() != nullptr; }, 10)) << "the retry box comes up";
    runFor(0.5);   // past its bounce
    auto* box = HXAlertView::boxOnScreen();
    cairo_surface_t* s = picture("chat-retry-box");
    EXPECT_EQ(box->messageLabel()->text(), NSLocalizedString("retry-message-prompt"));
    EXPECT_EQ(box->confirmButton()->title().value_or(""), NSLocalizedString("retry-label"));
    EXPECT_EQ(box->cancelButton()->title().value_or(""), NSLocalizedString("remove-label"));
    EXPECT_EQ(labelCut(*box->messageLabel()), "");
    const CGRect wrapper = onScreen(box->alertWrapper());
    EXPECT_NEAR(CGRectGetMidX(wrapper), 160, 1);
    EXPECT_NEAR(CGRectGetMidY(wrapper), 284, 1);
    // White box, black text, over a dimmed screen.
    EXPECT_TRUE(pixelAt(s, wrapper.origin.x + 12, wrapper.origin.y + 12).near(255, 255, 255, 255, 6))
        << pixelAt(s, wrapper.origin.x + 12, wrapper.origin.y + 12).str();
    EXPECT_GT(countNear(s, onScreen(box->messageLabel()), 0, 0, 0, 40), 30);
    Pixel outside = pixelAt(s, 4, 300);
    EXPECT_LT(outside.r, 236 - 20) << "the chat behind is dimmed: " << outside.str();
    // The two buttons, the green retry on the right of the remove button.
    const CGRect confirm = onScreen(box->confirmButton()), cancel = onScreen(box->cancelButton());
    EXPECT_GT(confirm.origin.x, CGRectGetMaxX(cancel));
    EXPECT_EQ(confirm.origin.y, cancel.origin.y);
    EXPECT_GT(countNear(s, confirm, byte(0.369), byte(0.604), byte(0.114), 30), 30) << "the retry button is green";
    EXPECT_EQ(countNear(s, cancel, byte(0.369), byte(0.604), byte(0.114), 30), 0);
    EXPECT_TRUE(CGRectContainsRect(wrapper, confirm) && CGRectContainsRect(wrapper, cancel));
    // Retry takes the row back to sending.
    tapOnScreen(centreOf(box->confirmButton()));
    ASSERT_TRUE(waitUntil([&] {
        failed->refreshLocally();
        return !failed->failedUploadingValue();
    }, 20)) << "retry takes the message back";
}

// A held GIF raises its own sheet: save and hide the GIF, copy, and no meme item.
TEST_F(ChatPictures, TheSheetOfAHeldGif) {
    ManualClock clock(kStart + 3600);
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    auto gif = addLine(group, "gif", "", kStart);
    gif->setFirstImageURL(emulator->rootURL() + "/search-media/gif/party-160x120.gif");
    gif->setFirstImageRatioValue(0.75);
    gif->updateChatText();
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 1);
    auto cell = cellAt(*screen, 0);
    ASSERT_TRUE(cell && cell->photoImage());
    // The GIF arrives from the emulator.
    for (int i = 0; i < 400 && !cell->photoImage()->image(); ++i) {
        clock.advanceInSteps(0.05, 0.05);
        runFor(0.01);
    }
    ASSERT_TRUE(cell->photoImage()->image()) << "the GIF row shows its picture";
    const CGPoint p = centreOf(cell->photoImage());
    UIScreenHost::shared().pointerDown(p);
    clock.advanceInSteps(1.1, 0.05);
    UIScreenHost::shared().pointerUp(p);
    std::shared_ptr<UIActionSheet> sheet;
    for (int i = 0; i < 40 && !(sheet = shownSheet()); ++i) clock.advanceInSteps(0.05, 0.05);
    ASSERT_TRUE(sheet) << "a held GIF raises its sheet";
    std::vector<std::string> titles;
    for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) titles.push_back(sheet->buttonTitleAtIndex(i));
    EXPECT_EQ(titles, (std::vector<std::string>{NSLocalizedString("save-gif-label"), NSLocalizedString("hide-gif-label"),
                                                 NSLocalizedString("copy-label"), NSLocalizedString("cancel-label")}));
    clock.advanceInSteps(0.5, 0.05);
    cairo_surface_t* s = picture("chat-held-gif");
    // The sheet's buttons stand lit at the bottom over the dimmed chat, one per title.
    Pixel dimmed = pixelAt(s, 160, 100);
    EXPECT_LT(dimmed.r, 236 - 20) << dimmed.str();
    int lit = 0;
    for (double y = 300; y < 566; y += 2)
        if (pixelAt(s, 30, y).r > dimmed.r + 60) ++lit;
    EXPECT_GT(lit, 4 * 15) << "four buttons' worth of light rows at the bottom";
    sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), false);
    clock.advanceInSteps(0.5, 0.05);
}

// A tweet link and a page link from the other side, each filled by the link-info service: light
// cards with a faint border inside the bubble, 227 wide from x 55; the tweet's picture, dark name,
// bird and age; the page's blue bold title behind its icon and the grey link under it.
TEST_F(ChatPictures, TweetAndLinkCardsInTheirRows) {
    HXTwitterInlineView::cache().removeAllObjects();
    HXGeneralLinkPreview::cache().removeAllObjects();
    group = storeGroup(0);
    addLine(group, "tweet", "https://twitter.com/huxlo/status/1", kStart)->updateChatText();
    addLine(group, "page", "https://example.com/page", kStart + 60)->updateChatText();
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 2);
    std::shared_ptr<HXMessageCell> tweetRow, linkRow;
    ASSERT_TRUE(waitUntil([&] {
        window->layoutIfNeeded();
        tweetRow = cellAt(*screen, 0);
        linkRow = cellAt(*screen, 1);
        return tweetRow && linkRow && tweetRow->tweetView() && !tweetRow->tweetView()->nameLabel()->isHidden() &&
               linkRow->genLinkPreview() && linkRow->genLinkPreview()->linkTitle() == "     Example page" &&
               linkRow->genLinkPreview()->favicon()->image() && tweetRow->tweetView()->twitterAvatar()->image();
    }, 60)) << "both cards filled from the link-info service";
    runFor(0.3);   // the rows take the cards' real heights
    window->layoutIfNeeded();
    cairo_surface_t* s = picture("chat-tweet-and-link-cards");
    const int fill = byte(0.969);
    const Pixel card{fill, fill, fill, 255};

    // The tweet card.
    auto tweet = tweetRow->tweetView();
    const CGRect t = onScreen(tweet);
    EXPECT_EQ(t.origin.x, 55);
    EXPECT_EQ(t.size.width, 227);
    EXPECT_TRUE(pixelAt(s, t.origin.x + 3, CGRectGetMidY(t)).near(fill, fill, fill, 255, 3)) << pixelAt(s, t.origin.x + 3, CGRectGetMidY(t)).str();
    Pixel edge = pixelAt(s, t.origin.x + 0.25, CGRectGetMidY(t));
    EXPECT_LT(edge.r, fill - 4) << "a faint border: " << edge.str();
    EXPECT_GT(edge.r, 180) << "a faint border: " << edge.str();
    const CGRect avatar = onScreen(tweet->twitterAvatar());
    EXPECT_EQ(avatar.origin.x - t.origin.x, 7);
    EXPECT_EQ(avatar.origin.y - t.origin.y, 7);
    EXPECT_EQ(avatar.size.width, 30);
    EXPECT_GT(inkIn(s, avatar, card), 200) << "the author's picture";
    const CGRect name = onScreen(tweet->nameLabel());
    EXPECT_EQ(name.origin.x - t.origin.x, 44);
    EXPECT_GT(countNear(s, name, byte(0.04), byte(0.144), byte(0.197), 30), 15) << "the dark name";
    EXPECT_EQ(tweet->handleLabel()->titleForState(UIControlStateNormal), "@huxlo");
    const CGRect bird = onScreen(tweet->twitterGraphicView());
    EXPECT_EQ(bird.origin.x - t.origin.x, 7);
    EXPECT_EQ(CGRectGetMaxY(t) - CGRectGetMaxY(bird), 6);
    EXPECT_GT(countNear(s, bird, byte(0.122), byte(0.612), byte(0.922), 30), 10) << "the blue bird";
    const CGRect age = onScreen(tweet->timeLabel());
    EXPECT_EQ(age.origin.x - t.origin.x, 23);
    EXPECT_GT(inkIn(s, {{age.origin.x, age.origin.y}, {80, age.size.height}}, card), 10) << "the tweet's age";
    EXPECT_GT(countNear(s, onScreen(tweet->statusLabel()), byte(0.153), byte(0.639), byte(0.941), 30), 5) << "the blue link in the text";
    EXPECT_EQ(labelCut(*tweet->timeLabel()), "");

    // The link card.
    auto link = linkRow->genLinkPreview();
    const CGRect l = onScreen(link);
    EXPECT_EQ(l.origin.x, 55);
    EXPECT_EQ(l.size.width, 227);
    EXPECT_TRUE(pixelAt(s, CGRectGetMaxX(l) - 4, CGRectGetMaxY(l) - 3).near(fill, fill, fill, 255, 3))
        << pixelAt(s, CGRectGetMaxX(l) - 4, CGRectGetMaxY(l) - 3).str();
    const CGRect icon = onScreen(link->favicon());
    EXPECT_EQ(icon.origin.x - l.origin.x, 7);
    EXPECT_EQ(CGRectGetMaxY(icon) - l.origin.y, 20);
    EXPECT_EQ(icon.size.width, 14);
    EXPECT_GT(inkIn(s, CGRectInset(icon, 2, 2), card), 30) << "the page's icon";
    const CGRect title = onScreen(link->linkTitleLabel());
    EXPECT_GT(countNear(s, {{CGRectGetMaxX(icon) + 2, title.origin.y}, {title.size.width - 20, title.size.height}}, byte(0.153),
                        byte(0.639), byte(0.941), 30), 20)
        << "the blue title after the icon";
    EXPECT_EQ(countNear(s, {{title.origin.x, title.origin.y}, {icon.origin.x - title.origin.x, title.size.height}}, byte(0.153),
                        byte(0.639), byte(0.941), 30), 0);
    const CGRect url = onScreen(link->fullURL());
    EXPECT_GT(url.origin.y, CGRectGetMaxY(icon));
    EXPECT_EQ(link->fullURL()->text(), "https://example.com/page");
    EXPECT_GT(countNear(s, url, 184, 184, 184, 16), 10) << "the grey link";
    EXPECT_EQ(labelCut(*link->fullURL()), "");
    EXPECT_EQ(labelCut(*link->linkTitleLabel()), "");
    EXPECT_EQ(CGRectGetMaxY(l) - CGRectGetMaxY(url), 7) << "the card ends a margin under the link";
}

// The side trays' bar: light grey, darkening faintly towards a dark bottom line, not blue. The
// client's own tray screens keep it hidden (the conversation list and the group tray hide it when
// they appear); a screen pushed on the group tray's stack shows it, with the tray's 44-point
// indent of the part the open right tray uncovers.
TEST_F(ChatPictures, TheSideTrayBarOverAScreenPushedOnTheGroupTray) {
    group = storeGroupWithTexts(2);
    auto& views = HXViewManager::sharedManager();
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(views.mainViewController());
    window->makeKeyAndVisible();
    views.showGroup(kGroupId);
    auto phone = views.iPhoneController();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(waitUntil([&] { return phone->rightController() != nullptr; }, 30)) << "the group's tray on the right";
    auto tray = std::dynamic_pointer_cast<HXSideNavigationController>(phone->rightController());
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->leftIndent(), 44);
    phone->showRight();
    ASSERT_TRUE(waitUntil([&] { return phone->isRightShowing(); }, 30)) << "the right tray opens";
    auto pushed = HXBaseTableViewController::initWithStyle(UITableViewStylePlain);
    pushed->setTitle("Members");
    tray->pushViewControllerAnimated(pushed, false);
    tray->setNavigationBarHiddenAnimated(false, false);
    runFor(0.6);
    window->layoutIfNeeded();
    EXPECT_EQ(pushed->leftIndent(), 44) << "the pushed screen keeps to the uncovered part";
    cairo_surface_t* s = picture("side-tray-bar");
    auto bar = tray->navigationBar();
    ASSERT_TRUE(std::dynamic_pointer_cast<HXSideNavigationBar>(bar));
    const CGRect b = onScreen(bar);
    EXPECT_EQ(b.size.height, 44);
    EXPECT_EQ(b.origin.y, 20);
    EXPECT_GE(b.origin.x + b.size.width, 320);
    // A column clear of the bar's title and buttons.
    const double x = 318;
    const Pixel top = pixelAt(s, x, b.origin.y + 3), bottom = pixelAt(s, x, CGRectGetMaxY(b) - 3);
    for (const Pixel& p : {top, bottom}) {
        EXPECT_NEAR(p.r, p.b, 3) << "grey, not blue: " << p.str();
        EXPECT_NEAR(p.r, p.g, 3) << p.str();
    }
    EXPECT_NEAR(top.r, 234, 4) << "white 0.925 at the top: " << top.str();
    EXPECT_GT(top.r, bottom.r + 12) << "darker towards the bottom: " << top.str() << " over " << bottom.str();
    EXPECT_NEAR(bottom.r, 214, 6) << bottom.str();
    const Pixel line = pixelAt(s, x, CGRectGetMaxY(b) - 0.5);
    EXPECT_TRUE(line.near(26, 26, 26, 255, 10)) << "the dark bottom line: " << line.str();
    const Pixel hairline = pixelAt(s, x, b.origin.y + 0.5);
    EXPECT_NEAR(hairline.r, 203, 6) << "the light top line: " << hairline.str();
    // The pushed screen's title reads in the bar's tint, dark enough on the light bar: at least
    // the 3:1 contrast of large text against the bar behind it, and nothing of it white.
    ASSERT_TRUE(bar->titleLabel());
    EXPECT_EQ(bar->titleLabel()->text(), "Members");
    const CGRect titleBox = onScreen(bar->titleLabel());
    ASSERT_GT(titleBox.size.width, 40) << "the title is laid out";
    EXPECT_GT(countNear(s, titleBox, 110, 124, 130, 12), 30) << "the pushed screen's title in the tint";
    EXPECT_EQ(countNear(s, titleBox, 255, 255, 255, 12), 0) << "no white title on the light bar";
    const Pixel behind = pixelAt(s, x, b.origin.y + 22);
    Pixel darkest = behind;
    for (double ty = titleBox.origin.y; ty < CGRectGetMaxY(titleBox); ty += 0.5)
        for (double tx = titleBox.origin.x; tx < CGRectGetMaxX(titleBox); tx += 0.5) {
            const Pixel p = pixelAt(s, tx, ty);
            if (p.r + p.g + p.b < darkest.r + darkest.g + darkest.b) darkest = p;
        }
    auto luminance = [](const Pixel& p) {
        auto channel = [](double c) {
            c /= 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(p.r) + 0.7152 * channel(p.g) + 0.0722 * channel(p.b);
    };
    const double contrast = (luminance(behind) + 0.05) / (luminance(darkest) + 0.05);
    EXPECT_GE(contrast, 3.0) << "the title " << darkest.str() << " on the bar " << behind.str();
}

}  // namespace
