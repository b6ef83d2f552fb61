/*
 * Rectangle, point, size and affine-transform arithmetic, as free functions with no shared state.
 * Rect functions generally deal with a null rect first, then standardize, so that the remaining
 * maths can treat the origin as the minimum corner and both sizes as non-negative. Functions that
 * combine or round rects work on minimum and maximum edges and rebuild origin and size at the end.
 * Transforms treat a point as a row vector, so concatenation takes the earlier step first, and
 * translate, scale and rotate are all built on it.
 */
#include "Platform/CoreGraphics/CGGeometry.h"

#include <algorithm>
#include <cstdio>

// One infinite origin coordinate, of either sign, is enough; the size is not looked at. Callers
// test this before doing arithmetic, because infinity would carry through into the computed edges.
bool CGRectIsNull(CGRect r) {
    return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

bool CGRectIsEmpty(CGRect r) {
    return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}

bool CGRectIsInfinite(CGRect r) {
    // This is an exact comparison with a finite sentinel. Its origin is not infinite, so an
    // infinite rect is not null and still goes through the ordinary edge arithmetic.
    return r == CGRectInfinite;
}

CGRect CGRectStandardize(CGRect r) {
    if (CGRectIsNull(r)) return CGRectNull;
    if (r.size.width < 0) {
        // The origin must move while the width is still negative: x 10 with width -4 becomes x 6
        // with width 4. Flipping the sign first would move it the wrong way.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

CGFloat CGRectGetMinX(CGRect r) { return CGRectStandardize(r).origin.x; }
CGFloat CGRectGetMinY(CGRect r) { return CGRectStandardize(r).origin.y; }
CGFloat CGRectGetMaxX(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width;
}
CGFloat CGRectGetMaxY(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height;
}
CGFloat CGRectGetMidX(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width / 2;
}
CGFloat CGRectGetMidY(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height / 2;
}
CGFloat CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
CGFloat CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }

bool CGRectEqualToRect(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) return CGRectNull;
    CGRect s = CGRectStandardize(r);
    // Each edge moves by dx or dy, so a size shrinks by twice that; negative insets grow the rect.
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    // Width 10 with dx 6 leaves -2 and gives null, while dx 5 leaves a zero-width rect that is
    // empty but not null.
    if (s.size.width < 0 || s.size.height < 0) return CGRectNull;
    return s;
}

CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r)) return CGRectNull;
    CGRect s = CGRectStandardize(r);
    s.origin.x += dx;
    s.origin.y += dy;
    return s;
}

CGRect CGRectIntegral(CGRect r) {
    if (CGRectIsNull(r)) return CGRectNull;
    CGRect s = CGRectStandardize(r);
    // Edges are rounded outwards rather than origin and size separately. For x 0.5 and width 1 the
    // edges become 0 and 2, so the width is 2; rounding the width alone would give 1 and cut off
    // the right part.
    CGFloat minX = std::floor(s.origin.x), minY = std::floor(s.origin.y);
    CGFloat maxX = std::ceil(s.origin.x + s.size.width), maxY = std::ceil(s.origin.y + s.size.height);
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
    CGRect s = CGRectStandardize(a), t = CGRectStandardize(b);
    CGFloat minX = std::max(s.origin.x, t.origin.x);
    CGFloat minY = std::max(s.origin.y, t.origin.y);
    CGFloat maxX = std::min(CGRectGetMaxX(s), CGRectGetMaxX(t));
    CGFloat maxY = std::min(CGRectGetMaxY(s), CGRectGetMaxY(t));
    // The comparison is strict, so rects that only share an edge give a non-null rect of zero
    // width or height: x ranges 0 to 10 and 10 to 15 give x 10, width 0.
    if (maxX < minX || maxY < minY) return CGRectNull;
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectUnion(CGRect a, CGRect b) {
    // Null operands must leave before the min and max below, where their infinite origin would
    // stretch the result. Two nulls give CGRectNull through CGRectStandardize.
    if (CGRectIsNull(a)) return CGRectStandardize(b);
    if (CGRectIsNull(b)) return CGRectStandardize(a);
    CGRect s = CGRectStandardize(a), t = CGRectStandardize(b);
    CGFloat minX = std::min(s.origin.x, t.origin.x);
    CGFloat minY = std::min(s.origin.y, t.origin.y);
    CGFloat maxX = std::max(CGRectGetMaxX(s), CGRectGetMaxX(t));
    CGFloat maxY = std::max(CGRectGetMaxY(s), CGRectGetMaxY(t));
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
    if (CGRectIsNull(r)) return false;
    CGRect s = CGRectStandardize(r);
    // With half-open ranges, a point on the border between two adjacent rects belongs to just one
    // of them, and a zero-sized rect contains no point.
    return p.x >= s.origin.x && p.x < s.origin.x + s.size.width && p.y >= s.origin.y &&
           p.y < s.origin.y + s.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
    CGRect o = CGRectStandardize(outer), i = CGRectStandardize(inner);
    // Unlike the point test, the maximum edges are inclusive here, so a rect contains itself.
    return i.origin.x >= o.origin.x && i.origin.y >= o.origin.y && CGRectGetMaxX(i) <= CGRectGetMaxX(o) &&
           CGRectGetMaxY(i) <= CGRectGetMaxY(o);
}

bool CGRectIntersectsRect(CGRect a, CGRect b) {
    CGRect i = CGRectIntersection(a, b);
    // The empty test turns away the zero-area overlap that CGRectIntersection returns for rects
    // that merely touch.
    return !CGRectIsNull(i) && !CGRectIsEmpty(i);
}

// Cuts a strip of the given thickness off one edge and leaves the rest as the remainder. Dividing
// {0, 0, 10, 5} by 3 from MaxXEdge gives slice {7, 0, 3, 5} and remainder {0, 0, 7, 5}.
void CGRectDivide(CGRect r, CGRect* slice, CGRect* remainder, CGFloat amount, CGRectEdge edge) {
    CGRect s = CGRectStandardize(r);
    CGRect sl = s, rem = s;
    if (CGRectIsNull(r)) {
        sl = rem = CGRectNull;
    } else {
        // Together with the min in each case this keeps amount between 0 and the rect's extent, so
        // neither piece gets a negative size. An amount of 15 on a width of 10 gives the whole
        // rect as the slice and a zero-width remainder.
        amount = std::max<CGFloat>(0, amount);
        switch (edge) {
        case CGRectEdge::MinXEdge:
            amount = std::min(amount, s.size.width);
            sl.size.width = amount;
            rem.origin.x += amount;
            rem.size.width -= amount;
            break;
        case CGRectEdge::MaxXEdge:
            amount = std::min(amount, s.size.width);
            sl.origin.x = CGRectGetMaxX(s) - amount;
            sl.size.width = amount;
            rem.size.width -= amount;
            break;
        case CGRectEdge::MinYEdge:
            amount = std::min(amount, s.size.height);
            sl.size.height = amount;
            rem.origin.y += amount;
            rem.size.height -= amount;
            break;
        case CGRectEdge::MaxYEdge:
            amount = std::min(amount, s.size.height);
            sl.origin.y = CGRectGetMaxY(s) - amount;
            sl.size.height = amount;
            rem.size.height -= amount;
            break;
        }
    }
    // Either output pointer may be null when the caller wants only one piece.
    if (slice) *slice = sl;
    if (remainder) *remainder = rem;
}

static std::string formatNumber(CGFloat v) {
    char buf[64];
    // %g keeps six significant digits and drops trailing zeros: 1.0 prints as 1, and 1234567 as
    // 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string NSStringFromCGPoint(CGPoint p) { return "{" + formatNumber(p.x) + ", " + formatNumber(p.y) + "}"; }
std::string NSStringFromCGSize(CGSize s) {
    return "{" + formatNumber(s.width) + ", " + formatNumber(s.height) + "}";
}
std::string NSStringFromCGRect(CGRect r) {
    return "{" + NSStringFromCGPoint(r.origin) + ", " + NSStringFromCGSize(r.size) + "}";
}

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
    CGFloat c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}
bool CGAffineTransformIsIdentity(CGAffineTransform t) { return t == CGAffineTransformIdentity; }
bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b) { return a == b; }

// Multiplies the matrices so that applying the result equals applying t1 and then t2. The order
// matters: moving by 10 and then scaling by 2 gives tx 20, while scaling first and then moving
// gives tx 10.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
    return {t1.a * t2.a + t1.b * t2.c,
            t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,
            t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx,
            t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle) {
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
    CGFloat det = t.a * t.d - t.b * t.c;
    // A zero determinant would divide by zero. The caller gets t back with no error, so it must
    // check the determinant itself if it needs to know.
    if (det == 0 || !std::isfinite(det)) return t;
    CGFloat a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    // The translation is undone through the already inverted matrix. For scale 2 with tx 20, a is
    // 0.5 and tx becomes -10, so 22 maps back to 1.
    CGFloat tx = -(t.tx * a + t.ty * c);
    CGFloat ty = -(t.tx * b + t.ty * d);
    return {a, b, c, d, tx, ty};
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
    // Components may come out negative, for example under a scale of -1; they are not made
    // absolute.
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
    if (CGRectIsNull(r)) return CGRectNull;
    CGRect s = CGRectStandardize(r);
    // All four corners are needed because rotation or skew can make any of them the extreme. A
    // quarter turn of {0, 0, 2, 1} gives, up to rounding, {-1, 0, 1, 2}.
    CGPoint pts[4] = {CGPointApplyAffineTransform(s.origin, t),
                      CGPointApplyAffineTransform({CGRectGetMaxX(s), s.origin.y}, t),
                      CGPointApplyAffineTransform({s.origin.x, CGRectGetMaxY(s)}, t),
                      CGPointApplyAffineTransform({CGRectGetMaxX(s), CGRectGetMaxY(s)}, t)};
    CGFloat minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const CGPoint& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}
