#pragma once
// A layer: a rectangle in its superlayer's coordinates with a transform, opacity, background,
// rounded corners, border, shadow, mask, cached drawn contents and sublayers. The layer tree is
// composited by the window into one image surface. Animations show in the presentation only:
// the model values set here are the end values at once.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/CATransform3D.h"
#include "Platform/UIKit/UIColor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class CALayer;
class CGContext;
class UIBezierPath;

// What a layer asks of its owner (a view): drawing its contents and laying out its sublayers.
class CALayerDelegate {
public:
    virtual ~CALayerDelegate() = default;
    // Draws into a context whose user space is the layer's bounds, at the layer's contents scale.
    // Returns false when the owner has nothing of its own to draw (the layer then keeps no cache).
    virtual bool drawLayerInCairo(CALayer& layer, cairo_t* cr) { return false; }
    virtual void layoutSublayersOfLayer(CALayer& layer) {}
};

inline constexpr const char* kCAGravityResize = "resize";
inline constexpr const char* kCAGravityResizeAspect = "resizeAspect";
inline constexpr const char* kCAGravityResizeAspectFill = "resizeAspectFill";
inline constexpr const char* kCAGravityCenter = "center";
inline constexpr const char* kCAGravityTop = "top";
inline constexpr const char* kCAGravityBottom = "bottom";
inline constexpr const char* kCAGravityLeft = "left";
inline constexpr const char* kCAGravityRight = "right";
inline constexpr const char* kCAGravityTopLeft = "topLeft";
inline constexpr const char* kCAGravityTopRight = "topRight";
inline constexpr const char* kCAGravityBottomLeft = "bottomLeft";
inline constexpr const char* kCAGravityBottomRight = "bottomRight";

class CALayer : public std::enable_shared_from_this<CALayer> {
public:
    CALayer();
    virtual ~CALayer();
    CALayer(const CALayer&) = delete;
    CALayer& operator=(const CALayer&) = delete;

    static std::shared_ptr<CALayer> layer();

    // Geometry.
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect b);
    CGPoint position() const { return position_; }
    void setPosition(CGPoint p);
    CGPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(CGPoint p);
    CGAffineTransform affineTransform() const { return transform_; }
    void setAffineTransform(CGAffineTransform t);
    // The same transform in 4 x 4 form (only its part in the screen's plane is kept).
    CATransform3D transform() const { return CATransform3DMakeAffineTransform(transform_); }
    void setTransform(const CATransform3D& t) { setAffineTransform(CATransform3DGetAffineTransform(t)); }
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);
    // The bounding box of the transformed bounds in the superlayer. Setting it with a transform in
    // place sets the size and position as though the transform were the identity.
    CGRect frame() const;
    void setFrame(CGRect f);

    // Appearance.
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    UIColorPtr backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(UIColorPtr c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    UIColorPtr borderColor() const { return borderColor_; }
    void setBorderColor(UIColorPtr c);
    UIColorPtr shadowColor() const { return shadowColor_; }
    void setShadowColor(UIColorPtr c);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    CGSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(CGSize s);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r);
    std::shared_ptr<UIBezierPath> shadowPath() const { return shadowPath_; }
    void setShadowPath(std::shared_ptr<UIBezierPath> p);
    // An opaque layer whose background is an opaque colour over square corners keeps that
    // background in its drawn contents: the window pastes those alone instead of filling the
    // background and blending the drawing over it.
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o);
    bool isDoubleSided() const { return true; }

    // A layer whose alpha masks this one (in this layer's coordinates).
    std::shared_ptr<CALayer> mask() const { return mask_; }
    void setMask(std::shared_ptr<CALayer> m);

    // Rasterisation: the composited subtree is cached until something in it changes.
    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool r);
    double rasterizationScale() const { return rasterizationScale_; }
    void setRasterizationScale(double s);

    // Contents: an image surface shown in the bounds by the gravity, or what display() draws.
    cairo_surface_t* contents() const { return contents_; }
    void setContents(cairo_surface_t* surface);   // takes a reference; nullptr clears
    // Contents with the size in points they stand for (an image of scale 2 has half its pixels).
    void setContentsWithPointSize(cairo_surface_t* surface, CGSize pointSize);
    CGSize contentsPointSize() const;
    std::string contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(const std::string& g);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s);
    bool needsDisplayOnBoundsChange() const { return needsDisplayOnBoundsChange_; }
    void setNeedsDisplayOnBoundsChange(bool v) { needsDisplayOnBoundsChange_ = v; }
    void setNeedsDisplay();
    // Only the rectangle (in the bounds' coordinates) is redrawn, over what the cached contents
    // hold elsewhere; a whole redraw asked for as well, or no cached contents of the layer's size,
    // redraws it all.
    void setNeedsDisplayInRect(CGRect r);
    bool needsDisplay() const { return needsDisplay_; }
    // While the contents are redrawn in part, the part (the delegate draws it alone); CGRectNull
    // while they are drawn whole.
    CGRect displayingRect() const { return displaying_; }
    void displayIfNeeded();
    // Redraws the cached contents now (the delegate's drawing, or drawInCairo).
    virtual void display();
    // Subclasses that draw themselves (shape, gradient) override this; user space is the bounds.
    virtual bool drawInCairo(cairo_t* cr) { return false; }
    cairo_surface_t* backingStore() const { return backing_; }
    // Whether the drawn contents hold the background under the drawing (every pixel opaque).
    bool backingHoldsBackground() const { return backing_ && backingBackground_; }

    // Layout.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // The tree.
    CALayer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
    void addSublayer(std::shared_ptr<CALayer> l);
    void insertSublayerAtIndex(std::shared_ptr<CALayer> l, size_t index);
    void insertSublayerBelow(std::shared_ptr<CALayer> l, CALayer* sibling);
    void insertSublayerAbove(std::shared_ptr<CALayer> l, CALayer* sibling);
    void replaceSublayerWith(CALayer* old, std::shared_ptr<CALayer> l);
    void removeFromSuperlayer();
    void setSublayers(std::vector<std::shared_ptr<CALayer>> layers);

    CALayerDelegate* delegate() const { return delegate_; }
    void setDelegate(CALayerDelegate* d) { delegate_ = d; }
    std::string name;

    // Conversions between the bounds spaces of two layers of one tree (nullptr: the root's space).
    CGAffineTransform transformToSuperlayer() const;
    CGPoint convertPointToLayer(CGPoint p, const CALayer* layer) const;
    CGPoint convertPointFromLayer(CGPoint p, const CALayer* layer) const;
    CGRect convertRectToLayer(CGRect r, const CALayer* layer) const;
    CGRect convertRectFromLayer(CGRect r, const CALayer* layer) const;
    bool containsPoint(CGPoint p) const;   // in this layer's bounds space
    // The deepest visible layer containing a point given in the superlayer's space.
    CALayer* hitTest(CGPoint pointInSuperlayer);

    // Animations.
    void addAnimationForKey(std::shared_ptr<CAAnimation> animation, const std::string& key);
    std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    // Whether one of the layer's animations changes the key path (a fade changes "opacity").
    bool animatesKeyPath(const std::string& keyPath) const;
    // Whether what this layer and its subtree draw can reach the pixels of the tree under `root`:
    // it is attached below `root`, and neither it nor a layer between them is hidden or fully
    // transparent (a layer fading is not transparent while its fade runs).
    bool isShownIn(const CALayer& root) const;
    // True while an animation that does not let touches through is running on this layer.
    bool blocksInteractionWhileAnimating() const;
    void setAnimationAllowsInteraction(const std::string& key, bool allows);

    // A detached copy of the layer's own properties as shown now (no sublayers).
    std::shared_ptr<CALayer> presentationLayer() const;
    // The model values by key path ("position", "position.x", "bounds", "bounds.size", "opacity",
    // "transform", "transform.scale", "transform.rotation", "backgroundColor", "cornerRadius", ...).
    virtual std::optional<CAValue> valueForKeyPath(const std::string& keyPath) const;
    virtual bool setValueForKeyPath(const std::string& keyPath, const CAValue& value);

    // Draws the layer tree (this layer in its superlayer's space) into a cairo context.
    void renderInCairo(cairo_t* cr);
    void renderInContext(CGContext& context);

    // Stops animations that reached their end and reports them; the scheduler calls this.
    void finishAnimationsDueBy(double now, std::vector<std::function<void()>>& callbacks);

    // Every change that can alter what the screen shows bumps this number.
    static uint64_t changeGeneration();
    static void noteChange();
    // The contents scale new layers get (the main screen's scale).
    static double defaultContentsScale();
    static void setDefaultContentsScale(double s);

    // Something outside every layer changed what windows show (the status bar, the windows'
    // order): the next composite of each window and of the screen repaints everything.
    static uint64_t wholeChangeGeneration();
    static void noteWholeChange();

    // Damage (used by the compositor, which repaints only what changed): whether this layer's own
    // look or place changed since the last composite, where its tree lay then (its window's
    // space), and where sublayers taken off it since then lay.
    bool damaged_ = true;
    CGRect damagedPart_ = CGRectNull;   // of its own drawing, in its bounds space, when not all of it
    CGRect compositedExtent_ = CGRectNull;
    CGRect lostExtent_ = CGRectNull;
    bool animatedInPlace_ = false;   // shown with an animation that left its place alone, last composite

    // Rasterisation cache (used by the compositor).
    cairo_surface_t* rasterCache_ = nullptr;
    uint64_t rasterGeneration_ = 0;
    bool subtreeDirty_ = true;

protected:
    // Copies this layer's own properties (not the tree) into a fresh layer of the same class.
    virtual std::shared_ptr<CALayer> makeCopy() const;
    void copyPropertiesTo(CALayer& other) const;
    void changed();   // marks the layer and its ancestors dirty
    void changedBelow();   // marks its ancestors and itself dirty for a change in its sublayers only

private:
    friend class CARenderer;
    void attachSublayer(const std::shared_ptr<CALayer>& l, size_t index);
    void releaseBacking();
    bool delegateDraws();   // whether the delegate has anything to draw now, asked without a surface
    bool drawDelegateInto(cairo_t* cr);   // the delegate's drawing into cr, as the current context
    // The background a display paints under the drawing now, or null when the compositor paints
    // it (see isOpaque).
    UIColorPtr backgroundToBake() const;
    void redrawIfBakedBackgroundStale();

    CGRect bounds_ = CGRectZero;
    CGPoint position_ = CGPointZero;
    CGPoint anchorPoint_{0.5, 0.5};
    CGAffineTransform transform_ = CGAffineTransformIdentity;
    double zPosition_ = 0;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    bool opaque_ = false;
    UIColorPtr backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    UIColorPtr borderColor_;
    UIColorPtr shadowColor_;
    double shadowOpacity_ = 0;
    CGSize shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::shared_ptr<UIBezierPath> shadowPath_;
    std::shared_ptr<CALayer> mask_;
    bool shouldRasterize_ = false;
    double rasterizationScale_ = 1;
    cairo_surface_t* contents_ = nullptr;
    CGSize contentsSize_ = CGSizeZero;
    std::string contentsGravity_ = kCAGravityResize;
    double contentsScale_ = 1;
    bool needsDisplayOnBoundsChange_ = false;
    bool needsDisplay_ = true;
    bool drawsNothing_ = false;   // the delegate said it has nothing to draw
    bool drewNothingLast_ = false;   // the last whole display found nothing to draw
    bool needsLayout_ = true;
    cairo_surface_t* backing_ = nullptr;
    CGSize backingSize_ = CGSizeZero;
    double backingScale_ = 1;
    UIColorPtr backingBackground_;   // the background painted into backing_, or null
    CGRect dirty_ = CGRectNull;       // the part to redraw; CGRectNull while all of it is
    CGRect displaying_ = CGRectNull;
    CALayer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<CALayer>> sublayers_;
    CALayerDelegate* delegate_ = nullptr;
    struct AnimationEntry {
        std::string key;
        std::shared_ptr<CAAnimation> animation;
        bool allowsInteraction = true;
        bool reported = false;
    };
    std::vector<AnimationEntry> animations_;
    const CALayer* presentationSource_ = nullptr;   // set on presentation copies
};
