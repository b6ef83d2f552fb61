#pragma once
// A drawing context over a Cairo context, with the drawing layer's graphics state: the current
// transform, clip (paths, rects and image masks), fill and stroke colours, global alpha, blend
// mode, line attributes, shadow and text matrix, saved and restored together.
//
// Two kinds of target:
// - image contexts (createImageContext) measure in points with y growing downwards, the way a
//   view's drawRect: sees its context; the pixels are points times the scale;
// - bitmap contexts (createBitmapContext) measure in pixels with y growing upwards from the
//   bottom-left corner, as the drawing layer's own bitmaps do.
// drawImage and clipToMask place an image with its first row at the rect's maximum y, as the
// drawing layer does; in a y-down context that shows it upside down, which is why callers flip
// the transform (translate by the height, scale y by -1) before drawing an image there.
// Shadow offsets and blur are measured in the context's base space (points, or pixels), not
// affected by the current transform.

#include "Platform/CoreGraphics/CGColor.h"
#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/CoreGraphics/CGPath.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum class CGBlendMode {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
    Clear,
    Copy,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestinationOver,
    DestinationIn,
    DestinationOut,
    DestinationAtop,
    XOR,
    PlusDarker,
    PlusLighter,
};

enum class CGInterpolationQuality { Default, None, Low, Medium, High };

// Options of gradient drawing: whether the end colours carry on past the gradient's ends.
enum CGGradientDrawingOptions : unsigned {
    kCGGradientDrawsBeforeStartLocation = 1u << 0,
    kCGGradientDrawsAfterEndLocation = 1u << 1,
};

class CGContext {
public:
    // A y-down context of size (points) at scale, its backing ARGB32 surface of
    // ceil(size * scale) pixels. An opaque context starts opaque black, a transparent one clear.
    static std::shared_ptr<CGContext> createImageContext(CGSize size, bool opaque, CGFloat scale);
    // A y-up bitmap context of width x height pixels.
    static std::shared_ptr<CGContext> createBitmapContext(int width, int height, bool hasAlpha = true);
    // Draws into an existing image surface, y-down, with the given scale (points to pixels).
    static std::shared_ptr<CGContext> createForSurface(cairo_surface_t* surface, CGFloat scale = 1);
    // Wraps a Cairo context someone else owns (the compositor's); its current transform becomes the
    // base space. The Cairo context must outlive this object.
    static std::shared_ptr<CGContext> createForCairo(cairo_t* cr, CGFloat scale = 1);

    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    cairo_t* cairo() const { return cr_; }
    cairo_surface_t* targetSurface() const;
    CGFloat scale() const { return scale_; }
    CGSize size() const { return size_; }   // in base units (points for image contexts)
    bool isFlipped() const { return flippedBase_; }
    int pixelWidth() const;
    int pixelHeight() const;

    // A snapshot of the pixels drawn so far (image and bitmap contexts).
    std::shared_ptr<CGImage> makeImage() const;

    // Graphics state.
    void saveGState();
    void restoreGState();
    int gStateDepth() const { return static_cast<int>(stack_.size()); }

    // Current transform.
    void translateCTM(CGFloat tx, CGFloat ty);
    void scaleCTM(CGFloat sx, CGFloat sy);
    void rotateCTM(CGFloat angle);
    void concatCTM(const CGAffineTransform& t);
    // User space to device pixels.
    CGAffineTransform getCTM() const;
    // User space to the context's base space (what the context started with, before any change).
    CGAffineTransform getUserSpaceToBaseTransform() const;
    CGPoint convertPointToDeviceSpace(CGPoint p) const;
    CGPoint convertPointToUserSpace(CGPoint p) const;
    CGRect convertRectToDeviceSpace(CGRect r) const;

    // Colours and compositing.
    void setFillColor(const CGColor& c);
    void setStrokeColor(const CGColor& c);
    void setFillColorRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { setFillColor(CGColor::rgb(r, g, b, a)); }
    void setStrokeColorRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { setStrokeColor(CGColor::rgb(r, g, b, a)); }
    void setGrayFillColor(CGFloat w, CGFloat a) { setFillColor(CGColor::gray(w, a)); }
    void setGrayStrokeColor(CGFloat w, CGFloat a) { setStrokeColor(CGColor::gray(w, a)); }
    CGColor fillColor() const { return state_.fill; }
    CGColor strokeColor() const { return state_.stroke; }
    void setAlpha(CGFloat alpha);
    CGFloat alpha() const { return state_.alpha; }
    void setBlendMode(CGBlendMode mode);
    CGBlendMode blendMode() const { return state_.blend; }
    // Shadow of everything drawn next; a clear colour or a zero-alpha colour turns it off.
    void setShadow(CGSize offset, CGFloat blur);   // default colour: black at a third alpha
    void setShadowWithColor(CGSize offset, CGFloat blur, const CGColor& color);
    void setShouldAntialias(bool on);
    void setAllowsAntialiasing(bool on) { setShouldAntialias(on); }
    void setInterpolationQuality(CGInterpolationQuality q);
    void setFlatness(CGFloat) {}

    // Line attributes.
    void setLineWidth(CGFloat w);
    CGFloat lineWidth() const;
    void setLineCap(CGLineCap cap);
    void setLineJoin(CGLineJoin join);
    void setMiterLimit(CGFloat limit);
    void setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths);

    // The current path (built in user space, kept in device space, as the drawing layer does).
    void beginPath();
    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    void addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
    void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(CGRect r);
    void addRects(const std::vector<CGRect>& rects);
    void addEllipseInRect(CGRect r);
    void addLines(const std::vector<CGPoint>& points);
    void addPath(const CGPath& path);
    void closePath();
    bool isPathEmpty() const;
    CGPoint getPathCurrentPoint() const;
    CGRect getPathBoundingBox() const;

    // Painting the current path (which is then cleared).
    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(CGPathDrawingMode mode);
    // Painting shapes directly (the current path is left alone).
    void fillRect(CGRect r);
    void fillRects(const std::vector<CGRect>& rects);
    void strokeRect(CGRect r);
    void strokeRectWithWidth(CGRect r, CGFloat width);
    void clearRect(CGRect r);   // to transparent, whatever the blend mode
    void fillEllipseInRect(CGRect r);
    void strokeEllipseInRect(CGRect r);
    void strokeLineSegments(const std::vector<CGPoint>& points);   // pairs of points
    void fillPath(const CGPath& path, bool evenOdd = false);
    void strokePath(const CGPath& path);

    // Clipping (intersected with the current clip until the state is restored).
    void clip();     // to the current path, winding rule; clears the path
    void eoClip();   // even-odd rule
    void clipToRect(CGRect r);
    void clipToRects(const std::vector<CGRect>& rects);
    void clipToPath(const CGPath& path, bool evenOdd = false);
    // Clips to an image placed in r (see the image class for how masks and images read).
    void clipToMask(CGRect r, const CGImage& mask);
    CGRect getClipBoundingBox() const;   // in user space

    // Images and gradients.
    void drawImage(CGRect r, const CGImage& image);   // first row at the rect's maximum y
    void drawLinearGradient(const CGGradient& g, CGPoint start, CGPoint end, unsigned options = 0);
    void drawRadialGradient(const CGGradient& g, CGPoint startCenter, CGFloat startRadius, CGPoint endCenter,
                            CGFloat endRadius, unsigned options = 0);

    // Transparency layers: what is drawn between begin and end is composited as one picture with
    // the alpha, blend mode, shadow and mask clip in force at begin (inside, those start plain).
    void beginTransparencyLayer();
    void endTransparencyLayer();

    // Text position state for text drawn in the drawing layer's own way.
    void setTextMatrix(const CGAffineTransform& t) { state_.textMatrix = t; }
    CGAffineTransform textMatrix() const { return state_.textMatrix; }
    void setTextPosition(CGFloat x, CGFloat y) { state_.textPosition = {x, y}; }
    CGPoint textPosition() const { return state_.textPosition; }

    // The hook other drawing (text) paints through so that alpha, blend mode, shadow and image-mask
    // clips apply: `paint` draws with the given alpha into the Cairo context it is handed, whose
    // transform and path state are this context's. `userBounds` (user space) bounds what it paints,
    // or is null when unknown.
    void paintWithState(const std::function<void(cairo_t* cr, double alpha)>& paint, CGRect userBounds = CGRectNull);

private:
    struct MaskClip;
    struct GState {
        CGColor fill = CGColor::gray(0, 1);
        CGColor stroke = CGColor::gray(0, 1);
        CGFloat alpha = 1;
        CGBlendMode blend = CGBlendMode::Normal;
        CGSize shadowOffset{};
        CGFloat shadowBlur = 0;
        CGColor shadowColor = CGColor::clearColor();
        CGAffineTransform textMatrix = CGAffineTransformIdentity;
        CGPoint textPosition{};
        CGInterpolationQuality interpolation = CGInterpolationQuality::Default;
        std::shared_ptr<MaskClip> mask;   // device-space coverage of every clipToMask so far
    };

    CGContext() = default;
    void init(cairo_t* cr, cairo_surface_t* target, CGSize size, CGFloat scale, bool flippedBase);
    bool hasShadow() const;
    // Runs one painting operation with the full state applied.
    void perform(const std::function<void(cairo_t* cr, double alpha)>& paint, CGRect deviceBounds);
    CGRect currentPathDeviceBounds(bool stroke) const;
    void fillCurrent(bool evenOdd);
    void strokeCurrent();
    int filterFor() const;

    cairo_t* cr_ = nullptr;
    bool ownsCairo_ = false;
    bool opaque_ = false;
    enum class Opened { Save, Layer };
    std::vector<Opened> opened_;   // saves and layers still open, in order
    cairo_surface_t* target_ = nullptr;
    CGSize size_{};
    CGFloat scale_ = 1;
    bool flippedBase_ = false;
    double baseMatrix_[6] = {1, 0, 0, 1, 0, 0};   // Cairo matrix of the base space
    GState state_;
    std::vector<GState> stack_;
    std::vector<GState> layers_;   // state at each open transparency layer's begin
};

using CGContextRef = std::shared_ptr<CGContext>;
