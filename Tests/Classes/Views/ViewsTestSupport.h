#pragma once
// A clean view system for each test (manual clock, fresh application, device and notice-box state)
// and pixel readings of rendered views and images.

#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"

#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

struct RGBA {
    int r = 0, g = 0, b = 0, a = 0;
    bool near(int R, int G, int B, int A = 255, int tolerance = 6) const {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance &&
               std::abs(a - A) <= tolerance;
    }
    std::string str() const {
        return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a) + ")";
    }
};

inline RGBA pixelOf(const CGImage& image, int x, int y) {
    CGPixel p = image.pixelAt(x, y);
    return {p.r, p.g, p.b, p.a};
}

// The pixel under a point (in points) of an image.
inline RGBA pixelAtPoint(const std::shared_ptr<UIImage>& image, double x, double y) {
    if (!image || !image->CGImage()) return {};
    double s = image->scale();
    return pixelOf(*image->CGImage(), int(std::floor(x * s)), int(std::floor(y * s)));
}

// The pixel under a point (in points) of a window's composited surface.
inline RGBA surfacePixel(cairo_surface_t* s, double x, double y) {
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

// A view drawn alone into an image of its size at the screen's scale.
inline std::shared_ptr<UIImage> renderView(UIView& view) {
    CGSize size = view.bounds().size;
    UIGraphicsBeginImageContextWithOptions(size, false, UIScreen::mainScreen()->scale());
    auto ctx = UIGraphicsGetCurrentContext();
    view.drawRect(view.bounds());
    (void)ctx;
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        UIDevice::currentDevice()->resetToSettings();
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        HXAlertView::resetForTesting();
        UIImagePDFImageCreation::clearStyleCache();
        if (auto fr = UIResponder::currentFirstResponder()) fr->resignFirstResponder();
        UIView::setAnimationsEnabled(true);
    }
    void TearDown() override {
        CAAnimationScheduler::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        HXAlertView::resetForTesting();
        PlatformClock::useSystemClock();
    }
    std::shared_ptr<UIWindow> makeWindow() {
        auto w = UIWindow::create();
        w->setBackgroundColor(UIColor::whiteColor());
        w->makeKeyAndVisible();
        return w;
    }
    static void advance(double seconds) { PlatformClock::advance(seconds); }
    // Advances in small steps so that chained animations and delayed performs follow each other.
    static void advanceInSteps(double seconds, double step = 0.01) {
        for (double t = 0; t < seconds - 1e-9; t += step) PlatformClock::advance(step);
    }
};
