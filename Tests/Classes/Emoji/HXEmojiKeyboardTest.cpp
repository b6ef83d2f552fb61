// The emoji keyboard against the emulator's two packs: its bottom row, tabs and grid in pixels
// (written to the build's screens folder), picks and the recent tab, the requested tab and page,
// "emoji_ready" that leaves the selection alone, backspace taps and the repeat of a held backspace
// on the manual clock, the status cover while loading, after a failed load and on retry, and the
// keyboard as a text view's input view in place of the system keys.
#include "Classes/Emoji/HXEmojiKeyboard.h"

#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Network/HXChatClient.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"
#include "Tests/Support/ScreenShots.h"

#include <cairo.h>

namespace {

using EmojiTest::RGBA;
using EmojiTest::surfacePixel;

bool near(const RGBA& p, int r, int g, int b, int tolerance = 8) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}
// Whether any pixel of a rectangle (points) is near the colour.
bool anyNear(cairo_surface_t* s, CGRect r, int red, int green, int blue) {
    for (double y = r.origin.y; y < CGRectGetMaxY(r); y += 0.5)
        for (double x = r.origin.x; x < CGRectGetMaxX(r); x += 0.5)
            if (near(surfacePixel(s, x, y), red, green, blue, 12)) return true;
    return false;
}

class Composer : public HXEmojiKeyboardDelegate {
public:
    std::vector<std::shared_ptr<HXEmoji>> picked;
    int backspaces = 0, dismissals = 0;
    void emojiKeyboardPickedEmoji(HXEmojiKeyboard&, const std::shared_ptr<HXEmoji>& emoji) override { picked.push_back(emoji); }
    void backspaceButtonHitOnEmojiKeyboard(HXEmojiKeyboard&) override { ++backspaces; }
    void dismissEmojiKeyboard(HXEmojiKeyboard&) override { ++dismissals; }
};

class KeyboardTest : public EmojiTest::EmojiServiceTest {
protected:
    void SetUp() override {
        EmojiServiceTest::SetUp();
        // The retry goes through the task manager, which starts the application's delayed work:
        // every service it may call is the emulator.
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->baseURL(HuxloTest::ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(HuxloTest::ServiceEmulator::Host::Photo), kHXImageServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(HuxloTest::ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXCuratedMediaBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXFeatureFlagsBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXApplicationTaskManager::resetForTesting();
        UIKeyboard::shared().resetForTesting();
        window = UIWindow::create();
        window->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
        window->makeKeyAndVisible();
        composer = std::make_shared<Composer>();
    }
    void TearDown() override {
        if (auto fr = UIResponder::currentFirstResponder()) fr->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
        UIKeyboard::shared().resetForTesting();
        window->setHidden(true);
        window.reset();
        if (manualClock) {
            CAAnimationScheduler::shared().reset();
            PlatformClock::useSystemClock();
        }
        UIDevice::currentDevice()->resetToSettings();
        UIApplication::sharedApplication()->setStatusBarOrientationAnimated(UIInterfaceOrientationPortrait, false);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        HXApplicationTaskManager::resetForTesting();
        EmojiServiceTest::TearDown();
    }
    // Both emulator packs fetched and cut.
    void loadPacks() {
        ASSERT_TRUE(fetch());
        ASSERT_TRUE(settleDownloads());
        ASSERT_EQ(emoji().emojiPacksIds(), (std::vector<std::string>{"7", "12"}));
    }
    // The keyboard on its own at the bottom of the screen, as an input view sits.
    std::shared_ptr<HXEmojiKeyboard> keyboardAtBottom() {
        auto keyboard = HXEmojiKeyboard::initWithFrame(CGRectZero);
        keyboard->setDelegate(composer);
        keyboard->sizeToFit();
        keyboard->setFrame(CGRectMake(0, 568 - keyboard->frame().size.height, keyboard->frame().size.width, keyboard->frame().size.height));
        window->addSubview(keyboard);
        return keyboard;
    }
    void useManualClock() {
        manualClock = true;
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
    }
    static void advance(double seconds) { PlatformClock::advance(seconds); }
    // A tap on the screen at a point.
    static void tap(CGPoint p) {
        UIScreenHost::shared().pointerDown(p);
        UIScreenHost::shared().pointerUp(p);
    }
    static void frames(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 1.0 / 60) PlatformClock::advance(1.0 / 60);
    }
    // The centre of a view in screen points (through whichever window holds it).
    static CGPoint centreInWindow(const std::shared_ptr<UIView>& v) {
        auto w = v->window();
        CGRect r = v->convertRectToView(v->bounds(), w.get());
        CGPoint origin = w ? w->frame().origin : CGPointZero;
        return {origin.x + CGRectGetMidX(r), origin.y + CGRectGetMidY(r)};
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Composer> composer;
    bool manualClock = false;
};

}  // namespace

TEST_F(KeyboardTest, BothPacksAndTheRecentTabAsTheTextViewsInputView) {
    loadPacks();
    auto keyboard = HXEmojiKeyboard::initWithFrame(CGRectZero);
    keyboard->setDelegate(composer);
    keyboard->sizeToFit();
    EXPECT_EQ(keyboard->frame().size, CGSizeMake(320, 216));
    EXPECT_EQ(keyboard->tabBarHeight(), 43);

    // A text view switches from the system keys to the keyboard and back while it stays first
    // responder.
    auto textView = UITextView::create(CGRectMake(0, 300, 320, 44));
    window->addSubview(textView);
    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->inputView = keyboard;
    textView->reloadInputViews();
    keyboard->loadEmojiBoardsWithTabPage(0, 0);
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 352, 320, 216));
    ASSERT_TRUE(keyboard->window());

    EXPECT_EQ(keyboard->packIds(), (std::vector<std::string>{kHXEmojiRecentEmoji, "7", "12"}));
    ASSERT_EQ(keyboard->keyboardTabBar()->numberOfTabs(), 3);
    EXPECT_EQ(keyboard->selectedIndex(), 0);
    EXPECT_EQ(keyboard->pagedEmojiView()->packId(), std::optional<std::string>(kHXEmojiRecentEmoji));
    EXPECT_EQ(keyboard->dismissButton()->frame(), CGRectMake(0, 173, 50, 43));
    EXPECT_EQ(keyboard->keyboardTabBar()->frame(), CGRectMake(50, 173, 270, 43));
    EXPECT_EQ(keyboard->pagedEmojiView()->frame(), CGRectMake(0, 0, 320, 173));
    EXPECT_EQ(keyboard->statusView()->frame(), CGRectMake(0, 1, 320, 172));
    EXPECT_EQ(keyboard->keyboardTabBar()->tabViewForIndex(1)->frame().size.width, 48);
    EXPECT_EQ(keyboard->keyboardTabBar()->tabViewForIndex(1)->accessibilityLabel(), "Tiny Shapes");
    EXPECT_EQ(keyboard->keyboardTabBar()->tabViewForIndex(0)->accessibilityLabel(), NSLocalizedString("recent-emoji-label"));
    EXPECT_TRUE(keyboard->dismissButton()->isAccessibilityElement());
    EXPECT_EQ(keyboard->dismissButton()->accessibilityLabel(), NSLocalizedString("dismiss-emoji-keyboard-label"));
    EXPECT_EQ(keyboard->statusView()->alpha(), 0) << "packs are ready: no cover";

    HuxloTest::runFor(0.5);
    auto* s = UIScreenHost::shared().renderFrame();
    double top = 352;
    EXPECT_TRUE(near(surfacePixel(s, 160, top + 0.2), 208, 208, 200)) << "the top hairline";
    EXPECT_TRUE(near(surfacePixel(s, 3, top + 180), 193, 196, 199)) << "the grey dismiss key";
    EXPECT_TRUE(near(surfacePixel(s, 49.8, top + 190), 208, 208, 200)) << "the dismiss key's right hairline";
    EXPECT_TRUE(anyNear(s, CGRectMake(50 + 12, top + 173 + 9, 24, 24), 39, 163, 240)) << "the selected tab's icon is blue";
    EXPECT_TRUE(anyNear(s, CGRectMake(98 + 12, top + 173 + 9, 24, 24), 108, 117, 124)) << "other tabs are slate";
    EXPECT_FALSE(anyNear(s, CGRectMake(98 + 12, top + 173 + 9, 24, 24), 39, 163, 240));
    EXPECT_TRUE(near(surfacePixel(s, 300, top + 190), 255, 255, 255)) << "white tab bar";
    EXPECT_FALSE(keyboard->pagedEmojiView()->noRecentEmojiLabel()->isHidden());
    EXPECT_TRUE(anyNear(s, CGRectOffset(keyboard->pagedEmojiView()->noRecentEmojiLabel()->frame(), 0, top), 165, 165, 165));
    UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("emoji-keyboard-recent-empty"));

    // The second pack's tab, tapped: its 25 emoji on two pages.
    auto tab = keyboard->keyboardTabBar()->tabViewForIndex(2);
    CGPoint tabCentre = centreInWindow(tab);
    tap({tabCentre.x, tabCentre.y});
    EXPECT_EQ(keyboard->selectedIndex(), 2);
    auto grid = keyboard->pagedEmojiView();
    EXPECT_EQ(grid->packId(), std::optional<std::string>("12"));
    ASSERT_EQ(grid->emojiViews().size(), 25u);
    HuxloTest::runFor(0.5);
    s = UIScreenHost::shared().renderFrame();
    EXPECT_EQ(grid->pageControl()->numberOfPages(), 2);
    EXPECT_EQ(surfacePixel(s, 8 + 25, top + 6 + 25), EmojiTest::cellColour(12, 0, false)) << "the first emoji in its cell";
    EXPECT_EQ(surfacePixel(s, 8 + 50 * 2 + 25, top + 6 + 50 + 25), EmojiTest::cellColour(12, 8, false));
    EXPECT_TRUE(anyNear(s, CGRectMake(146, top + 173 + 9, 24, 24), 39, 163, 240)) << "the third tab is now blue";
    EXPECT_FALSE(anyNear(s, CGRectMake(50 + 12, top + 173 + 9, 24, 24), 39, 163, 240));
    EXPECT_TRUE(anyNear(s, CGRectOffset(grid->backspaceButtons()[0]->frame(), 0, top), 108, 117, 124)) << "the backspace key";
    UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("emoji-keyboard-pack"));

    // A pick reaches the composer and leads the recent tab.
    tap(centreInWindow(grid->emojiViews()[3]));
    ASSERT_EQ(composer->picked.size(), 1u);
    EXPECT_EQ(composer->picked[0]->packId(), std::optional<std::string>("12"));
    EXPECT_EQ(composer->picked[0]->emojiIndexValue(), 3);
    tap(centreInWindow(grid->emojiViews()[0]));
    ASSERT_EQ(emoji().recentlyUsedEmoji().size(), 2u);
    EXPECT_EQ(emoji().recentlyUsedEmoji()[0]["index"], 0);
    tap(centreInWindow(keyboard->keyboardTabBar()->tabViewForIndex(1)));
    tap(centreInWindow(keyboard->keyboardTabBar()->tabViewForIndex(0)));
    ASSERT_EQ(grid->emojiViews().size(), 2u);
    HuxloTest::runFor(0.5);
    s = UIScreenHost::shared().renderFrame();
    EXPECT_EQ(surfacePixel(s, 8 + 25, top + 6 + 25), EmojiTest::cellColour(12, 0, false));
    EXPECT_EQ(surfacePixel(s, 58 + 25, top + 6 + 25), EmojiTest::cellColour(12, 3, false));
    UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("emoji-keyboard-recent"));

    // The dismiss key goes back to the system keys, the text view still first responder.
    tap(centreInWindow(keyboard->dismissButton()));
    EXPECT_EQ(composer->dismissals, 1);
    textView->inputView = nullptr;
    textView->reloadInputViews();
    EXPECT_TRUE(textView->isFirstResponder());
    EXPECT_EQ(keyboard->window(), nullptr);
}

// Clicks as the window (and the headless runner's "tap") gives them, one right after the other:
// the first click chooses the second pack's tab, the next one, on the same turn, picks the emoji
// that the tab's grid places under it at its next layout.
TEST_F(KeyboardTest, AClickRightAfterATabSwitchPicksTheEmojiUnderIt) {
    loadPacks();
    auto keyboard = keyboardAtBottom();
    keyboard->loadEmojiBoardsWithTabPage(0, 0);
    UIScreenHost::shared().renderFrame();
    const double top = keyboard->frame().origin.y;
    UIScreenHost::shared().click(centreInWindow(keyboard->keyboardTabBar()->tabViewForIndex(2)));
    ASSERT_EQ(keyboard->selectedIndex(), 2);
    UIScreenHost::shared().click({8 + 25, top + 6 + 25});   // where the grid's first cell goes
    ASSERT_EQ(composer->picked.size(), 1u) << "the first click after the tab switch picks";
    EXPECT_EQ(composer->picked[0]->packId(), std::optional<std::string>("12"));
    EXPECT_EQ(composer->picked[0]->emojiIndexValue(), 0);
    UIScreenHost::shared().click(centreInWindow(keyboard->keyboardTabBar()->tabViewForIndex(1)));
    UIScreenHost::shared().click({8 + 50 + 25, top + 6 + 25});
    ASSERT_EQ(composer->picked.size(), 2u);
    EXPECT_EQ(composer->picked[1]->packId(), std::optional<std::string>("7"));
    EXPECT_EQ(composer->picked[1]->emojiIndexValue(), 1);
}

TEST_F(KeyboardTest, RequestedTabAndPageAndEmojiReadyThatChangesNothing) {
    loadPacks();
    useManualClock();
    auto keyboard = keyboardAtBottom();
    // A tab beyond the tabs opens the first one.
    keyboard->loadEmojiBoardsWithTabPage(9, 1);
    EXPECT_EQ(keyboard->selectedIndex(), 0);
    EXPECT_EQ(keyboard->pagedEmojiView()->packId(), std::optional<std::string>(kHXEmojiRecentEmoji));
    frames(0.5);
    EXPECT_EQ(keyboard->currentPageIndex(), 0) << "the recent tab has one page";
    EXPECT_GE(keyboard->pagedEmojiView()->scrollView()->contentOffset().x, 0);

    keyboard->loadEmojiBoardsWithTabPage(2, 1);
    frames(0.5);
    EXPECT_EQ(keyboard->selectedIndex(), 2);
    EXPECT_EQ(keyboard->currentPageIndex(), 1);
    auto bar = keyboard->keyboardTabBar();
    // "emoji_ready" with the same packs: the tabs, the tab and the page stay.
    NSNotificationCenter::defaultCenter().postNotification(NSNotification(kHXEmojiReadyNotification, &emoji()));
    NSRunLoop::mainRunLoop()->runOnce(0);
    frames(0.5);
    EXPECT_EQ(keyboard->keyboardTabBar(), bar);
    EXPECT_EQ(keyboard->selectedIndex(), 2);
    EXPECT_EQ(keyboard->currentPageIndex(), 1);
    // loadEmojiBoards keeps the tab and page it was on.
    keyboard->loadEmojiBoards();
    frames(0.5);
    EXPECT_NE(keyboard->keyboardTabBar(), bar);
    EXPECT_EQ(keyboard->selectedIndex(), 2);
    EXPECT_EQ(keyboard->currentPageIndex(), 1);

    // Another number of packs rebuilds: after a reset only the recent tab is left, under the cover.
    emoji().clearEverything();
    NSNotificationCenter::defaultCenter().postNotification(NSNotification(kHXEmojiReadyNotification, &emoji()));
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_EQ(keyboard->keyboardTabBar()->numberOfTabs(), 1);
    EXPECT_EQ(keyboard->selectedIndex(), 0);
    EXPECT_EQ(keyboard->statusView()->mode(), 1);
    frames(0.3);
    EXPECT_DOUBLE_EQ(keyboard->statusView()->alpha(), 1);
    EXPECT_FALSE(keyboard->statusView()->spinner()->isHidden());
    EXPECT_TRUE(keyboard->statusView()->retryButton()->isHidden());
    EXPECT_EQ(keyboard->statusView()->statusLabel()->text(),
              NSString::stringWithFormat(NSLocalizedString("status-generic-loading-template"), "emoji"));
}

TEST_F(KeyboardTest, BackspaceTapsOnceAndRepeatsWhileHeld) {
    loadPacks();
    useManualClock();
    auto keyboard = keyboardAtBottom();
    keyboard->loadEmojiBoardsWithTabPage(1, 0);
    auto backspace = keyboard->pagedEmojiView()->backspaceButtons().at(0);
    CGPoint p = centreInWindow(backspace);
    EXPECT_EQ(backspace->frame(), CGRectMake(14, 56, 50, 50)) << "after the sixth emoji: the next row";

    window->touchDown(p);
    window->touchUp(p);
    EXPECT_EQ(composer->backspaces, 1);
    // Shorter than 0.3 s: one deletion, through the button's tap.
    window->touchDown(p);
    advance(0.25);
    window->touchUp(p);
    advance(1);
    EXPECT_EQ(composer->backspaces, 2);
    EXPECT_FALSE(keyboard->isRepeatingBackspace());

    // Held: the press begins at 0.3 s, the first deletion comes 0.1 s later, then every 0.1 s.
    composer->backspaces = 0;
    window->touchDown(p);
    advance(0.29);
    EXPECT_FALSE(keyboard->isRepeatingBackspace());
    advance(0.02);
    EXPECT_TRUE(keyboard->isRepeatingBackspace());
    EXPECT_EQ(composer->backspaces, 0);
    for (int i = 1; i <= 5; ++i) {
        advance(0.1);
        EXPECT_EQ(composer->backspaces, i);
    }
    window->touchUp(p);
    EXPECT_FALSE(keyboard->isRepeatingBackspace()) << "released: the repeat stops at once";
    advance(1);
    EXPECT_EQ(composer->backspaces, 5) << "and the button's tap does not add one";

    // A press the system takes away (cancelled) stops the repeat too.
    UIScreenHost::shared().pointerDown(p);
    advance(0.45);
    EXPECT_TRUE(keyboard->isRepeatingBackspace());
    UIScreenHost::shared().pointerCancel();
    EXPECT_FALSE(keyboard->isRepeatingBackspace());
    int afterCancel = composer->backspaces;
    advance(1);
    EXPECT_EQ(composer->backspaces, afterCancel);
}

TEST_F(KeyboardTest, LoadingFailuresEndInTheRetryAndTheRetryLoadsThePacks) {
    useManualClock();
    auto keyboard = keyboardAtBottom();
    keyboard->loadEmojiBoardsWithTabPage(0, 0);
    EXPECT_EQ(keyboard->statusView()->mode(), 1) << "nothing ready yet: loading";
    frames(0.3);
    EXPECT_DOUBLE_EQ(keyboard->statusView()->alpha(), 1);
    PlatformClock::useSystemClock();
    manualClock = false;

    // A failed catalogue fetch: the retry, not an endless spinner.
    emulator->failNext(1, 500, "powerups");
    bool ok = true;
    ASSERT_TRUE(fetch(&ok));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return keyboard->statusView()->mode() == 2; }, 60));
    EXPECT_FALSE(keyboard->statusView()->retryButton()->isHidden());
    EXPECT_TRUE(keyboard->statusView()->spinner()->isHidden());
    EXPECT_EQ(keyboard->statusView()->retryButton()->frame(), keyboard->statusView()->bounds()) << "a tap anywhere retries";
    HuxloTest::runFor(0.5);
    UIScreenHost::shared().writePNG(HuxloTest::screenshotPath("emoji-keyboard-retry"));

    // First-run sheet downloads that fail: the retry too.
    emulator->failNext(20, 500, "/emoji/");
    keyboard->retryEmoji();
    EXPECT_EQ(keyboard->statusView()->mode(), 1);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return keyboard->statusView()->mode() == 2; }, 60));
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(keyboard->keyboardTabBar()->numberOfTabs(), 1);

    // The retry, tapped, resets and fetches again: the packs arrive and the cover goes.
    emulator->control("POST", "clear-faults");
    tap(centreInWindow(keyboard->statusView()));
    EXPECT_EQ(keyboard->statusView()->mode(), 1);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return keyboard->keyboardTabBar()->numberOfTabs() == 3; }, 60));
    EXPECT_DOUBLE_EQ(keyboard->statusView()->alpha(), 0);
}

TEST_F(KeyboardTest, HeightByDeviceAndOrientation) {
    struct Case {
        UIUserInterfaceIdiom idiom;
        UIInterfaceOrientation orientation;
        double height, tabBar;
    };
    for (const Case& c : {Case{UIUserInterfaceIdiomPhone, UIInterfaceOrientationPortrait, 216, 43},
                          Case{UIUserInterfaceIdiomPhone, UIInterfaceOrientationLandscapeLeft, 162, 43},
                          Case{UIUserInterfaceIdiomPad, UIInterfaceOrientationPortrait, 264, 53},
                          Case{UIUserInterfaceIdiomPad, UIInterfaceOrientationLandscapeRight, 352, 53}}) {
        UIDevice::currentDevice()->setSimulatedIdiom(c.idiom);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        UIApplication::sharedApplication()->setStatusBarOrientationAnimated(c.orientation, false);
        auto keyboard = HXEmojiKeyboard::initWithFrame(CGRectZero);
        EXPECT_EQ(keyboard->sizeThatFits({0, 0}).height, c.height);
        EXPECT_EQ(keyboard->tabBarHeight(), c.tabBar);
    }
}
