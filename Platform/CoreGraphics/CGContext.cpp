/*
 * Draws paths, images, gradients and layers onto a Cairo surface. The graphics state is split:
 * Cairo holds the matrix, path, clip and line settings, while state_ holds colours, alpha, blend
 * mode, shadow, interpolation and mask. Fills, strokes, images, gradients and finished layers go
 * through perform, which runs a paint callback directly, through a group when there is a mask, or
 * through an offscreen surface when there is a shadow. Saves and transparency layers are noted in
 * one list, opened_, so that they close in the reverse of the order they were opened in.
 */
#include "Platform/CoreGraphics/CGContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Clip coverage with soft values, which a Cairo path clip cannot express. Saved states share it,
// so it is not changed once set: clipToMask builds a new one, and a restore brings the earlier one
// back.
struct CGContext::MaskClip {
    cairo_surface_t* surface = nullptr;   // A8 coverage in device space
    int x = 0, y = 0;                     // device position of the surface's first pixel
    ~MaskClip() {
        if (surface) cairo_surface_destroy(surface);
    }
};

namespace {

// A half-open pixel rectangle: x1 and y1 lie just past the last pixel. Intersecting two rectangles
// that do not meet gives x1 below x0, so test empty() before using w() or h().
struct IRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
    IRect intersect(const IRect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    IRect unite(const IRect& o) const {
        // An empty rectangle adds nothing. Without this test a default one at 0, 0 would stretch
        // the union to the origin.
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    // A positive d grows the rectangle: {0, 0, 10, 10} with d = 2 becomes {-2, -2, 12, 12}.
    IRect inset(int d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
    IRect offset(int dx, int dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
};

// Rounds outwards so that partly covered pixels are included: x = 1.2 with width 2.5 spans pixels
// 1 up to, but not including, 4. A null rectangle becomes an empty one.
IRect toIRect(CGRect r) {
    if (CGRectIsNull(r)) return {};
    r = CGRectStandardize(r);
    // Converting a double that does not fit an int is undefined, so the value is limited first.
    // The limit also leaves room to add padding and offsets later without overflow.
    auto clampi = [](double v) { return static_cast<int>(std::clamp(v, -1.0e7, 1.0e7)); };
    return {clampi(std::floor(r.origin.x)), clampi(std::floor(r.origin.y)), clampi(std::ceil(r.origin.x + r.size.width)),
            clampi(std::ceil(r.origin.y + r.size.height))};
}

// In Cairo the operators IN, OUT, DEST_IN and DEST_ATOP are unbounded: they also change pixels
// inside the clip that the shape does not cover. The current clip therefore matters more for those
// modes than for the others.
cairo_operator_t operatorFor(CGBlendMode m) {
    switch (m) {
    case CGBlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case CGBlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case CGBlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case CGBlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case CGBlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case CGBlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case CGBlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case CGBlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case CGBlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case CGBlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case CGBlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case CGBlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case CGBlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case CGBlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case CGBlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case CGBlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case CGBlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case CGBlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    case CGBlendMode::SourceIn: return CAIRO_OPERATOR_IN;
    case CGBlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
    case CGBlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case CGBlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case CGBlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case CGBlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case CGBlendMode::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case CGBlendMode::XOR: return CAIRO_OPERATOR_XOR;
    case CGBlendMode::PlusDarker: return CAIRO_OPERATOR_SATURATE;
    case CGBlendMode::PlusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

// Coverage (0..255) of an image used as a mask or clip, as an A8 surface of the image's size.
cairo_surface_t* coverageSurface(const CGImage& img) {
    int w = img.width(), h = img.height();
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_surface_flush(out);
    unsigned char* dst = cairo_image_surface_get_data(out);
    int dstride = cairo_image_surface_get_stride(out);
    const std::uint8_t* src = img.data();
    std::size_t sstride = img.bytesPerRow();
    for (int y = 0; y < h; ++y) {
        // Pixels are read as whole 32-bit words with alpha in the top byte, the layout of Cairo's
        // ARGB32 format, so the shifts below do not depend on byte order.
        const std::uint32_t* s = reinterpret_cast<const std::uint32_t*>(src + y * sstride);
        unsigned char* d = dst + y * dstride;
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = s[x];
            std::uint32_t a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (img.isMask()) {
                // A mask image works inverted: sample 0 gives full coverage 255, and sample 255
                // gives none. The red channel stands for the sample.
                d[x] = static_cast<unsigned char>(255 - r);
            } else if (img.hasAlpha()) {
                d[x] = static_cast<unsigned char>(a);
            } else {
                // Without alpha, brightness is the coverage. The weights add up to 1000, so white
                // gives exactly 255 and the result fits a byte; pure red gives 299 * 255 / 1000 =
                // 76.
                d[x] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b) / 1000);
            }
        }
    }
    // Cairo has to be told that the bytes were written behind its back, or it may go on using what
    // it knew of the surface before.
    cairo_surface_mark_dirty(out);
    return out;
}

// Three box passes approximate a Gaussian of the given standard deviation. Rows are summed
// along, columns with one running sum per column, so both passes walk memory in order.
void blurA8(cairo_surface_t* s, double sigma) {
    // A spread this small would hardly show, while the smallest window below, three pixels wide,
    // would soften visibly more.
    if (sigma <= 0.3) return;
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // The radius is at least 1, so that a pass always averages something. A sigma of 4 gives 3.46,
    // hence r = 3 and a window of 7 pixels.
    int r = std::max(1, static_cast<int>(std::lround(sigma * 0.8660254 /* sqrt(3)/2 */)));
    int win = 2 * r + 1;
    // Fixed-point reciprocal of the window, so each pixel costs a multiply, not a divide.
    const std::uint32_t recip = static_cast<std::uint32_t>(((1u << 24) + win - 1) / win);
    std::vector<unsigned char> copy(static_cast<std::size_t>(std::max(w, 1)) * std::max(h, 1));
    std::vector<std::uint32_t> sums(std::max(w, 1));
    for (int iter = 0; iter < 3; ++iter) {
        // Horizontal.
        std::vector<unsigned char> line(w);
        for (int y = 0; y < h; ++y) {
            unsigned char* row = data + y * stride;
            // The running sum later subtracts original values that have already been overwritten
            // in the row, so it reads from a copy.
            std::memcpy(line.data(), row, w);
            std::uint32_t sum = 0;
            // Starts the window for pixel 0 with pixels 0 to r. Pixels beyond the edge count as
            // zero but the sum is still divided by the full window, so coverage fades at the
            // borders; perform pads its layer to leave room for this.
            for (int i = 0; i <= r && i < w; ++i) sum += line[i];
            for (int x = 0; x < w; ++x) {
                // The reciprocal is rounded up so that a full window does not lose a level: with 7
                // pixels of 255, 1785 * 2396746 >> 24 is 255. The product stays within 32 bits for
                // windows up to about 65,000 pixels.
                row[x] = static_cast<unsigned char>((sum * recip) >> 24);
                // The window for the next pixel gains x + r + 1 and loses x - r. Either may lie
                // outside the row, where it counted as zero and is skipped.
                int add = x + r + 1, sub = x - r;
                if (add < w) sum += line[add];
                if (sub >= 0) sum -= line[sub];
            }
        }
        // Vertical.
        for (int y = 0; y < h; ++y) std::memcpy(&copy[static_cast<std::size_t>(y) * w], data + y * stride, w);
        // The sums carry over from row to row, so each of the three iterations has to start them
        // afresh with rows 0 to r.
        std::fill(sums.begin(), sums.end(), 0);
        for (int i = 0; i <= r && i < h; ++i) {
            const unsigned char* src = &copy[static_cast<std::size_t>(i) * w];
            for (int x = 0; x < w; ++x) sums[x] += src[x];
        }
        for (int y = 0; y < h; ++y) {
            unsigned char* row = data + y * stride;
            for (int x = 0; x < w; ++x) row[x] = static_cast<unsigned char>((sums[x] * recip) >> 24);
            int add = y + r + 1, sub = y - r;
            if (add < h) {
                const unsigned char* src = &copy[static_cast<std::size_t>(add) * w];
                for (int x = 0; x < w; ++x) sums[x] += src[x];
            }
            if (sub >= 0) {
                const unsigned char* src = &copy[static_cast<std::size_t>(sub) * w];
                for (int x = 0; x < w; ++x) sums[x] -= src[x];
            }
        }
    }
    cairo_surface_mark_dirty(s);
}

// Half-size copy, each pixel the average of a 2 x 2 block.
cairo_surface_t* halveA8(cairo_surface_t* src) {
    cairo_surface_flush(src);
    int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
    // Rounded up so that an odd last column or row is kept: a width of 5 gives 3.
    int sw = (w + 1) / 2, shh = (h + 1) / 2;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_A8, sw, shh);
    cairo_surface_flush(out);
    const unsigned char* s = cairo_image_surface_get_data(src);
    unsigned char* d = cairo_image_surface_get_data(out);
    int ss = cairo_image_surface_get_stride(src), ds = cairo_image_surface_get_stride(out);
    for (int y = 0; y < shh; ++y) {
        const unsigned char* r0 = s + (2 * y) * ss;
        // With an odd height the last block has one row only, which is then read twice; x1 below
        // does the same for columns.
        const unsigned char* r1 = s + std::min(2 * y + 1, h - 1) * ss;
        unsigned char* o = d + y * ds;
        for (int x = 0; x < sw; ++x) {
            int x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            // Adding 2 before the shift rounds to nearest: 10, 10, 11 and 11 add up to 42, and 44
            // >> 2 gives 11.
            o[x] = static_cast<unsigned char>((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
        }
    }
    cairo_surface_mark_dirty(out);
    return out;
}

// Bilinear enlargement of a half-size surface back over the full-size one.
void doubleA8Into(cairo_surface_t* small, cairo_surface_t* full) {
    cairo_surface_flush(small);
    cairo_surface_flush(full);
    int sw = cairo_image_surface_get_width(small), sh = cairo_image_surface_get_height(small);
    int w = cairo_image_surface_get_width(full), h = cairo_image_surface_get_height(full);
    const unsigned char* s = cairo_image_surface_get_data(small);
    unsigned char* d = cairo_image_surface_get_data(full);
    int ss = cairo_image_surface_get_stride(small), ds = cairo_image_surface_get_stride(full);
    for (int y = 0; y < h; ++y) {
        // Full pixel y's centre sits at small coordinate (y + 0.5) / 2 - 0.5.
        int fy4 = 2 * y - 1;   // in quarter units: 4 * ((y + 0.5) / 2 - 0.5)
        // The shift rounds down, so row 0, with fy4 = -1, lands at -1 and is clamped to the first
        // small row. At the far edge both rows become the last one.
        int y0 = std::clamp(fy4 >> 2, 0, sh - 1), y1 = std::min(y0 + 1, sh - 1);
        // The weight of the lower row in quarters. For y = 1, fy4 is 1, so the pixel takes 3/4 of
        // small row 0 and 1/4 of row 1; for y = 2, fy4 is 3 and the shares swap.
        int wy = fy4 < 0 ? 0 : (fy4 & 3);
        const unsigned char* r0 = s + y0 * ss;
        const unsigned char* r1 = s + y1 * ss;
        unsigned char* o = d + y * ds;
        for (int x = 0; x < w; ++x) {
            int fx4 = 2 * x - 1;
            int x0 = std::clamp(fx4 >> 2, 0, sw - 1), x1 = std::min(x0 + 1, sw - 1);
            int wx = fx4 < 0 ? 0 : (fx4 & 3);
            int top = r0[x0] * (4 - wx) + r0[x1] * wx;
            int bottom = r1[x0] * (4 - wx) + r1[x1] * wx;
            // The two weightings multiply to 16, so the shift by 4 brings the sum back to 0..255,
            // and the 8 rounds to nearest.
            o[x] = static_cast<unsigned char>((top * (4 - wy) + bottom * wy + 8) >> 4);
        }
    }
    cairo_surface_mark_dirty(full);
}

}  // namespace

std::shared_ptr<CGContext> CGContext::createImageContext(CGSize size, bool opaque, CGFloat scale) {
    if (scale <= 0) scale = 1;
    // The small deduction keeps rounding noise from adding a pixel: a product of 30.0000000001
    // gives 30, not 31. An empty size still gets one pixel, so the surface is usable.
    int w = std::max(1, static_cast<int>(std::ceil(size.width * scale - 1e-9)));
    int h = std::max(1, static_cast<int>(std::ceil(size.height * scale - 1e-9)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    if (opaque) {
        // A new ARGB32 surface is fully transparent, so an opaque context has to be painted before
        // anything is drawn on it.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    // The origin stays at the top left with y running down, and one user unit covers `scale`
    // pixels. This comes before init, which records the matrix as the base.
    cairo_scale(cr, scale, scale);
    std::shared_ptr<CGContext> ctx(new CGContext());
    ctx->init(cr, s, size, scale, false);
    ctx->ownsCairo_ = true;
    ctx->opaque_ = opaque;
    cairo_surface_destroy(s);   // the Cairo context holds it
    return ctx;
}

std::shared_ptr<CGContext> CGContext::createBitmapContext(int width, int height, bool hasAlpha) {
    width = std::max(1, width), height = std::max(1, height);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    if (!hasAlpha) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    // Moves the origin to the bottom left with y running up. With a height of 100, user y = 0
    // falls on device y = 100 and user y = 100 on device y = 0. The move has to come before the
    // flip, or it would shift the wrong way.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    std::shared_ptr<CGContext> ctx(new CGContext());
    ctx->init(cr, s, CGSizeMake(width, height), 1, true);
    ctx->ownsCairo_ = true;
    ctx->opaque_ = !hasAlpha;
    cairo_surface_destroy(s);
    return ctx;
}

std::shared_ptr<CGContext> CGContext::createForSurface(cairo_surface_t* surface, CGFloat scale) {
    if (!surface) return nullptr;
    if (scale <= 0) scale = 1;
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // The size is known for image surfaces only; for other kinds it stays zero.
    CGSize size{};
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE)
        size = {cairo_image_surface_get_width(surface) / scale, cairo_image_surface_get_height(surface) / scale};
    std::shared_ptr<CGContext> ctx(new CGContext());
    ctx->init(cr, surface, size, scale, false);
    ctx->ownsCairo_ = true;
    return ctx;
}

std::shared_ptr<CGContext> CGContext::createForCairo(cairo_t* cr, CGFloat scale) {
    if (!cr) return nullptr;
    // If the caller is inside a group, its surface is the one being drawn to, so pixel sizes and
    // device offsets are taken from there rather than from the outermost surface.
    cairo_surface_t* target = cairo_get_group_target(cr);
    CGSize size{};
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE)
        size = {cairo_image_surface_get_width(target) / scale, cairo_image_surface_get_height(target) / scale};
    std::shared_ptr<CGContext> ctx(new CGContext());
    cairo_save(cr);   // undone on destruction, so the owner gets its state back
    // The scale is only recorded here, not applied: the matrix that the caller's context arrives
    // with becomes the base as it stands.
    ctx->init(cr, target, size, scale, false);
    ctx->ownsCairo_ = false;
    return ctx;
}

// Records the matrix found at this moment as the base, so whoever creates a context must set its
// scale or flip first. Shadows and getUserSpaceToBaseTransform are measured against it. The line
// width is set because Cairo starts with 2, not 1.
void CGContext::init(cairo_t* cr, cairo_surface_t* target, CGSize size, CGFloat scale, bool flippedBase) {
    cr_ = cr;
    target_ = target;
    size_ = size;
    scale_ = scale;
    flippedBase_ = flippedBase;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    baseMatrix_[0] = m.xx, baseMatrix_[1] = m.yx, baseMatrix_[2] = m.xy, baseMatrix_[3] = m.yy, baseMatrix_[4] = m.x0,
    baseMatrix_[5] = m.y0;
    cairo_set_line_width(cr, 1);
    cairo_set_miter_limit(cr, 10);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

CGContext::~CGContext() {
    state_.mask.reset();
    stack_.clear();
    if (ownsCairo_) {
        cairo_destroy(cr_);
    } else if (cr_) {
        // Unwind what is still open, latest first (a layer's drawing is dropped), then the save
        // taken when wrapping.
        for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
            if (*it == Opened::Layer) {
                cairo_pattern_destroy(cairo_pop_group(cr_));
                // beginTransparencyLayer took a save before pushing its group, so a layer has both
                // to undo.
                cairo_restore(cr_);
            } else {
                cairo_restore(cr_);
            }
        }
        cairo_restore(cr_);
    }
}

cairo_surface_t* CGContext::targetSurface() const { return target_; }

// Zero for a surface that is not an image; perform takes that as a sign that the target's size is
// unknown.
int CGContext::pixelWidth() const {
    return cairo_surface_get_type(target_) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_width(target_) : 0;
}
int CGContext::pixelHeight() const {
    return cairo_surface_get_type(target_) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_height(target_) : 0;
}

std::shared_ptr<CGImage> CGContext::makeImage() const {
    if (cairo_surface_get_type(target_) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    // Drawing may still be pending inside Cairo, and the bytes are complete only after a flush.
    cairo_surface_flush(target_);
    int w = pixelWidth(), h = pixelHeight();
    auto img = CGImage::create(w, h, !opaque_);
    if (!img) return nullptr;
    std::uint8_t* dst = img->mutableData();
    const unsigned char* src = cairo_image_surface_get_data(target_);
    int sstride = cairo_image_surface_get_stride(target_);
    std::size_t dstride = img->bytesPerRow();
    // In a 32-bit format without alpha the top byte is undefined, so it is forced to 255 below;
    // otherwise the copy could show random transparency.
    bool argb = cairo_image_surface_get_format(target_) == CAIRO_FORMAT_ARGB32;
    for (int y = 0; y < h; ++y) {
        // Copied row by row because the two strides may differ.
        std::memcpy(dst + y * dstride, src + y * sstride, static_cast<std::size_t>(w) * 4);
        if (!argb) {
            auto* row = reinterpret_cast<std::uint32_t*>(dst + y * dstride);
            for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
        }
    }
    img->markDirty();
    return img;
}

// Cairo's own stack, opened_ and stack_ grow together here and shrink together in restoreGState.
// Pushing to one alone would pair a Cairo restore with the wrong colours or mask.
void CGContext::saveGState() {
    cairo_save(cr_);
    opened_.push_back(Opened::Save);
    stack_.push_back(state_);
}

void CGContext::restoreGState() {
    // An unbalanced restore, or one that would close a transparency layer, is ignored.
    if (stack_.empty() || opened_.empty() || opened_.back() != Opened::Save) return;
    cairo_restore(cr_);
    opened_.pop_back();
    state_ = stack_.back();
    stack_.pop_back();
}

void CGContext::translateCTM(CGFloat tx, CGFloat ty) { cairo_translate(cr_, tx, ty); }
void CGContext::scaleCTM(CGFloat sx, CGFloat sy) {
    if (sx == 0 || sy == 0) return;   // Cairo cannot hold a singular matrix
    cairo_scale(cr_, sx, sy);
}
void CGContext::rotateCTM(CGFloat angle) { cairo_rotate(cr_, angle); }
void CGContext::concatCTM(const CGAffineTransform& t) {
    // A zero determinant cannot be inverted. Cairo would enter its error state and ignore whatever
    // is drawn afterwards, so the call does nothing instead.
    if (t.a * t.d - t.b * t.c == 0) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

CGAffineTransform CGContext::getCTM() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

// Goes from user space to device pixels and then back through the inverse of the base, which
// leaves only what the caller has added. At scale 2, after a move by 10, the device shift is 20
// and the result reads 10. A fresh context gives the identity.
CGAffineTransform CGContext::getUserSpaceToBaseTransform() const {
    CGAffineTransform base{baseMatrix_[0], baseMatrix_[1], baseMatrix_[2], baseMatrix_[3], baseMatrix_[4], baseMatrix_[5]};
    return CGAffineTransformConcat(getCTM(), CGAffineTransformInvert(base));
}

CGPoint CGContext::convertPointToDeviceSpace(CGPoint p) const {
    double x = p.x, y = p.y;
    cairo_user_to_device(cr_, &x, &y);
    return {x, y};
}

CGPoint CGContext::convertPointToUserSpace(CGPoint p) const {
    double x = p.x, y = p.y;
    cairo_device_to_user(cr_, &x, &y);
    return {x, y};
}

CGRect CGContext::convertRectToDeviceSpace(CGRect r) const {
    // A null rectangle has an infinite origin and would not survive the arithmetic, so it is
    // passed on as it is.
    if (CGRectIsNull(r)) return CGRectNull;
    return CGRectApplyAffineTransform(r, getCTM());
}

void CGContext::setFillColor(const CGColor& c) { state_.fill = c; }
void CGContext::setStrokeColor(const CGColor& c) { state_.stroke = c; }
void CGContext::setAlpha(CGFloat alpha) { state_.alpha = std::clamp<CGFloat>(alpha, 0, 1); }
void CGContext::setBlendMode(CGBlendMode mode) { state_.blend = mode; }

void CGContext::setShadow(CGSize offset, CGFloat blur) { setShadowWithColor(offset, blur, CGColor::gray(0, 1.0 / 3.0)); }

void CGContext::setShadowWithColor(CGSize offset, CGFloat blur, const CGColor& color) {
    state_.shadowOffset = offset;
    state_.shadowBlur = std::max<CGFloat>(0, blur);
    state_.shadowColor = color;
}

// Kept in Cairo's state like the line settings below, so saveGState covers it without an entry in
// state_. perform has to copy these settings by hand to its offscreen context.
void CGContext::setShouldAntialias(bool on) { cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE); }
void CGContext::setInterpolationQuality(CGInterpolationQuality q) { state_.interpolation = q; }

void CGContext::setLineWidth(CGFloat w) { cairo_set_line_width(cr_, std::max<CGFloat>(0, w)); }
CGFloat CGContext::lineWidth() const { return cairo_get_line_width(cr_); }
void CGContext::setLineCap(CGLineCap cap) {
    cairo_set_line_cap(cr_, cap == CGLineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : cap == CGLineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                       : CAIRO_LINE_CAP_BUTT);
}
void CGContext::setLineJoin(CGLineJoin join) {
    cairo_set_line_join(cr_, join == CGLineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                             : join == CGLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
}
void CGContext::setMiterLimit(CGFloat limit) { cairo_set_miter_limit(cr_, limit); }
void CGContext::setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths) {
    // Cairo treats a pattern of zeros as an error that stops further drawing, so such a pattern,
    // like an empty one, means a solid line.
    bool allZero = std::all_of(lengths.begin(), lengths.end(), [](CGFloat v) { return v <= 0; });
    if (lengths.empty() || allZero) {
        cairo_set_dash(cr_, nullptr, 0, 0);
        return;
    }
    cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void CGContext::beginPath() { cairo_new_path(cr_); }
void CGContext::moveToPoint(CGFloat x, CGFloat y) { cairo_move_to(cr_, x, y); }
void CGContext::addLineToPoint(CGFloat x, CGFloat y) {
    if (!cairo_has_current_point(cr_))
        cairo_move_to(cr_, x, y);
    else
        cairo_line_to(cr_, x, y);
}
void CGContext::addCurveToPoint(CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y) {
    // Without a current point the curve starts at its first control point, since Cairo needs some
    // start.
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cp1x, cp1y);
    cairo_curve_to(cr_, cp1x, cp1y, cp2x, cp2y, x, y);
}
void CGContext::addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cpx, cpy);
    double x0, y0;
    cairo_get_current_point(cr_, &x0, &y0);
    // A quadratic curve is the cubic whose control points lie two thirds of the way from either
    // end to the single control point. From (0, 0) through (3, 3) to (6, 0) they are (2, 2) and
    // (4, 2).
    cairo_curve_to(cr_, x0 + 2.0 / 3.0 * (cpx - x0), y0 + 2.0 / 3.0 * (cpy - y0), x + 2.0 / 3.0 * (cpx - x),
                   y + 2.0 / 3.0 * (cpy - y), x, y);
}

void CGContext::addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    // Clockwise means falling angles, which looks clockwise where y runs up; where y runs down it
    // appears the other way round on screen. If there is a current point, Cairo joins it to the
    // arc's start with a line.
    if (clockwise)
        cairo_arc_negative(cr_, x, y, std::fabs(radius), startAngle, endAngle);
    else
        cairo_arc(cr_, x, y, std::fabs(radius), startAngle, endAngle);
}

void CGContext::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius) {
    if (!cairo_has_current_point(cr_)) {
        cairo_move_to(cr_, x1, y1);
        return;
    }
    double x0, y0;
    cairo_get_current_point(cr_, &x0, &y0);
    CGPath p;
    p.moveToPoint(x0, y0);
    p.addArcToPoint(x1, y1, x2, y2, radius);
    const auto& els = p.elements();
    // CGPath works out the tangent arc, and its elements are replayed here. Element 0 is the move
    // to the current point, which Cairo already has; repeating it would break the subpath in two.
    for (std::size_t i = 1; i < els.size(); ++i) {
        const CGPathElement& e = els[i];
        if (e.type == CGPathElementType::AddLineToPoint)
            cairo_line_to(cr_, e.points[0].x, e.points[0].y);
        else if (e.type == CGPathElementType::AddCurveToPoint)
            cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
    }
}

void CGContext::addRect(CGRect r) {
    r = CGRectStandardize(r);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
}
void CGContext::addRects(const std::vector<CGRect>& rects) {
    for (const CGRect& r : rects) addRect(r);
}
void CGContext::addEllipseInRect(CGRect r) { CGPath::pathWithEllipseInRect(r).appendToCairo(cr_); }
void CGContext::addLines(const std::vector<CGPoint>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            cairo_move_to(cr_, points[i].x, points[i].y);
        else
            cairo_line_to(cr_, points[i].x, points[i].y);
    }
}
void CGContext::addPath(const CGPath& path) { path.appendToCairo(cr_); }
void CGContext::closePath() { cairo_close_path(cr_); }

bool CGContext::isPathEmpty() const {
    cairo_path_t* p = cairo_copy_path(cr_);
    // A path that holds only a move counts as not empty.
    bool empty = p->num_data == 0;
    cairo_path_destroy(p);
    return empty;
}

CGPoint CGContext::getPathCurrentPoint() const {
    double x = 0, y = 0;
    if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &x, &y);
    return {x, y};
}

CGRect CGContext::getPathBoundingBox() const {
    // For an empty path Cairo reports a box of zeros, which could not be told from a real point at
    // the origin.
    if (isPathEmpty()) return CGRectNull;
    double x1, y1, x2, y2;
    cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

bool CGContext::hasShadow() const {
    // With neither blur nor offset a shadow would lie exactly beneath its shape, so it is not
    // drawn. A fully clear colour turns shadows off, which is how a transparency layer starts.
    return state_.shadowColor.alpha() > 0 &&
           (state_.shadowBlur > 0 || state_.shadowOffset.width != 0 || state_.shadowOffset.height != 0);
}

int CGContext::filterFor() const {
    switch (state_.interpolation) {
    case CGInterpolationQuality::None: return CAIRO_FILTER_NEAREST;
    case CGInterpolationQuality::Low: return CAIRO_FILTER_FAST;
    case CGInterpolationQuality::High: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_GOOD;
    }
}

// Measures the path held in Cairo, so callers must ask before they clear it. The stroke form takes
// in the current line width, joins and caps.
CGRect CGContext::currentPathDeviceBounds(bool stroke) const {
    double x1, y1, x2, y2;
    if (stroke)
        cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
    else
        cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
    if (x2 < x1 || y2 < y1) return CGRectNull;
    return convertRectToDeviceSpace(CGRectMake(x1, y1, x2 - x1, y2 - y1));
}

// The paint callback must draw on the context it is given, which may be offscreen, with its own
// path and source, and apply the alpha it receives. deviceBounds limits the offscreen layer when
// there is a shadow and is not used otherwise; a null rectangle means that the drawing may reach
// the whole target.
void CGContext::perform(const std::function<void(cairo_t*, double)>& paint, CGRect deviceBounds) {
    cairo_operator_t op = operatorFor(state_.blend);
    bool shadow = hasShadow();
    if (!shadow && !state_.mask) {
        cairo_set_operator(cr_, op);
        paint(cr_, state_.alpha);
        // Set back so that code drawing on cr_ directly starts from plain over.
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        return;
    }

    // Device rectangle of the target.
    double dox = 0, doy = 0;
    // A surface with a device offset has its first pixel at device position -dox, -doy, so the
    // target rectangle does not have to start at zero.
    cairo_surface_get_device_offset(target_, &dox, &doy);
    IRect targetRect{static_cast<int>(-dox), static_cast<int>(-doy), static_cast<int>(-dox) + pixelWidth(),
                     static_cast<int>(-doy) + pixelHeight()};
    if (pixelWidth() == 0) targetRect = toIRect(CGRectMake(-dox, -doy, 1e6, 1e6));

    if (!shadow) {
        // Draw into a layer, then let the mask's coverage decide what reaches the target.
        cairo_push_group(cr_);
        // Inside the group the content is simply laid down. The real blend mode waits for the
        // composite below, as it needs the true backdrop.
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        paint(cr_, state_.alpha);
        cairo_pop_group_to_source(cr_);
        cairo_save(cr_);
        // The mask is held in device pixels, hence the identity matrix. The group does not move
        // with it: Cairo ties a source to the matrix in force when the source was set.
        cairo_identity_matrix(cr_);
        cairo_set_operator(cr_, op);
        cairo_mask_surface(cr_, state_.mask->surface, state_.mask->x, state_.mask->y);
        cairo_restore(cr_);
        return;
    }

    // Shadow offset and blur are in base units; turn them into device pixels.
    CGAffineTransform base{baseMatrix_[0], baseMatrix_[1], baseMatrix_[2], baseMatrix_[3], 0, 0};
    // Uses the base matrix without its translation, since an offset is a direction, and ignores
    // what the caller has added to the matrix. In a bottom-up context an offset of (0, -3) becomes
    // 3 rows down on the device.
    CGSize off = CGSizeApplyAffineTransform(state_.shadowOffset, base);
    // The square root of the determinant is the average scale, 2 for a base scaled by 2. A blur of
    // 6 then gives sigma = 6 * 2 / 2 = 6, and a pad of 18 + 2 = 20 pixels.
    double unit = std::sqrt(std::fabs(baseMatrix_[0] * baseMatrix_[3] - baseMatrix_[1] * baseMatrix_[2]));
    double sigma = state_.shadowBlur * unit / 2.0;
    int pad = static_cast<int>(std::ceil(sigma * 3)) + 2;
    int offX = static_cast<int>(std::lround(off.width)), offY = static_cast<int>(std::lround(off.height));

    IRect shape = CGRectIsNull(deviceBounds) ? targetRect : toIRect(deviceBounds).inset(1);
    // Two parts of the shape are needed: what shows on the target, and what lies outside but
    // throws its shadow onto it. With offX = 20 a pixel at x = -15 casts to x = 5, so it has to be
    // drawn as well.
    IRect visible = shape.intersect(targetRect).unite(shape.intersect(targetRect.offset(-offX, -offY).inset(pad)));
    // The pad gives the blur room to spread. The second limit stops the layer from growing beyond
    // the padded shape, which keeps small shapes cheap on a large target.
    IRect layer = visible.inset(pad).intersect(shape.inset(pad));
    if (layer.empty()) return;

    cairo_surface_t* tmp = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layer.w(), layer.h());
    // With this offset the same matrix and device coordinates as on the target land on the right
    // pixels of the small layer.
    cairo_surface_set_device_offset(tmp, -layer.x0, -layer.y0);
    cairo_t* t = cairo_create(tmp);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_set_matrix(t, &m);
    // A new Cairo context starts with defaults, so a stroke would lose its width, dashes and joins
    // without these copies.
    cairo_set_antialias(t, cairo_get_antialias(cr_));
    cairo_set_line_width(t, cairo_get_line_width(cr_));
    cairo_set_line_cap(t, cairo_get_line_cap(cr_));
    cairo_set_line_join(t, cairo_get_line_join(cr_));
    cairo_set_miter_limit(t, cairo_get_miter_limit(cr_));
    int dashes = cairo_get_dash_count(cr_);
    if (dashes > 0) {
        std::vector<double> d(dashes);
        double phase;
        cairo_get_dash(cr_, d.data(), &phase);
        cairo_set_dash(t, d.data(), dashes, phase);
    }
    // The alpha goes into the layer before the shadow is taken from it, so a half-transparent
    // shape throws a shadow half as strong.
    paint(t, state_.alpha);
    cairo_destroy(t);
    cairo_surface_flush(tmp);

    // The shadow's shape: the layer's alpha, blurred.
    cairo_surface_t* sh = cairo_image_surface_create(CAIRO_FORMAT_A8, layer.w(), layer.h());
    {
        // The drawing is done, so the offset is removed and the layer can be placed by its plain
        // pixel position from here on.
        cairo_surface_set_device_offset(tmp, 0, 0);
        cairo_t* s = cairo_create(sh);
        // Painting onto an A8 surface keeps the alpha and drops the colours.
        cairo_set_source_surface(s, tmp, 0, 0);
        cairo_paint(s);
        cairo_destroy(s);
    }
    // A wide blur loses nothing at half resolution and costs a quarter as much.
    if (sigma >= 3) {
        cairo_surface_t* small = halveA8(sh);
        // At half size the same spread covers half as many pixels, so a sigma of 6 is blurred as
        // 3.
        blurA8(small, sigma / 2);
        doubleA8Into(small, sh);
        cairo_surface_destroy(small);
    } else {
        blurA8(sh, sigma);
    }

    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    // With a mask, shadow and shape are gathered in a group first, so that the mask and the blend
    // mode act once on the finished pair rather than on either alone.
    if (state_.mask) cairo_push_group(cr_);
    cairo_set_operator(cr_, state_.mask ? CAIRO_OPERATOR_OVER : op);
    const CGColor& c = state_.shadowColor;
    cairo_set_source_rgba(cr_, c.red(), c.green(), c.blue(), c.alpha());
    // The shadow goes down first so that the shape covers it. The offset is applied here, by
    // placing the blurred coverage elsewhere, and not while drawing the layer.
    cairo_mask_surface(cr_, sh, layer.x0 + offX, layer.y0 + offY);
    cairo_set_source_surface(cr_, tmp, layer.x0, layer.y0);
    cairo_paint(cr_);
    if (state_.mask) {
        cairo_pop_group_to_source(cr_);
        cairo_set_operator(cr_, op);
        cairo_mask_surface(cr_, state_.mask->surface, state_.mask->x, state_.mask->y);
    }
    cairo_restore(cr_);
    cairo_surface_destroy(sh);
    cairo_surface_destroy(tmp);
}

void CGContext::beginTransparencyLayer() {
    // The outer state is put aside and the inner one made neutral, so that contents combine with
    // one another plainly. Alpha, blend mode, shadow and mask then act once, on the whole layer,
    // when it ends.
    layers_.push_back(state_);
    cairo_save(cr_);
    cairo_push_group(cr_);
    opened_.push_back(Opened::Layer);
    state_.alpha = 1;
    state_.blend = CGBlendMode::Normal;
    state_.shadowColor = CGColor::clearColor();
    state_.mask.reset();
}

void CGContext::endTransparencyLayer() {
    // Saves left open inside the layer close with it.
    if (layers_.empty()) return;
    while (!opened_.empty() && opened_.back() == Opened::Save) restoreGState();
    // The open saves are gone and a layer is known to be open, so the last entry is the layer's
    // own mark.
    opened_.pop_back();
    cairo_pattern_t* group = cairo_pop_group(cr_);
    // Undoes the save taken before the group began, which brings back the matrix and clip that the
    // layer was started with.
    cairo_restore(cr_);
    GState inner = state_;
    state_ = layers_.back();
    layers_.pop_back();
    // Keep what was set inside that outlives the layer on the platform (colours, text state).
    state_.fill = inner.fill;
    state_.stroke = inner.stroke;
    // Runs with the outer state back in place, so its alpha, blend mode, shadow and mask apply to
    // the group as one picture. The layer's extent is not tracked, hence the null bounds.
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_save(t);
            cairo_set_source(t, group);
            cairo_paint_with_alpha(t, alpha);
            cairo_restore(t);
        },
        CGRectNull);
    cairo_pattern_destroy(group);
}

void CGContext::paintWithState(const std::function<void(cairo_t*, double)>& paint, CGRect userBounds) {
    // The bounds come in user space. Bounds that are too small would cut the drawing off when
    // there is a shadow; pass a null rectangle if the extent is unknown.
    perform(paint, CGRectIsNull(userBounds) ? CGRectNull : convertRectToDeviceSpace(userBounds));
}

// Uses up the current path. Bounds are measured first, then the path is copied and cleared,
// because perform may run the callback on another context that does not have the path. The copy is
// in user coordinates and fits there, as perform gives that context the same matrix.
void CGContext::fillCurrent(bool evenOdd) {
    CGRect bounds = currentPathDeviceBounds(false);
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    CGColor c = state_.fill;
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_new_path(t);
            cairo_append_path(t, path);
            cairo_set_fill_rule(t, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgba(t, c.red(), c.green(), c.blue(), c.alpha() * alpha);
            cairo_fill(t);
            // Winding is the resting value set by init, so an even-odd fill must not leave its
            // rule behind.
            cairo_set_fill_rule(t, CAIRO_FILL_RULE_WINDING);
        },
        bounds);
    cairo_path_destroy(path);
}

void CGContext::strokeCurrent() {
    CGRect bounds = currentPathDeviceBounds(true);
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    CGColor c = state_.stroke;
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_new_path(t);
            cairo_append_path(t, path);
            cairo_set_source_rgba(t, c.red(), c.green(), c.blue(), c.alpha() * alpha);
            cairo_stroke(t);
        },
        bounds);
    cairo_path_destroy(path);
}

void CGContext::fillPath() { fillCurrent(false); }
void CGContext::eoFillPath() { fillCurrent(true); }
void CGContext::strokePath() {
    if (cairo_get_line_width(cr_) <= 0) {
        // A line without width draws nothing, yet the path is still used up, as after a visible
        // stroke.
        cairo_new_path(cr_);
        return;
    }
    strokeCurrent();
}

void CGContext::drawPath(CGPathDrawingMode mode) {
    switch (mode) {
    case CGPathDrawingMode::Fill: fillPath(); break;
    case CGPathDrawingMode::EOFill: eoFillPath(); break;
    case CGPathDrawingMode::Stroke: strokePath(); break;
    case CGPathDrawingMode::FillStroke:
    case CGPathDrawingMode::EOFillStroke: {
        // Filling uses up the path, so a copy is kept for the stroke that follows.
        cairo_path_t* path = cairo_copy_path(cr_);
        fillCurrent(mode == CGPathDrawingMode::EOFillStroke);
        cairo_append_path(cr_, path);
        cairo_path_destroy(path);
        strokePath();
        break;
    }
    }
}

void CGContext::fillPath(const CGPath& path, bool evenOdd) {
    // The context's own unfinished path is put aside and added back afterwards, so filling a
    // separate path does not disturb one under construction.
    cairo_path_t* saved = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    path.appendToCairo(cr_);
    fillCurrent(evenOdd);
    cairo_append_path(cr_, saved);
    cairo_path_destroy(saved);
}

void CGContext::strokePath(const CGPath& path) {
    cairo_path_t* saved = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    path.appendToCairo(cr_);
    strokePath();
    cairo_append_path(cr_, saved);
    cairo_path_destroy(saved);
}

void CGContext::fillRect(CGRect r) { fillPath(CGPath::pathWithRect(r)); }
void CGContext::fillRects(const std::vector<CGRect>& rects) {
    // One path for the whole list, so that a translucent colour is not laid twice where rectangles
    // overlap, and a shadow comes from their joint shape.
    CGPath p;
    p.addRects(rects);
    fillPath(p);
}
void CGContext::strokeRect(CGRect r) { strokePath(CGPath::pathWithRect(r)); }
void CGContext::strokeRectWithWidth(CGRect r, CGFloat width) {
    double old = cairo_get_line_width(cr_);
    setLineWidth(width);
    strokeRect(r);
    cairo_set_line_width(cr_, old);
}
void CGContext::clearRect(CGRect r) {
    r = CGRectStandardize(r);
    // Works on Cairo directly and not through perform, so alpha, blend mode, shadow and mask have
    // no effect here, while the path clip still does. Cairo's save does not cover the path, so the
    // current path is lost.
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    cairo_restore(cr_);
}
void CGContext::fillEllipseInRect(CGRect r) { fillPath(CGPath::pathWithEllipseInRect(r)); }
void CGContext::strokeEllipseInRect(CGRect r) { strokePath(CGPath::pathWithEllipseInRect(r)); }
void CGContext::strokeLineSegments(const std::vector<CGPoint>& points) {
    CGPath p;
    // Points are taken in pairs, and an odd last one is left out: five points give two segments.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        p.moveToPoint(points[i].x, points[i].y);
        p.addLineToPoint(points[i + 1].x, points[i + 1].y);
    }
    strokePath(p);
}

// Narrows the clip to its overlap with the path and uses the path up. The clip cannot grow again
// except by restoring an earlier state.
void CGContext::clip() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}
void CGContext::eoClip() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}
void CGContext::clipToRect(CGRect r) {
    cairo_path_t* saved = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    addRect(r);
    clip();
    cairo_append_path(cr_, saved);
    cairo_path_destroy(saved);
}
void CGContext::clipToRects(const std::vector<CGRect>& rects) {
    cairo_path_t* saved = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    addRects(rects);
    clip();
    cairo_append_path(cr_, saved);
    cairo_path_destroy(saved);
}
void CGContext::clipToPath(const CGPath& path, bool evenOdd) {
    cairo_path_t* saved = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    path.appendToCairo(cr_);
    if (evenOdd)
        eoClip();
    else
        clip();
    cairo_append_path(cr_, saved);
    cairo_path_destroy(saved);
}

void CGContext::clipToMask(CGRect r, const CGImage& mask) {
    r = CGRectStandardize(r);
    double dox = 0, doy = 0;
    cairo_surface_get_device_offset(target_, &dox, &doy);
    IRect targetRect{static_cast<int>(-dox), static_cast<int>(-doy), static_cast<int>(-dox) + std::max(1, pixelWidth()),
                     static_cast<int>(-doy) + std::max(1, pixelHeight())};
    IRect d = toIRect(convertRectToDeviceSpace(r)).intersect(targetRect);
    // Off the target or empty, the mask still gets one pixel so that its surface has a usable
    // size. The clip to r at the end keeps drawing out.
    if (d.empty()) d = {targetRect.x0, targetRect.y0, targetRect.x0 + 1, targetRect.y0 + 1};

    cairo_surface_t* cover = coverageSurface(mask);
    cairo_surface_t* n = cairo_image_surface_create(CAIRO_FORMAT_A8, d.w(), d.h());
    cairo_surface_set_device_offset(n, -d.x0, -d.y0);
    cairo_t* t = cairo_create(n);
    // Skipped for an empty rectangle or image, which would divide by zero or give a matrix that
    // cannot be inverted. The coverage then stays at zero, the state of a new surface.
    if (!CGRectIsEmpty(r) && mask.width() > 0 && mask.height() > 0) {
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        cairo_set_matrix(t, &m);
        // Image row 0 goes to the rectangle's largest y and later rows run towards smaller y, so
        // the image stands upright where y runs up.
        cairo_translate(t, r.origin.x, r.origin.y + r.size.height);
        cairo_scale(t, r.size.width / mask.width(), -r.size.height / mask.height());
        cairo_rectangle(t, 0, 0, mask.width(), mask.height());
        cairo_clip(t);
        cairo_pattern_t* pat = cairo_pattern_create_for_surface(cover);
        // At the borders the filter would otherwise mix in transparent pixels and leave a soft
        // rim; the clip above stops the repeated edge from showing outside the rectangle.
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pat, static_cast<cairo_filter_t>(filterFor()));
        cairo_set_source(t, pat);
        cairo_paint(t);
        cairo_pattern_destroy(pat);
    }
    if (state_.mask) {
        // Intersect with the earlier masks.
        cairo_reset_clip(t);
        cairo_identity_matrix(t);
        // IN multiplies the old coverage by the new: two values of 128 give about 64. Where the
        // old mask has no pixels its coverage is zero, so the result is zero there too.
        cairo_set_operator(t, CAIRO_OPERATOR_IN);
        cairo_set_source_surface(t, state_.mask->surface, state_.mask->x, state_.mask->y);
        cairo_paint(t);
    }
    cairo_destroy(t);
    cairo_surface_destroy(cover);
    // The position is kept in x and y and given to Cairo when the mask is applied, so leaving the
    // offset on would shift it twice.
    cairo_surface_set_device_offset(n, 0, 0);
    auto clipMask = std::make_shared<MaskClip>();
    clipMask->surface = n;
    clipMask->x = d.x0;
    clipMask->y = d.y0;
    state_.mask = clipMask;
    // The rectangle is also set as an ordinary clip, so that getClipBoundingBox reflects it and
    // drawing without a shadow stays within it.
    clipToRect(r);
}

CGRect CGContext::getClipBoundingBox() const {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

void CGContext::drawImage(CGRect r, const CGImage& image) {
    r = CGRectStandardize(r);
    // The sizes below are divisors and scale factors, so an empty rectangle or image has to stop
    // here.
    if (CGRectIsEmpty(r) || image.width() <= 0 || image.height() <= 0) return;
    int filter = filterFor();
    CGColor fill = state_.fill;
    // A mask image has no colours of its own: it works as a stencil through which the fill colour
    // is painted.
    cairo_surface_t* cover = image.isMask() ? coverageSurface(image) : nullptr;
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_save(t);
            cairo_new_path(t);
            cairo_translate(t, r.origin.x, r.origin.y + r.size.height);
            cairo_scale(t, r.size.width / image.width(), -r.size.height / image.height());
            cairo_rectangle(t, 0, 0, image.width(), image.height());
            cairo_clip(t);
            cairo_pattern_t* pat = cairo_pattern_create_for_surface(cover ? cover : image.surface());
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(pat, static_cast<cairo_filter_t>(filter));
            if (cover) {
                cairo_set_source_rgba(t, fill.red(), fill.green(), fill.blue(), fill.alpha() * alpha);
                cairo_mask(t, pat);
            } else {
                cairo_set_source(t, pat);
                cairo_paint_with_alpha(t, alpha);
            }
            cairo_pattern_destroy(pat);
            cairo_restore(t);
        },
        convertRectToDeviceSpace(r));
    if (cover) cairo_surface_destroy(cover);
}

// The alpha is worked into the stops, so the gradient can be laid with a plain paint.
static cairo_pattern_t* withAlpha(cairo_pattern_t* pat, const CGGradient& g, double alpha) {
    for (const CGGradient::Stop& s : g.stops())
        cairo_pattern_add_color_stop_rgba(pat, s.location, s.r, s.g, s.b, s.a * alpha);
    return pat;
}

void CGContext::drawLinearGradient(const CGGradient& g, CGPoint start, CGPoint end, unsigned options) {
    bool before = options & kCGGradientDrawsBeforeStartLocation;
    bool after = options & kCGGradientDrawsAfterEndLocation;
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_save(t);
            cairo_new_path(t);
            cairo_pattern_t* pat = withAlpha(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), g, alpha);
            // Cairo's padding carries both end colours on without limit, and it has no setting for
            // one end only. When a single side is wanted, padding is switched on and the other
            // side clipped off below.
            cairo_pattern_set_extend(pat, (before || after) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
            if (before != after) {
                // Carry on past one end only: clip off the half-plane beyond the other end.
                double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
                // With both ends on the same point there is no direction to clip along.
                if (len > 0) {
                    dx /= len, dy /= len;
                    const double big = 1e6;
                    CGPoint edge = before ? end : start;
                    double sign = before ? -1 : 1;   // keep the side towards the extended end
                    double px = -dy, py = dx;
                    // Builds a very large box with one side on the edge line. For a gradient from
                    // (0, 0) to (10, 0) that extends before its start, the edge is x = 10 and the
                    // box runs from there to x = -999990.
                    cairo_move_to(t, edge.x + px * big, edge.y + py * big);
                    cairo_line_to(t, edge.x - px * big, edge.y - py * big);
                    cairo_line_to(t, edge.x - px * big + sign * dx * big, edge.y - py * big + sign * dy * big);
                    cairo_line_to(t, edge.x + px * big + sign * dx * big, edge.y + py * big + sign * dy * big);
                    cairo_close_path(t);
                    cairo_clip(t);
                }
            }
            cairo_set_source(t, pat);
            cairo_paint(t);
            cairo_pattern_destroy(pat);
            cairo_restore(t);
        },
        CGRectNull);
}

void CGContext::drawRadialGradient(const CGGradient& g, CGPoint startCenter, CGFloat startRadius, CGPoint endCenter,
                                   CGFloat endRadius, unsigned options) {
    bool extend = options & (kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    bool after = options & kCGGradientDrawsAfterEndLocation;
    bool before = options & kCGGradientDrawsBeforeStartLocation;
    perform(
        [&](cairo_t* t, double alpha) {
            cairo_save(t);
            cairo_new_path(t);
            cairo_pattern_t* pat = withAlpha(cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius,
                                                                         endCenter.x, endCenter.y, endRadius),
                                             g, alpha);
            cairo_pattern_set_extend(pat, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
            if (before && !after) {
                // Nothing beyond the end circle.
                cairo_arc(t, endCenter.x, endCenter.y, std::fabs(endRadius), 0, 2 * M_PI);
                cairo_clip(t);
            } else if (after && !before && startRadius > 0) {
                // Nothing inside the start circle.
                cairo_set_fill_rule(t, CAIRO_FILL_RULE_EVEN_ODD);
                // A huge rectangle and the circle under the even-odd rule leave everything but the
                // circle's inside. The line Cairo adds from the rectangle's corner to the circle
                // runs out and back, so it encloses nothing.
                cairo_rectangle(t, -1e6, -1e6, 2e6, 2e6);
                cairo_arc(t, startCenter.x, startCenter.y, std::fabs(startRadius), 0, 2 * M_PI);
                cairo_clip(t);
                cairo_set_fill_rule(t, CAIRO_FILL_RULE_WINDING);
            }
            cairo_set_source(t, pat);
            cairo_paint(t);
            cairo_pattern_destroy(pat);
            cairo_restore(t);
        },
        CGRectNull);
}
