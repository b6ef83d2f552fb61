#pragma once
// The current drawing context of the thread: drawRect, the layer drawing and image contexts push
// the context they draw into; UIBezierPath, UIColor::setFill, images and text draw into the top one.

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGGeometry.h"

#include <memory>

typedef struct _cairo cairo_t;
class UIImage;

void UIGraphicsPushContext(std::shared_ptr<CGContext> context);
void UIGraphicsPopContext();
std::shared_ptr<CGContext> UIGraphicsGetCurrentContext();
// Pushes a context over a cairo context someone else owns (scale: points to pixels).
void UIGraphicsPushCairo(cairo_t* cr, double scale = 1);
void UIGraphicsPopCairo();
cairo_t* UIGraphicsGetCurrentCairo();

// Image contexts: a transparent (or opaque) bitmap of size points at scale (0: the main screen's).
void UIGraphicsBeginImageContext(CGSize size);
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// What the current image context holds so far; null when the current context is no image context.
std::shared_ptr<CGImage> UIGraphicsGetCGImageFromCurrentImageContext();
// The same as an image at the context's scale.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

// Fills or outlines a rectangle in the current context with its fill colour.
void UIRectFill(CGRect r);
void UIRectFrame(CGRect r);
