// Pictures of the deck's centre screens as the view manager opens them against the service
// emulator: the welcome screen of a user with no conversation, the loading screen and its error,
// and the news feed without and with a page; each checked where its looks are fixed.
#include "Tests/Classes/Controllers/ViewManagerTestFixture.h"

#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Controllers/Shell/HXNewsFeedViewController.h"
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Views/HXIconButton.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenShots.h"

using namespace HuxloTest;

namespace {

// Opens the deck's centre screens through the view manager and checks them both through the
// controllers' own objects and through the pixels of a drawn frame. Each test runs launch() first,
// waits for the wanted screen, and then calls picture(), which writes a PNG and gives back the
// frame that the pixel checks read. The checks use fixed points of a window 320 points wide whose
// bar ends at y 64. The two expect helpers hold the looks that several screens share, so a change
// to the bar or the mascot is made there once.
class ShellPicturesTest : public ViewManagerWindowTest {
protected:
    void TearDown() override {
        HXAlertView::resetForTesting();
        ViewManagerWindowTest::TearDown();
    }
    // The root on screen with the first screen chosen as at launch.
    void launch() {
        showRoot();
        views().bootstrap();
        runFor(0.3);
    }
    template <class T>
    static std::shared_ptr<T> centre() {
        // The cast gives null for an empty centre and for a screen of another type alike, so a
        // test can wait for a screen to come or to go with the same call.
        return std::dynamic_pointer_cast<T>(views().centerController());
    }
    cairo_surface_t* picture(const std::string& name) {
        // Other windows would be drawn over or under the fixture's own. They stay hidden
        // afterwards, so a test that needs one again after a picture has to show it itself.
        for (const auto& w : UIApplication::sharedApplication()->windows())
            if (w != window) w->setHidden(true);
        // An EXPECT, so a screen that does not settle still yields a frame and the later checks
        // still report. The frame returned below is drawn anew, not read back from the PNG.
        EXPECT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0));
        return UIScreenHost::shared().renderFrame();
    }
    // A null target view means window coordinates in UIKit, which are the ones the frame is
    // sampled in.
    static CGRect onScreen(const std::shared_ptr<UIView>& view) { return view->convertRectToView(view->bounds(), nullptr); }
    // Twelve steps of play on each channel: red 27 to 51, green 151 to 175, blue 228 to 252.
    static bool blue(const Pixel& p) { return std::abs(p.r - 39) <= 12 && std::abs(p.g - 163) <= 12 && std::abs(p.b - 240) <= 12; }
    // The deck's centre bar: the application blue under the status bar with the list button's
    // white bars at its left; a title in its middle or none.
    static void expectDeckBar(cairo_surface_t* frame, bool titled) {
        // Row 60 lies just past the title's rectangle, which ends at 24 + 36 = 60, so white
        // letters cannot fall on the sampled points.
        EXPECT_TRUE(blue(pixelAt(frame, 160, 60))) << pixelAt(frame, 160, 60).str();
        EXPECT_TRUE(blue(pixelAt(frame, 300, 60))) << pixelAt(frame, 300, 60).str();
        EXPECT_GT(countNear(frame, CGRectMake(0, 22, 40, 40), 255, 255, 255, 40), 60) << "the list button's bars";
        // From x 80 to 240, clear of the list button's 40-point square, so the button's white bars
        // are not counted as a title.
        const int title = countNear(frame, CGRectMake(80, 24, 160, 36), 255, 255, 255, 60);
        if (titled) {
            EXPECT_GT(title, 60) << "the white title";
        } else {
            EXPECT_EQ(title, 0) << "no title";
        }
    }
    // The mascot centred with its top at y, and the grey bold text centred 20 points below it.
    static void expectMascotAndText(cairo_surface_t* frame, const std::shared_ptr<UIImageView>& mascot,
                                    const std::shared_ptr<UILabel>& text, const std::string& shown) {
        // A failed ASSERT leaves this helper and not the test that called it; it also keeps the
        // lines below from using a missing picture.
        ASSERT_TRUE(mascot && mascot->image());
        CGRect m = onScreen(mascot);
        EXPECT_EQ(m.origin.y, 80) << "the view runs under the bar; the picture's top at 80";
        EXPECT_NEAR(CGRectGetMidX(m), 160, 1);
        const Pixel background{236, 236, 236, 255};
        EXPECT_TRUE(pixelAt(frame, 20, 300).near(236, 236, 236)) << pixelAt(frame, 20, 300).str();
        // The bound is the picture's area in points. A count can pass it only where the frame has
        // more than one pixel to a point.
        EXPECT_GT(inkIn(frame, m, background), int(m.size.width * m.size.height)) << "the mascot is drawn";
        EXPECT_EQ(text->text(), shown);
        CGRect t = onScreen(text);
        EXPECT_NEAR(t.origin.y, m.origin.y + m.size.height + 20, 1);
        EXPECT_NEAR(CGRectGetMidX(t), 160, 1);
        // At most 150 wide and centred on 160 within a point, the text begins no further left than
        // 84. That is why the strip from 0 to 80 checked below has to be bare.
        EXPECT_LE(t.size.width, 150);
        EXPECT_GT(countNear(frame, t, 108, 117, 124, 40), 40) << "the grey text's ink";
        EXPECT_EQ(inkIn(frame, CGRectMake(0, t.origin.y, 80, t.size.height), background, 10), 0) << "nothing beside the text";
    }
};

TEST_F(ShellPicturesTest, WelcomeForAUserWithNoConversation) {
    launch();
    auto welcome = centre<HXWelcomeViewController>();
    ASSERT_TRUE(welcome) << "a user without conversations sees the welcome";
    // Being the centre controller is not enough for a picture: the deck must be showing it and its
    // view must have reached a window.
    ASSERT_TRUE(waitUntil([&] { return views().isShowingCenter() && welcome->view()->window(); }));
    auto frame = picture("welcome");
    expectDeckBar(frame, false);
    expectMascotAndText(frame, welcome->wumble(), welcome->status(), NSLocalizedString("welcome-view-label"));
}

TEST_F(ShellPicturesTest, LoadingAConversationNotStoredAndItsError) {
    launch();
    // The service answers slowly, so that the screen is seen while it loads: longer than a
    // picture may wait for the screen to settle.
    emulator->delayNext(8000, 1, "v3/groups/2002");
    // The delay has to be in place before this call, which is what sets off the request.
    views().showGroup("2002");
    auto loading = centre<HXLoadingViewController>();
    ASSERT_TRUE(loading);
    ASSERT_TRUE(waitUntil([&] { return views().isShowingCenter() && loading->view()->window(); }));
    EXPECT_TRUE(loading->pulse());
    {
        auto frame = picture("loading");
        expectDeckBar(frame, true);
        expectMascotAndText(frame, loading->wumble(), loading->status(), NSLocalizedString("status-generic-loading"));
    }
    // The 60 seconds leave room for the delayed answer. Any other screen in the centre ends the
    // wait.
    ASSERT_TRUE(waitUntil([] { return centre<HXLoadingViewController>() == nullptr; }, 60)) << "the group opened after its answer";

    views().showGroup("2999");
    // A loading screen alone would also match while the request is still running; the missing
    // pulse tells the error from the wait.
    ASSERT_TRUE(waitUntil([] { auto l = centre<HXLoadingViewController>(); return l && !l->pulse(); }, 60)) << "the refusal shown";
    // The variable still holds the screen fetched for group 2002, so it is read again from the
    // centre.
    loading = centre<HXLoadingViewController>();
    runFor(0.6);  // the pulse's last turn
    auto frame = picture("loading-error");
    // The error shows no title in the bar, unlike the loading state above.
    expectDeckBar(frame, false);
    expectMascotAndText(frame, loading->wumble(), loading->status(), NSLocalizedString("error-status-could-not-load-group"));
}

TEST_F(ShellPicturesTest, NewsFeedFromTheListWithoutAndWithAPage) {
    launch();
    auto phone = views().iPhoneController();
    ASSERT_TRUE(phone);
    phone->showLeft();
    std::shared_ptr<HXHomeTrayViewController> list;
    ASSERT_TRUE(waitUntil([&] {
        auto nav = std::dynamic_pointer_cast<UINavigationController>(phone->leftController());
        // Assigned inside the wait so that the list found on the last turn is the one used after
        // it. A left side that is not yet a navigation controller leaves it null and the wait goes
        // on.
        list = nav ? std::dynamic_pointer_cast<HXHomeTrayViewController>(nav->viewControllers().front()) : nullptr;
        return phone->isLeftShowing() && list;
    }));
    // The news button of the list's bar opens the feed in the centre.
    list->newsButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    std::shared_ptr<HXNewsFeedViewController> news;
    ASSERT_TRUE(waitUntil([&] {
        news = centre<HXNewsFeedViewController>();
        return news && views().isShowingCenter() && news->view()->window();
    }, 60)) << "the feed in the centre, the deck closed";
    runFor(0.3);
    {
        auto frame = picture("news-feed-empty");
        expectDeckBar(frame, true);
        EXPECT_TRUE(news->webview()->isHidden());
        CGRect label = onScreen(news->noNewsLabel());
        EXPECT_LE(label.size.width, 256);
        EXPECT_NEAR(CGRectGetMidX(label), 160, 1);
        EXPECT_GT(countNear(frame, label, 141, 141, 141, 40), 40) << "the grey message's ink";
        // The strip runs from y 70, just under the bar, to 10 points above the message: with the
        // label at 200 it is 120 high and ends at 190.
        EXPECT_EQ(inkIn(frame, CGRectMake(0, 70, 320, label.origin.y - 80), Pixel{236, 236, 236, 255}, 10), 0)
            << "only the message shows";
    }
    // The notification posted below carries no page, so the page has to be in the settings before
    // it goes out.
    HXSettingsManager::sharedSettings().setCachedNewsFeedHTML(
        std::string("<html><body style='background:#fff'><h1 style='color:#000'>This week</h1>"
                    "<p style='color:#000'>Groups can now share their photos.</p></body></html>"));
    NSNotificationCenter::defaultCenter().postNotificationName(kHXNewsUpdate);
    // The web view may be visible before its page is drawn, so the end of loading is awaited too.
    ASSERT_TRUE(waitUntil([&] { return !news->webview()->isHidden() && !news->webview()->isLoading(); }, 60));
    runFor(0.3);
    auto frame = picture("news-feed");
    expectDeckBar(frame, true);
    CGRect page = onScreen(news->webview());
    EXPECT_GE(page.origin.y, 64) << "the page does not run under the bar";
    int dark = 0;
    forEachPixelIn(frame, CGRectMake(0, page.origin.y, 320, 80), [&](const Pixel& p) { dark += p.r < 80 && p.g < 80 && p.b < 80; });
    EXPECT_GT(dark, 150) << "the page's heading";
    // The tolerance of 4 separates the page's white from the screen's grey: 255 - 236 = 19 would
    // fail.
    EXPECT_TRUE(pixelAt(frame, 300, 400).near(255, 255, 255, 255, 4)) << "the page covers the message";
}

}  // namespace
