#include "Platform/UIKit/UIGraphics.h"

#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

#include <cairo.h>

#include <vector>

namespace {
struct Entry {
    std::shared_ptr<CGContext> context;
    bool imageContext = false;
};
std::vector<Entry>& stack() {
    thread_local std::vector<Entry> s;
    return s;
}
}  // namespace

void UIGraphicsPushContext(std::shared_ptr<CGContext> context) { stack().push_back({std::move(context), false}); }

void UIGraphicsPopContext() {
    if (!stack().empty()) stack().pop_back();
}

std::shared_ptr<CGContext> UIGraphicsGetCurrentContext() {
    return stack().empty() ? nullptr : stack().back().context;
}

void UIGraphicsPushCairo(cairo_t* cr, double scale) { UIGraphicsPushContext(CGContext::createForCairo(cr, scale)); }
void UIGraphicsPopCairo() { UIGraphicsPopContext(); }

cairo_t* UIGraphicsGetCurrentCairo() {
    auto c = UIGraphicsGetCurrentContext();
    return c ? c->cairo() : nullptr;
}

void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
    if (scale <= 0) scale = UIScreen::mainScreen()->scale();
    stack().push_back({CGContext::createImageContext(size, opaque, scale), true});
}

std::shared_ptr<CGImage> UIGraphicsGetCGImageFromCurrentImageContext() {
    if (stack().empty() || !stack().back().imageContext) return nullptr;
    return stack().back().context->makeImage();
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
    if (stack().empty() || !stack().back().imageContext) return nullptr;
    auto& c = stack().back().context;
    auto cg = c->makeImage();
    return cg ? UIImage::imageWithCGImage(cg, c->scale()) : nullptr;
}

void UIGraphicsEndImageContext() {
    if (!stack().empty() && stack().back().imageContext) stack().pop_back();
}

void UIRectFill(CGRect r) {
    if (auto c = UIGraphicsGetCurrentContext()) c->fillRect(r);
}

void UIRectFrame(CGRect r) {
    auto c = UIGraphicsGetCurrentContext();
    if (!c) return;
    c->saveGState();
    c->setStrokeColor(c->fillColor());
    c->setLineWidth(1);
    c->strokeRect(CGRectInset(r, 0.5, 0.5));
    c->restoreGState();
}
