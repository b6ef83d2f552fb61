/*
 * Checks rectangle, point, size and affine transform arithmetic against results worked out by
 * hand. Most rectangle expectations are exact, since their results are whole numbers, while
 * results that pass through a rotation get a small tolerance. The rectangle tests go from the
 * edges of a single rect, through relations between two rects, to functions that reshape one. The
 * transform test builds up one matrix and reuses it for the inverse checks further down, so its
 * statements depend on their order.
 */
#include "Platform/CoreGraphics/CGGeometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

// Compares the stored origin and size, not the derived edges, so a rect with a negative size would
// not match its positive equivalent here.
void expectRectNear(CGRect a, CGRect b, double eps = 1e-9) {
    EXPECT_NEAR(a.origin.x, b.origin.x, eps) << NSStringFromCGRect(a) << " vs " << NSStringFromCGRect(b);
    EXPECT_NEAR(a.origin.y, b.origin.y, eps) << NSStringFromCGRect(a) << " vs " << NSStringFromCGRect(b);
    EXPECT_NEAR(a.size.width, b.size.width, eps) << NSStringFromCGRect(a) << " vs " << NSStringFromCGRect(b);
    EXPECT_NEAR(a.size.height, b.size.height, eps) << NSStringFromCGRect(a) << " vs " << NSStringFromCGRect(b);
}

// A negative size extends back from the origin: x 10 with width -30 covers -20 to 10, so the
// minimum is -20, the middle -5 and the reported width 30.
TEST(CGGeometry, EdgesOfPlainAndNegativeRects) {
    struct Case {
        CGRect r;
        double minX, midX, maxX, minY, midY, maxY, w, h;
    } cases[] = {
        {CGRectMake(10, 20, 30, 40), 10, 25, 40, 20, 40, 60, 30, 40},
        {CGRectMake(10, 20, -30, -40), -20, -5, 10, -20, 0, 20, 30, 40},
        {CGRectZero, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The loop runs the same assertions for all cases, so the trace is what tells which rect
        // failed.
        SCOPED_TRACE(NSStringFromCGRect(c.r));
        EXPECT_DOUBLE_EQ(CGRectGetMinX(c.r), c.minX);
        EXPECT_DOUBLE_EQ(CGRectGetMidX(c.r), c.midX);
        EXPECT_DOUBLE_EQ(CGRectGetMaxX(c.r), c.maxX);
        EXPECT_DOUBLE_EQ(CGRectGetMinY(c.r), c.minY);
        EXPECT_DOUBLE_EQ(CGRectGetMidY(c.r), c.midY);
        EXPECT_DOUBLE_EQ(CGRectGetMaxY(c.r), c.maxY);
        EXPECT_DOUBLE_EQ(CGRectGetWidth(c.r), c.w);
        EXPECT_DOUBLE_EQ(CGRectGetHeight(c.r), c.h);
    }
}

TEST(CGGeometry, IntersectionUnionAndContainment) {
    CGRect a = CGRectMake(0, 0, 100, 50);
    CGRect b = CGRectMake(50, 25, 100, 100);
    CGRect far = CGRectMake(500, 500, 10, 10);
    // The overlap runs from the larger minimum to the smaller maximum: x from 50 to 100 and y from
    // 25 to 50, which gives 50 by 25.
    EXPECT_EQ(CGRectIntersection(a, b), CGRectMake(50, 25, 50, 25));
    // Rects that do not meet give the null rect, and that must count as empty too, so a caller may
    // test for either.
    EXPECT_TRUE(CGRectIsNull(CGRectIntersection(a, far)));
    EXPECT_TRUE(CGRectIsEmpty(CGRectIntersection(a, far)));
    EXPECT_EQ(CGRectUnion(a, b), CGRectMake(0, 0, 150, 125));
    // The null rect is the neutral element of union on both sides, so a running union can start
    // from it.
    EXPECT_EQ(CGRectUnion(CGRectNull, b), b);
    EXPECT_EQ(CGRectUnion(a, CGRectNull), a);
    EXPECT_TRUE(CGRectIntersectsRect(a, b));
    EXPECT_FALSE(CGRectIntersectsRect(a, far));
    // Touching edges meet in an empty rect, which does not count as intersecting.
    EXPECT_FALSE(CGRectIntersectsRect(a, CGRectMake(100, 0, 10, 10)));

    // The minimum edges belong to the rect and the maximum edges do not: x 0 is inside a rect from
    // 0 to 100, x 100 is outside.
    EXPECT_TRUE(CGRectContainsPoint(a, CGPointMake(0, 0)));
    EXPECT_TRUE(CGRectContainsPoint(a, CGPointMake(99.9, 49.9)));
    EXPECT_FALSE(CGRectContainsPoint(a, CGPointMake(100, 10)));
    EXPECT_FALSE(CGRectContainsPoint(a, CGPointMake(-0.1, 10)));
    EXPECT_FALSE(CGRectContainsPoint(CGRectNull, CGPointZero));
    // A contained rect may share the outer maximum edges: 10 + 90 ends at 100 and passes, 10 + 91
    // ends at 101 and fails.
    EXPECT_TRUE(CGRectContainsRect(a, CGRectMake(10, 10, 90, 40)));
    EXPECT_FALSE(CGRectContainsRect(a, CGRectMake(10, 10, 91, 40)));
    // Equality is by the area covered, not by the stored fields: origin 10 with size -5 covers 5
    // to 10.
    EXPECT_TRUE(CGRectEqualToRect(CGRectMake(10, 10, -5, -5), CGRectMake(5, 5, 5, 5)));
    EXPECT_TRUE(CGRectEqualToRect(CGRectNull, CGRectIntersection(a, far)));
}

TEST(CGGeometry, InsetOffsetIntegralDivide) {
    // The inset applies to both sides of an axis, so the size changes by twice the amount: 100 - 2
    // * 10 = 80 and 50 - 2 * 5 = 40.
    EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 100, 50), 10, 5), CGRectMake(10, 5, 80, 40));
    EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 100, 50), -10, -5), CGRectMake(-10, -5, 120, 60));
    // An inset of 6 on both sides of a width of 10 would leave -2, and that gives the null rect
    // instead of a flipped one.
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 10, 10), 6, 0)));
    EXPECT_EQ(CGRectOffset(CGRectMake(1, 2, 3, 4), 10, -2), CGRectMake(11, 0, 3, 4));
    // The edges are rounded outwards, not the size: y runs from 1.2 to 4.5, becomes 1 to 5, and so
    // the height is 4.
    EXPECT_EQ(CGRectIntegral(CGRectMake(0.5, 1.2, 10.1, 3.3)), CGRectMake(0, 1, 11, 4));
    EXPECT_EQ(CGRectIntegral(CGRectMake(-0.5, -1.5, 1, 1)), CGRectMake(-1, -2, 2, 2));

    CGRect slice, rest;
    CGRectDivide(CGRectMake(0, 0, 100, 40), &slice, &rest, 30, CGRectEdge::MinXEdge);
    EXPECT_EQ(slice, CGRectMake(0, 0, 30, 40));
    EXPECT_EQ(rest, CGRectMake(30, 0, 70, 40));
    // The amount is limited to the side it cuts: 50 of a height of 40 takes the whole rect, and
    // the rest keeps its width with no height.
    CGRectDivide(CGRectMake(0, 0, 100, 40), &slice, &rest, 50, CGRectEdge::MaxYEdge);
    EXPECT_EQ(slice, CGRectMake(0, 0, 100, 40));
    EXPECT_EQ(rest, CGRectMake(0, 0, 100, 0));
}

TEST(CGAffineTransform, ComposeApplyInvert) {
    CGAffineTransform t = CGAffineTransformMakeTranslation(10, 20);
    t = CGAffineTransformScale(t, 2, 3);   // scale first, then translate
    CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 1), t);
    // Scaling comes first, so x is 1 * 2 + 10 = 12 and y is 1 * 3 + 20 = 23.
    EXPECT_DOUBLE_EQ(p.x, 12);
    EXPECT_DOUBLE_EQ(p.y, 23);

    // The first argument is applied first: 1 * 2 + 5 = 7, where the other order would give (1 + 5)
    // * 2 = 12.
    CGAffineTransform both = CGAffineTransformConcat(CGAffineTransformMakeScale(2, 2),
                                                     CGAffineTransformMakeTranslation(5, 0));
    p = CGPointApplyAffineTransform(CGPointMake(1, 1), both);   // scale then translate
    EXPECT_DOUBLE_EQ(p.x, 7);
    EXPECT_DOUBLE_EQ(p.y, 2);

    CGAffineTransform r = CGAffineTransformMakeRotation(std::numbers::pi / 2);
    p = CGPointApplyAffineTransform(CGPointMake(1, 0), r);
    // Pi / 2 has no exact double, so the cosine comes out as a tiny number instead of 0 and needs
    // the tolerance.
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);

    CGAffineTransform inv = CGAffineTransformInvert(CGAffineTransformRotate(t, 0.3));
    CGPoint q = CGPointApplyAffineTransform(CGPointApplyAffineTransform(CGPointMake(7, -3), CGAffineTransformRotate(t, 0.3)), inv);
    EXPECT_NEAR(q.x, 7, 1e-9);
    EXPECT_NEAR(q.y, -3, 1e-9);

    // A scale of 0 makes the determinant 0, so there is no inverse and the input comes back
    // unchanged.
    CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
    EXPECT_EQ(CGAffineTransformInvert(singular), singular);
    EXPECT_TRUE(CGAffineTransformIsIdentity(CGAffineTransformConcat(t, CGAffineTransformInvert(t))) ||
                std::abs(CGAffineTransformConcat(t, CGAffineTransformInvert(t)).tx) < 1e-12);

    // A rect's bounding box under a quarter turn swaps its sides.
    expectRectNear(CGRectApplyAffineTransform(CGRectMake(0, 0, 20, 10), r), CGRectMake(-10, 0, 10, 20));
    // A size has no position, so a translation must leave it alone.
    CGSize s = CGSizeApplyAffineTransform(CGSizeMake(3, 4), CGAffineTransformMakeTranslation(100, 100));
    EXPECT_EQ(s, CGSizeMake(3, 4));
}

}  // namespace
