/*
 * Builds small view trees in a window, composites them and checks chosen pixels of the resulting
 * cairo surface. A test sets up views with coloured(), asks either the window (compositedSurface)
 * or the shared UIScreenHost (renderFrame, which adds the status bar) for a frame, and probes it
 * with pixelAt in points. Later tests change something between two frames and also read
 * takeCompositeDamage, which hands over the area repainted since it was last taken, so the order
 * of composite, take and change matters. The strongest checks compare a partly repainted frame
 * with the same content painted whole, pixel by pixel. UIScreenHost and UIApplication are shared
 * between tests, so state changed there is put back.
 */
#include "UIKitTestSupport.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIView.h"

#include <chrono>
#include <functional>
#include <filesystem>

namespace {

class RenderingTest : public UIKitTest {};

// The frame is in the coordinates of whichever view it is later added to; the new view has no
// superview yet.
std::shared_ptr<UIView> coloured(CGRect f, UIColorPtr c) {
    auto v = UIView::create(f);
    v->setBackgroundColor(c);
    return v;
}

TEST_F(RenderingTest, WindowSurfaceIsTheScreenAtItsScale) {
    auto w = makeWindow();
    cairo_surface_t* s = w->compositedSurface();
    // The screen is 320 by 568 points at scale 2, hence 640 by 1136 pixels. Probes below are in
    // points: (160, 300) reads pixel (320, 600).
    EXPECT_EQ(cairo_image_surface_get_width(s), 640);
    EXPECT_EQ(cairo_image_surface_get_height(s), 1136);
    EXPECT_TRUE(pixelAt(s, 160, 300).near(255, 255, 255));
}

TEST_F(RenderingTest, BackgroundsAlphaAndHiddenViewsInPixels) {
    auto w = makeWindow();
    auto red = coloured(CGRectMake(10, 10, 50, 50), UIColor::redColor());
    auto half = coloured(CGRectMake(100, 10, 50, 50), UIColor::blackColor());
    // Half of black over white leaves 255 * 0.5 = 127.5, which the table expects as 128.
    half->setAlpha(0.5);
    auto hidden = coloured(CGRectMake(200, 10, 50, 50), UIColor::blueColor());
    hidden->setHidden(true);
    w->addSubview(red);
    w->addSubview(half);
    w->addSubview(hidden);
    cairo_surface_t* s = w->compositedSurface();
    // Probes are in window points. The red view spans 10 to 60, so 59.5 falls on pixel 119, the
    // last one inside it at scale 2; an edge rounded the wrong way would fail there.
    struct Case {
        const char* name;
        CGPoint p;
        Pixel expected;
    } cases[] = {
        {"inside the red view", {30, 30}, {255, 0, 0, 255}},
        {"just outside it", {5, 5}, {255, 255, 255, 255}},
        {"last point inside", {59.5, 59.5}, {255, 0, 0, 255}},
        {"black at half alpha over white", {120, 30}, {128, 128, 128, 255}},
        {"hidden view not drawn", {220, 30}, {255, 255, 255, 255}},
    };
    for (auto& c : cases) {
        Pixel p = pixelAt(s, c.p.x, c.p.y);
        // The last argument is the tolerance for each colour channel; 3 absorbs the rounding of
        // blended colours.
        EXPECT_TRUE(p.near(c.expected.r, c.expected.g, c.expected.b, c.expected.a, 3)) << c.name << " " << p.str();
    }
}

// The danger tested is leaving out the parent's background on the belief that a child hides it. A
// case alters the default tree, red parent exactly under blue child, and probes the place where a
// wrong belief would show.
TEST_F(RenderingTest, WhatAnOpaqueSubviewCoversIsLeftUnpaintedAndNothingElse) {
    // A red parent under a child that may or may not cover it: wherever the child does not paint
    // opaquely the parent's red (or what the parent draws over its child) must still show.
    struct Case {
        const char* what;
        // Runs once the tree is already in the window, so it changes attached views just as a
        // program would.
        std::function<void(UIView& parent, UIView& child)> setUp;
        // In window points. The parent sits at (10, 10), so the probe (11, 11) is point (1, 1) of
        // the child. With corner radius 20 that is about 26.9 from the corner's centre at (20,
        // 20), so outside the curve; turned by 0.3 about its middle the child misses that point
        // too.
        CGPoint probe;
        Pixel expected;
    } cases[] = {
        {"a covering child shows", [](UIView&, UIView&) {}, {60, 60}, {0, 0, 255, 255}},
        {"a see-through child", [](UIView&, UIView& c) { c.setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0, 0, 1, 0.5)); },
         {60, 60}, {128, 0, 128, 255}},
        {"a half-transparent child", [](UIView&, UIView& c) { c.setAlpha(0.5); }, {60, 60}, {128, 0, 128, 255}},
        {"a child with round corners", [](UIView&, UIView& c) { c.layer()->setCornerRadius(20); }, {11, 11}, {255, 0, 0, 255}},
        {"a child turned", [](UIView&, UIView& c) { c.setTransform(CGAffineTransformMakeRotation(0.3)); }, {11, 11}, {255, 0, 0, 255}},
        {"a child moved aside", [](UIView&, UIView& c) { c.setFrame(CGRectMake(30, 0, 100, 100)); }, {15, 60}, {255, 0, 0, 255}},
        {"a colourless child whose own child covers it", [](UIView&, UIView& c) {
             // With no colour of its own the child paints nothing, so covering has to be found one
             // level deeper, in the grandchild.
             c.setBackgroundColor(nullptr);
             c.addSubview(coloured(CGRectMake(0, 0, 100, 100), UIColor::greenColor()));
         }, {60, 60}, {0, 255, 0, 255}},
        {"a colourless child whose own child leaves a band", [](UIView&, UIView& c) {
             c.setBackgroundColor(nullptr);
             // The green ends at 80 of 100. The probe at y 100 is 90 inside the parent, in the
             // band that nothing covers.
             c.addSubview(coloured(CGRectMake(0, 0, 100, 80), UIColor::greenColor()));
         }, {60, 100}, {255, 0, 0, 255}},
        {"a colourless child whose own child is see-through", [](UIView&, UIView& c) {
             c.setBackgroundColor(nullptr);
             auto g = coloured(CGRectMake(0, 0, 100, 100), UIColor::greenColor());
             // Here the red must be painted, because half green over it gives (128, 128, 0).
             g->setAlpha(0.5);
             c.addSubview(g);
         }, {60, 60}, {128, 128, 0, 255}},
        {"a hidden child", [](UIView&, UIView& c) { c.setHidden(true); }, {60, 60}, {255, 0, 0, 255}},
        {"a child fading", [](UIView&, UIView& c) { UIView::animateWithDurationAnimations(1, [&] { c.setAlpha(0.5); }); },
         {60, 60}, {0, 0, 255, 255}},
        {"the parent's border over it", [](UIView& p, UIView&) {
             // The border is drawn after the children, so the blue child does not hide it. The
             // probe at x 11 is 1 point inside the parent, within the 4 point border.
             p.layer()->setBorderWidth(4);
             p.layer()->setBorderColor(UIColor::greenColor());
         }, {11, 60}, {0, 255, 0, 255}},
        {"a clipping parent's earlier child under it", [](UIView& p, UIView& c) {
             p.setClipsToBounds(true);
             // Index 0 puts the black view beneath the blue child, which then covers both it and
             // the parent.
             p.insertSubviewAtIndex(coloured(CGRectMake(0, 0, 50, 50), UIColor::blackColor()), 0);
         }, {20, 20}, {0, 0, 255, 255}},
        {"a clipping parent's later child over it", [](UIView& p, UIView&) {
             p.setClipsToBounds(true);
             // Added last, so it lies over the blue child; its 50 by 50 square holds the probe,
             // which is point (10, 10) of the parent.
             p.addSubview(coloured(CGRectMake(0, 0, 50, 50), UIColor::blackColor()));
         }, {20, 20}, {0, 0, 0, 255}},
        {"children stacked over it with a gap between", [](UIView& p, UIView& c) {
             // The two children cover 0 to 45 and 55 to 100. The probe at y 60 is 50 inside the
             // parent, in the 10 point gap, so adding up their heights or taking the rectangle
             // around both would be wrong.
             c.setFrame(CGRectMake(0, 0, 100, 45));
             p.addSubview(coloured(CGRectMake(0, 55, 100, 45), UIColor::greenColor()));
         }, {60, 60}, {255, 0, 0, 255}},
        {"children stacked over it, one narrower", [](UIView& p, UIView& c) {
             c.setFrame(CGRectMake(0, 0, 100, 50));
             // Only 90 of the parent's 100 points wide: the probe at x 105 is 95 inside the
             // parent, right of the green.
             p.addSubview(coloured(CGRectMake(0, 50, 90, 50), UIColor::greenColor()));
         }, {105, 90}, {255, 0, 0, 255}},
        {"children stacked over it, one see-through", [](UIView& p, UIView& c) {
             c.setFrame(CGRectMake(0, 0, 100, 50));
             auto g = coloured(CGRectMake(0, 50, 100, 50), UIColor::greenColor());
             // The two children tile the parent exactly, but the lower one lets half of the red
             // through.
             g->setAlpha(0.5);
             p.addSubview(g);
         }, {60, 90}, {128, 128, 0, 255}},
        {"children stacked over it, overlapping, the later on top", [](UIView& p, UIView& c) {
             c.setFrame(CGRectMake(0, 0, 100, 60));
             // Both children hold the probe, 50 inside the parent, since they overlap from 40 to
             // 60; the later one must win.
             p.addSubview(coloured(CGRectMake(0, 40, 100, 60), UIColor::greenColor()));
         }, {60, 60}, {0, 255, 0, 255}},
        {"children stacked over it, a corner of the parent left", [](UIView& p, UIView& c) {
             c.setFrame(CGRectMake(0, 0, 100, 50));
             // The lower child stops at 95, and the probe at y 108 is 98 inside the parent, in the
             // strip of 5 points left over.
             p.addSubview(coloured(CGRectMake(0, 50, 100, 45), UIColor::greenColor()));
         }, {60, 108}, {255, 0, 0, 255}},
        {"an earlier child reaching out of a parent that does not clip", [](UIView& p, UIView&) {
             // This child spans x -10 to 30 in the window. The probe at x 5 lies left of the
             // parent, so the blue child covering the parent's bounds must not cause the part
             // outside them to be dropped.
             p.insertSubviewAtIndex(coloured(CGRectMake(-20, 0, 40, 40), UIColor::blackColor()), 0);
         }, {5, 20}, {0, 0, 0, 255}},
    };
    for (auto& c : cases) {
        // A new window and tree for each case, so no cached drawing or changed property carries
        // over to the next one.
        auto w = makeWindow();
        auto parent = coloured(CGRectMake(10, 10, 100, 100), UIColor::redColor());
        auto child = coloured(CGRectMake(0, 0, 100, 100), UIColor::blueColor());
        parent->addSubview(child);
        w->addSubview(parent);
        // No time is advanced between this and the composite. In the fading case the model's alpha
        // is therefore already 0.5 while the animation still stands at its start, alpha 1, and
        // full blue is expected.
        c.setUp(*parent, *child);
        Pixel p = pixelAt(w->compositedSurface(), c.probe.x, c.probe.y);
        EXPECT_TRUE(p.near(c.expected.r, c.expected.g, c.expected.b, c.expected.a, 3)) << c.what << " " << p.str();
        w->setHidden(true);
    }
}

TEST_F(RenderingTest, TheStatusBarFollowsItsStyleOrientationAndVisibility) {
    // The bar is drawn once for its look and copied onto each frame: a change of its style, its
    // side of the screen or whether it shows must reach the next frame.
    auto& host = UIScreenHost::shared();
    auto app = UIApplication::sharedApplication();
    auto w = makeWindow();
    w->setBackgroundColor(UIColor::blueColor());
    const CGPoint battery{300, 10}, turnedBattery{10, 20.5};   // the battery's middle, upright and turned left
    // The steps build on one another: each starts from the style, orientation and visibility that
    // the one before it left.
    struct Step {
        const char* what;
        std::function<void()> change;
        CGPoint probe;
        Pixel expected;
    } steps[] = {
        {"dark on the window", [&] { app->setStatusBarStyle(UIStatusBarStyleDefault); }, battery, {0, 0, 0, 255}},
        {"light", [&] { app->setStatusBarStyle(UIStatusBarStyleLightContent); }, battery, {255, 255, 255, 255}},
        {"dark again", [&] { app->setStatusBarStyle(UIStatusBarStyleDefault); }, battery, {0, 0, 0, 255}},
        {"turned to the left side", [&] { app->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft); }, turnedBattery,
         {0, 0, 0, 255}},
        {"gone from the top", [] {}, battery, {0, 0, 255, 255}},
        {"upright again", [&] { app->setStatusBarOrientation(UIInterfaceOrientationPortrait); }, battery, {0, 0, 0, 255}},
        {"hidden", [&] { app->setStatusBarHidden(true); }, battery, {0, 0, 255, 255}},
    };
    for (auto& step : steps) {
        // The step "gone from the top" changes nothing. It probes the battery's upright place
        // after the turn, where the window's blue must have returned.
        step.change();
        Pixel p = pixelAt(host.renderFrame(), step.probe.x, step.probe.y);
        EXPECT_TRUE(p.near(step.expected.r, step.expected.g, step.expected.b, step.expected.a, 3)) << step.what << " " << p.str();
    }
    // The application object outlives the test, so the bar is shown again here; the steps have
    // already ended on the default style and portrait.
    app->setStatusBarHidden(false);
    w->setHidden(true);
}

TEST_F(RenderingTest, TheScreenBeneathAColourlessWindowShowsWhereItsViewsDoNotPaint) {
    auto& host = UIScreenHost::shared();
    auto w = UIWindow::create();
    // Without a colour the window paints nothing itself, so whatever its views leave open shows
    // the screen's own ground.
    w->setBackgroundColor(nullptr);
    w->makeKeyAndVisible();
    auto root = UIView::create(w->bounds());
    w->addSubview(root);
    auto cover = coloured(root->bounds(), UIColor::blueColor());
    root->addSubview(cover);
    EXPECT_TRUE(pixelAt(host.renderFrame(), 160, 300).near(0, 0, 255, 255, 3)) << "the views cover the screen";
    // Half see-through: the black beneath every window shows through it.
    cover->setAlpha(0.5);
    // Half of blue 255 over black gives 128 with no red or green. A white ground would have given
    // (128, 128, 255) instead.
    EXPECT_TRUE(pixelAt(host.renderFrame(), 160, 300).near(0, 0, 128, 255, 3)) << pixelAt(host.renderFrame(), 160, 300).str();
    cover->setAlpha(1);
    // The view now starts at y 100, leaving the strip above it to nobody. Unless the screen clears
    // that strip, the blue of the earlier frames would remain at the probe, y 50.
    cover->setFrame(CGRectMake(0, 100, 320, 468));
    Pixel above = pixelAt(host.renderFrame(), 160, 50);
    EXPECT_TRUE(above.near(0, 0, 0, 255, 3)) << "above the view the screen is black, not what a frame before left there " << above.str();
    w->setHidden(true);
}

TEST_F(RenderingTest, ALayerDrawnAgainAtTheSameSizeShowsOnlyWhatItDrawsNow) {
    // A view that fills itself once, then only its left half: the right half must show what is
    // beneath it again, not the first drawing.
    class HalfView : public UIView {
    public:
        using UIView::UIView;
        // Changing this does not ask for a redraw; setNeedsDisplay must follow.
        bool whole = true;
        void drawRect(CGRect rect) override {
            auto ctx = UIGraphicsGetCurrentContext();
            ctx->setFillColorRGB(1, 0, 0, 1);
            ctx->fillRect(whole ? rect : CGRectMake(0, 0, rect.size.width / 2, rect.size.height));
        }
    };
    auto w = makeWindow();
    auto v = std::make_shared<HalfView>(CGRectMake(10, 10, 100, 100));
    // Not opaque and with a clear background, so pixels that drawRect leaves alone are see-through
    // and old contents of a reused surface would be visible.
    v->setOpaque(false);
    v->setBackgroundColor(UIColor::clearColor());
    w->addSubview(v);
    EXPECT_TRUE(pixelAt(w->compositedSurface(), 90, 60).near(255, 0, 0, 255, 3));
    v->whole = false;
    v->setNeedsDisplay();
    cairo_surface_t* s = w->compositedSurface();
    // The view starts at x 10, so x 30 is 20 inside it, in the left half that is still filled, and
    // x 90 is 80 inside it, in the right half.
    EXPECT_TRUE(pixelAt(s, 30, 60).near(255, 0, 0, 255, 3)) << pixelAt(s, 30, 60).str();
    EXPECT_TRUE(pixelAt(s, 90, 60).near(255, 255, 255, 255, 3)) << "the first drawing is gone " << pixelAt(s, 90, 60).str();
    w->setHidden(true);
}

TEST_F(RenderingTest, AViewWithNothingToDrawKeepsNoSurfaceUntilItDrawsAndThenShowsIt) {
    // A container redrawn again and again (a row's cell as the list reuses it) keeps no surface
    // of its own; a view that had nothing to draw and then has shows its new drawing at once.
    class SometimesView : public UIView {
    public:
        using UIView::UIView;
        // Chooses between a view that leaves drawRect to its base class and one that fills its
        // rectangle; a change takes effect with the next setNeedsDisplay.
        bool draws = false;
        // Counts calls of drawRect, including those that draw nothing.
        int asked = 0;
        void drawRect(CGRect rect) override {
            ++asked;
            if (!draws) return UIView::drawRect(rect);   // nothing of its own
            auto ctx = UIGraphicsGetCurrentContext();
            ctx->setFillColorRGB(0, 0, 1, 1);
            ctx->fillRect(rect);
        }
    };
    auto w = makeWindow();
    auto container = UIView::create(CGRectMake(0, 0, 200, 100));
    auto v = std::make_shared<SometimesView>(CGRectMake(10, 10, 100, 50));
    // With no background to paint either, drawRect is the one thing that could give this view a
    // reason for a surface.
    v->setOpaque(false);
    v->setBackgroundColor(UIColor::clearColor());
    w->addSubview(container);
    w->addSubview(v);
    for (int i = 0; i < 3; ++i) {
        // Both are marked dirty in each round. The container uses the plain UIView drawing and the
        // other view an override that passes on to it; neither may end up with a surface.
        container->setNeedsDisplay();
        v->setNeedsDisplay();
        cairo_surface_t* s = w->compositedSurface();
        EXPECT_EQ(container->layer()->backingStore(), nullptr) << "redraw " << i;
        EXPECT_EQ(v->layer()->backingStore(), nullptr) << "redraw " << i;
        EXPECT_TRUE(pixelAt(s, 50, 30).near(255, 255, 255, 255, 3)) << pixelAt(s, 50, 30).str();
    }
    // Having no surface must not be taken for "not drawn yet", which would call drawRect on frames
    // that did not ask for it, nor may it stop later requests from getting through.
    EXPECT_EQ(v->asked, 3) << "asked once a redraw";
    v->draws = true;
    v->setNeedsDisplay();
    cairo_surface_t* s = w->compositedSurface();
    // The pointer is checked first because without a surface the pixel check after it would tell
    // nothing new.
    ASSERT_NE(v->layer()->backingStore(), nullptr);
    EXPECT_TRUE(pixelAt(s, 50, 30).near(0, 0, 255, 255, 3)) << "the new drawing shows " << pixelAt(s, 50, 30).str();
    v->draws = false;
    v->setNeedsDisplay();
    s = w->compositedSurface();
    // Going back to drawing nothing must give the surface up, not merely clear it.
    EXPECT_EQ(v->layer()->backingStore(), nullptr);
    EXPECT_TRUE(pixelAt(s, 50, 30).near(255, 255, 255, 255, 3)) << "the old drawing is gone " << pixelAt(s, 50, 30).str();
    w->setHidden(true);
}

TEST_F(RenderingTest, AHalfTransparentViewStillShowsItsSubviewsOutsideItsBounds) {
    // A see-through view is drawn as a group; a group with no visible subview is cut to the view,
    // one with subviews keeps everything they draw, also past its bounds.
    auto w = makeWindow();
    // The leaf spans x 10 to 50. Its one subview, placed at 60 to 100, is hidden, so the leaf
    // counts as having no visible subview and may be cut to its bounds.
    auto leaf = coloured(CGRectMake(10, 200, 40, 40), UIColor::blackColor());
    leaf->setAlpha(0.5);
    auto parent = coloured(CGRectMake(100, 200, 40, 40), UIColor::blackColor());
    parent->setAlpha(0.5);
    // Lies at x 150 to 190 in the window, wholly outside its parent, which ends at 140.
    parent->addSubview(coloured(CGRectMake(50, 0, 40, 40), UIColor::redColor()));
    auto gone = coloured(CGRectMake(50, 0, 40, 40), UIColor::blueColor());
    gone->setHidden(true);
    leaf->addSubview(gone);
    w->addSubview(leaf);
    w->addSubview(parent);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 30, 220).near(128, 128, 128)) << pixelAt(s, 30, 220).str();
    EXPECT_TRUE(pixelAt(s, 75, 220).near(255, 255, 255)) << "the hidden subview is not drawn";
    EXPECT_TRUE(pixelAt(s, 120, 220).near(128, 128, 128)) << pixelAt(s, 120, 220).str();
    // The parent's alpha applies to the group as a whole, so red at half over white gives (255,
    // 128, 128) even out here.
    EXPECT_TRUE(pixelAt(s, 170, 220).near(255, 128, 128)) << "the subview past the bounds, at half alpha " << pixelAt(s, 170, 220).str();
}

TEST_F(RenderingTest, CornerRadiusClipsTheBackgroundAndWithClippingTheSubviews) {
    auto w = makeWindow();
    auto clipped = coloured(CGRectMake(20, 100, 80, 80), UIColor::blueColor());
    // The arc's centre is 30 points in from both edges. The probe at (21, 101) is point (1, 1) of
    // the view, about 41 from that centre and so outside the arc; (60, 101) lies on the straight
    // stretch between 30 and 50.
    clipped->layer()->setCornerRadius(30);
    clipped->setClipsToBounds(true);
    clipped->addSubview(coloured(CGRectMake(0, 0, 80, 80), UIColor::redColor()));
    // The second view does not clip, showing that the radius alone rounds the view's own
    // background.
    auto open = coloured(CGRectMake(150, 100, 80, 80), UIColor::blueColor());
    open->layer()->setCornerRadius(30);
    auto sub = coloured(CGRectMake(0, 0, 80, 80), UIColor::greenColor());
    // At alpha 0 the green must leave no trace: the middle stays blue and the corner stays the
    // window's white.
    sub->setAlpha(0);
    open->addSubview(sub);
    w->addSubview(clipped);
    w->addSubview(open);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 21, 101).near(255, 255, 255)) << "the clipped corner shows the window";
    EXPECT_TRUE(pixelAt(s, 60, 140).near(255, 0, 0)) << "the subview inside the rounded rect " << pixelAt(s, 60, 140).str();
    EXPECT_TRUE(pixelAt(s, 60, 101).near(255, 0, 0)) << "the middle of the top edge is inside";
    EXPECT_TRUE(pixelAt(s, 151, 101).near(255, 255, 255)) << "the background keeps off the corner";
    EXPECT_TRUE(pixelAt(s, 190, 140).near(0, 0, 255)) << pixelAt(s, 190, 140).str();
}

TEST_F(RenderingTest, BorderIsDrawnInsideTheBoundsOverTheSubviews) {
    auto w = makeWindow();
    auto v = coloured(CGRectMake(50, 50, 100, 60), UIColor::whiteColor());
    // The view spans x 50 to 150 and y 50 to 110. A 4 point border drawn inward takes x 50 to 54
    // and y 50 to 54, so the probes at 51 and 53 hit it, 55 is past it and 49 is outside the view.
    v->layer()->setBorderWidth(4);
    v->layer()->setBorderColor(UIColor::greenColor());
    v->addSubview(coloured(CGRectMake(0, 0, 100, 60), UIColor::redColor()));
    w->addSubview(v);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 51, 80).near(0, 255, 0)) << pixelAt(s, 51, 80).str();
    EXPECT_TRUE(pixelAt(s, 100, 53).near(0, 255, 0));
    EXPECT_TRUE(pixelAt(s, 55, 80).near(255, 0, 0)) << "inside the border the subview shows";
    EXPECT_TRUE(pixelAt(s, 49, 80).near(255, 255, 255)) << "nothing outside the bounds";
}

// Counts its drawings and fills the left half of the rectangle it is given, so a test can tell a
// drawing used again from a new one, and drawn places from untouched ones.
class DrawingView : public UIView {
public:
    using UIView::UIView;
    int draws = 0;
    // A plain field: assigning it does not mark the view dirty, which the caching test relies on.
    UIColorPtr fill = UIColor::magentaColor();
    void drawRect(CGRect rect) override {
        ++draws;
        fill->setFill();
        UIRectFill(CGRectMake(0, 0, rect.size.width / 2, rect.size.height));
    }
};

TEST_F(RenderingTest, DrawRectIsCachedUntilSetNeedsDisplay) {
    auto w = makeWindow();
    auto v = std::make_shared<DrawingView>(CGRectMake(0, 200, 100, 40));
    w->addSubview(v);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_EQ(v->draws, 1);
    EXPECT_TRUE(pixelAt(s, 10, 210).near(255, 0, 255));
    EXPECT_TRUE(pixelAt(s, 90, 210).near(255, 255, 255)) << "the right half is not drawn";
    // With a size of 100 by 40 the new centre puts the frame at (10, 280), so the probe (20, 290)
    // reads the same point (10, 10) of the drawing as (10, 210) did before.
    v->setCenter({60, 300});   // moving composites the cached drawing again, without drawing
    s = w->compositedSurface();
    EXPECT_EQ(v->draws, 1);
    EXPECT_TRUE(pixelAt(s, 20, 290).near(255, 0, 255));
    v->fill = UIColor::cyanColor();
    s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 20, 290).near(255, 0, 255)) << "not redrawn without being asked";
    v->setNeedsDisplay();
    s = w->compositedSurface();
    EXPECT_EQ(v->draws, 2);
    EXPECT_TRUE(pixelAt(s, 20, 290).near(0, 255, 255));
    // Without the redraw content mode a size change stretches the old drawing.
    v->setBounds(CGRectMake(0, 0, 200, 40));
    w->compositedSurface();
    EXPECT_EQ(v->draws, 2);
    // Must be set before the bounds change, since it is the size change under this mode that asks
    // for a new drawing. Both changes land in one frame and cost one drawing.
    v->setContentMode(UIViewContentModeRedraw);
    v->setBounds(CGRectMake(0, 0, 100, 40));
    w->compositedSurface();
    EXPECT_EQ(v->draws, 3);
}

// Fills its bounds with its colour and remembers the rectangles it was asked to draw.
class PaintingView : public UIView {
public:
    using UIView::UIView;
    // In order of drawing and in the view's own coordinates; the size is the number of drawings so
    // far.
    std::vector<CGRect> asked;
    UIColorPtr fill = UIColor::magentaColor();
    void drawRect(CGRect rect) override {
        asked.push_back(rect);
        fill->setFill();
        // Fills all of the bounds and not just the rectangle given, so whatever keeps its old
        // colour was protected by the clip and not by this method.
        UIRectFill(bounds());
    }
};

TEST_F(RenderingTest, APartRedrawnKeepsTheRestOfTheCachedDrawing) {
    auto w = makeWindow();
    auto v = std::make_shared<PaintingView>(CGRectMake(0, 100, 200, 100));
    w->addSubview(v);
    cairo_surface_t* s = w->compositedSurface();
    ASSERT_EQ(v->asked.size(), 1u);
    EXPECT_EQ(v->asked[0], CGRectMake(0, 0, 200, 100));
    // Throws away the first frame's damage, which covers the whole window, so that the next call
    // reports the partial redraw alone.
    w->takeCompositeDamage();
    // Two parts asked for before the next frame: one drawing of both, clipped to them; the rest
    // keeps the old colour although the view would paint it anew.
    v->fill = UIColor::cyanColor();
    // The left edge, 10.3, is pixel 20.6 at scale 2 and is moved out to pixel 20, which is 10
    // points. With the second rectangle the union reaches x 60 and y 50, giving (10, 10, 50, 40).
    v->setNeedsDisplayInRect(CGRectMake(10.3, 10, 20, 20));
    v->setNeedsDisplayInRect(CGRectMake(50, 40, 10, 10));
    s = w->compositedSurface();
    ASSERT_EQ(v->asked.size(), 2u);
    EXPECT_EQ(v->asked[1], CGRectMake(10, 10, 50, 40)) << "their union, grown to whole pixels";
    const CGRect damage = w->takeCompositeDamage();
    // The same rectangle in window coordinates: the view starts at y 100, so the part's y of 10
    // becomes 110. The limit below leaves one point to spare in width and height.
    EXPECT_TRUE(CGRectContainsRect(damage, CGRectMake(10, 110, 50, 40)));
    EXPECT_LE(damage.size.width * damage.size.height, 51.0 * 41.0) << "the window paints again only the part redrawn";
    EXPECT_TRUE(pixelAt(s, 20, 120).near(0, 255, 255));
    // Point (55, 45) of the view, inside the second of the two requested rectangles.
    EXPECT_TRUE(pixelAt(s, 55, 145).near(0, 255, 255));
    EXPECT_TRUE(pixelAt(s, 150, 180).near(255, 0, 255)) << "outside the part";
    EXPECT_TRUE(pixelAt(s, 5, 105).near(255, 0, 255));
    // A whole redraw asked for as well wins; so does a part once the size changed.
    v->fill = UIColor::yellowColor();
    v->setNeedsDisplay();
    // Asked for after the whole redraw, this small part must not narrow it.
    v->setNeedsDisplayInRect(CGRectMake(0, 0, 5, 5));
    s = w->compositedSurface();
    EXPECT_EQ(v->asked.back(), CGRectMake(0, 0, 200, 100));
    EXPECT_TRUE(pixelAt(s, 150, 180).near(255, 255, 0));
    // The width goes from 200 to 150, so the cached drawing no longer fits and the 5 by 5 part
    // asked for next has to grow to the full new bounds.
    v->setFrame(CGRectMake(0, 100, 150, 100));
    v->setNeedsDisplayInRect(CGRectMake(0, 0, 5, 5));
    w->compositedSurface();
    EXPECT_EQ(v->asked.back(), CGRectMake(0, 0, 150, 100));
    // A part outside the bounds draws nothing.
    const std::size_t draws = v->asked.size();
    // Cut to the bounds this rectangle is empty, so drawRect must not be called, not even with an
    // empty rectangle.
    v->setNeedsDisplayInRect(CGRectMake(400, 400, 10, 10));
    w->compositedSurface();
    EXPECT_EQ(v->asked.size(), draws);
}

TEST_F(RenderingTest, ShapeMaskAndGradientLayers) {
    auto w = makeWindow();
    auto masked = coloured(CGRectMake(0, 0, 100, 100), UIColor::redColor());
    auto circle = CAShapeLayer::layer();
    circle->setFrame(CGRectMake(0, 0, 100, 100));
    circle->setPath(UIBezierPath::bezierPathWithOvalInRect(CGRectMake(0, 0, 100, 100)));
    // The mask's coverage becomes the view's alpha. The probe (3, 3) is about 66 points from the
    // centre (50, 50) of a circle of radius 50, so the red vanishes there.
    masked->layer()->setMask(circle);
    w->addSubview(masked);
    auto gradient = CAGradientLayer::layer();
    gradient->setFrame(CGRectMake(150, 0, 100, 100));
    // With no direction given the two colours run from top to bottom. One point in from either end
    // still mixes in a little of the other colour, hence limits of 240 and 15 instead of exact
    // values.
    gradient->setColors({UIColor::redColor(), UIColor::blueColor()});
    w->layer()->addSublayer(gradient);
    auto stroke = CAShapeLayer::layer();
    stroke->setFrame(CGRectMake(0, 200, 100, 100));
    auto line = UIBezierPath::bezierPath();
    line->moveToPoint({0, 50});
    line->addLineToPoint({100, 50});
    stroke->setPath(line);
    stroke->setFillColor(nullptr);
    stroke->setStrokeColor(UIColor::blackColor());
    stroke->setLineWidth(4);
    // Keeps the first half of the path's length. The line runs from x 0 to 100 at window y 250, so
    // x 25 is stroked and x 75 is not.
    stroke->setStrokeEnd(0.5);
    w->layer()->addSublayer(stroke);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 3, 3).near(255, 255, 255)) << "outside the circle the mask hides the view";
    EXPECT_TRUE(pixelAt(s, 50, 50).near(255, 0, 0));
    Pixel top = pixelAt(s, 200, 1), bottom = pixelAt(s, 200, 99);
    EXPECT_GT(top.r, 240);
    EXPECT_LT(top.b, 15);
    EXPECT_GT(bottom.b, 240);
    EXPECT_LT(bottom.r, 15);
    EXPECT_TRUE(pixelAt(s, 25, 250).near(0, 0, 0)) << "the stroked first half";
    EXPECT_TRUE(pixelAt(s, 75, 250).near(255, 255, 255)) << "strokeEnd 0.5 leaves the second half";
}

// A white view casting a hard black shadow 10 points below itself.
std::shared_ptr<UIView> whiteWithShadowBelow(CGRect frame) {
    auto v = coloured(frame, UIColor::whiteColor());
    v->layer()->setShadowColor(UIColor::blackColor());
    v->layer()->setShadowOpacity(1);
    v->layer()->setShadowOffset({0, 10});
    // No blur: the shadow is a sharp copy of the shape, which lets the tests check it right up to
    // its edges.
    v->layer()->setShadowRadius(0);
    return v;
}

TEST_F(RenderingTest, ShadowFallsBelowAnOpaqueShape) {
    auto w = makeWindow();
    // The view covers y 50 to 100 and its shadow y 60 to 110. Only the strip from 100 to 110 can
    // be seen, so 105 is black, 75 is the view itself and 115 is the window.
    w->addSubview(whiteWithShadowBelow(CGRectMake(50, 50, 100, 50)));
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 100, 105).near(0, 0, 0, 255, 10)) << pixelAt(s, 100, 105).str();
    EXPECT_TRUE(pixelAt(s, 100, 75).near(255, 255, 255)) << "the view covers its own shadow";
    EXPECT_TRUE(pixelAt(s, 100, 115).near(255, 255, 255)) << "nothing past the offset";
}

// On a screen of scale 2 a shadow's edge at half a point is as sharp as the view's own edge: the
// shadow is made at the screen's pixels, not at one pixel a point and stretched.
TEST_F(RenderingTest, AShadowIsMadeAtTheScreensPixels) {
    auto w = makeWindow();
    // The right edge is at 100.5 points, exactly between pixels 200 and 201. The two probes read
    // these two pixels; a shadow made at one pixel a point would smear the half point over both as
    // grey.
    w->addSubview(whiteWithShadowBelow(CGRectMake(50, 50, 50.5, 50)));
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 100.25, 105).near(0, 0, 0, 255, 10)) << "the last pixel inside " << pixelAt(s, 100.25, 105).str();
    EXPECT_TRUE(pixelAt(s, 100.75, 105).near(255, 255, 255, 255, 10)) << "the first outside " << pixelAt(s, 100.75, 105).str();
    w->setHidden(true);
}

TEST_F(RenderingTest, TransformsAndRasterisedSubtrees) {
    auto w = makeWindow();
    auto v = coloured(CGRectMake(100, 100, 20, 20), UIColor::blueColor());
    // Scaling keeps the centre, (110, 110), in place, so the 20 point square grows to 90 to 130
    // and holds the probe (92, 92).
    v->setTransform(CGAffineTransformMakeScale(2, 2));
    w->addSubview(v);
    auto r = coloured(CGRectMake(0, 300, 50, 50), UIColor::greenColor());
    // The view and its subview are drawn into one cached picture and composited from there. The
    // red child fills the left 25 of its 50 points.
    r->layer()->setShouldRasterize(true);
    r->layer()->setRasterizationScale(2);
    auto child = coloured(CGRectMake(0, 0, 25, 50), UIColor::redColor());
    r->addSubview(child);
    w->addSubview(r);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 92, 92).near(0, 0, 255)) << "the scaled view reaches past its frame";
    EXPECT_TRUE(pixelAt(s, 10, 310).near(255, 0, 0));
    EXPECT_TRUE(pixelAt(s, 40, 310).near(0, 255, 0));
    // The child changes, not the rasterised view itself, so the change has to reach the ancestor
    // that holds the cache.
    child->setBackgroundColor(UIColor::blackColor());   // a change inside refreshes the cache
    s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 10, 310).near(0, 0, 0));
}

TEST_F(RenderingTest, RenderInContextAndPNGOutput) {
    // Rendered first while in no window. The origin (300, 300) must play no part, because
    // renderInContext draws in the layer's own coordinates.
    auto v = coloured(CGRectMake(300, 300, 40, 20), UIColor::redColor());
    v->addSubview(coloured(CGRectMake(20, 0, 20, 20), UIColor::blueColor()));
    // Scale 0 stands for the screen's scale, so 40 points become 80 pixels. The image is probed in
    // pixels: x 10 is point 5, in the red, and x 70 is point 35, in the blue half.
    UIGraphicsBeginImageContextWithOptions({40, 20}, false, 0);
    v->layer()->renderInContext(*UIGraphicsGetCurrentContext());
    auto image = UIGraphicsGetCGImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 80);
    EXPECT_EQ(image->pixelAt(10, 10), (CGPixel{255, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt(70, 10), (CGPixel{0, 0, 255, 255}));

    auto w = makeWindow();
    w->addSubview(v);
    std::string path = FileSystem::temporaryDirectory() + "/uikit-window.png";
    ASSERT_TRUE(w->renderToPNG(path));
    auto png = CGImage::createFromPNGFile(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width(), 640);
    // Pixel 610 is point 305, which is 5 points inside the view at (300, 300); in the window,
    // unlike above, the origin counts.
    EXPECT_EQ(png->pixelAt(610, 610), (CGPixel{255, 0, 0, 255}));
    // A file that cannot be written is reported through the return value.
    EXPECT_FALSE(w->renderToPNG("/nonexistent-folder/x.png"));
}

TEST_F(RenderingTest, SnapshotsShowTheViewAsItIs) {
    auto w = makeWindow();
    auto v = coloured(CGRectMake(10, 10, 40, 40), UIColor::redColor());
    v->addSubview(coloured(CGRectMake(20, 20, 20, 20), UIColor::blueColor()));
    w->addSubview(v);
    auto snap = v->snapshotViewAfterScreenUpdates(false);
    EXPECT_EQ(snap->frame(), v->frame());
    // Taking the original out before compositing shows that the snapshot carries its own picture
    // and does not refer back to the live view.
    v->removeFromSuperview();
    // The 40 point snapshot now spans 80 to 120. The probes at 85 and 115 are 5 and 35 inside it,
    // on the red part and on the blue subview that starts at 20.
    snap->setCenter({100, 100});
    w->addSubview(snap);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 85, 85).near(255, 0, 0));
    EXPECT_TRUE(pixelAt(s, 115, 115).near(0, 0, 255));
    EXPECT_TRUE(pixelAt(s, 20, 20).near(255, 255, 255)) << "the original is gone";
}

// The window's pixels after a change, painted over the last frame where things changed, against
// the same tree composited whole in a window of its own.
TEST_F(RenderingTest, AChangeRepaintsOnlyItsPlaceAndTheFrameMatchesAWholeRepaint) {
    // One fixed tree that can be built twice alike. The yellow view overlaps the red one, so
    // repainting a changed place has to bring back neighbours in the right order.
    struct Scene {
        std::shared_ptr<UIWindow> window;
        std::shared_ptr<UIView> box, inner, other;
        Scene() {
            window = UIWindow::create();
            window->setBackgroundColor(UIColor::whiteColor());
            window->makeKeyAndVisible();
            box = coloured(CGRectMake(40, 200, 60, 40), UIColor::redColor());
            // Needed by the case that moves the inner view to x 45 to 75: all beyond the box's 60
            // points must be cut off, in the partial repaint as well.
            box->setClipsToBounds(true);
            inner = coloured(CGRectMake(10, 10, 30, 30), UIColor::blueColor());
            box->addSubview(inner);
            window->addSubview(box);
            other = coloured(CGRectMake(80, 210, 60, 60), UIColor::yellowColor());
            window->addSubview(other);
        }
        // Takes the window off the shared screen when the case ends.
        ~Scene() { window->setHidden(true); }
    };
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
    } cases[] = {
        {"a view moved", [](Scene& s) { s.box->setFrame(CGRectMake(150, 260, 60, 40)); }},
        {"a subview recoloured", [](Scene& s) { s.inner->setBackgroundColor(UIColor::greenColor()); }},
        {"a view taken off", [](Scene& s) { s.box->removeFromSuperview(); }},
        {"a subview taken off", [](Scene& s) { s.inner->removeFromSuperview(); }},
        {"a view hidden", [](Scene& s) { s.other->setHidden(true); }},
        {"a view added", [](Scene& s) { s.window->addSubview(coloured(CGRectMake(200, 400, 30, 30), UIColor::blackColor())); }},
        {"a view brought to the front over another", [](Scene& s) { s.window->bringSubviewToFront(s.box); }},
        {"a subview moved within a clipping view", [](Scene& s) { s.inner->setFrame(CGRectMake(45, 20, 30, 30)); }},
        {"a shadow given",
         [](Scene& s) {
             s.other->layer()->setShadowColor(UIColor::blackColor());
             s.other->layer()->setShadowOpacity(0.8);
             s.other->layer()->setShadowRadius(6);
         }},
        {"a subview faded", [](Scene& s) { s.inner->setAlpha(0.4); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        cairo_surface_t* s = scene.window->compositedSurface();
        // Empties the damage of the first, whole frame; otherwise it would be added to that of the
        // change and the size check would fail.
        scene.window->takeCompositeDamage();
        // A mark far from every view: a frame that repaints only what changed leaves it.
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 0, 1);
        cairo_rectangle(cr, 290, 520, 10, 10);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Tells cairo that the surface's pixels have changed before the compositor uses it again.
        cairo_surface_mark_dirty(s);
        c.change(scene);
        s = scene.window->compositedSurface();
        const CGRect damage = scene.window->takeCompositeDamage();
        EXPECT_FALSE(CGRectIsNull(damage));
        // A quarter of the window is 45440 square points. The moved view, from (40, 200) to (150,
        // 260), needs both its places: the rectangle around them is 170 by 100, or 17000.
        EXPECT_LT(damage.size.width * damage.size.height, 320.0 * 568 / 4) << "a small change repaints a small part";
        EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 0, 255)) << "the rest of the window is not painted again";
        Scene fresh;
        // Applied before this window's first composite, so it has no earlier frame to build on and
        // is painted whole.
        c.change(fresh);
        cairo_surface_t* whole = fresh.window->compositedSurface();
        cairo_surface_flush(s);
        int differing = 0;
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
                // The mark in pixels: 290 to 300 points across are 580 to 600, and 520 to 530 down
                // are 1040 to 1060. It exists in the first window alone.
                if (x >= 580 && x < 600 && y >= 1040 && y < 1060) continue;   // the mark
                // The stride is in bytes and may include padding, so the row is found with byte
                // arithmetic before stepping x whole 32-bit pixels. Both windows have the same
                // size, so one stride serves for both.
                const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * stride) + x;
                const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(whole) + y * stride) + x;
                // Exact equality, with no tolerance: a partial repaint that blends an edge a
                // second time would differ by a few levels and must be caught.
                if (*a != *b) ++differing;
            }
        EXPECT_EQ(differing, 0) << "pixels that differ from the window painted whole";
    }
}

// A view whose look animates where it stands (a fading picture in a scrolling list) is painted
// again in its place each frame and once more after its animation, and nowhere else; one that
// moves while it animates still repaints the window whole.
TEST_F(RenderingTest, AFadeRepaintsOnlyItsPlaceEachFrameAndOnceMoreAfterItEnds) {
    auto w = makeWindow();
    auto box = coloured(CGRectMake(40, 200, 60, 40), UIColor::redColor());
    auto other = coloured(CGRectMake(40, 300, 60, 40), UIColor::blueColor());
    w->addSubview(box);
    w->addSubview(other);
    // Paints the magenta square that survives as long as its place is not repainted.
    auto mark = [&](cairo_surface_t* s) {
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 0, 1);
        cairo_rectangle(cr, 290, 520, 10, 10);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_mark_dirty(s);
    };
    struct Case {
        const char* name;
        double from, to;   // the box's alpha
    } cases[] = {{"fading in", 0, 1}, {"fading out", 1, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set outside an animation, then composited and its damage taken, so that the fade starts
        // from a settled frame.
        box->setAlpha(c.from);
        mark(w->compositedSurface());
        w->takeCompositeDamage();
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(
            0.5, 0, UIViewAnimationOptionCurveLinear, [&] { box->setAlpha(c.to); }, nullptr);
        for (double t : {0.1, 0.25, 0.4}) {
            // The loop's times count from the start of the animation while advance moves on by a
            // difference, so the time before is subtracted: steps of 0.1, 0.15 and 0.15.
            advance(t - (t == 0.1 ? 0 : t == 0.25 ? 0.1 : 0.25));
            cairo_surface_t* s = w->compositedSurface();
            const CGRect damage = w->takeCompositeDamage();
            EXPECT_TRUE(CGRectContainsRect(damage, box->frame())) << t;
            // The box is 60 by 40 points; the limit allows one point more on every side.
            EXPECT_LE(damage.size.width * damage.size.height, 62.0 * 42.0) << "only the box's place at " << t;
            // The curve is linear over 0.5 seconds. Fading in at 0.1 gives alpha 0.2, so red over
            // white keeps its red at 255 while green and blue are 255 * 0.8 = 204.
            const double shown = c.from + (c.to - c.from) * t / 0.5;
            const int gb = int(std::lround(255 * (1 - shown)));
            EXPECT_TRUE(pixelAt(s, 70, 220).near(255, gb, gb, 255, 4)) << t << ": " << pixelAt(s, 70, 220).str();
            EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 0, 255)) << "the rest is not painted again at " << t;
            EXPECT_TRUE(pixelAt(s, 70, 320).near(0, 0, 255));
        }
        // Brings the time to 0.6, beyond the 0.5 second duration.
        advance(0.2);   // past the end: the animation is gone
        EXPECT_FALSE(box->layer()->hasAnimations());
        cairo_surface_t* s = w->compositedSurface();
        const CGRect damage = w->takeCompositeDamage();
        EXPECT_TRUE(CGRectContainsRect(damage, box->frame())) << "the frame after the fade paints its end";
        // Faded in, the box is pure red; faded out, the white window shows.
        const int gb = c.to > 0 ? 0 : 255;
        EXPECT_TRUE(pixelAt(s, 70, 220).near(255, gb, gb)) << pixelAt(s, 70, 220).str();
        EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 0, 255));
        // Nothing has changed since the last frame, so a finished animation must not go on causing
        // damage.
        s = w->compositedSurface();
        EXPECT_TRUE(CGRectIsNull(w->takeCompositeDamage())) << "then nothing more";
    }
    // A move animated: the presentation stands where no model place says, so all is painted.
    box->setAlpha(1);
    mark(w->compositedSurface());
    w->takeCompositeDamage();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.5, 0, UIViewAnimationOptionCurveLinear, [&] { box->setCenter({200, 220}); }, nullptr);
    // Half of the duration. The centre is half way from x 70 to 200, at 135, so the box spans 105
    // to 165 and holds the probe at 130.
    advance(0.25);
    cairo_surface_t* s = w->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 255, 255)) << "a moving view repaints the window whole";
    EXPECT_TRUE(pixelAt(s, 130, 220).near(255, 0, 0)) << "half way";
    // Lets the move run past its end before the window is put away.
    advance(0.5);
    w->setHidden(true);
}

// A drawing whose size is not a whole number of pixels is composited pixel for pixel, as it was
// drawn, not stretched the fraction of a pixel its surface was rounded up by.
TEST_F(RenderingTest, ADrawingOfAFractionalSizeIsNotResampled) {
    auto w = makeWindow();
    // At scale 2 the height is 55.7 pixels, so the surface needs 56 rows. Fitting these 56 rows
    // into 55.7 would blend neighbouring rows all the way down.
    auto v = std::make_shared<PaintingView>(CGRectMake(20, 100, 200, 27.85));
    v->fill = UIColor::redColor();
    w->addSubview(v);
    cairo_surface_t* s = w->compositedSurface();
    ASSERT_EQ(v->asked.size(), 1u);
    // The last whole pixel row inside the view (y 127.5 in points, row 255) is solid red, the
    // one across its edge (row 255.7) a blend, and the first below white.
    EXPECT_TRUE(pixelAt(s, 100, 100).near(255, 0, 0)) << pixelAt(s, 100, 100).str();
    EXPECT_TRUE(pixelAt(s, 100, 127.4).near(255, 0, 0)) << pixelAt(s, 100, 127.4).str();
    EXPECT_TRUE(pixelAt(s, 100, 128.1).near(255, 255, 255)) << pixelAt(s, 100, 128.1).str();
    w->setHidden(true);
}

// The screen paints again only where a shown window changed, and all of itself when the windows
// themselves change (one moved, shown or hidden).
TEST_F(RenderingTest, TheScreenRepaintsWhereAWindowChangedAndWholeWhenTheWindowsChange) {
    auto w = makeWindow();
    auto box = coloured(CGRectMake(40, 200, 60, 40), UIColor::redColor());
    w->addSubview(box);
    auto& host = UIScreenHost::shared();
    auto mark = [](cairo_surface_t* s) {
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 0, 1);
        cairo_rectangle(cr, 290, 520, 10, 10);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_mark_dirty(s);
    };
    // Marks the screen's frame, not the window's surface, since this test is about which parts of
    // the screen are painted again.
    mark(host.renderFrame());
    box->setBackgroundColor(UIColor::greenColor());
    cairo_surface_t* s = host.renderFrame();
    EXPECT_TRUE(pixelAt(s, 60, 220).near(0, 255, 0)) << "the change is on the screen";
    EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 0, 255)) << "nothing else is painted again";
    EXPECT_TRUE(pixelAt(s, 100, 10).near(255, 255, 255)) << "the status bar's white ground beside its text";
    // Another window shown over part of it: the screen is painted whole.
    auto top = UIWindow::create(CGRectMake(0, 400, 320, 168));
    top->setBackgroundColor(UIColor::blueColor());
    top->setHidden(false);
    s = host.renderFrame();
    EXPECT_TRUE(pixelAt(s, 295, 525).near(0, 0, 255)) << "the new window covers the mark";
    // Marked again over the blue, so the white expected next proves that both the upper window and
    // the mark are gone.
    mark(s);
    top->setHidden(true);
    s = host.renderFrame();
    EXPECT_TRUE(pixelAt(s, 295, 525).near(255, 255, 255)) << "the window gone, the one below shows again";
    EXPECT_TRUE(pixelAt(s, 60, 220).near(0, 255, 0));
    w->setHidden(true);
}

// A window alone over the whole screen paints the screen's pixels itself, only where something
// changed: every frame must still be what a whole repaint of the screen makes, the status bar
// drawn once over fresh pixels (never again over itself), whatever painted the pixels last.
TEST_F(RenderingTest, ALoneWindowPaintingTheScreenItselfShowsWhatAWholeRepaintShows) {
    auto& host = UIScreenHost::shared();
    auto w = makeWindow();
    auto box = coloured(CGRectMake(40, 200, 60, 40), UIColor::redColor());
    w->addSubview(box);
    auto label = UILabel::create(CGRectMake(0, 4, 320, 30));   // under the status bar
    label->setText("Under the bar");
    label->setBackgroundColor(UIColor::yellowColor());
    w->addSubview(label);
    // Declared outside the steps because one step creates the window and a later one hides it; in
    // between it has to stay alive.
    std::shared_ptr<UIWindow> top;
    // The steps add up, moving the screen between its ways of painting: a lone window, two
    // windows, a window without a colour and back again. Stale pixels left by one way would show
    // up in the next.
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"nothing changed", [] {}},
        {"a view recoloured", [&] { box->setBackgroundColor(UIColor::greenColor()); }},
        {"a view moved", [&] { box->setFrame(CGRectMake(150, 300, 60, 40)); }},
        {"a text under the status bar changed", [&] { label->setText("Changed under the bar"); }},
        {"part of the status bar's place changed", [&] { label->setFrame(CGRectMake(200, 4, 60, 30)); }},
        {"the window's own pixels asked for between frames",
         [&] {
             box->setBackgroundColor(UIColor::blueColor());
             // This composite takes in the change before the screen asks for it. The next screen
             // frame must show the new colour all the same and put the status bar back over those
             // pixels.
             w->compositedSurface();
         }},
        {"the status bar no longer drawn", [&] { host.drawsStatusBar = false; }},
        {"the status bar drawn again", [&] { host.drawsStatusBar = true; }},
        {"another window over part of it",
         [&] {
             top = UIWindow::create(CGRectMake(0, 400, 320, 168));
             top->setBackgroundColor(UIColor::blueColor());
             top->setHidden(false);
         }},
        {"a change beneath the other window", [&] { box->setFrame(CGRectMake(40, 420, 60, 40)); }},
        {"the other window gone", [&] { top->setHidden(true); }},
        {"see-through where its views do not paint", [&] { w->setBackgroundColor(nullptr); }},
        {"a change while see-through", [&] { box->setFrame(CGRectMake(100, 100, 60, 40)); }},
        {"opaque again", [&] { w->setBackgroundColor(UIColor::whiteColor()); }},
        {"a change once opaque again", [&] { box->setBackgroundColor(UIColor::redColor()); }},
    };
    // Gives the first step an earlier frame to build on, so that it tests a partial repaint too.
    host.renderFrame();
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        cairo_surface_t* s = host.renderFrame();
        cairo_surface_flush(s);
        const int stride = cairo_image_surface_get_stride(s), height = cairo_image_surface_get_height(s);
        // Copied, because the whole repaint that follows may go into the same surface and the
        // comparison would then be of a frame with itself.
        const std::vector<unsigned char> frame(cairo_image_surface_get_data(s), cairo_image_surface_get_data(s) + stride * height);
        // Marks everything as changed without changing anything, so the next frame shows the same
        // content painted from nothing.
        CALayer::noteWholeChange();
        s = host.renderFrame();
        cairo_surface_flush(s);
        int differing = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
                const auto* a = reinterpret_cast<const uint32_t*>(frame.data() + y * stride) + x;
                const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * stride) + x;
                if (*a == *b) continue;
                // Remembers the first differing pixel for the message, which says where to look
                // when a step fails.
                if (differing++ == 0) firstX = x, firstY = y;
            }
        EXPECT_EQ(differing, 0) << "pixels that differ from the screen painted whole, the first at " << firstX << ","
                                << firstY;
    }
    // The last steps left the box at (100, 100), 60 by 40, and red. This checks the content
    // itself, which comparing two frames cannot do if both are wrong alike.
    EXPECT_TRUE(pixelAt(host.renderFrame(), 120, 120).near(255, 0, 0)) << "the last change is on the screen";
    EXPECT_TRUE(pixelAt(host.renderFrame(), 300, 10).near(0, 0, 0)) << "the status bar's battery";
    // The host is shared, so the switch is left on for whatever runs next.
    host.drawsStatusBar = true;
    w->setHidden(true);
}

// An opaque view keeps its background in its drawing and the window pastes that alone. Every
// change that touches what shows (the colour, the drawing, see-through colours, corners, the view
// no longer opaque, a place between pixels, a scale, a change while hidden, a colour animating)
// must show exactly what the same view shows with the window painting its background under it.
TEST_F(RenderingTest, AnOpaqueViewsBackgroundKeptInItsDrawingShowsWhatTheWindowWouldPaint) {
    // A red spot in the top-left corner; the rest of the bounds is left to the background.
    class SpotView : public UIView {
    public:
        using UIView::UIView;
        UIColorPtr spot = UIColor::redColor();
        int draws = 0;
        void drawRect(CGRect) override {
            ++draws;
            spot->setFill();
            // Fills the same square whatever rectangle is asked for, so the rest of the surface
            // holds just what was put there before drawRect ran.
            UIRectFill(CGRectMake(5, 5, 20, 20));
        }
    };
    struct Side {
        std::shared_ptr<UIWindow> window;
        std::shared_ptr<SpotView> view;
    };
    // `kept` is the view under test; `painted`, the same view not opaque, as the window painted
    // every background before.
    auto make = [&](bool opaque) {
        Side side{makeWindow(), std::make_shared<SpotView>(CGRectMake(20, 100, 80, 60))};
        // Reaches to x 60 while the view spans 20 to 100, so the view lies partly over green and
        // partly over white. A background that is missing or too transparent shows as a
        // difference.
        side.window->addSubview(coloured(CGRectMake(0, 90, 60, 90), UIColor::greenColor()));   // what lies behind
        side.view->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
        // The one difference between the two sides: the opaque view may hold its background in its
        // surface, the other may not.
        side.view->setOpaque(opaque);
        side.window->addSubview(side.view);
        return side;
    };
    Side kept = make(true), painted = make(false);
    // Steps by half a point, which is one pixel at scale 2, and describes the first place where
    // the two differ by more than 2 levels; an empty string means they agree.
    auto differs = [](cairo_surface_t* a, cairo_surface_t* b, CGRect area) -> std::string {
        for (double y = area.origin.y; y < CGRectGetMaxY(area); y += 0.5)
            for (double x = area.origin.x; x < CGRectGetMaxX(area); x += 0.5) {
                Pixel p = pixelAt(a, x, y), q = pixelAt(b, x, y);
                if (!p.near(q.r, q.g, q.b, q.a, 2))
                    return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + p.str() + " against " + q.str();
            }
        return "";
    };
    struct Step {
        const char* what;
        std::function<void(SpotView& v, bool isKept)> change;
        bool holdsBackground;   // whether the kept view's drawing holds its background now
    } steps[] = {
        {"as first drawn", [](SpotView&, bool) {}, true},
        {"another background, no redraw asked", [](SpotView& v, bool) { v.setBackgroundColor(UIColor::blueColor()); }, true},
        {"a part drawn again",
         [](SpotView& v, bool) {
             v.spot = UIColor::blackColor();
             v.setNeedsDisplayInRect(CGRectMake(0, 0, 30, 30));
         },
         true},
        {"a see-through background",
         [](SpotView& v, bool) { v.setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0, 0, 1, 0.5)); }, false},
        {"opaque again with round corners",
         [](SpotView& v, bool) {
             v.setBackgroundColor(UIColor::yellowColor());
             v.layer()->setCornerRadius(15);
         },
         false},
        {"square again, the view no longer opaque",
         [](SpotView& v, bool) {
             v.layer()->setCornerRadius(0);
             v.setOpaque(false);
         },
         false},
        {"opaque again, between pixels",
         [](SpotView& v, bool isKept) {
             // The step before made both views not opaque. This returns the kept view alone to
             // opaque, so the painted one stays the reference.
             v.setOpaque(isKept);
             // At scale 2 the left edge is at pixel 40.5 and the right at 201.5, both in the
             // middle of a pixel. The background inside the drawing must blend there just as one
             // painted by the window does.
             v.setFrame(CGRectMake(20.25, 100.5, 80.5, 60.25));
             v.setNeedsDisplay();
         },
         true},
        {"scaled", [](SpotView& v, bool) { v.setTransform(CGAffineTransformMakeScale(1.5, 1.5)); }, true},
        {"changed while hidden, then shown",
         [](SpotView& v, bool) {
             v.setTransform(CGAffineTransformIdentity);
             v.setHidden(true);
             v.setBackgroundColor(UIColor::magentaColor());
             v.spot = UIColor::cyanColor();
             v.setNeedsDisplay();
             // Taken after setNeedsDisplay, so a redraw is pending; compositing the hidden view
             // must leave it pending and not draw.
             const int before = v.draws;
             v.window()->compositedSurface();
             EXPECT_EQ(v.draws, before) << "a hidden view is not drawn";
             // The redraw held back above has to happen in the composite that follows this step,
             // with the new colour and spot.
             v.setHidden(false);
         },
         true},
        {"its colour animating",
         [](SpotView& v, bool) {
             // While the colour moves from magenta to red, a background stored in the drawing
             // would be out of date by the next frame, so the window paints it for as long as this
             // runs.
             UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                 0.5, 0, UIViewAnimationOptionCurveLinear, [&] { v.setBackgroundColor(UIColor::redColor()); }, nullptr);
         },
         false},
    };
    // Large enough for the scaled step: 80.5 by 60.25 points times 1.5 reach from about x 0 to 121
    // and y 85 to 176.
    const CGRect area = CGRectMake(0, 60, 200, 160);
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*kept.view, true);
        step.change(*painted.view, false);
        // Once for both windows and after both animations have started, so the two sides are
        // compared at the same moment, half way through.
        if (std::string(step.what) == "its colour animating") advance(0.25);
        cairo_surface_t* a = kept.window->compositedSurface();
        cairo_surface_t* b = painted.window->compositedSurface();
        // Checks how the result was made as well as the result: without this the views could match
        // simply because the background was never kept.
        EXPECT_EQ(kept.view->layer()->backingHoldsBackground(), step.holdsBackground);
        EXPECT_FALSE(painted.view->layer()->backingHoldsBackground());
        EXPECT_EQ(differs(a, b, area), "");
    }
    // The animation ended: its last colour shows.
    advance(0.5);
    cairo_surface_t* a = kept.window->compositedSurface();
    cairo_surface_t* b = painted.window->compositedSurface();
    // A point inside the view but away from the spot, so it shows the background.
    EXPECT_TRUE(pixelAt(a, 60, 150).near(255, 0, 0)) << pixelAt(a, 60, 150).str();
    EXPECT_EQ(differs(a, b, area), "") << "after the animation";
    kept.window->setHidden(true);
    painted.window->setHidden(true);
}

TEST_F(RenderingTest, AFullPhoneScreenCompositesQuickly) {
    auto w = makeWindow();
    for (int row = 0; row < 10; ++row) {
        // Ten rows of 50 points starting at 64 end at 564, nearly filling the 568 point screen.
        auto cell = coloured(CGRectMake(0, 64 + row * 50, 320, 50), UIColor::colorWithWhiteAlpha(0.95, 1));
        auto avatar = coloured(CGRectMake(8, 5, 40, 40), UIColor::blueColor());
        // Half of the 40 point side, so the avatar is a full circle.
        avatar->layer()->setCornerRadius(20);
        avatar->setClipsToBounds(true);
        cell->addSubview(avatar);
        auto title = UILabel::create(CGRectMake(56, 5, 200, 20));
        title->setText("Conversation " + std::to_string(row));
        cell->addSubview(title);
        auto detail = UILabel::create(CGRectMake(56, 25, 250, 20));
        detail->setText("The last message of this conversation");
        detail->setFont(UIFont::systemFontOfSize(13));
        cell->addSubview(detail);
        w->addSubview(cell);
    }
    // Leaves the one-time cost of drawing the text out of the measurement.
    w->compositedSurface();   // first frame draws every label
    auto start = std::chrono::steady_clock::now();
    const int frames = 20;
    for (int i = 0; i < frames; ++i) {
        // Without it the unchanged tree would give frames with nothing to repaint, and the time
        // measured would mean little.
        CALayer::noteWholeChange();   // the whole screen again, not only what changed
        w->compositedSurface();
    }
    // The mean for one frame, in milliseconds.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    std::printf("composite of a phone screen: %.2f ms\n", ms);
    // Generous so that a loaded machine does not fail it; the figure printed is what counts. The
    // sanitizers make every drawing call several times slower.
#if defined(__SANITIZE_ADDRESS__)
    constexpr double bound = 160.0;
#else
    constexpr double bound = 40.0;
#endif
    EXPECT_LT(ms, bound);
}

}  // namespace
