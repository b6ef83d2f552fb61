#pragma once
// Points, sizes, rectangles and affine transforms in points (y grows downwards, as views lay out).
// Rectangles may carry a negative width or height; the helper functions read them standardized,
// so CGRectGetMinX of a rect with negative width is its right edge minus the width.

#include <cmath>
#include <limits>
#include <string>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    constexpr bool operator==(const CGPoint& o) const { return x == o.x && y == o.y; }
    constexpr bool operator!=(const CGPoint& o) const { return !(*this == o); }
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    constexpr bool operator==(const CGSize& o) const { return width == o.width && height == o.height; }
    constexpr bool operator!=(const CGSize& o) const { return !(*this == o); }
};

struct CGVector {
    CGFloat dx = 0;
    CGFloat dy = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    constexpr bool operator==(const CGRect& o) const { return origin == o.origin && size == o.size; }
    constexpr bool operator!=(const CGRect& o) const { return !(*this == o); }
};

enum class CGRectEdge { MinXEdge, MinYEdge, MaxXEdge, MaxYEdge };

inline constexpr CGPoint CGPointZero{0, 0};
inline constexpr CGSize CGSizeZero{0, 0};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};
// The null rect: the result of intersecting disjoint rects. Its origin is at infinity.
inline constexpr CGRect CGRectNull{{std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()},
                                   {0, 0}};
inline constexpr CGRect CGRectInfinite{{-std::numeric_limits<CGFloat>::max() / 2, -std::numeric_limits<CGFloat>::max() / 2},
                                       {std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()}};

constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
constexpr CGVector CGVectorMake(CGFloat dx, CGFloat dy) { return {dx, dy}; }
constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }

inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a == b; }
inline bool CGSizeEqualToSize(CGSize a, CGSize b) { return a == b; }

bool CGRectIsNull(CGRect r);
bool CGRectIsEmpty(CGRect r);   // null, or zero width or height
bool CGRectIsInfinite(CGRect r);
CGRect CGRectStandardize(CGRect r);

CGFloat CGRectGetMinX(CGRect r);
CGFloat CGRectGetMidX(CGRect r);
CGFloat CGRectGetMaxX(CGRect r);
CGFloat CGRectGetMinY(CGRect r);
CGFloat CGRectGetMidY(CGRect r);
CGFloat CGRectGetMaxY(CGRect r);
CGFloat CGRectGetWidth(CGRect r);   // absolute value
CGFloat CGRectGetHeight(CGRect r);  // absolute value

bool CGRectEqualToRect(CGRect a, CGRect b);   // compares standardized rects; two null rects are equal
CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy);    // null when the result would be negative
CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy);
CGRect CGRectIntegral(CGRect r);   // smallest integral rect containing r
CGRect CGRectIntersection(CGRect a, CGRect b);   // CGRectNull when they do not meet
CGRect CGRectUnion(CGRect a, CGRect b);          // a null operand is ignored
bool CGRectContainsPoint(CGRect r, CGPoint p);   // min edges inclusive, max edges exclusive
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectIntersectsRect(CGRect a, CGRect b);
void CGRectDivide(CGRect r, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge);

// Short descriptions for logs and test failures: "{1, 2}", "{3, 4}", "{{1, 2}, {3, 4}}".
std::string NSStringFromCGPoint(CGPoint p);
std::string NSStringFromCGSize(CGSize s);
std::string NSStringFromCGRect(CGRect r);

// x' = a*x + c*y + tx; y' = b*x + d*y + ty
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    constexpr bool operator==(const CGAffineTransform& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
    constexpr bool operator!=(const CGAffineTransform& o) const { return !(*this == o); }
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

constexpr CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
    return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);   // radians; positive turns x towards y
bool CGAffineTransformIsIdentity(CGAffineTransform t);
bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b);
// Each of these applies the new step first, then t (as the platform composes them).
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
// t1 then t2.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// Returns t unchanged when it cannot be inverted.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t);
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t);   // no translation
CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t);   // bounding box of the transformed corners
