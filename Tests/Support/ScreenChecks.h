#pragma once
// Readings of a rendered screen for the picture tests: how much ink a rectangle holds against
// its background, how many pixels are near a colour, and the screen's windows put aside so that
// only the one under test is drawn. Rectangles are in points; the surface carries the scale.

#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include "Platform/CoreGraphics/CGGeometry.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace HuxloTest {

// Calls `each` for every device pixel inside the rectangle.
inline void forEachPixelIn(cairo_surface_t* s, CGRect r, const std::function<void(const Pixel&)>& each) {
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int x0 = std::max(0, int(std::floor(r.origin.x * sx))), y0 = std::max(0, int(std::floor(r.origin.y * sy)));
    const int x1 = std::min(w, int(std::ceil((r.origin.x + r.size.width) * sx)));
    const int y1 = std::min(h, int(std::ceil((r.origin.y + r.size.height) * sy)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) each(pixelAt(s, (x + 0.5) / sx, (y + 0.5) / sy));
}

// Pixels of the rectangle that differ from the background by more than the tolerance on some
// channel: the ink of texts and icons drawn there.
inline int inkIn(cairo_surface_t* s, CGRect r, const Pixel& background, int tolerance = 24) {
    int n = 0;
    forEachPixelIn(s, r, [&](const Pixel& p) {
        if (std::abs(p.r - background.r) > tolerance || std::abs(p.g - background.g) > tolerance ||
            std::abs(p.b - background.b) > tolerance)
            ++n;
    });
    return n;
}

// Pixels of the rectangle within the tolerance of a colour.
inline int countNear(cairo_surface_t* s, CGRect r, int red, int green, int blue, int tolerance = 6) {
    int n = 0;
    forEachPixelIn(s, r, [&](const Pixel& p) {
        if (std::abs(p.r - red) <= tolerance && std::abs(p.g - green) <= tolerance && std::abs(p.b - blue) <= tolerance) ++n;
    });
    return n;
}

// A colour given from 0 to 1, as the screens set it, in the 0-255 of a surface.
inline int byte(double component) { return int(std::lround(component * 255)); }

}  // namespace HuxloTest
