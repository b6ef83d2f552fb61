/*
 * Checks view geometry, hierarchy, hit testing, layout and device settings by building small view
 * trees, changing them and comparing the result with values worked out by hand. Where a test has a
 * table, one loop applies its rows and prints the row's name or version on failure. The
 * autoresizing table builds fresh views per row, but the conversion and hit-test tables reuse one
 * tree, so their setups add up and the row order matters. Exact equality is used where the
 * arithmetic gives whole numbers; results that pass through transforms or conversions are compared
 * with a small tolerance.
 */
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIView.h"

#include <cmath>

namespace {

// Compares the four components separately with an absolute, strict tolerance. It is needed after a
// rotation by M_PI / 2, whose cosine is a tiny non-zero number in floating point, so exact
// equality could fail. A NaN in either rectangle makes a comparison false, so a broken frame
// cannot pass as a match.
bool sameRect(CGRect a, CGRect b, double eps = 1e-6) {
    return std::fabs(a.origin.x - b.origin.x) < eps && std::fabs(a.origin.y - b.origin.y) < eps &&
           std::fabs(a.size.width - b.size.width) < eps && std::fabs(a.size.height - b.size.height) < eps;
}

class ViewGeometryTest : public UIKitTest {};

TEST_F(ViewGeometryTest, FrameBoundsAndCenterStayConsistent) {
    auto v = UIView::create(CGRectMake(10, 20, 100, 50));
    EXPECT_EQ(v->bounds(), CGRectMake(0, 0, 100, 50));
    // The centre is origin plus half the size: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45. Setting the
    // centre to (100, 100) below runs this backwards, giving the origin (50, 75).
    EXPECT_EQ(v->center(), CGPointMake(60, 45));
    v->setCenter({100, 100});
    EXPECT_EQ(v->frame(), CGRectMake(50, 75, 100, 50));
    v->setBounds(CGRectMake(5, 5, 40, 20));
    // The centre stays; the frame shrinks around it; the bounds origin does not move the frame.
    EXPECT_EQ(v->frame(), CGRectMake(80, 90, 40, 20));
    // A transform turns the frame into the bounding box of the turned bounds.
    v->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
    // The 40 x 20 bounds turned a quarter become 20 x 40 around the fixed centre (100, 100), so
    // the origin is (100 - 10, 100 - 20) = (90, 80).
    EXPECT_TRUE(sameRect(v->frame(), CGRectMake(90, 80, 20, 40))) << NSStringFromCGRect(v->frame());
    // This replaces the rotation rather than adding to it: the frame is 80 x 40 about (100, 100),
    // with no quarter turn left. The bounds size stays 40 x 20 because a transform affects only
    // the frame.
    v->setTransform(CGAffineTransformMakeScale(2, 2));
    EXPECT_TRUE(sameRect(v->frame(), CGRectMake(60, 80, 80, 40)));
    EXPECT_EQ(v->bounds().size, CGSizeMake(40, 20));
}

struct AutoresizeCase {
    const char* name;
    unsigned mask;
    CGRect child;
    CGSize newParent;
    CGRect expected;
};

// The change in parent size goes to the flexible parts of an axis, and fixed parts keep their
// length. With one flexible part it takes everything: the width row gets 100 + (300 - 200) = 200.
// With both side margins flexible, the extra 100 is split in proportion to the old margins, 20 on
// the left and 80 on the right, so the left margin becomes 20 + 20 = 40.
TEST_F(ViewGeometryTest, AutoresizingMasksFollowTheSuperviewSize) {
    // Parent 200 x 100 grows to the new size; the child starts at (20, 10, 100, 50).
    const AutoresizeCase cases[] = {
        {"none", UIViewAutoresizingNone, CGRectMake(20, 10, 100, 50), {300, 200}, CGRectMake(20, 10, 100, 50)},
        {"flexible width", UIViewAutoresizingFlexibleWidth, CGRectMake(20, 10, 100, 50), {300, 200},
         CGRectMake(20, 10, 200, 50)},
        {"flexible height", UIViewAutoresizingFlexibleHeight, CGRectMake(20, 10, 100, 50), {300, 200},
         CGRectMake(20, 10, 100, 150)},
        {"flexible left margin", UIViewAutoresizingFlexibleLeftMargin, CGRectMake(20, 10, 100, 50), {300, 200},
         CGRectMake(120, 10, 100, 50)},
        {"flexible top margin", UIViewAutoresizingFlexibleTopMargin, CGRectMake(20, 10, 100, 50), {300, 200},
         CGRectMake(20, 110, 100, 50)},
        {"both margins share by size", UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin,
         CGRectMake(20, 10, 100, 50), {300, 100}, CGRectMake(40, 10, 100, 50)},
        {"width and height", UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight,
         CGRectMake(0, 0, 200, 100), {320, 480}, CGRectMake(0, 0, 320, 480)},
        {"shrinking", UIViewAutoresizingFlexibleWidth, CGRectMake(20, 10, 100, 50), {150, 100},
         CGRectMake(20, 10, 50, 50)},
    };
    for (auto& c : cases) {
        auto parent = UIView::create(CGRectMake(0, 0, 200, 100));
        auto child = UIView::create(c.child);
        child->setAutoresizingMask(UIViewAutoresizing(c.mask));
        // The child has to be attached while the parent is still 200 x 100, since the resize that
        // follows is what triggers autoresizing and the old size is the base for the difference.
        parent->addSubview(child);
        parent->setFrame(CGRectMake(0, 0, c.newParent.width, c.newParent.height));
        EXPECT_TRUE(sameRect(child->frame(), c.expected)) << c.name << ": " << NSStringFromCGRect(child->frame());
    }
}

TEST_F(ViewGeometryTest, AutoresizingIsOffWhenTheSuperviewSaysSo) {
    auto parent = UIView::create(CGRectMake(0, 0, 200, 100));
    auto child = UIView::create(CGRectMake(0, 0, 200, 100));
    child->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    parent->addSubview(child);
    parent->setAutoresizesSubviews(false);
    parent->setFrame(CGRectMake(0, 0, 400, 100));
    // With the parent's flag on, the flexible width would have grown to 400. The parent's flag
    // overrides the child's mask.
    EXPECT_EQ(child->frame().size.width, 200);
}

// Plain offsets add up: x is 10 + 30 + 5 + 1 = 46 and y is 20 + 40 + 5 + 2 = 67. A bounds origin
// of y = 10 is subtracted, giving 57. For the scale row, c's origin lies (-45, -45) from b's
// centre, doubled to (-90, -90); b's centre in a is (80, 90), so the point is (-10, 0) in a and
// (0, 20) in the window.
TEST_F(ViewGeometryTest, PointsConvertBetweenViewsThroughOffsetsBoundsAndTransforms) {
    auto window = makeWindow();
    auto a = UIView::create(CGRectMake(10, 20, 200, 200));
    auto b = UIView::create(CGRectMake(30, 40, 100, 100));
    auto c = UIView::create(CGRectMake(5, 5, 50, 50));
    window->addSubview(a);
    a->addSubview(b);
    b->addSubview(c);
    struct Case {
        const char* name;
        std::function<void()> setup;
        CGPoint inC;
        CGPoint inWindow;
    } cases[] = {
        {"plain offsets", [] {}, {1, 2}, {46, 67}},
        {"bounds origin scrolls content", [&] { b->setBounds(CGRectMake(0, 10, 100, 100)); }, {1, 2}, {46, 57}},
        {"scale about the centre", [&] {
             // Undoes the scrolled bounds origin left by the previous row, which would otherwise
             // shift the scaled result.
             b->setBounds(CGRectMake(0, 0, 100, 100));
             b->setTransform(CGAffineTransformMakeScale(2, 2));
         },
         {0, 0}, {0, 20}},
    };
    for (auto& k : cases) {
        k.setup();
        // A null view stands for the window's coordinates, in both directions. Converting the
        // result back must return the starting point, which checks that the inverse transform is
        // applied too.
        CGPoint w = c->convertPointToView(k.inC, nullptr);
        EXPECT_NEAR(w.x, k.inWindow.x, 1e-6) << k.name;
        EXPECT_NEAR(w.y, k.inWindow.y, 1e-6) << k.name;
        CGPoint back = c->convertPointFromView(w, nullptr);
        EXPECT_NEAR(back.x, k.inC.x, 1e-6) << k.name;
        EXPECT_NEAR(back.y, k.inC.y, 1e-6) << k.name;
        // Converts from c straight to its ancestor a, then compares with the route through the
        // window, so both routes must agree on the same point.
        CGPoint viaA = a->convertPointFromView(k.inC, c.get());
        CGPoint expectA = window->convertPointToView(k.inWindow, a.get());
        EXPECT_NEAR(viaA.x, expectA.x, 1e-6) << k.name;
        EXPECT_NEAR(viaA.y, expectA.y, 1e-6) << k.name;
    }
    // The doubling from the last row is still in force. The corner (0, 0) is (-50, -50) from b's
    // centre, so it lands at (80 - 100, 90 - 100) = (-20, -10), and the 10 x 10 size becomes 20 x
    // 20.
    CGRect r = b->convertRectToView(CGRectMake(0, 0, 10, 10), a.get());
    EXPECT_TRUE(sameRect(r, CGRectMake(-20, -10, 20, 20))) << NSStringFromCGRect(r);
}

// In window coordinates inner covers 60 to 80 on both axes, so (65, 65) reaches it through back
// and front. Rejecting front also rejects inner, which is why those rows expect back. In the last
// row inner moves to x 170 to 190, beyond front's right edge at 150; the point (175, 55) is inside
// inner but outside front, so the search never descends to it.
TEST_F(ViewGeometryTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
    auto window = makeWindow();
    auto back = UIView::create(CGRectMake(0, 0, 200, 200));
    auto front = UIView::create(CGRectMake(50, 50, 100, 100));
    auto inner = UIView::create(CGRectMake(10, 10, 20, 20));
    window->addSubview(back);
    back->addSubview(front);
    front->addSubview(inner);
    struct Case {
        const char* name;
        std::function<void()> setup;
        CGPoint point;
        // A plain pointer used only for comparison; the shared pointers above keep the views alive
        // through the loop.
        UIView* expected;
    } cases[] = {
        {"deepest view", [] {}, {65, 65}, inner.get()},
        {"front view outside the inner one", [] {}, {100, 100}, front.get()},
        {"back view", [] {}, {10, 10}, back.get()},
        {"outside everything", [] {}, {300, 300}, window.get()},
        {"hidden front falls through", [&] { front->setHidden(true); }, {65, 65}, back.get()},
        {"alpha below 0.01 falls through", [&] {
             // Each setup first reverses the previous row's change, so that only one reason for
             // skipping front is active at a time.
             front->setHidden(false);
             front->setAlpha(0.005);
         },
         {65, 65}, back.get()},
        {"alpha 0.01 still takes touches", [&] { front->setAlpha(0.01); }, {65, 65}, inner.get()},
        {"non-interactive front takes its subviews with it", [&] {
             front->setAlpha(1);
             front->setUserInteractionEnabled(false);
         },
         {65, 65}, back.get()},
        {"a subview outside its superview is not hit", [&] {
             front->setUserInteractionEnabled(true);
             inner->setFrame(CGRectMake(120, 0, 20, 20));
         },
         {175, 55}, back.get()},
    };
    for (auto& c : cases) {
        c.setup();
        auto hit = window->hitTestWithEvent(c.point, nullptr);
        EXPECT_EQ(hit.get(), c.expected) << c.name;
    }
}

TEST_F(ViewGeometryTest, SubviewOrderOperations) {
    auto parent = UIView::create(CGRectMake(0, 0, 10, 10));
    auto a = UIView::create(), b = UIView::create(), c = UIView::create(), d = UIView::create();
    a->setTag(1);
    b->setTag(2);
    c->setTag(3);
    d->setTag(4);
    // Returns the tags from back to front and also checks that the layer tree has the same order.
    // Sublayers that belong to no subview are ignored, while a missing or misplaced view layer
    // makes the strings differ.
    auto order = [&] {
        std::string s;
        for (auto& v : parent->subviews()) s += std::to_string(v->tag());
        std::string layers;
        for (auto& l : parent->layer()->sublayers())
            for (auto& v : parent->subviews())
                if (v->layer() == l) layers += std::to_string(v->tag());
        EXPECT_EQ(s, layers) << "layer order follows subview order";
        return s;
    };
    parent->addSubview(a);
    parent->addSubview(b);
    parent->addSubview(c);
    EXPECT_EQ(order(), "123");
    parent->insertSubviewAtIndex(d, 1);
    EXPECT_EQ(order(), "1423");
    parent->bringSubviewToFront(a);
    EXPECT_EQ(order(), "4231");
    parent->sendSubviewToBack(c);
    EXPECT_EQ(order(), "3421");
    // The view is taken out before its new place is found: removing 3 from 3421 leaves 421, and
    // placing it just after 2 gives 4231.
    parent->insertSubviewAboveSubview(c, b);
    EXPECT_EQ(order(), "4231");
    parent->insertSubviewBelowSubview(a, d);
    EXPECT_EQ(order(), "1423");
    parent->exchangeSubviewAtIndexWithSubviewAtIndex(0, 3);
    EXPECT_EQ(order(), "3421");
    parent->addSubview(b);   // adding again moves it to the front
    EXPECT_EQ(order(), "3412");
    d->removeFromSuperview();
    EXPECT_EQ(order(), "312");
    EXPECT_EQ(d->superview(), nullptr);
    EXPECT_EQ(d->layer()->superlayer(), nullptr);
    // Moving a view to another parent takes it out of the first.
    auto other = UIView::create();
    other->addSubview(c);
    EXPECT_EQ(order(), "12");
    EXPECT_EQ(c->superview(), other);
    // A view cannot become its own ancestor's subview.
    c->addSubview(other);
    EXPECT_EQ(other->superview(), nullptr);
}

TEST_F(ViewGeometryTest, ViewWithTagSearchesDepthFirstIncludingItself) {
    auto root = UIView::create();
    auto a = UIView::create(), b = UIView::create(), deep = UIView::create();
    root->setTag(7);
    a->setTag(1);
    b->setTag(2);
    deep->setTag(2);
    root->addSubview(a);
    a->addSubview(deep);
    root->addSubview(b);
    EXPECT_EQ(root->viewWithTag(7), root);
    // Both deep and b carry tag 2. Depth-first order enters a's subtree before reaching b, so deep
    // wins; a level-by-level search would return b.
    EXPECT_EQ(root->viewWithTag(2), deep);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
}

// Records layout passes by tag, so that a test can check how often and in which order views are
// laid out.
class CountingView : public UIView {
public:
    using UIView::UIView;
    int layouts = 0;
    // Not owned and may be null, which turns logging off. Views can share one log to show their
    // relative order, and it must outlive any layout that writes to it.
    std::vector<std::string>* log = nullptr;
    void layoutSubviews() override {
        ++layouts;
        if (log) log->push_back("layout " + std::to_string(tag()));
    }
    // Ignores the proposed size, so sizeToFit has a fixed result to be checked against.
    CGSize sizeThatFits(CGSize) const override { return {42, 17}; }
};

TEST_F(ViewGeometryTest, LayoutRunsOnceForManyRequestsAndParentsFirst) {
    std::vector<std::string> log;
    auto parent = std::make_shared<CountingView>(CGRectMake(0, 0, 100, 100));
    auto child = std::make_shared<CountingView>(CGRectMake(0, 0, 10, 10));
    parent->setTag(1);
    child->setTag(2);
    parent->log = child->log = &log;
    parent->addSubview(child);
    // Flushes the layout still pending from creating and attaching the views; the log is then
    // cleared so that only the requests below are counted.
    parent->layoutIfNeeded();
    log.clear();
    parent->setNeedsLayout();
    parent->setNeedsLayout();
    child->setNeedsLayout();
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout 1", "layout 2"}));
    log.clear();
    parent->layoutIfNeeded();
    EXPECT_TRUE(log.empty());
    // A size change asks for layout by itself.
    parent->setFrame(CGRectMake(0, 0, 120, 100));
    parent->layoutIfNeeded();
    // Only the parent is laid out again, because the child's own size did not change.
    EXPECT_EQ(log, (std::vector<std::string>{"layout 1"}));
    child->sizeToFit();
    EXPECT_EQ(child->frame(), CGRectMake(0, 0, 42, 17));
}

TEST_F(ViewGeometryTest, ResponderChainRunsThroughSuperviewsToTheWindowAndApplication) {
    auto window = makeWindow();
    auto a = UIView::create();
    auto b = UIView::create();
    window->addSubview(a);
    a->addSubview(b);
    // The chain climbs one superview at a time and goes from the window to the application, the
    // same object that sharedApplication returns.
    EXPECT_EQ(b->nextResponder(), a);
    EXPECT_EQ(a->nextResponder(), window);
    EXPECT_EQ(window->nextResponder(), UIApplication::sharedApplication());
    EXPECT_EQ(b->window(), window);
    b->removeFromSuperview();
    EXPECT_EQ(b->window(), nullptr);
}

TEST_F(ViewGeometryTest, DeviceAndScreenFollowTheSettings) {
    auto device = UIDevice::currentDevice();
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPhone);
    EXPECT_EQ(device->systemVersion(), "7.1");
    EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 568));
    EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);
    EXPECT_GE(kCFCoreFoundationVersionNumber(), 847.21);
    // Changing the idiom on the shared device also changes the main screen's bounds and the model
    // name, without creating either anew.
    device->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 768, 1024));
    EXPECT_EQ(device->model(), "iPad");
    struct V {
        const char* version;
        bool ios7, ios703;
    } versions[] = {{"6.1", false, false}, {"7.0", true, false}, {"7.0.3", true, true}, {"7.1", true, true}};
    for (auto& v : versions) {
        device->setSimulatedSystemVersion(v.version);
        // The version number is a function here, so it is read afresh after each simulated
        // version. The two thresholds separate three groups: 6.1 is below both, 7.0 lies between
        // them, and 7.0.3 and 7.1 reach both.
        EXPECT_EQ(kCFCoreFoundationVersionNumber() >= 847.18, v.ios7) << v.version;
        EXPECT_EQ(kCFCoreFoundationVersionNumber() >= 847.21, v.ios703) << v.version;
    }
    // The number follows the version back to the settings' one.
    device->resetToSettings();
    EXPECT_EQ(device->systemVersion(), "7.1");
    EXPECT_DOUBLE_EQ(kCFCoreFoundationVersionNumber(), 847.24);
}

}  // namespace
