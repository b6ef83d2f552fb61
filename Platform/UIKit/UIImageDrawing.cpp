#include "Platform/UIKit/UIImageDrawing.h"

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

namespace UIImageDrawing {

std::shared_ptr<UIImage> upright(const std::shared_ptr<UIImage>& image) {
    if (!image) return nullptr;
    if (image->imageOrientation() == UIImageOrientationUp) return image;
    return UIImage::imageWithBitmap(image->uprightBitmap(), image->scale());
}

void setLayerContents(CALayer& layer, const std::shared_ptr<UIImage>& image) {
    auto up = upright(image);
    if (!up || !up->CGImage()) {
        layer.setContents(nullptr);
        return;
    }
    layer.setContentsWithPointSize(up->CGImage()->surface(), up->size());
}

namespace {
void paint(const std::shared_ptr<UIImage>& image, CGRect rect, double alpha, const UIColor* templateColor) {
    auto ctx = UIGraphicsGetCurrentContext();
    auto up = upright(image);
    if (!ctx || !up || !up->CGImage() || rect.size.width <= 0 || rect.size.height <= 0) return;
    cairo_surface_t* s = up->CGImage()->surface();
    int pw = up->CGImage()->width(), ph = up->CGImage()->height();
    if (pw <= 0 || ph <= 0) return;
    ctx->paintWithState(
        [&](cairo_t* cr, double a) {
            cairo_save(cr);
            cairo_translate(cr, rect.origin.x, rect.origin.y);
            cairo_scale(cr, rect.size.width / pw, rect.size.height / ph);
            if (templateColor) {
                cairo_set_source_rgba(cr, templateColor->red(), templateColor->green(), templateColor->blue(),
                                      templateColor->alpha() * a * alpha);
                cairo_mask_surface(cr, s, 0, 0);
            } else {
                cairo_set_source_surface(cr, s, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                cairo_rectangle(cr, 0, 0, pw, ph);
                cairo_clip(cr);
                cairo_paint_with_alpha(cr, a * alpha);
            }
            cairo_restore(cr);
        },
        rect);
}
}  // namespace

void drawInRect(const std::shared_ptr<UIImage>& image, CGRect rect, double alpha) { paint(image, rect, alpha, nullptr); }

void drawAtPoint(const std::shared_ptr<UIImage>& image, CGPoint point, double alpha) {
    if (!image) return;
    CGSize s = image->size();
    paint(image, CGRectMake(point.x, point.y, s.width, s.height), alpha, nullptr);
}

void drawInRectWithCapInsets(const std::shared_ptr<UIImage>& image, CGRect rect, UIEdgeInsets caps, double alpha) {
    auto ctx = UIGraphicsGetCurrentContext();
    auto up = upright(image);
    if (!ctx || !up || !up->CGImage() || rect.size.width <= 0 || rect.size.height <= 0) return;
    cairo_surface_t* s = up->CGImage()->surface();
    double scale = up->scale() > 0 ? up->scale() : 1;
    CGSize size = up->size();
    // Caps larger than the destination shrink in proportion.
    double fx = caps.left + caps.right > rect.size.width ? rect.size.width / (caps.left + caps.right) : 1;
    double fy = caps.top + caps.bottom > rect.size.height ? rect.size.height / (caps.top + caps.bottom) : 1;
    double srcX[4] = {0, caps.left, size.width - caps.right, size.width};
    double srcY[4] = {0, caps.top, size.height - caps.bottom, size.height};
    double dstX[4] = {rect.origin.x, rect.origin.x + caps.left * fx, CGRectGetMaxX(rect) - caps.right * fx, CGRectGetMaxX(rect)};
    double dstY[4] = {rect.origin.y, rect.origin.y + caps.top * fy, CGRectGetMaxY(rect) - caps.bottom * fy, CGRectGetMaxY(rect)};
    ctx->paintWithState(
        [&](cairo_t* cr, double a) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double sw = srcX[i + 1] - srcX[i], sh = srcY[j + 1] - srcY[j];
                    double dw = dstX[i + 1] - dstX[i], dh = dstY[j + 1] - dstY[j];
                    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
                    cairo_save(cr);
                    cairo_rectangle(cr, dstX[i], dstY[j], dw, dh);
                    cairo_clip(cr);
                    cairo_translate(cr, dstX[i], dstY[j]);
                    cairo_scale(cr, dw / (sw * scale), dh / (sh * scale));
                    // Each slice on its own, so that stretching does not blend in its neighbours.
                    cairo_surface_t* slice =
                        cairo_surface_create_for_rectangle(s, srcX[i] * scale, srcY[j] * scale, sw * scale, sh * scale);
                    cairo_set_source_surface(cr, slice, 0, 0);
                    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                    cairo_paint_with_alpha(cr, a * alpha);
                    cairo_surface_destroy(slice);
                    cairo_restore(cr);
                }
        },
        rect);
}

void drawTemplateInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const UIColor& color) {
    paint(image, rect, 1, &color);
}

}  // namespace UIImageDrawing
