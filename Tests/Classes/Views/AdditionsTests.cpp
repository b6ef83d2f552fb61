/*
 * Exercises the view and controller helpers through results that can be observed: paths, gradients
 * and views are drawn into bitmaps and read back by pixel, while dismissals and delayed blocks
 * complete as the test moves time forward. Much of the state is shared by the process: the current
 * image context, the status bar orientation, the screen scale and the simulated device. A test
 * therefore sets what it depends on before asking. The iPad answer is cached as well, so a changed
 * idiom shows only after the cached answers are reset.
 */
#include "ViewsTestSupport.h"

#include "Classes/Views/HXBaseViewController.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/UIToolbar+iOS6FlatToolbar.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"

#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScrollView.h"

#include <cmath>

namespace {

using namespace UIViewHXAdditions;

class AdditionsTest : public ViewsTest {};

// Draws a path in black and returns the bitmap, in which alpha 255 means covered and 0 means
// untouched. Scale 1 makes one point one pixel. The image must be taken before the context is
// ended, and each begin needs its end or later drawing would land in the wrong context.
std::shared_ptr<UIImage> fillPath(const CGPath& path, CGSize size, bool evenOdd = false) {
    UIGraphicsBeginImageContextWithOptions(size, false, 1);
    auto ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(CGColor::blackColor());
    ctx->fillPath(path, evenOdd);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST_F(AdditionsTest, RoundedPathsCutOnlyTheirOwnCorners) {
    // The first radius belongs to the top left corner. Its circle has its centre at (10, 10), and
    // (1, 1) is about 12.7 away from it, beyond the radius of 10, so that pixel stays empty.
    auto path = newRoundedPathForRectWithCornerRadiuses(CGRectMake(0, 0, 40, 40), {10, 0, 0, 0});
    auto image = fillPath(*path, {40, 40});
    EXPECT_EQ(pixelAtPoint(image, 1, 1).a, 0) << "top left is rounded";
    EXPECT_EQ(pixelAtPoint(image, 38.5, 0.5).a, 255) << "top right is square";
    EXPECT_EQ(pixelAtPoint(image, 38.5, 38.5).a, 255);
    EXPECT_EQ(pixelAtPoint(image, 0.5, 38.5).a, 255);
    // The rounded corner has its centre at (13, 13). The point (6, 6) is about 9.9 away, more than
    // the radius of 8, so it lies outside the rounding and is filled. The path has to be filled
    // with the even-odd rule, which leaves the middle clear.
    auto inverted = newInvertedRoundedPathForRectWithRadius(CGRectMake(5, 5, 30, 30), 8);
    auto outside = fillPath(*inverted, {40, 40}, true);
    EXPECT_EQ(pixelAtPoint(outside, 6, 6).a, 255) << "covers the corner outside the rounding";
    EXPECT_EQ(pixelAtPoint(outside, 20, 20).a, 0) << "leaves the inside clear";
}

TEST_F(AdditionsTest, PopoverSpikeTipByAlignment) {
    struct Case {
        int alignment;
        // The tip sits 16 points in from the left edge, in the middle, or 16 points in from the
        // right edge of a box 100 wide. 16 equals the radius 6 plus the spike height 10 passed
        // below.
        double tipX;
    } cases[] = {{0, 16}, {1, 50}, {2, 100 - 16}};
    for (auto& k : cases) {
        auto path = newRoundedPopoverPathForRectWithRadiusWithSpikeHeightSpikeAlignment(CGRectMake(0, 0, 100, 60), 6, 10,
                                                                                         k.alignment);
        bool found = false;
        for (auto& e : path->elements()) {
            // The tip is recognised as a line ending on the top edge, y = 0. A line to any other
            // point on that edge would fail the comparison, and the flag catches a path with no
            // such line at all.
            if (e.type == CGPathElementType::AddLineToPoint && e.points[0].y == 0) {
                EXPECT_DOUBLE_EQ(e.points[0].x, k.tipX) << k.alignment;
                found = true;
            }
        }
        EXPECT_TRUE(found) << k.alignment;
    }
}

TEST_F(AdditionsTest, GradientsAndAngles) {
    // Three colours with two positions do not match, so no gradient is made.
    EXPECT_FALSE(newGradientWithColorsAtPositions({UIColor::redColor(), UIColor::blueColor(), UIColor::greenColor()}, {0, 1}));
    // A grey colour has just a level and an alpha, so the helper must spread the level over three
    // channels to mix it with an RGB colour.
    auto g = newGradientWithfirstColorSecondColor(UIColor::colorWithWhiteAlpha(0.5, 1), UIColor::redColor());
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops().size(), 2u);
    EXPECT_DOUBLE_EQ(g->stops()[0].g, 0.5) << "a grey gives its level as red, green and blue";
    struct Case {
        UIInterfaceOrientation o;
        double radians;
    } cases[] = {{UIInterfaceOrientationPortrait, 0},
                 {UIInterfaceOrientationPortraitUpsideDown, M_PI},
                 {UIInterfaceOrientationLandscapeRight, M_PI / 2},
                 {UIInterfaceOrientationLandscapeLeft, -M_PI / 2}};
    // The orientation belongs to the shared application object, which is why it is set back to
    // portrait after the loop.
    for (auto& k : cases) {
        UIApplication::sharedApplication()->setStatusBarOrientation(k.o);
        EXPECT_DOUBLE_EQ(radiansForCurrentOrientation(), k.radians) << int(k.o);
    }
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    UIScreen::mainScreen()->setScale(2);
    // The thinnest line is one device pixel, 1 / scale: half a point at scale 2 and a full point
    // at scale 1.
    EXPECT_EQ(thinnestSafeLine(), 0.5);
    UIScreen::mainScreen()->setScale(1);
    EXPECT_EQ(thinnestSafeLine(), 1.0);
    UIScreen::mainScreen()->setScale(2);
    auto pulse = animationForScalingWithScaleAndDuration(1.2, 0.8);
    // Reversing and repeating without end makes a steady pulse, which runs until someone removes
    // the animation.
    EXPECT_TRUE(pulse->autoreverses);
    EXPECT_TRUE(std::isinf(pulse->repeatCount));
}

TEST_F(AdditionsTest, GradientDrawsTopToBottomInsideTheRect) {
    UIGraphicsBeginImageContextWithOptions({20, 100}, false, 1);
    // The gradient covers the top 50 of 100 rows. At y = 1 it is still nearly black, at y = 49
    // nearly white, and at y = 75 nothing has been drawn.
    drawGradientInContextForRectWithFirstColorAndSecondColor(*UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 20, 50),
                                                             UIColor::blackColor(), UIColor::whiteColor());
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_LT(pixelAtPoint(image, 10, 1).r, 20);
    EXPECT_GT(pixelAtPoint(image, 10, 49).r, 235);
    EXPECT_EQ(pixelAtPoint(image, 10, 75).a, 0) << "not extended beyond its end";
}

TEST_F(AdditionsTest, DeviceAnswersAndRotationRules) {
    auto vc = std::make_shared<HXBaseViewController>();
    EXPECT_FALSE(NSObjectHXAdditions::isIPad());
    EXPECT_TRUE(NSObjectHXAdditions::isIPhoneOrIPodTouch());
    EXPECT_TRUE(NSObjectHXAdditions::isIPhone());
    EXPECT_TRUE(NSObjectHXAdditions::has4InchScreen());
    EXPECT_TRUE(NSObjectHXAdditions::isIOS7OrHigher());
    EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
    EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
    // In UIKit's mask 26 is portrait 2 plus both landscapes, 8 and 16. It contains landscape
    // although the per-orientation question above refuses landscape left on a phone, so neither
    // answer can be derived from the other.
    EXPECT_EQ(vc->supportedInterfaceOrientations(), 26u);
    // The answers are kept: a later change of the simulated device does not move them.
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    EXPECT_FALSE(NSObjectHXAdditions::isIPad());
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    EXPECT_TRUE(NSObjectHXAdditions::isIPad());
    EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
    // An iPad adds the upside-down bit, 4, which gives 30.
    EXPECT_EQ(vc->supportedInterfaceOrientations(), 30u);
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    EXPECT_FALSE(NSObjectHXAdditions::isIOS7OrHigher());
    UIDevice::currentDevice()->setSimulatedSystemVersion("7.0");
    // The version is read afresh on each call: the answer changes here without a reset, unlike the
    // iPad one.
    EXPECT_TRUE(NSObjectHXAdditions::isIOS7OrHigher());
    EXPECT_FALSE(NSObjectHXAdditions::isIOS703OrHigher());
}

TEST_F(AdditionsTest, DelayedBlockRunsOnceOnTheMainQueue) {
    int runs = 0;
    NSObjectHXAdditions::performBlockAfterDelay([&] { ++runs; }, 0.5);
    // The block is due at 0.5. It has not run at 0.4, has run by 0.6, and a further second does
    // not run it again.
    advance(0.4);
    EXPECT_EQ(runs, 0);
    advance(0.2);
    EXPECT_EQ(runs, 1);
    advance(1);
    EXPECT_EQ(runs, 1);
}

TEST_F(AdditionsTest, ModalsAreDismissedDeepestFirst) {
    auto window = makeWindow();
    auto root = UIViewController::create();
    window->setRootViewController(root);
    auto a = UIViewController::create(), b = UIViewController::create();
    // This builds the chain root, a, b, so dismissal has two levels to work through.
    root->presentViewControllerAnimatedCompletion(a, false, nullptr);
    a->presentViewControllerAnimatedCompletion(b, false, nullptr);
    EXPECT_TRUE(UIViewControllerHXAdditions::isModal(*b));
    UIViewControllerHXAdditions::dismissAllModalsAnimated(root, false);
    // Even unanimated dismissals are given time to finish before the result is read.
    advanceInSteps(1);
    EXPECT_FALSE(root->presentedViewController());
    // Checking the middle controller too shows that b was dismissed from a, and not merely dropped
    // along with it.
    EXPECT_FALSE(a->presentedViewController());
    UIViewControllerHXAdditions::dismissAllModals(root);
    EXPECT_FALSE(root->presentedViewController()) << "nothing presented: nothing happens";

    auto nav = UINavigationController::create(UIViewController::create());
    window->setRootViewController(nav);
    auto top = UIViewController::create();
    nav->pushViewControllerAnimated(top, false);
    // The pop is asked of the pushed controller, which has to reach the navigation controller by
    // itself.
    UIViewControllerHXAdditions::popToRootAnimated(*top);
    advanceInSteps(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(UIViewControllerHXAdditions::statusBarTopInset(*top), 20);
    // 64 is the status bar's 20 plus the navigation bar's 44. Before iOS 7 content started below
    // the bars, so the inset is 0 for version 6.1.
    EXPECT_EQ(UIViewControllerHXAdditions::generalTopInset(*nav->topViewController()), 64);
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    EXPECT_EQ(UIViewControllerHXAdditions::generalTopInset(*nav->topViewController()), 0);
}

TEST_F(AdditionsTest, BlockViewsAndBaseScreens) {
    auto view = HXView::create(CGRectMake(0, 0, 20, 20));
    std::vector<std::string> order;
    // The first block paints all 20 points red and the second paints the left 10 blue. Blue at x =
    // 5 and red at x = 15 thus prove the order in the pixels as well as in the list.
    view->setPredrawBlock([&](HXView& v, CGContext& ctx) {
        order.push_back("pre");
        ctx.setFillColor(CGColor::rgb(1, 0, 0, 1));
        ctx.fillRect(v.bounds());
    });
    view->setDrawBlock([&](HXView&, CGContext& ctx) {
        order.push_back("draw");
        ctx.setFillColor(CGColor::rgb(0, 0, 1, 1));
        ctx.fillRect(CGRectMake(0, 0, 10, 20));
    });
    auto image = renderView(*view);
    EXPECT_EQ(order, (std::vector<std::string>{"pre", "draw"}));
    EXPECT_TRUE(pixelAtPoint(image, 5, 5).near(0, 0, 255));
    EXPECT_TRUE(pixelAtPoint(image, 15, 5).near(255, 0, 0));
    view->setupAsFakeTableWrapper();
    EXPECT_EQ(view->layer()->cornerRadius(), 10);
    // Without clipping, the corner radius would not cut off subviews at the corners.
    EXPECT_TRUE(view->clipsToBounds());

    auto screen = std::make_shared<HXBaseViewController>();
    double white = 0, alpha = 0;
    // getWhiteAlpha() reports failure for a colour it cannot express as grey, so the level is
    // compared only after it succeeds.
    ASSERT_TRUE(screen->view()->backgroundColor()->getWhiteAlpha(&white, &alpha));
    EXPECT_DOUBLE_EQ(white, 0.925);

    auto bar = UIToolbar::create(CGRectMake(0, 0, 320, 44));
    UIToolbariOS6FlatToolbar::flattenToolbarWithColor(*bar, UIColor::redColor());
    ASSERT_FALSE(bar->subviews().empty());
    // The flat view is the last subview added. It has to follow when the bar grows from 320 by 44
    // to 400 by 50, without flattening the bar again.
    auto flat = bar->subviews().back();
    bar->setFrame(CGRectMake(0, 0, 400, 50));
    EXPECT_EQ(flat->frame().size.width, 400);
    EXPECT_EQ(flat->frame().size.height, 50);

    auto holder = UIView::create(CGRectMake(0, 0, 10, 10));
    // With two children, a removal loop that skips an element as the list shrinks would leave one
    // behind.
    holder->addSubview(UIView::create());
    holder->addSubview(UIView::create());
    removeAllSubviews(*holder);
    EXPECT_TRUE(holder->subviews().empty());
    addMotionTilt(*holder, 7);
    EXPECT_EQ(holder->motionEffects().size(), 2u);
}

}  // namespace

namespace {

class SnapshotTest : public ViewsTest {};

TEST_F(SnapshotTest, AViewDrawnAsAnImageOfItsOwnSize) {
    UIScreen::mainScreen()->setScale(2);
    auto parent = UIView::create(CGRectMake(0, 0, 200, 200));
    auto view = UIView::create(CGRectMake(30, 40, 20, 20));
    view->setBackgroundColor(UIColor::redColor());
    auto inner = UIView::create(CGRectMake(10, 0, 10, 20));
    inner->setBackgroundColor(UIColor::blueColor());
    view->addSubview(inner);
    parent->addSubview(view);
    // Neither the view's place in its parent, (30, 40), nor the rectangle's origin, (100, 100),
    // may shift the drawing. The image shows the view from its own corner: red up to x = 10, then
    // the blue subview.
    auto image = UIViewHXAdditions::drawViewAsImageInRect(*view, CGRectMake(100, 100, 20, 20));
    ASSERT_TRUE(image);
    // The size is in points. At scale 2 the bitmap behind it has 40 pixels a side.
    EXPECT_EQ(image->size().width, 20);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_TRUE(pixelAtPoint(image, 5, 10).near(255, 0, 0)) << pixelAtPoint(image, 5, 10).str();
    EXPECT_TRUE(pixelAtPoint(image, 15, 10).near(0, 0, 255)) << pixelAtPoint(image, 15, 10).str();

    // A scrolled view shows what is visible: a green band at content y 100 scrolled to the top.
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 50, 50));
    scroll->setContentSize({50, 400});
    auto band = UIView::create(CGRectMake(0, 100, 50, 10));
    band->setBackgroundColor(UIColor::greenColor());
    scroll->addSubview(band);
    scroll->setContentOffset({0, 100});
    auto shot = UIViewHXAdditions::drawViewAsImageInRect(*scroll, CGRectMake(0, 0, 50, 50));
    EXPECT_TRUE(pixelAtPoint(shot, 25, 5).near(0, 255, 0)) << pixelAtPoint(shot, 25, 5).str();
    // The band fills rows 0 to 10 of the visible part. Below it the scroll view has no background,
    // so the image stays transparent.
    EXPECT_EQ(pixelAtPoint(shot, 25, 20).a, 0);
}

}  // namespace
