#include "Platform/CoreGraphics/CGContext.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

CGPixel at(const CGContext& ctx, CGFloat x, CGFloat y) {
    return ctx.makeImage()->pixelAt(static_cast<int>(x * ctx.scale()), static_cast<int>(y * ctx.scale()));
}

TEST(CGContext, WrappingACairoContextHandsItsStateBack) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(s);
    cairo_translate(cr, 10, 10);
    cairo_set_line_width(cr, 7);
    {
        auto ctx = CGContext::createForCairo(cr);
        EXPECT_EQ(ctx->getUserSpaceToBaseTransform(), CGAffineTransformIdentity);
        ctx->saveGState();
        ctx->translateCTM(5, 5);
        ctx->saveGState();
        ctx->clipToRect(CGRectMake(0, 0, 1, 1));
        ctx->setFillColor(CGColor::gray(0, 1));
        ctx->fillRect(CGRectMake(0, 0, 10, 10));   // only the clipped pixel at device (15, 15)
        EXPECT_EQ(ctx->getUserSpaceToBaseTransform(), CGAffineTransformMakeTranslation(5, 5));
        // Left unbalanced on purpose.
    }
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    EXPECT_EQ(m.x0, 10);
    EXPECT_EQ(m.y0, 10);
    EXPECT_EQ(cairo_get_line_width(cr), 7);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x2 - x1, 40);   // the clip is gone too
    auto img = CGImage::createWithSurface(s);
    EXPECT_EQ(img->pixelAt(15, 15).a, 255);
    EXPECT_EQ(img->pixelAt(16, 16).a, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

TEST(CGContext, MaskClipsIntersectAndShadowsStayInsideThem) {
    // Two alpha masks: the left half and the top half. Only the top-left quarter is painted.
    std::vector<std::uint8_t> left(20 * 20 * 4, 0), top(20 * 20 * 4, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (x < 10) left[(y * 20 + x) * 4 + 3] = 255;
            if (y >= 10) top[(y * 20 + x) * 4 + 3] = 255;   // lands on top: images are placed flipped
        }
    auto l = CGImage::createWithRGBA(20, 20, left.data(), 80), t = CGImage::createWithRGBA(20, 20, top.data(), 80);
    auto ctx = CGContext::createImageContext(CGSizeMake(20, 20), false, 1);
    ctx->clipToMask(CGRectMake(0, 0, 20, 20), *l);
    ctx->clipToMask(CGRectMake(0, 0, 20, 20), *t);
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(0, 0, 20, 20));
    EXPECT_EQ(at(*ctx, 5, 5).a, 255);
    EXPECT_EQ(at(*ctx, 15, 5).a, 0);
    EXPECT_EQ(at(*ctx, 5, 15).a, 0);

    // An inner shadow: a shape with a hole casts its shadow into the clipped hole.
    auto inner = CGContext::createImageContext(CGSizeMake(40, 40), false, 1);
    inner->setFillColor(CGColor::gray(1, 1));
    inner->fillRect(CGRectMake(0, 0, 40, 40));
    inner->clipToRect(CGRectMake(10, 10, 20, 20));
    CGPath frame;
    frame.addRect(CGRectMake(-20, -20, 80, 80));
    frame.addRect(CGRectMake(10, 10, 20, 20));
    inner->setShadowWithColor(CGSizeMake(0, 4), 0, CGColor::gray(0, 1));
    inner->setFillColor(CGColor::gray(0.5, 1));
    inner->fillPath(frame, true);
    EXPECT_LT(at(*inner, 20, 11).r, 10);    // the shadow along the top edge inside
    EXPECT_EQ(at(*inner, 20, 20).r, 255);   // the middle untouched
    EXPECT_EQ(at(*inner, 5, 5).r, 255);     // outside the clip nothing was drawn
}

TEST(CGContext, DashesCapsAndClipBounds) {
    auto ctx = CGContext::createImageContext(CGSizeMake(40, 10), false, 1);
    ctx->setStrokeColor(CGColor::gray(0, 1));
    ctx->setLineWidth(2);
    ctx->setLineDash(0, {5, 5});
    ctx->strokeLineSegments({{0, 5}, {40, 5}});
    EXPECT_EQ(at(*ctx, 2, 5).a, 255);
    EXPECT_EQ(at(*ctx, 7, 5).a, 0);
    EXPECT_EQ(at(*ctx, 12, 5).a, 255);
    ctx->setLineDash(0, {});
    ctx->setLineCap(CGLineCap::Square);
    ctx->strokeLineSegments({{20, 9}, {30, 9}});
    EXPECT_EQ(at(*ctx, 19.5, 9).a, 255);   // the square cap reaches past the end
    ctx->clipToRect(CGRectMake(5, 2, 10, 4));
    CGRect box = ctx->getClipBoundingBox();
    EXPECT_EQ(box, CGRectMake(5, 2, 10, 4));
    ctx->setLineWidth(0);
    ctx->moveToPoint(0, 0);
    ctx->addLineToPoint(10, 10);
    ctx->strokePath();   // zero width draws nothing and clears the path
    EXPECT_TRUE(ctx->isPathEmpty());
}

}  // namespace

namespace {

TEST(CGContext, TransparencyLayerCompositesItsDrawingAsOne) {
    auto ctx = CGContext::createImageContext(CGSizeMake(60, 40), false, 2);
    ctx->setAlpha(0.5);
    ctx->setShadowWithColor(CGSizeMake(0, 10), 0, CGColor::rgb(0, 0, 1, 1));
    ctx->beginTransparencyLayer();
    ctx->setFillColor(CGColor::rgb(1, 0, 0, 1));
    ctx->fillRect(CGRectMake(0, 0, 30, 20));
    ctx->fillRect(CGRectMake(15, 0, 30, 20));   // overlaps the first
    ctx->endTransparencyLayer();
    auto at = [&](CGFloat x, CGFloat y) { return ctx->makeImage()->pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2)); };
    // One picture at half alpha: the overlap is no denser than either rect alone.
    EXPECT_NEAR(at(5, 5).a, at(20, 5).a, 2);
    EXPECT_NEAR(at(20, 5).r, 255, 2);
    // One shadow for the whole picture, below it (where no rect is drawn).
    CGPixel s = at(20, 25);
    EXPECT_GT(s.b, 200);
    EXPECT_NEAR(s.a, 128, 4);
    EXPECT_EQ(at(55, 5).a, 0);
    // The state is back to what it was at begin.
    EXPECT_EQ(ctx->alpha(), 0.5);
    ctx->endTransparencyLayer();   // unbalanced: ignored
}

}  // namespace

namespace {

TEST(CGContext, OpenLayersAndSavesUnwindInOrder) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(s);
    {
        auto ctx = CGContext::createForCairo(cr);
        ctx->saveGState();
        ctx->beginTransparencyLayer();
        ctx->saveGState();
        ctx->restoreGState();
        ctx->saveGState();
        ctx->fillRect(CGRectMake(0, 0, 5, 5));
        ctx->restoreGState();
        ctx->restoreGState();   // would close the layer: ignored
        ctx->saveGState();      // left open inside the layer, and the layer left open
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_get_group_target(cr), cairo_get_target(cr));
    cairo_destroy(cr);
    cairo_surface_destroy(s);

    auto ctx = CGContext::createImageContext(CGSizeMake(10, 10), false, 1);
    ctx->beginTransparencyLayer();
    ctx->saveGState();
    ctx->setFillColor(CGColor::gray(0, 1));
    ctx->fillRect(CGRectMake(0, 0, 10, 10));
    ctx->endTransparencyLayer();   // closes the save left inside
    EXPECT_EQ(cairo_status(ctx->cairo()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(ctx->makeImage()->pixelAt(5, 5).a, 255);
    EXPECT_EQ(ctx->gStateDepth(), 0);
}

}  // namespace
