#pragma once
// A clean view system for each test: the manual clock, a fresh application object and device,
// no running animations; and pixel readings of rendered surfaces.

#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
    bool near(int R, int G, int B, int A = 255, int tolerance = 3) const {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance &&
               std::abs(a - A) <= tolerance;
    }
    std::string str() const {
        return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a) + ")";
    }
};

// The pixel under a point (in points) of an ARGB32 surface with a device scale.
inline Pixel pixelAt(cairo_surface_t* s, double x, double y) {
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    int px = int(std::floor(x * sx)), py = int(std::floor(y * sy));
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (px < 0 || py < 0 || px >= w || py >= h) return {};
    const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    int a = (v >> 24) & 0xff, r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
    if (a > 0 && a < 255) {
        r = std::min(255, r * 255 / a);
        g = std::min(255, g * 255 / a);
        b = std::min(255, b * 255 / a);
    }
    return {r, g, b, a};
}

// The red, green and blue of the pixel under a point, for comparing with a colour table.
inline std::array<int, 3> rgbAt(cairo_surface_t* s, double x, double y) {
    Pixel p = pixelAt(s, x, y);
    return {p.r, p.g, p.b};
}

// Why a label's text, as its last frame drew it, is not shown whole: an ellipsis in place of the
// rest, or lines running past the label's box; empty when it is whole. Render a frame first.
inline std::string labelCut(const UILabel& label) {
    auto layout = label.currentLayout();
    if (!layout) return "not drawn: \"" + label.text() + "\"";
    const CGSize box = label.bounds().size;
    for (const auto& line : layout->lines()) {
        if (line.truncated) return "cut with an ellipsis: \"" + label.text() + "\"";
        if (line.width > box.width + 0.5)
            return "a line " + std::to_string(line.width) + " wide in " + std::to_string(box.width) + ": \"" + label.text() + "\"";
        if (line.top + line.height > box.height + 0.5)
            return "a line below the box's " + std::to_string(box.height) + " points: \"" + label.text() + "\"";
    }
    return "";
}

class UIKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        UIDevice::currentDevice()->resetToSettings();
        if (auto fr = UIResponder::currentFirstResponder()) fr->resignFirstResponder();
        UIView::setAnimationsEnabled(true);
    }
    void TearDown() override {
        CAAnimationScheduler::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        PlatformClock::useSystemClock();
    }
    // A visible key window of the screen's size with a white background.
    std::shared_ptr<UIWindow> makeWindow() {
        auto w = UIWindow::create();
        w->setBackgroundColor(UIColor::whiteColor());
        w->makeKeyAndVisible();
        return w;
    }
    static void advance(double seconds) { PlatformClock::advance(seconds); }
    // Moves the clock on frame by frame (60 a second), as a display would drive the animations.
    static void frames(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 1.0 / 60) advance(1.0 / 60);
    }
};
