/*
 * Records a path as a flat list of move, line, curve and close elements and replays it into cairo
 * or the drawing layer's path type. Shapes, arcs and quadratic curves are all reduced to these
 * four kinds while they are added, so the code that replays, measures or transforms a path has no
 * other cases to handle. Two points travel along with the list: current_, where the next segment
 * begins, and start_, where closePath returns to. Adding to an empty path first records a move, so
 * a path with elements begins with one. Drawing converts the list to a CGPath and hands it to the
 * current context, or does nothing if there is none.
 */
#include "Platform/UIKit/UIBezierPath.h"

#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPath() { return std::make_shared<UIBezierPath>(); }

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRect(CGRect r) {
    auto p = bezierPath();
    // Turns negative sizes into positive ones, so the corners run in the same order for any input:
    // {10, 10, -4, 6} becomes {6, 10, 4, 6}.
    r = CGRectStandardize(r);
    p->moveToPoint(r.origin);
    p->addLineToPoint({CGRectGetMaxX(r), r.origin.y});
    p->addLineToPoint({CGRectGetMaxX(r), CGRectGetMaxY(r)});
    p->addLineToPoint({r.origin.x, CGRectGetMaxY(r)});
    p->closePath();
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithOvalInRect(CGRect r) {
    auto p = bezierPath();
    r = CGRectStandardize(r);
    // Handle length for a quarter circle of radius 1, the same value the arc code computes as 4/3
    // * tan(pi/8). For a 200 x 100 rect at the origin the path starts at (200, 50), and the first
    // curve ends at (100, 100) with controls near (200, 77.6) and (155.2, 100).
    const double k = 0.5522847498;
    double cx = CGRectGetMidX(r), cy = CGRectGetMidY(r), rx = r.size.width / 2, ry = r.size.height / 2;
    p->moveToPoint({cx + rx, cy});
    p->addCurveToPointControlPoint1ControlPoint2({cx, cy + ry}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry});
    p->addCurveToPointControlPoint1ControlPoint2({cx - rx, cy}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry});
    p->addCurveToPointControlPoint1ControlPoint2({cx, cy - ry}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry});
    p->addCurveToPointControlPoint1ControlPoint2({cx + rx, cy}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry});
    p->closePath();
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRoundedRectCornerRadius(CGRect r, CGFloat radius) {
    return bezierPathWithRoundedRectByRoundingCornersCornerRadii(r, UIRectCornerAllCorners, {radius, radius});
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(CGRect r,
                                                                                               unsigned corners,
                                                                                               CGSize radii) {
    r = CGRectStandardize(r);
    // Corners are circular: the smaller of the two radii serves both axes, limited to half the
    // shorter side so that neighbouring arcs cannot overlap. Radii of {30, 30} on a 100 x 40 rect
    // give 20. The inner max keeps the upper limit of clamp from falling below the lower one.
    double maxR = std::min(r.size.width, r.size.height) / 2;
    double rad = std::clamp(std::min(radii.width, radii.height), 0.0, std::max(0.0, maxR));
    double tl = (corners & UIRectCornerTopLeft) ? rad : 0, tr = (corners & UIRectCornerTopRight) ? rad : 0;
    double br = (corners & UIRectCornerBottomRight) ? rad : 0, bl = (corners & UIRectCornerBottomLeft) ? rad : 0;
    double x0 = r.origin.x, y0 = r.origin.y, x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
    auto p = bezierPath();
    // Begins just after the top left corner, so that the last arc, or the last line if that corner
    // is square, ends where the path started. A square corner has radius 0: the line already
    // reaches it and the arc is skipped.
    p->moveToPoint({x0 + tl, y0});
    p->addLineToPoint({x1 - tr, y0});
    if (tr > 0) p->addArcWithCenterRadiusStartAngleEndAngleClockwise({x1 - tr, y0 + tr}, tr, -M_PI / 2, 0, true);
    p->addLineToPoint({x1, y1 - br});
    if (br > 0) p->addArcWithCenterRadiusStartAngleEndAngleClockwise({x1 - br, y1 - br}, br, 0, M_PI / 2, true);
    p->addLineToPoint({x0 + bl, y1});
    if (bl > 0) p->addArcWithCenterRadiusStartAngleEndAngleClockwise({x0 + bl, y1 - bl}, bl, M_PI / 2, M_PI, true);
    p->addLineToPoint({x0, y0 + tl});
    if (tl > 0) p->addArcWithCenterRadiusStartAngleEndAngleClockwise({x0 + tl, y0 + tl}, tl, M_PI, 1.5 * M_PI, true);
    p->closePath();
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithArcCenterRadiusStartAngleEndAngleClockwise(
    CGPoint center, CGFloat radius, CGFloat start, CGFloat end, bool clockwise) {
    auto p = bezierPath();
    p->addArcWithCenterRadiusStartAngleEndAngleClockwise(center, radius, start, end, clockwise);
    return p;
}

void UIBezierPath::moveToPoint(CGPoint p) {
    elements_.push_back({Element::Move, p, {}, {}});
    current_ = start_ = p;
}

void UIBezierPath::addLineToPoint(CGPoint p) {
    if (elements_.empty()) return moveToPoint(p);
    elements_.push_back({Element::Line, p, {}, {}});
    current_ = p;
}

void UIBezierPath::addCurveToPointControlPoint1ControlPoint2(CGPoint end, CGPoint c1, CGPoint c2) {
    // With no point to start from, the curve begins at its own first control point.
    if (elements_.empty()) moveToPoint(c1);
    elements_.push_back({Element::Curve, c1, c2, end});
    current_ = end;
}

// Raises the quadratic curve to an equal cubic one, with each control point two thirds of the way
// from an end point to c. From (0, 0) to (60, 0) with c at (30, 60), the controls become (20, 40)
// and (40, 40).
void UIBezierPath::addQuadCurveToPointControlPoint(CGPoint end, CGPoint c) {
    CGPoint s = current_;
    CGPoint c1{s.x + 2.0 / 3.0 * (c.x - s.x), s.y + 2.0 / 3.0 * (c.y - s.y)};
    CGPoint c2{end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)};
    addCurveToPointControlPoint1ControlPoint2(end, c1, c2);
}

// Joins the arc to the existing path with a straight line, or starts a path at the arc's first
// point, then approximates the arc by cubic curves.
void UIBezierPath::addArcWithCenterRadiusStartAngleEndAngleClockwise(CGPoint c, CGFloat radius, CGFloat start,
                                                                    CGFloat end, bool clockwise) {
    CGPoint first{c.x + radius * std::cos(start), c.y + radius * std::sin(start)};
    if (elements_.empty()) moveToPoint(first);
    else addLineToPoint(first);
    // With y down, "clockwise" means increasing angle.
    double sweep = end - start;
    // Brings the sweep to the sign the direction asks for, at most one full turn. From 0 to -pi/2
    // clockwise becomes +3pi/2, the long way round; from 0 to pi/2 counterclockwise becomes
    // -3pi/2. Equal angles leave a sweep of 0, not a full circle.
    if (clockwise) {
        while (sweep < 0) sweep += 2 * M_PI;
        if (sweep > 2 * M_PI) sweep = 2 * M_PI;
    } else {
        while (sweep > 0) sweep -= 2 * M_PI;
        if (sweep < -2 * M_PI) sweep = -2 * M_PI;
    }
    // One curve covers at most a quarter turn, which keeps the error small: a sweep of 3pi/2 takes
    // three. The lower limit of 1 avoids dividing by zero when the sweep is 0.
    int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2))));
    double step = sweep / segments;
    double a0 = start;
    for (int i = 0; i < segments; ++i) {
        double a1 = a0 + step;
        // Distance of the control points along the tangents, as a fraction of the radius. It turns
        // negative with a negative step, so the same formulas serve both directions.
        double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4);
        CGPoint p0{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
        CGPoint p3{c.x + radius * std::cos(a1), c.y + radius * std::sin(a1)};
        CGPoint c1{p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)};
        CGPoint c2{p3.x + k * radius * std::sin(a1), p3.y - k * radius * std::cos(a1)};
        elements_.push_back({Element::Curve, c1, c2, p3});
        a0 = a1;
    }
    current_ = {c.x + radius * std::cos(end), c.y + radius * std::sin(end)};
}

void UIBezierPath::closePath() {
    if (elements_.empty()) return;
    elements_.push_back({Element::Close, {}, {}, {}});
    // The next segment continues from the start of the closed subpath, as it does in cairo.
    current_ = start_;
}

// Line width, cap, join and fill rule stay as they are.
void UIBezierPath::removeAllPoints() {
    elements_.clear();
    current_ = start_ = CGPointZero;
}

// Copies the other path's elements with their moves, so its subpaths stay separate and no line
// joins them to this path. Its line style and fill rule are not taken over.
void UIBezierPath::appendPath(const UIBezierPath& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    current_ = other.current_;
    start_ = other.start_;
}

void UIBezierPath::applyTransform(CGAffineTransform t) {
    for (auto& e : elements_) {
        e.p1 = CGPointApplyAffineTransform(e.p1, t);
        e.p2 = CGPointApplyAffineTransform(e.p2, t);
        e.p3 = CGPointApplyAffineTransform(e.p3, t);
    }
    // These must follow the elements; otherwise a quadratic curve added later would be computed
    // from the old position.
    current_ = CGPointApplyAffineTransform(current_, t);
    start_ = CGPointApplyAffineTransform(start_, t);
}

// The box can be larger than the drawn curve: from (0, 0) to (100, 0) with controls (0, 40) and
// (100, 40) it is 40 high, though the curve rises only to 30.
CGRect UIBezierPath::bounds() const {
    if (elements_.empty()) return CGRectNull;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto add = [&](CGPoint p) {
        x0 = std::min(x0, p.x); y0 = std::min(y0, p.y); x1 = std::max(x1, p.x); y1 = std::max(y1, p.y);
    };
    for (auto& e : elements_) {
        // The unused points of a close element would pull the box towards the origin.
        if (e.kind == Element::Close) continue;
        add(e.p1);
        if (e.kind == Element::Curve) { add(e.p2); add(e.p3); }
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

void UIBezierPath::addToCairo(cairo_t* cr) const {
    for (auto& e : elements_) {
        switch (e.kind) {
        case Element::Move: cairo_move_to(cr, e.p1.x, e.p1.y); break;
        case Element::Line: cairo_line_to(cr, e.p1.x, e.p1.y); break;
        case Element::Curve: cairo_curve_to(cr, e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y); break;
        case Element::Close: cairo_close_path(cr); break;
        }
    }
}

bool UIBezierPath::containsPoint(CGPoint p) const {
    // cairo_in_fill tests geometry only and ignores the surface's size, so one pixel is enough.
    // The fresh context also guarantees that no earlier path takes part in the test.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    addToCairo(cr);
    cairo_set_fill_rule(cr, usesEvenOddFillRule ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    bool inside = cairo_in_fill(cr, p.x, p.y);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return inside;
}

// Inside the class the plain name means this method, hence the :: in front of the type.
CGPath UIBezierPath::CGPath() const {
    ::CGPath p;
    for (auto& e : elements_) {
        switch (e.kind) {
        case Element::Move: p.moveToPoint(e.p1.x, e.p1.y); break;
        case Element::Line: p.addLineToPoint(e.p1.x, e.p1.y); break;
        case Element::Curve: p.addCurveToPoint(e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y); break;
        case Element::Close: p.closeSubpath(); break;
        }
    }
    return p;
}

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithCGPath(const ::CGPath& path) {
    auto b = bezierPath();
    for (auto& e : path.elements()) {
        switch (e.type) {
        case CGPathElementType::MoveToPoint: b->moveToPoint(e.points[0]); break;
        case CGPathElementType::AddLineToPoint: b->addLineToPoint(e.points[0]); break;
        // The element stores the control point first and the end last, while the method takes the
        // end first. The curve is kept as a cubic, so converting back does not yield a quadratic
        // element.
        case CGPathElementType::AddQuadCurveToPoint: b->addQuadCurveToPointControlPoint(e.points[1], e.points[0]); break;
        case CGPathElementType::AddCurveToPoint:
            b->addCurveToPointControlPoint1ControlPoint2(e.points[2], e.points[0], e.points[1]);
            break;
        case CGPathElementType::CloseSubpath: b->closePath(); break;
        }
    }
    return b;
}

namespace {
// Values other than 1 and 2 fall back to a butt cap and a miter join.
void applyStyle(CGContext& c, const UIBezierPath& p) {
    c.setLineWidth(p.lineWidth);
    c.setLineCap(p.lineCapStyle == 1 ? CGLineCap::Round : p.lineCapStyle == 2 ? CGLineCap::Square : CGLineCap::Butt);
    c.setLineJoin(p.lineJoinStyle == 1 ? CGLineJoin::Round
                  : p.lineJoinStyle == 2 ? CGLineJoin::Bevel : CGLineJoin::Miter);
}
}  // namespace

void UIBezierPath::fill() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    c->fillPath(CGPath(), usesEvenOddFillRule);
}

void UIBezierPath::stroke() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // Saving and restoring keeps this path's width, cap and join from leaking into whatever is
    // drawn next.
    c->saveGState();
    applyStyle(*c, *this);
    c->strokePath(CGPath());
    c->restoreGState();
}

void UIBezierPath::addClip() const {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    // Not wrapped in a save and restore, since the clip has to outlive this call; a caller who
    // wants it to end must restore the graphics state.
    c->clipToPath(CGPath(), usesEvenOddFillRule);
}
