#pragma once
// A vector path: sub-paths of lines and Bézier curves, in the coordinates it was built in.
// Arcs follow the drawing layer's convention: angles in radians measured from the positive x axis
// towards the positive y axis; `clockwise` true sweeps towards decreasing angles. (In a view's
// y-down space that looks anticlockwise; the UIKit path class flips the flag for its callers.)

#include "Platform/CoreGraphics/CGGeometry.h"

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

enum class CGPathElementType { MoveToPoint, AddLineToPoint, AddQuadCurveToPoint, AddCurveToPoint, CloseSubpath };

struct CGPathElement {
    CGPathElementType type;
    CGPoint points[3];   // 1 point for move and line, 2 for a quad curve (control, end), 3 for a cubic
};

enum class CGPathDrawingMode { Fill, EOFill, Stroke, FillStroke, EOFillStroke };
enum class CGLineCap { Butt, Round, Square };
enum class CGLineJoin { Miter, Round, Bevel };

class CGPath {
public:
    CGPath() = default;
    static CGPath pathWithRect(CGRect r);
    static CGPath pathWithEllipseInRect(CGRect r);
    static CGPath pathWithRoundedRect(CGRect r, CGFloat cornerWidth, CGFloat cornerHeight);

    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
    void addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
    void closeSubpath();
    // A circular arc; joined to the current point by a line when there is one.
    void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    // The arc of `radius` tangent to the lines current point -> (x1, y1) and (x1, y1) -> (x2, y2).
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(CGRect r);
    void addRects(const std::vector<CGRect>& rects);
    void addLines(const std::vector<CGPoint>& points);
    void addEllipseInRect(CGRect r);
    // Elliptical corners of the given size, clamped to half the rect's sides.
    void addRoundedRect(CGRect r, CGFloat cornerWidth, CGFloat cornerHeight);
    // Four circular corner radii (in the rect's y-down sense: top-left is the min-x, min-y corner).
    // Radii are scaled down together when two neighbours would not fit along a side.
    void addRoundedRectWithRadii(CGRect r, CGFloat topLeft, CGFloat topRight, CGFloat bottomRight, CGFloat bottomLeft);
    void addPath(const CGPath& other, const CGAffineTransform* transform = nullptr);
    void applyTransform(const CGAffineTransform& t);
    CGPath copyByTransforming(const CGAffineTransform& t) const;

    bool isEmpty() const { return elements_.empty(); }
    bool isRect(CGRect* rect = nullptr) const;
    CGPoint currentPoint() const { return current_; }
    // Box of every point including curve control points.
    CGRect boundingBox() const;
    // Box of the drawn outline only (curves flattened).
    CGRect pathBoundingBox() const;
    bool containsPoint(CGPoint p, bool evenOdd = false, const CGAffineTransform* transform = nullptr) const;
    const std::vector<CGPathElement>& elements() const { return elements_; }
    // Flattened sub-paths (closed ones repeat no point), for hit testing and bounds.
    std::vector<std::vector<CGPoint>> flattened(CGFloat tolerance = 0.1) const;

    // Appends this path to a Cairo context's current path (in its current user space).
    void appendToCairo(cairo_t* cr) const;

    bool operator==(const CGPath& o) const;

private:
    std::vector<CGPathElement> elements_;
    CGPoint current_{};
    CGPoint subpathStart_{};
    bool hasCurrent_ = false;
};

using CGMutablePath = CGPath;
using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;
inline CGMutablePathRef CGPathCreateMutable() { return std::make_shared<CGPath>(); }
