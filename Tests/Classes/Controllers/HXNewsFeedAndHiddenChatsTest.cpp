// The news feed's link rules and its empty state, the hidden-chats screen's rows and its Unhide
// action (the last hidden conversation included), and pictures of the conversation list: the
// demo's conversations, an unread one, a failed send and the search.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"
#include "Tests/Classes/Views/AlertBoxInWindows.h"
#include "Tests/Support/ScreenChecks.h"

#include "Classes/Controllers/Shell/HXHiddenGroupsViewController.h"
#include "Classes/Controllers/Shell/HXHomeTrayTableFooterView.h"
#include "Classes/Controllers/Shell/HXNewsFeedViewController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UISearchBar.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Tests/Support/ScreenCalls.h"

using namespace HuxloTest;

namespace {

class NewsAndHiddenTest : public HomeTrayTest {
protected:
    void SetUp() override {
        HomeTrayTest::SetUp();
        UIApplication::sharedApplication()->setOpenURLHandler([](const std::string&) { return true; },
                                                              [this](const std::string& url) {
                                                                  opened.push_back(url);
                                                                  return true;
                                                              });
    }
    void TearDown() override {
        UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
        HomeTrayTest::TearDown();
    }
    template <class T>
    std::shared_ptr<T> onScreen(std::shared_ptr<T> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        runFor(0.05);
        return screen;
    }
    std::vector<std::string> opened;
};

TEST_F(NewsAndHiddenTest, NewsLinksTheUserTapsGoOnAndNothingElseLoads) {
    HXSettingsManager::sharedSettings().setCachedNewsFeedHTML(std::string("<p>News of the week</p>"));
    auto news = onScreen(HXNewsFeedViewController::create());
    EXPECT_FALSE(news->webview()->isHidden());
    struct Case {
        const char* address;
        UIWebViewNavigationType type;
        bool loads;
        const char* opened;  // what the system is asked to open, if anything
        bool browser;
    } cases[] = {
        {"about:blank", UIWebViewNavigationTypeOther, true, nullptr, false},
        {"huxlo://g/2001", UIWebViewNavigationTypeLinkClicked, false, "huxlo://g/2001", false},
        {"huxlo://g/2001", UIWebViewNavigationTypeOther, false, nullptr, false},
        {"huxlofake://steal", UIWebViewNavigationTypeLinkClicked, false, nullptr, false},
        {"http://127.0.0.1:1/page", UIWebViewNavigationTypeOther, false, nullptr, false},
        {"file:///etc/passwd", UIWebViewNavigationTypeLinkClicked, false, nullptr, false},
        {"javascript:alert(1)", UIWebViewNavigationTypeLinkClicked, false, nullptr, false},
        {"mailto:someone@example.com", UIWebViewNavigationTypeLinkClicked, false, nullptr, false},
        {"https://127.0.0.1:1/story", UIWebViewNavigationTypeLinkClicked, false, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        opened.clear();
        auto url = NSURL::URLWithString(c.address);
        ASSERT_TRUE(url);
        EXPECT_EQ(news->webViewShouldStartLoadWithRequestNavigationType(news->webview().get(), NSURLRequest(*url), c.type), c.loads);
        if (c.opened) {
            EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        } else {
            EXPECT_TRUE(opened.empty());
        }
        bool browser = waitUntil([&] {
            auto presented = news->presentedViewController();
            if (!presented && news->navigationController()) presented = news->navigationController()->presentedViewController();
            auto nav = std::dynamic_pointer_cast<UINavigationController>(presented);
            return nav && !nav->viewControllers().empty() &&
                   std::dynamic_pointer_cast<HXWebViewController>(nav->viewControllers().front());
        }, c.browser ? 5 : 0.05);
        EXPECT_EQ(browser, c.browser);
    }
    // The browser's load to a closed port is stopped (a stopped load shows nothing), so no notice
    // of its failure outlives the test.
    auto presented = news->navigationController()->presentedViewController();
    if (!presented) presented = news->presentedViewController();
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(presented)) {
        if (auto browser = std::dynamic_pointer_cast<HXWebViewController>(nav->viewControllers().front()))
            browser->webView()->stopLoading();
    }
    runFor(0.1);
    HXAlertView::resetForTesting();
}

TEST_F(NewsAndHiddenTest, WithoutAPageTheNewsShowsItsMessageAndAPageArrivingReplacesIt) {
    HXSettingsManager::sharedSettings().setNewsUnread(true);
    auto news = onScreen(HXNewsFeedViewController::create());
    EXPECT_TRUE(news->webview()->isHidden());
    CGRect label = news->noNewsLabel()->frame();
    double width = news->view()->bounds().size.width;
    EXPECT_LE(label.size.width, std::floor(width * 0.8));
    EXPECT_NEAR(CGRectGetMidX(label), width / 2, 1);
    EXPECT_FALSE(HXSettingsManager::sharedSettings().newsUnread()) << "seeing the feed clears the flag";
    HXSettingsManager::sharedSettings().setCachedNewsFeedHTML(std::string("<p>Fresh</p>"));
    NSNotificationCenter::defaultCenter().postNotificationName(kHXNewsUpdate);
    EXPECT_TRUE(waitUntil([&] { return !news->webview()->isHidden(); }));
}

TEST_F(NewsAndHiddenTest, HiddenChatsListTheHiddenOnesAndUnhidingTheLastShowsTheEmptyMessage) {
    auto hiddenScreen = HXHiddenGroupsViewController::initWithStyle(UITableViewStylePlain);
    onScreen(hiddenScreen);
    auto& table = *hiddenScreen->tableView();
    ASSERT_TRUE(waitUntil([&] { return hiddenScreen->isEmpty(); }));
    ASSERT_EQ(table.numberOfRowsInSection(0), 1);
    auto empty = hiddenScreen->tableViewCellForRowAtIndexPath(&table, NSIndexPath{0, 0});
    EXPECT_EQ(empty->textLabel()->text(), NSLocalizedString("You have no hidden chats"));
    EXPECT_FALSE(empty->accessoryView());

    auto group = storeGroup("81", "Climbing", 30);
    auto user = storeUser("82", "Robin", 20);
    auto automatic = storeUser("83", "Auto row", 10);
    automatic->setChatType(std::string("direct_message_auto"));
    for (auto chat : std::vector<std::shared_ptr<HXChat>>{group, user, automatic}) chat->setHiddenValue(true);
    HXDataManager::sharedInstance().save();
    ASSERT_TRUE(waitUntil([&] { return table.numberOfRowsInSection(0) == 2; })) << "automatic rows are never listed";
    {
        // White 44-point rows with dark bold names; the direct conversation carries the small
        // contacts icon, the group none; each row its Unhide button at the right.
        runFor(0.3);
        for (auto& w : UIApplication::sharedApplication()->windows())
            if (w != window) w->setHidden(true);
        ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath("hidden-chats"), 0.0, 5.0));
        auto* frame = UIScreenHost::shared().renderFrame();
        const Pixel white{255, 255, 255, 255};
        EXPECT_GT(inkIn(frame, CGRectMake(90, 24, 140, 36), pixelAt(frame, 80, 60), 40), 60) << "the title";
        for (size_t r = 0; r < 2; ++r) {
            auto cell = table.cellForRowAtIndexPath(NSIndexPath{0, r});
            ASSERT_TRUE(cell && cell->accessoryView());
            CGRect row = cell->convertRectToView(cell->bounds(), nullptr);
            const bool direct = r == 0;  // Robin, the newest, then the group
            SCOPED_TRACE(direct ? "direct" : "group");
            EXPECT_EQ(row.size.height, 44);
            EXPECT_TRUE(pixelAt(frame, 200, row.origin.y + 3).near(255, 255, 255)) << pixelAt(frame, 200, row.origin.y + 3).str();
            int dark = 0;
            forEachPixelIn(frame, CGRectMake(10, row.origin.y + 8, 150, 28), [&](const Pixel& p) { dark += p.r < 130 && p.g < 130; });
            EXPECT_GT(dark, 60) << "the dark name";
            const int icon = inkIn(frame, CGRectMake(8, row.origin.y + 10, 26, 24), white);
            if (direct) {
                EXPECT_TRUE(cell->imageView() && cell->imageView()->image());
                EXPECT_GT(icon, 40) << "the contacts icon";
            } else {
                EXPECT_FALSE(cell->imageView() && cell->imageView()->image());
            }
            CGRect button = cell->accessoryView()->convertRectToView(cell->accessoryView()->bounds(), nullptr);
            EXPECT_GT(button.origin.x, 200);
            EXPECT_GT(inkIn(frame, button, white), 150) << "the Unhide button";
        }
    }

    auto unhide = [&](NSInteger row) {
        auto cell = hiddenScreen->tableViewCellForRowAtIndexPath(&table, NSIndexPath{0, size_t(row)});
        auto button = std::dynamic_pointer_cast<HXButton>(cell->accessoryView());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->title(), std::optional<std::string>(NSLocalizedString("Unhide")));
        hiddenScreen->tappedButton(*button);
        drainDataQueue();
    };
    unhide(0);  // Robin, the newest
    EXPECT_TRUE(waitUntil([&] { return table.numberOfRowsInSection(0) == 1 && !hiddenScreen->isEmpty(); }));
    EXPECT_FALSE(HXUser::userWithId(std::string("82"))->hiddenValue());
    EXPECT_TRUE(HXUser::userWithId(std::string("82"))->showInInboxValue());
    // "Yes" opens the conversation in the centre, a direct one included.
    clearScreenCalls();
    auto box = boxInWindows();
    ASSERT_TRUE(box);
    box->confirmButtonHit();
    EXPECT_TRUE(waitUntil([&] { return recorded("showUser 82 centre"); }))
        << ::testing::PrintToString(screenCalls());
    HXAlertView::resetForTesting();

    unhide(0);  // the last one: the table is rebuilt after the save rather than animated
    EXPECT_TRUE(waitUntil([&] { return hiddenScreen->isEmpty() && table.numberOfRowsInSection(0) == 1; }));
    EXPECT_EQ(hiddenScreen->tableViewCellForRowAtIndexPath(&table, NSIndexPath{0, 0})->textLabel()->text(),
              NSLocalizedString("You have no hidden chats"));
    EXPECT_FALSE(HXGroup::groupWithId(std::string("81"))->hiddenValue());
}

// ---- pictures of the list ------------------------------------------------------------------------

TEST_F(NewsAndHiddenTest, PicturesOfTheListWithTheDemoConversationsAnUnreadOneAFailedSendAndTheSearch) {
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 60));
    settle();
    showListInDeck();
    ASSERT_TRUE(waitUntil([&] { return table().numberOfRowsInSection(0) >= 5; }, 60));
    // The refresh the deck's opening starts is over and the header has faded back to its title.
    auto headerAtRest = [&] {
        auto shown = list->headerLabel()->layer()->presentationLayer();
        auto loading = list->headerLabelLoading()->layer()->presentationLayer();
        return shown && loading && shown->opacity() == 1 && loading->opacity() == 0;
    };
    ASSERT_TRUE(waitUntil([&] {
        if (!headerAtRest()) return false;
        runFor(1.6);  // a list change fades the header out and back over 1.4 s
        return headerAtRest();
    }, 60)) << "the header back at its title";
    EXPECT_TRUE(writePicture("conversation-list"));
    auto* frame = UIScreenHost::shared().renderFrame();
    const Pixel tray{57, 66, 71, 255};
    auto onScreen = [](const std::shared_ptr<UIView>& view) { return view->convertRectToView(view->bounds(), nullptr); };
    // The list is the deck's left tray: under the status bar, 276 points wide, the centre's strip
    // beside it; the tray colour fills it.
    CGRect listFrame = onScreen(list->view());
    EXPECT_EQ(listFrame.origin.y, 20);
    EXPECT_EQ(listFrame.origin.x, 0);
    EXPECT_EQ(listFrame.size.width, 276);
    EXPECT_TRUE(pixelAt(frame, 250, 330).near(57, 66, 71, 255, 4)) << pixelAt(frame, 250, 330).str();
    EXPECT_FALSE(pixelAt(frame, 300, 330).near(57, 66, 71, 255, 8)) << "the centre's strip at the right";
    // The header's title is drawn at (10, 5) of its 30-point header, below the search bar.
    CGRect title = onScreen(list->headerLabel());
    EXPECT_GT(title.origin.y, 20 + 30) << "under the status bar and the search bar";
    EXPECT_GT(inkIn(frame, title, tray), 60) << "the light title's ink";
    // Rows of at least 60 points, each with its avatar at (10, 10) and its name's ink from x 60.
    int rowsChecked = 0;
    for (auto& cell : table().visibleCells()) {
        auto row = std::dynamic_pointer_cast<HXChatListingCell>(cell);
        if (!row) continue;
        CGRect r = onScreen(row);
        if (r.origin.y + r.size.height > 568 - 44) continue;  // under the bar
        SCOPED_TRACE(row->chat() ? row->chat()->name().value_or("") : "?");
        EXPECT_EQ(r.origin.x, 0);
        EXPECT_GE(r.size.height, 60);
        EXPECT_GT(r.origin.y, title.origin.y);
        EXPECT_EQ(onScreen(row->avatarView()), (CGRect{{10, r.origin.y + 10}, {40, 40}}));
        EXPECT_GT(inkIn(frame, CGRectMake(10, r.origin.y + 10, 40, 40), tray), 400) << "the avatar is drawn";
        EXPECT_GT(inkIn(frame, CGRectMake(60, r.origin.y + 8, 150, 22), tray), 80) << "the name's ink";
        EXPECT_GT(inkIn(frame, CGRectMake(60, r.origin.y + 30, 200, 24), tray, 16), 40) << "the blurb's ink";
        ++rowsChecked;
    }
    EXPECT_GE(rowsChecked, 4);
    // The bar at the bottom: news, start-group and settings at x 6, 68 and 214, 7 points down.
    CGRect bar = onScreen(list->toolBarView());
    EXPECT_EQ(bar.origin.y + bar.size.height, 568);
    EXPECT_EQ(bar.size.height, 44);
    EXPECT_EQ(onScreen(list->newsButton()), (CGRect{{6, bar.origin.y + 7}, {50, 32}}));
    EXPECT_EQ(onScreen(list->startGroupButton()), (CGRect{{68, bar.origin.y + 7}, {140, 32}}));
    EXPECT_EQ(onScreen(list->settingsButton()), (CGRect{{214, bar.origin.y + 7}, {50, 32}}));
    for (auto button : {std::shared_ptr<UIView>(list->newsButton()), std::shared_ptr<UIView>(list->startGroupButton()),
                        std::shared_ptr<UIView>(list->settingsButton())}) {
        CGRect b = onScreen(button);
        EXPECT_GT(inkIn(frame, b, pixelAt(frame, 1, bar.origin.y + 2), 30), 60) << "an icon or title at x " << b.origin.x;
    }

    // The footer: the invite pill, then the wordmark 15 points below it, centred.
    auto footer = list->footerView();
    ASSERT_TRUE(footer);
    double w = footer->constrainToWidth();
    EXPECT_EQ(footer->frame().size.height, 188);
    EXPECT_EQ(footer->inviteButton()->frame(), (CGRect{{15, 15}, {w - 30, 44}}));
    EXPECT_EQ(footer->logo()->frame(), (CGRect{{std::floor((w - 88) / 2), 74}, {88, 27}}));
    EXPECT_TRUE(UIImagePDFImageCreation::imageFromPDFNamedAtSize("wordmark.pdf", CGSizeMake(88, 27)));
    {
        // The wordmark is drawn light, to be seen on the dark tray: no dark letter pixels.
        UIGraphicsBeginImageContextWithOptions(footer->logo()->bounds().size, false, 2);
        footer->logo()->drawRect(footer->logo()->bounds());
        auto drawn = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        ASSERT_TRUE(drawn && drawn->CGImage());
        int light = 0, dark = 0;
        for (int y = 0; y < drawn->CGImage()->height(); ++y)
            for (int x = 0; x < drawn->CGImage()->width(); ++x) {
                CGPixel p = drawn->CGImage()->pixelAt(x, y);
                if (p.a < 200) continue;
                if (p.r > 150 && p.g > 150 && p.b > 150) ++light;
                else if (p.r < 100 && p.g < 100 && p.b < 100) ++dark;
            }
        EXPECT_GT(light, 100);
        EXPECT_EQ(dark, 0);
    }
    {
        // The build number reads dark on the wordmark's light tag, not over its letters nor on the
        // dark tray: its text pixels have no tray colour around them, and the letters stay clear of it.
        auto& t = table();
        t.setContentOffset(CGPointMake(0, std::max(0.0, t.contentSize().height - t.bounds().size.height + t.contentInset().bottom)));
        settle();
        EXPECT_TRUE(writePicture("conversation-list-footer"));
        auto* shown = UIScreenHost::shared().renderFrame();
        {
            // Scrolled to its end, the list keeps its header pinned at its own top, under the
            // status bar: the title stands inside the header's 30-point band, and the 5 points
            // between the status bar and the title carry no ink, neither the title's nor a row's.
            CGRect pinned = list->headerLabel()->convertRectToView(list->headerLabel()->bounds(), nullptr);
            EXPECT_EQ(pinned.origin.y, 20 + 5) << "the title at (10, 5) of the header pinned under the status bar";
            EXPECT_LE(CGRectGetMaxY(pinned), 20 + 30);
            EXPECT_GT(inkIn(shown, pinned, pixelAt(shown, 250, 22), 30), 60) << "the title is drawn";
            EXPECT_EQ(inkIn(shown, CGRectMake(0, 20, 270, 5), pixelAt(shown, 250, 22), 16), 0)
                << "nothing runs between the status bar and the title";
        }
        auto version = footer->versionLabel();
        EXPECT_EQ(labelCut(*version), "");
        CGRect box = version->convertRectToView(version->bounds(), nullptr);
        CGRect logo = footer->logo()->convertRectToView(footer->logo()->bounds(), nullptr);
        ASSERT_GT(box.origin.y, 0) << "the footer is on screen";
        auto tray = [&](double x, double y) { return pixelAt(shown, x, y).near(57, 66, 71, 255, 14); };
        int text = 0, onLight = 0;
        for (double y = box.origin.y; y < std::min(CGRectGetMaxY(box), CGRectGetMaxY(logo)); y += 0.5)
            for (double x = box.origin.x; x < std::min(CGRectGetMaxX(box), CGRectGetMaxX(logo)); x += 0.5) {
                Pixel p = pixelAt(shown, x, y);
                if (p.r > 40) continue;
                ++text;
                onLight += !tray(x - 2, y) && !tray(x + 2, y) && !tray(x, y - 2) && !tray(x, y + 2);
            }
        EXPECT_GT(text, 20) << "the build number is drawn";
        EXPECT_GE(onLight, text * 8 / 10) << onLight << " of " << text << " text pixels on the light tag";
        // Left of the tag the wordmark's letters show light on the tray.
        int letters = 0;
        for (double y = logo.origin.y; y < CGRectGetMaxY(logo); y += 0.5)
            for (double x = logo.origin.x; x < box.origin.x - 3; x += 0.5) letters += pixelAt(shown, x, y).r > 150;
        EXPECT_GT(letters, 100);
    }

    auto group = HXGroup::groupWithId(std::string("2002"));
    ASSERT_TRUE(group);
    group->setUnreadCountValue(3);
    auto failed = HXGroup::groupWithId(std::string("2003"));
    ASSERT_TRUE(failed);
    failed->setHasErrorsValue(true);
    HXDataManager::sharedInstance().save();
    ASSERT_TRUE(waitUntil([&] {
        for (auto& cell : table().visibleCells()) {
            auto row = std::dynamic_pointer_cast<HXChatListingCell>(cell);
            if (row && row->chat() && row->chat()->chatId() == std::optional<std::string>("2002") && !row->unreadLabel()->isHidden())
                return true;
        }
        return false;
    }));
    // The mark-all-read pill comes back once the unread sum has been read (1 s after the change).
    EXPECT_TRUE(waitUntil([&] { return !list->markAllReadButton()->isHidden() && list->markAllReadButton()->alpha() == 1; }, 60));
    runFor(0.1);
    EXPECT_TRUE(writePicture("conversation-list-unread-and-failed"));
    frame = UIScreenHost::shared().renderFrame();
    bool errorShown = false, badgeShown = false;
    for (auto& cell : table().visibleCells()) {
        auto row = std::dynamic_pointer_cast<HXChatListingCell>(cell);
        if (!row || !row->chat()) continue;
        CGRect r = onScreen(row);
        if (row->chat()->chatId() == std::optional<std::string>("2003")) {
            errorShown = !row->errorView()->isHidden() && row->blurbText() == NSLocalizedString("error-sending-message");
            // The orange mark at the row's top right.
            CGRect mark = onScreen(row->errorView());
            EXPECT_NEAR(mark.origin.y, r.origin.y + 10, 1);
            EXPECT_GT(mark.origin.x, 200);
            EXPECT_GT(countNear(frame, mark, 252, 172, 39, 30), 40) << "the orange error mark";
        }
        if (row->chat()->chatId() == std::optional<std::string>("2002")) {
            // The green pill over the avatar's top-right corner.
            CGRect badge = onScreen(row->unreadLabel());
            EXPECT_EQ(badge.origin.x, 39);
            EXPECT_EQ(badge.origin.y, r.origin.y + 4);
            int green = 0;
            forEachPixelIn(frame, badge, [&](const Pixel& p) { green += p.g > 160 && p.r < 170 && p.b < 80; });
            badgeShown = green > 60;
        }
    }
    EXPECT_TRUE(errorShown);
    EXPECT_TRUE(badgeShown) << "the unread badge's green";
    // The mark-all-read pill drawn at the header's right.
    CGRect pill = onScreen(list->markAllReadButton());
    EXPECT_GT(pill.origin.x, 200);
    EXPECT_GT(inkIn(frame, pill, tray), 60) << "the mark-all-read pill";

    // The search, typed into the bar.
    list->searchDisplayController->setActiveAnimated(true, false);
    list->searchBar->setText("a");
    list->searchDisplayControllerShouldReloadTableForSearchString(list->searchDisplayController.get(), "a");
    list->searchDisplayController->searchResultsTableView()->reloadData();
    runFor(0.3);
    EXPECT_FALSE(list->searchResults().empty());
    EXPECT_TRUE(writePicture("conversation-list-search"));
    frame = UIScreenHost::shared().renderFrame();
    // 44-point result rows on the tray colour, each with its 28-point avatar at (7, 7) and its
    // name's ink from x 42.
    int results = 0;
    for (auto& cell : list->searchDisplayController->searchResultsTableView()->visibleCells()) {
        CGRect r = onScreen(cell);
        if (r.origin.y + r.size.height > 568) continue;
        EXPECT_EQ(r.size.height, 44);
        EXPECT_GT(r.origin.y, 20);
        EXPECT_GT(inkIn(frame, CGRectMake(r.origin.x + 7, r.origin.y + 7, 28, 28), tray), 150) << "the avatar";
        EXPECT_GT(inkIn(frame, CGRectMake(r.origin.x + 42, r.origin.y + 8, 150, 28), tray), 60) << "the name";
        ++results;
    }
    EXPECT_GE(results, 1);
    EXPECT_TRUE(pixelAt(frame, 300, 560).near(57, 66, 71, 255, 6)) << "the tray colour under the results";
}

}  // namespace
