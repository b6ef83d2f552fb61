#pragma once
// A path of lines, curves and arcs in points, with its line width and fill rule; it can be added to
// a cairo context, filled, stroked or used as a clip in the current drawing context.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/CoreGraphics/CGPath.h"
#include "Platform/UIKit/UIKitTypes.h"

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

class UIBezierPath {
public:
    struct Element {
        enum Kind { Move, Line, Curve, Close } kind;
        CGPoint p1, p2, p3;   // Move/Line: p1; Curve: control p1, control p2, end p3
    };

    static std::shared_ptr<UIBezierPath> bezierPath();
    static std::shared_ptr<UIBezierPath> bezierPathWithRect(CGRect r);
    static std::shared_ptr<UIBezierPath> bezierPathWithOvalInRect(CGRect r);
    static std::shared_ptr<UIBezierPath> bezierPathWithRoundedRectCornerRadius(CGRect r, CGFloat radius);
    static std::shared_ptr<UIBezierPath> bezierPathWithRoundedRectByRoundingCornersCornerRadii(CGRect r,
                                                                                             unsigned corners,
                                                                                             CGSize radii);
    static std::shared_ptr<UIBezierPath> bezierPathWithArcCenterRadiusStartAngleEndAngleClockwise(
        CGPoint center, CGFloat radius, CGFloat start, CGFloat end, bool clockwise);

    void moveToPoint(CGPoint p);
    void addLineToPoint(CGPoint p);
    void addCurveToPointControlPoint1ControlPoint2(CGPoint end, CGPoint c1, CGPoint c2);
    void addQuadCurveToPointControlPoint(CGPoint end, CGPoint c);
    // Angles in radians; clockwise as seen on screen (y down).
    void addArcWithCenterRadiusStartAngleEndAngleClockwise(CGPoint center, CGFloat radius, CGFloat start,
                                                          CGFloat end, bool clockwise);
    void closePath();
    void removeAllPoints();
    void appendPath(const UIBezierPath& other);
    void applyTransform(CGAffineTransform t);

    bool isEmpty() const { return elements_.empty(); }
    CGPoint currentPoint() const { return current_; }
    CGRect bounds() const;   // of all points, control points included
    bool containsPoint(CGPoint p) const;   // by the fill rule

    CGFloat lineWidth = 1;
    bool usesEvenOddFillRule = false;
    int lineCapStyle = 0;    // 0 butt, 1 round, 2 square
    int lineJoinStyle = 0;   // 0 miter, 1 round, 2 bevel

    const std::vector<Element>& elements() const { return elements_; }

    // The same path as the drawing layer's path type, and back.
    ::CGPath CGPath() const;
    static std::shared_ptr<UIBezierPath> bezierPathWithCGPath(const ::CGPath& path);

    // Replays the path into a cairo context (a new path is not started).
    void addToCairo(cairo_t* cr) const;
    // In the current drawing context (UIGraphicsGetCurrentContext).
    void fill() const;
    void stroke() const;
    void addClip() const;

private:
    std::vector<Element> elements_;
    CGPoint current_ = CGPointZero;
    CGPoint start_ = CGPointZero;
};
