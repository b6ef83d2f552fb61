/*
 * Draws small pictures into off-screen contexts and reads single pixels back, so most drawing
 * rules here become a colour expected at a point. Contexts from createImageContext have y running
 * down and a scale in pixels per point, while those from createBitmapContext have y running up,
 * which decides where image rows land. Within a test, colour, clip, blend mode and transform stay
 * set for later drawing, so the order of calls matters; separate contexts keep cases apart. The
 * colour and path tests at the end mostly query values directly, without drawing.
 */
#include "Platform/CoreGraphics/CGContext.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

// The pixel under a point of a y-down image context at its scale.
CGPixel at(const CGContext& ctx, CGFloat x, CGFloat y) {
    // Takes a new image on each call, so the pixel shows everything drawn up to that moment,
    // whatever transform or clip is then set.
    auto img = ctx.makeImage();
    // The cast drops the fraction: at scale 2, 19.5 becomes pixel 39, the last one of a 20-point
    // width, and 20.5 becomes pixel 41, just past it.
    return img->pixelAt(static_cast<int>(x * ctx.scale()), static_cast<int>(y * ctx.scale()));
}

::testing::AssertionResult near(CGPixel p, int r, int g, int b, int a, int tol = 3) {
    // The tolerance is inclusive and applies to each channel separately, alpha included, so one
    // channel too far off fails the whole match.
    if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol && std::abs(p.a - a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", "
                                         << int(p.a) << ") expected (" << r << ", " << g << ", " << b << ", " << a
                                         << ")";
}

TEST(CGContext, ImageContextHasPointsTimesScalePixels) {
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 30), false, 2);
    EXPECT_EQ(ctx->pixelWidth(), 80);
    EXPECT_EQ(ctx->pixelHeight(), 60);
    EXPECT_FALSE(ctx->isFlipped());
    EXPECT_TRUE(near(at(*ctx, 10, 10), 0, 0, 0, 0));   // transparent start
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(0, 0, 20, 30));
    EXPECT_TRUE(near(at(*ctx, 19.5, 29.5), 255, 0, 0, 255));
    EXPECT_TRUE(near(at(*ctx, 20.5, 15), 0, 0, 0, 0));
    // The second argument asks for an opaque context: it starts black at full alpha instead of
    // transparent, and its image reports no alpha.
    auto opaque = CGContext::createImageContext(CGSizeMake(4, 4), true, 1);
    EXPECT_TRUE(near(at(*opaque, 1, 1), 0, 0, 0, 255));
    EXPECT_FALSE(opaque->makeImage()->hasAlpha());
}

TEST(CGContext, RoundedRectWithFourRadiiLeavesItsCornersClear) {
    auto ctx = CGContext::createImageContext(CGSizeMake(100, 60), false, 2);
    ctx->setFillColor(CGColor::rgb(0, 0, 1, 1));
    CGPath p;
    // The radii run top-left, top-right, bottom-right, bottom-left. Some of the points below tell
    // them apart: (3, 57) is clear with radius 30 but would be painted with 10, and (20, 1) is
    // painted with radius 20 but would be clear with 30.
    p.addRoundedRectWithRadii(CGRectMake(0, 0, 100, 60), 20, 0, 10, 30);
    ctx->fillPath(p);
    EXPECT_TRUE(near(at(*ctx, 50, 30), 0, 0, 255, 255));
    EXPECT_TRUE(near(at(*ctx, 1, 1), 0, 0, 0, 0));        // top-left rounded
    EXPECT_TRUE(near(at(*ctx, 99.5, 0.5), 0, 0, 255, 255));  // top-right square
    EXPECT_TRUE(near(at(*ctx, 99, 59), 0, 0, 0, 0));      // bottom-right rounded
    EXPECT_TRUE(near(at(*ctx, 3, 57), 0, 0, 0, 0));       // bottom-left rounded (radius 30)
    EXPECT_TRUE(near(at(*ctx, 20, 1), 0, 0, 255, 255));   // past the top-left corner's curve
    // A pill: radius larger than half the height is clamped together.
    auto pill = CGContext::createImageContext(CGSizeMake(60, 20), false, 1);
    pill->setFillColor(CGColor::gray(0, 1));
    pill->fillPath(CGPath::pathWithRoundedRect(CGRectMake(0, 0, 60, 20), 50, 50));
    EXPECT_TRUE(near(at(*pill, 0, 0), 0, 0, 0, 0));
    EXPECT_TRUE(near(at(*pill, 30, 10), 0, 0, 0, 255));
    // This pixel lies close to the tip of the rounded end, so the wide tolerance leaves room for
    // partial coverage there.
    EXPECT_TRUE(near(at(*pill, 1, 10), 0, 0, 0, 255, 100));
}

TEST(CGContext, EvenOddFillLeavesTheHoleWindingFillsIt) {
    CGPath ring;
    // A point in the inner square is enclosed twice in the same direction: the count of 2 is even,
    // so even-odd leaves it out, and not zero, so winding fills it. A point between the squares
    // counts 1 and is inside by both rules.
    ring.addRect(CGRectMake(0, 0, 40, 40));
    ring.addRect(CGRectMake(10, 10, 20, 20));   // same direction as the outer one
    for (bool evenOdd : {true, false}) {
        // A new context for each rule, since paint left by one fill would hide the hole of the
        // other.
        auto ctx = CGContext::createImageContext(CGSizeMake(40, 40), false, 1);
        ctx->setFillColor(CGColor::rgb(0, 1, 0, 1));
        ctx->addPath(ring);
        if (evenOdd)
            ctx->eoFillPath();
        else
            ctx->fillPath();
        EXPECT_TRUE(near(at(*ctx, 5, 5), 0, 255, 0, 255));
        EXPECT_TRUE(near(at(*ctx, 20, 20), 0, evenOdd ? 0 : 255, 0, evenOdd ? 0 : 255)) << evenOdd;
        // Both fills use up the current path, so a caller who wants to fill and then stroke must
        // add it again.
        EXPECT_TRUE(ctx->isPathEmpty());
    }
    // The second argument picks even-odd when true. The answers must agree with the pixels painted
    // above.
    EXPECT_FALSE(ring.containsPoint(CGPointMake(20, 20), true));
    EXPECT_TRUE(ring.containsPoint(CGPointMake(20, 20), false));
    EXPECT_TRUE(ring.containsPoint(CGPointMake(5, 5), true));
    EXPECT_FALSE(ring.containsPoint(CGPointMake(45, 5), false));
}

TEST(CGContext, LinearGradientEndsAndExtension) {
    auto g = CGGradient::createWithColors({CGColor::rgb(1, 0, 0, 1), CGColor::gray(1, 1)}, {0, 1});
    ASSERT_TRUE(g);
    auto ctx = CGContext::createImageContext(CGSizeMake(100, 10), false, 1);
    ctx->drawLinearGradient(*g, CGPointMake(20, 5), CGPointMake(80, 5));
    // Over 60 pixels the green and blue channels rise by 255 / 60, about 4 a pixel. A pixel is
    // sampled near its centre, not at the exact stop, so 8 allows for about two pixels of drift.
    EXPECT_TRUE(near(at(*ctx, 20, 5), 255, 0, 0, 255, 8));
    EXPECT_TRUE(near(at(*ctx, 79, 5), 255, 255, 255, 255, 8));
    EXPECT_TRUE(near(at(*ctx, 50, 5), 255, 128, 128, 255, 8));
    EXPECT_EQ(at(*ctx, 10, 5).a, 0);   // not extended before the start
    EXPECT_EQ(at(*ctx, 90, 5).a, 0);   // nor after the end

    auto ext = CGContext::createImageContext(CGSizeMake(100, 10), false, 1);
    // Only the end is extended: x = 95 takes the last colour while x = 10 stays empty, so the two
    // flags work independently.
    ext->drawLinearGradient(*g, CGPointMake(20, 5), CGPointMake(80, 5), kCGGradientDrawsAfterEndLocation);
    EXPECT_EQ(at(*ext, 10, 5).a, 0);
    EXPECT_TRUE(near(at(*ext, 95, 5), 255, 255, 255, 255));

    // Lists of different lengths make no gradient.
    EXPECT_FALSE(CGGradient::createWithColors({CGColor::gray(0, 1), CGColor::gray(1, 1), CGColor::gray(1, 1)}, {0, 1}));
    // A gradient is clipped.
    auto clipped = CGContext::createImageContext(CGSizeMake(100, 10), false, 1);
    clipped->clipToRect(CGRectMake(0, 0, 50, 10));
    // With both extensions on, the gradient alone would cover the whole context, so only the clip
    // at x = 50 can leave pixel 51 empty.
    clipped->drawLinearGradient(*g, CGPointMake(0, 0), CGPointMake(100, 0),
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    EXPECT_EQ(at(*clipped, 49, 5).a, 255);
    EXPECT_EQ(at(*clipped, 51, 5).a, 0);
}

TEST(CGContext, RadialGradientFromCentre) {
    // With no locations given, the two colours are expected at the two ends.
    auto g = CGGradient::createWithColors({CGColor::gray(0, 1), CGColor::gray(1, 1)});
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 40), false, 1);
    ctx->drawRadialGradient(*g, CGPointMake(20, 20), 0, CGPointMake(20, 20), 20);
    EXPECT_LT(at(*ctx, 20, 20).r, 20);
    // The centre of this pixel is about 18.5 from the middle, so its grey is near 255 * 18.5 / 20
    // = 236.
    EXPECT_GT(at(*ctx, 20, 1).r, 230);
    EXPECT_EQ(at(*ctx, 0, 0).a, 0);   // outside the end circle, not extended
}

TEST(CGContext, ClipToImageMaskAndToAlphaImage) {
    // Mask: left half dark (painted), right half light (not painted).
    std::vector<std::uint8_t> gray(20 * 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) gray[y * 20 + x] = x < 10 ? 0 : 255;
    auto mask = CGImage::createMask(20, 10, gray.data(), 20);
    ASSERT_TRUE(mask && mask->isMask());
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 20), false, 1);
    // The clip is set inside a save because clips only narrow; restoring is what brings the full
    // area back for the blue fill below.
    ctx->saveGState();
    // The 20 by 10 mask is stretched over 40 by 20, so its edge at column 10 falls at x = 20,
    // between the two sampled points.
    ctx->clipToMask(CGRectMake(0, 0, 40, 20), *mask);
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(0, 0, 40, 20));
    ctx->restoreGState();
    EXPECT_TRUE(near(at(*ctx, 5, 10), 255, 0, 0, 255));
    EXPECT_TRUE(near(at(*ctx, 35, 10), 0, 0, 0, 0));
    // After restoring, the clip is gone.
    ctx->setFillColor(CGColor::rgb(0, 0, 1, 1));
    ctx->fillRect(CGRectMake(30, 0, 10, 20));
    EXPECT_TRUE(near(at(*ctx, 35, 10), 0, 0, 255, 255));

    // An ordinary image clips by its alpha; its first row lands at the rect's max y (flipped).
    std::vector<std::uint8_t> rgba(10 * 10 * 4, 0);
    // Only alpha is set, and the colour bytes stay 0: for an ordinary image alpha alone decides
    // the clip, with the opposite sense to a mask's samples, as 255 lets paint through.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) rgba[(y * 10 + x) * 4 + 3] = 255;   // top half opaque
    auto alphaImage = CGImage::createWithRGBA(10, 10, rgba.data(), 40);
    auto c2 = CGContext::createImageContext(CGSizeMake(10, 10), false, 1);
    c2->clipToMask(CGRectMake(0, 0, 10, 10), *alphaImage);
    c2->setFillColor(CGColor::gray(0, 1));
    c2->fillRect(CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(at(*c2, 5, 8).a, 255);   // upside down in a y-down context
    EXPECT_EQ(at(*c2, 5, 2).a, 0);
    auto c3 = CGContext::createImageContext(CGSizeMake(10, 10), false, 1);
    // Together these map y to 10 - y, so the rect's max y, where the first row lands, is at the
    // top. In the other order y would go to -(y + 10), outside the picture.
    c3->translateCTM(0, 10);
    c3->scaleCTM(1, -1);
    c3->clipToMask(CGRectMake(0, 0, 10, 10), *alphaImage);
    c3->setFillColor(CGColor::gray(0, 1));
    c3->fillRect(CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(at(*c3, 5, 2).a, 255);   // flipped back upright
    EXPECT_EQ(at(*c3, 5, 8).a, 0);
}

TEST(CGContext, ShadowFallsBesideTheShape) {
    auto ctx = CGContext::createImageContext(CGSizeMake(60, 60), false, 2);
    // The offset is in points: the shape covers 10 to 30, so its shadow covers 20 to 40 and
    // reaches (35, 35). Taken as 10 pixels at scale 2 it would end at 35 and miss that point.
    ctx->setShadowWithColor(CGSizeMake(10, 10), 0, CGColor::rgb(0, 0, 0, 1));
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(10, 10, 20, 20));
    EXPECT_TRUE(near(at(*ctx, 20, 20), 255, 0, 0, 255));   // the shape on top
    EXPECT_TRUE(near(at(*ctx, 35, 35), 0, 0, 0, 255));     // the shadow, offset down and right in points
    EXPECT_TRUE(near(at(*ctx, 5, 5), 0, 0, 0, 0));
    EXPECT_TRUE(near(at(*ctx, 45, 45), 0, 0, 0, 0));

    // A blurred shadow fades out from the shape's edge.
    auto soft = CGContext::createImageContext(CGSizeMake(60, 60), false, 1);
    soft->setShadowWithColor(CGSizeMake(0, 0), 8, CGColor::rgb(0, 0, 0, 1));
    soft->setFillColor(CGColor::gray(1, 1));
    soft->fillRect(CGRectMake(20, 20, 20, 20));
    // The shape ends at x = 40, so these lie about 2 and 8 points outside it.
    int nearEdge = at(*soft, 42, 30).a, farther = at(*soft, 48, 30).a;
    EXPECT_GT(nearEdge, farther);
    EXPECT_GT(nearEdge, 20);
    EXPECT_EQ(at(*soft, 2, 2).a, 0);
    // Centred on the shape: the same fall-off on every side.
    for (CGFloat d : {0.5, 3.5, 7.5}) {   // pixel centres d points outside each edge
        // The half points matter: 20 - 0.5 and 40 + 0.5 give pixels 19 and 40, whose centres are
        // equally far from their edges. With whole distances the cast would pick pixels one step
        // out of balance.
        int left = at(*soft, 20 - d, 30).a, right = at(*soft, 40 + d, 30).a;
        int top = at(*soft, 30, 20 - d).a, bottom = at(*soft, 30, 40 + d).a;
        EXPECT_NEAR(left, right, 4) << d;
        EXPECT_NEAR(top, bottom, 4) << d;
        EXPECT_NEAR(left, top, 4) << d;
    }
    // A wide blur at scale 2 (worked at half resolution) stays centred too.
    auto wide = CGContext::createImageContext(CGSizeMake(80, 80), false, 2);
    wide->setShadowWithColor(CGSizeZero, 12, CGColor::rgb(0, 0, 0, 1));
    wide->fillRect(CGRectMake(30, 30, 20, 20));
    // At scale 2 pixel centres lie on quarter points: 2.25 outside the edges gives pixels 55 and
    // 104, both 4.5 pixels away from the edges at 60 and 100.
    for (CGFloat d : {2.25, 6.25, 10.25}) {
        int left = at(*wide, 30 - d, 40).a, right = at(*wide, 50 + d, 40).a;
        EXPECT_NEAR(left, right, 6) << d;
        // Without this, a missing shadow would pass the comparison above as 0 against 0.
        EXPECT_GT(left, 0) << d;
    }
    // A clear shadow colour turns the shadow off.
    auto none = CGContext::createImageContext(CGSizeMake(20, 20), false, 1);
    none->setShadowWithColor(CGSizeMake(5, 5), 0, CGColor::clearColor());
    // A shadow at this offset would cover 5 to 15, so (12, 12) is a point that only a shadow could
    // paint.
    none->fillRect(CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(at(*none, 12, 12).a, 0);
}

TEST(CGContext, BlendModesAlphaAndClear) {
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 10), false, 1);
    ctx->setFillColor(CGColor::rgb(1, 1, 0, 1));
    ctx->fillRect(CGRectMake(0, 0, 40, 10));
    ctx->setBlendMode(CGBlendMode::Multiply);
    // Multiply works channel by channel: yellow (1, 1, 0) times cyan (0, 1, 1) leaves green (0, 1,
    // 0).
    ctx->setFillColor(CGColor::rgb(0, 1, 1, 1));
    ctx->fillRect(CGRectMake(0, 0, 10, 10));
    EXPECT_TRUE(near(at(*ctx, 5, 5), 0, 255, 0, 255));
    ctx->setBlendMode(CGBlendMode::Copy);
    // Copy replaces the yellow, alpha included, so alpha drops to 128; Normal would have kept it
    // at 255 over an opaque ground. Blue still reads 255, so pixels are read back without alpha
    // multiplied into the colour.
    ctx->setFillColor(CGColor::rgb(0, 0, 1, 0.5));
    ctx->fillRect(CGRectMake(10, 0, 10, 10));
    EXPECT_TRUE(near(at(*ctx, 15, 5), 0, 0, 255, 128));
    ctx->setBlendMode(CGBlendMode::Clear);
    ctx->fillRect(CGRectMake(20, 0, 5, 10));
    EXPECT_EQ(at(*ctx, 22, 5).a, 0);
    // Clear would otherwise stay in force and erase in the fill that follows.
    ctx->setBlendMode(CGBlendMode::Normal);
    ctx->clearRect(CGRectMake(25, 0, 5, 10));
    EXPECT_EQ(at(*ctx, 27, 5).a, 0);
    // The context's alpha scales an opaque fill: half red over yellow keeps red at 255, halves
    // green to 128 and stays opaque.
    ctx->setAlpha(0.5);
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(30, 0, 10, 10));
    EXPECT_TRUE(near(at(*ctx, 35, 5), 255, 128, 0, 255, 4));
}

TEST(CGContext, SaveRestoreTransformsAndStroke) {
    auto ctx = CGContext::createImageContext(CGSizeMake(50, 50), false, 1);
    ctx->saveGState();
    ctx->translateCTM(25, 25);
    // After the move and the quarter turn, (x, y) goes to (25 - y, 25 + x). So (10, 0) lands at
    // (25, 35), and the 20 by 5 rect covers x 20 to 25 and y 25 to 45.
    ctx->rotateCTM(std::numbers::pi / 2);
    ctx->setFillColor(CGColor::gray(0, 1));
    ctx->fillRect(CGRectMake(0, 0, 20, 5));   // rotated to point down
    CGPoint dev = ctx->convertPointToDeviceSpace(CGPointMake(10, 0));
    EXPECT_NEAR(dev.x, 25, 1e-9);
    EXPECT_NEAR(dev.y, 35, 1e-9);
    ctx->restoreGState();
    EXPECT_EQ(at(*ctx, 23, 40).a, 255);
    // The rect would cover this point if it had been moved but not rotated.
    EXPECT_EQ(at(*ctx, 40, 27).a, 0);
    EXPECT_EQ(ctx->getCTM(), CGAffineTransformIdentity);
    ctx->restoreGState();   // unbalanced: ignored
    EXPECT_EQ(ctx->gStateDepth(), 0);

    ctx->setStrokeColor(CGColor::rgb(0, 0, 1, 1));
    // The line is centred on its path: width 4 at y = 48 covers 46 to 50, so row 47 is painted and
    // row 44 is not.
    ctx->setLineWidth(4);
    ctx->moveToPoint(0, 48);
    ctx->addLineToPoint(50, 48);
    ctx->strokePath();
    EXPECT_TRUE(near(at(*ctx, 10, 47), 0, 0, 255, 255));
    EXPECT_EQ(at(*ctx, 10, 44).a, 0);
}

TEST(CGContext, DrawImageAndImageMaskPaintsFillColour) {
    // Red top row, blue elsewhere.
    std::vector<std::uint8_t> rgba(4 * 4 * 4);
    // Pixels 0 to 3 are the first row of four. Green is never set and stays 0.
    for (int i = 0; i < 16; ++i) {
        bool top = i < 4;
        rgba[i * 4 + 0] = top ? 255 : 0;
        rgba[i * 4 + 2] = top ? 0 : 255;
        rgba[i * 4 + 3] = 255;
    }
    auto img = CGImage::createWithRGBA(4, 4, rgba.data(), 16);
    auto bitmap = CGContext::createBitmapContext(4, 4);
    bitmap->drawImage(CGRectMake(0, 0, 4, 4), *img);   // upright in a y-up bitmap
    auto snap = bitmap->makeImage();
    // The image is drawn at its own size, one sample to a pixel, so the colours are compared
    // exactly.
    EXPECT_EQ(snap->pixelAt(1, 0), (CGPixel{255, 0, 0, 255}));
    EXPECT_EQ(snap->pixelAt(1, 3), (CGPixel{0, 0, 255, 255}));

    auto view = CGContext::createImageContext(CGSizeMake(4, 4), false, 1);
    // An image context runs y down and would show the image upside down; this flip puts its first
    // row back on top.
    view->translateCTM(0, 4);
    view->scaleCTM(1, -1);
    view->drawImage(CGRectMake(0, 0, 4, 4), *img);
    EXPECT_EQ(view->makeImage()->pixelAt(1, 0), (CGPixel{255, 0, 0, 255}));

    // An image mask paints the fill colour where its samples are dark.
    std::vector<std::uint8_t> gray = {0, 255, 255, 0};
    auto mask = CGImage::createMask(2, 2, gray.data(), 2);
    auto mctx = CGContext::createBitmapContext(2, 2);
    mctx->setFillColor(CGColor::rgb(0, 1, 0, 1));
    // Keeps neighbouring samples from mixing, so each pixel is either fully painted or empty. The
    // diagonal pattern would also swap if the mask landed upside down.
    mctx->setInterpolationQuality(CGInterpolationQuality::None);
    mctx->drawImage(CGRectMake(0, 0, 2, 2), *mask);
    auto m = mctx->makeImage();
    EXPECT_EQ(m->pixelAt(0, 0), (CGPixel{0, 255, 0, 255}));
    EXPECT_EQ(m->pixelAt(1, 0).a, 0);
    EXPECT_EQ(m->pixelAt(1, 1), (CGPixel{0, 255, 0, 255}));

    // The rect counts from the image's first row, so this cuts out just the red row. A rect wholly
    // outside the image yields no image, as checked below.
    auto part = img->createWithImageInRect(CGRectMake(0, 0, 4, 1));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->height(), 1);
    EXPECT_EQ(part->pixelAt(3, 0), (CGPixel{255, 0, 0, 255}));
    EXPECT_FALSE(img->createWithImageInRect(CGRectMake(10, 10, 4, 4)));
    auto png = img->pngData();
    auto back = CGImage::createFromPNGData(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelAt(2, 2), (CGPixel{0, 0, 255, 255}));
}

TEST(CGColor, GreyAndRGBReadings) {
    CGFloat w = -1, a = -1, r, g, b;
    EXPECT_TRUE(CGColor::gray(0.925, 1).getWhite(&w, &a));
    EXPECT_DOUBLE_EQ(w, 0.925);
    // The call fails even though the three channels are equal: the kind of colour decides, not its
    // values. The same distinction makes grey white and RGB white unequal at the end of this test.
    EXPECT_FALSE(CGColor::rgb(1, 1, 1, 1).getWhite(&w, &a));   // an RGB colour has no grey form
    // In the other direction a grey converts, giving its white value to the colour channels.
    EXPECT_TRUE(CGColor::gray(0.5, 0.25).getRed(&r, &g, &b, &a));
    EXPECT_DOUBLE_EQ(g, 0.5);
    EXPECT_DOUBLE_EQ(a, 0.25);
    EXPECT_EQ(CGColor::rgb(0.1, 0.2, 0.3, 1).colorWithAlphaComponent(0.6).alpha(), 0.6);
    // A grey carries two components, its white value and alpha.
    EXPECT_EQ(CGColor::gray(0.5, 1).components().size(), 2u);
    EXPECT_NE(CGColor::gray(1, 1), CGColor::rgb(1, 1, 1, 1));
}

TEST(CGPath, ArcsBoundsAndRects) {
    CGPath circle;
    circle.addArc(50, 50, 10, 0, 2 * std::numbers::pi, false);
    CGRect b = circle.pathBoundingBox();
    EXPECT_NEAR(CGRectGetMinX(b), 40, 0.05);
    EXPECT_NEAR(CGRectGetMaxY(b), 60, 0.05);
    EXPECT_TRUE(circle.containsPoint(CGPointMake(50, 50)));
    // (58, 58) is inside the bounding box but about 11.3 from the centre, past the radius of 10,
    // so the test must follow the curve and not the box.
    EXPECT_FALSE(circle.containsPoint(CGPointMake(58, 58)));

    // A quarter arc, clockwise in the drawing layer's sense, sweeps through decreasing angles.
    CGPath quarter;
    quarter.addArc(0, 0, 10, 0, -std::numbers::pi / 2, true);
    EXPECT_NEAR(quarter.currentPoint().x, 0, 1e-9);
    EXPECT_NEAR(quarter.currentPoint().y, -10, 1e-9);
    EXPECT_NEAR(CGRectGetMaxX(quarter.pathBoundingBox()), 10, 1e-6);
    EXPECT_NEAR(CGRectGetMinY(quarter.pathBoundingBox()), -10, 1e-6);

    // Arc to a point rounds a corner with tangents on both legs.
    CGPath corner;
    corner.moveToPoint(0, 0);
    // The legs meet at (10, 0). With radius 5 the curve leaves the first leg at (5, 0) and touches
    // the second at (10, 5), and the path stops there without going on to (10, 10).
    corner.addArcToPoint(10, 0, 10, 10, 5);
    EXPECT_NEAR(corner.currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(corner.currentPoint().y, 5, 1e-9);
    EXPECT_NEAR(CGRectGetMaxX(corner.pathBoundingBox()), 10, 1e-6);

    CGRect r;
    EXPECT_TRUE(CGPath::pathWithRect(CGRectMake(1, 2, 3, 4)).isRect(&r));
    EXPECT_EQ(r, CGRectMake(1, 2, 3, 4));
    EXPECT_FALSE(circle.isRect());
    // An empty path gives the null rect, which differs from an empty rect at the origin, so
    // callers must test for it before using the bounds.
    EXPECT_TRUE(CGRectIsNull(CGPath().boundingBox()));
    CGPath moved = CGPath::pathWithRect(CGRectMake(0, 0, 10, 10)).copyByTransforming(CGAffineTransformMakeTranslation(5, 5));
    EXPECT_EQ(moved.boundingBox(), CGRectMake(5, 5, 10, 10));
}

}  // namespace
