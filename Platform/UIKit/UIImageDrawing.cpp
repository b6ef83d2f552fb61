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

void drawTemplateInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const UIColor& color) {
    paint(image, rect, 1, &color);
}

}  // namespace UIImageDrawing
