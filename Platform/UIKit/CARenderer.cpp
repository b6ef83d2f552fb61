#include "Platform/UIKit/CARenderer.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void roundedRect(cairo_t* cr, CGRect r, double radius) {
    radius = std::min({radius, r.size.width / 2, r.size.height / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        return;
    }
    double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, const UIColorPtr& c, double alphaScale = 1) {
    cairo_set_source_rgba(cr, c->red(), c->green(), c->blue(), c->alpha() * alphaScale);
}

CGRect gravityRect(const std::string& g, CGSize content, CGRect b) {
    if (g == kCAGravityResize || content.width <= 0 || content.height <= 0) return b;
    if (g == kCAGravityResizeAspect || g == kCAGravityResizeAspectFill) {
        double sx = b.size.width / content.width, sy = b.size.height / content.height;
        double s = g == kCAGravityResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        CGSize sz{content.width * s, content.height * s};
        return CGRectMake(b.origin.x + (b.size.width - sz.width) / 2, b.origin.y + (b.size.height - sz.height) / 2,
                          sz.width, sz.height);
    }
    double x = b.origin.x + (b.size.width - content.width) / 2;
    double y = b.origin.y + (b.size.height - content.height) / 2;
    if (g.find("left") != std::string::npos || g.find("Left") != std::string::npos) x = b.origin.x;
    if (g.find("right") != std::string::npos || g.find("Right") != std::string::npos)
        x = b.origin.x + b.size.width - content.width;
    if (g.rfind("top", 0) == 0) y = b.origin.y;
    if (g.rfind("bottom", 0) == 0) y = b.origin.y + b.size.height - content.height;
    return CGRectMake(x, y, content.width, content.height);
}

CGSize surfacePointSize(cairo_surface_t* s);

// Whether a surface painted at the user-space origin now lands on the target pixel for pixel:
// no scale between its pixels and the target's, no turn, and a whole-pixel offset.
bool landsPixelForPixel(cairo_t* cr, cairo_surface_t* s) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0) return false;
    cairo_surface_t* target = cairo_get_group_target(cr);
    double tx = 1, ty = 1, ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_scale(target, &tx, &ty);
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(s, &sx, &sy);
    auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
    return std::fabs(m.xx * tx - sx) < 1e-9 && std::fabs(m.yy * ty - sy) < 1e-9 && whole(m.x0 * tx + ox) &&
           whole(m.y0 * ty + oy);
}

// Paints the whole surface stretched over dest. A surface drawn at `sizeInPoints` and rounded up
// to whole pixels is not stretched when dest has that size: its pixels stand where they were drawn
// and the part past the size is cut (stretching it a fraction of a pixel resampled every pixel).
// An opaque surface (every pixel) that lands pixel for pixel is copied, not blended: the result
// is the same, at a fraction of the work.
void paintSurface(cairo_t* cr, cairo_surface_t* s, CGSize sizeInPoints, CGRect dest, bool opaque = false) {
    CGSize own = surfacePointSize(s);
    if (dest.size.width <= 0 || dest.size.height <= 0 || own.width <= 0 || own.height <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dest.origin.x, dest.origin.y, dest.size.width, dest.size.height);
    cairo_clip(cr);
    cairo_translate(cr, dest.origin.x, dest.origin.y);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    const bool roundedUp = own.width >= sizeInPoints.width && own.width - sizeInPoints.width < 1 / sx &&
                           own.height >= sizeInPoints.height && own.height - sizeInPoints.height < 1 / sy;
    const bool drawnAtDest =
        roundedUp && sizeInPoints.width == dest.size.width && sizeInPoints.height == dest.size.height;
    if (!drawnAtDest) cairo_scale(cr, dest.size.width / own.width, dest.size.height / own.height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    if (opaque) {
        // Its edge pixels are not blended with the nothing beyond them: at a place between
        // pixels, or scaled, the clip to dest alone shades the edge, as it shades a filled
        // background.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        if (drawnAtDest && landsPixelForPixel(cr, s)) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    }
    cairo_paint(cr);
    cairo_restore(cr);
}

CGSize surfacePointSize(cairo_surface_t* s) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    return {cairo_image_surface_get_width(s) / sx, cairo_image_surface_get_height(s) / sy};
}

// Three box passes approximate a Gaussian blur of the A8 surface.
void blurA8(cairo_surface_t* s, int radius) {
    if (radius < 1) return;
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<unsigned char> tmp(size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            unsigned char* row = data + y * stride;
            int sum = 0, n = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) sum += row[std::clamp(i, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[size_t(x)] = (unsigned char)(sum / n);
                sum += row[std::clamp(x + radius + 1, 0, w - 1)] - row[std::clamp(x - radius, 0, w - 1)];
            }
            std::copy(tmp.begin(), tmp.begin() + w, row);
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) sum += data[std::clamp(i, 0, h - 1) * stride + x];
            for (int y = 0; y < h; ++y) {
                tmp[size_t(y)] = (unsigned char)(sum / n);
                sum += data[std::clamp(y + radius + 1, 0, h - 1) * stride + x] -
                       data[std::clamp(y - radius, 0, h - 1) * stride + x];
            }
            for (int y = 0; y < h; ++y) data[y * stride + x] = tmp[size_t(y)];
        }
    }
    cairo_surface_mark_dirty(s);
}

// Pixels per point where cr draws now: its transformation and the target surface's own scale (a
// window's surface at the screen's scale).
double deviceScale(cairo_t* cr) {
    double dx = 1, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    double tx = 1, ty = 1;
    cairo_surface_get_device_scale(cairo_get_group_target(cr), &tx, &ty);
    double s = std::hypot(dx * tx, dy * ty);
    return s > 0 ? s : 1;
}

void displayTree(CALayer& l) {
    // Nothing of a hidden tree shows: it is drawn when it is shown again (the cells of a message
    // row keep three bubbles of one frame and show one).
    if (l.isHidden()) return;
    l.displayIfNeeded();
    if (auto m = l.mask()) displayTree(*m);
    auto subs = l.sublayers();
    for (auto& s : subs) displayTree(*s);
}

// Whether any sublayer would be drawn (hidden and fully transparent ones are not).
bool hasVisibleSublayer(const CALayer& layer) {
    for (auto& sub : layer.sublayers())
        if (!sub->isHidden() && sub->opacity() >= 0.001) return true;
    return false;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The last of the sublayers (in painting order) that paints every point of `bounds` (its
// superlayer's bounds) with an opaque colour of its own, or kNone.
// Whether a layer paints every point of its bounds opaquely, looking `depth` levels down.
bool paintsOpaquely(const CALayer& s, int depth);

std::size_t coveringSublayerOf(const std::vector<std::shared_ptr<CALayer>>& subs, CGRect bounds, int depth) {
    for (std::size_t i = subs.size(); i-- > 0;) {
        const CALayer& s = *subs[i];
        if (CGRectContainsRect(s.frame(), bounds) && paintsOpaquely(s, depth)) return i;
    }
    return kNone;
}

bool paintsOpaquely(const CALayer& s, int depth) {
    if (s.isHidden() || s.opacity() < 1 || s.hasAnimations() || s.mask() || s.cornerRadius() > 0) return false;
    CGAffineTransform t = s.affineTransform();
    if (t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1 || t.tx != 0 || t.ty != 0) return false;
    auto bg = s.backgroundColor();
    if (bg && bg->alpha() >= 1) return true;
    // A layer with no colour of its own (a container, a navigation view) is opaque where a
    // sublayer of it is; a few levels are enough for the views screens are made of.
    return depth > 0 && coveringSublayerOf(s.sublayers(), s.bounds(), depth - 1) != kNone;
}

constexpr int kCoverDepth = 4;

std::size_t coveringSublayer(const std::vector<std::shared_ptr<CALayer>>& subs, CGRect bounds) {
    return coveringSublayerOf(subs, bounds, kCoverDepth);
}

// Whether sublayers that each span the whole width of `bounds` and paint opaquely cover all of
// it between them, one band below another (the rows of a list).
bool coveredByBands(const std::vector<std::shared_ptr<CALayer>>& subs, CGRect bounds) {
    if (subs.size() < 2) return false;
    const double x0 = CGRectGetMinX(bounds), x1 = CGRectGetMaxX(bounds);
    const double y0 = CGRectGetMinY(bounds), y1 = CGRectGetMaxY(bounds);
    std::vector<std::pair<double, double>> bands;
    for (const auto& sub : subs) {
        CGRect f = sub->frame();
        if (CGRectGetMinX(f) > x0 || CGRectGetMaxX(f) < x1) continue;
        if (CGRectGetMaxY(f) <= y0 || CGRectGetMinY(f) >= y1) continue;
        if (!paintsOpaquely(*sub, kCoverDepth)) continue;
        bands.emplace_back(CGRectGetMinY(f), CGRectGetMaxY(f));
    }
    std::sort(bands.begin(), bands.end());
    double reached = y0;
    for (const auto& [top, bottom] : bands) {
        if (top > reached) return false;
        reached = std::max(reached, bottom);
        if (reached >= y1) return true;
    }
    return false;
}

}  // namespace

bool CARenderer::paintsWholeBoundsOpaquely(const CALayer& layer) { return paintsOpaquely(layer, kCoverDepth); }

void CARenderer::prepare(CALayer& root) {
    root.layoutIfNeeded();
    displayTree(root);
}

bool CARenderer::subtreeAnimating(const CALayer& l) {
    if (l.hasAnimations()) return true;
    if (l.mask() && subtreeAnimating(*l.mask())) return true;
    for (auto& s : l.sublayers())
        if (subtreeAnimating(*s)) return true;
    return false;
}

namespace {

// Properties whose animation keeps the layer's tree where its model stands, in its model's shape.
bool animatesInPlace(const CALayer& l) {
    for (const auto& key : l.animationKeys()) {
        auto pa = std::dynamic_pointer_cast<CAPropertyAnimation>(l.animationForKey(key));
        if (!pa) return false;
        const std::string& k = pa->keyPath;
        if (k != "opacity" && k != "backgroundColor" && k != "borderColor" && k != "borderWidth" && k != "cornerRadius")
            return false;
    }
    return true;
}

}  // namespace

bool CARenderer::subtreeAnimatesPlaces(const CALayer& l) {
    if (l.hasAnimations() && !animatesInPlace(l)) return true;
    if (l.mask() && subtreeAnimating(*l.mask())) return true;
    for (auto& s : l.sublayers())
        if (subtreeAnimatesPlaces(*s)) return true;
    return false;
}

void CARenderer::renderContents(cairo_t* cr, CALayer& model, const CALayer& shown) {
    CGRect b = shown.bounds();
    if (model.backing_) {
        CGSize drawn = model.backingSize_;
        std::string g = model.contentsGravity();
        paintSurface(cr, model.backing_, drawn, gravityRect(g, drawn, b), model.backingBackground_ != nullptr);
    } else if (model.contents()) {
        cairo_surface_t* s = model.contents();
        CGSize sz = model.contentsPointSize();
        paintSurface(cr, s, sz, gravityRect(shown.contentsGravity(), sz, b));
    }
    // Shape and gradient layers paint themselves from their presentation values.
    cairo_save(cr);
    const_cast<CALayer&>(shown).drawInCairo(cr);
    cairo_restore(cr);
}

void CARenderer::renderShadow(cairo_t* cr, CALayer& model, const CALayer& shown) {
    auto color = shown.shadowColor();
    if (!color || shown.shadowOpacity() <= 0) return;
    CGRect b = shown.bounds();
    double radius = shown.shadowRadius();
    double scale = deviceScale(cr);
    double pad = std::ceil(radius * 2 + 2);
    CGRect area = CGRectInset(b, -pad, -pad);
    int pw = int(std::ceil(area.size.width * scale)), ph = int(std::ceil(area.size.height * scale));
    if (pw <= 0 || ph <= 0 || pw > 8192 || ph > 8192) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph);
    cairo_surface_set_device_scale(s, scale, scale);
    cairo_t* sc = cairo_create(s);
    cairo_translate(sc, -area.origin.x, -area.origin.y);
    if (shown.shadowPath()) {
        cairo_new_path(sc);
        shown.shadowPath()->addToCairo(sc);
        cairo_set_source_rgba(sc, 0, 0, 0, 1);
        cairo_fill(sc);
    } else {
        renderBody(sc, model, shown, false);
    }
    cairo_destroy(sc);
    blurA8(s, int(std::round(radius * scale / 2)));
    cairo_save(cr);
    setColor(cr, color, shown.shadowOpacity());
    cairo_mask_surface(cr, s, area.origin.x + shown.shadowOffset().width, area.origin.y + shown.shadowOffset().height);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

void CARenderer::renderBody(cairo_t* cr, CALayer& model, const CALayer& shown, bool withShadow) {
    CGRect b = shown.bounds();
    if (withShadow) renderShadow(cr, model, shown);
    // Sublayers in zPosition order, equal ones in their own order; rendering changes no tree, so
    // the list is walked as it is unless an order must be made.
    const auto& own = model.sublayers();
    std::vector<std::shared_ptr<CALayer>> sorted;
    auto byZ = [](auto& x, auto& y) { return x->zPosition() < y->zPosition(); };
    if (!std::is_sorted(own.begin(), own.end(), byZ)) {
        sorted = own;
        std::stable_sort(sorted.begin(), sorted.end(), byZ);
    }
    const auto& subs = sorted.empty() ? own : sorted;
    // Under a sublayer whose own colour fills the whole of the bounds nothing of the layer's own
    // background shows, nor, within a layer that clips, its contents or the sublayers before it:
    // those are not painted at all (a screen's view under its table, a window under its root view).
    const std::size_t cover = coveringSublayer(subs, b);
    const bool covered = cover != kNone;
    auto bg = shown.backgroundColor();
    // Drawn contents that hold this background and stand pixel for pixel over the bounds paint
    // it themselves.
    const bool bakedUnder = model.backing_ && model.backingBackground_ && model.backingSize_ == b.size &&
                            bg && (bg == model.backingBackground_ || bg->isEqual(*model.backingBackground_)) &&
                            shown.cornerRadius() <= 0;
    // Under rows that fill it between them (a list's cells) the background does not show either.
    if (!covered && !bakedUnder && bg && bg->alpha() > 0 && !coveredByBands(subs, b)) {
        cairo_new_path(cr);
        roundedRect(cr, b, shown.cornerRadius());
        setColor(cr, bg);
        cairo_fill(cr);
    }
    cairo_save(cr);
    const bool clips = shown.masksToBounds();
    if (clips) {
        cairo_new_path(cr);
        roundedRect(cr, b, shown.cornerRadius());
        cairo_clip(cr);
    }
    if (!(covered && clips)) renderContents(cr, model, shown);
    for (std::size_t i = covered && clips ? cover : 0; i < subs.size(); ++i) render(cr, *subs[i]);
    cairo_restore(cr);
    auto bc = shown.borderColor();
    double bw = shown.borderWidth();
    if (bw > 0 && bc && bc->alpha() > 0) {
        cairo_new_path(cr);
        roundedRect(cr, CGRectInset(b, bw / 2, bw / 2), std::max(0.0, shown.cornerRadius() - bw / 2));
        setColor(cr, bc);
        cairo_set_line_width(cr, bw);
        cairo_stroke(cr);
    }
}

void CARenderer::render(cairo_t* cr, CALayer& model) {
    std::shared_ptr<CALayer> hold;
    const CALayer* shown = &model;
    if (model.hasAnimations()) {
        hold = model.presentationLayer();
        shown = hold.get();
    }
    if (shown->isHidden() || shown->opacity() < 0.001) return;
    cairo_save(cr);
    CGAffineTransform t = shown->transformToSuperlayer();
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);

    double opacity = shown->opacity();
    bool group = opacity < 1 || model.mask();
    if (group) {
        // The group's surface covers only the layer when nothing of it can reach outside its
        // bounds (it clips, or has no visible sublayer and no shadow), not the whole window: a
        // fading image in a scrolling list then costs its own size.
        bool shadow = shown->shadowOpacity() > 0 && shown->shadowColor();
        bool contained = !shadow && (shown->masksToBounds() || !hasVisibleSublayer(model));
        if (contained) {
            cairo_new_path(cr);
            CGRect b = shown->bounds();
            cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
            cairo_clip(cr);
        }
        cairo_push_group(cr);
    }

    bool rasterized = false;
    if (model.shouldRasterize() && !subtreeAnimating(model)) {
        CGRect b = shown->bounds();
        double pad = shown->shadowOpacity() > 0 ? std::ceil(shown->shadowRadius() * 2 + 2 +
                                                            std::max(std::fabs(shown->shadowOffset().width),
                                                                     std::fabs(shown->shadowOffset().height)))
                                                : 0;
        CGRect area = CGRectInset(b, -pad, -pad);
        double scale = model.rasterizationScale();
        int pw = int(std::ceil(area.size.width * scale)), ph = int(std::ceil(area.size.height * scale));
        if (pw > 0 && ph > 0 && pw <= 8192 && ph <= 8192) {
            if (!model.rasterCache_ || model.subtreeDirty_) {
                if (model.rasterCache_) cairo_surface_destroy(model.rasterCache_);
                cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
                cairo_surface_set_device_scale(s, scale, scale);
                cairo_t* rc = cairo_create(s);
                cairo_translate(rc, -area.origin.x, -area.origin.y);
                renderBody(rc, model, *shown, true);
                cairo_destroy(rc);
                model.rasterCache_ = s;
                model.subtreeDirty_ = false;
            }
            paintSurface(cr, model.rasterCache_, area.size, area);
            rasterized = true;
        }
    }
    if (!rasterized) renderBody(cr, model, *shown, true);

    if (group) {
        if (auto mask = model.mask()) {
            cairo_pattern_t* content = cairo_pop_group(cr);
            cairo_push_group(cr);
            render(cr, *mask);
            cairo_pattern_t* maskPattern = cairo_pop_group(cr);
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, maskPattern);
            cairo_pattern_destroy(maskPattern);
            cairo_pattern_destroy(content);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

void CALayer::renderInCairo(cairo_t* cr) {
    CARenderer::prepare(*this);
    CARenderer::render(cr, *this);
}

void CALayer::renderInContext(CGContext& context) {
    CARenderer::prepare(*this);
    cairo_t* cr = context.cairo();
    if (!cr) return;
    cairo_save(cr);
    // The layer draws in its own bounds space, as though it had no position or transform.
    CGAffineTransform t = CGAffineTransformInvert(transformToSuperlayer());
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr, &m);
    CARenderer::render(cr, *this);
    cairo_restore(cr);
}

namespace {

// Clears the damage marks of a tree whose changes reach the screen through its owner (a mask).
bool takeDamage(CALayer& l) {
    bool any = l.damaged_ || !CGRectIsNull(l.lostExtent_) || !CGRectIsNull(l.damagedPart_);
    l.damaged_ = false;
    l.damagedPart_ = CGRectNull;
    l.lostExtent_ = CGRectNull;
    if (auto m = l.mask()) any = takeDamage(*m) || any;
    for (auto& s : l.sublayers()) any = takeDamage(*s) || any;
    return any;
}

struct DamageWalk {
    CGRect damage = CGRectNull;
    bool unbounded = false;   // a changed layer may draw anywhere (a shape's path)

    // Where the layer's tree draws now, in the root's space; adds what changed to the damage.
    CGRect walk(CALayer& l, const CGAffineTransform& toRoot) {
        CGRect extent = CGRectNull;
        bool drawsAnywhere = false;
        // A layer fading in from a model opacity of 0 shows while it animates.
        const bool animated = l.hasAnimations();
        if (!l.isHidden() && (l.opacity() >= 0.001 || animated)) {
            CGRect own = l.bounds();
            // Contents placed by their gravity may stand past the bounds.
            if (!l.masksToBounds() && (l.backingStore() || l.contents())) {
                CGSize size = l.backingStore() ? surfacePointSize(l.backingStore()) : l.contentsPointSize();
                own = CGRectUnion(own, gravityRect(l.contentsGravity(), size, l.bounds()));
            }
            const bool shadow = l.shadowOpacity() > 0 && l.shadowColor();
            if (shadow) {
                double pad = std::ceil(l.shadowRadius() * 2 + 2 +
                                       std::max(std::fabs(l.shadowOffset().width), std::fabs(l.shadowOffset().height)));
                own = CGRectInset(own, -pad, -pad);
            }
            drawsAnywhere = dynamic_cast<CAShapeLayer*>(&l) != nullptr && !l.masksToBounds();
            extent = CGRectApplyAffineTransform(own, toRoot);
            const CGRect clip = extent;
            for (auto& s : l.sublayers()) {
                CGRect sub = walk(*s, CGAffineTransformConcat(s->transformToSuperlayer(), toRoot));
                extent = CGRectUnion(extent, l.masksToBounds() ? CGRectIntersection(sub, clip) : sub);
            }
            if (auto m = l.mask(); m && takeDamage(*m)) l.damaged_ = true;
            // A part of the drawing changed: its shadow follows the whole drawing.
            if (!l.damaged_ && !CGRectIsNull(l.damagedPart_)) {
                if (shadow) l.damaged_ = true;
                else damage = CGRectUnion(damage, CGRectApplyAffineTransform(l.damagedPart_, toRoot));
            }
        }
        l.damagedPart_ = CGRectNull;
        // While its look animates in place, and once more for the frame after, the layer's tree
        // is painted again where it stands and stood.
        if (animated || l.animatedInPlace_) l.damaged_ = true;
        l.animatedInPlace_ = animated;
        if (l.damaged_) {
            damage = CGRectUnion(damage, CGRectUnion(l.compositedExtent_, extent));
            if (drawsAnywhere) unbounded = true;
            l.damaged_ = false;
        }
        if (!CGRectIsNull(l.lostExtent_)) {
            damage = CGRectUnion(damage, l.lostExtent_);
            l.lostExtent_ = CGRectNull;
        }
        l.compositedExtent_ = extent;
        return extent;
    }
};

}  // namespace

CGRect CARenderer::collectDamage(CALayer& root) {
    DamageWalk w;
    w.walk(root, CGAffineTransformIdentity);
    return w.unbounded ? CGRectInfinite : w.damage;
}
