/*
 * Keeps a tree of layers with their geometry, look, cached drawing and running animations. Setters
 * store a value and mark the layer and the chain above it dirty, while a global counter tells
 * observers that something changed. Drawing is lazy: a layer marked for display asks its delegate
 * to draw into a backing surface on the next display, reusing the old surface or redrawing only a
 * part where it can. Superlayer links are raw pointers and sublayers are shared ones, so every way
 * in or out of the tree has to keep both sides in step. Animations never alter the model values; a
 * presentation copy is made with the animated values put over them.
 */
#include "Platform/UIKit/CALayer.h"

#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// Starts at 1, so an observer that remembers 0 as "nothing seen yet" finds a change on its first
// look.
std::atomic<uint64_t> gGeneration{1};
// Read once by each new layer in its constructor; a later change does not reach layers that
// already exist.
double gDefaultScale = 1;
}  // namespace

uint64_t CALayer::changeGeneration() { return gGeneration.load(); }
void CALayer::noteChange() { ++gGeneration; }
namespace {
std::atomic<uint64_t> gWholeGeneration{0};
}
uint64_t CALayer::wholeChangeGeneration() { return gWholeGeneration.load(); }
// Raises both counters, the whole one first: whoever sees the new general count can then also see
// the new whole count.
void CALayer::noteWholeChange() {
    ++gWholeGeneration;
    noteChange();
}
double CALayer::defaultContentsScale() { return gDefaultScale; }
// Zero, a negative number or NaN falls back to 1, because backing sizes are multiplied by the
// scale and drawing coordinates divided by it.
void CALayer::setDefaultContentsScale(double s) { gDefaultScale = s > 0 ? s : 1; }

CALayer::CALayer() : rasterizationScale_(1), contentsScale_(gDefaultScale) {}

// Sublayers may outlive this layer through other owners, so their raw superlayer pointer is
// cleared here, but only where it still points at this layer. The surfaces are counted by cairo
// and each held reference is given back.
CALayer::~CALayer() {
    CAAnimationScheduler::shared().layerGone(this);
    for (auto& s : sublayers_)
        if (s->superlayer_ == this) s->superlayer_ = nullptr;
    releaseBacking();
    if (contents_) cairo_surface_destroy(contents_);
    if (rasterCache_) cairo_surface_destroy(rasterCache_);
}

std::shared_ptr<CALayer> CALayer::layer() { return std::make_shared<CALayer>(); }

// For changes to how this layer itself looks or where it stands: it is marked as damaged, and then
// the chain above is told. Changes that only concern something below it, or a known part of it,
// use changedBelow() alone, so that the layer is not repainted whole.
void CALayer::changed() {
    damaged_ = true;
    changedBelow();
}

void CALayer::changedBelow() {
    noteChange();
    for (CALayer* l = this; l; l = l->superlayer_) {
        l->subtreeDirty_ = true;
        if (l->mask_.get() == this) break;
    }
    // A mask layer's owner must also be told.
}

// Forgets the baked colour along with the surface; the two describe the same pixels and must not
// be separated.
void CALayer::releaseBacking() {
    if (backing_) cairo_surface_destroy(backing_);
    backing_ = nullptr;
    backingBackground_ = nullptr;
}

// Gives the colour to paint into the backing beneath the delegate's drawing, or null when the
// background must stay out of it. Baking needs an opaque layer, a colour of full alpha and square
// corners: a colour of alpha 0.5 or a corner radius of 4 gives null.
UIColorPtr CALayer::backgroundToBake() const {
    if (!opaque_ || !backgroundColor_ || backgroundColor_->alpha() < 1 || cornerRadius_ > 0) return nullptr;
    // While its colour or corners animate, the compositor paints the background as it shows.
    for (const auto& e : animations_) {
        // An animation that is not of a property names no key path, so it is taken to touch the
        // background too.
        auto pa = std::dynamic_pointer_cast<CAPropertyAnimation>(e.animation);
        if (!pa || pa->keyPath == "backgroundColor" || pa->keyPath == "cornerRadius") return nullptr;
    }
    return backgroundColor_;
}

// Acts only when the backing holds a baked colour that no longer fits, either because it differs
// or because baking is no longer allowed. A layer that merely becomes fit for baking is left alone
// until its next full display.
void CALayer::redrawIfBakedBackgroundStale() {
    if (!backing_ || !backingBackground_) return;
    UIColorPtr now = backgroundToBake();
    if (!now || !now->isEqual(*backingBackground_)) setNeedsDisplay();
}

void CALayer::setOpaque(bool o) {
    opaque_ = o;
    redrawIfBakedBackgroundStale();
}

// A change of origin alone, as in scrolling, moves the content without a new layout or a redraw of
// the backing. Only a change of size asks for layout, and for a redraw if the layer wants one on a
// bounds change.
void CALayer::setBounds(CGRect b) {
    if (b == bounds_) return;
    bool sizeChanged = b.size != bounds_.size;
    bounds_ = b;
    if (sizeChanged) {
        if (needsDisplayOnBoundsChange_) setNeedsDisplay();
        setNeedsLayout();
    }
    changed();
}

void CALayer::setPosition(CGPoint p) {
    if (p == position_) return;
    position_ = p;
    changed();
}

void CALayer::setAnchorPoint(CGPoint p) {
    anchorPoint_ = p;
    changed();
}

void CALayer::setAffineTransform(CGAffineTransform t) {
    transform_ = t;
    changed();
}

void CALayer::setZPosition(double z) {
    zPosition_ = z;
    changed();
}

// The box around the transformed bounds, worked out at each call and not stored; with a rotation
// it is larger than the layer.
CGRect CALayer::frame() const {
    CGAffineTransform m = transformToSuperlayer();
    return CGRectApplyAffineTransform(bounds_, m);
}

// Stores the frame as bounds size and position, and keeps the bounds origin, so a scrolled layer
// stays scrolled. A frame of {10, 20, 100, 40} with the anchor at {0.5, 0.5} gives position {60,
// 40}. The transform is not taken into account: frame() gives the same rectangle back when the
// transform is the identity.
void CALayer::setFrame(CGRect f) {
    f = CGRectStandardize(f);
    CGRect b = bounds_;
    b.size = f.size;
    setBounds(b);
    setPosition({f.origin.x + anchorPoint_.x * f.size.width, f.origin.y + anchorPoint_.y * f.size.height});
}

void CALayer::setOpacity(double o) {
    // Clamped before the comparison, so setting 1.5 on a layer already at 1 counts as no change.
    o = std::clamp(o, 0.0, 1.0);
    if (o == opacity_) return;
    opacity_ = o;
    changed();
}
void CALayer::setHidden(bool h) {
    if (h == hidden_) return;
    hidden_ = h;
    changed();
}
void CALayer::setMasksToBounds(bool m) {
    masksToBounds_ = m;
    changed();
}
void CALayer::setBackgroundColor(UIColorPtr c) {
    backgroundColor_ = std::move(c);
    changed();
    // The new colour must be stored first, since the check compares it with the one in the
    // backing.
    redrawIfBakedBackgroundStale();
}
void CALayer::setCornerRadius(double r) {
    cornerRadius_ = std::max(0.0, r);
    changed();
    redrawIfBakedBackgroundStale();
}
void CALayer::setBorderWidth(double w) {
    borderWidth_ = std::max(0.0, w);
    changed();
}
void CALayer::setBorderColor(UIColorPtr c) {
    borderColor_ = std::move(c);
    changed();
}
void CALayer::setShadowColor(UIColorPtr c) {
    shadowColor_ = std::move(c);
    changed();
}
void CALayer::setShadowOpacity(double o) {
    shadowOpacity_ = std::clamp(o, 0.0, 1.0);
    changed();
}
void CALayer::setShadowOffset(CGSize s) {
    shadowOffset_ = s;
    changed();
}
void CALayer::setShadowRadius(double r) {
    shadowRadius_ = std::max(0.0, r);
    changed();
}
void CALayer::setShadowPath(std::shared_ptr<UIBezierPath> p) {
    shadowPath_ = std::move(p);
    changed();
}
void CALayer::setMask(std::shared_ptr<CALayer> m) {
    // The old mask is let go before the new one is looked at. Setting the same mask again thus
    // finds its superlayer already null, and the removal below returns at once instead of
    // resetting mask_.
    if (mask_) mask_->superlayer_ = nullptr;
    mask_ = std::move(m);
    if (mask_) {
        mask_->removeFromSuperlayer();
        mask_->superlayer_ = this;
    }
    changed();
}
void CALayer::setShouldRasterize(bool r) {
    shouldRasterize_ = r;
    // The cached picture is of no use once rasterizing is off, so its memory is given back at
    // once.
    if (!r && rasterCache_) {
        cairo_surface_destroy(rasterCache_);
        rasterCache_ = nullptr;
    }
    changed();
}
void CALayer::setRasterizationScale(double s) {
    rasterizationScale_ = s > 0 ? s : 1;
    changed();
}

void CALayer::setContents(cairo_surface_t* surface) {
    // The new surface is referenced before the old one is released: when both are the same
    // surface, the other order could free it in between.
    if (surface) cairo_surface_reference(surface);
    if (contents_) cairo_surface_destroy(contents_);
    contents_ = surface;
    contentsSize_ = CGSizeZero;
    changed();
}

void CALayer::setContentsWithPointSize(cairo_surface_t* surface, CGSize pointSize) {
    // This must come first, because setContents() resets the point size to zero.
    setContents(surface);
    contentsSize_ = pointSize;
}

// A size given in points wins if both sides are positive. Otherwise it is pixels over device
// scale: an image 200 pixels wide at scale 2 is 100 points wide.
CGSize CALayer::contentsPointSize() const {
    if (!contents_) return CGSizeZero;
    if (contentsSize_.width > 0 && contentsSize_.height > 0) return contentsSize_;
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(contents_, &sx, &sy);
    return {cairo_image_surface_get_width(contents_) / sx, cairo_image_surface_get_height(contents_) / sy};
}

void CALayer::setContentsGravity(const std::string& g) {
    contentsGravity_ = g;
    changed();
}

// The backing's pixel count depends on the scale, so a real change needs a full redraw and not
// just a repaint.
void CALayer::setContentsScale(double s) {
    s = s > 0 ? s : 1;
    if (s == contentsScale_) return;
    contentsScale_ = s;
    setNeedsDisplay();
}

void CALayer::setNeedsDisplay() {
    needsDisplay_ = true;
    // A null dirty rectangle together with needsDisplay_ stands for the whole layer;
    // setNeedsDisplayInRect() relies on this.
    dirty_ = CGRectNull;
    drawsNothing_ = false;
    changed();
}

void CALayer::setNeedsDisplayInRect(CGRect r) {
    // Parts outside the bounds are cut off, and a request that misses the bounds altogether is
    // dropped without marking anything.
    r = CGRectIntersection(CGRectStandardize(r), bounds_);
    if (CGRectIsNull(r) || CGRectIsEmpty(r)) return;
    if (needsDisplay_ && CGRectIsNull(dirty_)) return;   // all of it is redrawn already
    // Several requests are kept as the one rectangle around them: {0, 0, 10, 10} and then {20, 20,
    // 10, 10} redraw {0, 0, 30, 30}.
    dirty_ = needsDisplay_ ? CGRectUnion(dirty_, r) : r;
    needsDisplay_ = true;
    drawsNothing_ = false;
    changedBelow();   // the drawing says what it changed
}

void CALayer::displayIfNeeded() {
    if (needsDisplay_) display();
}

// Tries the cheapest way first: redraw a part over the old backing, then reuse the old surface
// whole, then find out that there is still nothing to draw, and only then make a new surface. The
// flags are cleared before the delegate runs, so a request it makes while drawing stays for the
// next display.
void CALayer::display() {
    needsDisplay_ = false;
    const CGRect part = dirty_;
    dirty_ = CGRectNull;
    CGSize size = bounds_.size;
    // Rounded up so that a partial last pixel has room: 100.3 points at scale 2 is 200.6 and takes
    // 201 pixels. The small subtraction keeps rounding noise such as 201.0000000001 from costing a
    // pixel more.
    int pw = int(std::ceil(size.width * contentsScale_ - 1e-6));
    int ph = int(std::ceil(size.height * contentsScale_ - 1e-6));
    if (pw <= 0 || ph <= 0) {
        releaseBacking();
        return;
    }
    // The last display found nothing to draw and no redraw was asked for since; setNeedsDisplay()
    // and setNeedsDisplayInRect() clear this flag.
    if (drawsNothing_) return;
    const UIColorPtr bake = backgroundToBake();
    // True when both colours exist and are equal, or when neither exists. A part drawn over
    // another background would stand out from the rest of the surface.
    const bool sameBackground = bake && backingBackground_ ? bake->isEqual(*backingBackground_) : !bake && !backingBackground_;
    if (!CGRectIsNull(part) && backing_ && backingSize_ == size && backingScale_ == contentsScale_ && delegate_ &&
        sameBackground) {
        // Over the cached contents: the part, grown to whole pixels, cleared and drawn again.
        const double s = contentsScale_;
        // Worked out in pixels from the bounds origin, low edges rounded down and high edges up.
        // At scale 2 with origin 0, a part from 10.3 to 20.2 becomes pixels 20 to 41, which is 10
        // to 20.5 points. Without whole pixels the clip would cover edge pixels only partly and
        // blend old drawing with new.
        CGRect px = CGRectMake(std::floor((part.origin.x - bounds_.origin.x) * s), std::floor((part.origin.y - bounds_.origin.y) * s), 0, 0);
        px.size.width = std::ceil((CGRectGetMaxX(part) - bounds_.origin.x) * s) - px.origin.x;
        px.size.height = std::ceil((CGRectGetMaxY(part) - bounds_.origin.y) * s) - px.origin.y;
        displaying_ = CGRectMake(bounds_.origin.x + px.origin.x / s, bounds_.origin.y + px.origin.y / s, px.size.width / s,
                                 px.size.height / s);
        cairo_t* cr = cairo_create(backing_);
        // The surface's first pixel is the bounds origin, while the delegate draws in bounds
        // coordinates.
        cairo_translate(cr, -bounds_.origin.x, -bounds_.origin.y);
        cairo_rectangle(cr, displaying_.origin.x, displaying_.origin.y, displaying_.size.width, displaying_.size.height);
        cairo_clip(cr);
        // Keeps the SOURCE or CLEAR operator to this one paint; the delegate then draws with the
        // default operator, still inside the clip.
        cairo_save(cr);
        if (bake) {
            cairo_set_source_rgba(cr, bake->red(), bake->green(), bake->blue(), 1);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        } else {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        }
        cairo_paint(cr);
        cairo_restore(cr);
        bool drew = drawDelegateInto(cr);
        cairo_destroy(cr);
        const CGRect redrawn = displaying_;
        // Set only while the delegate draws a part, so it is reset before anything else can look
        // at it.
        displaying_ = CGRectNull;
        cairo_surface_flush(backing_);
        if (drew) {
            // Only the part drawn again changes on the screen.
            damagedPart_ = CGRectUnion(damagedPart_, redrawn);
            changedBelow();
            return;
        }
        // It draws nothing now: the whole way below finds that out.
    }
    // A redraw of the same size draws into the surface it replaces, cleared, when nothing else
    // holds that surface: a row that shows other text each time the list moves costs no new
    // surface (no allocation, no fresh pages) each time.
    cairo_surface_t* surface = nullptr;
    double sx = 0, sy = 0;
    // A reference count above 1 means that someone else still holds these pixels, and drawing into
    // them would change a picture in use.
    if (backing_ && cairo_surface_get_reference_count(backing_) == 1 && cairo_image_surface_get_width(backing_) == pw &&
        cairo_image_surface_get_height(backing_) == ph) {
        cairo_surface_get_device_scale(backing_, &sx, &sy);
        // The swap takes the surface out of backing_, so that releaseBacking() further down does
        // not destroy what has just been drawn.
        if (sx == contentsScale_ && sy == contentsScale_) std::swap(surface, backing_);
    }
    const bool reused = surface != nullptr;
    // The probe runs only if the last display drew nothing. If it then says yes, the delegate is
    // called a second time for the real drawing, so it must give the same result when called twice
    // in one display.
    if (!surface && drewNothingLast_ && !backing_ && delegate_ && !delegateDraws()) {
        // Still nothing of its own to draw (a container, a row's cell): no surface is made and
        // cleared only to be thrown away, and nothing that shows has changed.
        drawsNothing_ = true;
        return;
    }
    if (!surface) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        cairo_surface_set_device_scale(surface, contentsScale_, contentsScale_);
    }
    cairo_t* cr = cairo_create(surface);
    if (bake) {
        // Every pixel, the part past the bounds' last whole pixel too: the compositor pastes the
        // surface without a background under it.
        cairo_save(cr);
        cairo_set_source_rgba(cr, bake->red(), bake->green(), bake->blue(), 1);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
    } else if (reused) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_translate(cr, -bounds_.origin.x, -bounds_.origin.y);
    bool drew = false;   // subclasses that draw themselves paint while compositing
    if (delegate_) drew = drawDelegateInto(cr);
    cairo_destroy(cr);
    // Drops the old backing if it was not reused, and the record of its baked colour in either
    // case; both are set anew below when something was drawn.
    releaseBacking();
    // Remembered past the next setNeedsDisplay(), unlike drawsNothing_, and this is what allows
    // the probe next time.
    drewNothingLast_ = !drew;
    if (drew) {
        cairo_surface_flush(surface);
        backing_ = surface;
        backingSize_ = size;
        backingScale_ = contentsScale_;
        backingBackground_ = bake;
    } else {
        cairo_surface_destroy(surface);
        drawsNothing_ = true;
    }
    changed();
}

bool CALayer::delegateDraws() {
    // The delegate draws into one pixel, clipped: what it would draw costs next to nothing, and
    // whether it draws at all is its own answer, asked afresh at every display.
    static cairo_surface_t* probe = [] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        return s;
    }();
    cairo_surface_set_device_scale(probe, contentsScale_, contentsScale_);
    cairo_t* cr = cairo_create(probe);
    cairo_translate(cr, -bounds_.origin.x, -bounds_.origin.y);
    bool drew = drawDelegateInto(cr);
    cairo_destroy(cr);
    return drew;
}

// Needs a delegate; the callers check for one. The context is made the current one for the
// UIGraphics functions during the call, and save and restore undo any clip, transform or colour
// the delegate leaves behind.
bool CALayer::drawDelegateInto(cairo_t* cr) {
    UIGraphicsPushCairo(cr, contentsScale_);
    cairo_save(cr);
    bool drew = delegate_->drawLayerInCairo(*this, cr);
    cairo_restore(cr);
    UIGraphicsPopCairo();
    return drew;
}

// Marks no layer dirty, as a pending layout has not changed any pixels yet; setters called during
// the layout do that.
void CALayer::setNeedsLayout() {
    needsLayout_ = true;
    noteChange();
}

void CALayer::layoutIfNeeded() {
    // Lay out from the top so that a superlayer's layout, which may move sublayers, comes first.
    if (needsLayout_) {
        // Cleared before the layout runs, so that a setNeedsLayout() made during it is kept for
        // the next pass.
        needsLayout_ = false;
        layoutSublayers();
    }
    // A copy, because a sublayer's layout may add or remove layers here; it also keeps each of
    // them alive until its turn is over.
    auto subs = sublayers_;
    for (auto& s : subs) s->layoutIfNeeded();
}

void CALayer::layoutSublayers() {
    if (delegate_) delegate_->layoutSublayersOfLayer(*this);
}

// The one place where a layer joins the list, so a layer has at most one superlayer: it leaves its
// old one first. A null layer or the layer itself is ignored.
void CALayer::attachSublayer(const std::shared_ptr<CALayer>& l, size_t index) {
    if (!l || l.get() == this) return;
    auto keep = l;
    if (l->superlayer_) l->removeFromSuperlayer();
    // Clamped after the removal, which may have shortened this very list; an index past the end
    // means the top.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), l);
    l->superlayer_ = this;
    l->damaged_ = true;   // drawn where it now stands (and cleared where it stood)
    changedBelow();
}

void CALayer::addSublayer(std::shared_ptr<CALayer> l) {
    if (l && l->superlayer_ == this) l->removeFromSuperlayer();   // moves it to the top
    attachSublayer(l, sublayers_.size());
}

// For a layer already in this list, the index counts without it: moving A in [A, B, C] to index 2
// gives [B, C, A].
void CALayer::insertSublayerAtIndex(std::shared_ptr<CALayer> l, size_t index) {
    if (!l) return;
    if (l->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), l);
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        l->superlayer_ = nullptr;
        if (old < index && index > 0) index = std::min(index, sublayers_.size());
    }
    attachSublayer(l, index);
}

// The layer is taken out before the sibling is looked up, so the index found is still right at
// insertion. If the sibling is not here, the layer goes to the bottom.
void CALayer::insertSublayerBelow(std::shared_ptr<CALayer> l, CALayer* sibling) {
    if (!l) return;
    if (l->superlayer_ == this) l->removeFromSuperlayer();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    attachSublayer(l, it == sublayers_.end() ? 0 : size_t(it - sublayers_.begin()));
}

// Mirrors insertSublayerBelow(), except that an unknown sibling puts the layer on top.
void CALayer::insertSublayerAbove(std::shared_ptr<CALayer> l, CALayer* sibling) {
    if (!l) return;
    if (l->superlayer_ == this) l->removeFromSuperlayer();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    attachSublayer(l, it == sublayers_.end() ? sublayers_.size() : size_t(it - sublayers_.begin()) + 1);
}

// Does nothing if the old layer is not a sublayer here. With a null replacement the old one is
// simply removed.
void CALayer::replaceSublayerWith(CALayer* old, std::shared_ptr<CALayer> l) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == old; });
    if (it == sublayers_.end()) return;
    size_t index = size_t(it - sublayers_.begin());
    old->removeFromSuperlayer();
    attachSublayer(l, index);
}

void CALayer::removeFromSuperlayer() {
    CALayer* parent = superlayer_;
    if (!parent) return;
    // The list or the mask pointer may hold the last reference, and erasing it would destroy this
    // object in the middle of the method. The layer must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    bool wasMask = parent->mask_.get() == this;
    if (wasMask) {
        parent->mask_.reset();
    } else {
        auto it = std::find_if(parent->sublayers_.begin(), parent->sublayers_.end(),
                               [&](auto& s) { return s.get() == this; });
        if (it != parent->sublayers_.end()) parent->sublayers_.erase(it);
    }
    superlayer_ = nullptr;
    if (wasMask) {
        // Losing a mask alters how the whole superlayer shows, so all of it is repainted.
        parent->changed();
    } else {
        // What it drew goes: its place is repainted, not the whole of its superlayer.
        parent->lostExtent_ = CGRectUnion(parent->lostExtent_, compositedExtent_);
        parent->changedBelow();
    }
}

void CALayer::setSublayers(std::vector<std::shared_ptr<CALayer>> layers) {
    // Removing a layer edits sublayers_, so the loop runs over a copy. A layer listed twice ends
    // up once, at its last place, because addSublayer() moves it to the top.
    auto old = sublayers_;
    for (auto& l : old) l->removeFromSuperlayer();
    for (auto& l : layers) addSublayer(l);
}

// With bounds {0, 0, 100, 40}, a centred anchor and position {60, 40}, the anchor lies at {50,
// 20}, so the point {0, 0} lands at {10, 20}. Since the bounds origin is part of the anchor point,
// raising it moves the sublayers the other way, which is how scrolling works.
CGAffineTransform CALayer::transformToSuperlayer() const {
    CGPoint a{bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
              bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
    // p_super = position + T(p - a)
    CGAffineTransform m = CGAffineTransformMakeTranslation(-a.x, -a.y);
    m = CGAffineTransformConcat(m, transform_);
    m = CGAffineTransformConcat(m, CGAffineTransformMakeTranslation(position_.x, position_.y));
    return m;
}

namespace {
// Multiplies the transforms from the layer upwards, the innermost applied first. It stops at the
// layer without a superlayer, whose own position and transform are left out, so the result is in
// that layer's own coordinates.
CGAffineTransform toRoot(const CALayer* l) {
    CGAffineTransform m = CGAffineTransformIdentity;
    for (; l && l->superlayer(); l = l->superlayer()) m = CGAffineTransformConcat(m, l->transformToSuperlayer());
    return m;
}
}  // namespace

// Goes through the root's coordinates, so both layers must be in the same tree for the result to
// mean anything. A null layer stands for the root itself.
CGPoint CALayer::convertPointToLayer(CGPoint p, const CALayer* layer) const {
    CGPoint root = CGPointApplyAffineTransform(p, toRoot(this));
    if (!layer) return root;
    return CGPointApplyAffineTransform(root, CGAffineTransformInvert(toRoot(layer)));
}

CGPoint CALayer::convertPointFromLayer(CGPoint p, const CALayer* layer) const {
    CGPoint root = layer ? CGPointApplyAffineTransform(p, toRoot(layer)) : p;
    return CGPointApplyAffineTransform(root, CGAffineTransformInvert(toRoot(this)));
}

CGRect CALayer::convertRectToLayer(CGRect r, const CALayer* layer) const {
    CGAffineTransform m = toRoot(this);
    if (layer) m = CGAffineTransformConcat(m, CGAffineTransformInvert(toRoot(layer)));
    return CGRectApplyAffineTransform(r, m);
}

CGRect CALayer::convertRectFromLayer(CGRect r, const CALayer* layer) const {
    CGAffineTransform m = layer ? toRoot(layer) : CGAffineTransformIdentity;
    m = CGAffineTransformConcat(m, CGAffineTransformInvert(toRoot(this)));
    return CGRectApplyAffineTransform(r, m);
}

bool CALayer::containsPoint(CGPoint p) const { return CGRectContainsPoint(bounds_, p); }

// Takes a point in the superlayer's coordinates and passes its own local point down in turn.
// Sublayers are asked from the last to the first, as later ones lie on top, and one that sticks
// out of the bounds can still be hit unless masksToBounds_ is set.
CALayer* CALayer::hitTest(CGPoint p) {
    if (hidden_ || opacity_ <= 0) return nullptr;
    CGPoint local = CGPointApplyAffineTransform(p, CGAffineTransformInvert(transformToSuperlayer()));
    bool inside = containsPoint(local);
    if (masksToBounds_ && !inside) return nullptr;
    for (auto it = sublayers_.rbegin(); it != sublayers_.rend(); ++it)
        if (CALayer* hit = (*it)->hitTest(local)) return hit;
    return inside ? this : nullptr;
}

// Animations.

void CALayer::addAnimationForKey(std::shared_ptr<CAAnimation> animation, const std::string& key) {
    if (!animation) return;
    auto a = animation->copy();
    a->didStop = animation->didStop;
    // A begin time of zero or less means now, while a positive one is kept as an absolute time.
    if (a->beginTime <= 0) a->beginTime = CACurrentMediaTime() + std::max(0.0, a->beginTime);
    std::function<void(bool)> replacedStop;
    if (!key.empty()) {
        auto it = std::find_if(animations_.begin(), animations_.end(), [&](auto& e) { return e.key == key; });
        if (it != animations_.end()) {
            // An animation already reported as finished has had its callback, so being replaced
            // must not call it again.
            if (!it->reported) replacedStop = it->animation->didStop;
            animations_.erase(it);
        }
    }
    // An empty key never replaces anything; the copy's address makes a key of its own for it.
    std::string k = key.empty() ? "anim-" + std::to_string(uintptr_t(a.get())) : key;
    animations_.push_back({k, a, true, false});
    CAAnimationScheduler::shared().layerAddedAnimation(this, a->endTime());
    changed();
    redrawIfBakedBackgroundStale();
    // Called last, when the list is whole again, because the callback may itself add or remove
    // animations on this layer.
    if (replacedStop) replacedStop(false);
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const {
    for (auto& e : animations_)
        if (e.key == key) return e.animation;
    return nullptr;
}

void CALayer::removeAnimationForKey(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](auto& e) { return e.key == key; });
    if (it == animations_.end()) return;
    // The callback is copied out before the erase, which may destroy the animation that owns it.
    auto stop = it->reported ? nullptr : it->animation->didStop;
    animations_.erase(it);
    changed();
    if (stop) stop(false);
}

void CALayer::removeAllAnimations() {
    // The list is moved to a local first, so callbacks that add animations do not disturb the
    // loop, and what they add stays.
    auto old = std::move(animations_);
    animations_.clear();
    if (!old.empty()) changed();
    for (auto& e : old)
        if (!e.reported && e.animation->didStop) e.animation->didStop(false);
}

std::vector<std::string> CALayer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& e : animations_) keys.push_back(e.key);
    return keys;
}

// Compares the whole key path: an animation of "transform.scale" does not count for "transform".
bool CALayer::animatesKeyPath(const std::string& keyPath) const {
    for (auto& e : animations_) {
        auto pa = std::dynamic_pointer_cast<CAPropertyAnimation>(e.animation);
        if (!pa || pa->keyPath == keyPath) return true;   // an animation of no key path may change anything
    }
    return false;
}

bool CALayer::isShownIn(const CALayer& root) const {
    for (const CALayer* l = this; l; l = l->superlayer_) {
        if (l == &root) return true;   // the root's own flags are its window's: shown by the host
        if (l->hidden_) return false;
        // A layer that is fully transparent in the model may be fading in or out, so a running
        // opacity animation makes it count as shown.
        if (l->opacity_ < 0.001 && !l->animatesKeyPath("opacity")) return false;
    }
    return false;   // not in that tree
}

bool CALayer::blocksInteractionWhileAnimating() const {
    double now = CACurrentMediaTime();
    for (auto& e : animations_)
        if (!e.allowsInteraction && !e.animation->isFinishedAt(now)) return true;
    return false;
}

void CALayer::setAnimationAllowsInteraction(const std::string& key, bool allows) {
    for (auto& e : animations_)
        if (e.key == key) e.allowsInteraction = allows;
}

// Collects the callbacks for the caller to run later, so none of them can change the list during
// the loop. An animation that is not removed on completion stays in the list marked as reported,
// and its callback is not collected again.
void CALayer::finishAnimationsDueBy(double now, std::vector<std::function<void()>>& callbacks) {
    bool any = false;
    for (auto it = animations_.begin(); it != animations_.end();) {
        auto& a = it->animation;
        if (!it->reported && a->isFinishedAt(now)) {
            it->reported = true;
            any = true;
            if (a->didStop) {
                auto stop = a->didStop;
                callbacks.push_back([stop] { stop(true); });
            }
            if (a->removedOnCompletion) {
                it = animations_.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (any) changed();
}

// Scale and rotation are read out of the matrix: scale 2 turned by a quarter has a = 0 and b = 2,
// so hypot gives 2 and atan2 gives half of pi. An unknown key path gives nullopt.
std::optional<CAValue> CALayer::valueForKeyPath(const std::string& k) const {
    if (k == "position") return position_;
    if (k == "position.x") return position_.x;
    if (k == "position.y") return position_.y;
    if (k == "bounds") return bounds_;
    if (k == "bounds.size") return bounds_.size;
    if (k == "bounds.origin") return bounds_.origin;
    if (k == "bounds.size.width") return bounds_.size.width;
    if (k == "bounds.size.height") return bounds_.size.height;
    if (k == "anchorPoint") return anchorPoint_;
    if (k == "transform") return transform_;
    if (k == "transform.scale" || k == "transform.scale.x") return std::hypot(transform_.a, transform_.b);
    if (k == "transform.scale.y") return std::hypot(transform_.c, transform_.d);
    if (k == "transform.rotation" || k == "transform.rotation.z") return std::atan2(transform_.b, transform_.a);
    if (k == "transform.translation.x") return transform_.tx;
    if (k == "transform.translation.y") return transform_.ty;
    if (k == "opacity") return opacity_;
    if (k == "backgroundColor") return backgroundColor_;
    if (k == "borderColor") return borderColor_;
    if (k == "borderWidth") return borderWidth_;
    if (k == "cornerRadius") return cornerRadius_;
    if (k == "shadowOpacity") return shadowOpacity_;
    if (k == "shadowRadius") return shadowRadius_;
    if (k == "shadowOffset") return shadowOffset_;
    if (k == "zPosition") return zPosition_;
    return std::nullopt;
}

namespace {
// Succeeds only if the value holds exactly this type, and otherwise leaves out untouched; nothing
// is converted.
template <class T>
bool take(const CAValue& v, T& out) {
    if (auto p = std::get_if<T>(&v)) {
        out = *p;
        return true;
    }
    return false;
}

// Takes the matrix apart into scales and an angle, replaces those given and builds it again with
// the same translation. Setting sx to 3 on a quarter turn gives {0, 3, -1, 0}. It expects positive
// scales and a rotation; skew is not carried over.
CGAffineTransform withScaleRotation(CGAffineTransform t, std::optional<double> sx, std::optional<double> sy,
                                    std::optional<double> angle) {
    double a = std::atan2(t.b, t.a);
    double cx = std::hypot(t.a, t.b), cy = std::hypot(t.c, t.d);
    if (sx) cx = *sx;
    if (sy) cy = *sy;
    if (angle) a = *angle;
    double c = std::cos(a), s = std::sin(a);
    return {cx * c, cx * s, -cy * s, cy * c, t.tx, t.ty};
}
}  // namespace

// Goes through the ordinary setters, so clamping and change marks apply as usual. A known key path
// with a value of the wrong type falls through to the end and gives false, just like an unknown
// one.
bool CALayer::setValueForKeyPath(const std::string& k, const CAValue& v) {
    double d;
    CGPoint p;
    CGSize s;
    CGRect r;
    CGAffineTransform t;
    UIColorPtr c;
    if (k == "position" && take(v, p)) return setPosition(p), true;
    if (k == "position.x" && take(v, d)) return setPosition({d, position_.y}), true;
    if (k == "position.y" && take(v, d)) return setPosition({position_.x, d}), true;
    if (k == "bounds" && take(v, r)) return setBounds(r), true;
    if (k == "bounds.size" && take(v, s)) return setBounds({bounds_.origin, s}), true;
    if (k == "bounds.origin" && take(v, p)) return setBounds({p, bounds_.size}), true;
    if (k == "bounds.size.width" && take(v, d)) return setBounds({bounds_.origin, {d, bounds_.size.height}}), true;
    if (k == "bounds.size.height" && take(v, d)) return setBounds({bounds_.origin, {bounds_.size.width, d}}), true;
    if (k == "anchorPoint" && take(v, p)) return setAnchorPoint(p), true;
    if (k == "transform" && take(v, t)) return setAffineTransform(t), true;
    if ((k == "transform.scale") && take(v, d)) return setAffineTransform(withScaleRotation(transform_, d, d, {})), true;
    if ((k == "transform.scale.x") && take(v, d))
        return setAffineTransform(withScaleRotation(transform_, d, {}, {})), true;
    if ((k == "transform.scale.y") && take(v, d))
        return setAffineTransform(withScaleRotation(transform_, {}, d, {})), true;
    if ((k == "transform.rotation" || k == "transform.rotation.z") && take(v, d))
        return setAffineTransform(withScaleRotation(transform_, {}, {}, d)), true;
    if (k == "transform.translation.x" && take(v, d)) {
        t = transform_;
        t.tx = d;
        return setAffineTransform(t), true;
    }
    if (k == "transform.translation.y" && take(v, d)) {
        t = transform_;
        t.ty = d;
        return setAffineTransform(t), true;
    }
    if (k == "opacity" && take(v, d)) return setOpacity(d), true;
    if (k == "backgroundColor" && take(v, c)) return setBackgroundColor(c), true;
    if (k == "borderColor" && take(v, c)) return setBorderColor(c), true;
    if (k == "borderWidth" && take(v, d)) return setBorderWidth(d), true;
    if (k == "cornerRadius" && take(v, d)) return setCornerRadius(d), true;
    if (k == "shadowOpacity" && take(v, d)) return setShadowOpacity(d), true;
    if (k == "shadowRadius" && take(v, d)) return setShadowRadius(d), true;
    if (k == "shadowOffset" && take(v, s)) return setShadowOffset(s), true;
    if (k == "zPosition" && take(v, d)) return setZPosition(d), true;
    return false;
}

// Subclasses override this to make an object of their own type, so that presentationLayer() keeps
// the real kind of layer.
std::shared_ptr<CALayer> CALayer::makeCopy() const {
    auto l = std::make_shared<CALayer>();
    copyPropertiesTo(*l);
    return l;
}

// Writes the fields directly, without marking a change. Sublayers, mask, delegate, animations and
// backing are not taken over. The target must be freshly made, since its contents_ is overwritten
// without being released.
void CALayer::copyPropertiesTo(CALayer& o) const {
    o.bounds_ = bounds_;
    o.position_ = position_;
    o.anchorPoint_ = anchorPoint_;
    o.transform_ = transform_;
    o.zPosition_ = zPosition_;
    o.opacity_ = opacity_;
    o.hidden_ = hidden_;
    o.masksToBounds_ = masksToBounds_;
    o.opaque_ = opaque_;
    o.backgroundColor_ = backgroundColor_;
    o.cornerRadius_ = cornerRadius_;
    o.borderWidth_ = borderWidth_;
    o.borderColor_ = borderColor_;
    o.shadowColor_ = shadowColor_;
    o.shadowOpacity_ = shadowOpacity_;
    o.shadowOffset_ = shadowOffset_;
    o.shadowRadius_ = shadowRadius_;
    o.shadowPath_ = shadowPath_;
    o.shouldRasterize_ = shouldRasterize_;
    o.rasterizationScale_ = rasterizationScale_;
    o.contentsGravity_ = contentsGravity_;
    o.contentsScale_ = contentsScale_;
    o.name = name;
    if (contents_) o.contents_ = cairo_surface_reference(contents_);
    o.contentsSize_ = contentsSize_;
}

std::shared_ptr<CALayer> CALayer::presentationLayer() const {
    auto copy = makeCopy();
    // A presentation copy of a presentation copy still points to the first source, not to the copy
    // in between.
    copy->presentationSource_ = presentationSource_ ? presentationSource_ : this;
    double now = CACurrentMediaTime();
    for (auto& e : animations_) {
        auto pa = std::dynamic_pointer_cast<CAPropertyAnimation>(e.animation);
        if (!pa) continue;
        auto model = valueForKeyPath(pa->keyPath);
        if (!model) continue;
        // The base value comes from the copy, not the model, so animations of the same key path
        // build on each other in the order they were added.
        auto shown = pa->valueAt(now, *copy->valueForKeyPath(pa->keyPath));
        if (shown) copy->setValueForKeyPath(pa->keyPath, *shown);
    }
    // The copy only shows values, so the marks left by construction and by the setters above must
    // not start a display or a layout.
    copy->needsDisplay_ = false;
    copy->needsLayout_ = false;
    return copy;
}
