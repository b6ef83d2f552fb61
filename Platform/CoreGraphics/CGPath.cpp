/*
 * Builds a path as an ordered list of elements and answers geometric questions about it. The
 * building methods append to that list and keep the current point, the sub-path start and the flag
 * for having a current point in step, so a list that is not empty starts with a move. Arcs,
 * ellipses and rounded corners are broken down into lines and cubic curves, so later steps never
 * meet an arc. Hit testing and the tight bounding box work on polylines from flattened(), while
 * isRect, boundingBox and the comparison read the stored elements directly. appendToCairo replays
 * the elements into a drawing context.
 */
#include "Platform/CoreGraphics/CGPath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr CGFloat kPi = std::numbers::pi;
// Cubic control distance for a quarter circle of radius 1.
constexpr CGFloat kKappa = 0.5522847498307936;

CGPoint lerp(CGPoint a, CGPoint b, CGFloat t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Appends points on the curve after p0 up to and including p3. The caller must already have p0 at
// the end of `out`, or the first segment is lost.
void flattenCubic(std::vector<CGPoint>& out, CGPoint p0, CGPoint p1, CGPoint p2, CGPoint p3, CGFloat tol) {
    // Enough segments that the chord error stays below the tolerance (error falls with n squared).
    CGFloat len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                  std::hypot(p3.x - p2.x, p3.y - p2.y);
    // The control polygon's length stands in for the curve's size. A length of 100 at tolerance
    // 0.1 gives sqrt(1000) = 31.6, so 32 segments. The floor on the tolerance avoids dividing by
    // zero, and the cap of 256 bounds the work for huge curves, whatever the tolerance asks for.
    int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(len / std::max<CGFloat>(tol, 1e-6)))), 1, 256);
    for (int i = 1; i <= n; ++i) {
        CGFloat t = CGFloat(i) / n, u = 1 - t;
        out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                       u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
}

}  // namespace

CGPath CGPath::pathWithRect(CGRect r) {
    CGPath p;
    p.addRect(r);
    return p;
}

CGPath CGPath::pathWithEllipseInRect(CGRect r) {
    CGPath p;
    p.addEllipseInRect(r);
    return p;
}

CGPath CGPath::pathWithRoundedRect(CGRect r, CGFloat cornerWidth, CGFloat cornerHeight) {
    CGPath p;
    p.addRoundedRect(r, cornerWidth, cornerHeight);
    return p;
}

// A move sets the sub-path start as well as the current point, because closeSubpath later returns
// the current point there.
void CGPath::moveToPoint(CGFloat x, CGFloat y) {
    // Two moves in a row: the later one wins, as a lone move draws nothing.
    if (!elements_.empty() && elements_.back().type == CGPathElementType::MoveToPoint) {
        elements_.back().points[0] = {x, y};
    } else {
        elements_.push_back({CGPathElementType::MoveToPoint, {{x, y}}});
    }
    current_ = subpathStart_ = {x, y};
    hasCurrent_ = true;
}

// With no current point a line acts as a move and draws nothing. This keeps a move at the head of
// the list, which the readers of the elements rely on for a starting point.
void CGPath::addLineToPoint(CGFloat x, CGFloat y) {
    if (!hasCurrent_) {
        moveToPoint(x, y);
        return;
    }
    elements_.push_back({CGPathElementType::AddLineToPoint, {{x, y}}});
    current_ = {x, y};
}

void CGPath::addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    // Without a current point the curve starts at its own control point, so it runs straight from
    // there to the end point.
    if (!hasCurrent_) moveToPoint(cpx, cpy);
    elements_.push_back({CGPathElementType::AddQuadCurveToPoint, {{cpx, cpy}, {x, y}}});
    current_ = {x, y};
}

void CGPath::addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y) {
    if (!hasCurrent_) moveToPoint(cp1x, cp1y);
    elements_.push_back({CGPathElementType::AddCurveToPoint, {{cp1x, cp1y}, {cp2x, cp2y}, {x, y}}});
    current_ = {x, y};
}

// Closing an empty path or closing twice in a row adds nothing. The current point goes back to the
// sub-path's start and stays valid, so a line added next continues from there without a new move.
void CGPath::closeSubpath() {
    if (!hasCurrent_ || elements_.empty()) return;
    if (elements_.back().type == CGPathElementType::CloseSubpath) return;
    elements_.push_back({CGPathElementType::CloseSubpath, {}});
    current_ = subpathStart_;
}

void CGPath::addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    radius = std::fabs(radius);
    // The sweep is brought to the sign the direction asks for. From 0 to π/2 with clockwise set,
    // the sweep of π/2 becomes π/2 - 2π = -3π/2, the long way round; without the flag it stays
    // π/2. A difference of exactly 2π gives a full circle in either direction.
    CGFloat sweep = endAngle - startAngle;
    if (clockwise) {
        // Decreasing angles; a full turn at most.
        if (sweep > 0) sweep = std::fmod(sweep, 2 * kPi) - 2 * kPi;
        if (sweep < -2 * kPi) sweep = -2 * kPi;
    } else {
        if (sweep < 0) sweep = std::fmod(sweep, 2 * kPi) + 2 * kPi;
        if (sweep > 2 * kPi) sweep = 2 * kPi;
    }
    CGPoint start{x + radius * std::cos(startAngle), y + radius * std::sin(startAngle)};
    if (hasCurrent_)
        addLineToPoint(start.x, start.y);
    else
        moveToPoint(start.x, start.y);
    // A zero radius or sweep leaves just the line or move to the start point.
    if (radius == 0 || sweep == 0) return;
    // Each cubic covers at most a quarter turn, where the approximation is close. The small
    // subtraction stops rounding from turning an exact quarter, half or full turn into one segment
    // more.
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    CGFloat step = sweep / segments;
    // Control distance for an arc of `step` radians on a unit circle. For a quarter turn it is 4/3
    // * tan(π/8) = 0.5523, the same as kKappa. A negative step makes k negative, so the formulas
    // below serve both directions.
    CGFloat k = 4.0 / 3.0 * std::tan(step / 4);
    CGFloat a = startAngle;
    for (int i = 0; i < segments; ++i) {
        CGFloat b = a + step;
        CGFloat ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        addCurveToPoint(x + radius * (ca - k * sa), y + radius * (sa + k * ca), x + radius * (cb + k * sb),
                        y + radius * (sb - k * cb), x + radius * cb, y + radius * sb);
        a = b;
    }
}

// Rounds the corner at (x1, y1) and ends at the second tangent point, not at (x2, y2). The caller
// adds a further line to reach that end.
void CGPath::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius) {
    if (!hasCurrent_) {
        moveToPoint(x1, y1);
        return;
    }
    CGPoint p0 = current_;
    CGFloat v1x = p0.x - x1, v1y = p0.y - y1, v2x = x2 - x1, v2y = y2 - y1;
    CGFloat l1 = std::hypot(v1x, v1y), l2 = std::hypot(v2x, v2y);
    // A leg without length has no direction to normalise, and a zero radius has no arc, so the
    // corner stays sharp.
    if (l1 == 0 || l2 == 0 || radius == 0) {
        addLineToPoint(x1, y1);
        return;
    }
    v1x /= l1, v1y /= l1, v2x /= l2, v2y /= l2;
    CGFloat cross = v1x * v2y - v1y * v2x;
    CGFloat dot = v1x * v2x + v1y * v2y;
    // Parallel legs have no usable tangent circle: at an angle of 0 the tangent below would be
    // zero and divide the radius, and at π the bisector has no length.
    if (std::fabs(cross) < 1e-12) {   // collinear
        addLineToPoint(x1, y1);
        return;
    }
    CGFloat angle = std::acos(std::clamp<CGFloat>(dot, -1, 1));   // between the two legs
    // From (0, 0) round the corner (10, 0) towards (10, 10) with radius 2, the angle is π/2 and
    // the distance 2, giving tangent points (8, 0) and (10, 2) and centre (8, 2). The distance is
    // not limited to the legs' lengths, so a large radius puts the tangent points beyond their
    // ends.
    CGFloat dist = radius / std::tan(angle / 2);                  // corner to tangent points
    CGPoint t1{x1 + v1x * dist, y1 + v1y * dist};
    CGPoint t2{x1 + v2x * dist, y1 + v2y * dist};
    // Centre lies along the bisector.
    CGFloat bx = v1x + v2x, by = v1y + v2y, bl = std::hypot(bx, by);
    CGFloat cd = radius / std::sin(angle / 2);
    CGPoint c{x1 + bx / bl * cd, y1 + by / bl * cd};
    CGFloat a0 = std::atan2(t1.y - c.y, t1.x - c.x);
    CGFloat a1 = std::atan2(t2.y - c.y, t2.x - c.x);
    // The short way round, towards the second tangent point.
    bool clockwise = cross > 0;   // left turn in y-up terms means decreasing angles around the centre
    // addArc itself draws the line from the current point to the first tangent point, since a
    // current point exists here.
    addArc(c.x, c.y, radius, a0, a1, clockwise);
}

// Standardizing first makes a rect with negative sizes start at its min-x, min-y corner and run
// the same way as others. Overlapping rects therefore add up under the winding rule instead of
// cancelling.
void CGPath::addRect(CGRect r) {
    r = CGRectStandardize(r);
    moveToPoint(r.origin.x, r.origin.y);
    addLineToPoint(r.origin.x + r.size.width, r.origin.y);
    addLineToPoint(r.origin.x + r.size.width, r.origin.y + r.size.height);
    addLineToPoint(r.origin.x, r.origin.y + r.size.height);
    closeSubpath();
}

void CGPath::addRects(const std::vector<CGRect>& rects) {
    for (const CGRect& r : rects) addRect(r);
}

// Starts a new sub-path and leaves it open; an empty list changes nothing.
void CGPath::addLines(const std::vector<CGPoint>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            moveToPoint(points[i].x, points[i].y);
        else
            addLineToPoint(points[i].x, points[i].y);
    }
}

// Starts at the max-x point and runs through max y, min x and min y, in the direction of
// increasing angles. The control distance is scaled separately for each axis, so one set of four
// curves serves circles and ellipses.
void CGPath::addEllipseInRect(CGRect r) {
    r = CGRectStandardize(r);
    CGFloat rx = r.size.width / 2, ry = r.size.height / 2;
    CGFloat cx = r.origin.x + rx, cy = r.origin.y + ry;
    CGFloat kx = rx * kKappa, ky = ry * kKappa;
    moveToPoint(cx + rx, cy);
    addCurveToPoint(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    addCurveToPoint(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    addCurveToPoint(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    addCurveToPoint(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    closeSubpath();
}

void CGPath::addRoundedRect(CGRect r, CGFloat cw, CGFloat ch) {
    r = CGRectStandardize(r);
    // Each axis is limited on its own: an 8 by 8 corner in a rect 10 wide and 20 high becomes 5 by
    // 8.
    cw = std::clamp<CGFloat>(cw, 0, r.size.width / 2);
    ch = std::clamp<CGFloat>(ch, 0, r.size.height / 2);
    // A corner needs both sizes, so when either is zero the result is a plain rect, which starts
    // at the corner itself.
    if (cw == 0 || ch == 0) {
        addRect(r);
        return;
    }
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    CGFloat kx = cw * kKappa, ky = ch * kKappa;
    moveToPoint(x0 + cw, y0);
    addLineToPoint(x1 - cw, y0);
    addCurveToPoint(x1 - cw + kx, y0, x1, y0 + ch - ky, x1, y0 + ch);
    addLineToPoint(x1, y1 - ch);
    addCurveToPoint(x1, y1 - ch + ky, x1 - cw + kx, y1, x1 - cw, y1);
    addLineToPoint(x0 + cw, y1);
    addCurveToPoint(x0 + cw - kx, y1, x0, y1 - ch + ky, x0, y1 - ch);
    addLineToPoint(x0, y0 + ch);
    addCurveToPoint(x0, y0 + ch - ky, x0 + cw - kx, y0, x0 + cw, y0);
    closeSubpath();
}

void CGPath::addRoundedRectWithRadii(CGRect r, CGFloat tl, CGFloat tr, CGFloat br, CGFloat bl) {
    r = CGRectStandardize(r);
    tl = std::max<CGFloat>(0, tl), tr = std::max<CGFloat>(0, tr), br = std::max<CGFloat>(0, br),
    bl = std::max<CGFloat>(0, bl);
    CGFloat w = r.size.width, h = r.size.height;
    CGFloat f = 1;
    // Lowers the shared factor when two neighbouring radii exceed their side. Radii of 80 and 120
    // on a side of 100 give 100 / 200 = 0.5, so they become 40 and 60. Starting at 1 means radii
    // are never enlarged.
    auto fit = [&](CGFloat a, CGFloat b, CGFloat side) {
        if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
    };
    fit(tl, tr, w);
    fit(bl, br, w);
    fit(tl, bl, h);
    fit(tr, br, h);
    // Scaling waits until all four sides are measured, and the smallest factor applies to every
    // corner, including those that would have fitted.
    tl *= f, tr *= f, br *= f, bl *= f;
    CGFloat x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + w, y1 = y0 + h;
    moveToPoint(x0 + tl, y0);
    addLineToPoint(x1 - tr, y0);
    // With a zero radius the line above already ends at the corner, so the curve is left out.
    if (tr > 0) addCurveToPoint(x1 - tr + tr * kKappa, y0, x1, y0 + tr - tr * kKappa, x1, y0 + tr);
    addLineToPoint(x1, y1 - br);
    if (br > 0) addCurveToPoint(x1, y1 - br + br * kKappa, x1 - br + br * kKappa, y1, x1 - br, y1);
    addLineToPoint(x0 + bl, y1);
    if (bl > 0) addCurveToPoint(x0 + bl - bl * kKappa, y1, x0, y1 - bl + bl * kKappa, x0, y1 - bl);
    addLineToPoint(x0, y0 + tl);
    if (tl > 0) addCurveToPoint(x0, y0 + tl - tl * kKappa, x0 + tl - tl * kKappa, y0, x0 + tl, y0);
    closeSubpath();
}

// Copies elements one for one, without the merging of moves that moveToPoint does, so a
// transformed copy has the same element count. The current point and sub-path start are taken from
// the transformed points, so building can go on in the new coordinates.
void CGPath::addPath(const CGPath& other, const CGAffineTransform* t) {
    auto tp = [&](CGPoint p) { return t ? CGPointApplyAffineTransform(p, *t) : p; };
    for (const CGPathElement& e : other.elements_) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint: {
            CGPoint p = tp(e.points[0]);
            elements_.push_back({CGPathElementType::MoveToPoint, {p}});
            current_ = subpathStart_ = p;
            hasCurrent_ = true;
            break;
        }
        case CGPathElementType::AddLineToPoint: {
            CGPoint p = tp(e.points[0]);
            elements_.push_back({CGPathElementType::AddLineToPoint, {p}});
            current_ = p;
            break;
        }
        case CGPathElementType::AddQuadCurveToPoint: {
            CGPoint a = tp(e.points[0]), b = tp(e.points[1]);
            elements_.push_back({CGPathElementType::AddQuadCurveToPoint, {a, b}});
            current_ = b;
            break;
        }
        case CGPathElementType::AddCurveToPoint: {
            CGPoint a = tp(e.points[0]), b = tp(e.points[1]), c = tp(e.points[2]);
            elements_.push_back({CGPathElementType::AddCurveToPoint, {a, b, c}});
            current_ = c;
            break;
        }
        case CGPathElementType::CloseSubpath:
            elements_.push_back({CGPathElementType::CloseSubpath, {}});
            current_ = subpathStart_;
            break;
        }
    }
}

void CGPath::applyTransform(const CGAffineTransform& t) {
    CGPath copy;
    copy.addPath(*this, &t);
    *this = copy;
}

CGPath CGPath::copyByTransforming(const CGAffineTransform& t) const {
    CGPath copy;
    copy.addPath(*this, &t);
    return copy;
}

// Accepts a move and three lines, with or without a line back to the start and a close, which
// makes 4 to 6 elements. Coordinates are compared exactly, so a rect whose corners were shifted by
// rounding in a rotation does not count.
bool CGPath::isRect(CGRect* rect) const {
    if (elements_.size() < 4 || elements_.size() > 6) return false;
    std::vector<CGPoint> pts;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const CGPathElement& e = elements_[i];
        if (i == 0 && e.type != CGPathElementType::MoveToPoint) return false;
        if (i > 0 && e.type == CGPathElementType::AddLineToPoint) pts.push_back(e.points[0]);
        else if (i == 0) pts.push_back(e.points[0]);
        else if (e.type != CGPathElementType::CloseSubpath) return false;
    }
    if (pts.size() == 5 && pts[4] == pts[0]) pts.pop_back();
    if (pts.size() != 4) return false;
    // The sides must alternate between horizontal and vertical, and the first side decides which
    // kind comes first.
    bool horizontalFirst = pts[0].y == pts[1].y;
    for (int i = 0; i < 4; ++i) {
        CGPoint a = pts[i], b = pts[(i + 1) % 4];
        bool h = ((i % 2 == 0) == horizontalFirst);
        if (h ? a.y != b.y : a.x != b.x) return false;
    }
    if (rect) {
        // Three corners are enough, as the fourth shares its x and y with them.
        CGFloat minX = std::min({pts[0].x, pts[1].x, pts[2].x}), maxX = std::max({pts[0].x, pts[1].x, pts[2].x});
        CGFloat minY = std::min({pts[0].y, pts[1].y, pts[2].y}), maxY = std::max({pts[0].y, pts[1].y, pts[2].y});
        *rect = CGRectMake(minX, minY, maxX - minX, maxY - minY);
    }
    return true;
}

// Lone moves count too, and an empty path gives CGRectNull.
CGRect CGPath::boundingBox() const {
    CGRect box = CGRectNull;
    bool any = false;
    CGFloat minX = 0, minY = 0, maxX = 0, maxY = 0;
    auto add = [&](CGPoint p) {
        if (!any) {
            minX = maxX = p.x;
            minY = maxY = p.y;
            any = true;
        } else {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    };
    for (const CGPathElement& e : elements_) {
        // Only the slots this element type uses are read; the unused ones hold default points that
        // would wrongly stretch the box.
        int n = e.type == CGPathElementType::AddCurveToPoint     ? 3
                : e.type == CGPathElementType::AddQuadCurveToPoint ? 2
                : e.type == CGPathElementType::CloseSubpath        ? 0
                                                                   : 1;
        for (int i = 0; i < n; ++i) add(e.points[i]);
    }
    if (any) box = CGRectMake(minX, minY, maxX - minX, maxY - minY);
    return box;
}

// Whether a sub-path was closed is not recorded in the result. Sub-paths with a single point are
// removed at the end, so a path made only of moves gives an empty list.
std::vector<std::vector<CGPoint>> CGPath::flattened(CGFloat tolerance) const {
    std::vector<std::vector<CGPoint>> out;
    CGPoint cur{};
    for (const CGPathElement& e : elements_) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint:
            out.push_back({e.points[0]});
            cur = e.points[0];
            break;
        case CGPathElementType::AddLineToPoint:
            if (out.empty()) out.push_back({cur});
            out.back().push_back(e.points[0]);
            cur = e.points[0];
            break;
        case CGPathElementType::AddQuadCurveToPoint: {
            if (out.empty()) out.push_back({cur});
            // Raises the quadratic to an equal cubic by placing both controls two thirds of the
            // way from an end to the quadratic's control. From (0, 0) with control (3, 6) to (6,
            // 0) they are (2, 4) and (4, 4).
            CGPoint c1 = lerp(cur, e.points[0], 2.0 / 3.0), c2 = lerp(e.points[1], e.points[0], 2.0 / 3.0);
            flattenCubic(out.back(), cur, c1, c2, e.points[1], tolerance);
            cur = e.points[1];
            break;
        }
        case CGPathElementType::AddCurveToPoint:
            if (out.empty()) out.push_back({cur});
            flattenCubic(out.back(), cur, e.points[0], e.points[1], e.points[2], tolerance);
            cur = e.points[2];
            break;
        case CGPathElementType::CloseSubpath:
            if (!out.empty() && !out.back().empty()) {
                cur = out.back().front();
                out.push_back({cur});   // a later line continues from the sub-path's start
            }
            break;
        }
    }
    // Drop lone points left by closes and moves.
    std::erase_if(out, [](const std::vector<CGPoint>& s) { return s.size() < 2; });
    return out;
}

// Measures points on the curves rather than their controls: a quadratic from (0, 0) with control
// (5, 10) to (10, 0) is about 5 high here, but 10 high in boundingBox.
CGRect CGPath::pathBoundingBox() const {
    auto subs = flattened(0.01);
    bool any = false;
    CGFloat minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const auto& s : subs) {
        for (CGPoint p : s) {
            if (!any) {
                minX = maxX = p.x, minY = maxY = p.y, any = true;
            } else {
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            }
        }
    }
    if (!any) {
        // Nothing is drawn, but there is a position, so the box has zero size at the first move.
        if (!elements_.empty()) return CGRectMake(elements_[0].points[0].x, elements_[0].points[0].y, 0, 0);
        return CGRectNull;
    }
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

bool CGPath::containsPoint(CGPoint p, bool evenOdd, const CGAffineTransform* transform) const {
    // The transform applies to the path. Moving the point back through the inverse gives the same
    // answer without transforming each element.
    if (transform) p = CGPointApplyAffineTransform(p, CGAffineTransformInvert(*transform));
    int winding = 0, crossings = 0;
    for (const auto& s : flattened(0.05)) {
        std::size_t n = s.size();
        for (std::size_t i = 0; i < n; ++i) {
            CGPoint a = s[i], b = s[(i + 1) % n];   // every sub-path is filled as if closed
            // Counts edges crossed by a ray from the point towards larger x. The start is tested
            // with <= and the end with >, so a vertex shared by two edges is not counted twice and
            // horizontal edges are skipped. For a square from 0 to 10, the point (5, 5) crosses
            // only the side at x = 10, giving winding 1; (-5, 5) crosses both upright sides,
            // giving 1 - 1 = 0.
            if (a.y <= p.y) {
                if (b.y > p.y) {
                    CGFloat cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
                    if (cross > 0) {
                        ++winding;
                        ++crossings;
                    }
                }
            } else if (b.y <= p.y) {
                CGFloat cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
                if (cross < 0) {
                    --winding;
                    ++crossings;
                }
            }
        }
    }
    // Two nested rects drawn the same way give an inner point winding 2 and two crossings: inside
    // by the winding rule, outside by even-odd.
    return evenOdd ? (crossings % 2) == 1 : winding != 0;
}

// Adds to whatever path the context already holds; a caller wanting only this path must clear the
// old one first.
void CGPath::appendToCairo(cairo_t* cr) const {
    CGPoint cur{};
    for (const CGPathElement& e : elements_) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            cur = e.points[0];
            break;
        case CGPathElementType::AddLineToPoint:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            cur = e.points[0];
            break;
        case CGPathElementType::AddQuadCurveToPoint: {
            // Cairo has no quadratic call, so the curve is raised to a cubic as in flattened().
            CGPoint c1 = lerp(cur, e.points[0], 2.0 / 3.0), c2 = lerp(e.points[1], e.points[0], 2.0 / 3.0);
            cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, e.points[1].x, e.points[1].y);
            cur = e.points[1];
            break;
        }
        case CGPathElementType::AddCurveToPoint:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            cur = e.points[2];
            break;
        case CGPathElementType::CloseSubpath:
            cairo_close_path(cr);
            break;
        }
    }
}

// Compares how the paths were built, not the area they cover: the same rect started from another
// corner is unequal. Comparing all three slots works because the builders leave unused ones at
// their default value.
bool CGPath::operator==(const CGPath& o) const {
    if (elements_.size() != o.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const CGPathElement &a = elements_[i], &b = o.elements_[i];
        if (a.type != b.type) return false;
        for (int k = 0; k < 3; ++k)
            if (a.points[k] != b.points[k]) return false;
    }
    return true;
}
