/*
 * Exercises separate parts of the view system, from keyboard focus, tint, image drawing and
 * animation to navigation, orientation and accessibility. A typical test builds a small view tree
 * in a window, drives it through the public calls and then reads back either state or composited
 * pixels. Time is moved by hand with advance, except in the last test, which runs on the system
 * clock. Orientation, notification observers and the accessibility listener are shared by the
 * whole process, so the tests that change them also put them back.
 */
#include "UIKitTestSupport.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIViewController.h"

namespace {

class MiscellanyTest : public UIKitTest {};

// A responder that takes typed text, as text fields do.
class TextSink : public UIView, public UIKeyInput {
public:
    using UIView::UIView;
    std::string text;
    bool canBecomeFirstResponder() const override { return true; }
    bool hasText() const override { return !text.empty(); }
    void insertText(const std::string& t) override { text += t; }
    // Backspace on an empty text is harmless only through this check, as pop_back on an empty
    // string is undefined.
    void deleteBackward() override {
        if (!text.empty()) text.pop_back();
    }
};

// Keys go to whichever view is first responder at that moment. The first view gets "hx", loses the
// "x" and gets "y", which leaves "hy"; after the focus moves, Return reaches the second view as a
// line feed and the first keeps its text.
TEST_F(MiscellanyTest, FirstResponderTakesTypedTextAndGivesItUpWithEndEditing) {
    auto w = makeWindow();
    auto a = std::make_shared<TextSink>(CGRectMake(0, 0, 100, 30));
    auto b = std::make_shared<TextSink>(CGRectMake(0, 40, 100, 30));
    w->addSubview(a);
    w->addSubview(b);
    auto& host = UIScreenHost::shared();
    EXPECT_TRUE(a->becomeFirstResponder());
    EXPECT_TRUE(host.keyText("hx"));
    EXPECT_TRUE(host.keyBackspace());
    host.keyText("y");
    EXPECT_TRUE(b->becomeFirstResponder());
    EXPECT_FALSE(a->isFirstResponder()) << "one first responder at a time";
    host.keyReturn();
    EXPECT_EQ(a->text, "hy");
    EXPECT_EQ(b->text, "\n");
    // Called on the window, not on the focused view, so it has to find the responder among its
    // descendants.
    EXPECT_TRUE(w->endEditing(true));
    EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
    // Focus is taken again so that the removal has something to give up.
    b->becomeFirstResponder();
    b->removeFromSuperview();
    EXPECT_FALSE(b->isFirstResponder()) << "leaving the window gives up the keyboard";
    EXPECT_FALSE(UIView::create()->becomeFirstResponder()) << "plain views take no text";
}

// The innermost view never gets a tint of its own. It answers with that of its nearest ancestor
// that has one: the default at first, then the window's red, then its parent's green, which hides
// the window's.
TEST_F(MiscellanyTest, TintFlowsDownUntilAViewSetsItsOwn) {
    auto w = makeWindow();
    auto a = UIView::create(), b = UIView::create();
    w->addSubview(a);
    a->addSubview(b);
    EXPECT_NEAR(b->tintColor()->blue(), 1, 1e-9) << "the system blue by default";
    w->setTintColor(UIColor::redColor());
    EXPECT_TRUE(b->tintColor()->isEqual(*UIColor::redColor()));
    a->setTintColor(UIColor::greenColor());
    EXPECT_TRUE(b->tintColor()->isEqual(*UIColor::greenColor()));
}

TEST_F(MiscellanyTest, ImageMaskAndLayerContents) {
    auto w = makeWindow();
    // A 2 x 1 image: opaque left pixel, transparent right one.
    uint8_t px[8] = {0, 0, 0, 255, 0, 0, 0, 0};
    // The last argument is the row length in bytes: 2 pixels of 4 bytes each.
    auto maskImage = UIImage::imageWithCGImage(CGImage::createWithRGBA(2, 1, px, 8));
    auto v = UIView::create(CGRectMake(0, 100, 100, 50));
    v->setBackgroundColor(UIColor::redColor());
    auto mask = CALayer::layer();
    // A mask is placed in its layer's own coordinates, hence the bounds. The view's frame would
    // push it 100 points further down.
    mask->setFrame(v->bounds());
    // The two pixels are stretched over 100 points, so each covers 50; the samples at x 25 and 75
    // lie in the middle of each half.
    UIImageDrawing::setLayerContents(*mask, maskImage);
    v->layer()->setMask(mask);
    w->addSubview(v);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 25, 125).near(255, 0, 0)) << "the opaque half of the mask lets the view through";
    EXPECT_TRUE(pixelAt(s, 75, 125).near(255, 255, 255)) << "the clear half hides it";
}

TEST_F(MiscellanyTest, CapInsetsKeepCornersAndStretchTheMiddle) {
    // 3 x 3 pixels: red corners, green edges, blue centre.
    uint8_t px[36];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = px + (y * 3 + x) * 4;
            // True means an outer column or row. Both true is a corner and gives red, exactly one
            // an edge and green, neither the centre and blue. The pixel at x 1, y 0 has only the
            // row true, so it is green.
            bool cx = x != 1, cy = y != 1;
            p[0] = cx && cy ? 255 : 0;
            p[1] = cx != cy ? 255 : 0;
            p[2] = !cx && !cy ? 255 : 0;
            p[3] = 255;
        }
    auto image = UIImage::imageWithCGImage(CGImage::createWithRGBA(3, 3, px, 12));
    UIGraphicsBeginImageContextWithOptions({30, 30}, false, 1);
    // Insets of 1 keep the border one point wide, and the single middle pixel fills the remaining
    // 28 of 30 points. The context's scale is 1, so points and pixels agree, and x 1 is already
    // pure blue.
    UIImageDrawing::drawInRectWithCapInsets(image, CGRectMake(0, 0, 30, 30), UIEdgeInsetsMake(1, 1, 1, 1));
    // The image has to be taken before the context is ended, since ending it removes it as the
    // current one.
    auto out = UIGraphicsGetCGImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelAt(0, 0), (CGPixel{255, 0, 0, 255}));
    EXPECT_EQ(out->pixelAt(29, 29), (CGPixel{255, 0, 0, 255}));
    EXPECT_EQ(out->pixelAt(15, 0), (CGPixel{0, 255, 0, 255}));
    EXPECT_EQ(out->pixelAt(15, 15), (CGPixel{0, 0, 255, 255}));
    EXPECT_EQ(out->pixelAt(0, 15), (CGPixel{0, 255, 0, 255})) << "the left edge stays one point wide";
    EXPECT_EQ(out->pixelAt(1, 15), (CGPixel{0, 0, 255, 255}));
}

TEST_F(MiscellanyTest, OldStyleAnimationBlocks) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    bool stopped = false;
    // Settings made between begin and commit belong to this block, and the alpha change is
    // animated because it falls inside it.
    UIView::beginAnimationsContext("fade");
    UIView::setAnimationDuration(0.5);
    UIView::setAnimationCurve(UIViewAnimationCurveLinear);
    UIView::setAnimationDidStop([&](bool f) { stopped = f; });
    v->setAlpha(0);
    UIView::commitAnimations();
    advance(0.25);
    // The layer itself already holds the final 0; the presentation layer gives the value on the
    // way. Half of 0.5 s on a linear curve leaves 0.5.
    EXPECT_NEAR(v->layer()->presentationLayer()->opacity(), 0.5, 1e-6);
    advance(0.25);
    // The flag carries the finished argument, so it is true only if the animation ran to its end.
    EXPECT_TRUE(stopped);
}

TEST_F(MiscellanyTest, TitleViewsAndReplacingTheStack) {
    auto w = makeWindow();
    auto a = UIViewController::create(), b = UIViewController::create(), c = UIViewController::create();
    auto nav = UINavigationController::create(a);
    w->setRootViewController(nav);
    auto title = UIView::create(CGRectMake(0, 0, 100, 30));
    a->navigationItem()->setTitleView(title);
    EXPECT_EQ(nav->navigationBar()->titleViewShown(), title);
    nav->view()->layoutIfNeeded();
    // The bar is 320 by 44: (320 - 100) / 2 = 110 and (44 - 30) / 2 = 7.
    EXPECT_EQ(title->frame(), CGRectMake(110, 7, 100, 30)) << "centred in the bar";
    a->navigationItem()->setTitleView(nullptr);
    a->setTitle("Inbox");
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "Inbox");

    // The list runs from bottom to top, so its last controller is the one shown. The old root is
    // not in it and must lose both its parent and its place on screen.
    nav->setViewControllers({c, b});
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(a->parentViewController(), nullptr);
    EXPECT_EQ(c->parentViewController(), nav);
    EXPECT_EQ(b->view()->superview(), nav->view());
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(nav->navigationBar()->items().size(), 2u);
}

TEST_F(MiscellanyTest, DeviceOrientationTurnsTheInterfaceWhenTheRootAllows) {
    auto w = makeWindow();
    auto root = UIViewController::create();
    w->setRootViewController(root);
    int notices = 0;
    // Only the address matters: it identifies the observer when it is removed. That must happen
    // before the test ends, because the handler refers to a local counter.
    int token = 0;
    NSNotificationCenter::defaultCenter().addObserver(&token, UIApplicationDidChangeStatusBarOrientationNotification,
                                                      nullptr, [&](const NSNotification&) { ++notices; });
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeLeft);
    advance(1);
    // The names are mirrored: the interface turns against the device, so a device turned left
    // shows a landscape right interface.
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), UIInterfaceOrientationLandscapeRight);
    EXPECT_EQ(notices, 1);
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortraitUpsideDown);
    advance(1);
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), UIInterfaceOrientationLandscapeRight)
        << "the phone does not turn upside down";
    NSNotificationCenter::defaultCenter().removeObserver(&token);
    // Both orientations live in shared objects and would carry over into later tests. The observer
    // is already gone, so this turn is not counted.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
}

TEST_F(MiscellanyTest, AccessibilityNotificationsReachTheListener) {
    std::vector<UIAccessibilityNotifications> heard;
    UIAccessibilitySetListener([&](UIAccessibilityNotifications n, const UIAccessibilityArgument&) { heard.push_back(n); });
    UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification);
    UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, {nullptr, "Sent"});
    UIAccessibilitySetListener(nullptr);
    // Posted after the listener was taken away, so it must not appear among the two that were
    // heard.
    UIAccessibilityPostNotification(UIAccessibilityLayoutChangedNotification);
    EXPECT_EQ(heard, (std::vector<UIAccessibilityNotifications>{UIAccessibilityScreenChangedNotification,
                                                                UIAccessibilityAnnouncementNotification}));
    auto label = UILabel::create();
    label->setText("Name");
    EXPECT_TRUE(label->isAccessibilityElement());
    // A label speaks its own text until a label is set explicitly, which then takes precedence.
    EXPECT_EQ(label->accessibilityLabel(), "Name");
    label->setAccessibilityLabel("Your name");
    EXPECT_EQ(label->accessibilityLabel(), "Your name");
}

TEST_F(MiscellanyTest, HeadlessSettleWaitsForAnimationsOnTheRealClock) {
    // Settling waits in real time, so the animation has to run on the real clock to come to an
    // end.
    PlatformClock::useSystemClock();
    auto w = makeWindow();
    auto v = UIView::create(CGRectMake(0, 0, 100, 100));
    v->setBackgroundColor(UIColor::redColor());
    w->addSubview(v);
    bool done = false;
    UIView::animateWithDurationAnimationsCompletion(0.2, [&] { v->setAlpha(0); }, [&](bool f) { done = f; });
    const char* home = std::getenv("HUXLO_HOME");
    std::string path = std::string(home ? home : "/tmp") + "/settled.png";
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(path, 0.05, 5));
    EXPECT_TRUE(done);
    auto png = CGImage::createFromPNGFile(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixelAt(100, 100), (CGPixel{255, 255, 255, 255})) << "the faded view is gone from the frame";
}

}  // namespace
