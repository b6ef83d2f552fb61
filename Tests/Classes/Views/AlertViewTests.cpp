/*
 * Follows the notice box through its life: shown, replaced by a result, tapped, confirmed and
 * hidden. One place on screen is shared by all boxes, and a show call returns nothing while that
 * place is taken. Hiding takes time, and the place is freed when it ends, so a test must step the
 * clock past it before showing the next box. The timing checks look just before and just after a
 * change instead of at its exact moment. The last test reads the finished window's pixels.
 */
#include "ViewsTestSupport.h"

#include "Classes/Views/HXAlertView.h"

#include "Platform/Foundation/NSLocalizedString.h"

namespace {

class AlertViewTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        // Held in a member so that the window lives as long as the test body and not just until
        // SetUp returns.
        window = makeWindow();
    }
    std::shared_ptr<UIWindow> window;
};

TEST_F(AlertViewTest, OneBoxAtATime) {
    auto box = HXAlertView::showGenericWorkingMessage();
    ASSERT_TRUE(box);
    EXPECT_TRUE(HXAlertView::isBoxOnScreen());
    // The expected text comes from the same lookup as the label, so the check does not depend on
    // the language.
    EXPECT_EQ(box->messageLabel()->text(), NSLocalizedString("working-label"));
    EXPECT_TRUE(box->view()) << "the spinner";
    EXPECT_FALSE(HXAlertView::showGenericWorkingMessage()) << "a second request is dropped";
    EXPECT_FALSE(HXAlertView::showAlertMessageWithImageAndHideAfter("x", nullptr, 1));
    // The box lives in a window of its own, which becomes the key window while it is shown.
    EXPECT_EQ(box->alertWindow()->windowLevel(), UIWindowLevelStatusBar);
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), box->alertWindow());
    // Hiding takes between 0.15 and 0.25 seconds. Only after that are the window and the shared
    // place given up, even though the test still holds the box.
    box->hide();
    advanceInSteps(0.15);
    EXPECT_TRUE(HXAlertView::isBoxOnScreen()) << "a hiding box still blocks a new one";
    advanceInSteps(0.1);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());
    EXPECT_FALSE(box->alertWindow());
    EXPECT_TRUE(HXAlertView::showAlertMessageWithImageAndHideAfter("now", nullptr, 0));
}

TEST_F(AlertViewTest, NoticeHidesAfterItsTimeoutOrAtATap) {
    auto box = HXAlertView::showAlertMessageWithImageAndHideAfter("Saved", nullptr, 2.0);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->willHide());
    advanceInSteps(0.3);   // the bounce
    EXPECT_EQ(box->alertWrapper()->alpha(), 1);
    // The box is still up 2.2 seconds after it was shown and leaves by 2.4, so the timeout of 2.0
    // does not simply count from the show call.
    advanceInSteps(1.9);
    EXPECT_FALSE(box->isHiding());
    advanceInSteps(0.2);
    EXPECT_TRUE(box->isHiding() || !HXAlertView::isBoxOnScreen());
    advanceInSteps(0.3);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    auto tapped = HXAlertView::showAlertMessageWithImageAndHideAfter("Saved", nullptr, 2.0);
    ASSERT_TRUE(tapped);
    advanceInSteps(0.3);
    // A tap may close this box because it is one that hides by itself. Its scheduled hide is still
    // pending at this point and comes due while the next box is up.
    tapped->maybeHide();
    EXPECT_TRUE(tapped->isHiding());
    advanceInSteps(0.3);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());
    // A timeout of 0 schedules no hide, so if this box left during the 2.5 seconds below, the
    // earlier box's timer would be to blame.
    auto next = HXAlertView::showAlertMessageWithImageAndHideAfter("Next", nullptr, 0);
    ASSERT_TRUE(next);
    advanceInSteps(2.5);
    EXPECT_TRUE(HXAlertView::isBoxOnScreen()) << "the first box's scheduled hide does not run again";
    EXPECT_FALSE(next->isHiding());
}

TEST_F(AlertViewTest, AWorkingBoxIgnoresTapsAndHidesAfterItsResult) {
    auto box = HXAlertView::showWorkingMessage("Sending");
    ASSERT_TRUE(box);
    advanceInSteps(0.3);
    EXPECT_FALSE(box->willHide());
    // A working box has no hide of its own, so a tap does nothing and the box stays until its
    // owner replaces or hides it.
    box->maybeHide();
    EXPECT_FALSE(box->isHiding());
    // The same box is reused for the result, so it keeps its place on screen. The spinner is
    // replaced by an icon, and a hide is scheduled that falls between 0.6 and 0.75 seconds later.
    box->replaceWithGenericSuccessMessage();
    EXPECT_EQ(box->messageLabel()->text(), NSLocalizedString("status-generic-success"));
    EXPECT_FALSE(box->imageView()->isHidden());
    ASSERT_TRUE(box->imageView()->image());
    EXPECT_EQ(box->imageView()->image()->size().width, 38);
    EXPECT_FALSE(box->view()) << "the spinner went";
    advanceInSteps(0.6);
    EXPECT_FALSE(box->isHiding());
    advanceInSteps(0.15);
    EXPECT_TRUE(box->isHiding());
    advanceInSteps(0.3);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    auto failing = HXAlertView::showGenericWorkingMessage();
    ASSERT_TRUE(failing);
    advanceInSteps(0.3);
    failing->replaceWithGenericFailMessage();
    // The icon's width tells the two results apart: 41 for failure, 38 for success. A failure also
    // stays longer, leaving between 1.4 and 1.55 seconds after the replacement.
    EXPECT_EQ(failing->imageView()->image()->size().width, 41);
    advanceInSteps(1.4);
    EXPECT_FALSE(failing->isHiding());
    advanceInSteps(0.15);
    EXPECT_TRUE(failing->isHiding());
}

TEST_F(AlertViewTest, ABoxHiddenTwiceLeavesANewerBoxInPlace) {
    auto first = HXAlertView::showAlertMessageWithImageAndHideAfter("One", nullptr, 0);
    ASSERT_TRUE(first);
    advanceInSteps(0.3);
    first->hide();
    advanceInSteps(0.3);
    ASSERT_FALSE(HXAlertView::isBoxOnScreen());
    auto second = HXAlertView::showAlertMessageWithImageAndHideAfter("Two", nullptr, 0);
    ASSERT_TRUE(second);
    // The first box is already gone but the test still owns it, so it can be told to hide again.
    // This must not touch the place that now belongs to the second box.
    first->hide();
    advanceInSteps(0.5);
    EXPECT_TRUE(HXAlertView::isBoxOnScreen()) << "the old box must not free the newer one's place";
    // A refused request shows that the place is still recorded as taken.
    EXPECT_FALSE(HXAlertView::showGenericWorkingMessage());
    EXPECT_FALSE(second->isHiding());
}

TEST_F(AlertViewTest, ConfirmationButtonsShareARowOrStack) {
    bool confirmed = false, cancelled = false;
    auto box = HXAlertView::
        showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            "Leave the group?", nullptr, "No", [&](HXAlertView&) { cancelled = true; }, "Yes",
            [&](HXAlertView&) { confirmed = true; }, true);
    ASSERT_TRUE(box);
    advanceInSteps(0.3);
    box->layoutIfNeeded();
    double W = box->bounds().size.width;
    // The 40 are two side margins of 15 and a gap of 10 between the buttons. For a width of 280
    // each button gets 120, and the second starts at 145 and ends at 265, again 15 from the edge.
    double b = std::floor((W - 40) / 2);
    EXPECT_EQ(box->cancelButton()->frame().origin.x, 15);
    EXPECT_EQ(box->cancelButton()->frame().size.width, b);
    EXPECT_EQ(box->confirmButton()->frame().origin.x, 15 + b + 10);
    EXPECT_EQ(box->confirmButton()->frame().origin.y, box->cancelButton()->frame().origin.y);
    EXPECT_EQ(box->confirmButton()->frame().size.height, 38);
    // The last argument marked the confirmation as destructive, which colours its button red.
    EXPECT_TRUE(box->confirmButton()->textAndImageColor()->isEqual(
        *UIColor::colorWithRedGreenBlueAlpha(0.8, 0.031, 0.078, 1)));
    box->confirmButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(box->isHiding());
    // The place has to be free before the second box can be shown.
    advanceInSteps(0.3);

    // The long confirm text does not fit half the width, so both buttons take a full row, the
    // width less two margins of 15. Cancel stands 48 lower: a button height of 38 plus a gap of
    // 10.
    auto stacked = HXAlertView::
        showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            "", nullptr, "Cancel", nullptr, "Yes, remove every message of this conversation", nullptr, false);
    ASSERT_TRUE(stacked);
    advanceInSteps(0.3);
    stacked->layoutIfNeeded();
    double SW = stacked->bounds().size.width;
    EXPECT_EQ(stacked->confirmButton()->frame().size.width, SW - 30);
    EXPECT_EQ(stacked->cancelButton()->frame().size.width, SW - 30);
    EXPECT_EQ(stacked->cancelButton()->frame().origin.y, stacked->confirmButton()->frame().origin.y + 48);
    EXPECT_TRUE(stacked->messageLabel()->isHidden());
    // No block was given for either button, yet the tap still closes the box.
    stacked->cancelButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(stacked->isHiding()) << "a box without a message hides after either button";
}

TEST_F(AlertViewTest, AConfirmBlockThatTurnsTheBoxIntoAWorkingBoxKeepsIt) {
    // An empty cancel text leaves out that button, so the other takes the full width. A tap
    // normally closes the box once the block has run, but here the block turned it into a working
    // box, which must stay open.
    auto box = HXAlertView::
        showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            "Delete?", nullptr, "", nullptr, "OK", [](HXAlertView& b) { b.replaceWithWorkingMessage("Deleting"); }, false);
    ASSERT_TRUE(box);
    advanceInSteps(0.3);
    box->layoutIfNeeded();
    EXPECT_EQ(box->confirmButton()->frame().size.width, box->bounds().size.width - 30) << "one full-width button";
    box->confirmButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(box->isHiding());
    EXPECT_EQ(box->messageLabel()->text(), "Deleting");
    EXPECT_TRUE(box->confirmButton()->isHidden());
}

TEST_F(AlertViewTest, LongMessagesWrapAndPadBoxesAreWide) {
    auto box = HXAlertView::showAlertMessageWithImageAndHideAfter(
        "A message long enough that it cannot stand on one line of two hundred and sixty points", nullptr, 0);
    ASSERT_TRUE(box);
    // Text wraps at 260 points, and a height above 30 shows that it took more than one line.
    EXPECT_LE(box->messageLabel()->frame().size.width, 260);
    EXPECT_GT(box->messageLabel()->frame().size.height, 30);
    box->hide();
    advanceInSteps(0.3);

    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    // The idiom answer is cached, so without this reset the box would still be laid out for a
    // phone.
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    auto pad = HXAlertView::
        showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            "Sure?", nullptr, "No", nullptr, "Yes", nullptr, false);
    ASSERT_TRUE(pad);
    EXPECT_GE(pad->alertWrapper()->frame().size.width, 310);
}

}  // namespace

namespace {

class AlertRenderTest : public ViewsTest {};

TEST_F(AlertRenderTest, TheBoxIsAWhiteRoundedCardOverALightDimming) {
    auto window = makeWindow();
    auto box = HXAlertView::showAlertMessageWithImageAndHideAfter(
        "Saved", UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {38, 45}, UIColor::redColor()), 0);
    ASSERT_TRUE(box);
    advanceInSteps(0.3);
    CGRect card = box->alertWrapper()->frame();
    EXPECT_EQ(card.origin.x, std::floor(card.origin.x)) << "made integral after the bounce";
    // This surface is the alert's own window, so the dimming appears as plain black at alpha 51,
    // one fifth of 255, without the app's window beneath it.
    cairo_surface_t* s = box->alertWindow()->compositedSurface();
    ASSERT_TRUE(s);
    RGBA dim = surfacePixel(s, 5, 5);
    EXPECT_TRUE(dim.near(0, 0, 0, 51, 8)) << dim.str();
    // Four points above the card's bottom edge, where neither the icon nor the text reaches.
    RGBA inside = surfacePixel(s, CGRectGetMidX(card), CGRectGetMaxY(card) - 4);
    EXPECT_TRUE(inside.near(255, 255, 255)) << inside.str();
    // Half a point inside the frame's corner the rounding leaves out the white card. The alpha
    // therefore stays near the dimming's 51, well below the card's 255.
    RGBA corner = surfacePixel(s, card.origin.x + 0.5, card.origin.y + 0.5);
    EXPECT_LT(corner.a, 120) << "corners rounded by 10: " << corner.str();
    // The icon is drawn in the top part of the box, centred.
    RGBA icon = surfacePixel(s, CGRectGetMidX(card) + 13, card.origin.y + 15 + 13);
    EXPECT_GT(icon.r, 150) << icon.str();
    EXPECT_LT(icon.g, 120) << icon.str();
}

}  // namespace
