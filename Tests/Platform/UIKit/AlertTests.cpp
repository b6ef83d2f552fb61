/*
 * Puts up alerts, action sheets, popovers and a toolbar in a test window, then checks their button
 * indexes, their layout and the calls they make. Where a test goes through a tap, the point is
 * handed to the window, the simulated clock is moved on if needed, and the delegate's record or a
 * counter is compared. The fixture makes one window before each test, and the tests for the pad
 * make another after switching the idiom. One delegate class serves alerts and sheets and keeps a
 * single ordered list, so the order of the calls is checked along with their content.
 */
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UIToolbar.h"

namespace {

using Log = std::vector<std::string>;

class AlertTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
    }
    // Finds the middle of the view in window coordinates, so callers need not know where layout
    // put it. The second added after the tap lets the dismissal that it started run to its end
    // before the caller looks at the log.
    void tapCentre(const std::shared_ptr<UIView>& v) {
        CGRect f = v->convertRectToView(v->bounds(), nullptr);
        auto w = v->window();
        // A fatal assertion returns from this helper only. The calling test goes on, without the
        // tap having been made.
        ASSERT_TRUE(w);
        w->tapAt({CGRectGetMidX(f), CGRectGetMidY(f)});
        advance(1);
    }
    std::shared_ptr<UIWindow> window;
};

// Entries from a sheet carry the prefix "sheet" and those from an alert have none, so the two
// kinds stay apart in one log.
class AlertDelegate : public UIAlertViewDelegate, public UIActionSheetDelegate {
public:
    Log log;
    void alertViewClickedButtonAtIndex(UIAlertView&, NSInteger i) override { log.push_back("clicked " + std::to_string(i)); }
    void willPresentAlertView(UIAlertView&) override { log.push_back("willPresent"); }
    void didPresentAlertView(UIAlertView&) override { log.push_back("didPresent"); }
    void alertViewWillDismissWithButtonIndex(UIAlertView&, NSInteger i) override {
        log.push_back("willDismiss " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(UIAlertView&, NSInteger i) override {
        log.push_back("didDismiss " + std::to_string(i));
    }
    void actionSheetClickedButtonAtIndex(UIActionSheet&, NSInteger i) override {
        log.push_back("sheet clicked " + std::to_string(i));
    }
    void actionSheetCancel(UIActionSheet&) override { log.push_back("sheet cancel"); }
    void actionSheetDidDismissWithButtonIndex(UIActionSheet&, NSInteger i) override {
        log.push_back("sheet didDismiss " + std::to_string(i));
    }
};

TEST_F(AlertTest, AlertShowsAboveEverythingAndReportsTheButton) {
    auto delegate = std::make_shared<AlertDelegate>();
    auto alert = UIAlertView::create("Title", "Something happened", delegate, "Cancel", {"OK"});
    // The cancel button of an alert takes index 0 and the others follow it, which makes "OK" index
    // 1.
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->numberOfButtons(), 2);
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    // Both calls have come by the time show() returns, as the clock has not been moved yet.
    EXPECT_EQ(delegate->log, (Log{"willPresent", "didPresent"}));
    auto alertWindow = alert->window();
    ASSERT_TRUE(alertWindow);
    // The alert lives in a window of its own at alert level. That window takes the key status from
    // the app's window, which gets it back after the dismissal, as checked below.
    EXPECT_EQ(alertWindow->windowLevel(), UIWindowLevelAlert);
    EXPECT_TRUE(alertWindow->isKeyWindow());
    ASSERT_EQ(alert->buttons().size(), 2u);
    // Two buttons share a row: cancel on the left.
    EXPECT_LT(alert->buttons()[0]->frame().origin.x, alert->buttons()[1]->frame().origin.x);
    EXPECT_EQ(alert->buttons()[0]->frame().origin.y, alert->buttons()[1]->frame().origin.y);
    EXPECT_EQ(UIAlertView::visibleAlerts().size(), 1u);
    tapCentre(alert->buttons()[1]);
    // The click is reported first, then the start of the dismissal and then its end, all with the
    // index of the tapped button.
    EXPECT_EQ(delegate->log, (Log{"willPresent", "didPresent", "clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(window->isKeyWindow()) << "the app window is key again";
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
}

TEST_F(AlertTest, ThreeButtonsStackWithCancelLast) {
    // The empty weak pointer stands for having no delegate: showing and dismissing must work
    // without one.
    auto alert = UIAlertView::create("", "Pick one", std::weak_ptr<UIAlertViewDelegate>(), "Cancel", {"A", "B"});
    alert->show();
    auto& b = alert->buttons();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_LT(b[1]->frame().origin.y, b[2]->frame().origin.y);
    // Index and position part ways here: cancel keeps index 0 but is placed below indexes 1 and 2.
    EXPECT_LT(b[2]->frame().origin.y, b[0]->frame().origin.y) << "cancel at the bottom";
    EXPECT_EQ(b[0]->frame().size.width, 270);
    // Without animation the alert is gone when the call returns, so the clock need not be moved.
    alert->dismissWithClickedButtonIndexAnimated(0, false);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(AlertTest, ActionSheetIndexesAndCancel) {
    auto delegate = std::make_shared<AlertDelegate>();
    auto sheet = UIActionSheet::create("Photo", delegate, "Cancel", "Delete", {"Save", "Share"});
    // A sheet counts differently from an alert: destructive comes first at 0, "Save" and "Share"
    // take 1 and 2, and cancel comes last at 3.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Share");
    sheet->showInView(window);
    ASSERT_EQ(sheet->buttons().size(), 4u);
    // The sheet sits at the bottom of the screen, the cancel button last.
    CGRect f = sheet->frame();
    // The lower edge stays 8 points above the end of the 568-point screen, at 560.
    EXPECT_EQ(CGRectGetMaxY(f), 568 - 8);
    EXPECT_GT(sheet->buttons()[3]->frame().origin.y, sheet->buttons()[2]->frame().origin.y);
    tapCentre(sheet->buttons()[2]);
    EXPECT_EQ(delegate->log, (Log{"sheet clicked 2", "sheet didDismiss 2"}));
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(AlertTest, ActionSheetOnThePadCancelsOnATapOutside) {
    // The idiom has to be set before the window is made. The fixture's window dates from before
    // the switch, so this test uses its own.
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    auto w = makeWindow();
    auto delegate = std::make_shared<AlertDelegate>();
    auto sheet = UIActionSheet::create("", delegate, "Cancel", "", {"One"});
    sheet->showFromRectInViewAnimated(CGRectMake(100, 100, 40, 40), w, true);
    EXPECT_TRUE(sheet->isVisible());
    // With one other button and no destructive one, cancel has index 1. It keeps its place in the
    // list, so the indexes still hold, but it is not shown.
    EXPECT_TRUE(sheet->buttons()[1]->isHidden()) << "no cancel row in a popover";
    sheet->window()->tapAt({700, 900});
    advance(1);
    // A tap outside counts as cancelling: no click is logged, and the dismissal carries the cancel
    // index.
    EXPECT_EQ(delegate->log, (Log{"sheet cancel", "sheet didDismiss 1"}));
}

// The value of allow is the answer given when the popover asks whether it may close, and dismissed
// counts the closings reported.
class PopoverDelegate : public UIPopoverControllerDelegate {
public:
    bool allow = true;
    int dismissed = 0;
    bool popoverControllerShouldDismissPopover(UIPopoverController&) override { return allow; }
    void popoverControllerDidDismissPopover(UIPopoverController&) override { ++dismissed; }
};

TEST_F(AlertTest, PopoverShowsContentNextToTheRectAndDismissesOnOutsideTaps) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    auto w = makeWindow();
    auto content = UIViewController::create();
    content->setPreferredContentSize({300, 200});
    auto popover = UIPopoverController::create(content);
    auto delegate = std::make_shared<PopoverDelegate>();
    popover->setDelegate(delegate);
    auto passthrough = UIView::create(CGRectMake(600, 900, 100, 100));
    w->addSubview(passthrough);
    popover->passthroughViews = {passthrough};
    popover->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(CGRectMake(100, 100, 40, 40), w,
                                                                          UIPopoverArrowDirectionAny, true);
    ASSERT_TRUE(popover->isPopoverVisible());
    // The rect ends at y 140 and the box starts at 153, so the popover lies below the rect and its
    // arrow points up across the 13 points between them.
    EXPECT_EQ(popover->popoverArrowDirection(), UIPopoverArrowDirectionUp);
    CGRect box = popover->containerView()->frame();
    EXPECT_EQ(box.size, CGSizeMake(300, 200));
    EXPECT_EQ(box.origin.y, 153);
    EXPECT_EQ(content->view()->window(), w);
    EXPECT_EQ(w->hitTestWithEvent({650, 950}, nullptr), passthrough) << "passthrough views take their touches";
    // A refusal keeps the popover open. The tapped point is below the box, which ends at y 353,
    // and above the passthrough view, which starts at 900.
    delegate->allow = false;
    w->tapAt({700, 600});
    advance(1);
    EXPECT_TRUE(popover->isPopoverVisible());
    delegate->allow = true;
    w->tapAt({700, 600});
    // The popover already counts as closed when the tap returns, with no clock step in between.
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(delegate->dismissed, 1);
    EXPECT_EQ(content->view()->superview(), nullptr);
}

TEST_F(AlertTest, ToolbarSharesFlexibleSpaceAndRunsItemActions) {
    auto bar = UIToolbar::create(CGRectMake(0, 524, 320, 44));
    window->addSubview(bar);
    int taps = 0;
    auto left = UIBarButtonItem::itemWithTitleStyleAction("Left", UIBarButtonItemStylePlain, [&](UIBarButtonItem&) { ++taps; });
    auto right = UIBarButtonItem::itemWithTitleStyleAction("Right", UIBarButtonItemStyleDone, nullptr);
    auto flex = UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemFlexibleSpace, nullptr);
    bar->setItems({left, flex, right});
    bar->layoutIfNeeded();
    auto& views = bar->itemViews();
    ASSERT_EQ(views.size(), 3u);
    // A flexible space has no view but keeps a null entry, so the indexes of the views match those
    // of the items.
    EXPECT_EQ(views[1], nullptr);
    EXPECT_EQ(views[0]->frame().origin.x, 12);
    // The space takes up all the spare width and pushes the last item to the right margin: 320 -
    // 12 = 308.
    EXPECT_NEAR(CGRectGetMaxX(views[2]->frame()), 308, 1);
    tapCentre(views[0]);
    EXPECT_EQ(taps, 1);
    left->setEnabled(false);
    bar->layoutIfNeeded();
    // The view is fetched again after the layout, so the tap does not depend on the earlier view
    // still being in use.
    tapCentre(bar->itemViews()[0]);
    EXPECT_EQ(taps, 1);
}

}  // namespace
