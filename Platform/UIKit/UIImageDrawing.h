#pragma once
// Drawing images of the media layer: as the pixels of a layer, or into the current context.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIEdgeInsets.h"
#include "Platform/UIKit/UIImage.h"

#include <memory>

typedef struct _cairo_surface cairo_surface_t;
class CALayer;
class UIColor;

namespace UIImageDrawing {
// The image as it is meant to be seen (orientation applied), as an image whose CGImage holds the
// pixels top row first; the image itself when it is already upright.
std::shared_ptr<UIImage> upright(const std::shared_ptr<UIImage>& image);
// Shows the image as a layer's contents, sized in points.
void setLayerContents(CALayer& layer, const std::shared_ptr<UIImage>& image);
// Draws the image stretched into rect in the current context (alpha multiplies the context's).
void drawInRect(const std::shared_ptr<UIImage>& image, CGRect rect, double alpha = 1);
void drawAtPoint(const std::shared_ptr<UIImage>& image, CGPoint point, double alpha = 1);
// Draws the image stretched into rect keeping its corners (cap insets, in points) at their size:
// the edges stretch along their length, the middle both ways.
void drawInRectWithCapInsets(const std::shared_ptr<UIImage>& image, CGRect rect, UIEdgeInsets caps, double alpha = 1);
// Fills rect with a colour through the image's alpha (a template image).
void drawTemplateInRect(const std::shared_ptr<UIImage>& image, CGRect rect, const UIColor& color);
}  // namespace UIImageDrawing
